// The download engine against servers that misbehave: bodies that never end or are far
// larger than announced.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "download_fixture.h"

namespace {
const xMD5Digest kZero;
constexpr uint32_t kMiB = 1024 * 1024;
} // namespace

TEST_F(DownloadTest, OversizedBodiesFailWithMemoryBounded) {
    ASSERT_TRUE(resetPeakMemory()) << "cannot reset the peak resident size";
    const long baseKib = memoryKib("VmRSS");
    ASSERT_GT(baseKib, 0);
    // A package's header bounds its own body; a length the server announces above the
    // engine's maximum fails at once; a body of unknown length fails when it passes the
    // maximum (lowered here to 2 MiB so the case runs quickly).
    const struct { const char* name; uint32_t maxBody; uint32_t bound; } cases[] = {
        {"endless/1000000", xHttpImpl::kMaxBodySize, 1000000},
        {"endless-chunked/1000000", xHttpImpl::kMaxBodySize, 1000000},
        {"huge-length/3000000/1000000", xHttpImpl::kMaxBodySize, 1000000},
        {"huge-length/5000000000/0", xHttpImpl::kMaxBodySize, 0},
        {"huge-length/5000000000/1000000", xHttpImpl::kMaxBodySize, 0},
        {"huge-length/1073741825/0", xHttpImpl::kMaxBodySize, 0},
        {"endless/0", 2 * kMiB, 2 * kMiB},
        {"endless-chunked/0", 2 * kMiB, 2 * kMiB},
    };
    for (const auto& c : cases) {
        engine.setMaxBodySize(c.maxBody);  // taken by the task when it starts
        engine.addDownload(2, c.name, kZero, "");
        engine.update();
    }
    // Stop early when memory runs away, so that a broken engine fails the test instead
    // of the machine.
#if defined(__SANITIZE_ADDRESS__)
    const long limitKib = 320 * 1024;  // freed blocks stay in the sanitizer's quarantine
#else
    const long limitKib = 32 * 1024;
#endif
    long worstKib = 0;
    const bool idle = drive([&] {
        worstKib = std::max(worstKib, memoryKib("VmRSS") - baseKib);
        return engine.getTaskCount() == 0 || worstKib > limitKib;
    });
    EXPECT_TRUE(idle);
    const long peakKib = memoryKib("VmHWM") - baseKib;
    EXPECT_LT(peakKib, limitKib) << "peak resident growth";
    std::printf("peak resident growth over %zu oversized bodies: %ld KiB\n", std::size(cases),
                peakKib);
    for (const auto& c : cases) {
        ASSERT_EQ(finals(c.name).size(), 1u) << c.name;
        EXPECT_EQ(finals(c.name)[0].state, xDownload::kFailed) << c.name;
        EXPECT_LE(finals(c.name)[0].bytes, c.bound) << c.name;
        EXPECT_EQ(server.hits("/" + std::string(c.name)), 3) << c.name;  // retried as usual
    }
    // Bodies within their bounds still arrive: a package of exactly its announced size,
    // a plain body of exactly the maximum.
    engine.setMaxBodySize(300000);
    engine.addDownload(2, "pack/300000", kZero, "");
    engine.addDownload(2, "size/300000", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    EXPECT_EQ(finals("pack/300000").at(0).state, xDownload::kDone);
    EXPECT_EQ(finals("size/300000").at(0).state, xDownload::kDone);
    EXPECT_EQ(finals("size/300000").at(0).body, qoztest::HttpTestServer::body(300000));
}

TEST_F(DownloadTest, BodiesWithoutPackageHeaderHaveTheirOwnBoundAndCallersATighterOne) {
    // The bound on plain bodies lowered to 1 MiB so the cases run quickly; a package is
    // bounded by its header alone; a caller's bound holds for any body, on every attempt.
    engine.setMaxPlainBodySize(kMiB);
    const struct {
        const char* name;
        uint32_t callerLimit;  // 0: none
        int state;
        uint32_t bound;        // most bytes heard at the end
        int attempts;
    } cases[] = {
        {"size/1500000", 0, xDownload::kFailed, kMiB, 3},
        {"endless-chunked/0", 0, xDownload::kFailed, kMiB, 3},
        {"size/1048576", 0, xDownload::kDone, kMiB, 1},
        {"pack/1500000", 0, xDownload::kDone, 1500000, 1},
        {"size/5000", 4096, xDownload::kFailed, 4096, 3},
        {"endless/0", 4096, xDownload::kFailed, 4096, 3},
        {"pack/5000", 4096, xDownload::kFailed, 0, 3},  // its length is announced
        {"size/16", 4096, xDownload::kDone, 16, 1},
    };
    for (const auto& c : cases) {
        engine.addDownload(2, c.name, kZero, "");
        if (c.callerLimit) {
            EXPECT_TRUE(engine.setBodyLimit(c.name, c.callerLimit)) << c.name;
        }
    }
    EXPECT_FALSE(engine.setBodyLimit("not-pending", 10));
    ASSERT_TRUE(driveUntilIdle());
    for (const auto& c : cases) {
        ASSERT_EQ(finals(c.name).size(), 1u) << c.name;
        EXPECT_EQ(finals(c.name)[0].state, c.state) << c.name;
        EXPECT_LE(finals(c.name)[0].bytes, c.bound) << c.name;
        EXPECT_EQ(server.hits("/" + std::string(c.name)), c.attempts) << c.name;
    }
    // The default bound; the facade passes the call on.
    EXPECT_EQ(xHttpImpl().getMaxPlainBodySize(), xHttpImpl::kMaxPlainBodySize);
    std::unique_ptr<xDownload> facade(createDownloader(0));
    facade->addDownload(2, "x", kZero, "http://127.0.0.1:1/x");
    EXPECT_TRUE(facade->setBodyLimit("x", 100));
}

// ---- minimum speed, in virtual time -----------------------------------------------------------

class DownloadRateTest : public DownloadTest {
protected:
    // Ticks until the name's final call is heard, moving the engine's clock forward by
    // msPerByte for every body byte that arrived in a tick, at most maxStepMs a tick
    // (kept under the stall time-out, so only the speed can end the attempt). The engine
    // time follows the bytes, not the ticks: a slow (loaded) tick that takes in several
    // of the server's pieces at once moves the clock as far as those pieces one by one
    // would. Returns the virtual milliseconds that passed; 0 when nothing was heard in
    // real seconds.
    uint32_t driveAtRate(const std::string& name, double msPerByte, uint32_t maxStepMs) {
        uint32_t received = 0;
        hook = [&](xDownload::ResInfo* r) {
            if (r->name == name && r->state == xDownload::kLoading) received = r->buffer->size;
        };
        const uint32_t start = clock.now;
        uint32_t seen = 0;
        double owed = 0;  // engine time the bytes took that is not on the clock yet
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (finals(name).empty() && std::chrono::steady_clock::now() < deadline) {
            engine.update();
            if (received < seen) seen = 0;  // a new attempt started over
            if (received > seen) {
                owed += (received - seen) * msPerByte;
                const uint32_t step = uint32_t(std::min<double>(maxStepMs, owed));
                clock.advance(step);
                owed = owed > maxStepMs ? 0 : owed - step;
                seen = received;
            }
        }
        hook = nullptr;
        return finals(name).empty() ? 0 : clock.now - start;
    }
};

TEST_F(DownloadRateTest, TrickleBelowTheMinimumSpeedEndsTheAttempt) {
    // One byte every 5 ms in real time, taken as one byte every 10 s of engine time: the
    // gaps stay under the stall time-out, the speed is far below 1 KiB/s.
    engine.enqueue(2, "slow/100000/1/5", "", 2);
    const uint32_t took = driveAtRate("slow/100000/1/5", 10000, 10000);
    ASSERT_GT(took, 0u) << "never ended";
    ASSERT_EQ(finals("slow/100000/1/5").size(), 1u);
    EXPECT_EQ(finals("slow/100000/1/5")[0].state, xDownload::kTimedOut);
    EXPECT_EQ(server.hits("/slow/100000/1/5"), 2);  // the first attempt was retried
    // Each attempt lasts the rule's minute (and the few steps of a tick) of engine time.
    EXPECT_GE(took, 2 * xHttpImpl::kLowSpeedMs);
    EXPECT_LE(took, 2 * (xHttpImpl::kLowSpeedMs + 20000));
}

TEST_F(DownloadRateTest, SlowButSteadyTransferAboveTheMinimumCompletes) {
    // 2 KiB/s of engine time for 80 s, however many of the server's blocks (20 ms apart
    // in real time) one tick takes in.
    engine.addDownload(2, "slow/163840/2048/20", kZero, "");
    const uint32_t took = driveAtRate("slow/163840/2048/20", 1000.0 / 2048, 10000);
    ASSERT_GT(took, 70000u);
    EXPECT_EQ(finals("slow/163840/2048/20").at(0).state, xDownload::kDone);
    EXPECT_EQ(server.hits("/slow/163840/2048/20"), 1);
}

TEST_F(DownloadRateTest, TimeHeldByTheGateDoesNotCountAgainstTheMinimumSpeed) {
    engine.addDownload(2, "slow/40000/2000/10", kZero, "");
    uint32_t received = 0;
    hook = [&](xDownload::ResInfo* r) { received = r->buffer->size; };
    ASSERT_TRUE(drive([&] { return received > 0; }, 0));
    // A debt of 90 s worth of slices at the default limit: the gate holds the transfer.
    engine.countBytes(uint64_t(xHttpImpl::kMaxSpeed / 10) * 900);
    for (int i = 0; i < 950; ++i) {
        clock.advance(100);
        engine.update();
    }
    ASSERT_TRUE(driveUntilIdle(10));
    EXPECT_EQ(finals("slow/40000/2000/10").at(0).state, xDownload::kDone);
    EXPECT_EQ(server.hits("/slow/40000/2000/10"), 1);
}

TEST_F(DownloadTest, StorageForAnnouncedLengthsIsNotMappedBeforeTheBytesCome) {
    // Servers that announce 16 MB and then send 100 KB only: the engine may reserve room
    // for the announced length, but the memory it takes follows what has arrived.
    ASSERT_TRUE(resetPeakMemory()) << "cannot reset the peak resident size";
    const long baseKib = memoryKib("VmRSS");
    ASSERT_GT(baseKib, 0);
    const int count = 4;
    for (int i = 0; i < count; ++i)
        engine.addDownload(2, "stall-body/16000000/100000?" + std::to_string(i), kZero,
                           server.url("stall-body/16000000/100000?" + std::to_string(i)));
    auto arrived = [&] {
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (engine.getState("stall-body/16000000/100000?" + std::to_string(i)) == xDownload::kLoading)
                for (auto it = heard.rbegin(); it != heard.rend(); ++it)
                    if (it->name == "stall-body/16000000/100000?" + std::to_string(i)) {
                        n += it->bytes == 100000;
                        break;
                    }
        return n == count;
    };
    ASSERT_TRUE(drive(arrived));
    const long peakKib = memoryKib("VmHWM") - baseKib;
    // Mapping every announced length would take 4 x 15.6 MiB.
    EXPECT_LT(peakKib, 24 * 1024) << "peak resident growth";
    std::printf("peak resident growth with %d bodies announced at 16 MB, 100 KB come: %ld KiB\n",
                count, peakKib);
}
