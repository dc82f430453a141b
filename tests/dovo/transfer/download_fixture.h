// Shared pieces of the download engine tests: a clock moved by hand, a listener that
// records what it hears, and a fixture with a real HTTP server on 127.0.0.1.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dovo/transfer/xClock.h"
#include "dovo/transfer/xHttpImpl.h"
#include "support/http_server.h"

class ManualClock : public xClock {
public:
    explicit ManualClock(uint32_t start = 1000000) : now(start) {}
    uint32_t tickCount() override { return now; }
    void advance(uint32_t ms) { now += ms; }
    uint32_t now;
};

// Resident memory of this process from /proc/self/status, in KiB: the current size
// (VmRSS) and the peak since the start or since resetPeak (VmHWM); -1 when unknown.
inline long memoryKib(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::atol(line + len + 1);
    std::fclose(f);
    return value;
}
// Starts a new peak (VmHWM) at the current resident size; false when the kernel refuses.
inline bool resetPeakMemory() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// One listener call as the test saw it.
struct Heard {
    std::string name;
    std::string url;
    int state = 0;
    float progress = 0;
    uint32_t bytes = 0;
    int retriesLeft = 0;
    std::string body;  // copied on the final call only
};

class RecordingListener : public xDownload::Listener {
public:
    RecordingListener(std::vector<Heard>& log, std::function<void(xDownload::ResInfo*)>& hook)
        : log_(log), hook_(hook) {}
    void invoke(xDownload::ResInfo* r) override {
        Heard h;
        h.name = r->name;
        h.url = r->url;
        h.state = r->state;
        h.progress = r->progress;
        h.bytes = r->buffer ? r->buffer->size : 0;
        h.retriesLeft = r->retriesLeft;
        if (r->state != xDownload::kLoading && r->buffer && r->buffer->size)
            h.body.assign(reinterpret_cast<const char*>(r->buffer->data_), r->buffer->size);
        log_.push_back(h);
        if (hook_) hook_(r);
    }

private:
    std::vector<Heard>& log_;
    std::function<void(xDownload::ResInfo*)>& hook_;
};

class DownloadTest : public ::testing::Test {
protected:
    explicit DownloadTest(uint32_t clockStart = 1000000) : clock(clockStart), engine(&clock) {}

    void SetUp() override {
        engine.setBaseUrl(server.url());
        engine.setListener(new RecordingListener(heard, hook));
        ASSERT_TRUE(engine.init());
    }
    void TearDown() override {
        hook = nullptr;
        engine.shutdown();
        engine.reserved();
        server.releaseStalls();
    }

    // Ticks the engine (moving the clock stepMs after each tick) until done() holds;
    // false when it does not within a minute of real time. The bound only ends a run
    // that hangs: under the sanitizer on a loaded machine a long request (an 8 MB
    // address) alone took more than 8 s.
    bool drive(const std::function<bool()>& done, uint32_t stepMs = 50) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            engine.update();
            if (done()) return true;
            clock.advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool driveUntilIdle(uint32_t stepMs = 50) {
        return drive([this] { return engine.getTaskCount() == 0; }, stepMs);
    }

    // The final calls (state other than 3) heard for a name.
    std::vector<Heard> finals(const std::string& name) const {
        std::vector<Heard> out;
        for (const Heard& h : heard)
            if (h.name == name && h.state != xDownload::kLoading) out.push_back(h);
        return out;
    }
    int runningCount(const std::vector<std::string>& names) const {
        int n = 0;
        for (const std::string& name : names)
            if (engine.getState(name) == xDownload::kLoading) ++n;
        return n;
    }

    qoztest::HttpTestServer server;
    ManualClock clock;
    xHttpImpl engine;
    std::vector<Heard> heard;
    std::function<void(xDownload::ResInfo*)> hook;
};
