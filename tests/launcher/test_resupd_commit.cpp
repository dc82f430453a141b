// The resource update where old files cannot be linked aside: an up-to-date zone started
// again in little room, the window's loop while a package's old files are copied aside,
// and the threads an update starts for its commits.
#include "zone_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "launcher/WorkerThread.h"
#include "platform/os_replace.h"
#include "support/child.h"
#include "support/http_server.h"

using namespace lt;

namespace {

int refuseLink(const char*, const char*) {
    errno = EPERM;  // as a file system without hard links, or fs.protected_hardlinks
    return -1;
}

// Bytes that do not compress, so that a package is as large as its entries.
std::string randomBytes(size_t size, unsigned bodyKey) {
    std::mt19937 random(bodyKey);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

using ResUpdCommitTest = ZoneServerTest;

// An up-to-date zone whose package (a large first entry, then a small one) is unpacked
// again at the start, on a file system of its own with room for 1.5 times the large
// entry, with and without hard links: the start needs no room and no copy, so the update
// completes without fetching anything and the entries stay the files they were.
TEST_F(ResUpdCommitTest, UpToDatePackageNeedsNoRoomWithOrWithoutLinks) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const size_t largest = 3u << 20;
    const std::string big = randomBytes(largest, 7);
    Zone zone;
    zone.packages = {{"sub\\pkg.spk", packImage({{"big_first.bin", big}, {"small.txt", "small"}})}};
    serve(zone);
    const std::string sub = dir.os("sub");
    std::filesystem::create_directories(sub);

    for (const bool linksRefused : {false, true}) {
        SCOPED_TRACE(linksRefused ? "links refused" : "links");
        view = RecordingView();
        std::filesystem::remove(dir.os("resVer.md5"));
        const std::string error = testsupport::runInChild([&]() -> std::string {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("qoz-small-game", sub.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") != 0)
                return std::string("mount: ") + std::strerror(errno);
            // The package in place, its entries too, then the rest of the disk filled but
            // for 1.5 times the large entry.
            put("sub\\pkg.spk", zone.packages[0].image);
            put("sub\\big_first.bin", big);
            put("sub\\small.txt", "small");
            struct statvfs fsInfo{};
            if (statvfs(sub.c_str(), &fsInfo) != 0) return "statvfs";
            const uint64_t free = uint64_t(fsInfo.f_bavail) * fsInfo.f_frsize;
            const uint64_t room = largest + largest / 2;
            if (free < room) return "the disk is too small";
            put("sub\\filler", std::string(size_t(free - room), 'f'));
            if (statvfs(sub.c_str(), &fsInfo) != 0 || uint64_t(fsInfo.f_bavail) * fsInfo.f_frsize > room + 65536)
                return "the disk was not filled";
            struct stat before{};
            if (stat((sub + "/big_first.bin").c_str(), &before) != 0) return "stat";
            if (linksRefused) {
                plat::CommitSeams seams;
                seams.link = refuseLink;
                plat::setCommitSeams(seams);
            }

            std::string report;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) report += what + "; ";
            };
            CQozPatchDlg dlg(&view, time);
            if (!dlg.onInitDialog()) return "onInitDialog";
            tickUntilUpdateEnds(dlg);
            check(dlg.lastUpdateOk(), "the update did not complete");
            check(dlg.updater().failed().empty(), "a package failed");
            check(get("sub\\big_first.bin") == big && get("sub\\small.txt") == "small", "entries");
            check(get("resVer.md5") == digestBytes(zone.version), "resVer.md5");
            struct stat after{};
            check(stat((sub + "/big_first.bin").c_str(), &after) == 0 && after.st_ino == before.st_ino,
                  "the entry already in place was replaced");
            for (const auto& e : std::filesystem::directory_iterator(sub))
                check(e.path().filename().string().rfind(".qoz-", 0) != 0, "left behind: " + e.path().string());
            return report;
        });
        EXPECT_EQ(error, "");
        EXPECT_EQ(server.hits("/res/sub/pkg.spk"), 0);
    }
}

// The commit of a received package whose old files cannot be linked aside copies them
// aside, which takes as long as the files are large: it runs beside the window's loop,
// whose ticks go on while it is held up (here just before its rename), and the package
// comes in once it ends.
TEST_F(ResUpdCommitTest, TicksGoOnWhileOldFilesAreCopiedAside) {
    static std::mutex lock;
    static std::condition_variable changed;
    static bool held = false, released = false, timedOut = false;
    static std::thread::id seamThread;
    held = released = timedOut = false;
    put("a.bin", randomBytes(1u << 20, 1));
    put("b.txt", "old b");
    Zone zone;
    zone.packages = {{"ab.spk", packImage({{"a.bin", randomBytes(1u << 20, 2)}, {"b.txt", "new b"}})}};
    serve(zone);

    plat::CommitSeams seams;
    seams.link = refuseLink;
    // The package's first rename waits until the test releases it (or, when nothing runs
    // beside the commit to do so, gives up after a while).
    seams.beforeRename = [](const std::string& target) {
        std::unique_lock<std::mutex> guard(lock);
        if (held || target.size() < 6 || target.compare(target.size() - 6, 6, "/a.bin") != 0) return;
        held = true;
        seamThread = std::this_thread::get_id();
        changed.notify_all();
        timedOut = !changed.wait_for(guard, std::chrono::seconds(3), [] { return released; });
    };
    plat::setCommitSeams(seams);

    xVlistUpdater updater(&clock);
    updater.setResAddr(server.url("res/"));
    updater.setDigestFileName("resVer.md5");
    updater.setPackageName("vlist");
    updater.requestRestart();
    int ticksWhileHeld = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (updater.tick() != xVlistUpdater::kStopped && std::chrono::steady_clock::now() < end) {
        std::lock_guard<std::mutex> guard(lock);
        if (held && !released && ++ticksWhileHeld == 3) {
            released = true;
            changed.notify_all();
        }
    }
    ASSERT_EQ(updater.state(), xVlistUpdater::kStopped);
    EXPECT_FALSE(timedOut) << "the commit held a tick";
    EXPECT_NE(seamThread, std::this_thread::get_id());
    EXPECT_EQ(ticksWhileHeld, 3);
    EXPECT_EQ(updater.done().count("ab.spk"), 1u);
    EXPECT_EQ(get("a.bin"), randomBytes(1u << 20, 2));
    EXPECT_EQ(get("b.txt"), "new b");
    EXPECT_EQ(get("ab.spk"), zone.packages[0].image);
    for (const auto& e : std::filesystem::directory_iterator(dir.os()))
        EXPECT_NE(e.path().filename().string().rfind(".qoz-", 0), 0u) << e.path();
}

