// The download engine against curl --parallel on loopback.
//
// A local HTTP server (the tests' cpp-httplib server, in this process) serves generated
// bodies. Each run fetches one workload in a child process, so that CPU time and peak
// RSS belong to that run alone (wait4 reports them):
//   engine, update every 50 ms (as the launcher ticks it) or in a tight loop;
//   curl --parallel --parallel-immediate --parallel-max N (without --parallel-immediate
//   curl first waits up to a second to learn whether connections multiplex), unlimited and with --limit-rate set so that N
//   transfers together get the engine's limit.
// The engine also records the body bytes of every 100 ms slice, to show how closely
// the throttle keeps to its limit, and checks every body byte for byte against what
// the server sent, each block as it arrives (curl writes each body to a file in a
// temporary folder and checks nothing, so the check is kept cheap: it is charged to the
// engine's row). curl's folders are under $TMPDIR (default /tmp), removed also when the
// run is ended by Ctrl+C or SIGTERM. A curl row that fails (a full or read-only folder)
// ends the run with a message and status 1: the figures would compare nothing; an
// engine row that does not bring every body in makes the status 1 at the end.
// Columns: CPU time (user + system) of the whole child, per MiB of body and as a share
// of the wall time (a caller ticking in a tight loop must not spin at 100 %), its peak
// resident size, and xideal = (bytes / limit) / wall: 1.00 is the engine's rate ceiling.
//
//   bench_download            all workloads (a few minutes: the engine's limit is at
//                             most 8 MiB/s)
//   bench_download --quick    the small workload and a short throttle run only
//   bench_download --serve S  only the server, for S seconds (prints its address)
//   bench_download --engine URL COUNT SIZE CONNECTIONS TICK_MS LIMIT
//                             one engine run against a server (BENCH_DUMP_SLICES=1
//                             prints the bytes of every 100 ms slice to stderr)
//   bench_download --endless  five bodies without a package header that never end, in
//                             parallel on one engine (50 ms ticks, default limits): how
//                             each ends, after how many attempts, the time and the peak
//                             resident growth of the engine's process
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dovo/transfer/xDownload.h"
#include "dovo/transfer/xHttpImpl.h"
#include "temp_guard.h"
#include "support/http_server.h"
#include "tools/tool_args.h"

extern char** environ;

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// ---- child: one engine run ------------------------------------------------------------------------

// The generated bodies repeat with this period (bodyByte(i) == bodyByte(i % kPeriod)); a
// body that does not would be counted as failed, never as checked.
constexpr size_t kPeriod = 65536;

struct Counter : xDownload::Listener {
    std::chrono::steady_clock::time_point start;
    std::map<std::string, uint32_t> seen;  // bytes announced (and checked) so far, by name
    std::map<std::string, bool> wrong;     // names with a byte that differs from the server's
    std::vector<uint64_t> slices;         // body bytes per 100 ms since start
    uint64_t expected = 0;
    // Two periods of the body: any stretch of up to one period starting anywhere is
    // compared in one memcmp.
    std::string pattern;
    int done = 0;
    int failed = 0;

    Counter() {
        pattern.resize(2 * kPeriod);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(qoztest::HttpTestServer::bodyByte(i));
    }

    // Every body is checked byte for byte as its blocks arrive, while they are still in
    // the cache; a copy of the whole expected body, streamed from memory once more at
    // the end, cost as much as a tenth of the engine's own CPU time (curl, beside it,
    // writes to files and checks nothing).
    bool matches(const uint8_t* data, uint32_t from, uint32_t to) const {
        for (uint32_t at = from; at < to;) {
            const uint32_t n = uint32_t(std::min<size_t>(to - at, kPeriod));
            if (std::memcmp(data + at, pattern.data() + at % kPeriod, n) != 0) return false;
            at += n;
        }
        return true;
    }

    void invoke(xDownload::ResInfo* r) override {
        const uint32_t size = r->buffer ? r->buffer->size : 0;
        uint32_t& before = seen[r->name];
        if (size < before) {  // a new attempt starts over
            before = 0;
            wrong.erase(r->name);
        }
        if (size > before) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
            const size_t slice = size_t(ms / 100);
            if (slices.size() <= slice) slices.resize(slice + 1, 0);
            slices[slice] += size - before;
            if (!matches(r->buffer->data_, before, size)) wrong[r->name] = true;
            before = size;
        }
        if (r->state == xDownload::kLoading) return;
        // A body of the expected length whose every byte was checked on arrival (a
        // retried attempt starts over, so its bytes are checked again from 0).
        if (r->state == xDownload::kDone && size == expected && before == size && !wrong.count(r->name))
            ++done;
        else
            ++failed;
        seen.erase(r->name);
        wrong.erase(r->name);
    }
};

