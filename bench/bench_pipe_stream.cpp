// Cross-process throughput of the shared-memory pipe stream, side by side with a Unix
// pipe and a socketpair carrying the same writes, and single-thread memcpy of the same
// sizes. Each round moves a fixed amount of the test pattern from this process to a
// forked reader, which reads up to 1 MiB at a time and checks every byte; the round
// ends when the reader reports it has everything, right. The Unix pipe holds a whole
// write (F_SETPIPE_SZ to the write size, never below the default 64 KiB), so big writes
// do not pay for a small pipe.
//
// Counters: cpu_both_s_per_GiB is the CPU time of both processes (writer and reader)
// per GiB moved; the time columns are the wall time of the rounds (manual time) and
// the writer's own CPU. A last run moves 1 GiB through the pipe stream and reports the
// memory committed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dovo/xPipeStream.h"
#include "support/pattern.h"

namespace {

constexpr uint32_t MiB = 1u << 20;

uint64_t roundBytes(uint32_t piece) { return piece < 4096 ? 32ull * MiB : 256ull * MiB; }

bool writeAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
        const ssize_t w = ::write(fd, c, n);
        if (w <= 0) return false;
        c += w;
        n -= size_t(w);
    }
    return true;
}

uint64_t processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// What the reader sends after each round: its CPU time so far and whether every byte
// was the pattern's.
struct Ack {
    uint64_t cpuNs;
    uint64_t ok;
};

// A forked reader: for every round it reads `total` bytes, checks them against the
// pattern, then writes an Ack.
struct Reader {
    pid_t pid = -1;
    int ack = -1;
    uint64_t lastCpuNs = 0;
    ~Reader() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (ack >= 0) close(ack);
    }
};

template <class SetupFn, class ReadFn>
bool forkReader(Reader& r, uint64_t total, SetupFn setup, ReadFn readSome) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    r.pid = fork();
    if (r.pid == 0) {
        close(fds[0]);
        if (!setup()) _exit(1);
        std::vector<char> buf(MiB);
        uint64_t offset = 0;  // in the whole stream, across rounds
        for (;;) {
            bool ok = true;
            for (uint64_t got = 0; got < total;) {
                const long n = readSome(buf.data(), buf.size());
                if (n < 0) _exit(1);
                ok = testsupport::matchesPattern(offset, buf.data(), size_t(n)) && ok;
                offset += uint64_t(n);
                got += uint64_t(n);
            }
            const Ack a{processCpuNs(), ok ? 1u : 0u};
            if (::write(fds[1], &a, sizeof a) != sizeof a) _exit(1);
        }
    }
    close(fds[1]);
    r.ack = fds[0];
    return r.pid > 0;
}

// The reader's CPU time spent since its previous ack; false when it failed or saw a
// wrong byte.
bool waitAck(Reader& r, uint64_t& cpuNs, std::string& why) {
    Ack a{};
    if (::read(r.ack, &a, sizeof a) != sizeof a) {
        why = "reader failed";
        return false;
    }
    if (!a.ok) {
        why = "reader saw wrong bytes";
        return false;
    }
    cpuNs = a.cpuNs - r.lastCpuNs;
    r.lastCpuNs = a.cpuNs;
    return true;
}

