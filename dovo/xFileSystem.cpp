/*
 * Resolves game-relative paths against a game folder and opens streams on them. combinePath splits
 * a path with pathPieces, drops "." and empty pieces, lets ".." remove the previous piece but
 * never the first, and rejoins the rest with backslashes. The single xFileSystem takes its game
 * folder from setGameFolder, then QOZ_GAME_FOLDER, then the folder above the executable's, and
 * fullPath joins relative names to it. Reads try the plain file and then two .spk packages, while
 * writes go straight to the file.
 */
#include "dovo/xFileSystem.h"

#include <cstdlib>
#include <vector>

#include "dovo/xArchive.h"
#include "dovo/xString.h"
#include "platform/os.h"

namespace {

// Byte ranges of code page 936: a lead byte 0x81..0xFE followed by a trail byte 0x40..0xFE, other
// than 0x7F, forms one character.
bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Splits at '\' and '/', keeping GBK double-byte characters whole.
std::vector<std::string> pathPieces(const std::string& path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // A trail byte can be 0x5C, the backslash, so a lead byte with a valid trail is taken as a
        // pair before separators are checked; a lead byte at the end, or one before an invalid
        // trail, falls through as a single byte.
        if (isLeadByte(c) && i + 1 < path.size() &&
            isTrailByte(static_cast<unsigned char>(path[i + 1]))) {
            piece += path[i];
            piece += path[++i];
        } else if (c == '\\' || c == '/') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += path[i];
        }
    }
    // The last piece is pushed even when empty, so "a\" gives "a" and "", and an empty path gives
    // one empty piece.
    pieces.push_back(piece);
    return pieces;
}

bool endsWithSeparator(const std::string& s) {
    return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

xInStream* openFromPackage(const std::string& package, const std::string& entry) {
    xZipArchive archive;
    if (!archive.open(package)) return nullptr;
    return archive.openFile(entry);
}

} // namespace

std::string combinePath(const std::string& folder, const std::string& relative) {
    std::string joined = folder;
    // A backslash goes between the two only when the folder lacks one and there is something to
    // add, so combinePath(folder, "") adds none.
    if (!joined.empty() && !endsWithSeparator(joined) && !relative.empty()) joined += '\\';
    joined += relative;
    std::vector<std::string> kept;
    for (const std::string& piece : pathPieces(joined)) {
        // Example: "C:\game\bin\" joined with "..\data" gives the pieces C:, game, bin, .., data,
        // which are kept as C:, game, data, so the result is "C:\game\data".
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (kept.size() > 1) kept.pop_back();  // never above the drive
            continue;
        }
        kept.push_back(piece);
    }
    std::string result;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) result += '\\';
        result += kept[i];
    }
    // A lone first piece such as "C:" becomes "C:\", and a trailing separator on the input is
    // kept, so "C:\game\bin\" with "..\" ends as "C:\game\".
    if (kept.size() == 1 || endsWithSeparator(joined)) result += '\\';
    return result;
}

xFileSystem& xFileSystem::instance() {
    // It is allocated once and never deleted, so the destructor, and with it the updater's
    // deletion, never runs for this object.
    static xFileSystem* service = new xFileSystem();  // lives until the process ends
    return *service;
}

xFileSystem::xFileSystem() : updater_(new xNullResUpdater()) {}

xFileSystem::~xFileSystem() { delete updater_; }

void xFileSystem::setGameFolder(const std::string& folder) {
    // The folder is normalised through combinePath, and then the closing backslash is ensured, so
    // "D:/games/qoz" becomes "D:\games\qoz\".
    gameFolder_ = folder.empty() ? std::string() : combinePath(folder, "");
    if (!gameFolder_.empty() && gameFolder_.back() != '\\') gameFolder_ += '\\';
}

std::string xFileSystem::gameFolder() const {
    if (!gameFolder_.empty()) return gameFolder_;
    // The variable holds a system path. When fromOsPath cannot convert it, the result is empty
    // rather than falling back to the executable's folder.
    if (const std::string env = plat::environmentValue("QOZ_GAME_FOLDER"); !env.empty()) {
        const std::string program = plat::fromOsPath(env);
        if (program.empty()) return std::string();  // a name code page 936 cannot hold
        std::string folder = combinePath(program, "");
        if (folder.empty()) return std::string();
        if (folder.back() != '\\') folder += '\\';
        return folder;
    }
    std::string exeFolder;
    if (!moduleFolder(exeFolder)) return std::string();
    // By default this is one level above the executable's folder, and it is empty when that folder
    // cannot be found.
    return combinePath(exeFolder, "..\\");
}

std::string xFileSystem::unheldGameFolder() const {
    if (!gameFolder_.empty()) return std::string();
    // This is true when converting the system path to a program path loses characters.
    auto unheld = [](const std::string& os) {
        bool lossy = false;
        plat::fromOsPath(os, &lossy);
        return lossy;
    };
    if (const std::string env = plat::environmentValue("QOZ_GAME_FOLDER"); !env.empty())
        return unheld(env) ? env : std::string();
    // The folder above the executable's; when only the executable's own folder has such
    // a name, that one is named.
    std::string exe;
    if (!plat::executableOsPath(exe) || !unheld(exe)) return std::string();
    // The cut is made at the last '/': "/a/b/exe" gives "/a/b", "/exe" gives "/", and a path
    // without '/' gives empty.
    auto parent = [](std::string path) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return std::string();
        path.resize(slash ? slash : 1);
        return path;
    };
    const std::string exeFolder = parent(exe);
    const std::string game = parent(exeFolder);
    // With "/home/u/qoz/bin/game" the candidates are "/home/u/qoz/bin" and "/home/u/qoz"; the
    // upper one is returned when its name is lossy, otherwise the lower one.
    return !game.empty() && unheld(game) ? game : exeFolder;
}

std::string xFileSystem::fullPath(const std::string& relative) const {
    const std::string game = gameFolder();
    // The result is empty when no game folder can be found, whatever relative holds.
    if (game.empty()) return std::string();
    return combinePath(game, normalisePath(relative, true));
}

xInStream* openPackedInStream(const std::string& path) {
    if (xInStream* s = openFileHandleInStream(path)) return s;
    const std::string entry = fileNameOf(path);
    std::string package = path;
    stripExtension(package);
    if (xInStream* s = openFromPackage(package + ".spk", entry)) return s;
    std::string folder = folderOf(path);
    removeTrailingSlash(folder);
    return openFromPackage(folder + ".spk", entry);
}

xInStream* xFileSystem::openRead(const std::string& path) const {
    return openPackedInStream(path);
}

xOutStream* xFileSystem::openWrite(const std::string& path) const {
    return openFileStreamOutStream(path);
}

std::string resPath(const std::string& relative) {
    return xFileSystem::instance().fullPath(relative);
}

xInStreamPtr openResInStream(const std::string& relative) {
    // The raw stream, which may be null, is owned by the returned pointer.
    return xInStreamPtr(xFileSystem::instance().openRead(resPath(relative)));
}

xOutStreamPtr openResOutStream(const std::string& relative) {
    return xOutStreamPtr(xFileSystem::instance().openWrite(resPath(relative)));
}
