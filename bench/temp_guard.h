// A benchmark's temporary file or folder, removed also when the benchmark is ended by
// SIGINT (Ctrl+C), SIGTERM or SIGHUP.
//
// guardTemporaryPath(path) forks: the child returns and runs the benchmark in a process
// group of its own (with every program it starts); the parent only waits. When the
// child ends, the parent removes path and ends as the child did. When one of those
// signals reaches the parent (a Ctrl+C reaches only the parent, whose group is the
// terminal's), it kills the child's whole group, waits for it, removes path and ends
// by the same signal. Call it while the process has a single thread, before anything
// is written to path.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os.h"

namespace benchguard {

// Ends this process as a child with the given wait status ended.
[[noreturn]] inline void endLike(int status) {
    if (WIFSIGNALED(status)) plat::endBySignal(WTERMSIG(status));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace benchguard

inline void guardTemporaryPath(const std::string& path) {
    sigset_t watched, before;
    sigemptyset(&watched);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&watched, sig);
    // Blocked before the fork, so that none is lost: the parent takes them with
    // sigwaitinfo, the child unblocks them again.
    sigprocmask(SIG_BLOCK, &watched, &before);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        std::perror("fork (the temporary files are not removed on Ctrl+C)");
        return;
    }
    if (child == 0) {
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    setpgid(child, child);  // also here: the signal may come before the child ran
    int status = 0;
    int caught = 0;
    for (;;) {
        siginfo_t info;
        const int sig = sigwaitinfo(&watched, &info);
        if (sig < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (sig == SIGCHLD) {
            const pid_t r = waitpid(child, &status, WNOHANG);
            if (r == child || (r < 0 && errno == ECHILD)) break;
            continue;
        }
        caught = sig;
        kill(-child, SIGKILL);
        // Every member of the group (servers, curl) is waited for before the files go:
        // as the child subreaper this process inherits those the child leaves behind.
        for (;;) {
            if (waitpid(-child, nullptr, 0) > 0) continue;
            if (errno != EINTR) break;  // ECHILD: the whole group is gone
        }
        break;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (caught) {
        std::fprintf(stderr, "\nended by signal %d; %s removed\n", caught, path.c_str());
        plat::endBySignal(caught);
    }
    benchguard::endLike(status);
}
