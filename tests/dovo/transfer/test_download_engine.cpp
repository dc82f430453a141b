#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "dovo/transfer/xHttpDnld.h"
#include "dovo/xPackFormat.h"
#include "dovo/xPool.h"
#include "platform/os.h"
#include "download_fixture.h"

namespace {

const xMD5Digest kZero;

xMD5Digest sampleDigest() {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(0x10 * i + 0x0A);  // 0A 1A 2A ... FA
    return xMD5Digest(b);
}
const char* const kSampleHex = "0A1A2A3A4A5A6A7A8A9AAABACADAEAFA";

// A host name whose lookup fails inside the resolver, before any query leaves the
// machine: a label longer than the 63 characters DNS allows.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";

// Offset of the first byte of data[0, n) that differs from the server's package body
// of total bytes (its header, then bodyByte(i)); n when none does.
uint64_t firstStrayByte(const uint8_t* data, uint64_t n, uint32_t total) {
    constexpr uint64_t kPeriod = 65536;  // bodyByte repeats with this period
    static const std::string pattern = qoztest::HttpTestServer::body(kPeriod);
    std::string start = pattern;
    PackHeader h;
    h.reset();
    h.totalSize = total;
    std::memcpy(start.data(), &h, sizeof h);
    for (uint64_t at = 0; at < n; at += kPeriod) {
        const size_t len = size_t(std::min(kPeriod, n - at));
        const char* want = at ? pattern.data() : start.data();
        if (std::memcmp(data + at, want, len) == 0) continue;
        size_t i = 0;
        while (data[at + i] == uint8_t(want[i])) ++i;
        return at + i;
    }
    return n;
}

} // namespace

// ---- records, texts and settings (no transfers) ------------------------------------------------

