// Stand-in for the background process: creates the rendezvous context and answers
// the launcher's message 1.
//
//   daemon_standin [options]
//     --name NAME        context object name; default: the object name of the full
//                        path of "QozGlobalCtx.ctx" in the game folder, found as the
//                        launcher finds it: $QOZ_GAME_FOLDER, else the folder above
//                        this program's folder (e.g. "Z:-opt-game-QozGlobalCtx-ctx")
//     --reply MODE       2 (default): reply 2 with the name of a duplex pipe this
//                        process serves; 3: reply 3; none: never reply; any other
//                        number: reply with that id and no payload
//     --pipe NAME        the pipe's name (default "QozDaemonPipe_<pid>")
//     --reply-text TEXT  send TEXT (NUL-terminated, may be empty) as reply 2's payload
//                        instead of the pipe name
//     --out FILE         where received pipe records go as JSON lines (default stdout)
//     --delay MS         wait this long before creating the context
//     --count N          end after answering N messages and, when serving a pipe,
//                        after its first record (default: run until signalled)
//     --user-count N     initial value of the mapping's user-count word (default 1)
//     --hold-mutex MS    take the context's mutex at once and end abruptly while
//                        holding it (a crashing owner): after MS milliseconds, or
//                        as soon as the request event is set
//   Without arguments the options are taken from the environment variable
//   QOZ_DAEMON_OPTIONS, so that a launcher that starts this program with no arguments
//   can still choose its behaviour. It is split into words as a shell splits a command
//   line: at blanks, except inside '...' (taken as it is) or "..." (where a backslash
//   before " or another backslash stands for that character), and a backslash outside
//   quotes takes the next character as it is; so a path with blanks is given as
//   --out '/home/a b/handover.json'.
//
// It prints "READY <name>" on standard output once the context (and, for reply 2, the
// pipe's server side) is there. It replies without the context's mutex: the client
// holds that mutex across its exchange. Every framed record that comes through the
// pipe is written as one line of JSON:
//   {"tag":"fcpp","length":N,"payload":"<hex>"} and, for a 1016-byte hand-over record,
//   "record":{"version":..,"reserved":..,"hosts":[{"host":"..","port":..} x6],
//             "data64":..,"data32":..,"dataText":"..","user":"..","resAddr":".."}
// Texts end at their first NUL; bytes outside printable ASCII appear as \u00XX (one
// per byte: the texts are code-page-936 bytes). A frame with another tag gives
// {"error":"bad tag","tag":N} and the rest of what was read is dropped.
// SIGTERM and SIGINT end it cleanly (its names are removed).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "dovo/xFileSystem.h"
#include "dovo/xPipe.h"
#include "dovo/transfer/xSharedMemory.h"
#include "platform/os.h"
#include "platform/shm.h"
#include "platform/sysobj.h"
#include "tools/tool_args.h"

namespace {

std::atomic<bool> stopRequested{false};
void onStopSignal(int) { stopRequested = true; }

struct Options {
    std::string name;
    std::string reply = "2";
    std::string pipe;
    bool hasReplyText = false;
    std::string replyText;
    std::string out;
    long delayMs = 0;
    long count = -1;
    uint32_t userCount = 1;
    long holdMutexMs = -1;
};

const ToolArgs toolArgs("daemon_standin",
                        "usage: daemon_standin [--name NAME] [--reply 2|3|none|ID] [--pipe NAME]\n"
                        "       [--reply-text TEXT] [--out FILE] [--delay MS] [--count N]\n"
                        "       [--user-count N] [--hold-mutex MS]  (or in $QOZ_DAEMON_OPTIONS)\n");

[[noreturn]] void usage(const char* why) { toolArgs.fail(why); }

Options parse(const std::vector<std::string>& args) {
    Options o;
    constexpr uint64_t kDay = 86400000;  // the longest wait taken, in milliseconds
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& { return toolArgs.value(args, i); };
        if (a == "--name") o.name = value();
        else if (a == "--reply") {
            o.reply = value();
            if (o.reply != "none") toolArgs.number(o.reply, a, 0, UINT32_MAX);
        } else if (a == "--pipe") o.pipe = value();
        else if (a == "--reply-text") { o.replyText = value(); o.hasReplyText = true; }
        else if (a == "--out") o.out = value();
        else if (a == "--delay") o.delayMs = long(toolArgs.number(value(), a, 0, kDay));
        else if (a == "--count") o.count = long(toolArgs.number(value(), a, 0, INT32_MAX));
        else if (a == "--user-count") o.userCount = uint32_t(toolArgs.number(value(), a, 0, UINT32_MAX));
        else if (a == "--hold-mutex") o.holdMutexMs = long(toolArgs.number(value(), a, 0, kDay));
        else usage(("unknown option " + a).c_str());
    }
    return o;
}

