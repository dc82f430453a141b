// The launcher's resource update against curl --parallel on loopback.
//
// Three zones are written to a temporary site folder (random and so incompressible
// bodies, unpack flag 1):
//   large: 200 packages, 200 MiB, sizes mixed up to 16 MiB, served by the stand-in
//          update server (tools/update_server, a process of its own);
//   small: 2000 packages of 4000 bytes (8 MB), served by nginx when it is installed
//          and by the stand-in server: the cost of each package apart from its bytes;
//   replacing: 2000 packages of 256 bytes (nginx, else the stand-in server) over a game
//          folder holding an older version of every package, so that every entry and
//          package file is replaced: the cost of putting files in place (the updater
//          alone, nine runs, their median and the best);
//   links: one package of a 70 MiB entry and a small one, with hard links and with
//          links refused (as where none can be made), taken in turn, their medians: up to
//          date (already in place, so a start fetches nothing and unpacks the package
//          again), seven runs each; then replacing an older version of it (fetched,
//          both entries replaced, the large one's old file kept aside), seven runs each
//          (three with --quick or --links);
//   starts: the small zone in place with its version list (laid by one update), started
//          up to date and with no server reached, the medians of the CPU time.
// Each run is a child process, so that its CPU time and peak RSS are its own: a small
// go-between (this program, --measure) starts it and reports its wait4 figures, since a
// child started straight from the benchmark would inherit the benchmark's peak RSS:
//   updater: xVlistUpdater with its default listeners (verify, save, unpack), ticked
//            every 50 ms as the launcher dialog ticks it; it records the longest tick;
//   curl:    curl --parallel --parallel-immediate --parallel-max 5 --limit-rate R, with
//            R the engine's limit divided by 5, so that the five transfers together get
//            the same total rate, fetching the same files into an empty folder.
//
//   bench_resupd                 the three zones (about two minutes: the engine's limit is
//                                8 MiB/s)
//   bench_resupd --quick         20 packages, 20 MiB, 500 small packages, 500 replaced
//                                in 3 runs
//   bench_resupd --links         the package of a 70 MiB entry alone
//   bench_resupd --starts [OTHER]   the starts alone, 11 runs each; with OTHER (the
//                                bench_resupd of another build) that build's updater takes
//                                turns with this one's, and the ratio is given
//   bench_resupd --beside OTHER [--load N]   the replacing update and the small zone (from
//                                nginx, else the stand-in server), this build's updater and
//                                OTHER's (another build's bench_resupd) in turn, the order
//                                alternating, nine rounds and a first one dropped: the
//                                medians and the best of each and their ratios; with --load, N busy
//                                processes load the machine meanwhile
//   bench_resupd --updater URL FOLDER [--refuse-links]   one updater run (the child)
//   bench_resupd --measure PROGRAM ARGS...   runs PROGRAM, then prints its figures
// The work folder is made under $TMPDIR (default /tmp).
// The update server is found through $QOZ_TOOLS_DIR, else ../tools beside this program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dovo/transfer/xHttpImpl.h"
#include "dovo/xFileSystem.h"
#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "launcher/xVlistUpdater.h"
#include "platform/os.h"
#include "platform/os_replace.h"
#include "temp_guard.h"
#include "tools/tool_args.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr int kTickMs = 50;

long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// ---- the child: one updater run ---------------------------------------------------------------

int refuseLink(const char*, const char*) {
    errno = EPERM;  // as a file system without hard links
    return -1;
}

