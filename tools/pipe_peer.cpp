// Stand-in for the processes at the other end of the shared-memory pipes: the server
// of a duplex pipe, the game client listening on the log pipe, and bare stream
// readers and writers. It prints "READY <pid>" once its objects exist, then one line
// per event on stdout. It ends on SIGTERM (closing its objects), when its parent dies,
// or as the mode says.
//
//   pipe_peer server NAME [--echo] [--reply TEXT]
//       Creates the duplex pipe NAME as server and prints each framed record it reads as
//       "FRAME <length> <escaped payload>" (a bad tag prints "BADFRAME" and drops what
//       was read). --echo sends every payload back as a frame, --reply sends TEXT back
//       as a frame. Prints "PEER-CLOSED" and ends when a connected client has closed.
//   pipe_peer log [NAME]
//       Creates the duplex pipe NAME (default: the log pipe) as server and prints every
//       NUL-terminated record it reads as "RECORD <escaped text>".
//   pipe_peer sink NAME
//       Creates the stream NAME as reader and reads it until its writer has closed (or
//       died), checking the bytes against the test pattern; then prints
//       "DONE <bytes> <ok|bad> <most bytes committed>".
//   pipe_peer source NAME BYTES PIECE
//       Creates the stream NAME as writer and writes BYTES bytes of the test pattern in
//       writes of PIECE bytes (a refused write is tried again), then prints "DONE".
//   pipe_peer take NAME reader|writer
//       Opens the existing stream NAME for that side; prints "TOOK" or "REFUSED", then
//       waits.
//
// Text is escaped as \n, \r, \t, \\ and \xHH for other bytes outside 0x20..0x7E.
#include "dovo/xPipe.h"
#include "dovo/xPipeStream.h"
#include "tools/tool_args.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#include "tests/support/pattern.h"

