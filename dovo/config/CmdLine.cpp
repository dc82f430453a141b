#include "dovo/config/CmdLine.h"

#include <cstring>
#include <limits>
#include <vector>

#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xStream.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "platform/os.h"

const char* const installMarkerWord = "CflgogMknibhg75966705";
const char* const uninstallMarkerWord = "RegldiElaupzc95712373";
const char* const reRunWords = "reRun prcId=";
const std::string launchParamsPath = "bin\\QozParams.par";

namespace {

// A process id read from text: the number as a stream reads an unsigned long; 0 when
// none can be read or when it is no usable process id (above the signed 32-bit range,
// which also covers a negative number read through the unsigned extraction).
int32_t readProcessId(const std::string& text) {
    uint32_t v = stringToULong(text);
    if (v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(v);
}

}  // namespace

std::string normaliseOptionName(const std::string& name) {
    std::string n = name;
    trim(n, true, true);
    if (n.empty()) return n;
    toLower(n);
    if (n[0] != '-') n.insert(n.begin(), '-');
    return n;
}

CmdLine& CmdLine::instance() {
    // Created on first use and kept for the life of the process.
    static CmdLine* line = new CmdLine;
    return *line;
}

CmdLine& CmdLine::ensureParsed() {
    if (parsed) return *this;
    parsed = true;
    xLogger::instance()->log(GBK_TEXT("解析命令行参数...").c_str());
    parseProcessCmdLine(plat::ownCommandLine().c_str());
    // Written for the game's other programs; the launcher itself never reads it back.
    saveParams(resPath(launchParamsPath));
    return *this;
}

void CmdLine::reset() {
    clear();
    installMarker = false;
    uninstallMarker = false;
    parsed = false;
}

void CmdLine::clear() {
    options.clear();
    args.clear();
    parentProcessId = 0;
    reRun = false;
}

void CmdLine::parseProcessCmdLine(const char* line) {
    std::string text;
    if (line && *line) {
        std::string whole(line);
        installMarker = whole.find(installMarkerWord) != std::string::npos;
        uninstallMarker = whole.find(uninstallMarkerWord) != std::string::npos;
        // The options are one double-quoted argument that closes the line: cut at the
        // last quote, and take what follows the quote before it.
        size_t closing = whole.rfind('"');
        if (closing != std::string::npos) {
            std::string head = whole.substr(0, closing);
            size_t opening = head.rfind('"');
            if (opening != std::string::npos && opening + 1 < head.size())
                text = head.substr(opening + 1);
        }
    }
    parseArgs(text);
}

void CmdLine::parseArgs(const std::string& text) {
    clear();

    size_t at = text.find(reRunWords);
    if (at != std::string::npos) {
        size_t from = at + std::strlen(reRunWords);
        if (from < text.size()) {
            parentProcessId = readProcessId(text.substr(from));
            reRun = true;
        }
    }

    args = text;

    std::string pending;
    for (std::string piece : split(text, "\t\n \r")) {
        trim(piece, true, true);
        if (piece.empty()) continue;
        if (piece[0] == '-') {
            toLower(piece);
            options.emplace(piece, std::string());
            pending = piece;
        } else if (!pending.empty()) {
            options[pending] = piece;
            pending.clear();
        }
    }

    if (hasOption("-reRun")) {
        parentProcessId = readProcessId(getOption("-reRun"));
        reRun = true;
    }
}

const std::string& CmdLine::getOption(const std::string& name) const {
    if (name.empty()) return emptyString();
    auto it = options.find(normaliseOptionName(name));
    return it == options.end() ? emptyString() : it->second;
}

bool CmdLine::hasOption(const std::string& name) const {
    return options.count(normaliseOptionName(name)) != 0;
}

void CmdLine::setOption(const std::string& name, const std::string& value) {
    std::string key = normaliseOptionName(name);
    if (key.empty()) return;
    options[key] = value;
    rebuildArgs();
}

void CmdLine::rebuildArgs() {
    args.clear();
    for (const auto& [key, value] : options) {
        if (key == "-url") continue;
        args += key;
        args += ' ';
        args += value;
        args += ' ';
    }
    auto url = options.find("-url");
    if (url != options.end()) {
        args += "-url ";
        args += url->second;
    }
}

bool CmdLine::saveParams(const std::string& fullPath) const {
    xOutStreamPtr out = makeFileHandleOutStream(fullPath);
    if (!out) return false;
    // The text up to its first NUL, then the NUL (the file holds one C string).
    size_t length = std::strlen(args.c_str());
    const bool whole = writeStdString(*out, args) == length + 1;
    const bool closed = out->close();
    out.release();
    return whole && closed;
}