TEST(DownloadStatus, TextsOfEveryCode) {
    xHttpImpl engine;
    const struct { int code; const char* utf8; } cases[] = {
        {0, "资源下载成功"},
        {1, "资源为设置"},
        {2, "资源正在请求中，还未开始下载"},
        {3, "资源正在下载中"},
        {4, "资源下载失败：未下载完"},
        {5, "资源下载失败：文件没有找到"},
        {6, "资源下载失败：给出的资源位置无效"},
        {7, "资源下载失败：不明原因"},
        {8, "资源下载失败：网络包超时"},
        {-1, "无效资源下载状态号"},
        {9, "无效资源下载状态号"},
        {1000, "无效资源下载状态号"},
        {INT32_MIN, "无效资源下载状态号"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine.getStatusText(c.code), plat::utf8ToGbk(c.utf8)) << c.code;
    // The texts are code page 936 bytes, not UTF-8.
    EXPECT_EQ(engine.getStatusText(0), "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6");
    // The same static string every time, whichever downloader asks.
    xHttpDnld other;
    EXPECT_EQ(&engine.getStatusText(3), &other.getStatusText(3));
    EXPECT_EQ(&engine.getStatusText(9), &other.getStatusText(-5));
}

TEST(DownloadFactory, OnlyKindZeroMakesADownloader) {
    std::unique_ptr<xDownload> d(createDownloader(0));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(dynamic_cast<xHttpDnld*>(d.get()), nullptr);
    EXPECT_EQ(createDownloader(1), nullptr);
    EXPECT_EQ(createDownloader(-1), nullptr);
}

TEST(DownloadSettings, BaseUrlConnectionsAndSpeedAreNormalised) {
    xHttpDnld d;  // through the facade: every slot reaches the engine
    struct { const char* in; const char* out; } urls[] = {
        {"", ""}, {"http://h/a", "http://h/a/"}, {"http://h/a/", "http://h/a/"},
        {"http:\\\\h\\res\\", "http://h/res/"},
    };
    for (auto& c : urls) {
        d.setBaseUrl(c.in);
        EXPECT_EQ(d.getBaseUrl(), c.out) << c.in;
    }
    EXPECT_EQ(d.getMaxConnections(), 10);
    struct { int in; int out; } conns[] = {{0, 1}, {1, 1}, {5, 5}, {10, 10}, {11, 10}, {-1, 10},
                                           {INT32_MIN, 10}};
    for (auto& c : conns) {
        EXPECT_EQ(d.setMaxConnections(c.in), c.out) << c.in;
        EXPECT_EQ(d.getMaxConnections(), c.out);
    }
    EXPECT_EQ(d.getMaxSpeed(), 0x800000u);
    struct { uint32_t in; uint32_t out; } speeds[] = {
        {0, 1024}, {1023, 1024}, {1024, 1024}, {500000, 500000}, {0x800000, 0x800000},
        {0x800001, 0x800000}, {0xFFFFFFFF, 0x800000}};
    for (auto& c : speeds) {
        EXPECT_EQ(d.setMaxSpeed(c.in), c.out) << c.in;
        EXPECT_EQ(d.getMaxSpeed(), c.out);
    }
}

TEST(DownloadPending, DuplicatesClampingAndInsertionOrder) {
    xHttpImpl e;
    e.setBaseUrl("http://127.0.0.1:9/");
    EXPECT_TRUE(e.addDownload(2, "a", kZero, ""));
    EXPECT_TRUE(e.addDownload(1, "a", kZero, ""));  // already pending: nothing added
    EXPECT_TRUE(e.enqueue(7, "b", "", 99));
    EXPECT_EQ(e.getTaskCount(), 2);
    EXPECT_EQ(e.getInsertionCounter(), 3);  // also counted the refused insertion
    EXPECT_EQ(e.getPendingOrder("a"), 0);
    EXPECT_EQ(e.getPendingOrder("b"), 2);
    EXPECT_EQ(e.getPendingOrder("c"), -1);
    EXPECT_EQ(e.getState("a"), xDownload::kPending);
    EXPECT_EQ(e.getState("c"), xDownload::kUnset);
    EXPECT_EQ(e.getProgress("a"), 0.0f);
    EXPECT_TRUE(e.cancel("a"));
    EXPECT_FALSE(e.cancel("a"));
    EXPECT_EQ(e.getTaskCount(), 1);
    EXPECT_TRUE(e.cancelAll());
    EXPECT_EQ(e.getTaskCount(), 0);
}

TEST(DownloadLifecycle, UpdateNeedsInit) {
    xHttpImpl e;
    EXPECT_FALSE(e.update());
    e.shutdown();  // nothing to release
    ASSERT_TRUE(e.init());
    EXPECT_TRUE(e.init());
    EXPECT_TRUE(e.update());
    e.shutdown();
    EXPECT_FALSE(e.update());
    ASSERT_TRUE(e.init());  // starts over
    EXPECT_TRUE(e.update());
    e.shutdown();
    e.reserved();
}

TEST(DownloadProgress, PackageHeaderDrivesProgress) {
    struct Case {
        uint32_t received;
        bool magic;
        uint32_t total;
        float before;
        float expected;
    } cases[] = {
        {43, true, 100, 0.0f, 0.0f},          // shorter than a header: unchanged
        {100, false, 100, 0.5f, 0.5f},        // not a package: unchanged
        {44, true, 0, 0.0f, 100.0f},          // total 0 counts as 1, clamped to 100
        {44, true, 1000000, 0.0f, 1.0f},      // 0.0044 % rises to 1
        {500, true, 1000, 0.0f, 50.0f},
        {2000, true, 1000, 0.0f, 100.0f},     // more than announced: at most 100
    };
    for (const Case& c : cases) {
        xDataBuffer buffer;
        std::string bytes = qoztest::HttpTestServer::packageBody(c.total < 44 ? 44 : c.total);
        bytes.resize(c.received);
        PackHeader h;
        h.reset();
        h.totalSize = c.total;
        if (!c.magic) h.magic = 0x12345678;
        if (bytes.size() >= 44) std::memcpy(bytes.data(), &h, sizeof h);
        buffer.append(bytes.data(), uint32_t(bytes.size()));
        xDownload::ResInfo r;
        r.buffer = &buffer;
        r.progress = c.before;
        r.updateProgress();
        EXPECT_FLOAT_EQ(r.progress, c.expected) << c.received << "/" << c.total;
    }
    xDownload::ResInfo fresh;
    EXPECT_EQ(fresh.state, xDownload::kUnset);
    EXPECT_EQ(fresh.retriesLeft, 3);
    fresh.updateProgress();  // no buffer
    EXPECT_EQ(fresh.progress, 0.0f);
}

// ---- transfers against the local server ---------------------------------------------------------

TEST_F(DownloadTest, SizedBodyArrivesWholeAndIsReportedOnce) {
    engine.addDownload(2, "size/300000", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    const auto done = finals("size/300000");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, xDownload::kDone);
    EXPECT_EQ(done[0].progress, 1.0f);
    EXPECT_EQ(done[0].body, qoztest::HttpTestServer::body(300000));
    EXPECT_EQ(done[0].url, server.url("size/300000"));
    // Every body block was announced with state 3 before; a plain file shows 0 progress.
    size_t blocks = 0;
    for (const Heard& h : heard)
        if (h.state == xDownload::kLoading) {
            ++blocks;
            EXPECT_EQ(h.progress, 0.0f);
        }
    EXPECT_GE(blocks, 1u);
    EXPECT_EQ(heard.back().state, xDownload::kDone);
    EXPECT_EQ(server.hits("/size/300000"), 1);
    EXPECT_EQ(engine.getState("size/300000"), xDownload::kUnset);
    EXPECT_EQ(engine.getProgress("size/300000"), 0.0f);
}

TEST_F(DownloadTest, PackageShowsPercentWhileArriving) {
    engine.addDownload(2, "pack/2000000", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    float last = 0;
    for (const Heard& h : heard) {
        if (h.state != xDownload::kLoading) continue;
        EXPECT_GE(h.progress, 1.0f);
        EXPECT_LE(h.progress, 100.0f);
        EXPECT_GE(h.progress, last);
        last = h.progress;
    }
    EXPECT_FLOAT_EQ(last, 100.0f);
    const auto done = finals("pack/2000000");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, xDownload::kDone);
    EXPECT_EQ(done[0].progress, 1.0f);  // completion sets 1.0, not 100
    EXPECT_EQ(done[0].body, qoztest::HttpTestServer::packageBody(2000000));
}

TEST_F(DownloadTest, FailuresAreTriedThreeTimesThenReportedOnce) {
    struct Case { const char* name; const char* path; } cases[] = {
        {"status/404", "/status/404"}, {"status/500", "/status/500"},
        {"redirect", "/redirect"},  // a redirection is not a success
        {"drop/100000/1000", "/drop/100000/1000"},
        {"missing.spk", "/missing.spk"},
    };
    for (const Case& c : cases) engine.addDownload(2, c.name, kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    for (const Case& c : cases) {
        const auto done = finals(c.name);
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].state, xDownload::kFailed) << c.name;
        EXPECT_EQ(done[0].progress, 0.0f) << c.name;
        EXPECT_EQ(done[0].retriesLeft, 0) << c.name;
        EXPECT_EQ(server.hits(c.path), 3) << c.name;
    }
    EXPECT_EQ(server.hits("/size/10"), 0);  // the redirection was not followed
}