int runEngine(const std::string& base, int count, uint32_t size, int connections, int tickMs,
              uint32_t limit) {
    xDownload* d = createDownloader(0);
    auto* counter = new Counter;
    counter->expected = size;
    d->setListener(counter);
    d->setMaxConnections(connections);
    d->setMaxSpeed(limit);
    d->init();
    for (int i = 0; i < count; ++i)
        d->addDownload(2, "f" + std::to_string(i), xMD5Digest(),
                       base + "size/" + std::to_string(size) + "?" + std::to_string(i));
    const double cpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    counter->start = t0;
    auto next = t0;
    uint64_t ticks = 0;
    // Saturated: at least as many tasks as connections, so every connection has work.
    double saturatedFor = -1;
    while (d->getTaskCount() > 0) {
        d->update();
        ++ticks;
        if (saturatedFor < 0 && d->getTaskCount() < connections)
            saturatedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (tickMs > 0) {
            next += std::chrono::milliseconds(tickMs);
            std::this_thread::sleep_until(next);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = threadCpuSeconds() - cpu0;

    // Throttle accuracy over whole seconds (ten slices) of the saturated part, leaving
    // out the first second (start-up); then the whole run but its last second. Single
    // 100 ms slices: mean distance from a tenth of the limit, saturated part.
    const std::vector<uint64_t>& s = counter->slices;
    auto secondsIn = [&](size_t endSlice) {
        std::vector<double> out;
        for (size_t i = 10; i + 10 <= endSlice && i + 10 <= s.size(); i += 10) {
            uint64_t sum = 0;
            for (size_t j = i; j < i + 10; ++j) sum += s[j];
            out.push_back(double(sum) / double(limit));
        }
        return out;
    };
    const size_t saturatedSlices = saturatedFor < 0 ? s.size() : size_t(saturatedFor * 10);
    const std::vector<double> sat = secondsIn(saturatedSlices);
    const std::vector<double> all = secondsIn(s.size() > 10 ? s.size() - 10 : 0);
    auto lo = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    double sliceDev = 0;
    size_t slicesUsed = 0;
    for (size_t i = 10; i < saturatedSlices && i < s.size(); ++i, ++slicesUsed)
        sliceDev += std::fabs(double(s[i]) * 10.0 / double(limit) - 1.0);
    sliceDev /= double(slicesUsed ? slicesUsed : 1);
    if (getenv("BENCH_DUMP_SLICES"))
        for (size_t i = 0; i < s.size(); ++i)
            std::fprintf(stderr, "%zu %.2f\n", i, double(s[i]) * 10.0 / double(limit));
    std::printf("RESULT %.3f %.3f %d %d %llu %zu %.3f %.3f %.3f %zu %.3f %.3f\n", wall, cpu,
                counter->done, counter->failed, (unsigned long long)ticks, sat.size(), lo(sat),
                hi(sat), sliceDev, all.size(), lo(all), hi(all));
    std::fflush(stdout);
    d->shutdown();
    d->reserved();
    delete d;
    return counter->failed == 0 ? 0 : 1;
}

// ---- child: endless bodies ------------------------------------------------------------------------

long statusKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::atol(line.c_str() + len + 1);
    return -1;
}

struct EndlessListener : xDownload::Listener {
    std::map<std::string, uint32_t> last;      // bytes of the current attempt
    std::map<std::string, int> attempts;
    std::map<std::string, uint32_t> most;      // most bytes any attempt held
    std::map<std::string, int> finalState;
    void invoke(xDownload::ResInfo* r) override {
        const uint32_t size = r->buffer ? r->buffer->size : 0;
        uint32_t& before = last[r->name];
        if (attempts[r->name] == 0 || size < before) ++attempts[r->name];
        before = size;
        most[r->name] = std::max(most[r->name], size);
        if (r->state != xDownload::kLoading) finalState[r->name] = r->state;
    }
};

int runEndless(const std::string& base, int count) {
    const long startKib = statusKib("VmRSS");
    xDownload* d = createDownloader(0);
    auto* l = new EndlessListener;
    d->setListener(l);
    d->setMaxConnections(count);
    d->init();
    for (int i = 0; i < count; ++i)
        d->addDownload(2, "e" + std::to_string(i), xMD5Digest(),
                       base + (i % 2 ? "endless-chunked/0?" : "endless/0?") + std::to_string(i));
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    while (d->getTaskCount() > 0) {
        d->update();
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peakKib = statusKib("VmHWM");
    d->shutdown();
    d->reserved();
    delete d;
    int failed = 0;
    for (const auto& [name, state] : l->finalState) {
        std::printf("  %s: state %d after %d attempts, at most %u bytes held\n", name.c_str(), state,
                    l->attempts[name], l->most[name]);
        if (state == xDownload::kFailed) ++failed;
    }
    std::printf("RESULT %.2f %d %ld\n", wall, failed, peakKib - startKib);
    return failed == count ? 0 : 1;
}

// ---- parent ------------------------------------------------------------------------------------------

struct ChildResult {
    int status = -1;
    double cpu = 0;       // user + system seconds of the child
    long maxRssKib = 0;
    double wall = 0;
    std::string output;
};

// Runs a program and waits for it; its standard output (with withErrors its standard
// error too) is gathered through a pipe, so that nothing is written to disk for it.
ChildResult spawnAndWait(const std::vector<std::string>& args, bool withErrors = false) {
    ChildResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        r.output = args[0] + ": " + std::strerror(spawned) + "\n";
        return r;
    }
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) r.output.append(buf, size_t(n));
        else if (errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    r.maxRssKib = usage.ru_maxrss;
    return r;
}

// CPU time on a shared machine varies from run to run (interrupt work of other
// processes lands on whoever runs): BENCH_REPEAT=N runs every row N times and shows the
// run with the least CPU time, with the range of all N.
int repeats() {
    const char* n = getenv("BENCH_REPEAT");
    return n && std::atoi(n) > 1 ? std::atoi(n) : 1;
}

ChildResult leastCpu(const std::vector<std::string>& args, double& cpuMax, bool withErrors = false) {
    ChildResult best;
    cpuMax = 0;
    for (int i = 0; i < repeats(); ++i) {
        ChildResult r = spawnAndWait(args, withErrors);
        if (r.status != 0) return r;  // a failed run is no figure: the first one ends the row
        cpuMax = std::max(cpuMax, r.cpu);
        if (i == 0 || r.cpu < best.cpu) best = std::move(r);
    }
    return best;
}

void cpuRange(const ChildResult& r, double cpuMax) {
    if (repeats() > 1) std::printf("  cpu of %d runs %.2f..%.2f s", repeats(), r.cpu, cpuMax);
}

std::string self() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "bench_download";
}