namespace {

std::atomic<bool> stopping{false};

void onSignal(int) { stopping = true; }

std::string escape(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out += char(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void idle() { usleep(200); }

int runServer(const std::string& name, bool echo, const std::string& reply) {
    xPipImpl pipe;
    if (!pipe.open(name, true)) {
        say("FAILED open");
        return 1;
    }
    say("READY " + std::to_string(getpid()));
    xDataBuffer in;
    bool connected = false;
    while (!stopping) {
        const uint32_t got = pipe.readAll(in);
        if (got || pipe.isPeerConnected()) connected = true;  // data means a client was there
        if (got == 0) {
            if (connected && pipe.isPeerClosed()) {
                say("PEER-CLOSED");
                break;
            }
            idle();
            continue;
        }
        uint32_t used = 0;
        while (in.size - used >= sizeof(PipeFrameHeader)) {
            PipeFrameHeader h;
            std::memcpy(&h, in.data_ + used, sizeof h);
            if (h.tag != kPipeFrameTag) {
                say("BADFRAME");
                used = in.size;
                break;
            }
            if (in.size - used - sizeof h < h.length) break;  // the rest comes later
            const uint8_t* payload = in.data_ + used + sizeof h;
            say("FRAME " + std::to_string(h.length) + " " + escape(payload, h.length));
            if (echo) sendPipeFrame(&pipe, payload, h.length);
            if (!reply.empty()) sendPipeFrame(&pipe, reply.data(), uint32_t(reply.size()));
            used += uint32_t(sizeof h) + h.length;
        }
        std::memmove(in.data_, in.data_ + used, in.size - used);
        in.size -= used;
    }
    return 0;
}

int runLog(const std::string& name) {
    xPipImpl pipe;
    if (!pipe.open(name, true)) {
        say("FAILED open");
        return 1;
    }
    say("READY " + std::to_string(getpid()));
    std::string pending;
    char buf[4096];
    while (!stopping) {
        const uint32_t n = pipe.read(buf, sizeof buf);
        if (n == 0) {
            idle();
            continue;
        }
        pending.append(buf, n);
        size_t nul;
        while ((nul = pending.find('\0')) != std::string::npos) {
            say("RECORD " + escape(reinterpret_cast<const uint8_t*>(pending.data()), nul));
            pending.erase(0, nul + 1);
        }
    }
    return 0;
}

int runSink(const std::string& name) {
    xPipeStream stream;
    if (!stream.create(false, name)) {
        say("FAILED create");
        return 1;
    }
    say("READY " + std::to_string(getpid()));
    std::vector<uint8_t> buf(testsupport::kPatternPeriod);
    uint64_t total = 0, mostCommitted = 0;
    bool ok = true, seenWriter = false;
    while (!stopping) {
        const uint32_t n = stream.read(buf.data(), uint32_t(buf.size()));
        if (n) {
            ok = ok && testsupport::matchesPattern(total, buf.data(), n);
            total += n;
            mostCommitted = std::max(mostCommitted, stream.committedBytes());
            continue;
        }
        const uint32_t w = stream.getWriterState();
        // A writer that came and went while this side was busy reading is seen closed.
        if (w != kPipeSideNone) seenWriter = true;
        if (seenWriter && w == kPipeSideClosed && stream.getUnread() == 0) break;
        idle();
    }
    say("DONE " + std::to_string(total) + (ok ? " ok " : " bad ") + std::to_string(mostCommitted));
    return 0;
}

int runSource(const std::string& name, uint64_t bytes, uint32_t piece) {
    xPipeStream stream;
    if (!stream.create(true, name) || piece == 0 || piece > testsupport::kPatternPeriod) {
        say("FAILED create");
        return 1;
    }
    say("READY " + std::to_string(getpid()));
    for (uint64_t sent = 0; sent < bytes && !stopping;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(piece, bytes - sent));
        if (stream.write(testsupport::patternAt(sent), n) == n) sent += n;
        else idle();
    }
    say("DONE");
    while (!stopping) idle();
    return 0;
}

int runTake(const std::string& name, bool writer) {
    xPipeStream stream;
    say(stream.open(writer, name) ? "TOOK" : "REFUSED");
    while (!stopping) idle();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test that started us
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const ToolArgs toolArgs("pipe_peer",
                            "usage: pipe_peer server NAME [--echo] [--reply TEXT]\n"
                            "       pipe_peer log [NAME]\n"
                            "       pipe_peer sink NAME\n"
                            "       pipe_peer source NAME BYTES PIECE\n"
                            "       pipe_peer take NAME reader|writer\n");
    toolArgs.helpIfAsked(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) toolArgs.fail("no mode given");
    const std::string& mode = args[0];
    if (mode == "server" && args.size() >= 2) {
        bool echo = false;
        std::string reply;
        for (size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--echo") echo = true;
            else if (args[i] == "--reply") reply = toolArgs.value(args, i);
            else toolArgs.fail("unknown option " + args[i]);
        }
        return runServer(args[1], echo, reply);
    }
    if (mode == "log") return runLog(args.size() >= 2 ? args[1] : kLogPipeName);
    if (mode == "sink" && args.size() == 2) return runSink(args[1]);
    if (mode == "source" && args.size() == 4)
        return runSource(args[1], toolArgs.number(args[2], "BYTES", 0, UINT64_MAX),
                         uint32_t(toolArgs.number(args[3], "PIECE", 1, kPipeRingSize - 1)));
    if (mode == "take" && args.size() == 3) {
        if (args[2] != "reader" && args[2] != "writer")
            toolArgs.fail("take wants reader or writer, not \"" + args[2] + "\"");
        return runTake(args[1], args[2] == "writer");
    }
    if (mode != "server" && mode != "log" && mode != "sink" && mode != "source" && mode != "take")
        toolArgs.fail("unknown mode \"" + mode + "\"");
    toolArgs.fail("wrong number of arguments for " + mode);
}
