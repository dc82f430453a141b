#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dovo/transfer/xSharedMemory.h"
#include "platform/os.h"
#include "platform/shm.h"
#include "platform/sysobj.h"
#include "support/shm_check.h"

extern char** environ;

namespace {

constexpr uint64_t kContextBytes = sizeof(SharedMemoryHeader) + sizeof(SynCtxBlock);

// The stand-in background process, started with posix_spawn; ended in the destructor.
class StandIn {
public:
    explicit StandIn(std::vector<std::string> args) {
        const std::string program = std::string(QOZ_TOOLS_DIR) + "/daemon_standin";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        out_ = out[0];
    }
    ~StandIn() {
        stop();
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }
    // Waits for the "READY" line.
    bool ready(int timeoutMs = 5000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char c[256];
            const ssize_t n = ::read(out_, c, sizeof c);
            if (n <= 0) return false;
            got.append(c, size_t(n));
        }
        return got.rfind("READY ", 0) == 0;
    }
    void kill(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Ends it (SIGTERM, then SIGKILL after 3 s) and reaps it; the exit status.
    int stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = 0;
                return status_;
            }
            plat::sleepMs(10);
        }
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = 0;
        return status_;
    }
    // Waits until it has ended by itself.
    int reap() {
        if (pid_ > 0) waitpid(pid_, &status_, 0);
        pid_ = 0;
        return status_;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    int status_ = -1;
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
        daemon.kill(SIGKILL);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ctx.wait(plat::kInfiniteWait));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    killer.join();
    daemon.reap();
    // Its context is gone for a new opener.
    xClientSynCtx again;
    EXPECT_FALSE(again.open("ctx"));
}

// The owner dies while it holds the mutex: the client's lock reports the abandoned
// mutex (false), holds it, and the mutex stays usable.
TEST_F(Daemon, MutexAbandonedByADeadHolder) {
    StandIn daemon({"--name", "ctx", "--hold-mutex", "200"});
    ASSERT_TRUE(daemon.ready());
    tidyAfter("ctx", daemon.pid());
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open("ctx"));
    EXPECT_FALSE(ctx.lock(0)) << "held by the daemon";
    EXPECT_FALSE(ctx.lock(plat::kInfiniteWait)) << "abandoned";
    EXPECT_TRUE(ctx.unlock()) << "the abandoned mutex came to us";
    EXPECT_TRUE(ctx.lock(1000));
    EXPECT_TRUE(ctx.unlock());
    EXPECT_EQ(WEXITSTATUS(daemon.reap()), 3);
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

} // namespace

namespace {

// Started with no arguments (as the launcher starts it), the stand-in takes its
// options from the environment and names its context after the game folder above
// its own folder.
TEST_F(Daemon, DefaultNameAndOptionsFromTheEnvironment) {
    std::string folder = plat::fromOsPath(QOZ_TOOLS_DIR);  // <game>\tools
    folder.erase(folder.rfind('\\'));
    std::string name = folder + "\\QozGlobalCtx.ctx";
    toObjectName(name);
    setenv("QOZ_DAEMON_OPTIONS", " --reply  3 ", 1);
    StandIn daemon({});
    unsetenv("QOZ_DAEMON_OPTIONS");
    ASSERT_TRUE(daemon.ready());
    xClientSynCtx ctx;
    ASSERT_TRUE(ctx.open(name)) << name;
    xSynCtxLock hold(&ctx);
    ASSERT_TRUE(ctx.postMessage(1, "\1\0\0\0", 4));
    ASSERT_TRUE(ctx.wait(5000));
    EXPECT_EQ(ctx.getMessageId(), 3);
}

} // namespace