// One row of the engine; false when it did not bring every body in whole.
bool engineRow(const std::string& base, const char* label, int count, uint32_t size, int conns,
               int tickMs, uint32_t limit) {
    double cpuMax = 0;
    const ChildResult r = leastCpu({self(), "--engine", base, std::to_string(count),
                                    std::to_string(size), std::to_string(conns),
                                    std::to_string(tickMs), std::to_string(limit)},
                                   cpuMax);
    const size_t at = r.output.find("RESULT ");
    double wall = 0, cpu = 0, minSec = 0, maxSec = 0, sliceDev = 0, minAll = 0, maxAll = 0;
    int done = 0, failed = 0;
    unsigned long long ticks = 0;
    size_t seconds = 0, secondsAll = 0;
    if (at != std::string::npos)
        std::sscanf(r.output.c_str() + at, "RESULT %lf %lf %d %d %llu %zu %lf %lf %lf %zu %lf %lf",
                    &wall, &cpu, &done, &failed, &ticks, &seconds, &minSec, &maxSec, &sliceDev,
                    &secondsAll, &minAll, &maxAll);
    const double mib = double(count) * size / 1048576.0;
    std::printf("%-34s %8.2f %9.2f %8.2f %9.2f %6.1f %8ld  %6.3f  checked %d/%d", label, wall,
                mib / wall, r.cpu, r.cpu * 1000.0 / mib, r.cpu * 100.0 / r.wall, r.maxRssKib / 1024,
                double(count) * size / double(limit) / wall, done, count);
    if (seconds)
        std::printf("  saturated 1s: %.2f..%.2f of limit (%zu s), 100ms mean |dev| %.0f%%", minSec,
                    maxSec, seconds, sliceDev * 100);
    if (secondsAll)
        std::printf("  whole run 1s: %.2f..%.2f (%zu s)", minAll, maxAll, secondsAll);
    std::printf("  ticks %llu (thread cpu %.2f s)", ticks, cpu);
    cpuRange(r, cpuMax);
    std::printf("\n");
    std::fflush(stdout);
    if (r.status == 0 && at != std::string::npos && done == count) return true;
    std::fprintf(stderr, "bench_download: the engine brought %d of %d bodies in whole (%s, exit %d)\n", done,
                 count, label, r.status);
    return false;
}

