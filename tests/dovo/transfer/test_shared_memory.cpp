#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "dovo/xPipe.h"
#include "dovo/transfer/xSharedMemory.h"
#include "platform/os.h"
#include "platform/shm.h"
#include "platform/sysobj.h"
#include "support/peer.h"
#include "support/shm_check.h"
#include "support/small_shm.h"

namespace {

constexpr uint64_t kContextBytes = sizeof(SharedMemoryHeader) + sizeof(SynCtxBlock);

// The stand-in background process (tools/daemon_standin), started with posix_spawn;
// asked to end (it removes its names) when the test is over.
class StandIn : public testsupport::Peer {
public:
    explicit StandIn(const std::vector<std::string>& args) { start("daemon_standin", args); }
    ~StandIn() {
        if (running()) stop();
    }
    bool ready() { return waitLine("READY "); }
};

// Tests that make their own contexts in this process; they drop this process's
// object table at the end, so that nothing stays in /dev/shm.
class SynCtx : public testsupport::NoLeftoverShm {
protected:
    void TearDown() override {
        owner_.close();
        plat::destroyObjectTable();
        testsupport::NoLeftoverShm::TearDown();
    }

    // Creates a context mapping owned by this process; tweak may damage it.
    void makeContext(const std::string& name,
                     const std::function<void(SharedMemoryHeader&, SynCtxBlock&)>& tweak = {},
                     uint64_t mappingBytes = kContextBytes) {
        ASSERT_EQ(owner_.create(name, mappingBytes, mappingBytes), plat::SharedMapping::Ok);
        if (mappingBytes < kContextBytes) return;
        header_ = reinterpret_cast<SharedMemoryHeader*>(owner_.data());
        block_ = reinterpret_cast<SynCtxBlock*>(owner_.data() + sizeof(SharedMemoryHeader));
        block_->magic = kSynCtxMagic;
        block_->ownerPid = plat::currentProcessId();
        block_->mutex = plat::createSysMutex();
        block_->requestEvent = plat::createSysEvent();
        block_->replyEvent = plat::createSysEvent();
        header_->userCount = 5;
        header_->dataSize = sizeof(SynCtxBlock);
        if (tweak) tweak(*header_, *block_);
    }

