// report_server [PORT [OUTFILE]]: the stand-in statistics server. Listens on
// 127.0.0.1:PORT (0 or none: a free port), prints "READY <port>", and for every
// install report message it receives prints one line "MESSAGE <json>" (and appends the
// JSON line to OUTFILE when given): the header fields and the inflated 736-byte record.
// It never answers. Ends on SIGTERM/SIGINT.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dovo/xPack.h"
#include "platform/os.h"
#include "platform/socket.h"
#include "tools/tool_args.h"

namespace {

uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string jsonText(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A NUL-terminated GBK field of the record as JSON text.
std::string field(const uint8_t* record, size_t offset, size_t size) {
    std::string s;
    for (size_t i = 0; i < size && record[offset + i]; ++i) s += char(record[offset + i]);
    return jsonText(plat::gbkToUtf8(s));
}

std::string describe(const std::string& msg) {
    const auto* b = reinterpret_cast<const uint8_t*>(msg.data());
    if (msg.size() < 10) return "{\"error\":\"short message\",\"bytes\":" + std::to_string(msg.size()) + "}";
    const uint32_t n = u32(b + 6);
    std::string json = "{\"version\":" + std::to_string(b[0]) + ",\"command\":" + std::to_string(b[1]) +
                       ",\"kind\":\"" + (b[1] == 0 ? "install" : "uninstall") + "\",\"field\":" +
                       std::to_string(u32(b + 2)) + ",\"length\":" + std::to_string(n) +
                       ",\"bytes\":" + std::to_string(msg.size());
    uint8_t record[736];
    std::string error;
    if (msg.size() != 10 + size_t(n) || uncompressBlock(record, 736, b + 10, n, error) != 736)
        return json + ",\"error\":" + jsonText(error.empty() ? "bad length" : plat::gbkToUtf8(error)) + "}";
    json += ",\"advOper\":" + field(record, 0, 64) + ",\"adv\":" + field(record, 64, 64) +
            ",\"advOther\":" + field(record, 128, 64);
    json += ",\"major\":" + std::to_string(u32(record + 192)) + ",\"minor\":" +
            std::to_string(u32(record + 196)) + ",\"build\":" + std::to_string(u32(record + 200)) +
            ",\"platform\":" + std::to_string(u32(record + 204)) + ",\"memory\":" +
            std::to_string(u32(record + 208)) + ",\"mac\":" + field(record, 408, 32) + "}";
    return json;
}

}  // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    const ToolArgs args("report_server", "usage: report_server [PORT [OUTFILE]]  (PORT 0: a free port)\n");
    args.helpIfAsked(argc, argv);
    if (argc > 3) args.fail("too many arguments");
    const uint16_t port = argc > 1 ? args.port(argv[1], "PORT", true) : 0;
    const char* outFile = argc > 2 ? argv[2] : nullptr;
    // The file must be writable before the server says it is ready (opened for
    // appending, so the file is made when missing).
    if (outFile) {
        FILE* f = plat::openFile(plat::fromOsPath(outFile), "ab");
        if (!f) {
            std::fprintf(stderr, "report_server: cannot write %s: %s\n", outFile, std::strerror(errno));
            return 1;
        }
        std::fclose(f);
    }
    uint16_t bound = 0;
    const int listener = plat::tcpListenLocal(port, &bound);
    if (listener < 0) {
        std::fprintf(stderr, "report_server: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port),
                     std::strerror(errno));
        return 1;
    }
    std::printf("READY %u\n", unsigned(bound));
    std::fflush(stdout);
    for (;;) {
        const int fd = plat::tcpAccept(listener);
        if (fd < 0) continue;
        std::string msg;
        char buf[4096];
        for (long n; (n = plat::socketRecv(fd, buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
        plat::socketClose(fd);
        const std::string json = describe(msg);
        std::printf("MESSAGE %s\n", json.c_str());
        std::fflush(stdout);
        if (outFile) {
            FILE* f = plat::openFile(plat::fromOsPath(outFile), "ab");
            bool written = f && std::fprintf(f, "%s\n", json.c_str()) >= 0;
            if (f) written = std::fclose(f) == 0 && written;
            if (!written)
                std::fprintf(stderr, "report_server: cannot write %s: %s\n", outFile, std::strerror(errno));
        }
    }
}
