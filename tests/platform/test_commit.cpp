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
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/os_replace.h"
#include "support/child.h"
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

struct stat statOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st;
}

// The user the tests become to meet files of another user.
constexpr uid_t kNobody = 65534;

// How the commit keeps an old file aside: a hard link, a copy (links refused), or the
// file itself renamed aside (links refused and the file unreadable: another user's).
enum class Aside { linked, copied, moved };
const char* asideName(Aside how) {
    return how == Aside::linked ? "linked aside" : how == Aside::copied ? "copied aside" : "moved aside";
}

// Writes pending files of the bytes "new" for names in the folder.
std::vector<plat::PendingFile> pendingFiles(const TempFolder& t, const std::vector<std::string>& names,
                                            const std::string& bytes = "new") {
    std::vector<plat::PendingFile> files(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (plat::writePending(t.path(names[i]), bytes.data(), bytes.size(), files[i]) != plat::ReplaceResult::ok)
            files[i] = plat::PendingFile();
    return files;
}

// The rename that puts a given target's old file back fails (any rename onto it but
// that of one of the commit's temporaries).
std::string refusedTarget;
std::vector<std::string> commitTemporaries;
int refusePutBack(const char* from, const char* to) {
    if (refusedTarget == to &&
        std::find(commitTemporaries.begin(), commitTemporaries.end(), from) == commitTemporaries.end()) {
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}

// The rename of an old file that could not be put back to its kept name fails.
int refuseKeep(const char*, const char*) {
    errno = EIO;
    return -1;
}

} // namespace

// A commit of three files killed (SIGKILL, a real second process) just before each of its
// renames into place, with hard links, where none can be made, and where the old file can
// be neither linked nor read (another user's, so it is moved aside): every target holds
// a whole file at that moment (the new one before the kill's rename, the old one from it
// on, a symbolic link as the link it was), but for an old file moved aside, whose target
// is empty until the new file comes; the sweep of the dead process's temporaries then
// puts such a file back, removes the asides of targets not yet replaced, and keeps the
// old file of each target already replaced as "<name>.qoz-old" (its only copy), the
// link's file outside untouched.
TEST(Commit, KilledAtEachRenameLeavesEveryTargetWhole) {
    SeamsReset reset;
    if (geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    TempFolder outside;
    const std::string victim = outside.os("victim.txt");
    writeOsFile(victim, "outside");
    const char* names[] = {"link.txt", "a.txt", "b.txt"};
    for (const Aside how : {Aside::linked, Aside::copied, Aside::moved}) {
        const bool linkRefused = how != Aside::linked;
        for (int moment = 0; moment < 3; ++moment) {
            SCOPED_TRACE(std::string(asideName(how)) + ", killed before rename " + std::to_string(moment));
            TempFolder t;
            fs::create_symlink(victim, t.os("link.txt"));
            writeOsFile(t.os("a.txt"), "old a");
            writeOsFile(t.os("b.txt"), "old b");
            ASSERT_EQ(chmod(t.os("a.txt").c_str(), 0640), 0);
            // The committing user may write the folder but not read the old files.
            if (how == Aside::moved) {
                ASSERT_EQ(chown(t.os().c_str(), kNobody, kNobody), 0);
            }

            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[0]);
                if (how == Aside::moved && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(93);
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

            auto expectWhole = [&](const char* when, bool swept) {
                SCOPED_TRACE(when);
                // Renames before the kill's are done: those targets hold the new file.
                if (moment > 0) {
                    EXPECT_EQ(readOsFile(t.os("link.txt")), "new link.txt");
                    EXPECT_FALSE(fs::is_symlink(t.os("link.txt")));
                } else {
                    EXPECT_TRUE(fs::is_symlink(t.os("link.txt")));
                    EXPECT_EQ(readOsFile(t.os("link.txt")), "outside");
                }
                if (how == Aside::moved && moment == 1 && !swept) {
                    // Moved aside, the new file not yet there: its only copy is the aside.
                    EXPECT_FALSE(fs::exists(fs::symlink_status(t.os("a.txt"))));
                } else {
                    EXPECT_EQ(readOsFile(t.os("a.txt")), moment > 1 ? "new a.txt" : "old a");
                    EXPECT_EQ(modeOf(t.os("a.txt")), 0640u);
                }
                EXPECT_EQ(readOsFile(t.os("b.txt")), "old b");
            };
            expectWhole("at the kill", false);
            plat::removeStaleTemporaries(t.os());
            expectWhole("after the sweep", true);
            std::vector<std::string> left = {"a.txt", "b.txt", "link.txt"};
            if (moment > 1) left.push_back("a.txt.qoz-old");
            if (moment > 0) left.push_back("link.txt.qoz-old");
            std::sort(left.begin(), left.end());
            EXPECT_EQ(namesIn(t.os()), left);
            if (moment > 0) {
                EXPECT_TRUE(fs::is_symlink(t.os("link.txt.qoz-old")));
                EXPECT_EQ(fs::read_symlink(t.os("link.txt.qoz-old")).string(), victim);
            }
            if (moment > 1) {
                EXPECT_EQ(readOsFile(t.os("a.txt.qoz-old")), "old a");
                EXPECT_EQ(modeOf(t.os("a.txt.qoz-old")), 0640u);
            }
            EXPECT_EQ(readOsFile(victim), "outside");
        }
    }
}

// A rename fails (a folder at the last target) and putting an earlier target's old file
// back fails too: that old file is kept beside its target under a name of its own,
// which the sweep of temporaries leaves alone, instead of being deleted. When the rename
// to that name fails as well, the old file stays at its aside, and a later sweep keeps it
// under that name instead of removing it. The commit runs in a process of its own, so
// that the sweep after it is that of a later process, which settles every temporary the
// committing one left.
TEST(Commit, OldFileThatCannotBePutBackIsKept) {
    SeamsReset reset;
    if (geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    for (const bool keepFails : {false, true}) {
        for (const Aside how : {Aside::linked, Aside::copied, Aside::moved}) {
            SCOPED_TRACE(std::string(asideName(how)) +
                         (keepFails ? ", the put-back and the keep fail" : ", the put-back fails"));
            TempFolder t;
            writeOsFile(t.os("a.txt"), "old a");
            ASSERT_EQ(chmod(t.os("a.txt").c_str(), 0640), 0);
            writeOsFile(t.os("b.txt"), "old b");
            ASSERT_EQ(mkdir(t.os("x.txt").c_str(), 0755), 0);
            if (how == Aside::moved) {
                ASSERT_EQ(chown(t.os().c_str(), kNobody, kNobody), 0);
            }
            const std::string report = testsupport::runInChild([&]() -> std::string {
                if (how == Aside::moved && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return "setuid";
                const std::vector<plat::PendingFile> files = pendingFiles(t, {"a.txt", "b.txt", "x.txt"});
                commitTemporaries.clear();
                for (const plat::PendingFile& file : files) commitTemporaries.push_back(file.temp);
                refusedTarget = t.os("a.txt");
                plat::CommitSeams seams;
                if (how != Aside::linked) seams.link = refuseLink;
                seams.rename = refusePutBack;
                if (keepFails) seams.keep = refuseKeep;
                plat::setCommitSeams(seams);
                std::vector<std::string> kept;
                const size_t stop = plat::commitAllPending(files, &kept);
                std::string out = "stop " + std::to_string(stop);
                for (const std::string& path : kept) out += " kept " + path;
                return out;
            });
            EXPECT_EQ(readOsFile(t.os("a.txt")), "new");
            EXPECT_EQ(readOsFile(t.os("b.txt")), "old b");
            if (keepFails) {
                // Kept at its aside, whose name names its target.
                const std::string prefix = "stop 2 kept " + t.os(".qoz-new.");
                EXPECT_EQ(report.rfind(prefix, 0), 0u) << report;
                const std::string aside = report.substr(std::string("stop 2 kept ").size());
                EXPECT_EQ(aside.substr(aside.size() - 6), ".a.txt") << aside;
                EXPECT_EQ(readOsFile(aside), "old a");
                EXPECT_EQ(namesIn(t.os()).size(), 4u);
            } else {
                EXPECT_EQ(report, "stop 2 kept " + t.os("a.txt.qoz-old"));
                EXPECT_EQ(namesIn(t.os()), (std::vector<std::string>{"a.txt", "a.txt.qoz-old", "b.txt", "x.txt"}));
            }
            // A later sweep (the committing process gone) keeps the old bytes, under the
            // kept name.
            plat::removeStaleTemporaries(t.os());
            EXPECT_EQ(namesIn(t.os()), (std::vector<std::string>{"a.txt", "a.txt.qoz-old", "b.txt", "x.txt"}));
            EXPECT_EQ(readOsFile(t.os("a.txt.qoz-old")), "old a");
            EXPECT_EQ(modeOf(t.os("a.txt.qoz-old")), 0640u);
            EXPECT_EQ(readOsFile(t.os("a.txt")), "new");
        }
    }
}

// An old file whose put-back fails at every attempt is kept once: a second failed commit
// keeps no copy whose bytes are those of the target or of a copy kept earlier.
TEST(Commit, OldFileIsKeptOnce) {
    SeamsReset reset;
    struct Case {
        const char* what;
        const char* second;  // the bytes the second commit brings
        const char* planted;  // a copy kept before the first commit, or null
        std::vector<std::string> names;
    } cases[] = {
        {"the same new file twice", "new", nullptr, {"a.txt", "a.txt.qoz-old", "b.txt", "x.txt"}},
        {"a newer file", "newer", nullptr, {"a.txt", "a.txt.qoz-old", "a.txt.qoz-old1", "b.txt", "x.txt"}},
        {"kept before", "new", "old a", {"a.txt", "a.txt.qoz-old", "b.txt", "x.txt"}},
    };
    for (const bool linkRefused : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(linkRefused ? "copied aside, " : "linked aside, ") + c.what);
            TempFolder t;
            writeOsFile(t.os("a.txt"), "old a");
            writeOsFile(t.os("b.txt"), "old b");
            if (c.planted) writeOsFile(t.os("a.txt.qoz-old"), c.planted);
            ASSERT_EQ(mkdir(t.os("x.txt").c_str(), 0755), 0);
            std::vector<std::string> kept;
            for (const char* bytes : {"new", c.second}) {
                const std::vector<plat::PendingFile> files = pendingFiles(t, {"a.txt", "b.txt", "x.txt"}, bytes);
                commitTemporaries.clear();
                for (const plat::PendingFile& file : files) commitTemporaries.push_back(file.temp);
                refusedTarget = t.os("a.txt");
                plat::CommitSeams seams;
                if (linkRefused) seams.link = refuseLink;
                seams.rename = refusePutBack;
                plat::setCommitSeams(seams);
                EXPECT_EQ(plat::commitAllPending(files, &kept), 2u);
                plat::setCommitSeams(plat::CommitSeams());
            }
            EXPECT_EQ(namesIn(t.os()), c.names);
            EXPECT_EQ(readOsFile(t.os("a.txt.qoz-old")), "old a");
            if (c.names.size() == 5) {
                EXPECT_EQ(readOsFile(t.os("a.txt.qoz-old1")), "new");
            }
            // Every path reported kept holds a copy.
            for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
        }
    }
}

// An old file put back through its copy (a hard link refused) is what it was: its bytes,
// mode, owner and group, and modification time; so is a copy kept when it cannot be put
// back.
TEST(Commit, CopyPutBackKeepsOwnerModeAndTimes) {
    SeamsReset reset;
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    for (const bool putBackFails : {false, true}) {
        SCOPED_TRACE(putBackFails ? "kept" : "put back");
        TempFolder t;
        writeOsFile(t.os("a.txt"), "old a");
        ASSERT_EQ(chown(t.os("a.txt").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(t.os("a.txt").c_str(), 0640), 0);
        const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001
        ASSERT_EQ(utimes(t.os("a.txt").c_str(), times), 0);
        ASSERT_EQ(mkdir(t.os("x.txt").c_str(), 0755), 0);
        const std::vector<plat::PendingFile> files = pendingFiles(t, {"a.txt", "x.txt"});
        commitTemporaries.clear();
        for (const plat::PendingFile& file : files) commitTemporaries.push_back(file.temp);
        refusedTarget = putBackFails ? t.os("a.txt") : std::string();
        plat::CommitSeams seams;
        seams.link = refuseLink;
        seams.rename = refusePutBack;
        plat::setCommitSeams(seams);
        std::vector<std::string> kept;
        EXPECT_EQ(plat::commitAllPending(files, &kept), 1u);
        plat::setCommitSeams(plat::CommitSeams());
        const std::string old = putBackFails ? t.os("a.txt.qoz-old") : t.os("a.txt");
        EXPECT_EQ(kept, putBackFails ? std::vector<std::string>{old} : std::vector<std::string>{});
        EXPECT_EQ(readOsFile(old), "old a");
        const struct stat st = statOf(old);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    }
}

// Another user's old file in a folder the committing user may write, which it can
// neither link (fs.protected_hardlinks, or a link refused) nor read: the commit moves
// it aside and completes; when a later rename fails, it goes back as the same file.
TEST(Commit, OldFileNeitherLinkedNorReadIsMovedAside) {
    SeamsReset reset;
    if (geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    for (const bool laterRenameFails : {false, true}) {
        SCOPED_TRACE(laterRenameFails ? "a later rename fails" : "all placed");
        TempFolder t;
        for (const char* name : {"a.txt", "b.txt"}) {
            writeOsFile(t.os(name), std::string("old ") + name);
            ASSERT_EQ(chmod(t.os(name).c_str(), 0600), 0);
        }
        if (laterRenameFails) {
            ASSERT_EQ(mkdir(t.os("x.txt").c_str(), 0755), 0);
        }
        ASSERT_EQ(chown(t.os().c_str(), kNobody, kNobody), 0);
        const ino_t before = statOf(t.os("a.txt")).st_ino;
        const std::string report = testsupport::runInChild([&]() -> std::string {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return "setuid";
            std::vector<std::string> names = {"a.txt", "b.txt"};
            if (laterRenameFails) names.push_back("x.txt");
            const std::vector<plat::PendingFile> files = pendingFiles(t, names);
            // The link that fs.protected_hardlinks refuses, whether or not it is on here.
            plat::CommitSeams seams;
            seams.link = refuseLink;
            plat::setCommitSeams(seams);
            std::vector<std::string> kept;
            const size_t stop = plat::commitAllPending(files, &kept);
            return "stop " + std::to_string(stop) + " kept " + std::to_string(kept.size());
        });
        if (laterRenameFails) {
            EXPECT_EQ(report, "stop 2 kept 0");
            EXPECT_EQ(readOsFile(t.os("a.txt")), "old a.txt");
            EXPECT_EQ(readOsFile(t.os("b.txt")), "old b.txt");
            EXPECT_EQ(statOf(t.os("a.txt")).st_ino, before);
            EXPECT_EQ(namesIn(t.os()), (std::vector<std::string>{"a.txt", "b.txt", "x.txt"}));
        } else {
            EXPECT_EQ(report, "stop 2 kept 0");
            EXPECT_EQ(readOsFile(t.os("a.txt")), "new");
            EXPECT_EQ(readOsFile(t.os("b.txt")), "new");
            EXPECT_EQ(namesIn(t.os()), (std::vector<std::string>{"a.txt", "b.txt"}));
        }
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

// What the sweep does with an old file aside of a process that is gone, whichever way it
// was kept aside (its name names its target): it never removes the only copy of a file.
// It goes back where its name is missing, is removed where the name holds the same file
// (a hard link to it, or the same bytes) or a kept copy holds its bytes already, and is
// kept as "<name>.qoz-old" (the next free number) where the name holds other bytes.
// Asides of a living process, and files that only look like asides, stay as they are.
TEST(Commit, SweepSettlesTheAsidesOfAGoneProcess) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string gone = ".qoz-new." + std::to_string(dead);
    struct Case {
        const char* what;
        const char* target;  // the bytes at a.txt, or null: missing; "=": a hard link to the aside
        const char* keptBefore;  // the bytes of a.txt.qoz-old before the sweep, or null
        std::vector<std::pair<std::string, std::string>> after;  // every file and its bytes
    } cases[] = {
        {"name missing", nullptr, nullptr, {{"a.txt", "old"}}},
        {"a hard link at the name", "=", nullptr, {{"a.txt", "old"}}},
        {"the same bytes at the name", "old", nullptr, {{"a.txt", "old"}}},
        {"other bytes at the name", "new", nullptr, {{"a.txt", "new"}, {"a.txt.qoz-old", "old"}}},
        {"kept before", "new", "old", {{"a.txt", "new"}, {"a.txt.qoz-old", "old"}}},
        {"another copy kept before", "new", "older",
         {{"a.txt", "new"}, {"a.txt.qoz-old", "older"}, {"a.txt.qoz-old1", "old"}}},
    };
    for (const char* aside : {".was.a.txt", ".old7.a.txt"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(aside) + ", " + c.what);
            TempFolder t;
            const std::string path = t.os(gone + aside);
            writeOsFile(path, "old");
            if (c.target && std::string(c.target) == "=") {
                ASSERT_EQ(::link(path.c_str(), t.os("a.txt").c_str()), 0);
            } else if (c.target) {
                writeOsFile(t.os("a.txt"), c.target);
            }
            if (c.keptBefore) writeOsFile(t.os("a.txt.qoz-old"), c.keptBefore);
            plat::removeStaleTemporaries(t.os());
            std::vector<std::string> names;
            for (const auto& [name, bytes] : c.after) {
                names.push_back(name);
                EXPECT_EQ(readOsFile(t.os(name)), bytes) << name;
            }
            EXPECT_EQ(namesIn(t.os()), names);
        }
    }

    // A living process's aside, a folder of an aside's name, and names that name no
    // target (a temporary being written, an aside name too long to hold its target).
    TempFolder t;
    const std::string live = ".qoz-new." + std::to_string(getpid()) + ".old1.a.txt";
    writeOsFile(t.os(live), "old");
    fs::create_directory(t.os(gone + ".old2.b.txt"));
    writeOsFile(t.os(gone + ".Ab1xYz"), "partial");
    writeOsFile(t.os(gone + ".old3"), "unnamed");
    plat::removeStaleTemporaries(t.os());
    std::vector<std::string> left = {gone + ".old2.b.txt", live};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(namesIn(t.os()), left);
}