// One round timed by hand: write `total` bytes of the pattern in pieces with
// writePiece, wait for the ack. The first ack (after the reader's set-up) is not timed.
template <class WriteFn>
void runRounds(benchmark::State& state, Reader& reader, uint64_t total, uint32_t piece,
               WriteFn writePiece) {
    uint64_t sent = 0, cpuBoth = 0;
    std::string why;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t ownCpu = processCpuNs();
        for (uint64_t round = 0; round < total;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(piece, total - round));
            if (!writePiece(reinterpret_cast<const char*>(testsupport::patternAt(sent)), n)) {
                state.SkipWithError("write failed");
                return;
            }
            sent += n;
            round += n;
        }
        uint64_t readerCpu = 0;
        if (!waitAck(reader, readerCpu, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        cpuBoth += processCpuNs() - ownCpu + readerCpu;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double gib = double(state.iterations() * total) / double(1ull << 30);
    state.SetBytesProcessed(int64_t(state.iterations() * total));
    state.counters["cpu_both_s_per_GiB"] = double(cpuBoth) / 1e9 / gib;
}

// Moves `total` bytes per round in writes of `piece` through a pipe stream to a forked
// reader; a refused write (ring full) is tried again. Paced: the writer also waits
// while 2 MiB are unread, as behind a reader that keeps pace. Reports the memory the
// mapping holds at the end.
void runPipeStream(benchmark::State& state, const char* tag, uint32_t piece, uint64_t total,
                   bool paced) {
    const std::string name = tag + std::to_string(getpid());
    xPipeStream writer;
    if (!writer.create(true, name)) {
        state.SkipWithError("create failed");
        return;
    }
    Reader reader;
    xPipeStream stream;  // used in the child only
    uint64_t mostCommitted = 0;
    forkReader(reader, total, [&] { return stream.open(false, name); },
               [&](char* buf, size_t n) -> long {
        for (;;) {
            const uint32_t got = stream.read(buf, uint32_t(n));
            if (got) return long(got);
            sched_yield();
        }
    });
    runRounds(state, reader, total, piece, [&](const char* p, uint32_t n) {
        while (paced && writer.getUnread() > 2 * MiB) sched_yield();
        while (writer.write(p, n) != n) {  // the ring is full: let it drain
            if (writer.lastWriteError() != xPipeStream::kWriteFull) return false;
            sched_yield();
        }
        return true;
    });
    mostCommitted = std::max(mostCommitted, writer.committedBytes());
    state.counters["committed_MiB"] = double(mostCommitted) / MiB;
}

void BM_PipeStream(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    runPipeStream(state, "bench_stream_", piece, roundBytes(piece), false);
}

void BM_UnixPipe(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    const uint64_t total = roundBytes(piece);
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    // The pipe holds a whole write (it never shrinks below the default 64 KiB).
    const int wanted = int(std::max<uint32_t>(piece, 64 * 1024));
    if (fcntl(fds[1], F_SETPIPE_SZ, wanted) < wanted) {
        state.SkipWithError("F_SETPIPE_SZ refused");
        return;
    }
    state.counters["pipe_KiB"] = double(fcntl(fds[1], F_GETPIPE_SZ)) / 1024;
    Reader reader;
    forkReader(reader, total, [&] { return close(fds[1]) == 0; },
               [&](char* buf, size_t n) { return long(::read(fds[0], buf, n)); });
    close(fds[0]);
    runRounds(state, reader, total, piece,
              [&](const char* p, uint32_t n) { return writeAll(fds[1], p, n); });
    close(fds[1]);
}

void BM_SocketPair(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    const uint64_t total = roundBytes(piece);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Reader reader;
    forkReader(reader, total, [&] { return close(fds[0]) == 0; },
               [&](char* buf, size_t n) { return long(::read(fds[1], buf, n)); });
    close(fds[1]);
    runRounds(state, reader, total, piece,
              [&](const char* p, uint32_t n) { return writeAll(fds[0], p, n); });
    close(fds[0]);
}

// One process copying the same pieces into a 64 MiB destination, round after round.
void BM_Memcpy(benchmark::State& state) {
    const uint32_t piece = uint32_t(state.range(0));
    const uint64_t total = roundBytes(piece);
    std::vector<char> src(piece, 'x'), dst(kPipeRingSize);
    for (auto _ : state) {
        uint64_t at = 0;
        for (uint64_t sent = 0; sent < total; sent += piece) {
            if (at + piece > dst.size()) at = 0;
            std::memcpy(dst.data() + at, src.data(), piece);
            benchmark::DoNotOptimize(dst.data());
            at += piece;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * total));
}

// 1 GiB in 64 KiB writes through the pipe stream; reports the memory the mapping holds
// afterwards. Arg 0: the writer runs as fast as the ring lets it, so the memory follows
// the largest backlog the reader ever had. Arg 1: the writer waits while 2 MiB are
// unread (a reader that keeps pace).
void BM_PipeStreamCommittedAfter1GiB(benchmark::State& state) {
    runPipeStream(state, "bench_commit_", 64 * 1024, 1024ull * MiB, state.range(0) != 0);
}

} // namespace

#define SIZES Arg(64)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024)
BENCHMARK(BM_PipeStream)->SIZES->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnixPipe)->SIZES->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketPair)->SIZES->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->SIZES->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeStreamCommittedAfter1GiB)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