TEST_F(DownloadTest, RetryCountIsClampedToOneToFive) {
    struct Case { int retries; int tries; } cases[] = {{-4, 1}, {0, 1}, {1, 1}, {4, 4}, {5, 5}, {9, 5}};
    for (const Case& c : cases) {
        const std::string name = "status/50" + std::to_string(c.tries) + "?" + std::to_string(c.retries);
        engine.enqueue(2, name, server.url(name), c.retries);
    }
    ASSERT_TRUE(driveUntilIdle());
    std::map<std::string, int> triesByPath;
    for (const std::string& t : server.targets()) ++triesByPath[t];
    for (const Case& c : cases) {
        const std::string name = "status/50" + std::to_string(c.tries) + "?" + std::to_string(c.retries);
        EXPECT_EQ(triesByPath["/" + name], c.tries) << name;
        EXPECT_EQ(finals(name).size(), 1u) << name;
    }
}

TEST_F(DownloadTest, DigestSuffixOnEveryAttempt) {
    engine.addDownload(2, "size/10", kZero, "");
    engine.addDownload(2, "size/11", sampleDigest(), "");
    engine.addDownload(2, "mine", sampleDigest(), server.url("size/12"));  // caller's URL
    engine.addDownload(2, "status/503", sampleDigest(), "");
    ASSERT_TRUE(driveUntilIdle());
    std::map<std::string, int> count;
    for (const std::string& t : server.targets()) ++count[t];
    const std::string suffix = std::string("?") + kSampleHex;
    EXPECT_EQ(count["/size/10"], 1);
    EXPECT_EQ(count["/size/11" + suffix], 1);
    EXPECT_EQ(count["/size/12" + suffix], 1);
    EXPECT_EQ(count["/status/503" + suffix], 3);
    EXPECT_EQ(finals("mine").at(0).state, xDownload::kDone);
    EXPECT_EQ(finals("mine").at(0).url, server.url("size/12") + suffix);
}

