#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sysobj.h"
#include "platform/shm.h"
#include "support/shm_check.h"
#include "support/small_shm.h"

namespace {

// Objects of this process's own table, attached by handle value the way a peer does.
class SysObjects : public testsupport::NoLeftoverShm {
protected:
    void TearDown() override {
        plat::destroyObjectTable();
        testsupport::NoLeftoverShm::TearDown();
    }
    const uint32_t self_ = plat::currentProcessId();
};

TEST_F(SysObjects, HandlesNameObjectsOfTheirKindOnly) {
    const uint32_t mutex = plat::createSysMutex();
    const uint32_t event = plat::createSysEvent();
    ASSERT_NE(mutex, 0u);
    ASSERT_NE(event, 0u);
    plat::SysMutex m;
    plat::SysEvent e;
    EXPECT_TRUE(m.attach(self_, mutex));
    EXPECT_TRUE(e.attach(self_, event));
    EXPECT_FALSE(m.attach(self_, event)) << "an event is not a mutex";
    EXPECT_FALSE(e.attach(self_, mutex)) << "a mutex is not an event";
    for (uint32_t bad : {0u, event + 1, (plat::kTableSlots + 1) * 4, 0xFFFFFFFCu})
        EXPECT_FALSE(e.attach(self_, bad)) << bad;
    EXPECT_FALSE(e.attach(0, event)) << "pid 0";
    EXPECT_FALSE(e.attach(0x7FFFFFF0u, event)) << "no such process";
    EXPECT_EQ(e.wait(0), plat::WaitResult::Failed) << "not attached";
    EXPECT_EQ(m.lock(0), plat::WaitResult::Failed) << "not attached";
    // A closed object can no longer be attached.
    plat::closeSysObject(event);
    EXPECT_FALSE(e.attach(self_, event));
}

TEST_F(SysObjects, FullTableRefusesAndReusesFreedSlots) {
    std::set<uint32_t> handles;
    for (uint32_t i = 0; i < plat::kTableSlots; ++i) {
        const uint32_t h = i % 2 ? plat::createSysEvent() : plat::createSysMutex();
        ASSERT_NE(h, 0u) << i;
        EXPECT_TRUE(handles.insert(h).second) << "handle values are distinct";
    }
    EXPECT_EQ(plat::createSysEvent(), 0u) << "table full";
    const uint32_t freed = *std::next(handles.begin(), 7);
    plat::closeSysObject(freed);
    EXPECT_EQ(plat::createSysEvent(), freed);
}

// An auto-reset event: a set before the wait is kept, one wait consumes it, and a set
// from another thread wakes a waiter.
TEST_F(SysObjects, EventIsAutoReset) {
    const uint32_t handle = plat::createSysEvent();
    plat::SysEvent a, b;
    ASSERT_TRUE(a.attach(self_, handle));
    ASSERT_TRUE(b.attach(self_, handle));
    EXPECT_EQ(a.wait(0), plat::WaitResult::TimedOut);
    EXPECT_TRUE(b.set());
    EXPECT_TRUE(b.set());
    EXPECT_EQ(a.wait(0), plat::WaitResult::Signaled);
    EXPECT_EQ(a.wait(10), plat::WaitResult::TimedOut) << "two sets, one signal";
    std::thread setter([&] {
        plat::sleepMs(30);
        b.set();
    });
    EXPECT_EQ(a.wait(plat::kInfiniteWait), plat::WaitResult::Signaled);
    setter.join();
}

} // namespace

// An owner whose table is sized but not written (a foreign owner, or one caught between
// the two steps) on a full /dev/shm: attaching must fail, not touch the unbacked table.
TEST(SysObjectsOnFullShm, UnbackedTableOfALivingOwnerIsNotAttached) {
    const auto run = testsupport::runWithSmallShm(128 * 1024, []() -> std::string {
        testsupport::ForkedPeer owner([] {
            static plat::SharedMapping table;  // kept until the process is killed
            return table.create(plat::objectTableName(plat::currentProcessId()), 64 * 1024) ==
                   plat::SharedMapping::Ok;
        });
        if (!owner.started()) return "owner did not start";
        testsupport::fillDevShm();
        plat::SysMutex m;
        plat::SysEvent e;
        if (m.attach(uint32_t(owner.pid()), 4) || e.attach(uint32_t(owner.pid()), 8))
            return "attached to an object in an unwritten table";
        return "";
    });
    if (!run.ran) GTEST_SKIP() << "no private tmpfs: " << run.skipReason;
    EXPECT_EQ(run.error, "");
}
