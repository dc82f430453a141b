// The tools given wrong arguments, as a new user would: each refuses with a message
// that says why and a non-zero status, never aborts, never cuts a number down, and
// never reports a port it does not listen on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/os.h"
#include "support/peer.h"
#include "support/shm_check.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

struct ToolRun {
    bool exited = false;  // ended by itself with a status (not by a signal, not killed)
    int status = -1;      // exit status when exited
    int signal = 0;       // the signal that ended it
    std::string output;   // stdout and stderr together
};

// Runs a tool with the arguments and extra environment entries ("NAME=value"), its
// output gathered, killed after timeoutMs.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, int timeoutMs = 10000) {
    ToolRun r;
    const std::string exe = testsupport::toolPath(tool);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(env);
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    const uint32_t end = plat::tickCount() + uint32_t(timeoutMs);
    for (;;) {
        const int left = int(end - plat::tickCount());
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[1024];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) r.output.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && int(end - plat::tickCount()) > 0)
        plat::sleepMs(5);
    if (done != pid) {  // still running: it did not end by itself
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.output += "\n(killed after the time-out)";
        return r;
    }
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// True when something accepts a TCP connection at 127.0.0.1:port.
bool listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A tool that wrongly went ahead may leave shared objects behind: the fixture reports them.
class ToolArguments : public testsupport::NoLeftoverShm {};

} // namespace

TEST_F(ToolArguments, WrongArgumentsAreRefusedWithAReason) {
    TempFolder t;
    const std::string file = t.os("f.txt"), out = t.os("o.spk");
    { std::ofstream(file) << "text"; }
    const std::string site = t.os("site"), game = t.os("game");
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;        // the exit status wanted
        std::string says;  // a piece of the message
        std::vector<std::string> env = {};
    } cases[] = {
        {"spkbuild", {"pack", out, "-r", "abc", file}, 2, "-r wants a whole number, not \"abc\""},
        {"spkbuild", {"pack", out, "-r", "70000", file}, 2, "-r must be from 0 to 65535, not 70000"},
        {"spkbuild", {"old", out, "-u", "-1", file}, 2, "-u wants a whole number"},
        {"spkbuild", {"pack", out, "-u", "1x", file}, 2, "-u wants a whole number, not \"1x\""},
        {"spkbuild", {"pack", out, file, "-r"}, 2, "missing value after -r"},
        {"spkbuild", {"pack", out, t.os("missing.txt")}, 1, "cannot read " + t.os("missing.txt") + ": No such file"},
        {"spkbuild", {"md5", "/nonexistent.spk"}, 1, "cannot read /nonexistent.spk: No such file"},
        {"spkbuild", {"md5", file}, 1, "not a package"},
        {"spkbuild", {"md5"}, 2, "md5 wants at least one package"},
        {"spkbuild", {"vlist", t.os("v"), "noequals"}, 2, "NAME=PACKAGE"},
        {"spkbuild", {"pack"}, 2, "pack wants the package file"},
        {"spkbuild", {"frob"}, 2, "unknown command \"frob\""},
        {"spkbuild", {}, 2, "no command given"},
        {"update_server", {"--root", t.os(), "--port", "99999"}, 2, "--port must be from 0 to 65535, not 99999"},
        {"update_server", {"--root", t.os(), "--port", "abc"}, 2, "--port wants a whole number, not \"abc\""},
        {"update_server", {"--root", t.os(), "--port", "-1"}, 2, "--port wants a whole number"},
        {"update_server", {"--root", t.os(), "--port"}, 2, "missing value after --port"},
        {"update_server", {"--root", t.os(), "--refuse-login", "two"}, 2, "--refuse-login wants a whole number"},
        {"update_server", {"--root", t.os(), "--fault", "a.spk=gentle"}, 2, "unknown kind \"gentle\""},
        {"update_server", {"--root", t.os(), "--speed", "1"}, 2, "unknown option --speed"},
        {"update_server", {"--port", "0"}, 2, "--root is required"},
        {"report_server", {"notaport"}, 2, "PORT wants a whole number, not \"notaport\""},
        {"report_server", {"65536"}, 2, "PORT must be from 0 to 65535"},
        {"report_server", {"0", t.os("r.json"), "extra"}, 2, "too many arguments"},
        {"demo_tree", {site, game, "notaport"}, 2, "PORT wants a whole number, not \"notaport\""},
        {"demo_tree", {site, game, "0"}, 2, "PORT must be from 1 to 65535"},
        {"demo_tree", {site, game, "8080", "--packages", "six"}, 2, "--packages wants a whole number"},
        {"demo_tree", {site, game, "8080", "--size", "99999999999"}, 2, "--size must be from 0 to"},
        {"demo_tree", {site, game, "8080", "--size"}, 2, "missing value after --size"},
        {"demo_tree", {site, game}, 2, "missing arguments"},
        {"daemon_standin", {"--name", "x", "--delay", "soon"}, 2, "--delay wants a whole number, not \"soon\""},
        {"daemon_standin", {"--name", "x", "--reply", "maybe"}, 2, "--reply wants a whole number"},
        {"daemon_standin", {"--name", "x", "--count"}, 2, "missing value after --count"},
        {"daemon_standin", {}, 2, "--user-count wants a whole number, not \"many\"",
         {"QOZ_DAEMON_OPTIONS=--name x --user-count many"}},
        {"pipe_peer", {"source", "s", "lots", "10"}, 2, "BYTES wants a whole number, not \"lots\""},
        {"pipe_peer", {"source", "s", "10", "0"}, 2, "PIECE must be from 1 to"},
        {"pipe_peer", {"take", "s", "both"}, 2, "take wants reader or writer"},
        {"pipe_peer", {"server", "s", "--loud"}, 2, "unknown option --loud"},
        {"pipe_peer", {"sink"}, 2, "wrong number of arguments for sink"},
        {"pipe_peer", {"fly"}, 2, "unknown mode \"fly\""},
    };
    for (const Case& c : cases) {
        std::string line = c.tool;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ToolRun r = runTool(c.tool, c.args, c.env);
        EXPECT_TRUE(r.exited) << "signal " << r.signal << "; output: " << r.output;
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("READY"), std::string::npos) << r.output;
    }
    // Nothing was written by a refused call.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(site));
    EXPECT_FALSE(std::filesystem::exists(game));
}

