#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dovo/xCore.h"
#include "dovo/xEvent.h"
#include "dovo/transfer/xDownload.h"
#include "dovo/xMD5.h"

TEST(xException, ReportText) {
    struct Case { int code; int line; const char* expected; } cases[] = {
        {1, 0, "dOvo EXCEPTION(1): msg in det"},
        {1, -5, "dOvo EXCEPTION(1): msg in det"},
        {7, 42, "dOvo EXCEPTION(7): msg in det at .\\QozPatchDlgResUpd (line 42)"},
    };
    for (const Case& c : cases) {
        xException e(c.code, "msg", "det", ".\\QozPatchDlgResUpd", c.line);
        EXPECT_EQ(e.text(), c.expected);
        EXPECT_STREQ(e.what(), c.expected);
    }
}

TEST(xException, CopyRebuildsSameText) {
    xException e(1, "m", "[unknown]", "f", 3);
    const std::string first = e.text();
    xException copy(e);
    EXPECT_EQ(copy.text(), first);
    EXPECT_EQ(copy.code(), 1);
    EXPECT_EQ(copy.line(), 3);
    try {
        throw copy;
    } catch (const std::exception& caught) {
        EXPECT_EQ(std::string(caught.what()), first);
    }
}

TEST(xDataBuffer, Growth) {
    xDataBuffer b;
    EXPECT_TRUE(b.reserve(10));
    EXPECT_EQ(b.capacity, 15u);
    xDataBuffer big;
    // Only the capacity arithmetic matters here; 267 MB is fine to allocate lazily.
    EXPECT_TRUE(big.reserve(200000000u));
    EXPECT_EQ(big.capacity, 200000000u + 67108864u);
}

TEST(xDataBuffer, RefusesWrapPast4GiB) {
    xDataBuffer b;
    // need / 2 capped at 64 MiB added to a need near 2^32 wraps: refused.
    EXPECT_FALSE(b.reserve(0xFFFFFF00u));
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.data_, nullptr);
    ASSERT_NE(b.append("abcd", 4), nullptr);
    b.size = 0xFFFFFFFEu;  // pretend: the addition itself would carry
    EXPECT_EQ(b.append("abcd", 4), nullptr);
    EXPECT_EQ(b.size, 0xFFFFFFFEu);
    b.size = 4;
}

TEST(xDataBuffer, AppendAndData) {
    xDataBuffer b;
    EXPECT_EQ(b.append("x", 0), nullptr);
    EXPECT_EQ(b.size, 0u);
    uint8_t* room = b.append(nullptr, 8);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(b.size, 8u);
    room[0] = 'q';
    uint8_t* more = b.append("abc", 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(more), 3), "abc");
    EXPECT_EQ(b.data()[0], 'q');
    b.zero();
    EXPECT_EQ(b.data()[0], 0);

    xDataBuffer empty;
    empty.reserve(100);
    EXPECT_EQ(empty.data(), nullptr);  // size 0: no data even with storage

    b.release();
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.size, 11u);  // release keeps the size
    EXPECT_NE(b.data(), nullptr);  // asking again allocates for that size
    EXPECT_GE(b.capacity, 11u);
}

// Makes the next operator new of this thread throw (off: no longer); false where that
// cannot be done (tests/dovo/failing_new.cpp).
bool failNextNew(bool on = true);

