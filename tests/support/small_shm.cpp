/*
 * Forks children for tests. runWithSmallShm runs a body in a child that has mounted its own small
 * tmpfs over /dev/shm and reports back through a pipe, and ForkedPeer keeps a forked process,
 * after running setup code, alive until it is killed. Both wait for their children with waitpid,
 * retrying on EINTR.
 */
#include "support/small_shm.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

void sendAll(int fd, const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

} // namespace

SmallShmRun runWithSmallShm(uint64_t bytes, const std::function<std::string()>& body) {
    SmallShmRun result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.skipReason = "no pipe";
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        result.skipReason = "no fork";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        // First byte: 'S' skipped (reason follows), 'R' ran (the body's error follows).
        const std::string size = "size=" + std::to_string(bytes);
        // A new mount namespace needs privilege; without it the run is reported as skipped, not
        // failed.
        if (unshare(CLONE_NEWNS) != 0) {
            sendAll(fds[1], std::string("Sunshare(CLONE_NEWNS): ") + std::strerror(errno));
            _exit(0);
        }
        // Root is first made private recursively, so the tmpfs mounted next stays inside this
        // namespace and does not appear on the host.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("qoz-small-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
            sendAll(fds[1], std::string("Smount tmpfs: ") + std::strerror(errno));
            _exit(0);
        }
        std::string error;
        try {
            error = body();
        } catch (const std::exception& e) {
            error = std::string("exception: ") + e.what();
        }
        sendAll(fds[1], "R" + error);
        // _exit leaves out the atexit handlers and static destructors copied from the test
        // process. Its closing of the pipe on exit is what ends the parent's read loop.
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r > 0) out.append(buf, size_t(r));
        else if (r == 0 || errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal is checked first, because a child that died mid-body may have sent nothing or only
    // part of its report.
    if (WIFSIGNALED(status)) {
        result.ran = true;
        result.error = std::string("child killed by ") + strsignal(WTERMSIG(status));
    } else if (out.empty()) {
        result.ran = true;
        result.error = "child ended without a word";
    } else if (out[0] == 'S') {
        result.skipReason = out.substr(1);
    } else {
        result.ran = true;
        result.error = out.substr(1);
    }
    return result;
}

void fillDevShm() {
    const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    // Writes 4 KiB blocks until a write fails, normally because the file system is full.
    while (::write(fd, block, sizeof block) > 0) {
    }
    close(fd);
}

ForkedPeer::ForkedPeer(const std::function<bool()>& setup, bool waitForSetup) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // Ends with the process that started it: a test child killed by a signal must
        // not leave this one holding its result pipe open.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
        const char ok = setup() ? 'y' : 'n';
        if (!waitForSetup) _exit(ok == 'y' ? 0 : 1);
        if (::write(fds[1], &ok, 1) != 1 || ok != 'y') _exit(1);
        for (;;) pause();
    }
    close(fds[1]);
    if (pid_ > 0 && waitForSetup) {
        char c = 0;
        // A child that exits without writing makes read return 0, so started_ stays false.
        started_ = ::read(fds[0], &c, 1) == 1 && c == 'y';
    } else {
        started_ = pid_ > 0;
    }
    close(fds[0]);
}

ForkedPeer::~ForkedPeer() { kill(); }

bool ForkedPeer::finishedCleanly() {
    if (pid_ <= 0) return false;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ForkedPeer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace testsupport
