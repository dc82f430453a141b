// run.sh, the demo's script, run as a newcomer would run it: from a checkout of its own
// (a copy of the scripts whose build/ links to this build's programs) at a path with
// blanks, quotes and letters outside ASCII, without a display (it makes its own), in a
// terminal. The whole demo ends with the hand-over record; Ctrl-C, or a signal from
// outside, ends it and everything it started within about a second. Runs at once each
// have folders of their own, and a run removes what stopped runs left. And
// daemon_standin, which takes the demo's options from QOZ_DAEMON_OPTIONS, finds quoted
// paths in them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/os.h"
#include "support/child.h"
#include "support/peer.h"
#include "support/shell_wait.h"
#include "support/shm_check.h"
#include "support/temp_folder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string launcherPath() { return std::string(QOZ_TOOLS_DIR) + "/../QozPatch"; }

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Why the whole demo cannot run here (empty: it can).
std::string demoMissing() {
    if (!fs::exists(launcherPath())) return "the launcher is not built here";
    for (const char* p : {"xvfb-run", "xdotool", "import", "setsid", "iconv"})
        if (!onPath(p)) return std::string(p) + " is not installed";
    return "";
}

// A checkout of run.sh at folder: the scripts copied from the source tree, the build
// linked to this one's programs (the launcher and tools/). Nothing to install.
void makeCheckout(const std::string& folder) {
    fs::create_directories(folder + "/tools");
    fs::create_directories(folder + "/build");
    const std::string source = QOZ_SOURCE_DIR;
    fs::copy_file(source + "/run.sh", folder + "/run.sh");
    fs::copy_file(source + "/tools/demo_report.sh", folder + "/tools/demo_report.sh");
    fs::copy_file(source + "/tools/virtual_display.sh", folder + "/tools/virtual_display.sh");
    writeOsFile(folder + "/tools/install_deps.sh", "# everything is installed\n");
    fs::create_directory_symlink(QOZ_TOOLS_DIR, folder + "/build/tools");
    fs::create_symlink(fs::canonical(launcherPath()), folder + "/build/QozPatch");
}