// The commits of an update run on the window's thread, but for those that copy large old
// files aside, which run on one worker however many of them there are: the threads an
// update starts do not grow with its packages. Each case is an update of count packages
// (entries of entrySizes bytes each, random), over an older version of each or into an
// empty folder, with hard links or with links refused.
struct CommitThreadCase {
    const char* name;
    int count;
    std::vector<size_t> entrySizes;
    bool older, linksRefused;
    uint64_t threads;  // the threads the update starts
};

void PrintTo(const CommitThreadCase& c, std::ostream* os) { *os << c.name; }

class ResUpdCommitThreadTest : public ResUpdCommitTest, public ::testing::WithParamInterface<CommitThreadCase> {};

TEST_P(ResUpdCommitThreadTest, ThreadsStartedDoNotGrowWithThePackages) {
    const CommitThreadCase& c = GetParam();
    static std::mutex lock;
    static std::set<std::thread::id> renamers;
    renamers.clear();
    Zone zone;
    std::vector<std::vector<std::pair<std::string, std::string>>> entries(size_t(c.count));
    for (int i = 0; i < c.count; ++i) {
        const std::string id = std::to_string(i);
        for (size_t k = 0; k < c.entrySizes.size(); ++k) {
            const std::string entry = "e" + id + "_" + std::to_string(k) + ".bin";
            entries[size_t(i)].push_back({entry, randomBytes(c.entrySizes[k], unsigned(i * 16 + k))});
            if (c.older) put("d\\" + entry, randomBytes(c.entrySizes[k], unsigned(100000 + i * 16 + k)));
        }
        zone.packages.push_back({"d\\p" + id + ".spk", packImage(entries[size_t(i)])});
        if (c.older) put("d\\p" + id + ".spk", packImage({{"e" + id + "_0.bin", "older"}}));
    }
    serve(zone);
    plat::CommitSeams seams;
    if (c.linksRefused) seams.link = refuseLink;
    seams.beforeRename = [](const std::string& target) {
        std::lock_guard<std::mutex> guard(lock);
        if (target.find("/d/") != std::string::npos) renamers.insert(std::this_thread::get_id());
    };
    plat::setCommitSeams(seams);

    const uint64_t before = WorkerThread::threadsStarted();
    {
        xVlistUpdater updater(&clock);
        runUpdaterToItsEnd(updater, server.url("res/"));
        EXPECT_EQ(updater.done().size(), size_t(c.count));
        EXPECT_TRUE(updater.failed().empty());
    }
    EXPECT_EQ(WorkerThread::threadsStarted() - before, c.threads);
    // Commits on the tick rename on this thread; those on the worker, on the worker.
    ASSERT_EQ(renamers.size(), 1u);
    EXPECT_EQ(*renamers.begin() == std::this_thread::get_id(), c.threads == 0);
    for (int i = 0; i < c.count; ++i) {
        const std::string id = std::to_string(i);
        for (const auto& [entry, bytes] : entries[size_t(i)]) ASSERT_EQ(get("d\\" + entry), bytes) << entry;
        ASSERT_EQ(get("d\\p" + id + ".spk"), zone.packages[size_t(i)].image) << id;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.os("d")))
        EXPECT_NE(e.path().filename().string().rfind(".qoz-", 0), 0u) << e.path();
}

std::string commitThreadCaseName(const ::testing::TestParamInfo<CommitThreadCase>& param) {
    return param.param.name;
}

const size_t kLargeOld = 2 * xVlistUpdater::kCopyOnTickLimit;

INSTANTIATE_TEST_SUITE_P(
    Cases, ResUpdCommitThreadTest,
    ::testing::Values(
        CommitThreadCase{"OneEntryReplacedWithLinks", 200, {256}, true, false, 0},
        CommitThreadCase{"OneEntryReplacedLinksRefused", 200, {256}, true, true, 0},
        CommitThreadCase{"FreshInstall", 200, {256}, false, false, 0},
        CommitThreadCase{"SmallOldFilesLinksRefused", 200, {256, 256}, true, true, 0},
        CommitThreadCase{"LargeAndSmallWithLinks", 1, {kLargeOld, 16}, true, false, 0},
        CommitThreadCase{"LargeAndSmallLinksRefused", 1, {kLargeOld, 16}, true, true, 1},
        CommitThreadCase{"TwentyLargeAndSmallLinksRefused", 20, {kLargeOld, 16}, true, true, 1}),
    commitThreadCaseName);

} // namespace