TEST_F(DownloadTest, NamesWithBlanksAndDoubleByteCharactersAreEncoded) {
    const std::string gbk = "\xd7\xca\xd4\xb4 pack.spk";  // 资源 pack.spk
    server.putFile("a b.spk", "blank");
    server.putFile(gbk, "double-byte");
    engine.addDownload(2, "a b.spk", kZero, "");
    engine.addDownload(2, gbk, sampleDigest(), "");
    ASSERT_TRUE(driveUntilIdle());
    ASSERT_EQ(finals("a b.spk").size(), 1u);
    EXPECT_EQ(finals("a b.spk")[0].state, xDownload::kDone);
    EXPECT_EQ(finals("a b.spk")[0].body, "blank");
    ASSERT_EQ(finals(gbk).size(), 1u);
    EXPECT_EQ(finals(gbk)[0].state, xDownload::kDone);
    EXPECT_EQ(finals(gbk)[0].body, "double-byte");
    EXPECT_EQ(finals(gbk)[0].url, server.url(gbk) + "?" + kSampleHex);  // the record keeps the name
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetched) {
    engine.addDownload(2, "file", kZero, "file:///etc/hostname");
    engine.addDownload(2, "ftp", kZero, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
    engine.addDownload(2, "dict", kZero, "dict://127.0.0.1:" + std::to_string(server.port()) + "/x");
    ASSERT_TRUE(driveUntilIdle());
    for (const char* name : {"file", "ftp", "dict"}) {
        ASSERT_EQ(finals(name).size(), 1u) << name;
        EXPECT_EQ(finals(name)[0].state, xDownload::kFailed) << name;
        EXPECT_TRUE(finals(name)[0].body.empty()) << name;
    }
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(DownloadTest, HandleSetupFailureFailsTheTaskInsteadOfRunningIt) {
    // libcurl refuses URLs longer than 8000000 characters.
    const std::string huge = server.url("size/10?") + std::string(8000001, 'x');
    engine.addDownload(2, "huge", kZero, huge);
    engine.addDownload(2, "size/10", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    ASSERT_EQ(finals("huge").size(), 1u);
    EXPECT_EQ(finals("huge")[0].state, xDownload::kFailed);
    EXPECT_EQ(engine.getLastError(), "set url error!");
    EXPECT_EQ(server.hits("/size/10"), 1);  // only the good one reached the server
    EXPECT_EQ(finals("size/10").at(0).state, xDownload::kDone);
}

TEST_F(DownloadTest, FailureBeforeConnectingLeavesLaterDownloadsWorking) {
    // Transfers that end before a connection exists leave their easy handle in a state
    // where libcurl refuses some options; the next task that gets such a handle from the
    // pool must still run. (The refused option is the receive buffer size when it
    // differs from libcurl's default, as it does below the highest limit.)
    engine.setMaxSpeed(4 * 1024 * 1024);
    const std::string port = std::to_string(server.port());
    const struct { const char* name; std::string url; } bad[] = {
        {"lookup", "http://" + kUnresolvable + "/x"},
        {"gopher", "gopher://127.0.0.1:" + port + "/x"},
        {"file", "file:///etc/hostname"},
        {"malformed", "http://[::1"},
    };
    for (const auto& b : bad) engine.addDownload(2, b.name, kZero, b.url);
    ASSERT_TRUE(driveUntilIdle());
    for (const auto& b : bad) {
        ASSERT_EQ(finals(b.name).size(), 1u) << b.name;
        EXPECT_EQ(finals(b.name)[0].state, xDownload::kFailed) << b.name;
    }
    EXPECT_EQ(engine.getLastError(), "");  // every set-up went through
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("size/" + std::to_string(1000 + i));
        engine.addDownload(2, names.back(), kZero, "");
    }
    ASSERT_TRUE(driveUntilIdle());
    for (const std::string& n : names) {
        ASSERT_EQ(finals(n).size(), 1u) << n;
        EXPECT_EQ(finals(n)[0].state, xDownload::kDone) << n;
        EXPECT_EQ(server.hits("/" + n), 1) << n;
    }
    EXPECT_EQ(engine.getLastError(), "");
}

TEST_F(DownloadTest, RetryAfterAFailedNameLookupReachesTheServer) {
    // The first attempt goes through a proxy whose name does not resolve; the retry,
    // on the handle that attempt left behind, goes straight to the server.
    struct Env {
        Env() {
            setenv("http_proxy", ("http://" + kUnresolvable + ":1").c_str(), 1);
            unsetenv("no_proxy");
            unsetenv("NO_PROXY");
        }
        ~Env() { restore(); }
        void restore() {
            unsetenv("http_proxy");
            setenv("no_proxy", "127.0.0.1,localhost", 1);
            setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        }
    } env;
    // With one connection the retry (priority 0) waits in the pending index.
    engine.setMaxConnections(1);
    engine.setMaxSpeed(4 * 1024 * 1024);  // a receive buffer other than libcurl's default
    engine.addDownload(2, "size/5000", kZero, "");
    ASSERT_TRUE(drive([&] { return engine.getState("size/5000") == xDownload::kPending; }, 0));
    EXPECT_EQ(server.hits("/size/5000"), 0);
    env.restore();
    engine.setMaxConnections(2);
    ASSERT_TRUE(driveUntilIdle());
    ASSERT_EQ(finals("size/5000").size(), 1u);
    EXPECT_EQ(finals("size/5000")[0].state, xDownload::kDone);
    EXPECT_EQ(finals("size/5000")[0].retriesLeft, 1);
    EXPECT_EQ(server.hits("/size/5000"), 1);
    EXPECT_EQ(engine.getLastError(), "");
}

TEST_F(DownloadTest, RunningNameMayBeQueuedAgain) {
    engine.addDownload(2, "stall-headers", kZero, "");
    ASSERT_TRUE(drive([&] { return server.hits("/stall-headers") == 1; }));
    EXPECT_EQ(engine.getState("stall-headers"), xDownload::kLoading);
    EXPECT_TRUE(engine.addDownload(2, "stall-headers", kZero, ""));
    EXPECT_EQ(engine.getState("stall-headers"), xDownload::kPending);  // pending is looked at first
    EXPECT_EQ(engine.getTaskCount(), 2);
    ASSERT_TRUE(drive([&] { return server.hits("/stall-headers") == 2; }));
    EXPECT_EQ(engine.getTaskCount(), 2);
}

TEST_F(DownloadTest, DeletingWithoutShutdownReleasesEverything) {
    // Some callers replace a downloader by deleting it; its transfers, handles and
    // buffers must not outlive it (the leak checker of the sanitizer build sees them).
    xDownload* d = createDownloader(0, &clock);
    ASSERT_TRUE(d->init());
    d->addDownload(2, "a", kZero, server.url("stall-headers"));
    d->addDownload(2, "b", kZero, server.url("size/2000"));
    d->addDownload(0, "c", kZero, server.url("size/10"));
    ASSERT_TRUE(drive([&] {
        d->update();
        return server.hits("/stall-headers") == 1 && server.hits("/size/2000") == 1;
    }, 0));
    delete d;
}

TEST_F(DownloadTest, LargeBodiesReusingEarlierBodiesStorageArriveWhole) {
    // One connection: each body is received into storage whose pages the one before it
    // let go. Sizes cross and end inside the storage's pieces; every byte is compared.
    engine.setMaxConnections(1);
    const uint32_t sizes[] = {3000000, 1048576, 5242881, 2500000, 1048575};
    for (uint32_t size : sizes) engine.addDownload(2, "size/" + std::to_string(size), kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    for (uint32_t size : sizes) {
        const auto done = finals("size/" + std::to_string(size));
        ASSERT_EQ(done.size(), 1u) << size;
        EXPECT_EQ(done[0].state, xDownload::kDone) << size;
        EXPECT_TRUE(done[0].body == qoztest::HttpTestServer::body(size)) << size;
    }
    // With nothing left to fetch, the pages kept for further bodies are given back.
    engine.update();
    EXPECT_EQ(xpool::reservoirPieces(), 0u);
}

// Receives one package and checks it byte for byte when it ends, without keeping a copy;
// on the way, once the body has freeAt bytes, a large body of another download is let go
// (its pages go to the storage kept for further bodies).
class PackageCheck : public xDownload::Listener {
public:
    PackageCheck(uint32_t size, uint32_t freeAt) : size_(size), freeAt_(freeAt) {}
    void invoke(xDownload::ResInfo* r) override {
        if (r->state == xDownload::kLoading) {
            if (freeAt_ && !freed && r->buffer->size >= freeAt_) {
                constexpr size_t kOther = 4u << 20;
                void* other = xMallocPaged(kOther);
                if (!other) return;
                xSupplyPages(other, kOther);
                std::memset(other, 0xEE, kOther);
                xFree(other);
                freed = true;
            }
            return;
        }
        ++finals;
        state = r->state;
        bytes = r->buffer ? r->buffer->size : 0;
        stray = r->buffer ? firstStrayByte(r->buffer->data_, r->buffer->size, size_) : 0;
    }
    int finals = 0;
    int state = 0;
    uint32_t bytes = 0;
    uint64_t stray = 0;  // first byte that differs from what the server sent
    bool freed = false;

private:
    uint32_t size_;
    uint32_t freeAt_;
};

TEST(DownloadLargeBodies, PackagesPastTheFirstReservationArriveByteForByte) {
    // A package's first block reserves room for its announced length, but only up to a
    // bound (64 MiB); a longer body grows its storage on the way. Pages of a large body
    // let go meanwhile (4 MiB, as when another download finishes) may land only where
    // nothing has been written yet. The engine's top speed is 8 MiB/s, so each body has
    // an engine of its own and all arrive at once (they share the kept pages).
    constexpr uint32_t kMiB = 1u << 20;
    struct Case {
        uint32_t size;
        uint32_t freeAt;  // body size at which the other body is let go; 0: none
    };
    const Case cases[] = {
        {64 * kMiB - 1000, 60 * kMiB},
        {64 * kMiB + 300000, 0},
        {64 * kMiB + 300000, 64 * kMiB},
        {70 * kMiB, 0},
        {70 * kMiB, 60 * kMiB},
        {70 * kMiB, 64 * kMiB},
    };
    qoztest::HttpTestServer server;
    std::vector<std::unique_ptr<ManualClock>> clocks;
    std::vector<std::unique_ptr<xHttpImpl>> engines;
    std::vector<PackageCheck*> checks;
    for (const Case& c : cases) {
        clocks.push_back(std::make_unique<ManualClock>());
        engines.push_back(std::make_unique<xHttpImpl>(clocks.back().get()));
        checks.push_back(new PackageCheck(c.size, c.freeAt));
        engines.back()->setListener(checks.back());  // the engine owns it
        engines.back()->setBaseUrl(server.url());
        ASSERT_TRUE(engines.back()->init());
        engines.back()->addDownload(2, "pack/" + std::to_string(c.size), kZero, "");
    }
    // Every tick a whole throttle slice later: as fast as the engines' limit lets them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool busy = true;
    while (busy && std::chrono::steady_clock::now() < deadline) {
        busy = false;
        for (size_t i = 0; i < engines.size(); ++i) {
            engines[i]->update();
            clocks[i]->advance(200);
            busy = busy || engines[i]->getTaskCount() != 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(busy);
    for (size_t i = 0; i < engines.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.size) + " bytes, another body let go at " + std::to_string(c.freeAt));
        EXPECT_EQ(checks[i]->finals, 1);
        EXPECT_EQ(checks[i]->state, xDownload::kDone);
        EXPECT_EQ(checks[i]->bytes, c.size);
        EXPECT_EQ(checks[i]->stray, c.size) << "first byte that differs";
        EXPECT_EQ(checks[i]->freed, c.freeAt != 0);
        engines[i]->shutdown();
    }
}

TEST_F(DownloadTest, PoolsStayWithinTheirBounds) {
    engine.setMaxConnections(2);
    for (int i = 0; i < 8; ++i) engine.addDownload(2, "size/" + std::to_string(1500000 + i), kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(finals("size/" + std::to_string(1500000 + i)).at(0).state, xDownload::kDone);
    EXPECT_LE(engine.pooledHandles(), 2u);
    EXPECT_GE(engine.pooledHandles(), 1u);
    EXPECT_LE(engine.pooledBuffers(), 5u);
    // The buffers grew past 1.4 MiB for these bodies; pooled, they keep at most 1 MiB.
    EXPECT_GT(engine.largestPooledCapacity(), 0u);
    EXPECT_LE(engine.largestPooledCapacity(), 1024u * 1024);
    // Reused handles and buffers carry nothing over: a second round gets the same bytes.
    heard.clear();
    engine.addDownload(2, "size/777", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    EXPECT_EQ(finals("size/777").at(0).body, qoztest::HttpTestServer::body(777));
}

TEST_F(DownloadTest, TickWaitsBrieflyForASilentServerInsteadOfReturningAtOnce) {
    // libcurl has no time-out of its own while it waits for an answer; a caller ticking
    // in a loop must still be held a few milliseconds per tick, not spin. (A lower bound
    // on elapsed time only: load can make it longer, never shorter.)
    engine.addDownload(2, "stall-headers", kZero, "");
    ASSERT_TRUE(drive([&] { return server.hits("/stall-headers") == 1; }, 0));
    // The request is out and nothing comes back; libcurl's own short timers after the
    // start (a few hundred ms at most) have run out.
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < quiet) engine.update();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(engine.update());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(20 * (xHttpImpl::kMaxTickWaitMs - 1)));
    EXPECT_EQ(engine.getState("stall-headers"), xDownload::kLoading);
}

// ---- starting rules -------------------------------------------------------------------------------

TEST_F(DownloadTest, WithOneConnectionOnlyPriorityTwoStarts) {
    engine.setMaxConnections(1);
    engine.addDownload(0, "low", kZero, server.url("size/10"));
    engine.addDownload(1, "mid", kZero, server.url("size/10"));
    engine.addDownload(9, "top", kZero, server.url("status/500"));  // clamped to 2
    // The failing top task is retried at priority 0, which never gets the only connection.
    ASSERT_TRUE(drive([&] { return server.hits("/status/500") == 1 &&
                                   engine.getState("top") == xDownload::kPending; }));
    for (int i = 0; i < 20; ++i) drive([] { return true; });
    EXPECT_EQ(server.hits("/status/500"), 1);
    EXPECT_EQ(server.hits("/size/10"), 0);
    EXPECT_TRUE(finals("top").empty());
    EXPECT_EQ(engine.getTaskCount(), 3);
    for (const char* n : {"low", "mid", "top"}) EXPECT_EQ(engine.getState(n), xDownload::kPending);
}

TEST_F(DownloadTest, PriorityZeroStartsOneATimeAndNeverTakesTheLastConnection) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("low" + std::to_string(i));
        engine.addDownload(0, names.back(), kZero, server.url("stall-headers"));
    }
    for (int tick = 1; tick <= 12; ++tick) {
        engine.update();
        clock.advance(50);
        EXPECT_EQ(runningCount(names), std::min(tick, 9)) << tick;
    }
    EXPECT_EQ(engine.getState("low9"), xDownload::kPending);
    // When one of them ends, the tenth gets its turn.
    ASSERT_TRUE(engine.cancel("low0"));
    engine.update();
    EXPECT_EQ(engine.getState("low9"), xDownload::kLoading);
    EXPECT_EQ(runningCount(names), 9);
}

TEST_F(DownloadTest, PrioritiesFillConnectionsInTheirOrder) {
    engine.setMaxConnections(4);
    const std::string stall = server.url("stall-headers");
    engine.addDownload(0, "z0", kZero, stall);
    engine.addDownload(1, "y0", kZero, stall);
    engine.addDownload(1, "y1", kZero, stall);
    engine.addDownload(1, "y2", kZero, stall);
    engine.addDownload(2, "x0", kZero, stall);
    engine.update();
    // x0 first, then priority 1 up to M - 1 = 3 running, no room left for priority 0.
    for (const char* n : {"x0", "y0", "y1"}) EXPECT_EQ(engine.getState(n), xDownload::kLoading) << n;
    for (const char* n : {"y2", "z0"}) EXPECT_EQ(engine.getState(n), xDownload::kPending) << n;
    engine.addDownload(2, "x1", kZero, stall);
    engine.update();
    EXPECT_EQ(engine.getState("x1"), xDownload::kLoading);  // priority 2 takes the last one
    EXPECT_EQ(engine.getTaskCount(), 6);
}

// ---- stalls, in virtual time -------------------------------------------------------------------------

TEST_F(DownloadTest, StallOnEveryAttemptIsReportedAsTimeOut) {
    struct Case { const char* name; const char* path; } cases[] = {
        {"stall-headers", "/stall-headers"},                    // nothing at all
        {"stall-body/100000/5000", "/stall-body/100000/5000"},  // headers and some body
    };
    for (const Case& c : cases) engine.addDownload(2, c.name, kZero, "");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const size_t blocksBefore = heard.size();
        // Both requests are in and the second one's first body bytes have arrived;
        // the clock stands still meanwhile.
        ASSERT_TRUE(drive([&] {
            for (const Case& c : cases)
                if (server.hits(c.path) < attempt) return false;
            return heard.size() > blocksBefore;
        }, 0)) << attempt;
        for (int i = 0; i < 5; ++i) engine.update();
        EXPECT_TRUE(finals(cases[0].name).empty());
        clock.advance(xHttpImpl::kStallMs);
        engine.update();
        for (const Case& c : cases)  // exactly 15000 ms: not yet
            EXPECT_EQ(engine.getState(c.name), xDownload::kLoading) << c.name;
        clock.advance(1);
        engine.update();
        if (attempt < 3) {  // entered again, without a listener call
            for (const Case& c : cases) EXPECT_TRUE(finals(c.name).empty()) << c.name;
            EXPECT_EQ(engine.getTaskCount(), 2);
        }
    }
    for (const Case& c : cases) {
        const auto done = finals(c.name);
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].state, xDownload::kTimedOut) << c.name;
        EXPECT_EQ(server.hits(c.path), 3) << c.name;
    }
    EXPECT_EQ(engine.getTaskCount(), 0);
}

