/*
 * GBK-aware string, path and code-page helpers built over the plat layer. Text is walked one
 * character at a time through charLength, so the trail byte of a double-byte character is never
 * taken for a separator, dot or delimiter. findFirstOf and findFirstNotOf drive split, and split
 * in turn feeds combinePaths and normalisePath. The path functions check the length limits before
 * any path reaches plat, and folderOf gives the parents that makeFolders recurses over. The
 * conversions map a code-page number to plat::CodePage and fill caller buffers in the Win32 manner
 * of size queries.
 */
#include "dovo/xString.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/os.h"

namespace {

// Paths handed to the system are limited to 259 characters and command lines to 511;
// longer ones are refused rather than cut (a cut one names another file or command).
const size_t kMaxPath = 259;
const size_t kMaxCommandLine = 511;

// GBK: a byte from 0x81 to 0xFE leads a double-byte character and the next byte is its
// trail, whatever its value (a trail may be 0x5C, the backslash, or an ASCII letter).
inline bool isLeadByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x81 && u <= 0xFE;
}
inline size_t charLength(const std::string& s, size_t i) {
    // A lead byte in the last position counts as a single byte, so loops that step by this length
    // never go past the end.
    return (isLeadByte(s[i]) && i + 1 < s.size()) ? 2 : 1;
}
inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

// First single-byte character at or after `from` (a character boundary) that is in
// `set`; trail bytes never match.
size_t findFirstOf(const std::string& s, const std::string& set, size_t from) {
    for (size_t i = from; i < s.size(); i += charLength(s, i)) {
        if (charLength(s, i) == 1 && set.find(s[i]) != std::string::npos) return i;
    }
    return std::string::npos;
}

size_t findFirstNotOf(const std::string& s, const std::string& set, size_t from) {
    for (size_t i = from; i < s.size(); i += charLength(s, i)) {
        // A double-byte character can never be in the set, so it always ends the run.
        if (charLength(s, i) == 2 || set.find(s[i]) == std::string::npos) return i;
    }
    return std::string::npos;
}

// Start of the last character, npos for an empty text.
size_t lastCharStart(const std::string& s) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < s.size(); i += charLength(s, i)) last = i;
    return last;
}

// The last single-byte character of `set`, npos when none.
size_t findLastOf(const std::string& s, const char* set) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        if (charLength(s, i) == 1 && std::strchr(set, s[i]) && s[i] != '\0') found = i;
    return found;
}

bool endsWithSeparator(const std::string& s) {
    // The last character is found from the start, because the last byte may be a trail byte: text
    // ending in a double-byte character whose trail is 0x5C does not end with a separator.
    const size_t last = lastCharStart(s);
    return last != std::string::npos && charLength(s, last) == 1 && isSeparator(s[last]);
}

bool isDrive(const std::string& piece) {
    return piece.size() == 2 && piece[1] == ':' &&
           ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z'));
}

// Joins folder and relative path and resolves "." and ".." pieces (".." never climbs
// above the drive); a trailing separator is kept.
std::string combinePaths(const std::string& folder, const std::string& relative) {
    std::string combined;
    // A relative path with its own drive ignores the folder entirely.
    if (relative.size() >= 2 && isDrive(relative.substr(0, 2))) {
        combined = relative;
    } else if (!relative.empty() && isSeparator(relative[0]) && folder.size() >= 2 &&
               isDrive(folder.substr(0, 2))) {
        // A rooted relative path keeps only the folder's drive: "C:\app" with "\data" gives
        // "C:\data".
        combined = folder.substr(0, 2) + relative;
    } else {
        combined = folder;
        if (!combined.empty() && !endsWithSeparator(combined) && !relative.empty()) combined += '\\';
        combined += relative;
    }
    const bool trailing = endsWithSeparator(combined);
    const bool absolute = !combined.empty() && isSeparator(combined[0]);
    // split drops empty pieces, so doubled separators vanish. For "C:\app" with "..\..\x\", the
    // pieces are C:, app, .., .., x; the first ".." removes app, the second has nothing to remove,
    // and the result is "C:\x\".
    std::vector<std::string> pieces = split(combined, "\\/");
    std::string root;
    size_t first = 0;
    if (!pieces.empty() && isDrive(pieces[0])) {
        root = pieces[0] + "\\";
        first = 1;
    } else if (absolute) {
        root = "\\";
    }
    std::vector<std::string> kept;
    for (size_t i = first; i < pieces.size(); ++i) {
        const std::string& p = pieces[i];
        if (p.empty() || p == ".") continue;
        if (p == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(p);
    }
    std::string out = root;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\\';
        out += kept[i];
    }
    // The root already ends with a backslash, so a result that is only the root gets no second
    // one.
    if (trailing && !kept.empty()) out += '\\';
    return out;
}

} // namespace

