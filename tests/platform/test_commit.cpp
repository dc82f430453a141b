// The commit of several written files as one (plat::commitAllPending): what a target
// holds when the committing process is killed at each rename, with and without hard
// links, what a failed rollback keeps, and what the asides cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/os_replace.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Restores the system's calls when a test ends.
struct SeamsReset {
    ~SeamsReset() { plat::setCommitSeams(plat::CommitSeams()); }
};

int refuseLink(const char*, const char*) {
    errno = EPERM;  // as fs.protected_hardlinks refuses a file of another user
    return -1;
}

int links = 0;
int countLink(const char* from, const char* to) {
    ++links;
    return ::link(from, to);
}

// The committing child stops at its stopAt-th rename into place, says so on readyFd
// and waits there to be killed.
int stopAt = -1, renamesSeen = 0, readyFd = -1;
void stopBeforeRename(const std::string&) {
    if (renamesSeen++ != stopAt) return;
    const char c = 'k';
    if (::write(readyFd, &c, 1) != 1) _exit(90);
    for (;;) ::pause();
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// A commit of three files killed (SIGKILL, a real second process) just before each of its
// renames into place, with hard links and where none can be made: every target holds a
// whole file at that moment (the new one before the kill's rename, the old one from it
// on, a symbolic link as the link it was), and the sweep of the dead process's
// temporaries then leaves exactly the targets, the link's file outside untouched.
TEST(Commit, KilledAtEachRenameLeavesEveryTargetWhole) {
    SeamsReset reset;
    TempFolder outside;
    const std::string victim = outside.os("victim.txt");
    writeOsFile(victim, "outside");
    const char* names[] = {"link.txt", "a.txt", "b.txt"};
    for (const bool linkRefused : {false, true}) {
        for (int moment = 0; moment < 3; ++moment) {
            SCOPED_TRACE(std::string(linkRefused ? "no hard links" : "hard links") + ", killed before rename " +
                         std::to_string(moment));
            TempFolder t;
            fs::create_symlink(victim, t.os("link.txt"));
            writeOsFile(t.os("a.txt"), "old a");
            writeOsFile(t.os("b.txt"), "old b");
            ASSERT_EQ(chmod(t.os("a.txt").c_str(), 0640), 0);

            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[0]);
                readyFd = ready[1];
                stopAt = moment;
                plat::CommitSeams seams;
                if (linkRefused) seams.link = refuseLink;
                seams.beforeRename = stopBeforeRename;
                plat::setCommitSeams(seams);
                std::vector<plat::PendingFile> files(3);
                for (int i = 0; i < 3; ++i) {
                    const std::string bytes = std::string("new ") + names[i];
                    if (plat::writePending(t.path(names[i]), bytes.data(), bytes.size(), files[i]) !=
                        plat::ReplaceResult::ok)
                        _exit(91);
                }
                plat::commitAllPending(files);
                _exit(92);  // not stopped
            }
            close(ready[1]);
            char c = 0;
            const ssize_t got = read(ready[0], &c, 1);
            close(ready[0]);
            if (got == 1) kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_EQ(got, 1) << "child status " << status;
            ASSERT_TRUE(WIFSIGNALED(status));

            auto expectWhole = [&](const char* when) {
                SCOPED_TRACE(when);
                // Renames before the kill's are done: those targets hold the new file.
                if (moment > 0) {
                    EXPECT_EQ(readOsFile(t.os("link.txt")), "new link.txt");
                    EXPECT_FALSE(fs::is_symlink(t.os("link.txt")));
                } else {
                    EXPECT_TRUE(fs::is_symlink(t.os("link.txt")));
                    EXPECT_EQ(readOsFile(t.os("link.txt")), "outside");
                }
                EXPECT_EQ(readOsFile(t.os("a.txt")), moment > 1 ? "new a.txt" : "old a");
                EXPECT_EQ(modeOf(t.os("a.txt")), 0640u);
                EXPECT_EQ(readOsFile(t.os("b.txt")), "old b");
            };
            expectWhole("at the kill");
            plat::removeStaleTemporaries(t.os());
            expectWhole("after the sweep");
            EXPECT_EQ(namesIn(t.os()), (std::vector<std::string>{"a.txt", "b.txt", "link.txt"}));
            EXPECT_EQ(readOsFile(victim), "outside");
        }
    }
}