class DownloadAtTickWrap : public DownloadTest {
protected:
    DownloadAtTickWrap() : DownloadTest(0xFFFFFFFFu - 120) {}
};

TEST_F(DownloadAtTickWrap, HealthyTransferAcrossTheWrapIsNotAStall) {
    // The first bytes arrive shortly before the tick count wraps; the server holds the
    // rest back until the clock has crossed the wrap in small steps, the engine ticking
    // at each one, so the last activity stays before the wrap while the clock passes it.
    const char* name = "hold-body/4000/1000";
    engine.addDownload(2, name, kZero, "");
    ASSERT_TRUE(drive([&] { return !heard.empty(); }, 0));
    ASSERT_EQ(clock.now, 0xFFFFFFFFu - 120);
    for (int step = 0; step < 30; ++step) {
        clock.advance(10);
        ASSERT_TRUE(engine.update());
        ASSERT_EQ(engine.getState(name), xDownload::kLoading) << "clock " << clock.now;
    }
    ASSERT_LT(clock.now, 200u);  // the clock did wrap
    server.releaseStalls();
    ASSERT_TRUE(driveUntilIdle(10));
    const auto done = finals(name);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].state, xDownload::kDone);
    EXPECT_EQ(done[0].body, qoztest::HttpTestServer::body(4000));
    EXPECT_EQ(server.hits("/hold-body/4000/1000"), 1);
}