int runUpdater(const std::string& url, const std::string& folder, bool refuseLinks) {
    if (refuseLinks) {
        plat::CommitSeams seams;
        seams.link = refuseLink;
        plat::setCommitSeams(seams);
    }
    xFileSystem::instance().setGameFolder(plat::fromOsPath(folder) + "\\");
    const long baseline = rssKiB();
    xVlistUpdater updater;
    updater.setResAddr(url);
    updater.setDigestFileName("resVer.md5");
    updater.setPackageName("vlist");
    updater.setMaxConnections(5);
    updater.requestRestart();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto next = start;
    double longest = 0, total = 0;
    int ticks = 0, over = 0;
    for (;;) {
        const auto t0 = Clock::now();
        const int state = updater.tick();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        longest = std::max(longest, ms);
        total += ms;
        ++ticks;
        if (ms > kTickMs) ++over;
        if (state == xVlistUpdater::kStopped) break;
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
        if (Clock::now() - start > std::chrono::minutes(10)) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("RESULT %.3f %zu %zu %.2f %.3f %d %d %ld\n", seconds, updater.done().size(),
                updater.failed().size(), longest, total / ticks, ticks, over, baseline);
    // A run that could not fetch or read the version list compared nothing: not a success.
    const bool ok = updater.state() == xVlistUpdater::kStopped && updater.vlistArrived() &&
                    !updater.vlistFailed() && updater.failed().empty();
    if (!ok)
        std::fprintf(stderr, "bench_resupd: the update from %s %s\n", url.c_str(),
                     updater.state() != xVlistUpdater::kStopped ? "did not end in time"
                     : !updater.vlistArrived() || updater.vlistFailed() ? "could not fetch its version list"
                                                                          : "failed for some packages");
    return ok ? 0 : 1;
}

// ---- the parent ---------------------------------------------------------------------------------

struct Run {
    double wall = 0, cpu = 0;
    long maxRssKiB = 0;
    int status = -1;
    std::string output;
};

Run spawnAndWait(const std::vector<std::string>& args, bool capture) {
    Run run;
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture && pipe2(fds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) {
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, size_t(n));
        close(fds[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.maxRssKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The go-between: runs the program given and prints its own figures (wait4) last.
int measure(char** args) {
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "bench_resupd: cannot start %s\n", args[0]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fflush(stdout);
    std::printf("\nMEASURED %d %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, cpu, usage.ru_maxrss);
    return 0;
}

// A program run through the go-between: the figures are the program's alone.
Run measured(const std::string& self, std::vector<std::string> args) {
    args.insert(args.begin(), {self, "--measure"});
    Run run = spawnAndWait(args, true);
    const size_t at = run.output.rfind("\nMEASURED ");
    run.status = -1;
    if (at != std::string::npos) {
        std::sscanf(run.output.c_str() + at + 1, "MEASURED %d %lf %ld", &run.status, &run.cpu, &run.maxRssKiB);
        run.output.resize(at);
    }
    return run;
}

void writeFile(const fs::path& path, const void* data, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// Package sizes that add up to the total: a few of the largest, some middle, many small.
std::vector<uint32_t> packageSizes(int count, uint64_t total) {
    std::vector<uint32_t> sizes;
    const int large = count / 40, middle = count / 10;
    for (int i = 0; i < large; ++i) sizes.push_back(16 * kMiB);
    for (int i = 0; i < middle; ++i) sizes.push_back(3 * kMiB);
    uint64_t used = 0;
    for (uint32_t s : sizes) used += s;
    const int small = count - large - middle;
    const uint64_t rest = total > used ? total - used : uint64_t(small) * 4096;
    std::mt19937 rng(7);
    // Small packages from 1/4 to 7/4 of the mean, the last one taking the remainder.
    const uint64_t mean = rest / uint64_t(small);
    uint64_t left = rest;
    for (int i = 0; i < small; ++i) {
        uint64_t s = i + 1 == small ? left : mean / 4 + rng() % (mean * 3 / 2 + 1);
        s = std::min<uint64_t>(std::max<uint64_t>(s, 1024), left);
        sizes.push_back(uint32_t(s));
        left -= s;
    }
    return sizes;
}

// Fills body with size random bytes and packs it as the one entry of a package that is
// unpacked on arrival, its entry named relative to the package's folder.
void packRandomBody(std::mt19937_64& rng, uint32_t size, const char* entry, std::vector<uint8_t>& body,
                    xZipPacker& packer) {
    body.resize(size);
    for (size_t k = 0; k + 8 <= body.size(); k += 8) {
        const uint64_t v = rng();
        std::memcpy(&body[k], &v, 8);
    }
    packer.beginPack(0);
    packer.setRelativeFlag(1);
    packer.setUnpackFlag(1);
    packer.addFile(entry, body.data(), size);
    packer.endPack();
}

// The zone's version list ("vlist.spk", its packages' names and digests) and its
// version file ("resVer.md5") under site/res.
void writeZoneList(const fs::path& site, const xVersionEntries& entries) {
    std::string vlist;
    writeVersionList(entries, vlist);
    xZipPacker list;
    list.beginPack(0);
    list.setRelativeFlag(1);
    list.setUnpackFlag(1);
    list.addFile("vlist.v", vlist.data(), uint32_t(vlist.size()));
    list.endPack();
    writeFile(site / "res" / "vlist.spk", list.data().data_, list.data().size);
    const xMD5Digest version = xMD5::of("bench zone", 10);
    writeFile(site / "res" / "resVer.md5", version.bytes, 16);
}

// Writes the zone: packages, "vlist.spk" and "resVer.md5" under site/res. Returns the
// package names and the total of their sizes.
uint64_t buildZone(const fs::path& site, const std::vector<uint32_t>& sizes, std::vector<std::string>& names,
                   uint32_t& largest) {
    std::mt19937_64 rng(42);
    std::vector<uint8_t> body;
    uint64_t bytes = 0;
    largest = 0;
    int i = 0;
    xVersionEntries entries;
    for (uint32_t size : sizes) {
        char name[64];
        std::snprintf(name, sizeof name, "data\\p%04d.spk", i);
        char entry[64];
        std::snprintf(entry, sizeof entry, "p%04d.dat", i++);
        xZipPacker packer;
        packRandomBody(rng, size, entry, body, packer);
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        writeFile(site / "res" / path, packer.data().data_, packer.data().size);
        bytes += packer.data().size;
        largest = std::max(largest, packer.data().size);
        names.push_back(path);
        entries.emplace_back(name, packer.md5());
    }
    writeZoneList(site, entries);
    return bytes;
}

// Lays an older version of the zone's packages straight into a game folder, as an earlier
// update left it: each package file beside its unpacked entry (other bodies, so every
// package differs from the zone's and every entry is replaced).
void layOlderVersion(const fs::path& game, const std::vector<uint32_t>& sizes) {
    std::mt19937_64 rng(43);
    std::vector<uint8_t> body;
    int i = 0;
    for (uint32_t size : sizes) {
        char name[64], entry[64];
        std::snprintf(name, sizeof name, "data/p%04d.spk", i);
        std::snprintf(entry, sizeof entry, "p%04d.dat", i++);
        xZipPacker packer;
        packRandomBody(rng, size, entry, body, packer);
        writeFile(game / name, packer.data().data_, packer.data().size);
        writeFile(game / "data" / entry, body.data(), size);
    }
}

std::string toolsDir(const char* argv0) {
    if (const char* dir = std::getenv("QOZ_TOOLS_DIR")) return dir;
    return (fs::absolute(argv0).parent_path() / ".." / "tools").lexically_normal().string();
}

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool waitForPort(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A server of the site folder: the stand-in update server, or nginx.
class Server {
public:
    Server(const std::string& tools, const fs::path& site, bool nginx) {
        if (nginx) startNginx(site);
        else startStandIn(tools, site);
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, nginx_ ? SIGTERM : SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) drain_.join();
        if (out_) fclose(out_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    bool ok() const { return port_ != 0; }

private:
    void startStandIn(const std::string& tools, const fs::path& site) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const std::string server = tools + "/update_server";
        const std::string root = site.string();
        std::vector<char*> argv = {const_cast<char*>(server.c_str()), const_cast<char*>("--root"),
                                   const_cast<char*>(root.c_str()), nullptr};
        const bool started = posix_spawn(&pid_, server.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        if (!started) {
            pid_ = -1;
            std::fprintf(stderr, "cannot start %s\n", server.c_str());
            return;
        }
        char line[256] = {};
        int port = 0;
        while (fgets(line, sizeof line, out_))
            if (std::sscanf(line, "READY %d", &port) == 1) break;
        port_ = uint16_t(port);
        // The server's request lines are not needed: let them drain.
        FILE* out = out_;
        drain_ = std::thread([out] {
            char buf[4096];
            while (fread(buf, 1, sizeof buf, out) > 0) {
            }
        });
    }
    void startNginx(const fs::path& site) {
        nginx_ = true;
        const fs::path prefix = site.parent_path() / "nginx";
        fs::create_directories(prefix / "logs");
        const uint16_t port = freePort();
        const std::string p = prefix.string();
        std::ofstream conf(prefix / "nginx.conf");
        conf << "worker_processes 1;\nerror_log " << p << "/logs/error.log;\npid " << p << "/nginx.pid;\n"
             << "events { worker_connections 256; }\nhttp {\n access_log off;\n"
             << " client_body_temp_path " << p << "/t1;\n proxy_temp_path " << p << "/t2;\n"
             << " fastcgi_temp_path " << p << "/t3;\n uwsgi_temp_path " << p << "/t4;\n"
             << " scgi_temp_path " << p << "/t5;\n default_type application/octet-stream;\n"
             << " server {\n  listen 127.0.0.1:" << port << ";\n  root " << site.string() << ";\n }\n}\n";
        conf.close();
        std::vector<std::string> args = {"/usr/sbin/nginx", "-c", p + "/nginx.conf", "-p", p + "/", "-g",
                                         getuid() == 0 ? "daemon off; user root;" : "daemon off;"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        if (waitForPort(port)) port_ = port;
    }

    pid_t pid_ = -1;
    bool nginx_ = false;
    uint16_t port_ = 0;
    FILE* out_ = nullptr;
    std::thread drain_;
};

struct Zone {
    fs::path site;
    std::vector<std::string> names;
    uint64_t bytes = 0;
    uint32_t largest = 0;
};

// One updater run and one curl run on a zone, side by side.
bool compare(const char* self, const Zone& zone, const std::string& base, const fs::path& work) {
    fs::create_directories(work / "game");
    const Run updater = measured(self, {self, "--updater", base + "res/", (work / "game").string()});
    double seconds = 0, longest = 0, meanTick = 0;
    size_t done = 0, failed = 0;
    int ticks = 0, over = 0;
    long baseline = 0;
    const size_t at = updater.output.find("RESULT");
    if (at != std::string::npos)
        std::sscanf(updater.output.c_str() + at, "RESULT %lf %zu %zu %lf %lf %d %d %ld", &seconds, &done, &failed,
                    &longest, &meanTick, &ticks, &over, &baseline);

    // curl at the same total rate, five transfers.
    const uint32_t limit = xHttpImpl::kMaxSpeed;
    std::vector<std::string> curlArgs = {"curl", "--no-progress-meter", "--fail", "--create-dirs", "--parallel",
                                         "--parallel-immediate", "--parallel-max", "5", "--limit-rate",
                                         std::to_string(limit / 5)};
    for (const std::string& name : zone.names) {
        curlArgs.push_back("-o");
        curlArgs.push_back((work / "curl" / name).string());
        curlArgs.push_back(base + "res/" + name);
    }
    const Run curl = measured(self, curlArgs);

    const double mib = double(zone.bytes) / kMiB;
    const double ceiling = double(limit) / kMiB;
    std::printf("%-8s %9s %10s %9s %12s %11s %10s\n", "run", "wall s", "MiB/s", "of limit", "CPU ms/MiB",
                "peak RSS", "status");
    std::printf("%-8s %9.2f %10.2f %8.0f%% %12.2f %8.1f MiB %10d\n", "updater", seconds, mib / seconds,
                100.0 * mib / seconds / ceiling, 1000.0 * updater.cpu / mib, double(updater.maxRssKiB) / 1024,
                updater.status);
    std::printf("%-8s %9.2f %10.2f %8.0f%% %12.2f %8.1f MiB %10d\n", "curl", curl.wall, mib / curl.wall,
                100.0 * mib / curl.wall / ceiling, 1000.0 * curl.cpu / mib, double(curl.maxRssKiB) / 1024,
                curl.status);
    std::printf("updater: %zu done, %zu failed; %d ticks of %d ms, mean %.2f ms, longest %.2f ms, %d over %d ms\n",
                done, failed, ticks, kTickMs, meanTick, longest, over, kTickMs);
    std::printf("updater peak RSS above its start: %.1f MiB (largest package %.2f MiB; budget: largest + 64 MiB)\n",
                double(updater.maxRssKiB - baseline) / 1024, double(zone.largest) / kMiB);
    std::error_code ec;
    fs::remove_all(work / "game", ec);
    fs::remove_all(work / "curl", ec);
    return updater.status == 0 && curl.status == 0;
}

// The updater replacing an older version of every package of the zone (each package's
// entry and file replaced), runs times, each time over a freshly laid folder.
bool replacing(const char* self, const Zone& zone, const std::vector<uint32_t>& sizes, const std::string& base,
               const fs::path& work, int runs) {
    std::printf("%-8s %9s %12s %14s %11s %10s\n", "run", "wall s", "CPU ms", "CPU ms/pkg", "peak RSS", "status");
    std::vector<double> walls, cpus;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        std::error_code ec;
        fs::remove_all(work / "game", ec);
        layOlderVersion(work / "game", sizes);
        const Run updater = measured(self, {self, "--updater", base + "res/", (work / "game").string()});
        double seconds = 0;
        size_t done = 0;
        const size_t at = updater.output.find("RESULT");
        if (at != std::string::npos) std::sscanf(updater.output.c_str() + at, "RESULT %lf %zu", &seconds, &done);
        ok = ok && updater.status == 0 && done == zone.names.size();
        walls.push_back(seconds);
        cpus.push_back(updater.cpu);
        std::printf("%-8d %9.2f %12.1f %14.3f %7.1f MiB %10d\n", run + 1, seconds, 1000.0 * updater.cpu,
                    1000.0 * updater.cpu / double(zone.names.size()), double(updater.maxRssKiB) / 1024,
                    updater.status);
    }
    // The median, and the best run (the least disturbed by other work on the machine).
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("%-8s %9.2f %12.1f %14.3f\n", "median", walls[walls.size() / 2], 1000.0 * cpus[cpus.size() / 2],
                1000.0 * cpus[cpus.size() / 2] / double(zone.names.size()));
    std::printf("%-8s %9.2f %12.1f %14.3f\n", "best", walls.front(), 1000.0 * cpus.front(),
                1000.0 * cpus.front() / double(zone.names.size()));
    std::error_code ec;
    fs::remove_all(work / "game", ec);
    return ok;
}

// Starts over a zone in place, laid by one update into an empty folder (so its version
// list is there as well): up to date from the server (nothing fetched, every package
// unpacked again), and with no server reached (a closed port: the run ends once the
// version digest cannot be fetched), runs times each, the medians of the CPU time. With
// against (the bench_resupd of another build), every run is made by that build's updater
// as well, the two taking turns at going first, and the figures stand side by side with
// their ratio.
bool starts(const char* self, const std::string& against, const std::string& base, const fs::path& work,
            int runs) {
    std::error_code ec;
    fs::remove_all(work / "game", ec);
    fs::create_directories(work / "game");
    const std::string game = (work / "game").string();
    const Run lay = measured(self, {self, "--updater", base + "res/", game});
    if (lay.status != 0) {
        std::fprintf(stderr, "bench_resupd: the zone could not be laid for the starts\n");
        return false;
    }
    const std::vector<std::string> builds = against.empty() ? std::vector<std::string>{self}
                                                            : std::vector<std::string>{self, against};
    struct Row {
        const char* what;
        std::string url;
        int expectedStatus;  // a run that reaches no server ends with status 1
    } rows[] = {{"up to date", base + "res/", 0}, {"no server", "http://127.0.0.1:1/res/", 1}};
    std::printf("%-12s %-7s %12s %12s %9s\n", "start", "build", "CPU ms", "wall ms", "failed");
    bool ok = true;
    for (const Row& row : rows) {
        std::vector<std::vector<double>> cpus(builds.size()), walls(builds.size());
        std::vector<int> failures(builds.size(), 0);
        for (int run = 0; run < runs; ++run) {
            for (size_t turn = 0; turn < builds.size(); ++turn) {
                const size_t b = (turn + size_t(run)) % builds.size();
                const Run r = measured(self, {builds[b], "--updater", row.url, game});
                double seconds = 0;
                const size_t at = r.output.find("RESULT");
                if (at != std::string::npos) std::sscanf(r.output.c_str() + at, "RESULT %lf", &seconds);
                cpus[b].push_back(1000.0 * r.cpu);
                walls[b].push_back(1000.0 * seconds);
                if (r.status != row.expectedStatus) ++failures[b];
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        for (size_t b = 0; b < builds.size(); ++b) {
            std::printf("%-12s %-7s %12.1f %12.1f %9d\n", row.what, b == 0 ? "this" : "against", median(cpus[b]),
                        median(walls[b]), failures[b]);
            ok = ok && failures[b] == 0;
        }
        if (builds.size() == 2)
            std::printf("%-12s %-7s %12.3f %12.3f\n", row.what, "ratio", median(cpus[0]) / median(cpus[1]),
                        median(walls[0]) / median(walls[1]));
    }
    fs::remove_all(work / "game", ec);
    return ok;
}

// One package whose first entry is large and whose second is small (random bodies drawn
// from bodyKey): its file and its entries written under folder, or the package alone (at
// res/data) when entries is false. Its MD5 goes to md5.
void writeLargePackage(const fs::path& folder, uint32_t largeSize, uint64_t bodyKey, bool entries, xMD5Digest& md5) {
    std::mt19937_64 rng(bodyKey);
    std::vector<uint8_t> large(largeSize), small(4096);
    for (std::vector<uint8_t>* body : {&large, &small})
        for (size_t k = 0; k + 8 <= body->size(); k += 8) {
            const uint64_t v = rng();
            std::memcpy(&(*body)[k], &v, 8);
        }
    xZipPacker packer;
    packer.beginPack(0);
    packer.setRelativeFlag(1);
    packer.setUnpackFlag(1);
    packer.addFile("large.dat", large.data(), uint32_t(large.size()));
    packer.addFile("small.dat", small.data(), uint32_t(small.size()));
    packer.endPack();
    md5 = packer.md5();
    const fs::path data = entries ? folder / "data" : folder / "res" / "data";
    writeFile(data / "big.spk", packer.data().data_, packer.data().size);
    if (!entries) return;
    writeFile(data / "large.dat", large.data(), large.size());
    writeFile(data / "small.dat", small.data(), small.size());
}

// A zone of that one package (body key 44) on the site.
void buildLargeZone(const fs::path& site, uint32_t largeSize) {
    xMD5Digest md5;
    writeLargePackage(site, largeSize, 44, false, md5);
    writeZoneList(site, {{"data\\big.spk", md5}});
}

// Updater runs over the game folder of the large zone, with hard links and with links
// refused in turn, runs times each, the package laid in the game folder (package file and
// entries) from bodyKey before each run: the medians of the wall time (start to done,
// in 50 ms ticks), the CPU time and the longest tick.
bool linksAllowedAndRefused(const char* self, const std::string& base, const fs::path& game, uint32_t largeSize,
                            uint64_t bodyKey, int runs) {
    struct Figures {
        std::vector<double> walls, cpus, longest;
        int failures = 0;
    } figures[2];
    for (int run = 0; run < runs; ++run) {
        for (const bool refused : {false, true}) {
            std::error_code ec;
            fs::remove_all(game, ec);
            xMD5Digest md5;
            writeLargePackage(game, largeSize, bodyKey, true, md5);
            std::vector<std::string> args = {self, "--updater", base + "res/", game.string()};
            if (refused) args.push_back("--refuse-links");
            const Run updater = measured(self, args);
            double seconds = 0, longest = 0;
            size_t done = 0, failed = 0;
            const size_t at = updater.output.find("RESULT");
            if (at != std::string::npos)
                std::sscanf(updater.output.c_str() + at, "RESULT %lf %zu %zu %lf", &seconds, &done, &failed, &longest);
            Figures& f = figures[refused];
            f.walls.push_back(seconds);
            f.cpus.push_back(1000.0 * updater.cpu);
            f.longest.push_back(longest);
            if (updater.status != 0 || failed != 0) ++f.failures;
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%-14s %9s %10s %15s %9s\n", "links", "wall ms", "CPU ms", "longest tick ms", "failed");
    bool ok = true;
    for (const bool refused : {false, true}) {
        const Figures& f = figures[refused];
        std::printf("%-14s %9.1f %10.1f %15.2f %9d\n", refused ? "refused" : "allowed", 1000.0 * median(f.walls),
                    median(f.cpus), median(f.longest), f.failures);
        ok = ok && f.failures == 0;
    }
    return ok;
}

// Processes that keep a core busy each until the object goes.
class BusyLoad {
public:
    explicit BusyLoad(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoad() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> pids_;
};

// This build's updater and another build's (its bench_resupd) over the same zone in turn,
// the order alternating round by round, a first round dropped: before each run the game
// folder is laid anew (an older version of every package, or nothing), and the medians
// of the CPU time and of the wall time (start to done, in 50 ms ticks) are printed with
// their ratio to the other build's.
bool beside(const char* self, const std::string& other, const std::string& title, const Zone& zone,
            const std::vector<uint32_t>& sizes, bool older, const std::string& base, const fs::path& work,
            int rounds) {
    std::vector<double> walls[2], cpus[2];
    int failures[2] = {0, 0};
    for (int round = 0; round <= rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;  // 0: this build, 1: the other
            std::error_code ec;
            fs::remove_all(work / "game", ec);
            fs::create_directories(work / "game");
            if (older) layOlderVersion(work / "game", sizes);
            const Run updater =
                measured(self, {which == 0 ? std::string(self) : other, "--updater", base + "res/",
                                (work / "game").string()});
            double seconds = 0;
            size_t done = 0;
            const size_t at = updater.output.find("RESULT");
            if (at != std::string::npos) std::sscanf(updater.output.c_str() + at, "RESULT %lf %zu", &seconds, &done);
            if (updater.status != 0 || done != zone.names.size()) ++failures[which];
            if (round == 0) continue;  // the warm-up
            walls[which].push_back(seconds);
            cpus[which].push_back(1000.0 * updater.cpu);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double cpu[2] = {median(cpus[0]), median(cpus[1])}, wall[2] = {median(walls[0]), median(walls[1])};
    std::printf("%-30s %10s %10s %8s %9s %9s %8s %7s\n", title.c_str(), "CPU ms", "other", "ratio", "wall s",
                "other", "ratio", "failed");
    std::printf("%-30s %10.1f %10.1f %7.2fx %9.3f %9.3f %7.2fx %3d/%d\n", "median", cpu[0], cpu[1], cpu[0] / cpu[1],
                wall[0], wall[1], wall[0] / wall[1], failures[0], failures[1]);
    // The best of each (the runs least disturbed by other work on the machine).
    const double bestCpu[2] = {*std::min_element(cpus[0].begin(), cpus[0].end()),
                               *std::min_element(cpus[1].begin(), cpus[1].end())};
    const double bestWall[2] = {*std::min_element(walls[0].begin(), walls[0].end()),
                                *std::min_element(walls[1].begin(), walls[1].end())};
    std::printf("%-30s %10.1f %10.1f %7.2fx %9.3f %9.3f %7.2fx\n", "best", bestCpu[0], bestCpu[1],
                bestCpu[0] / bestCpu[1], bestWall[0], bestWall[1], bestWall[0] / bestWall[1]);
    std::error_code ec;
    fs::remove_all(work / "game", ec);
    return failures[0] == 0 && failures[1] == 0;
}

} // namespace

int main(int argc, char** argv) {
    const ToolArgs args("bench_resupd",
                        "usage: bench_resupd [--quick | --links]\n"
                        "       bench_resupd --starts [OTHER_BENCH_RESUPD]\n"
                        "       bench_resupd --beside OTHER [--load N]\n"
                        "       bench_resupd --updater URL FOLDER [--refuse-links]\n"
                        "       bench_resupd --measure PROGRAM ARGS...\n");
    args.helpIfAsked(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--updater") {
        const bool refuseLinks = argc == 5 && std::string(argv[4]) == "--refuse-links";
        if (argc != 4 && !refuseLinks) args.fail("--updater wants URL and FOLDER, then --refuse-links or nothing");
        std::error_code ec;
        if (!fs::is_directory(argv[3], ec)) args.fail(std::string("--updater: no folder ") + argv[3]);
        return runUpdater(argv[2], argv[3], refuseLinks);
    }
    if (mode == "--measure") {
        if (argc < 3) args.fail("--measure wants the program to run");
        return measure(argv + 2);
    }
    std::string other;
    int load = 0;
    if (mode == "--beside") {
        if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--load"))
            args.fail("--beside wants another build's bench_resupd, then --load N or nothing");
        other = fs::absolute(argv[2]).string();
        if (access(other.c_str(), X_OK) != 0) args.fail("--beside: cannot run " + other);
        if (argc == 5) {
            load = std::atoi(argv[4]);
            if (load < 1 || load > 256) args.fail("--load wants a count of 1 to 256");
        }
        argc = 2;
    }
    if (!mode.empty() && mode != "--quick" && mode != "--links" && mode != "--starts" && mode != "--beside")
        args.fail("unknown option " + mode);
    const bool startsOnly = mode == "--starts";
    if (argc > (startsOnly ? 3 : 2)) args.fail("too many arguments");
    const std::string against = startsOnly && argc == 3 ? argv[2] : "";
    if (!against.empty() && access(against.c_str(), X_OK) != 0) args.fail("--starts: cannot run " + against);
    const bool quick = mode == "--quick";
    const bool linksOnly = mode == "--links";
    const int count = quick ? 20 : 200;
    const uint64_t total = uint64_t(quick ? 20 : 200) * kMiB;
    const int smallCount = quick ? 500 : 2000;
    const uint32_t smallSize = 4000;

    // $TMPDIR chooses where the site, the game folder and curl's copies go (a tmpfs
    // such as /dev/shm takes the disk's write-back out of the figures).
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/qoz-bench-resupd-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "bench_resupd: cannot make a folder under %s: %s\n",
                     tmpdir && *tmpdir ? tmpdir : "/tmp", std::strerror(errno));
        return 1;
    }
    const fs::path work = tmpl;
    // Hundreds of MB go there: removed also when the run is interrupted.
    guardTemporaryPath(work.string());
    setenv("no_proxy", "127.0.0.1", 1);
    const std::string tools = toolsDir(argv[0]);
    std::printf("engine rate ceiling: %.2f MiB/s\n", double(xHttpImpl::kMaxSpeed) / kMiB);
    bool ok = true;
    const bool haveNginx = access("/usr/sbin/nginx", X_OK) == 0;

    // Starts over the small zone in place, alone (against another build when one is named).
    if (startsOnly) {
        Zone small;
        small.site = work / "starts" / "site";
        small.bytes = buildZone(small.site, std::vector<uint32_t>(size_t(smallCount), smallSize), small.names,
                                small.largest);
        const int runs = 11;
        std::printf("\n== starts: %d packages of %u bytes in place with their version list, from %s, %d runs "
                    "each%s\n",
                    smallCount, smallSize, haveNginx ? "nginx" : "the stand-in server", runs,
                    against.empty() ? "" : ", taking turns with the other build");
        Server server(tools, small.site, haveNginx);
        ok = server.ok() && starts(argv[0], against, server.base(), work / "starts", runs) && ok;
        std::error_code ec;
        fs::remove_all(work, ec);
        return ok ? 0 : 1;
    }

    if (!other.empty()) {
        const int rounds = 9;
        std::printf("this build beside %s, %d rounds (a first one dropped), the order alternating, from %s%s\n",
                    other.c_str(), rounds, haveNginx ? "nginx" : "the stand-in server",
                    load ? (", " + std::to_string(load) + " busy processes loading the machine").c_str() : "");
        BusyLoad busy(load);
        struct Row {
            const char* title;
            uint32_t size;
            bool older;
        } rows[] = {{"replacing 2000 x 256 B", 256, true}, {"small zone 2000 x 4000 B", smallSize, false}};
        for (const Row& row : rows) {
            const std::vector<uint32_t> sizes(size_t(smallCount), row.size);
            Zone zone;
            zone.site = work / "beside" / "site";
            zone.bytes = buildZone(zone.site, sizes, zone.names, zone.largest);
            {
                Server server(tools, zone.site, haveNginx);
                ok = server.ok() && beside(argv[0], other, row.title, zone, sizes, row.older, server.base(),
                                           work / "beside", rounds) &&
                     ok;
            }
            std::error_code ec;
            fs::remove_all(work / "beside", ec);
        }
        std::error_code ec;
        fs::remove_all(work, ec);
        return ok ? 0 : 1;
    }

    {
        const uint32_t largeSize = 70 * kMiB;
        const fs::path site = work / "links" / "site", game = work / "links" / "game";
        buildLargeZone(site, largeSize);
        Server server(tools, site, false);
        // The same package in place: a start fetches nothing and unpacks it again.
        const int runs = 7;
        std::printf("\n== up-to-date start: one package of a %u MiB entry and a 4 KiB one, in place, from the "
                    "stand-in server, %d runs each\n",
                    largeSize / kMiB, runs);
        ok = server.ok() && linksAllowedAndRefused(argv[0], server.base(), game, largeSize, 44, runs) && ok;
        // An older version in place: the package is fetched and both entries replaced.
        const int replacingRuns = quick || linksOnly ? 3 : 7;
        std::printf("\n== replacing update: the same package over an older version of it, %d runs each\n",
                    replacingRuns);
        ok = server.ok() && linksAllowedAndRefused(argv[0], server.base(), game, largeSize, 45, replacingRuns) && ok;
        std::error_code ec;
        fs::remove_all(work / "links", ec);
    }
    if (linksOnly) {
        std::error_code ec;
        fs::remove_all(work, ec);
        return ok ? 0 : 1;
    }

    Zone large;
    large.site = work / "large" / "site";
    large.bytes = buildZone(large.site, packageSizes(count, total), large.names, large.largest);
    std::printf("\n== large zone: %d packages, %.1f MiB, largest %.1f MiB, from the stand-in server\n", count,
                double(large.bytes) / kMiB, double(large.largest) / kMiB);
    {
        Server server(tools, large.site, false);
        ok = server.ok() && compare(argv[0], large, server.base(), work / "large") && ok;
    }

    Zone small;
    small.site = work / "small" / "site";
    small.bytes = buildZone(small.site, std::vector<uint32_t>(size_t(smallCount), smallSize), small.names,
                            small.largest);
    for (const bool nginx : {true, false}) {
        if (nginx && !haveNginx) {
            std::printf("\n(nginx is not installed: the small zone runs from the stand-in server only)\n");
            continue;
        }
        std::printf("\n== small zone: %d packages of %u bytes, %.1f MiB, from %s\n", smallCount, smallSize,
                    double(small.bytes) / kMiB, nginx ? "nginx" : "the stand-in server");
        Server server(tools, small.site, nginx);
        ok = server.ok() && compare(argv[0], small, server.base(), work / "small") && ok;
        if (nginx || !haveNginx) {
            const int runs = quick ? 3 : 5;
            std::printf("\n== starts: the same zone in place with its version list, %d runs each\n", runs);
            ok = server.ok() && starts(argv[0], "", server.base(), work / "small", runs) && ok;
        }
    }

    // 2000 (500) packages of 256 bytes over an older version of each: every entry and
    // package file is replaced. The bytes are too few for the engine's rate limit to set
    // the pace, so the wall time is that of the work on each package (50 ms ticks, each
    // spending at most its budget on received packages), and the commit is part of it.
    {
        const int runs = quick ? 3 : 9;
        const uint32_t tinySize = 256;
        const std::vector<uint32_t> sizes(size_t(smallCount), tinySize);
        Zone tiny;
        tiny.site = work / "replacing" / "site";
        tiny.bytes = buildZone(tiny.site, sizes, tiny.names, tiny.largest);
        std::printf("\n== replacing update: %d packages of %u bytes over an older version of each, from %s, %d runs\n",
                    smallCount, tinySize, haveNginx ? "nginx" : "the stand-in server", runs);
        Server server(tools, tiny.site, haveNginx);
        ok = server.ok() && replacing(argv[0], tiny, sizes, server.base(), work / "replacing", runs) && ok;
    }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("\nthe benchmark's own peak RSS (zones built in memory one package at a time): %.1f MiB\n",
                double(self.ru_maxrss) / 1024);
    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}
