/*
 * Runs a tool as a child process and reads its stdout through a pipe. start spawns it with stdout
 * on the pipe's write end and stdin from /dev/null; readSome appends what arrives to partial_ and
 * moves each complete line into lines_; waitLine walks lines_ from the cursor next_. kill and stop
 * both end with the child reaped and the pipe closed, and start calls kill first, so one Peer runs
 * at most one child at a time.
 */
#include "support/peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;
// Clamped at zero so that poll is never handed a negative timeout, which would make it wait
// forever.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}
} // namespace

std::string toolPath(const std::string& tool) { return std::string(QOZ_TOOLS_DIR) + "/" + tool; }

Peer::~Peer() { kill(); }

bool Peer::start(const std::string& tool, const std::vector<std::string>& args) {
    kill();
    int fds[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 puts on its fd 1. The
    // parent closes the write end right after spawning, which lets read see end of file once every
    // process holding that fd 1 has exited.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string path = toolPath(tool);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    pid_ = pid;
    out_ = fds[0];
    partial_.clear();
    lines_.clear();
    next_ = 0;
    return true;
}

bool Peer::startReady(const std::string& tool, const std::vector<std::string>& args,
                      int timeoutMs) {
    return start(tool, args) && waitLine("READY", nullptr, timeoutMs);
}

int Peer::startServer(const std::string& tool, const std::vector<std::string>& args, int timeoutMs) {
    std::string ready;
    if (!start(tool, args) || !waitLine("READY ", &ready, timeoutMs)) return 0;
    // Skips the six characters of "READY ". atoi gives 0 when no number follows, the same value
    // that reports failure.
    return std::atoi(ready.c_str() + 6);
}

bool Peer::readSome(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buf[65536];
    const ssize_t n = read(out_, buf, sizeof buf);
    // A read of 0 is end of output: the pipe is closed and the false return ends any waitLine.
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return true;
        close(out_);
        out_ = -1;
        return false;
    }
    partial_.append(buf, size_t(n));
    size_t nl;
    // A last piece without a newline stays in partial_ until the rest of its line arrives.
    while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
    return true;
}

bool Peer::waitLine(const std::string& prefix, std::string* line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (next_ < lines_.size()) {
            const std::string& l = lines_[next_++];
            // Lines passed over here are not offered to a later waitLine, but they stay in lines_.
            if (l.compare(0, prefix.size(), prefix) == 0) {
                if (line) *line = l;
                return true;
            }
        }
        const int left = msLeft(deadline);
        if (left == 0 || !readSome(left)) return false;
    }
}

std::vector<std::string> Peer::linesStartingWith(const std::string& prefix) {
    while (out_ >= 0) {  // take whatever is already there
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !readSome(0)) break;
    }
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

void Peer::kill(int sig) {
    if (pid_ > 0) {
        ::kill(pid_, sig);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

int Peer::stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) break;
        if (msLeft(deadline) == 0) {
            kill();
            return -1;
        }
        // Keep draining its output so it never blocks on a full pipe.
        if (out_ >= 0) readSome(5);
        else usleep(2000);
    }
    pid_ = -1;
    // Its last lines, up to the end of its output.
    for (int i = 0; i < 50 && out_ >= 0; ++i) readSome(20);
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
