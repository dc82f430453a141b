// Running a piece of a test in a forked child of the test process.
#include "support/child.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {

std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n > 0) text.append(buf, size_t(n));
        else if (errno != EINTR) break;
    }
    ::close(fd);
    return text;
}

// True once every other thread of this process has been asleep (state S) for a few
// looks in a row. A forked child gets only the calling thread, and any lock another
// thread held at that moment stays held for ever in the child: the sanitizer's
// allocator takes no care of fork, so a server thread caught inside an allocation
// would leave the child hanging in its first one.
static bool otherThreadsAsleep() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    for (int calm = 0, tries = 0; tries < 2000; ++tries) {
        bool asleep = true;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            const std::string stat = readProcFile(task.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'S') asleep = false;
        }
        calm = asleep ? calm + 1 : 0;
        if (calm == 5) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::string runInChild(const std::function<std::string()>& body) {
    if (!otherThreadsAsleep()) return "the other threads never settled";
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(fds[0]);
        std::string error;
        try {
            error = body();
        } catch (const std::exception& e) {
            error = std::string("exception: ") + e.what();
        }
        error = "R" + error;
        const ssize_t w = write(fds[1], error.data(), error.size());
        _exit(w == ssize_t(error.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
        if (r > 0) out.append(buf, size_t(r));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return std::string("child killed by ") + strsignal(WTERMSIG(status));
    if (out.empty()) return "child ended without a word";
    return out.substr(1);
}

} // namespace testsupport