// The first line curl wrote to standard error, for a message.
std::string firstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return text.substr(0, end == std::string::npos ? text.size() : end);
}

// Says why curl failed: without its row the figures compare nothing.
void curlFailed(const ChildResult& r, const std::string& folder) {
    if (r.status == 23)
        std::fprintf(stderr, "bench_download: curl could not write its files under %s (exit 23: %s); "
                             "the comparison is void\n",
                     folder.c_str(), firstLine(r.output).c_str());
    else
        std::fprintf(stderr, "bench_download: curl failed (exit %d: %s); the comparison is void\n", r.status,
                     firstLine(r.output).c_str());
}

// A folder of its own under work for one curl run; empty (said why) when none could be made.
std::string curlFolder(const std::string& work) {
    std::string folder = work + "/curl_XXXXXX";
    if (mkdtemp(folder.data())) return folder;
    std::fprintf(stderr, "bench_download: cannot make a folder under %s: %s\n", work.c_str(), std::strerror(errno));
    return std::string();
}

// One body fetched by curl into work before the rows: a folder where curl cannot write
// (full, read-only) ends the benchmark at once instead of after minutes of rows.
bool curlCanWrite(const std::string& base, const std::string& work) {
    const std::string folder = curlFolder(work);
    if (folder.empty()) return false;
    const ChildResult r = spawnAndWait({"curl", "--no-progress-meter", "--fail", "-o", folder + "/probe",
                                        base + "size/262144?probe"},
                                       true);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (r.status == 0) return true;
    curlFailed(r, work);
    return false;
}

// One row of curl, its files in a folder of their own under work (removed afterwards);
// false when curl failed (said why).
bool curlRow(const std::string& base, const std::string& work, const char* label, int count, uint32_t size,
             int conns, uint64_t perTransferLimit) {
    std::vector<std::string> args = {"curl", "--parallel", "--parallel-max", std::to_string(conns),
                                     "--parallel-immediate", "--no-progress-meter", "--fail"};
    if (perTransferLimit) {
        args.push_back("--limit-rate");
        args.push_back(std::to_string(perTransferLimit));
    }
    // curl writes each body to a file of its own, as a downloader keeps what it fetched.
    const std::string folder = curlFolder(work);
    if (folder.empty()) return false;
    for (int i = 0; i < count; ++i) {
        args.push_back("-o");
        args.push_back(folder + "/f" + std::to_string(i));
        args.push_back(base + "size/" + std::to_string(size) + "?" + std::to_string(i));
    }
    double cpuMax = 0;
    const ChildResult r = leastCpu(args, cpuMax, true);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    const double mib = double(count) * size / 1048576.0;
    std::printf("%-34s %8.2f %9.2f %8.2f %9.2f %6.1f %8ld  %6s  exit %d", label, r.wall,
                mib / r.wall, r.cpu, r.cpu * 1000.0 / mib, r.cpu * 100.0 / r.wall,
                r.maxRssKib / 1024, "", r.status);
    cpuRange(r, cpuMax);
    std::printf("\n");
    std::fflush(stdout);
    if (r.status == 0) return true;
    curlFailed(r, work);
    return false;
}

void header(const char* title) {
    std::printf("\n%s\n%-34s %8s %9s %8s %9s %6s %8s  %6s\n", title, "run", "wall s", "MiB/s",
                "cpu s", "ms/MiB", "cpu%", "rss MiB", "xideal");
}

} // namespace