// "READY <port>" names the port the server accepts connections on, asked for or free.
TEST_F(ToolArguments, ReadyNamesThePortListenedOn) {
    TempFolder t;
    // A port that is free now: the system's choice for a socket that is then closed.
    int freePort = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        freePort = ntohs(a.sin_port);
        close(fd);
    }
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int port;  // the port wanted in READY; 0: any the system chose
    } cases[] = {
        {"update_server", {"--root", t.os(), "--port", std::to_string(freePort)}, freePort},
        {"update_server", {"--root", t.os()}, 0},
        {"update_server", {"--root", t.os(), "--port", "0"}, 0},
        // Every fault kind the server documents is taken (the demo uses "slow").
        {"update_server",
         {"--root", t.os(), "--fault", "a=404", "--fault", "b=500", "--fault", "c=stall", "--fault", "d=drop",
          "--fault", "e=truncated", "--fault", "f=wrong", "--fault", "g=slow"},
         0},
        {"report_server", {}, 0},
        {"report_server", {"0"}, 0},
    };
    for (const Case& c : cases) {
        std::string line = c.tool;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        testsupport::Peer server;
        std::string ready;
        ASSERT_TRUE(server.start(c.tool, c.args));
        ASSERT_TRUE(server.waitLine("READY ", &ready));
        const int port = std::atoi(ready.c_str() + 6);
        if (c.port) {
            EXPECT_EQ(port, c.port);
        }
        EXPECT_GT(port, 0);
        EXPECT_TRUE(listening(port)) << ready;
        server.stop();
    }
}