// Every process (not yet ended) whose environment holds the entry.
std::vector<pid_t> processesWithEnv(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string env = testsupport::readProcFile(e.path() / "environ");
        size_t start = 0;
        while (start < env.size()) {
            size_t end = env.find('\0', start);
            if (end == std::string::npos) end = env.size();
            if (env.compare(start, end - start, entry) == 0) {
                found.push_back(pid_t(std::atoi(name.c_str())));
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

// run.sh in a terminal of its own (a pseudo-terminal, run.sh its session's foreground),
// without a display; each of its processes carries a mark in its environment.
class DemoRun {
public:
    // XDG_RUNTIME_DIR is the folder runtimeDir in t (made when it is "run"); without
    // runtimeDir it is not set.
    DemoRun(const std::string& checkout, const TempFolder& t, bool sigintIgnored, const char* runtimeDir = "run") {
        static int runs = 0;
        prefix_ = "t" + std::to_string(getpid()) + "_demo" + std::to_string(++runs) + "_";
        mark_ = "QOZ_TEST_DEMO_RUN=" + checkout + "#" + std::to_string(runs);
        for (const char* sub : {"tmp", "run", "data", "cache"}) fs::create_directories(t.os(sub));
        std::vector<std::string> env = {mark_, "QOZ_DEMO_BUILT=1", "TMPDIR=" + t.os("tmp"),
                                         "XDG_DATA_HOME=" + t.os("data"),
                                         "XDG_CACHE_HOME=" + t.os("cache"),
                                         // Objects of its own, removed at the end.
                                         "QOZ_OBJECT_PREFIX=" + prefix_,
                                         // In a sanitizer build: the window programs' libraries
                                         // keep allocations for the process's lifetime, which
                                         // the leak checker would report as the demo's failure.
                                         "ASAN_OPTIONS=detect_leaks=0"};
        if (runtimeDir) env.push_back("XDG_RUNTIME_DIR=" + t.os(runtimeDir));
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR";
            for (const std::string& own : env) replaced |= own.compare(0, name.size() + 1, name + "=") == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string script = checkout + "/run.sh";
        char* argv[] = {const_cast<char*>(script.c_str()), nullptr};
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 200;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // The terminal's shell gives a command the default actions; a script's job in
            // the background has SIGINT ignored.
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
            if (sigintIgnored) ::signal(SIGINT, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }

    ~DemoRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        killLeft();
        if (master_ >= 0) close(master_);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec))
            if (e.path().filename().string().rfind(prefix_, 0) == 0) fs::remove(e.path(), ec);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads its terminal until the text came (true) or it ended or timeoutMs passed.
    bool waitFor(const std::string& text, int timeoutMs) {
        const uint32_t end = plat::tickCount() + uint32_t(timeoutMs);
        while (output_.find(text) == std::string::npos) {
            const int left = int(end - plat::tickCount());
            if (left <= 0 || !readSome(left)) return false;
        }
        return true;
    }

    // Ctrl-C typed on its terminal.
    void pressCtrlC() {
        const char c = 3;
        ASSERT_EQ(write(master_, &c, 1), 1);
    }
    void sendSignal(int sig) { ::kill(pid_, sig); }

    // Waits up to timeoutMs for run.sh to end (its terminal read meanwhile): its exit
    // status, 128 + the signal that ended it, or -1 when it still runs.
    int waitEnd(int timeoutMs) {
        const uint32_t end = plat::tickCount() + uint32_t(timeoutMs);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                while (readSome(50)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            const int left = int(end - plat::tickCount());
            if (left <= 0) return -1;
            if (!readSome(std::min(left, 20))) plat::sleepMs(5);
        }
    }

    // What it wrote on its terminal so far.
    const std::string& output() const { return output_; }

    // The processes it started that still run (their command lines).
    std::vector<std::string> left() const {
        std::vector<std::string> out;
        for (pid_t p : processesWithEnv(mark_)) {
            std::string line = testsupport::readProcFile("/proc/" + std::to_string(p) + "/cmdline");
            for (char& c : line)
                if (c == '\0') c = ' ';
            out.push_back(std::to_string(p) + ": " + line);
        }
        return out;
    }

    // It named the hand-over record in the demo folder demo, and the record holds the
    // demo's login.
    void expectHandOver(const std::string& demo) const {
        const std::string record = demo + "/game/handover.json";
        EXPECT_NE(output_.find("hand-over record: " + record), std::string::npos) << output_;
        EXPECT_NE(readOsFile(record).find("\"user\":\"demo\""), std::string::npos) << record;
    }

    // The folder its output names after "the demo's folders are in " (empty: none).
    std::string movedTo() const {
        const std::string said = "the demo's folders are in ";
        const size_t at = output_.find(said);
        if (at == std::string::npos) return "";
        const size_t start = at + said.size();
        return output_.substr(start, output_.find_first_of("\r\n", start) - start);
    }

private:
    // False once the terminal has nothing more to give (the session ended) or on time-out.
    bool readSome(int timeoutMs) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) output_.append(buf, size_t(n));
        return n > 0 || (n < 0 && errno == EINTR);
    }

    // Whatever of it still runs after a failure, so that nothing outlives the test.
    void killLeft() {
        for (int round = 0; round < 50; ++round) {
            const std::vector<pid_t> left = processesWithEnv(mark_);
            if (left.empty()) return;
            for (pid_t p : left) ::kill(p, SIGKILL);
            plat::sleepMs(20);
        }
    }

    std::string mark_;
    std::string prefix_;  // of its objects
    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
};

} // namespace

