#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "download_fixture.h"
#include "platform/os.h"

namespace {
const xMD5Digest kZero;
// The speed line goes to the terminal in the locale's encoding (UTF-8 here), whatever
// the program's own code page.
const std::string kRateText = "当前下载速度：";

// LC_ALL for the time of one test.
class LocaleScope {
public:
    explicit LocaleScope(const char* locale) {
        if (const char* old = std::getenv("LC_ALL")) kept_ = old, had_ = true;
        setenv("LC_ALL", locale, 1);
    }
    ~LocaleScope() {
        if (had_) setenv("LC_ALL", kept_.c_str(), 1);
        else unsetenv("LC_ALL");
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string kept_;
    bool had_ = false;
};
} // namespace

TEST(DownloadThrottle, GateIsShutWhileIdle) {
    ManualClock clock;
    xHttpImpl e(&clock);
    EXPECT_FALSE(e.allowTransfer());
    e.countBytes(1);
    EXPECT_FALSE(e.allowTransfer());
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    EXPECT_TRUE(e.allowTransfer());  // activity starts a fresh budget
}

TEST(DownloadThrottle, DebtOfOneBlockAtTheMinimumLimit) {
    ManualClock clock;
    xHttpImpl e(&clock);
    EXPECT_EQ(e.setMaxSpeed(0), 1024u);  // 102 bytes a slice
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    ASSERT_TRUE(e.allowTransfer());
    e.countBytes(16384);
    EXPECT_FALSE(e.allowTransfer());
    int slices = 0;
    for (;;) {
        clock.advance(100);
        ++slices;
        if (e.allowTransfer()) break;
        ASSERT_LT(slices, 1000);
    }
    EXPECT_EQ(slices, 161);  // 160 full slices of 102 bytes, then the last 64
    // Within a slice, the gate stays open while a tenth of the limit is not spent.
    e.countBytes(102);
    EXPECT_TRUE(e.allowTransfer());
    e.countBytes(1);
    EXPECT_FALSE(e.allowTransfer());
}

TEST(DownloadThrottle, SliceBudgetAtTheDefaultLimit) {
    ManualClock clock;
    xHttpImpl e(&clock);
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    ASSERT_TRUE(e.allowTransfer());
    e.countBytes(838860);  // 0x800000 / 10
    EXPECT_TRUE(e.allowTransfer());
    e.countBytes(838860);
    EXPECT_FALSE(e.allowTransfer());
    clock.advance(99);
    EXPECT_FALSE(e.allowTransfer());
    clock.advance(1);
    EXPECT_FALSE(e.allowTransfer());  // one slice paid, one still owed
    clock.advance(100);
    EXPECT_TRUE(e.allowTransfer());
}

TEST(DownloadThrottle, SlicesKeepTheirGridAtJitteredFiftyMillisecondTicks) {
    // A caller ticking every 50 ms is a millisecond or two late now and then. A slice
    // restarted at the late tick would end only at the tick after next (150 ms for a
    // slice's budget); the slices must stay 100 ms apart on average.
    ManualClock clock;
    xHttpImpl e(&clock);
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    const uint64_t half = xHttpImpl::kMaxSpeed / 20;  // each open tick spends half a slice
    uint64_t spent = 0;
    uint32_t rng = 12345;
    const uint32_t start = clock.now;
    uint32_t last = start;
    for (uint32_t k = 0; k < 400; ++k) {
        rng = rng * 1103515245u + 12345u;
        last = start + 50 * k + (rng >> 16) % 4;  // 0..3 ms late
        clock.now = last;
        if (e.allowTransfer()) {
            e.countBytes(half);
            spent += half;
        }
    }
    const double ratio = double(spent) / (double(xHttpImpl::kMaxSpeed) * (last - start) / 1000.0);
    EXPECT_GE(ratio, 0.95);
    EXPECT_LE(ratio, 1.02);
}

TEST(DownloadThrottle, LateTickStartsANewGridInsteadOfCatchingUp) {
    ManualClock clock;
    xHttpImpl e(&clock);
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    ASSERT_TRUE(e.allowTransfer());
    e.countBytes(xHttpImpl::kMaxSpeed / 10 * 3);  // three slices' worth
    clock.advance(1000);                          // a caller that did not tick for a second
    EXPECT_FALSE(e.allowTransfer());              // pays one slice only, no catching up
    clock.advance(99);
    EXPECT_FALSE(e.allowTransfer());              // the new slice started at the late tick
    clock.advance(1);
    EXPECT_FALSE(e.allowTransfer());              // second slice paid, one still owed
    clock.advance(1);
    EXPECT_TRUE(e.allowTransfer());               // within the slice, a slice's worth is owed
}

TEST(DownloadSpeed, EstimateStartsAt204800AndFollowsSamples) {
    const LocaleScope utf8("C.UTF-8");
    ManualClock clock;
    xHttpImpl e(&clock);
    EXPECT_EQ(e.getAverageSpeed(), 204800u);
    clock.advance(5000);
    EXPECT_EQ(e.getAverageSpeed(), 204800u);  // idle: only restarts the sample
    e.countBytes(777777);                      // not counted: idle
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    // First call with work: the sample starts and the start values are rescaled.
    testing::internal::CaptureStdout();
    EXPECT_EQ(e.getAverageSpeed(), 204800u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kRateText + "200kb/s\n");
    // 1000000 bytes in one second: (409600 + 200000) / 2.2 * 2 = 554181 -> 277090 per second.
    e.countBytes(1000000);
    clock.advance(1000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(e.getAverageSpeed(), 277090u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kRateText + "270.596kb/s\n");
}

TEST(DownloadSpeed, SampleBytesPastFourGibDoNotWrap) {
    ManualClock clock;
    xHttpImpl e(&clock);
    e.addDownload(2, "x", kZero, "http://127.0.0.1:9/x");
    e.getAverageSpeed();  // sampling starts: estimate 409600, window 2
    e.countBytes(3000000000u);
    e.countBytes(3000000000u);
    clock.advance(1000);
    // (409600 + 0.2 * 6e9) / 2.2 * 2, the window 2.2 as a 32-bit float; half of it per
    // second. A 32-bit count would have wrapped to 1705032704 bytes.
    EXPECT_EQ(e.getAverageSpeed(), 545640715u);
}

TEST_F(DownloadTest, TransferCapsSplitTheLimitAtEachStart) {
    for (const char* n : {"a", "b", "c"}) engine.addDownload(2, n, kZero, server.url("stall-headers"));
    engine.update();
    EXPECT_EQ(engine.getTransferCap("a"), 8388608);
    EXPECT_EQ(engine.getTransferCap("b"), 4194304);
    EXPECT_EQ(engine.getTransferCap("c"), 2796202);
    engine.setMaxSpeed(30000);
    engine.addDownload(2, "d", kZero, server.url("stall-headers"));
    engine.update();
    EXPECT_EQ(engine.getTransferCap("d"), 7500);
    EXPECT_EQ(engine.getTransferCap("a"), 8388608);  // caps are not changed later
    EXPECT_EQ(engine.getTransferCap("zzz"), 0);
}

TEST_F(DownloadTest, TimeHeldByTheGateIsNotAStall) {
    engine.setMaxSpeed(1024);
    engine.addDownload(2, "stall-headers", kZero, "");
    ASSERT_TRUE(drive([&] { return server.hits("/stall-headers") == 1; }, 0));
    // A debt of 16384 bytes keeps the gate shut for 161 slices (16.1 s).
    engine.countBytes(16384);
    for (int i = 0; i < 200; ++i) {  // 20 s of ticks, the gate open for the last 3.9 s
        clock.advance(100);
        engine.update();
    }
    for (int i = 0; i < 20; ++i) {  // room for a second attempt to reach the server
        engine.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(server.hits("/stall-headers"), 1);  // still the first attempt
    EXPECT_EQ(engine.getState("stall-headers"), xDownload::kLoading);
    // Without data, the stall still comes 15 s after the gate opened again.
    clock.advance(11500);
    engine.update();
    ASSERT_TRUE(drive([&] { return server.hits("/stall-headers") == 2; }, 0));
}

TEST_F(DownloadTest, SpeedIsSampledWhenABatchEnds) {
    const LocaleScope utf8("C.UTF-8");
    testing::internal::CaptureStdout();
    engine.addDownload(2, "size/400000", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    engine.update();  // the first idle tick closes the sample
    const std::string out = testing::internal::GetCapturedStdout();
    // Once at the first tick with work (the rescale), once at the end of the batch.
    size_t lines = 0;
    for (size_t at = out.find(kRateText); at != std::string::npos; at = out.find(kRateText, at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(engine.getAverageSpeed(), 204800u);
}

TEST_F(DownloadTest, OneTickTakesOnlyAFewReadsOfQueuedData) {
    // However much the kernel has queued for a transfer, one tick reads only a small
    // multiple of the transfer's cap per slice; otherwise a single tick could swallow
    // megabytes and shut the gate for seconds.
    engine.setMaxSpeed(1024 * 1024);
    engine.addDownload(2, "size/4000000", kZero, "");
    uint32_t received = 0;
    hook = [&](xDownload::ResInfo* r) { received = r->buffer->size; };
    ASSERT_TRUE(drive([&] { return received > 0; }, 0));
    // While the gate holds the transfer, the server goes on writing into the socket
    // buffers: wait until twice what one tick may read is queued there.
    ASSERT_TRUE(server.waitFor(
        [&] { return server.bytesWritten("/size/4000000") >= received + 512u * 1024; }));
    const uint32_t before = received;
    EXPECT_LE(before, 256u * 1024);
    clock.advance(1000);  // a fresh throttle slice
    // libcurl also keeps the transfer to its cap by itself, in real time: the first ticks
    // of the slice may read nothing until it lets the transfer go on. The first tick
    // that reads is the one measured (the engine clock stays inside the slice).
    ASSERT_TRUE(drive([&] { return received > before; }, 0));
    EXPECT_LE(received - before, 256u * 1024);
}

TEST_F(DownloadTest, LibcurlsOwnWaitsPassInRealTimeWhateverTheEngineClock) {
    // One tick reads about 100 KiB at this limit, far ahead of the transfer's receive
    // cap, so libcurl rests the transfer: nothing to wait on, only a time-out of its
    // own. That time-out must pass even while the engine's clock stands still. (The
    // body stays within one throttle slice's budget, so the gate never shuts.)
    engine.setMaxSpeed(2000000);
    engine.addDownload(2, "size/180000", kZero, "");
    ASSERT_TRUE(drive([&] { return engine.getTaskCount() == 0; }, 0));
    EXPECT_EQ(finals("size/180000").at(0).state, xDownload::kDone);
}

TEST(DownloadThrottle, TightLoopRestsWhileTheGateIsShut) {
    // A caller that ticks in a loop must not spin while the throttle holds the
    // transfers back: each tick then rests a few milliseconds. (A lower bound on
    // elapsed time only: load can make it longer, never shorter.)
    qoztest::HttpTestServer server;
    xHttpImpl e;  // the system clock: the rest is real time
    ASSERT_TRUE(e.init());
    e.addDownload(2, "x", kZero, server.url("stall-headers"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.hits("/stall-headers") == 0 && std::chrono::steady_clock::now() < deadline) {
        e.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(server.hits("/stall-headers"), 1);
    e.countBytes(uint64_t(xHttpImpl::kMaxSpeed / 10) * 100);  // ten seconds of debt
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(e.update());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(20 * (xHttpImpl::kMaxTickWaitMs - 2)));
    e.shutdown();
    server.releaseStalls();
}

TEST_F(DownloadTest, BodiesAreReadInLargeBlocks) {
    // Reading a few hundred bytes at a time costs a system call (and a listener call)
    // for every few hundred bytes; with five transfers sharing the limit each must
    // still read in blocks of kilobytes.
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("size/" + std::to_string(2000000 + i));
        engine.addDownload(2, names.back(), kZero, "");
    }
    ASSERT_TRUE(driveUntilIdle());
    for (const std::string& n : names) {
        size_t blocks = 0;
        for (const Heard& h : heard) blocks += h.name == n && h.state == xDownload::kLoading;
        ASSERT_EQ(finals(n).at(0).state, xDownload::kDone) << n;
        EXPECT_LE(blocks, 2000000u / 4096) << n;
    }
}