int main(int argc, char** argv) {
    const ToolArgs args("bench_download",
                        "usage: bench_download [--quick | --endless | --serve SECONDS]\n"
                        "       bench_download --engine URL COUNT SIZE CONNECTIONS TICK_MS LIMIT\n");
    args.helpIfAsked(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode takes exactly its own arguments: anything else is refused before a run starts.
    auto wants = [&](int count) {
        if (argc != count + 2) args.fail(mode + " wants " + std::to_string(count) + " argument" + (count == 1 ? "" : "s"));
    };
    if (mode == "--engine") {
        wants(6);
        if (!*argv[2]) args.fail("--engine wants the server's URL");
        // Checked in their order (the order a call's arguments are evaluated in is open).
        const int count = int(args.number(argv[3], "COUNT", 1, 100000));
        const uint32_t size = uint32_t(args.number(argv[4], "SIZE", 0, xHttpImpl::kMaxBodySize));
        const int connections = int(args.number(argv[5], "CONNECTIONS", 1, xHttpImpl::kMaxConnections));
        const int tickMs = int(args.number(argv[6], "TICK_MS", 0, 60000));
        const uint32_t limit = uint32_t(args.number(argv[7], "LIMIT", xHttpImpl::kMinSpeed, xHttpImpl::kMaxSpeed));
        return runEngine(argv[2], count, size, connections, tickMs, limit);
    }
    if (mode == "--serve") {  // a server alone, for manual runs
        wants(1);
        const uint64_t seconds = args.number(argv[2], "SECONDS", 0, 86400);
        qoztest::HttpTestServer server;
        std::printf("%s\n", server.url().c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return 0;
    }
    if (mode == "--endless-child") {
        wants(2);
        return runEndless(argv[2], int(args.number(argv[3], "COUNT", 1, xHttpImpl::kMaxConnections)));
    }
    if (mode == "--endless") {
        wants(0);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        qoztest::HttpTestServer server;
        const ChildResult r = spawnAndWait({self(), "--endless-child", server.url(), "5"});
        std::printf("%s", r.output.c_str());
        double wall = 0;
        int failed = 0;
        long growthKib = 0;
        const size_t at = r.output.find("RESULT ");
        if (at != std::string::npos) std::sscanf(r.output.c_str() + at, "RESULT %lf %d %ld", &wall, &failed, &growthKib);
        std::printf("5 endless bodies: %d of 5 failed (state 7) in %.1f s; peak resident growth %.1f MiB "
                    "(whole process peak %.1f MiB)\n",
                    failed, wall, double(growthKib) / 1024.0, double(r.maxRssKib) / 1024.0);
        return r.status;
    }
    if (!mode.empty() && mode != "--quick") args.fail("unknown option " + mode);
    if (argc > 2) args.fail("too many arguments");
    const bool quick = mode == "--quick";

    // curl's copies of the bodies go to a folder under $TMPDIR (default /tmp), removed
    // also when the run is interrupted; one that cannot be made ends the run here.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string under = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string work = under + "/bench_download_XXXXXX";
    if (!mkdtemp(work.data())) {
        std::fprintf(stderr, "bench_download: cannot make a folder under %s: %s\n", under.c_str(),
                     std::strerror(errno));
        return 1;
    }
    guardTemporaryPath(work);  // before the server's threads start

    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    qoztest::HttpTestServer server;
    const std::string base = server.url();
    if (!curlCanWrite(base, work)) return 1;
    bool enginesOk = true;
    const uint32_t maxLimit = 0x800000;  // the engine's highest limit, 8 MiB/s

    struct Workload { const char* name; int count; uint32_t size; };
    std::vector<Workload> workloads = {{"200 x 256 KiB", 200, 256 * 1024}};
    if (!quick) workloads.push_back({"20 x 16 MiB", 20, 16 * 1024 * 1024});

    std::printf("engine limit %u B/s; xideal = (bytes / limit) / wall, 1.00 = at the limit;\n"
                "ms/MiB = CPU milliseconds per MiB of body; cpu%% = CPU time / wall time\n",
                maxLimit);
    for (const Workload& w : workloads) {
        for (int conns : {5, 10}) {
            char title[128];
            std::snprintf(title, sizeof title, "== %s, %d connections", w.name, conns);
            header(title);
            char label[96];
            std::snprintf(label, sizeof label, "engine, update every 50 ms");
            enginesOk = engineRow(base, label, w.count, w.size, conns, 50, maxLimit) && enginesOk;
            std::snprintf(label, sizeof label, "engine, tight loop");
            enginesOk = engineRow(base, label, w.count, w.size, conns, 0, maxLimit) && enginesOk;
            std::snprintf(label, sizeof label, "curl --parallel-max %d", conns);
            if (!curlRow(base, work, label, w.count, w.size, conns, 0)) return 1;
            std::snprintf(label, sizeof label, "curl --parallel-max %d --limit-rate", conns);
            if (!curlRow(base, work, label, w.count, w.size, conns, maxLimit / uint64_t(conns))) return 1;
        }
    }

    // Throttle accuracy at a lower limit.
    const uint32_t limit = 4 * 1024 * 1024;
    const int count = quick ? 8 : 20;
    header("== throttle at 4 MiB/s, 5 connections, 2 MiB files");
    enginesOk = engineRow(base, "engine, update every 50 ms", count, 2 * 1024 * 1024, 5, 50, limit) && enginesOk;
    enginesOk = engineRow(base, "engine, tight loop", count, 2 * 1024 * 1024, 5, 0, limit) && enginesOk;
    if (!enginesOk) std::fprintf(stderr, "bench_download: an engine row did not bring every body in (above)\n");
    return enginesOk ? 0 : 1;
}