// The whole demo from checkouts whose paths a shell would split or take as patterns: it
// ends with the hand-over record (the background process got its output path whole)
// and status 0, with nothing left running. A path that code page 936 cannot hold (the
// launcher's game folder must) puts the demo's folders into one of the user's own, in
// $XDG_RUNTIME_DIR, or in $TMPDIR when that names a folder that is not there.
TEST(RunScript, WholeDemoFromAnyCheckoutPath) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char* folder;
        const char* runtimeDir;  // XDG_RUNTIME_DIR, in the test's folder
        const char* movedTo;     // where the demo's folders go (null: build/demo)
    } cases[] = {
        {"check out 演示 it's [a-z]* $HOME", "run", nullptr},
        {"Se\xC3\xB1or \xF0\x9F\x98\x80", "run", "run"},
        {"Se\xC3\xB1or \xF0\x9F\x98\x80", "run/gone", "tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ", XDG_RUNTIME_DIR " + c.runtimeDir);
        TempFolder t;
        const std::string checkout = t.os(c.folder);
        makeCheckout(checkout);
        DemoRun run(checkout, t, false, c.runtimeDir);
        ASSERT_TRUE(run.started());
        const int status = run.waitEnd(240000);
        EXPECT_EQ(status, 0) << run.output();
        // A folder of this run's own.
        const std::string demo = c.movedTo ? run.movedTo() : checkout + "/build/demo";
        if (c.movedTo) {
            const std::string runs = t.os(std::string(c.movedTo) + "/qozpatch-demo-" + std::to_string(getuid()) + "-");
            EXPECT_EQ(demo.compare(0, runs.size(), runs), 0) << run.output();
            EXPECT_FALSE(fs::exists(checkout + "/build/demo"));
        }
        run.expectHandOver(demo);
        const std::vector<std::string> left = run.left();
        EXPECT_TRUE(left.empty()) << left.front();
        for (const auto& e : fs::directory_iterator(t.os("tmp")))
            if (e.path() != demo) ADD_FAILURE() << e.path() << " is left (xvfb-run's temporary folder?)";
    }
}

// Ctrl-C on its terminal, also where it was started with SIGINT ignored (a script's job
// in the background), SIGINT to run.sh alone, or SIGTERM: run.sh ends within about a
// second with the status of that signal, and so does everything it started: the
// servers, the launchers, the background process and the virtual display.
TEST(RunScript, InterruptEndsTheDemoAndAllItStarted) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char* what;
        bool sigintIgnored;  // as started
        int sig;             // 0: Ctrl-C typed on the terminal; else sent to run.sh alone
        int status;
    } cases[] = {
        {"Ctrl-C", false, 0, 130},
        {"Ctrl-C, started with SIGINT ignored", true, 0, 130},
        {"SIGINT to run.sh", false, SIGINT, 130},
        {"SIGTERM to run.sh", false, SIGTERM, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        const std::string checkout = t.os("check out 演示");
        makeCheckout(checkout);
        DemoRun run(checkout, t, c.sigintIgnored);
        ASSERT_TRUE(run.started());
        // Once the game shell has started the second launcher: the servers, the display
        // and the launcher the shell started all run.
        ASSERT_TRUE(run.waitFor("self-update done", 120000)) << run.output();
        ASSERT_FALSE(run.left().empty());
        const uint32_t sent = plat::tickCount();
        if (c.sig) run.sendSignal(c.sig);
        else run.pressCtrlC();
        const int status = run.waitEnd(10000);
        const uint32_t tookMs = plat::tickCount() - sent;
        EXPECT_EQ(status, c.status) << run.output();
        EXPECT_LT(tookMs, 1500u) << run.output();
        const std::vector<std::string> left = run.left();
        EXPECT_TRUE(left.empty()) << left.size() << " left, " << left.front();
        EXPECT_TRUE(fs::is_empty(t.os("tmp"))) << "xvfb-run's temporary folder is left";
        // No step of the demo says that it failed: it was stopped.
        for (const char* failed : {"run.sh: the ", "run.sh: no "})
            EXPECT_EQ(run.output().find(failed), std::string::npos) << run.output();
        EXPECT_NE(run.output().find("run.sh: interrupted"), std::string::npos) << run.output();
    }
}

