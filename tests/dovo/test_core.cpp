#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "dovo/xCore.h"
#include "dovo/xEvent.h"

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
        c = c;
        EXPECT_EQ(a.useCount(), 2);
    }
    EXPECT_EQ(Counted::alive, 0);

    xSharedPtr<Counted> none(nullptr);
    xSharedPtr<Counted> copy(none);
    EXPECT_EQ(copy.useCount(), 0);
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

TEST(xTimer, ProcessorChoiceAndProgress) {
    EXPECT_EQ(xTimer::chooseProcessor(0b1100), 0b0100u);
    EXPECT_EQ(xTimer::chooseProcessor(0), 1u);
    xTimer t;
    EXPECT_NE(t.processorMask, 0u);
    const uint32_t a = t.milliseconds();
    plat::sleepMs(30);
    const uint32_t b = t.milliseconds();
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b, 10000u);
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