// The words of QOZ_DAEMON_OPTIONS (see the head of this file); a quote left open or a
// backslash at the end is refused.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool inWord = false;  // a word has begun (it may be empty: '')
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) out.push_back(cur);
            cur.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) usage("QOZ_DAEMON_OPTIONS: a ' is not closed");
            cur += text.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) usage("QOZ_DAEMON_OPTIONS: a \" is not closed");
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                cur += text[i];
            }
        } else if (c == '\\') {
            if (++i >= text.size()) usage("QOZ_DAEMON_OPTIONS: ends with a backslash");
            cur += text[i];
        } else {
            cur += c;
        }
    }
    if (inWord) out.push_back(cur);
    return out;
}

// The object name the launcher makes from "<game folder>\QozGlobalCtx.ctx": the same
// game folder as the launcher's (QOZ_GAME_FOLDER, else the folder above this
// program's folder), through the same path helpers.
std::string defaultContextName() {
    std::string full = resPath("QozGlobalCtx.ctx");
    if (full.empty()) usage("cannot find the game folder; give --name");
    return toObjectName(full);
}

// ---- records as JSON -------------------------------------------------------------------

std::string jsonText(const uint8_t* p, size_t max) {
    std::string out = "\"";
    for (size_t i = 0; i < max && p[i]; ++i) {
        const uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        }
    }
    return out + "\"";
}