namespace {

// Sockets bound to most loopback ports (127.0.0.1, 1024 and up) without listening, as
// outgoing connections and programs that bind before they connect hold them: a
// connection there is refused, yet no server can listen there. Every spareEvery-th port
// of the system's range for ports it gives is left free. The sockets live in children
// of the test (each with as many descriptors as it may open), which end with it.
class BoundPorts {
public:
    explicit BoundPorts(int spareEvery) {
        int low = 32768, high = 60999;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
        int next = 1024;
        while (next <= 65535) {
            int report[2], hold[2];
            if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
            const pid_t pid = fork();
            if (pid == 0) {
                close(report[0]);
                close(hold[1]);
                for (const Child& c : children_) close(c.hold);  // theirs: only the test holds them
                rlimit limit{};
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = limit.rlim_max;
                setrlimit(RLIMIT_NOFILE, &limit);
                int result[3] = {next, 0, 0};  // where it stopped, how many are taken, why it stopped
                for (; result[0] <= 65535; ++result[0]) {
                    const int port = result[0];
                    if (port >= low && port <= high && port % spareEvery == 0) continue;
                    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (fd < 0) {  // no descriptor left: the next child goes on
                        result[2] = errno;
                        break;
                    }
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(uint16_t(port));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                        ++result[1];
                    } else {
                        result[1] += errno == EADDRINUSE;  // taken already (by another test too)
                        close(fd);
                    }
                }
                (void)!write(report[1], result, sizeof result);
                char c;
                while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
                }
                _exit(0);
            }
            close(report[1]);
            close(hold[0]);
            if (pid < 0) {
                close(report[0]);
                close(hold[1]);
                return;
            }
            children_.push_back({pid, hold[1]});
            int result[3] = {0, 0, 0};
            const bool told = read(report[0], result, sizeof result) == sizeof result;
            close(report[0]);
            if (!told || result[0] <= next) {  // it could bind nothing
                why_ = told ? std::strerror(result[2]) : "a child ended without a word";
                return;
            }
            next = result[0];
            taken_ += result[1];
        }
        spare_ = (high - low + 1) / spareEvery;
    }
    ~BoundPorts() {
        for (const Child& c : children_) {
            close(c.hold);
            waitpid(c.pid, nullptr, 0);
        }
    }
    BoundPorts(const BoundPorts&) = delete;
    BoundPorts& operator=(const BoundPorts&) = delete;

    // The ports of 1024 and up that no server can listen on now.
    int taken() const { return taken_; }
    // Why no more could be bound (empty: every port was tried).
    const std::string& why() const { return why_; }
    int spare() const { return spare_; }

private:
    struct Child {
        pid_t pid;
        int hold;  // closed: the child ends
    };
    std::vector<Child> children_;
    int taken_ = 0;
    int spare_ = 0;
    std::string why_;
};

} // namespace

// With most loopback ports bound by sockets that do not listen, the demo's servers
// listen on ports the system gives them, and the whole demo ends with the hand-over.
TEST(RunScript, DemoWithMostLoopbackPortsBoundElsewhere) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempFolder t;
    const std::string checkout = t.os("check out 演示");
    makeCheckout(checkout);
    const BoundPorts ports(20);
    ASSERT_GT(ports.taken(), 50000) << "only " << ports.taken() << " ports are taken: " << ports.why();
    ASSERT_GT(ports.spare(), 100);
    DemoRun run(checkout, t, false);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitEnd(240000), 0) << run.output();
    run.expectHandOver(checkout + "/build/demo");
    const std::vector<std::string> left = run.left();
    EXPECT_TRUE(left.empty()) << left.front();
}

