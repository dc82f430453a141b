#include "support/small_shm.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
        if (unshare(CLONE_NEWNS) != 0) {
            sendAll(fds[1], std::string("Sunshare(CLONE_NEWNS): ") + std::strerror(errno));
            _exit(0);
        }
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

} // namespace testsupport
