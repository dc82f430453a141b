/*
 * Starts a tool with posix_spawn, with its stdout and stderr joined on one pipe, and reads that
 * output until the pipe closes or a time-out passes. It then reaps the tool, or kills it if it is
 * still running. It also mounts a fresh tmpfs in a private mount namespace, fills a file system
 * with one file, and lists a folder's files with their bytes. In runTool one deadline covers both
 * the reading and the wait for exit, so a tool that closes its output but keeps running is still
 * killed by that deadline.
 */
#include "support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/os.h"
#include "support/peer.h"
#include "support/temp_folder.h"

extern char** environ;

namespace testsupport {

ToolRun runTool(const std::string& tool, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& cwd, int timeoutMs) {
    ToolRun r;
    const std::string exe = tool[0] == '/' ? tool : testsupport::toolPath(tool);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra entries are placed ahead of this process's own environment.
    std::vector<std::string> envText(env);
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    // On failure the default ToolRun comes back: exited false, status -1.
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns 0 once the child and whatever it started
    // have closed theirs.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    const uint32_t end = plat::tickCount() + uint32_t(timeoutMs);
    for (;;) {
        // The unsigned difference survives the tick counter wrapping: with end 100 and now
        // 4294967290 it gives 106.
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
    // Polls with WNOHANG every 5 ms until the same deadline as the reading.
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

std::string mountPrivateDisk(const std::string& folder, const char* options) {
    // Making / recursively private after unshare keeps the new tmpfs from showing in the parent's
    // mounts.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("qoz-tool-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
        return std::string("mount: ") + std::strerror(errno);
    return "";
}

bool fillDisk(const std::string& folder) {
    const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until a write fails or writes nothing. Only open and close decide
    // the result.
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    return fd >= 0 && close(fd) == 0;
}

std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(e.path(), folder).string();
        // Only the top-level "filler" is skipped: a nested file gets a relative path such as
        // "sub/filler" and is listed.
        if (name != "filler") out[name] = e.is_directory() ? "<folder>" : readOsFile(e.path().string());
    }
    return out;
}

} // namespace testsupport