// A stand-in server that cannot start ends the demo at once with its message (status 1)
// and with nothing of it left running, whichever of the two servers it is.
TEST(RunScript, ServerThatCannotStartEndsTheDemo) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char* server;  // the one that fails: the folder its --root names
        const char* said;
    } cases[] = {
        {"/cdn", "run.sh: the login zone's server (update_server) did not start:"},
        {"/site", "run.sh: the update and login server (update_server) did not start:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        TempFolder t;
        const std::string checkout = t.os("check out 演示");
        makeCheckout(checkout);
        // Its tools: this build's, but an update_server that fails for that root.
        fs::remove(checkout + "/build/tools");
        fs::create_directories(checkout + "/build/tools");
        for (const auto& e : fs::directory_iterator(QOZ_TOOLS_DIR))
            if (e.path().filename() != "update_server")
                fs::create_symlink(e.path(), fs::path(checkout + "/build/tools") / e.path().filename());
        const std::string server = checkout + "/build/tools/update_server";
        writeOsFile(server, "#!/bin/sh\n"
                            "case \"$*\" in *'" + std::string(c.server) + " '*|*'" + c.server + "')\n"
                            "  echo 'update_server: cannot listen on 127.0.0.1:0: no room left' >&2; exit 1;;\n"
                            "esac\n"
                            "exec '" + std::string(QOZ_TOOLS_DIR) + "/update_server' \"$@\"\n");
        chmod(server.c_str(), 0755);
        DemoRun run(checkout, t, false);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitEnd(30000), 1) << run.output();
        const std::string& out = run.output();
        const size_t said = out.find(c.said);
        EXPECT_NE(said, std::string::npos) << out;
        EXPECT_NE(out.find("update_server: cannot listen on 127.0.0.1:0: no room left", said), std::string::npos)
            << out;
        EXPECT_EQ(out.find("game folder:"), std::string::npos) << out;  // no launcher was started
        const std::vector<std::string> left = run.left();
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Without XDG_RUNTIME_DIR, runs from checkouts whose paths code page 936 cannot hold
// each get a folder of their own: a second run started while the first goes on leaves
// the first's folders alone, and the first ends with its hand-over. A later run removes
// the folders of runs that have ended, and only those.
TEST(RunScript, RunsFromPathsTheLauncherCannotHoldKeepTheirOwnFolders) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempFolder t;
    const std::string first = t.os("Se\xC3\xB1or 1"), second = t.os("Se\xC3\xB1or 2");
    makeCheckout(first);
    makeCheckout(second);
    DemoRun a(first, t, false, nullptr);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.waitFor("game folder:", 60000)) << a.output();
    const std::string runs = t.os("tmp/qozpatch-demo-" + std::to_string(getuid()) + "-");
    const std::string aFolder = a.movedTo();
    EXPECT_EQ(aFolder.compare(0, runs.size(), runs), 0) << a.output();

    // The second run, once its servers and its demo data are in place, is stopped.
    std::string bFolder;
    {
        DemoRun b(second, t, false, nullptr);
        ASSERT_TRUE(b.started());
        ASSERT_TRUE(b.waitFor("game folder:", 60000)) << b.output();
        bFolder = b.movedTo();
        EXPECT_EQ(bFolder.compare(0, runs.size(), runs), 0) << b.output();
        EXPECT_NE(bFolder, aFolder);
        b.pressCtrlC();
        EXPECT_EQ(b.waitEnd(10000), 130) << b.output();
    }
    EXPECT_EQ(a.waitEnd(240000), 0) << a.output();
    a.expectHandOver(aFolder);

    // Both ended: the next run takes their place.
    DemoRun c(first, t, false, nullptr);
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.waitFor("game folder:", 60000)) << c.output();
    const std::string cFolder = c.movedTo();
    EXPECT_TRUE(fs::exists(cFolder + "/game")) << c.output();
    EXPECT_FALSE(fs::exists(aFolder));
    EXPECT_FALSE(fs::exists(bFolder));
    c.pressCtrlC();
    EXPECT_EQ(c.waitEnd(10000), 130) << c.output();
}