// A rename fails (a folder at the last target) and putting an earlier target's old file
// back fails too: that old file is kept beside its target under a name of its own,
// which the sweep of temporaries leaves alone, instead of being deleted.
TEST(Commit, OldFileThatCannotBePutBackIsKept) {
    SeamsReset reset;
    static std::string refusedTarget;
    static std::vector<std::string> temporaries;
    for (const bool linkRefused : {false, true}) {
        SCOPED_TRACE(linkRefused ? "copied aside" : "linked aside");
        TempFolder t;
        writeOsFile(t.os("a.txt"), "old a");
        ASSERT_EQ(chmod(t.os("a.txt").c_str(), 0640), 0);
        writeOsFile(t.os("b.txt"), "old b");
        std::vector<plat::PendingFile> files(3);
        const char* names[] = {"a.txt", "b.txt", "x.txt"};
        temporaries.clear();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(plat::writePending(t.path(names[i]), "new", 3, files[i]), plat::ReplaceResult::ok);
            temporaries.push_back(files[i].temp);
        }
        ASSERT_EQ(mkdir(t.os("x.txt").c_str(), 0755), 0);
        refusedTarget = t.os("a.txt");
        plat::CommitSeams seams;
        if (linkRefused) seams.link = refuseLink;
        // Only the rename that would put a.txt's old file back fails.
        seams.rename = [](const char* from, const char* to) {
            if (refusedTarget == to && std::find(temporaries.begin(), temporaries.end(), from) == temporaries.end()) {
                errno = EIO;
                return -1;
            }
            return ::rename(from, to);
        };
        plat::setCommitSeams(seams);
        std::vector<std::string> kept;
        EXPECT_EQ(plat::commitAllPending(files, &kept), 2u);
        plat::setCommitSeams(plat::CommitSeams());

        EXPECT_EQ(readOsFile(t.os("a.txt")), "new");
        EXPECT_EQ(readOsFile(t.os("b.txt")), "old b");
        ASSERT_EQ(kept, std::vector<std::string>{t.os("a.txt.qoz-old")});
        EXPECT_EQ(readOsFile(kept[0]), "old a");
        EXPECT_EQ(modeOf(kept[0]), 0640u);
        // Not a temporary: a later sweep (the process gone) keeps it.
        const pid_t sweeper = fork();
        ASSERT_GE(sweeper, 0);
        if (sweeper == 0) _exit(0);
        waitpid(sweeper, nullptr, 0);
        plat::removeStaleTemporaries(t.os());
        EXPECT_EQ(namesIn(t.os()), (std::vector<std::string>{"a.txt", "a.txt.qoz-old", "b.txt", "x.txt"}));
    }
}

// Every file but the last is kept aside while the commit runs: a commit of one file
// links nothing, and n files link n - 1 times.
TEST(Commit, LastFileNeedsNothingAside) {
    SeamsReset reset;
    for (const int count : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(count) + " files");
        TempFolder t;
        std::vector<plat::PendingFile> files(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            writeOsFile(t.os(name), "old");
            ASSERT_EQ(plat::writePending(t.path(name), "new", 3, files[size_t(i)]), plat::ReplaceResult::ok);
        }
        links = 0;
        plat::CommitSeams seams;
        seams.link = countLink;
        plat::setCommitSeams(seams);
        EXPECT_EQ(plat::commitAllPending(files), size_t(count));
        plat::setCommitSeams(plat::CommitSeams());
        EXPECT_EQ(links, count - 1);
        for (int i = 0; i < count; ++i) EXPECT_EQ(readOsFile(t.os("f" + std::to_string(i) + ".txt")), "new");
        EXPECT_EQ(namesIn(t.os()).size(), size_t(count));
    }
}

// Temporaries of a dead process that are symbolic links (an aside of a link) are removed
// by the sweep without being followed, to a file or to a folder; those of a living
// process stay.
TEST(Commit, SweepRemovesDeadProcessLinksWithoutFollowingThem) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    TempFolder outside, t;
    writeOsFile(outside.os("victim.txt"), "outside");
    fs::create_directory(outside.os("dir"));
    writeOsFile(outside.os("dir/inner.txt"), "inside");
    const std::string stale = ".qoz-new." + std::to_string(dead) + ".";
    const std::string live = ".qoz-new." + std::to_string(getppid()) + ".old1";
    fs::create_symlink(outside.os("victim.txt"), t.os(stale + "old1"));
    fs::create_directory_symlink(outside.os("dir"), t.os(stale + "old2"));
    fs::create_symlink(outside.os("victim.txt"), t.os(live));
    plat::removeStaleTemporaries(t.os());
    EXPECT_EQ(namesIn(t.os()), std::vector<std::string>{live});
    EXPECT_EQ(readOsFile(outside.os("victim.txt")), "outside");
    EXPECT_EQ(readOsFile(outside.os("dir/inner.txt")), "inside");
}