    plat::SharedMapping owner_;
    SharedMemoryHeader* header_ = nullptr;
    SynCtxBlock* block_ = nullptr;
};

TEST(toObjectName, ReplacesSeparatorsAndDots) {
    struct Case { std::string in, out; } cases[] = {
        {"a\\b/c.d", "a-b-c-d"},
        {"Z:\\game\\QozGlobalCtx.ctx", "Z:-game-QozGlobalCtx-ctx"},
        {"", ""},
        {"plain", "plain"},
    };
    for (Case& c : cases) EXPECT_EQ(toObjectName(c.in), c.out);
}

TEST_F(SynCtx, RefusesBadBlocks) {
    struct Case {
        const char* what;
        std::function<void(SharedMemoryHeader&, SynCtxBlock&)> tweak;
    } cases[] = {
        {"data size 0 (not ready)", [](SharedMemoryHeader& h, SynCtxBlock&) { h.dataSize = 0; }},
        {"bad magic", [](SharedMemoryHeader&, SynCtxBlock& b) { b.magic = 0x67466353; }},
        {"no owner", [](SharedMemoryHeader&, SynCtxBlock& b) { b.ownerPid = 0xFFFFFFFF; }},
        {"zero mutex", [](SharedMemoryHeader&, SynCtxBlock& b) { b.mutex = 0; }},
        {"zero request event", [](SharedMemoryHeader&, SynCtxBlock& b) { b.requestEvent = 0; }},
        {"zero reply event", [](SharedMemoryHeader&, SynCtxBlock& b) { b.replyEvent = 0; }},
        {"data smaller than a block", [](SharedMemoryHeader& h, SynCtxBlock&) { h.dataSize = 100; }},
        {"data size past the mapping", [](SharedMemoryHeader& h, SynCtxBlock&) { h.dataSize = 5000; }},
        {"owner pid 0", [](SharedMemoryHeader&, SynCtxBlock& b) { b.ownerPid = 0; }},
        {"owner that does not exist", [](SharedMemoryHeader&, SynCtxBlock& b) { b.ownerPid = 0x7FFFFFF0; }},
        {"event handle as the mutex", [](SharedMemoryHeader&, SynCtxBlock& b) { b.mutex = b.replyEvent; }},
        {"mutex handle as an event", [](SharedMemoryHeader&, SynCtxBlock& b) { b.requestEvent = b.mutex; }},
        {"handle past the table", [](SharedMemoryHeader&, SynCtxBlock& b) { b.replyEvent = 0x100000; }},
        {"handle not a slot", [](SharedMemoryHeader&, SynCtxBlock& b) { b.replyEvent += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeContext("ctx", c.tweak);
        xClientSynCtx ctx;
        EXPECT_FALSE(ctx.open("ctx"));
        EXPECT_FALSE(ctx.isValid());
        // The mapping was opened and closed again: like every close, one count less.
        EXPECT_EQ(header_->userCount, 4u);
        owner_.close();
    }
    xClientSynCtx ctx;
    EXPECT_FALSE(ctx.open("no such context"));
}

TEST_F(SynCtx, RefusesMappingTooSmallForTheHeader) {
    makeContext("tiny", {}, 4);
    xSharedMemory m;
    EXPECT_FALSE(m.open("tiny"));
    xClientSynCtx ctx;
    EXPECT_FALSE(ctx.open("tiny"));
}

TEST_F(SynCtx, SharedMemoryUserCount) {
    makeContext("ctx");
    {
        xSharedMemory m;
        ASSERT_TRUE(m.open("ctx"));
        EXPECT_EQ(header_->userCount, 5u) << "opening does not count";
        EXPECT_EQ(m.getDataSize(), sizeof(SynCtxBlock));
        EXPECT_EQ(m.getData(), m.getData());
        ASSERT_NE(m.getData(), nullptr);
        EXPECT_EQ(static_cast<SynCtxBlock*>(m.getData())->magic, kSynCtxMagic);
        m.close();
        EXPECT_EQ(header_->userCount, 4u);
        m.close();  // closed: nothing more
        EXPECT_EQ(header_->userCount, 4u);
        EXPECT_EQ(m.getDataSize(), 0u);
        EXPECT_EQ(m.getData(), nullptr);
        ASSERT_TRUE(m.open("ctx"));
        ASSERT_TRUE(m.open("ctx"));  // opening again closes first
        EXPECT_EQ(header_->userCount, 3u);
    }  // the destructor closes
    EXPECT_EQ(header_->userCount, 2u);
    {
        xClientSynCtx ctx;
        ASSERT_TRUE(ctx.open("ctx"));
        EXPECT_EQ(header_->userCount, 2u);
    }
    EXPECT_EQ(header_->userCount, 1u);
    header_->userCount = 0;
    {
        xSharedMemory m;
        ASSERT_TRUE(m.open("ctx"));
    }
    EXPECT_EQ(header_->userCount, 0u) << "never below zero";
}

TEST_F(SynCtx, MessageSlot) {
    makeContext("ctx");
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    ASSERT_TRUE(ctx.isValid());

    std::vector<uint8_t> data(1025);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
    EXPECT_TRUE(ctx.setMessage(7, data.data(), 1024));
    EXPECT_EQ(block_->messageId, 7u);
    EXPECT_EQ(block_->length, 1024u);
    EXPECT_EQ(std::memcmp(block_->payload, data.data(), 1024), 0);
    EXPECT_EQ(ctx.getMessageLength(), 1024u);

    EXPECT_TRUE(ctx.setMessage(8, data.data(), 1025));  // too long: id only
    EXPECT_EQ(ctx.getMessageId(), 8);
    EXPECT_EQ(block_->length, 0u);
    EXPECT_EQ(ctx.getMessageData(), nullptr);

    EXPECT_TRUE(ctx.setMessage(9, nullptr, 10));
    EXPECT_EQ(ctx.getMessageId(), 9);
    EXPECT_EQ(ctx.getMessageData(), nullptr);

    // A length the peer wrote out of range is not believed.
    block_->length = 5000;
    EXPECT_EQ(ctx.getMessageData(), nullptr);
    EXPECT_EQ(ctx.getMessageLength(), 0u);
    block_->length = 3;
    ASSERT_NE(ctx.getMessageData(), nullptr);
    EXPECT_EQ(std::memcmp(ctx.getMessageData(), data.data(), 3), 0);

    ctx.clearMessage();
    EXPECT_EQ(block_->messageId, 0u);
    EXPECT_EQ(block_->length, 0u);

    // The block going bad under an open context makes it invalid.
    block_->magic = 0;
    EXPECT_FALSE(ctx.isValid());
    EXPECT_FALSE(ctx.setMessage(1, "x", 1));
    EXPECT_EQ(ctx.getMessageId(), 0);
    block_->magic = kSynCtxMagic;
    EXPECT_TRUE(ctx.isValid());
}

TEST_F(SynCtx, ClosedContextDoesNothing) {
    xClientSynCtx ctx;
    EXPECT_FALSE(ctx.isValid());
    EXPECT_FALSE(ctx.lock(0));
    EXPECT_FALSE(ctx.unlock());
    EXPECT_FALSE(ctx.signal());
    EXPECT_FALSE(ctx.wait(0));
    EXPECT_EQ(ctx.getMessageId(), 0);
    EXPECT_EQ(ctx.getMessageData(), nullptr);
    EXPECT_FALSE(ctx.setMessage(1, "x", 1));
    EXPECT_FALSE(ctx.postMessage(1, "x", 1));
    { xSynCtxLock hold(&ctx); }  // harmless on a closed context
}

// Both sides in this process: the events carry one signal each, the mutex is
// recursive for its holder and excludes other threads.
TEST_F(SynCtx, EventsAndMutexInOneProcess) {
    makeContext("ctx");
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    const uint32_t self = plat::currentProcessId();
    plat::SysEvent request, reply;
    ASSERT_TRUE(request.attach(self, block_->requestEvent));
    ASSERT_TRUE(reply.attach(self, block_->replyEvent));

    EXPECT_FALSE(ctx.wait(0));
    EXPECT_TRUE(ctx.postMessage(1, "abcd", 4));
    EXPECT_TRUE(ctx.signal());  // setting a set event changes nothing
    EXPECT_EQ(request.wait(0), plat::WaitResult::Signaled);
    EXPECT_EQ(request.wait(20), plat::WaitResult::TimedOut) << "auto-reset";
    reply.set();
    EXPECT_TRUE(ctx.wait(0));
    EXPECT_FALSE(ctx.wait(0));

    ASSERT_TRUE(ctx.lock(0));
    EXPECT_TRUE(ctx.lock(0)) << "the holder may take it again";
    bool otherGotIt = true;
    std::thread([&] {
        plat::SysMutex m;
        ASSERT_TRUE(m.attach(self, block_->mutex));
        otherGotIt = m.lock(30) != plat::WaitResult::TimedOut;
    }).join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_TRUE(ctx.unlock());
    EXPECT_TRUE(ctx.unlock());
    EXPECT_FALSE(ctx.unlock()) << "not held any more";

    // A reply set from another thread wakes an infinite wait.
    std::thread setter([&] {
        plat::sleepMs(50);
        reply.set();
    });
    EXPECT_TRUE(ctx.wait(plat::kInfiniteWait));
    setter.join();
}

// ---- on a full /dev/shm -----------------------------------------------------------------
//
// Touching a page of a shared object that no memory backs kills the process (SIGBUS)
// when /dev/shm is full. The opener must back what it reads itself and fail cleanly
// when it cannot, whatever the creating process has done so far.

namespace {

constexpr uint64_t kPage = 4096;

struct FullShmCase {
    const char* what;
    // Run by the creating process on its freshly sized (unbacked) 3-page object.
    std::function<bool(plat::SharedMapping&)> write;
    bool contextOpens;        // the block itself is backed and valid
    bool dataSizeClaimsMore;  // the data-size word names pages nothing backs
};

std::string openFullShmCase(const FullShmCase& c) {
    testsupport::ForkedPeer creator([&] {
        static plat::SharedMapping m;  // kept until the process is killed
        return m.create("ctx", 3 * kPage) == plat::SharedMapping::Ok && (!c.write || c.write(m));
    });
    if (!creator.started()) return "creator did not start";
    testsupport::fillDevShm();
    {
        xClientSynCtx ctx;
        if (ctx.open("ctx") != c.contextOpens)
            return c.contextOpens ? "context refused" : "context opened";
        xSharedMemory m;
        if (m.open("ctx")) {
            if (c.dataSizeClaimsMore && m.getDataSize() != 3 * kPage - sizeof(SharedMemoryHeader))
                return "data size not as written";
            // Whoever gets the data may read all the data size names.
            if (const auto* d = static_cast<const volatile uint8_t*>(m.getData())) {
                uint32_t sum = 0;
                for (uint32_t i = 0; i < m.getDataSize(); ++i) sum += d[i];
                (void)sum;
                if (c.dataSizeClaimsMore) return "data handed out whose pages nothing backs";
            }
        }
    }
    creator.kill();
    unlink("/dev/shm/filler");
    return "";
}

} // namespace

TEST(SynCtxOnFullShm, UnbackedPagesAreNeverTouched) {
    const FullShmCase cases[] = {
        {"sized by its creator, nothing written yet", {}, false, false},
        {"header and block on the first page, data size claiming two unbacked pages",
         [](plat::SharedMapping& m) {
             if (!m.commit(0, kPage)) return false;
             auto* b = reinterpret_cast<SynCtxBlock*>(m.data() + sizeof(SharedMemoryHeader));
             b->magic = kSynCtxMagic;
             b->ownerPid = plat::currentProcessId();
             b->mutex = plat::createSysMutex();
             b->requestEvent = plat::createSysEvent();
             b->replyEvent = plat::createSysEvent();
             reinterpret_cast<SharedMemoryHeader*>(m.data())->dataSize =
                 uint32_t(3 * kPage - sizeof(SharedMemoryHeader));
             return b->mutex && b->requestEvent && b->replyEvent;
         },
         true, true},
    };
    for (const FullShmCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = testsupport::runWithSmallShm(256 * 1024, [&] { return openFullShmCase(c); });
        if (!run.ran) GTEST_SKIP() << "no private tmpfs: " << run.skipReason;
        EXPECT_EQ(run.error, "");
    }
}

// A creator whose commit fails on a full /dev/shm, over and over, while the launcher
// polls for the context: the object must never be seen sized but unbacked.
TEST(SynCtxOnFullShm, PollingOpenerRacingAFailingCreator) {
    const auto run = testsupport::runWithSmallShm(256 * 1024, []() -> std::string {
        testsupport::fillDevShm();
        testsupport::ForkedPeer creator(
            [] {
                uint32_t created = 0;
                for (const uint32_t end = plat::tickCount() + 400; int32_t(plat::tickCount() - end) < 0;) {
                    plat::SharedMapping m;
                    created += m.create("race", kContextBytes, kContextBytes) == plat::SharedMapping::Ok;
                }
                return created == 0;  // a full /dev/shm leaves no room for one
            },
            false);
        if (!creator.started()) return "creator did not start";
        for (const uint32_t end = plat::tickCount() + 400; int32_t(plat::tickCount() - end) < 0;) {
            xClientSynCtx ctx;
            if (ctx.open("race")) return "a context that was never written opened";
        }
        if (!creator.finishedCleanly()) return "creator failed";
        return "";
    });
    if (!run.ran) GTEST_SKIP() << "no private tmpfs: " << run.skipReason;
    EXPECT_EQ(run.error, "");
}

// ---- with the stand-in background process ---------------------------------------------

class Daemon : public testsupport::NoLeftoverShm {
protected:
    void TearDown() override {
        for (auto& [name, pid] : crashed_) {
            plat::removeStaleSharedMapping(name);
            plat::removeStaleSharedMapping(plat::objectTableName(pid));
        }
        testsupport::NoLeftoverShm::TearDown();
    }
    // Opens the context the way the launcher does: polls until it appears.
    static bool openPolling(xClientSynCtx& ctx, const std::string& name, int timeoutMs = 5000) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (ctx.open(name)) return true;
            plat::sleepMs(20);
        }
        return false;
    }
    // Names a crashed stand-in leaves behind, removed at the end of the test.
    void tidyAfter(const std::string& name, pid_t pid) { crashed_.emplace_back(name, uint32_t(pid)); }

    std::vector<std::pair<std::string, uint32_t>> crashed_;
};

TEST_F(Daemon, RepliesWithPipeNameOrQuit) {
    struct Case {
        std::vector<std::string> args;
        int replyId;
        std::string payload;  // with its NUL
    } cases[] = {
        {{"--reply", "2", "--pipe", "QozPipe_test"}, 2, std::string("QozPipe_test", 13)},
        {{"--reply", "3"}, 3, ""},
        {{"--reply", "2", "--reply-text", ""}, 2, std::string(1, '\0')},
        {{"--reply", "9"}, 9, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.replyId);
        std::vector<std::string> args = {"--name", "a-b-c-d-QozGlobalCtx-ctx"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StandIn daemon(args);
        xClientSynCtx ctx;
        ASSERT_TRUE(openPolling(ctx, "a-b-c-d-QozGlobalCtx-ctx"));
        {
            xSynCtxLock hold(&ctx);
            const uint32_t pid = plat::currentProcessId();
            ASSERT_TRUE(ctx.postMessage(1, &pid, sizeof pid));
            ASSERT_TRUE(ctx.wait(5000));
            EXPECT_EQ(ctx.getMessageId(), c.replyId);
            EXPECT_EQ(ctx.getMessageLength(), c.payload.size());
            const uint8_t* data = ctx.getMessageData();
            EXPECT_EQ(std::string(data ? reinterpret_cast<const char*>(data) : "", ctx.getMessageLength()),
                      c.payload);
        }
        ctx.close();
        EXPECT_EQ(daemon.stop(), 0);
    }
}

TEST_F(Daemon, AnswersOneMessageAfterAnother) {
    StandIn daemon({"--name", "ctx", "--reply", "3"});
    ASSERT_TRUE(daemon.ready());
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    for (int i = 0; i < 20; ++i) {
        xSynCtxLock hold(&ctx);
        ASSERT_TRUE(ctx.postMessage(1, &i, sizeof i));
        ASSERT_TRUE(ctx.wait(5000)) << i;
        ASSERT_EQ(ctx.getMessageId(), 3);
    }
}

TEST_F(Daemon, SilentDaemonTimesOut) {
    StandIn daemon({"--name", "ctx", "--reply", "none"});
    ASSERT_TRUE(daemon.ready());
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    xSynCtxLock hold(&ctx);
    ASSERT_TRUE(ctx.postMessage(1, "\1\0\0\0", 4));
    EXPECT_FALSE(ctx.wait(300));
}

// An infinite wait for the reply ends when the background process dies.
TEST_F(Daemon, WaitFailsWhenTheOwnerDies) {
    StandIn daemon({"--name", "ctx", "--reply", "none"});
    ASSERT_TRUE(daemon.ready());
    tidyAfter("ctx", daemon.pid());
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    xSynCtxLock hold(&ctx);
    ASSERT_TRUE(ctx.postMessage(1, "\1\0\0\0", 4));
    std::thread killer([&] {
        plat::sleepMs(150);
        daemon.kill(SIGKILL);  // and reaped
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ctx.wait(plat::kInfiniteWait));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    killer.join();
    // Its context is gone for a new opener.
    xClientSynCtx again;
    EXPECT_FALSE(again.open("ctx"));
}

// The owner dies while it holds the mutex: the client's lock reports the abandoned
// mutex (false) but holds it, and the mutex stays usable. A scoped lock, which does not
// look at the result, gives it back at the end of its scope.
TEST_F(Daemon, MutexAbandonedByADeadHolder) {
    for (const bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "xSynCtxLock" : "lock");
        // It holds the mutex until the request event tells it to die.
        StandIn daemon({"--name", "ctx", "--hold-mutex", "20000"});
        ASSERT_TRUE(daemon.ready());
        tidyAfter("ctx", daemon.pid());
        xClientSynCtx ctx;
        ASSERT_TRUE(ctx.open("ctx"));
        // The same mutex, attached while the daemon lives, for another thread to try.
        plat::SysMutex other;
        {
            xSharedMemory peek;
            ASSERT_TRUE(peek.open("ctx"));
            ASSERT_TRUE(other.attach(uint32_t(daemon.pid()),
                                     static_cast<SynCtxBlock*>(peek.getData())->mutex));
        }
        auto freeForOthers = [&other] {
            bool got = false;
            std::thread([&] {
                got = other.lock(0) == plat::WaitResult::Signaled;
                if (got) other.unlock();
            }).join();
            return got;
        };
        EXPECT_FALSE(ctx.lock(0)) << "held by the daemon";
        EXPECT_FALSE(ctx.unlock()) << "not ours: nothing to give back";
        ASSERT_TRUE(ctx.signal());
        if (scoped) {
            {
                xSynCtxLock hold(&ctx);  // waits until the daemon dies holding it
                EXPECT_FALSE(freeForOthers()) << "the abandoned mutex came to us";
            }
            EXPECT_TRUE(freeForOthers()) << "given back at the end of the scope";
        } else {
            EXPECT_FALSE(ctx.lock(plat::kInfiniteWait)) << "abandoned";
            EXPECT_FALSE(freeForOthers()) << "the abandoned mutex came to us";
            EXPECT_TRUE(ctx.unlock());
            EXPECT_TRUE(ctx.lock(1000));
            EXPECT_TRUE(ctx.unlock());
            EXPECT_FALSE(ctx.unlock()) << "not held any more";
        }
        EXPECT_EQ(daemon.stop(), 3);
    }
}

TEST_F(Daemon, ContextAppearsAfterADelayAndUserCountGoesDown) {
    StandIn daemon({"--name", "ctx", "--delay", "300", "--user-count", "2"});
    xClientSynCtx ctx;
    EXPECT_FALSE(ctx.open("ctx"));
    ASSERT_TRUE(openPolling(ctx, "ctx"));
    xSharedMemory peek;
    ASSERT_TRUE(peek.open("ctx"));
    auto* header = reinterpret_cast<SharedMemoryHeader*>(
        static_cast<uint8_t*>(peek.getData()) - sizeof(SharedMemoryHeader));
    EXPECT_EQ(header->userCount, 2u);
    ctx.close();
    EXPECT_EQ(header->userCount, 1u);
    EXPECT_EQ(daemon.stop(), 0);
}

// Started with no arguments (as the launcher starts it), the stand-in takes its
// options from the environment and names its context after the launcher's game
// folder: $QOZ_GAME_FOLDER, else the folder above its own folder.
TEST_F(Daemon, DefaultNameAndOptionsFromTheEnvironment) {
    std::string toolsParent = plat::fromOsPath(QOZ_TOOLS_DIR);  // <game>\tools
    toolsParent.erase(toolsParent.rfind('\\'));
    struct Case {
        const char* gameFolderEnv;  // null: unset
        std::string folder;         // program form
    } cases[] = {
        {nullptr, toolsParent},
        {"/qoz-test-game/", plat::fromOsPath("/qoz-test-game")},
    };
    const char* saved = std::getenv("QOZ_GAME_FOLDER");
    const std::string savedText = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string name = c.folder + "\\QozGlobalCtx.ctx";
        toObjectName(name);
        if (c.gameFolderEnv) setenv("QOZ_GAME_FOLDER", c.gameFolderEnv, 1);
        else unsetenv("QOZ_GAME_FOLDER");
        setenv("QOZ_DAEMON_OPTIONS", " --reply  3 ", 1);
        StandIn daemon({});
        unsetenv("QOZ_DAEMON_OPTIONS");
        if (saved) setenv("QOZ_GAME_FOLDER", savedText.c_str(), 1);
        else unsetenv("QOZ_GAME_FOLDER");
        ASSERT_TRUE(daemon.ready());
        xClientSynCtx ctx;
        ASSERT_TRUE(ctx.open(name)) << name;
        xSynCtxLock hold(&ctx);
        ASSERT_TRUE(ctx.postMessage(1, "\1\0\0\0", 4));
        ASSERT_TRUE(ctx.wait(5000));
        EXPECT_EQ(ctx.getMessageId(), 3);
    }
}

// The whole hand-over: message 1, reply 2 with the pipe's name, one 1016-byte record
// through the pipe, which the stand-in writes out as JSON and then ends (--count 1).
TEST_F(Daemon, HandOverRecordThroughThePipe) {
    StandIn daemon({"--name", "ctx", "--pipe", "QozHandOver", "--count", "1"});
    ASSERT_TRUE(daemon.ready());
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    std::string pipeName;
    {
        xSynCtxLock hold(&ctx);
        const uint32_t pid = plat::currentProcessId();
        ASSERT_TRUE(ctx.postMessage(1, &pid, 4));
        ASSERT_TRUE(ctx.wait(plat::kInfiniteWait));
        ASSERT_EQ(ctx.getMessageId(), 2);
        const char* text = reinterpret_cast<const char*>(ctx.getMessageData());
        ASSERT_NE(text, nullptr);
        pipeName.assign(text, strnlen(text, ctx.getMessageLength()));
    }
    EXPECT_EQ(pipeName, "QozHandOver");

    uint8_t record[1016] = {};
    record[0] = 1;                                           // version
    std::memcpy(record + 4, "127.0.0.1", 9);                 // host slot 0
    const int32_t port = 7001;
    std::memcpy(record + 4 + 128, &port, 4);
    const uint64_t data64 = 0x123456789ULL;
    std::memcpy(record + 800, &data64, 8);
    const int32_t data32 = -5;
    std::memcpy(record + 808, &data32, 4);
    std::memcpy(record + 812, "0123456789012345678901234567890123456789", 40);  // no NUL
    std::memcpy(record + 852, "pl\"ayer\xC4\xE3", 9);
    std::memcpy(record + 884, "http://127.0.0.1/res/", 21);
    xPipe* pipe = createPipe();
    ASSERT_TRUE(pipe->open(pipeName, false));
    EXPECT_EQ(sendPipeFrame(pipe, record, sizeof record), 1016u);

    std::string line;
    ASSERT_TRUE(daemon.waitLine("{", &line));
    EXPECT_NE(line.find("\"length\":1016"), std::string::npos) << line;
    EXPECT_NE(line.find("\"version\":1,"), std::string::npos) << line;
    EXPECT_NE(line.find("{\"host\":\"127.0.0.1\",\"port\":7001}"), std::string::npos) << line;
    EXPECT_NE(line.find("{\"host\":\"\",\"port\":0}]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"data64\":4886718345,\"data32\":-5,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"dataText\":\"0123456789012345678901234567890123456789\","),
              std::string::npos) << line;
    EXPECT_NE(line.find("\"user\":\"pl\\\"ayer\\u00C4\\u00E3\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"resAddr\":\"http://127.0.0.1/res/\"}"), std::string::npos) << line;
    delete pipe;
    ctx.close();
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
