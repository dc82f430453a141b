// Temporaries removed when a signal ends the process (removeTemporariesOnSignal): only
// those still being written go, whatever number the process made and renamed before,
// a signal that lands on another thread waits for the writing thread, and a signal the
// process was started with ignored stays ignored.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/os_replace.h"
#include "support/temp_folder.h"

namespace {

// Runs body in a forked child and returns its wait status.
template <class Body>
int statusOfChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".qoz-new.", 0) == 0) found.push_back(e.path().filename().string());
    return found;
}

} // namespace

TEST(TemporariesOnSignal, OnlyThoseBeingWrittenGo) {
    TempFolder t;
    const int status = statusOfChild([&] {
        plat::removeTemporariesOnSignal();
        // More temporaries than the handler's table holds, renamed into place by the
        // caller (the step never hears of it): their names are taken over later.
        for (int i = 0; i < 40; ++i) {
            std::string temp;
            std::ostream* out = plat::openPendingOutputStream(t.path("kept" + std::to_string(i)), temp);
            if (!out) _exit(10);
            *out << "kept";
            delete out;
            if (!plat::renameFile(temp, t.path("kept" + std::to_string(i)))) _exit(11);
        }
        if (plat::replaceFile(t.path("replaced"), "whole", 5) != plat::ReplaceResult::ok) _exit(12);
        plat::PendingFile pending;
        if (plat::writePending(t.path("pending"), "half", 4, pending) != plat::ReplaceResult::ok) _exit(13);
        raise(SIGTERM);
        _exit(14);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(temporariesIn(t.os()), std::vector<std::string>());
    EXPECT_EQ(readOsFile(t.os("replaced")), "whole");
    EXPECT_FALSE(std::filesystem::exists(t.os("pending")));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(readOsFile(t.os("kept" + std::to_string(i))), "kept") << i;
}

TEST(TemporariesOnSignal, AnIgnoredSignalStaysIgnored) {
    TempFolder t;
    const int status = statusOfChild([&] {
        signal(SIGINT, SIG_IGN);
        plat::removeTemporariesOnSignal();
        plat::PendingFile pending;
        if (plat::writePending(t.path("pending"), "half", 4, pending) != plat::ReplaceResult::ok) _exit(13);
        raise(SIGINT);
        _exit(temporariesIn(t.os()).size() == 1 ? 0 : 15);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A library's thread takes a SIGTERM meant for the process while the writing thread is
// between two steps (the signal blocked there): the writer finishes its step, and the
// process ends by the signal once the writer takes it, never with the rename racing
// the removal.
TEST(TemporariesOnSignal, ASignalOnAnotherThreadWaitsForTheWriter) {
    TempFolder t;
    const int status = statusOfChild([&] {
        plat::removeTemporariesOnSignal();
        plat::PendingFile pending;
        if (plat::writePending(t.path("target"), "new", 3, pending) != plat::ReplaceResult::ok) _exit(13);
        sigset_t term, before;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &before);
        std::thread other([&] {  // a thread that takes SIGTERM
            pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
            syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGTERM);
        });
        other.join();
        if (plat::commitPending(pending) != plat::ReplaceResult::ok) _exit(14);
        writeOsFile(t.os("committed"), "yes");
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        _exit(15);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(readOsFile(t.os("target")), "new");
    EXPECT_EQ(readOsFile(t.os("committed")), "yes");
    EXPECT_EQ(temporariesIn(t.os()), std::vector<std::string>());
}