// Two runs started at once from one checkout both end with their hand-over: one has
// build/demo, the other a folder of its own that it names, and neither touches the
// other's folders.
TEST(RunScript, TwoRunsAtOnceFromOneCheckoutBothHandOver) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempFolder t;
    const std::string checkout = t.os("check out 演示");
    makeCheckout(checkout);
    DemoRun a(checkout, t, false), b(checkout, t, false);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    EXPECT_EQ(a.waitEnd(240000), 0) << a.output();
    EXPECT_EQ(b.waitEnd(240000), 0) << b.output();
    // Whichever came first has build/demo.
    ASSERT_NE(a.movedTo().empty(), b.movedTo().empty()) << a.output() << "\n----\n" << b.output();
    DemoRun& second = a.movedTo().empty() ? b : a;
    EXPECT_NE(second.output().find("another run of the demo holds " + checkout + "/build/demo"), std::string::npos)
        << second.output();
    const std::string runs = t.os("run/qozpatch-demo-" + std::to_string(getuid()) + "-");
    EXPECT_EQ(second.movedTo().compare(0, runs.size(), runs), 0) << second.output();
    for (DemoRun* run : {&a, &b}) {
        run->expectHandOver(run->movedTo().empty() ? checkout + "/build/demo" : run->movedTo());
        const std::vector<std::string> left = run->left();
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Runs ended by Ctrl-C leave their folders behind, and the launcher's lock file named
// after their game folder (it had no time to remove it). The next run removes both,
// so that nothing piles up however many runs were stopped.
TEST(RunScript, InterruptedRunsLeaveNothingThatPilesUp) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempFolder t;
    const std::string checkout = t.os("Se\xC3\xB1or 3");
    makeCheckout(checkout);
    // The names in $XDG_RUNTIME_DIR: the runs' folders and the lock files.
    const std::string runtime = t.os("run");
    auto names = [&](const std::string& ending) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(runtime)) {
            const std::string name = e.path().filename().string();
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                found.push_back(name);
        }
        return found;
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        DemoRun run(checkout, t, false);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("self-update done", 120000)) << run.output();
        const std::string own = fs::path(run.movedTo()).filename().string();
        ASSERT_FALSE(own.empty()) << run.output();
        // The launcher the game shell started holds its lock.
        auto ownLock = [&] {
            for (const std::string& name : names(".lock"))
                if (name.find("-" + own + "-") != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(qoztest::pollUntil(ownLock, 30000)) << run.output();
        // Of the earlier runs nothing is left.
        for (const std::string& name : names(""))
            if (name.find(own) == std::string::npos) ADD_FAILURE() << name << " is left";
        run.pressCtrlC();
        EXPECT_EQ(run.waitEnd(10000), 130) << run.output();
    }
}

// The demo gives the background process its options in QOZ_DAEMON_OPTIONS, the output
// path among them: split as a shell splits words, so that a path with blanks or quotes
// comes whole when quoted. (A quote left open is refused: test_tool_args.cpp.)
class DaemonOptions : public testsupport::NoLeftoverShm {};

TEST_F(DaemonOptions, QuotedPathsComeWhole) {
    TempFolder t;
    const std::string dir = t.os("a b");
    fs::create_directories(dir);
    struct Case {
        std::string options;  // after "--name NAME"
        std::string out;      // the file it writes
    } cases[] = {
        {"--out '" + dir + "/h1.json' --count 1", dir + "/h1.json"},
        // What run.sh writes for a path with a ': '\''.
        {"--out '" + dir + "/it'\\''s \xC3\xA9.json'", dir + "/it's \xC3\xA9.json"},
        {"--out \"" + dir + "/say \\\"hi\\\" $x.json\"", dir + "/say \"hi\" $x.json"},
        {"--out " + t.os("a\\ b") + "/h4.json", dir + "/h4.json"},
        {"\t--out  '" + dir + "/h5'\"\".json --count 1", dir + "/h5.json"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string options = "--name daemon_opts_" + std::to_string(++n) + " " + c.options;
        setenv("QOZ_DAEMON_OPTIONS", options.c_str(), 1);
        testsupport::Peer daemon;
        const bool ready = daemon.startReady("daemon_standin", {});
        unsetenv("QOZ_DAEMON_OPTIONS");
        EXPECT_TRUE(ready);
        // The output file is opened before READY.
        EXPECT_TRUE(fs::exists(c.out));
        EXPECT_EQ(daemon.stop(), 0);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), std::size(cases));
}

// The virtual display of the demo and of the window tests is not reset when its last
// client leaves: a reset refuses a client that connects meanwhile (the launcher started
// again after a self-update was once refused so). What a client left on the root window
// is still there for the next one.
TEST(VirtualDisplay, KeepsItsStateWhenItsLastClientLeaves) {
    for (const char* p : {"xvfb-run", "xprop"})
        if (!onPath(p)) GTEST_SKIP() << p << " is not installed";
    const std::string command = "env -u DISPLAY -u XAUTHORITY '" + std::string(QOZ_SOURCE_DIR) +
                                "/tools/virtual_display.sh' sh -c "
                                "'xprop -root -f QOZ_TEST_MARK 8s -set QOZ_TEST_MARK kept && "
                                "xprop -root QOZ_TEST_MARK' 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("QOZ_TEST_MARK(STRING) = \"kept\""), std::string::npos) << out;
}