namespace {
struct Counted {
    static int alive;
    Counted() { ++alive; }
    virtual ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(xSharedPtr, CountsAndReleases) {
    {
        xSharedPtr<Counted> a(new Counted);
        EXPECT_EQ(a.useCount(), 1);
        {
            xSharedPtr<Counted> b(a);
            EXPECT_EQ(a.useCount(), 2);
            b.release();  // explicit release, then the destructor: one drop only
            EXPECT_TRUE(b.isNull());
            EXPECT_EQ(a.useCount(), 1);
        }
        EXPECT_EQ(Counted::alive, 1);
        xSharedPtr<Counted> c(new Counted);
        c = a;  // assignment drops c's object
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(a.useCount(), 2);
        xSharedPtr<Counted>& alias = c;  // self-assignment through a reference
        c = alias;
        EXPECT_EQ(a.useCount(), 2);
    }
    EXPECT_EQ(Counted::alive, 0);

    xSharedPtr<Counted> none(nullptr);
    xSharedPtr<Counted> copy(none);
    EXPECT_EQ(copy.useCount(), 0);
}

TEST(xSharedPtr, ObjectGoesWhenItsCountCannotBeAllocated) {
    Counted* p = new Counted;
    bool armed = false, threw = false;
    try {
        armed = failNextNew();
        xSharedPtr<Counted> s(p);  // not armed: s takes p and deletes it
        asm volatile("" : : "g"(&s) : "memory");  // the count's allocation may not be left out
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    failNextNew(false);
    if (!armed) GTEST_SKIP() << "the sanitizer build keeps its own allocator";
    EXPECT_TRUE(threw);
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Clamp, BoundsInEitherOrder) {
    struct Case { int v, a, b, expected; } cases[] = {
        {5, 10, 0, 5}, {-3, 10, 0, 0}, {12, 0, 10, 10}, {-1, 0, 10, 0}, {11, 10, 0, 10}, {4, 4, 4, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp(c.v, c.a, c.b), c.expected) << c.v << " " << c.a << " " << c.b;
}

TEST(xMutex, CreateWaitClose) {
    xMutex never;
    EXPECT_FALSE(never.wait(0));

    xMutex m;
    EXPECT_TRUE(m.create("QozCoreTestMutex"));
    EXPECT_FALSE(m.create("QozCoreTestMutex"));
    EXPECT_TRUE(m.tryLock());

    // A second handle on the same name cannot take it while the first holds it.
    xMutex other;
    EXPECT_TRUE(other.create("QozCoreTestMutex"));
    EXPECT_FALSE(other.wait(20));
    m.unlock();
    EXPECT_TRUE(other.tryLock());
    other.close();
    EXPECT_TRUE(other.create("QozCoreTestMutex"));  // closing makes it creatable again
    EXPECT_TRUE(m.tryLock());
}

TEST(xMutex, AbandonedByADeadOwnerCountsAsAcquired) {
    // A child process takes the mutex and dies without releasing it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        xMutex m;
        if (!m.create("QozAbandoned") || !m.tryLock()) _exit(1);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));  // it held the mutex when it died
    xMutex m;
    ASSERT_TRUE(m.create("QozAbandoned"));
    EXPECT_TRUE(m.wait(1000));
}

TEST(xMutex, OwnerWaitsTwiceAndUnlocksTwice) {
    xMutex m, other;
    ASSERT_TRUE(m.create("QozRecursive"));
    ASSERT_TRUE(other.create("QozRecursive"));
    EXPECT_TRUE(m.wait(0));
    EXPECT_TRUE(m.wait(0));
    m.unlock();
    EXPECT_FALSE(other.tryLock());  // still held once
    m.unlock();
    EXPECT_TRUE(other.tryLock());
}

namespace {
// Where a named mutex keeps its lock file.
std::string lockFileOf(const std::string& name) {
    const char* dir = getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    std::string folder = (dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) ? dir : "/tmp";
    const char* prefix = getenv("QOZ_OBJECT_PREFIX");
    return folder + "/qoz-" + std::to_string(getuid()) + "-" + (prefix ? prefix : "") + name + ".lock";
}
bool exists(const std::string& osPath) {
    struct stat st{};
    return lstat(osPath.c_str(), &st) == 0;
}
}  // namespace

TEST(xMutex, LastHandleClosedRemovesTheLockFile) {
    const std::string file = lockFileOf("QozLockFile");
    {
        xMutex m, other;
        ASSERT_TRUE(m.create("QozLockFile"));
        ASSERT_TRUE(m.wait(0));
        ASSERT_TRUE(other.create("QozLockFile"));
        EXPECT_TRUE(exists(file));
        other.close();  // m still holds it: the file stays
        EXPECT_TRUE(exists(file));
        m.unlock();
        EXPECT_TRUE(exists(file));
        m.close();
        EXPECT_FALSE(exists(file));
        // A handle opened before the file went still excludes later ones.
        ASSERT_TRUE(m.create("QozLockFile"));
        ASSERT_TRUE(other.create("QozLockFile"));
        xMutex third;
        ASSERT_TRUE(third.create("QozLockFile"));
        third.close();  // nobody held it: removed, though m and other are open
        EXPECT_FALSE(exists(file));
        EXPECT_TRUE(m.wait(0));     // on the removed file: opens the name afresh
        EXPECT_TRUE(exists(file));
        EXPECT_FALSE(other.wait(0));
        m.unlock();
        EXPECT_TRUE(other.wait(0));
    }
    EXPECT_FALSE(exists(file));
    for (const char* name : {"QozCoreTestMutex", "QozAbandoned", "QozRecursive"})
        EXPECT_FALSE(exists(lockFileOf(name))) << name;
}

TEST(xMutex, TwoProcessesNeverHoldItTogether) {
    // Both processes create, take, release and close the mutex in a loop, so the lock
    // file is removed and made again all the time; at most one may hold it at once.
    void* shared = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* holders = static_cast<std::atomic<int>*>(shared);
    auto* overlaps = holders + 1;
    holders->store(0);
    overlaps->store(0);
    auto loop = [&] {
        for (int i = 0; i < 300; ++i) {
            xMutex m;
            if (!m.create("QozContended") || !m.wait(0xFFFFFFFFu)) {
                overlaps->fetch_add(1000);
                return;
            }
            if (holders->fetch_add(1) != 0) overlaps->fetch_add(1);
            sched_yield();
            holders->fetch_sub(1);
            m.unlock();
        }
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        loop();
        _exit(0);
    }
    loop();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(overlaps->load(), 0);
    EXPECT_FALSE(exists(lockFileOf("QozContended")));
    munmap(shared, 64);
}

namespace {
// A clock the test moves by hand: a 1 MHz counter and a tick count, both in ms here.
struct FakeClock {
    static int64_t counterTicks;
    static uint32_t tick;
    static int64_t counter() { return counterTicks; }
    static int64_t frequency() { return 1000000; }
    static uint32_t tickCount() { return tick; }
    static constexpr xTimerClock clock{&counter, &frequency, &tickCount};
};
int64_t FakeClock::counterTicks = 0;
uint32_t FakeClock::tick = 0;
}  // namespace

TEST(xTimer, DriftCorrection) {
    // Each reading sets the counter and the tick count (in ms since the reset) and
    // expects the timer's milliseconds.
    struct Reading { int64_t counterMs; uint32_t tickMs; uint32_t expected; };
    struct Case { const char* what; uint32_t tickAtReset; std::vector<Reading> readings; } cases[] = {
        {"in step", 5000, {{500, 500, 500}, {1000, 1000, 1000}}},
        {"ahead by exactly 100 ms is tolerated", 5000, {{600, 500, 600}}},
        {"behind by exactly 100 ms is tolerated", 5000, {{1000, 1100, 1000}}},
        {"ahead by 101 ms is corrected", 5000, {{601, 500, 500}, {701, 600, 600}}},
        {"behind by 101 ms is corrected", 5000, {{1000, 1101, 1101}}},
        // A counter leap is removed at most up to the time since the previous reading:
        // the 80 ms tolerated before stay, the result does not go back.
        {"leap capped at the time since the last reading", 5000,
         {{1080, 1000, 1080}, {1130, 1000, 1080}}},
        {"big leap between readings", 5000, {{1000, 1000, 1000}, {6000, 1100, 1100}, {6100, 1200, 1200}}},
        // A lagging counter is moved back whole, however short the time since the last
        // reading; later readings run from the moved start.
        {"lagging counter moved back whole", 5000, {{100, 100, 100}, {110, 5110, 5110}, {210, 5210, 5210}}},
        {"tick count wraps", 0xFFFFFF00u, {{1000, 1000, 1000}, {3000, 3000, 3000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t base = 987654321;
        FakeClock::counterTicks = base;
        FakeClock::tick = c.tickAtReset;
        xTimer t(FakeClock::clock);
        EXPECT_EQ(t.frequency, 1000000);
        EXPECT_EQ(t.tickAtReset, c.tickAtReset);
        for (const Reading& r : c.readings) {
            FakeClock::counterTicks = base + r.counterMs * 1000;
            FakeClock::tick = c.tickAtReset + r.tickMs;
            EXPECT_EQ(t.milliseconds(), r.expected) << "counter " << r.counterMs << " tick " << r.tickMs;
        }
    }
}

TEST(xTimer, SecondsAndReset) {
    FakeClock::counterTicks = 0;
    FakeClock::tick = 100;
    xTimer t(FakeClock::clock);
    const uint32_t processor = t.processorMask;
    EXPECT_NE(processor, 0u);
    FakeClock::counterTicks = 1500 * 1000;
    FakeClock::tick = 1600;
    EXPECT_FLOAT_EQ(t.seconds(), 1.5f);
    t.reset();  // restarts at 0 on the same processor
    EXPECT_EQ(t.processorMask, processor);
    EXPECT_EQ(t.lastElapsed, 0);
    FakeClock::counterTicks += 250 * 1000;
    FakeClock::tick += 250;
    EXPECT_EQ(t.milliseconds(), 250u);
}

TEST(xTimer, ProcessorChoiceAndPlatformClock) {
    EXPECT_EQ(xTimer::chooseProcessor(0b1100), 0b0100u);
    EXPECT_EQ(xTimer::chooseProcessor(0), 1u);
    EXPECT_EQ(xTimer::chooseProcessor(0x80000000u), 0x80000000u);
    // The thread is pinned only for each reading: its affinity is as before afterwards.
    const uint32_t before = plat::setThreadAffinity(0);
    xTimer t;
    EXPECT_NE(t.processorMask, 0u);
    const uint32_t a = t.milliseconds();
    EXPECT_LE(a, t.milliseconds());
    EXPECT_EQ(plat::setThreadAffinity(0), before);
}

namespace {
struct Sink {
    int calls = 0;
    bool onFile(int* v) { calls += *v; return true; }
};
struct CountedListener : TBaseListener1Args<bool, int*> {
    static int deleted;
    ~CountedListener() override { ++deleted; }
    bool invoke(int*) override { return true; }
};
int CountedListener::deleted = 0;
}  // namespace

TEST(xEvent, SingleListenerOwnership) {
    CountedListener::deleted = 0;
    xEvent1Args<bool, int*> ev;
    int one = 1;
    EXPECT_FALSE(ev.fire(&one));  // no listener: default result
    auto* l = new CountedListener;
    ev.setListener(l);
    ev.setListener(l);  // the same listener again: kept, not deleted
    EXPECT_EQ(CountedListener::deleted, 0);
    EXPECT_TRUE(ev.fire(&one));
    ev.setListener(new CountedListener);
    EXPECT_EQ(CountedListener::deleted, 1);
    ev.setListener(nullptr);
    EXPECT_EQ(CountedListener::deleted, 2);
    EXPECT_FALSE(ev.fire(&one));

    Sink s;
    ev.setListener(makeListener(&s, &Sink::onFile));
    int three = 3;
    EXPECT_TRUE(ev.fire(&three));
    EXPECT_EQ(s.calls, 3);
    TListener1ArgsMf<Sink, bool, int*> unbound(nullptr, &Sink::onFile);
    EXPECT_FALSE(unbound.invoke(&three));
}

namespace {
// Stands where the resource updater stands: its three member functions go onto the
// download engine's events through the named makers.
struct Updater {
    std::vector<std::string> seen;
    bool onFile(xDownload::ResInfo* info) {
        seen.push_back("file " + info->name);
        return info->state == xDownload::kDone;
    }
    bool onMd5(xDownload::ResInfo* info, xMD5Version& versions) {
        seen.push_back("md5 " + info->name);
        return versions.count(info->name) != 0;
    }
    void onProgress(xDownload::ResInfo* info) { seen.push_back("progress " + info->name); }
};
}  // namespace

TEST(xEvent, NamedListenerMakersBindTheUpdatersMembers) {
    Updater u;
    xEvent1Args<bool, xDownload::ResInfo*> fileEvent;
    xEvent2Args<bool, xDownload::ResInfo*, xMD5Version&> md5Event;
    xEvent1Args<void, xDownload::ResInfo*> progressEvent;
    fileEvent.setListener(makeFileListener(&u, &Updater::onFile));
    md5Event.setListener(makeMd5Listener(&u, &Updater::onMd5));
    progressEvent.setListener(makeProgressListener(&u, &Updater::onProgress));

    xDownload::ResInfo info;
    info.name = "res\\a.spk";
    info.state = xDownload::kDone;
    xMD5Version versions;
    versions[info.name] = xMD5Digest();
    progressEvent.fire(&info);
    EXPECT_TRUE(fileEvent.fire(&info));
    EXPECT_TRUE(md5Event.fire(&info, versions));
    versions.clear();
    EXPECT_FALSE(md5Event.fire(&info, versions));
    EXPECT_EQ(u.seen, (std::vector<std::string>{"progress res\\a.spk", "file res\\a.spk",
                                                "md5 res\\a.spk", "md5 res\\a.spk"}));
}

namespace {
struct Recorder {
    std::vector<int>* log;
    int id;
    void on(int v) { log->push_back(id * 100 + v); }
};
}  // namespace

TEST(xEventHandler, MultiListener) {
    xEventHandler1Args<void, int> h;
    h.fire(1);  // no list: nobody is called
    h.clear();  // never had a listener: nothing happens
    EXPECT_EQ(h.count(), 0u);

    std::vector<int> log;
    Recorder a{&log, 1}, b{&log, 2};
    h.add(makeListener(&a, &Recorder::on));
    h.add(makeListener(&b, &Recorder::on));
    h.fire(7);
    EXPECT_EQ(log, (std::vector<int>{107, 207}));  // list order
    h.clear();
    EXPECT_EQ(h.count(), 0u);
    h.fire(8);
    EXPECT_EQ(log.size(), 2u);
    h.add(makeListener(&a, &Recorder::on));  // the destructor deletes what is left
}