// ---- listeners that change the engine from inside their call -------------------------------------------

TEST_F(DownloadTest, CancelFromTheWriteCallback) {
    engine.addDownload(2, "size/3000000", kZero, "");
    engine.addDownload(2, "size/1000", kZero, "");
    hook = [&](xDownload::ResInfo* r) {
        if (r->name == "size/3000000" && r->state == xDownload::kLoading) {
            EXPECT_TRUE(engine.cancel(r->name));
            EXPECT_EQ(engine.getState(r->name), xDownload::kUnset);
            EXPECT_FALSE(engine.cancel(r->name));
        }
    };
    ASSERT_TRUE(driveUntilIdle());
    EXPECT_TRUE(finals("size/3000000").empty());
    size_t blocks = 0;
    for (const Heard& h : heard) blocks += h.name == "size/3000000";
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(finals("size/1000").at(0).state, xDownload::kDone);
    EXPECT_EQ(server.hits("/size/3000000"), 1);
}

TEST_F(DownloadTest, CancelAllAndShutdownFromAListener) {
    engine.addDownload(2, "size/2000000", kZero, "");
    engine.addDownload(2, "stall-headers", kZero, "");
    engine.addDownload(0, "size/5", kZero, "");
    int calls = 0;
    hook = [&](xDownload::ResInfo*) {
        ++calls;
        EXPECT_TRUE(engine.cancelAll());
        EXPECT_EQ(engine.getTaskCount(), 0);
        EXPECT_FALSE(engine.update());  // no nested tick
    };
    ASSERT_TRUE(driveUntilIdle());
    EXPECT_EQ(calls, 1);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(engine.update());

    heard.clear();
    calls = 0;
    engine.addDownload(2, "size/2000001", kZero, "");
    engine.addDownload(2, "stall-headers", kZero, "");
    hook = [&](xDownload::ResInfo* r) {
        ++calls;
        EXPECT_EQ(r->buffer->size > 0, true);  // the record stays valid for the whole call
        engine.shutdown();
        EXPECT_EQ(engine.getTaskCount(), 0);
    };
    ASSERT_TRUE(drive([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(engine.update());  // shut down at the end of that tick
    ASSERT_TRUE(engine.init());
    hook = nullptr;
    engine.addDownload(2, "size/20", kZero, "");
    ASSERT_TRUE(driveUntilIdle());
    EXPECT_EQ(finals("size/20").at(0).state, xDownload::kDone);
}

TEST_F(DownloadTest, CancelOfAJustFinishedTaskStillReportsIt) {
    engine.addDownload(2, "a", kZero, server.url("stall-headers"));
    engine.addDownload(2, "b", kZero, server.url("stall-headers"));
    bool cancelled = false;
    hook = [&](xDownload::ResInfo* r) {
        if (r->state == xDownload::kDone && !cancelled) {
            const std::string other = r->name == "a" ? "b" : "a";
            // Both ended in the same tick: the other one is done but not yet reported.
            EXPECT_EQ(engine.getState(other), xDownload::kDone);
            EXPECT_TRUE(engine.cancel(other));
            cancelled = true;
        }
    };
    ASSERT_TRUE(drive([&] { return server.hits("/stall-headers") == 2; }, 0));
    // Both answers go out together and wait in the socket buffers for the next tick.
    server.releaseStalls();
    ASSERT_TRUE(server.waitFor([&] { return server.answered("/stall-headers") == 2; }));
    ASSERT_TRUE(driveUntilIdle());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(finals("a").at(0).state, xDownload::kDone);
    EXPECT_EQ(finals("b").at(0).state, xDownload::kDone);
    EXPECT_EQ(finals("a").at(0).body, "late");
}

TEST_F(DownloadTest, ListenerExceptionLeavesTheEngineUsable) {
    engine.addDownload(2, "size/50000", kZero, "");
    hook = [&](xDownload::ResInfo* r) {
        if (r->state == xDownload::kLoading) throw std::runtime_error("listener failed");
    };
    bool thrown = false;
    // Ticked until the first block comes, however long that takes in real time; the
    // engine clock stands still meanwhile, so the attempt cannot stall before it throws.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!thrown && std::chrono::steady_clock::now() < deadline) {
        try {
            engine.update();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(thrown);
    hook = nullptr;
    ASSERT_TRUE(driveUntilIdle());  // the attempt failed and was tried again
    EXPECT_EQ(finals("size/50000").at(0).state, xDownload::kDone);
    EXPECT_EQ(server.hits("/size/50000"), 2);
}

// ---- the launcher's way of driving it ---------------------------------------------------------------------

TEST_F(DownloadTest, FiveConnectionsTickedEveryFiftyMilliseconds) {
    std::unique_ptr<xDownload> d(createDownloader(0, &clock));
    std::vector<Heard> log;
    std::function<void(xDownload::ResInfo*)> noHook;
    d->setBaseUrl(server.url());
    d->setListener(new RecordingListener(log, noHook));
    EXPECT_EQ(d->setMaxConnections(5), 5);
    ASSERT_TRUE(d->init());
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back(i % 3 ? "size/" + std::to_string(20000 + 1000 * i) : "pack/" + std::to_string(60000 + i));
        d->addDownload(2, names.back(), i % 2 ? sampleDigest() : kZero, "");
    }
    d->addDownload(2, "status/404", kZero, "");
    int maxRunning = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (d->getTaskCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(d->update());
        int running = 0;
        for (const std::string& n : names) running += d->getState(n) == xDownload::kLoading;
        running += d->getState("status/404") == xDownload::kLoading;
        maxRunning = std::max(maxRunning, running);
        clock.advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(d->getTaskCount(), 0);
    EXPECT_LE(maxRunning, 5);
    EXPECT_GE(maxRunning, 4);
    for (const std::string& n : names) {
        int finalsHeard = 0;
        for (const Heard& h : log)
            if (h.name == n && h.state != xDownload::kLoading) {
                ++finalsHeard;
                EXPECT_EQ(h.state, xDownload::kDone) << n;
                const size_t size = std::stoul(n.substr(5));
                EXPECT_EQ(h.body, n[0] == 'p' ? qoztest::HttpTestServer::packageBody(uint32_t(size))
                                              : qoztest::HttpTestServer::body(size)) << n;
            }
        EXPECT_EQ(finalsHeard, 1) << n;
    }
    EXPECT_EQ(server.hits("/status/404"), 3);
    d->shutdown();
    d->reserved();
}
