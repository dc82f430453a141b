// The download engine against servers that misbehave: bodies that never end or are far
// larger than announced.
#include <gtest/gtest.h>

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
