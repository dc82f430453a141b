#include "platform/shm.h"
#include "platform/os.h"
#include "support/shm_check.h"
#include "support/small_shm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using plat::SharedMapping;

namespace {

bool onDisk(const std::string& name) {
    struct stat st{};
    return stat(("/dev/shm" + plat::sharedObjectName(name)).c_str(), &st) == 0;
}

// A child process that creates a named object, writes a mark into it and waits to be
// killed; it never closes the object, as a crashing peer would not.
class OwnerChild {
public:
    explicit OwnerChild(const std::string& name) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            SharedMapping m;
            char ok = m.create(name, 65536, 4096) == SharedMapping::Ok ? 'y' : 'n';
            if (ok == 'y') std::memcpy(m.data(), "child", 6);
            if (write(fds[1], &ok, 1) != 1) _exit(1);
            for (;;) pause();
        }
        ::close(fds[1]);
        char c = 0;
        ready_ = pid_ > 0 && read(fds[0], &c, 1) == 1 && c == 'y';
        ::close(fds[0]);
    }
    ~OwnerChild() { kill(); }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

class SharedMappingTest : public testsupport::NoLeftoverShm {};

} // namespace

TEST(SharedObjectName, PrefixEscapesAndHashesLongNames) {
    const std::string prefix = plat::sharedObjectPrefix();
    EXPECT_EQ(prefix.rfind("qoz-", 0), 0u);
    EXPECT_NE(prefix.find(getenv("QOZ_OBJECT_PREFIX")), std::string::npos);

    EXPECT_EQ(plat::sharedObjectName("pipe"), "/" + prefix + "pipe");
    // '/' may not appear inside a name; escaping keeps different names apart.
    EXPECT_EQ(plat::sharedObjectName("a/b"), "/" + prefix + "a%2Fb");
    EXPECT_NE(plat::sharedObjectName("a/b"), plat::sharedObjectName("a%2Fb"));
    EXPECT_NE(plat::sharedObjectName("a/b"), plat::sharedObjectName("a_b"));

    const std::string longA(400, 'x'), longB = std::string(399, 'x') + "y";
    const std::string a = plat::sharedObjectName(longA), b = plat::sharedObjectName(longB);
    EXPECT_LE(a.size(), 256u);  // "/" + at most 255 bytes
    EXPECT_NE(a, b);
    EXPECT_EQ(a, plat::sharedObjectName(longA));
}

TEST_F(SharedMappingTest, CreateOpenAndCreatorUnlinksOnClose) {
    SharedMapping creator, opener;
    ASSERT_EQ(creator.create("roundtrip", 1 << 20, 4096), SharedMapping::Ok);
    EXPECT_TRUE(creator.isCreator());
    EXPECT_EQ(creator.ownerPid(), plat::currentProcessId());
    EXPECT_EQ(creator.size(), 1u << 20);
    EXPECT_TRUE(onDisk("roundtrip"));
    std::memcpy(creator.data(), "hello", 6);

    ASSERT_EQ(opener.open("roundtrip"), SharedMapping::Ok);
    EXPECT_FALSE(opener.isCreator());
    EXPECT_EQ(opener.ownerPid(), plat::currentProcessId());
    EXPECT_EQ(opener.size(), 1u << 20);
    EXPECT_STREQ(reinterpret_cast<char*>(opener.data()), "hello");
    EXPECT_EQ(plat::sharedMappingOwner("roundtrip"), plat::currentProcessId());

    // A second creator of a living name fails and leaves the object alone.
    SharedMapping second;
    EXPECT_EQ(second.create("roundtrip", 4096), SharedMapping::Exists);
    EXPECT_FALSE(second.isOpen());
    EXPECT_STREQ(reinterpret_cast<char*>(opener.data()), "hello");

    // The opener closing leaves the name; the creator closing removes it, while a
    // view still mapped elsewhere stays usable.
    SharedMapping other;
    ASSERT_EQ(other.open("roundtrip"), SharedMapping::Ok);
    other.close();
    EXPECT_TRUE(onDisk("roundtrip"));
    creator.close();
    EXPECT_FALSE(onDisk("roundtrip"));
    EXPECT_STREQ(reinterpret_cast<char*>(opener.data()), "hello");
    EXPECT_EQ(other.open("roundtrip"), SharedMapping::Absent);
}

TEST_F(SharedMappingTest, OpenRefusesMissingAndTooSmallObjects) {
    SharedMapping m;
    EXPECT_EQ(m.open("missing"), SharedMapping::Absent);
    EXPECT_EQ(m.open(""), SharedMapping::Absent);

    SharedMapping small;
    ASSERT_EQ(small.create("small", 4096), SharedMapping::Ok);
    EXPECT_EQ(m.open("small", 8192), SharedMapping::Failed);
    EXPECT_FALSE(m.isOpen());
    EXPECT_EQ(m.open("small", 4096), SharedMapping::Ok);

    EXPECT_EQ(m.create("zero", 0), SharedMapping::Failed);
    EXPECT_EQ(m.create("overcommit", 4096, 8192), SharedMapping::Failed);
    EXPECT_FALSE(onDisk("zero"));
    EXPECT_FALSE(onDisk("overcommit"));
}

