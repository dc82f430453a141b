// run.sh, the demo's script, run as a newcomer would run it: from a checkout of its own
// (a copy of the scripts whose build/ links to this build's programs) at a path with
// blanks, quotes and letters outside ASCII, without a display (it makes its own), in a
// terminal. The whole demo ends with the hand-over record; Ctrl-C, or a signal from
// outside, ends it and everything it started within about a second. And daemon_standin,
// which takes the demo's options from QOZ_DAEMON_OPTIONS, finds quoted paths in them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/os.h"
#include "support/child.h"
#include "support/peer.h"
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
    DemoRun(const std::string& checkout, const TempFolder& t, bool sigintIgnored) {
        mark_ = "QOZ_TEST_DEMO_RUN=" + t.os();
        for (const char* sub : {"tmp", "run", "data", "cache"}) fs::create_directories(t.os(sub));
        std::vector<std::string> env = {mark_, "QOZ_DEMO_BUILT=1", "TMPDIR=" + t.os("tmp"),
                                         "XDG_RUNTIME_DIR=" + t.os("run"), "XDG_DATA_HOME=" + t.os("data"),
                                         "XDG_CACHE_HOME=" + t.os("cache"),
                                         // Objects of its own, removed at the end.
                                         "QOZ_OBJECT_PREFIX=" + prefix(),
                                         // In a sanitizer build: the window programs' libraries
                                         // keep allocations for the process's lifetime, which
                                         // the leak checker would report as the demo's failure.
                                         "ASAN_OPTIONS=detect_leaks=0"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY";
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
            if (e.path().filename().string().rfind(prefix(), 0) == 0) fs::remove(e.path(), ec);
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

private:
    static std::string prefix() { return "t" + std::to_string(getpid()) + "_demo_"; }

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
    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
};

} // namespace

// The whole demo from checkouts whose paths a shell would split or take as patterns: it
// ends with the hand-over record (the background process got its output path whole)
// and status 0, with nothing left running. A path that code page 936 cannot hold (the
// launcher's game folder must) puts the demo's folders into one of the user's own.
TEST(RunScript, WholeDemoFromAnyCheckoutPath) {
    const std::string missing = demoMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char* folder;
        bool moved;  // the demo's folders go to $XDG_RUNTIME_DIR
    } cases[] = {
        {"check out 演示 it's [a-z]* $HOME", false},
        {"Se\xC3\xB1or \xF0\x9F\x98\x80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TempFolder t;
        const std::string checkout = t.os(c.folder);
        makeCheckout(checkout);
        const std::string demo = c.moved ? t.os("run/qozpatch-demo-" + std::to_string(getuid())) : checkout + "/build/demo";
        DemoRun run(checkout, t, false);
        ASSERT_TRUE(run.started());
        const int status = run.waitEnd(240000);
        EXPECT_EQ(status, 0) << run.output();
        EXPECT_NE(run.output().find("hand-over record: " + demo + "/game/handover.json"), std::string::npos)
            << run.output();
        EXPECT_NE(readOsFile(demo + "/game/handover.json").find("\"user\":\"demo\""), std::string::npos);
        if (c.moved) {
            EXPECT_NE(run.output().find("the demo's folders are in " + demo), std::string::npos) << run.output();
            EXPECT_FALSE(fs::exists(checkout + "/build/demo"));
        }
        const std::vector<std::string> left = run.left();
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(fs::is_empty(t.os("tmp"))) << "xvfb-run's temporary folder is left";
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