// ---- strings ------------------------------------------------------------------------------

void toLower(std::string& s) {
    // Stepping by character leaves trail bytes in 0x41..0x5A unchanged, even though they look like
    // ASCII capitals.
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = char(s[i] - 'A' + 'a');
}

void trim(std::string& s, bool left, bool right) {
    static const char blanks[] = " \t\r\n";
    if (right) {
        const size_t end = s.find_last_not_of(blanks);
        // npos means the text is all blanks, and then the whole text is erased.
        s.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (left) {
        const size_t begin = s.find_first_not_of(blanks);
        s.erase(0, begin == std::string::npos ? s.size() : begin);
    }
}

std::string boolToString(bool value, bool yesNo) {
    if (yesNo) return value ? "yes" : "no";
    return value ? "true" : "false";
}

namespace {
template <class T>
std::string formatValue(T value, uint16_t width, char fill, unsigned flags) {
    std::ostringstream out;
    out.width(width);
    out.fill(fill);
    // The flags are added to the stream's defaults rather than replacing them; only their low 16
    // bits are used.
    if (flags) out.flags(out.flags() | std::ios_base::fmtflags(flags & 0xFFFFu));
    out << value;
    return out.str();
}

template <class T>
T parseValue(const std::string& s) {
    std::istringstream in(s);
    T value{};
    // Text that does not start with a number gives 0, which cannot be told apart from a parsed
    // "0".
    if (!(in >> value)) return T(0);
    return value;
}
} // namespace

std::string toString(int value, uint16_t width, char fill, unsigned flags) {
    return formatValue(value, width, fill, flags);
}

std::string formatNumber(uint32_t value, uint16_t width, char fill, unsigned flags) {
    return formatValue(value, width, fill, flags);
}

int stringToInt(const std::string& s) { return parseValue<int>(s); }
uint32_t stringToUInt(const std::string& s) { return parseValue<uint32_t>(s); }
uint32_t stringToULong(const std::string& s) { return parseValue<uint32_t>(s); }
uint64_t stringToUInt64(const std::string& s) { return parseValue<uint64_t>(s); }

std::vector<std::string> split(const std::string& text, const std::string& delimiters, int maxSplits) {
    std::vector<std::string> pieces;
    // With a limit there are at most maxSplits + 1 pieces.
    pieces.reserve(maxSplits > 0 ? size_t(maxSplits) + 1 : 10);
    int passes = 0;
    size_t start = 0;
    for (;;) {
        const size_t pos = findFirstOf(text, delimiters, start);
        // A delimiter at the start position yields no piece, so leading, doubled and trailing
        // delimiters produce no empty pieces.
        if (pos != start) {
            // Every delimiter run counts as a pass, a leading run included. For example,
            // split("a,b,c", ",", 1) gives "a" and "b,c".
            if (pos == std::string::npos || (maxSplits != 0 && passes == maxSplits)) {
                pieces.push_back(text.substr(start));
                break;
            }
            pieces.push_back(text.substr(start, pos - start));
        }
        if (pos == std::string::npos) break;
        // At the end of the text start becomes npos; the next search then finds nothing, and the
        // loop ends without pushing a piece.
        start = findFirstNotOf(text, delimiters, pos + 1);
        ++passes;
    }
    return pieces;
}

// ---- paths ------------------------------------------------------------------------------------

void sleepMs(uint32_t ms) { plat::sleepMs(ms); }

bool pathExists(const std::string& path) {
    return path.size() <= kMaxPath && plat::pathExists(path);
}

bool deleteFile(const std::string& path) {
    return path.size() <= kMaxPath && plat::deleteFile(path);
}

bool deleteFolder(const std::string& path) {
    // The folder path travels in a double-NUL list of 260 bytes: 258 characters at most.
    if (path.size() > kMaxPath - 1) return false;
    // A folder that does not exist counts as deleted.
    if (!pathExists(path)) return true;
    std::string p = path;
    // The trailing separator is removed before the path is passed to plat::deleteTree.
    removeTrailingSlash(p);
    return plat::deleteTree(p);
}

void removeTrailingSlash(std::string& path) {
    if (endsWithSeparator(path)) path.pop_back();
}

std::string fileNameOf(const std::string& path) {
    if (path.size() > kMaxPath) return std::string();
    size_t start = 0;
    for (size_t i = 0; i < path.size(); i += charLength(path, i)) {
        const char c = path[i];
        // A separator followed by another one, or at the very end, does not move the start. So
        // "C:\dir\" gives "dir\", not empty text.
        if (charLength(path, i) == 1 && (isSeparator(c) || c == ':') && i + 1 < path.size() &&
            !isSeparator(path[i + 1]))
            start = i + 1;
    }
    return path.substr(start);
}

bool moduleFolder(std::string& out) {
    std::string exe;
    if (!plat::executablePath(exe) || exe.size() > kMaxPath) return false;
    const size_t sep = findLastOf(exe, "\\/");
    if (sep == std::string::npos) return false;
    // "C:\app.exe" gives "C:\", while "C:\x\app.exe" gives "C:\x" without a trailing separator.
    if (sep == 2 && isDrive(exe.substr(0, 2)))
        out = exe.substr(0, 3);  // a file in the root keeps the root's separator
    else
        out = exe.substr(0, sep);
    return true;
}

bool moduleRelativePath(std::string& out, const std::string& relative) {
    std::string folder;
    if (!moduleFolder(folder) || relative.size() > kMaxPath) return false;
    std::string combined = combinePaths(folder, relative);
    // The length limit is checked again on the joined path, since a short folder and a short
    // relative path can still combine into a long one.
    if (combined.empty() || combined.size() > kMaxPath) return false;
    out = combined;
    return true;
}

std::string extensionOf(const std::string& path) {
    const size_t dot = findLastOf(path, ".");
    if (dot == std::string::npos) return std::string();
    const size_t sep = findLastOf(path, "\\/");
    // A dot before the last separator belongs to a folder name, so "a.d\file" has no extension.
    if (sep != std::string::npos && sep > dot) return std::string();
    return path.substr(dot);
}

bool hasExtension(const std::string& path, const std::string& extension) {
    std::string a = extensionOf(path), b = extension;
    toLower(a);
    toLower(b);
    // The extension keeps its dot, so ".XML" matches "a.xml". A path without an extension matches
    // an empty argument.
    return a == b;
}

void stripExtension(std::string& path) {
    const size_t dot = findLastOf(path, ".");
    if (dot == std::string::npos) return;
    const size_t sep = findLastOf(path, "\\/");
    if (sep != std::string::npos && sep > dot) return;
    path.erase(dot);
}

std::string normalisePath(const std::string& path, bool folder) {
    std::string s = path;
    trim(s);
    if (s.empty()) return std::string();
    const bool endsWithSep = endsWithSeparator(s);
    std::string out, last;
    // Each piece is trimmed, and empty pieces are skipped. A leading separator is therefore not
    // kept: " C:/x / y " with folder set gives "C:\x\y\".
    for (std::string piece : split(s, "\\/")) {
        trim(piece);
        if (piece.empty()) continue;
        if (!out.empty()) out += '\\';
        out += piece;
        last = piece;
    }
    if (out.empty()) return std::string();
    // With folder set, a last piece without a dot is taken to be a folder and gets a trailing
    // backslash.
    if (endsWithSep || (folder && last.find('.') == std::string::npos)) out += '\\';
    return out;
}

void normalisePathInPlace(std::string& path, bool folder) { path = normalisePath(path, folder); }

std::string folderOf(const std::string& path) {
    std::string s = normalisePath(path, true);
    size_t sep = findLastOf(s, "\\");
    // "..\" marks a path with no folder part, such as "file.txt". makeFolders stops its recursion
    // on this value.
    if (sep == std::string::npos) return "..\\";
    // Since a dotless last piece was made into a folder, "C:\x\y" gives "C:\x\", the same as
    // "C:\x\y.txt".
    if (sep + 1 == s.size()) {
        s.erase(sep);
        sep = findLastOf(s, "\\");
        if (sep == std::string::npos) return "..\\";
    }
    return s.substr(0, sep + 1);
}

bool makeFolders(const std::string& path) {
    if (path.empty() || path.size() > kMaxPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (pathExists(path)) {
        if (plat::isFolder(path)) return true;
        errno = ENOTDIR;  // a file in the way
        return false;
    }
    const std::string parent = folderOf(path);
    int parentError = 0;
    // The size check stops the recursion when folderOf makes no progress. A parent's failure is
    // only remembered, and this folder is still tried.
    if (parent != "..\\" && parent.size() < path.size() && !makeFolders(parent)) parentError = errno;
    const int error = plat::makeFolder(path);
    // Success is judged by whether the folder exists afterwards, so a folder present despite an
    // error code still counts as made.
    if (plat::isFolder(path)) return true;
    // A parent that could not be made is the reason (a full disk ...), not the missing
    // parent; a name taken by something other than a folder is a file in the way.
    errno = error == ENOENT && parentError ? parentError : error && error != EEXIST ? error : ENOTDIR;
    return false;
}

bool copyFile(const std::string& source, const std::string& destination) {
    if (source.size() > kMaxPath || destination.size() > kMaxPath) return false;
    // makeFolders' result is not checked here; only the result of the copy is returned.
    makeFolders(folderOf(destination));
    return plat::copyFile(source, destination);
}

uint32_t runProcess(const std::string& program, const std::string& arguments) {
    std::string commandLine = program;
    if (!arguments.empty()) {
        commandLine += ' ';
        if (arguments[0] == '"')
            commandLine += arguments;
        else
            commandLine += '"' + arguments + '"';
    }
    // The limit applies to the full line, including the added space and quotes: "a.exe" with "x y"
    // gives a.exe "x y".
    if (commandLine.size() > kMaxCommandLine) return 0;
    return plat::startProcess(commandLine);
}

// ---- code pages ----------------------------------------------------------------------------

namespace {
bool codePageOf(unsigned codePage, plat::CodePage& cp) {
    // Any code page other than 0, 936 or 65001 makes both conversions return 0.
    if (codePage == 0 || codePage == 936) {
        cp = plat::CodePage::Gbk;
        return true;
    }
    if (codePage == 65001) {
        cp = plat::CodePage::Utf8;
        return true;
    }
    return false;
}
} // namespace

int mbToWide(unsigned codePage, unsigned /*flags*/, const char* text, int length, char16_t* out,
             int capacity) {
    plat::CodePage cp;
    if (!codePageOf(codePage, cp) || !text || length == 0 || capacity < 0) return 0;
    // A negative length includes the terminating NUL in the count, as in Win32: "ab" gives 3
    // units.
    const size_t n = length < 0 ? std::strlen(text) + 1 : size_t(length);
    std::u16string wide;
    if (!plat::toUtf16(cp, text, n, wide)) return 0;
    // A capacity of 0 only asks for the size. A buffer that is too small fails rather than being
    // partly filled.
    if (capacity == 0) return int(wide.size());
    if (!out || wide.size() > size_t(capacity)) return 0;
    std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
    return int(wide.size());
}

int wideToMb(unsigned codePage, unsigned /*flags*/, const char16_t* text, int length, char* out,
             int capacity, const char* defaultChar, bool* usedDefault) {
    // The flag is reset first, so it also reads false when the conversion fails early.
    if (usedDefault) *usedDefault = false;
    plat::CodePage cp;
    if (!codePageOf(codePage, cp) || !text || length == 0 || capacity < 0) return 0;
    size_t n = 0;
    if (length < 0) {
        while (text[n]) ++n;
        // The NUL itself is converted and counted, matching mbToWide.
        ++n;
    } else {
        n = size_t(length);
    }
    std::string narrow;
    if (!plat::fromUtf16(cp, text, n, narrow, defaultChar, usedDefault)) return 0;
    if (capacity == 0) return int(narrow.size());
    if (!out || narrow.size() > size_t(capacity)) return 0;
    std::memcpy(out, narrow.data(), narrow.size());
    return int(narrow.size());
}

std::string utf8ToAnsi(const char* utf8) {
    if (!utf8) return std::string();
    return plat::utf8ToGbk(utf8);
}

std::string ansiToUtf8(const std::string& gbk) { return plat::gbkToUtf8(gbk); }