TEST_F(SharedMappingTest, ReservedMemoryIsCommittedOnlyOnDemand) {
    SharedMapping m;
    ASSERT_EQ(m.create("sparse", 64u << 20, 65536), SharedMapping::Ok);
    const uint64_t base = m.committedBytes();
    EXPECT_GE(base, 65536u);
    EXPECT_LT(base, 1u << 20);  // 64 MiB reserved, almost nothing taken

    EXPECT_TRUE(m.commit(32u << 20, 1u << 20));
    EXPECT_GE(m.committedBytes(), base + (1u << 20));
    EXPECT_LT(m.committedBytes(), base + (2u << 20));
    m.data()[(32u << 20) + 5] = 7;  // committed memory is usable

    // Ranges outside the object are refused.
    EXPECT_FALSE(m.commit(64u << 20, 1));
    EXPECT_FALSE(m.commit((64u << 20) - 10, 11));
    EXPECT_FALSE(m.commit(1, UINT64_MAX));
    EXPECT_TRUE(m.commit(0, 0));

    SharedMapping closed;
    EXPECT_FALSE(closed.commit(0, 1));
    EXPECT_EQ(closed.committedBytes(), 0u);
}

TEST_F(SharedMappingTest, UnnamedMappingIsPrivate) {
    SharedMapping m;
    const auto before = testsupport::leftoverSharedObjects();
    ASSERT_EQ(m.create("", 1 << 20, 4096), SharedMapping::Ok);
    EXPECT_TRUE(m.isOpen());
    EXPECT_EQ(testsupport::leftoverSharedObjects(), before);
    m.data()[0] = 1;
    EXPECT_TRUE(m.commit(1 << 19, 4096));
}

TEST_F(SharedMappingTest, LivingOtherOwnerIsSeenAndDeadOwnerIsStale) {
    {
        OwnerChild child("owned");
        ASSERT_TRUE(child.ready());
        EXPECT_EQ(plat::sharedMappingOwner("owned"), uint32_t(child.pid()));
        EXPECT_FALSE(plat::removeStaleSharedMapping("owned"));

        SharedMapping m;
        ASSERT_EQ(m.open("owned"), SharedMapping::Ok);
        EXPECT_EQ(m.ownerPid(), uint32_t(child.pid()));
        EXPECT_STREQ(reinterpret_cast<char*>(m.data()), "child");
        SharedMapping c;
        EXPECT_EQ(c.create("owned", 4096), SharedMapping::Exists);

        child.kill();
        // The name is still there, but nobody owns it: openers see nothing.
        EXPECT_TRUE(onDisk("owned"));
        EXPECT_EQ(plat::sharedMappingOwner("owned"), 0u);
        SharedMapping late;
        EXPECT_EQ(late.open("owned"), SharedMapping::Absent);
        // A view mapped before the owner died still works.
        EXPECT_STREQ(reinterpret_cast<char*>(m.data()), "child");

        // A creator replaces the stale object with a fresh, zeroed one.
        ASSERT_EQ(c.create("owned", 4096, 4096), SharedMapping::Ok);
        EXPECT_EQ(c.data()[0], 0);
        EXPECT_EQ(plat::sharedMappingOwner("owned"), plat::currentProcessId());
    }
    EXPECT_FALSE(onDisk("owned"));

    // Stale names can also be removed by anyone who finds them.
    OwnerChild child("abandoned");
    ASSERT_TRUE(child.ready());
    child.kill();
    EXPECT_TRUE(onDisk("abandoned"));
    EXPECT_TRUE(plat::removeStaleSharedMapping("abandoned"));
    EXPECT_FALSE(onDisk("abandoned"));
    EXPECT_FALSE(plat::removeStaleSharedMapping("abandoned"));
}


// On a full /dev/shm a creator's commit fails. Until then an opener must not find the
// object sized but unbacked: touching its first page would kill the opener (SIGBUS).
// The creator runs in a second process, over and over, while this one polls.
TEST(SharedMappingOnFullShm, FailingCreatorIsNeverSeenSizedButUnbacked) {
    struct Case {
        const char* what;
        uint64_t size, commitBytes;
    } cases[] = {
        {"committed whole", 8192, 8192},
        {"first page committed", 1 << 20, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = testsupport::runWithSmallShm(128 * 1024, [&]() -> std::string {
            testsupport::fillDevShm();
            testsupport::ForkedPeer creator(
                [&] {
                    uint32_t created = 0;
                    for (const uint32_t end = plat::tickCount() + 300; int32_t(plat::tickCount() - end) < 0;) {
                        SharedMapping m;
                        created += m.create("race", c.size, c.commitBytes) == SharedMapping::Ok;
                    }
                    return created == 0;
                },
                false);
            if (!creator.started()) return "creator did not start";
            uint32_t seen = 0;
            for (const uint32_t end = plat::tickCount() + 300; int32_t(plat::tickCount() - end) < 0;) {
                SharedMapping m;
                if (m.open("race") == SharedMapping::Ok) seen += *static_cast<volatile uint8_t*>(m.data()) + 1;
            }
            if (seen) return "an object whose creator failed was opened";
            if (!creator.finishedCleanly()) return "creator failed";
            return "";
        });
        if (!run.ran) GTEST_SKIP() << "no private tmpfs: " << run.skipReason;
        EXPECT_EQ(run.error, "");
    }
}