template <class T>
T readLe(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The hand-over record: version, six host slots of 132 bytes from offset 4, the
// 64-bit and 32-bit numbers at 800 and 808, the data text (40), user (32) and
// resource address (128) at 812, 852 and 884.
std::string launchInfoJson(const uint8_t* r) {
    std::string j = "{\"version\":" + std::to_string(readLe<uint16_t>(r)) +
                    ",\"reserved\":" + std::to_string(readLe<uint16_t>(r + 2)) + ",\"hosts\":[";
    for (int i = 0; i < 6; ++i) {
        const uint8_t* slot = r + 4 + 132 * i;
        if (i) j += ",";
        j += "{\"host\":" + jsonText(slot, 128) +
             ",\"port\":" + std::to_string(readLe<int32_t>(slot + 128)) + "}";
    }
    j += "],\"data64\":" + std::to_string(readLe<uint64_t>(r + 800));
    j += ",\"data32\":" + std::to_string(readLe<int32_t>(r + 808));
    j += ",\"dataText\":" + jsonText(r + 812, 40);
    j += ",\"user\":" + jsonText(r + 852, 32);
    j += ",\"resAddr\":" + jsonText(r + 884, 128);
    return j + "}";
}

std::string frameJson(const uint8_t* payload, uint32_t length) {
    static const char hex[] = "0123456789abcdef";
    std::string j = "{\"tag\":\"fcpp\",\"length\":" + std::to_string(length) + ",\"payload\":\"";
    for (uint32_t i = 0; i < length; ++i) {
        j += hex[payload[i] >> 4];
        j += hex[payload[i] & 15];
    }
    j += "\"";
    if (length == 1016) j += ",\"record\":" + launchInfoJson(payload);
    return j + "}";
}

// Reads frames from the pipe; returns how many complete frames were written out.
int pumpFrames(xPipe& pipe, xDataBuffer& in, FILE* out) {
    if (pipe.readAll(in) == 0) return 0;
    int frames = 0;
    uint32_t used = 0;
    while (in.size - used >= sizeof(PipeFrameHeader)) {
        PipeFrameHeader h;
        std::memcpy(&h, in.data_ + used, sizeof h);
        if (h.tag != kPipeFrameTag) {
            std::fprintf(out, "{\"error\":\"bad tag\",\"tag\":%u}\n", h.tag);
            used = in.size;
            break;
        }
        if (in.size - used - sizeof h < h.length) break;  // the rest comes later
        std::fprintf(out, "%s\n", frameJson(in.data_ + used + sizeof h, h.length).c_str());
        ++frames;
        used += uint32_t(sizeof h) + h.length;
    }
    std::fflush(out);
    std::memmove(in.data_, in.data_ + used, in.size - used);
    in.size -= used;
    return frames;
}

struct Context {
    plat::SharedMapping map;
    SynCtxBlock* block = nullptr;
    plat::SysMutex mutex;
    plat::SysEvent request;
    plat::SysEvent reply;

    bool create(const std::string& name, uint32_t userCount) {
        const uint64_t size = sizeof(SharedMemoryHeader) + sizeof(SynCtxBlock);
        if (map.create(name, size, size) != plat::SharedMapping::Ok) return false;
        const uint32_t self = plat::currentProcessId();
        const uint32_t hMutex = plat::createSysMutex();
        const uint32_t hRequest = plat::createSysEvent();
        const uint32_t hReply = plat::createSysEvent();
        if (!hMutex || !hRequest || !hReply) return false;
        if (!mutex.attach(self, hMutex) || !request.attach(self, hRequest) ||
            !reply.attach(self, hReply))
            return false;
        auto* header = reinterpret_cast<SharedMemoryHeader*>(map.data());
        block = reinterpret_cast<SynCtxBlock*>(map.data() + sizeof(SharedMemoryHeader));
        block->magic = kSynCtxMagic;
        block->ownerPid = self;
        block->mutex = hMutex;
        block->requestEvent = hRequest;
        block->replyEvent = hReply;
        header->userCount = userCount;
        // Ready: the data size goes in last.
        std::atomic_ref<uint32_t>(header->dataSize).store(sizeof(SynCtxBlock), std::memory_order_release);
        return true;
    }

    // Writes the reply into the slot (at most 1024 bytes of it), then sets the event.
    void answer(uint32_t id, const void* data, uint32_t length) {
        if (length > kSynCtxMaxMessage) length = kSynCtxMaxMessage;
        block->messageId = id;
        block->length = length;
        if (length) std::memcpy(block->payload, data, length);
        reply.set();
    }
};

} // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    toolArgs.helpIfAsked(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        if (const char* env = std::getenv("QOZ_DAEMON_OPTIONS")) args = splitWords(env);
    Options o = parse(args);
    if (o.name.empty()) o.name = defaultContextName();
    if (o.pipe.empty()) o.pipe = "QozDaemonPipe_" + std::to_string(plat::currentProcessId());

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    if (o.delayMs > 0) plat::sleepMs(uint32_t(o.delayMs));

    FILE* out = stdout;
    if (!o.out.empty() && !(out = plat::openFile(plat::fromOsPath(o.out), "ab"))) {
        std::fprintf(stderr, "daemon_standin: cannot open %s\n", o.out.c_str());
        return 1;
    }
    // The pipe's server side exists before anybody can be told its name.
    xPipImpl pipe;
    const bool servePipe = o.reply == "2" && !o.hasReplyText && o.holdMutexMs < 0;
    if (servePipe && !pipe.open(o.pipe, true)) {
        std::fprintf(stderr, "daemon_standin: cannot create the pipe %s\n", o.pipe.c_str());
        return 1;
    }

    Context ctx;
    if (!ctx.create(o.name, o.userCount)) {
        std::fprintf(stderr, "daemon_standin: cannot create the context %s\n", o.name.c_str());
        return 1;
    }
    if (o.holdMutexMs >= 0 && ctx.mutex.lock(plat::kInfiniteWait) != plat::WaitResult::Signaled) {
        std::fprintf(stderr, "daemon_standin: cannot take the context's mutex\n");
        return 1;
    }
    std::printf("READY %s\n", o.name.c_str());
    std::fflush(stdout);

    if (o.holdMutexMs >= 0) {
        ctx.request.wait(uint32_t(o.holdMutexMs));
        _exit(3);  // dies holding the mutex, leaving its names behind like a crash
    }

    long answered = 0;
    int records = 0;
    xDataBuffer pipeInput;
    while (!stopRequested) {
        if (servePipe) records += pumpFrames(pipe, pipeInput, out);
        if (o.count >= 0 && answered >= o.count && (!servePipe || records > 0)) break;
        if (ctx.request.wait(servePipe ? 5 : 100) != plat::WaitResult::Signaled) continue;
        const uint32_t id = ctx.block->messageId;
        const uint32_t length = ctx.block->length;
        std::fprintf(stderr, "daemon_standin: message %u with %u bytes\n", id, length);
        if (o.reply == "none") continue;
        if (o.reply == "2") {
            const std::string& text = o.hasReplyText ? o.replyText : o.pipe;
            ctx.answer(2, text.c_str(), uint32_t(text.size() + 1));
        } else {
            ctx.answer(uint32_t(std::strtoul(o.reply.c_str(), nullptr, 10)), nullptr, 0);
        }
        ++answered;
    }
    pipe.close();
    ctx.map.close();
    plat::destroyObjectTable();
    if (out != stdout) std::fclose(out);
    return 0;
}
