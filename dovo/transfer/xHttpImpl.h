// The HTTP download engine over libcurl's multi interface. It has no thread: every
// transfer step, callback and listener call happens inside update() (or the other
// entry points) on the caller's thread.
#pragma once
#include <algorithm>
#include <cstdint>
#include <exception>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "dovo/transfer/xClock.h"
#include "dovo/transfer/xDownload.h"
#include "dovo/xPackFormat.h"
#include "platform/os_select.h"

typedef void CURLM;  // libcurl's multi handle, opaque here

// A download waiting for a connection.
struct DownloadKey {
    std::string name;
    std::string url;
    int32_t priority = 0;  // 0..2, 2 starts first
    int32_t retries = 3;   // attempts, 1..5
    uint32_t maxBody = 0;  // the caller's bound on the body; 0: the engine's bounds only
};

class xHttpImpl : public xDownload {
public:
    // Longest stretch without body data before an attempt counts as stalled.
    static constexpr uint32_t kStallMs = 15000;
    // Minimum speed: an attempt that receives less than kLowSpeedBytes a second on
    // average over kLowSpeedMs fails as stalled (time the throttle held it back and the
    // engine's own rate limit excepted).
    static constexpr uint32_t kLowSpeedBytes = 1024;
    static constexpr uint32_t kLowSpeedMs = 60000;
    // Length of one throttle slice; each slice may spend a tenth of the speed limit.
    static constexpr uint32_t kSliceMs = 100;
    // Upper bound of the wait for socket activity inside one update, so that a caller
    // ticking from a GUI timer is never held up for long.
    static constexpr uint32_t kMaxTickWaitMs = 5;
    // Time one update may go on driving libcurl while transfers make progress (the
    // caller's tick holds other work too).
    static constexpr uint32_t kUpdateBudgetMs = 15;
    // Largest receive buffer handed to libcurl (its default size). Reads within a tick
    // stop when the throttle slice's budget is spent, whatever the buffer size; low
    // limits and caps get smaller buffers (see setupHandle).
    static constexpr uint32_t kReceiveBufferSize = 16384;
    static constexpr uint32_t kMinSpeed = 1024;
    static constexpr uint32_t kMaxSpeed = 0x800000;
    // Above this limit libcurl is driven again within the tick while it asks for it.
    static constexpr uint32_t kRepeatPerformSpeed = 0x200000;
    static constexpr int kMaxConnections = 10;
    static constexpr uint32_t kPooledBufferCapacity = 1024 * 1024;
    // Largest body accepted (the package writer's own bound, 1 GiB): a longer body, or a
    // longer length announced by the server, fails the attempt.
    static constexpr uint32_t kMaxBodySize = 0x40000000u;
    // Largest body that does not start with a package header (configuration files,
    // version lists, digests; a version list of 100 000 files is about 6 MB). A package
    // is bounded by the total size its header announces.
    static constexpr uint32_t kMaxPlainBodySize = 16u << 20;

    explicit xHttpImpl(xClock* clock = nullptr);
    ~xHttpImpl() override;

    bool init() override;
    void shutdown() override;
    void reserved() override {}
    bool update() override;
    void setListener(Listener* listener) override;
    void setBaseUrl(const std::string& url) override;
    const std::string& getBaseUrl() const override { return baseUrl_; }
    bool addDownload(int priority, const std::string& name, const xMD5Digest& md5,
                     const std::string& url) override;
    bool cancel(const std::string& name) override;
    bool cancelAll() override;
    int getTaskCount() const override;
    int setMaxConnections(int n) override;
    int getMaxConnections() const override { return maxConnections_; }
    uint32_t setMaxSpeed(uint32_t bytesPerSecond) override;
    uint32_t getMaxSpeed() const override { return maxSpeed_; }
    uint32_t getAverageSpeed() override;
    const std::string& getLastError() const override { return lastError_; }
    int getState(const std::string& name) const override;
    float getProgress(const std::string& name) const override;
    bool setBodyLimit(const std::string& name, uint32_t bytes) override;

    // Puts an entry into the pending index (see addDownload); always true. maxBody as
    // for setBodyLimit, 0 for none.
    bool enqueue(int priority, const std::string& name, const std::string& url, int retries,
                 uint32_t maxBody = 0);

    // Throttle gate, asked once per tick: false holds back this tick's libcurl work.
    bool allowTransfer();
    // Refreshes the speed estimate (see getAverageSpeed) and prints it.
    void sampleSpeed(bool forced);
    // Counts received bytes (body and header) against the throttle and the estimate.
    void countBytes(uint64_t n);

    // Inspection, for diagnostics and tests: the receive cap handed to libcurl for the
    // first running task of that name (0 when none), and the insertion number of a
    // pending name (-1 when none).
    int64_t getTransferCap(const std::string& name) const;
    int32_t getPendingOrder(const std::string& name) const;
    int32_t getInsertionCounter() const { return insertionCounter_; }
    // Lowers (or restores) the largest body accepted, for transfers started afterwards.
    void setMaxBodySize(uint32_t bytes) { maxBodySize_ = std::min(bytes, kMaxBodySize); }
    uint32_t getMaxBodySize() const { return maxBodySize_; }
    // Lowers (or restores) the bound on bodies without a package header, likewise.
    void setMaxPlainBodySize(uint32_t bytes) {
        maxPlainBodySize_ = std::clamp<uint32_t>(bytes, kPackHeaderSize, kMaxPlainBodySize);
    }
    uint32_t getMaxPlainBodySize() const { return maxPlainBodySize_; }
    size_t pooledHandles() const { return handlePool_.size(); }
    size_t pooledBuffers() const { return bufferPool_.size(); }
    uint32_t largestPooledCapacity() const {
        uint32_t most = 0;
        for (const xDataBuffer* b : bufferPool_) most = b->capacity > most ? b->capacity : most;
        return most;
    }

private:
    struct Task : ResInfo {
        int64_t speedCap = 0;      // bytes per second handed to libcurl
        bool cancelled = false;    // cancelled inside a callback; freed at the next safe point
        bool inMulti = false;      // the handle is attached to the multi handle
        bool discardHandle = false;  // its set-up failed: never pooled again
        uint32_t maxBody = 0;        // largest body this transfer accepts
        uint32_t maxPlainBody = 0;   // ... when it does not start with a package header
        uint32_t callerLimit = 0;    // the caller's bound (setBodyLimit), kept for retries
        bool paused = false;         // libcurl holds a block back until the next slice
        uint32_t rateSince = 0;      // start of the current minimum-speed window
        uint64_t rateBytes = 0;      // body bytes received since then
    };
    struct Pending {
        DownloadKey key;
        int32_t order = 0;
    };

    bool initCurl();
    // One round of libcurl work: perform, a short wait on its sockets (at most
    // waitCapMs), perform again when one is ready, the ended transfers' states. mayRest:
    // when libcurl has nothing to wait on, rest a moment (the first round of a tick).
    bool pollTransfers(bool mayRest = true, uint32_t waitCapMs = kMaxTickWaitMs);
    // Drives libcurl (repeated while it asks, above the repeat limit); an exception a
    // listener threw inside a callback is handed back in failure.
    void perform(std::exception_ptr& failure);
    // Lets libcurl go on with the transfers paused when a slice's budget ran out (it
    // hands over the blocks it held back at once); true when there were any.
    bool resumePaused();
    // Holds a caller that ticks in a loop for a moment when there is nothing to do.
    void idleWait(xClock& clock, uint32_t ms);
    bool sweepFinished();
    // Starts pending entries on free connections; priority 0 only when lowest is set.
    void startPending(bool lowest = true);
    uint32_t startPass(int priority, uint32_t n, uint32_t limit);
    void startEntry(const DownloadKey& key);
    Task* newTask();
    bool setupHandle(Task* task);
    void freeTask(Task* task);
    void takeSample();
    void printRate() const;
    // True when the attempt has run below the minimum speed for a whole window; starts
    // a new window when the last one was fast enough.
    bool tooSlow(Task* task, uint32_t now);
    void fire(Task* task);
    void reapCancelled();
    void releaseAll();
    Task* findRunning(const std::string& name) const;
    size_t liveRunning() const;

    static size_t onCurlWrite(char* data, size_t size, size_t nmemb, void* task);
    static size_t onCurlHeader(char* data, size_t size, size_t nmemb, void* task);
    size_t onData(Task* task, const char* data, size_t n);

    CURLM* multi_ = nullptr;
    std::list<Pending> pending_;
    std::unordered_map<std::string, std::list<Pending>::iterator> pendingByName_;
    std::vector<Task*> running_;
    std::string baseUrl_;
    xEvent1Args<void, ResInfo*> taskEvent_;
    int32_t insertionCounter_ = 0;
    std::string lastError_;
    std::vector<CURL*> handlePool_;
    std::vector<xDataBuffer*> bufferPool_;
    plat::SocketSet readSet_, writeSet_, errorSet_;
    xClock* clock_;
    // A wait libcurl asked for when it had nothing to wait on. It is libcurl's own time,
    // so it runs on the system clock even when the engine's clock is another one (a
    // clock held still by a test must not keep libcurl from being driven).
    uint32_t savedWait_ = 0;
    xClockTimer waitTimer_;
    int runningHandles_ = 0;
    int32_t maxConnections_ = kMaxConnections;
    uint32_t maxSpeed_ = kMaxSpeed;
    uint32_t maxBodySize_ = kMaxBodySize;
    uint32_t maxPlainBodySize_ = kMaxPlainBodySize;

    xClockTimer throttleTimer_;
    uint64_t sliceBytes_ = 0;
    bool throttling_ = false;
    // The slice's budget is spent: transfers were paused until the next slice.
    bool sliceFull_ = false;
    bool anyPaused_ = false;
    // Time the gate has held libcurl back does not count towards a stall.
    bool gateShut_ = false;
    uint32_t gateShutSince_ = 0;

    uint64_t speedEstimate_ = 2048000;
    float speedWindow_ = 10.0f;
    bool sampling_ = false;
    xClockTimer speedTimer_;
    uint64_t sampleBytes_ = 0;

    // Listener calls in progress; changes to the running list wait until it is 0.
    int dispatching_ = 0;
    // Counts received bytes, started and ended transfers: a round without change ends
    // the update.
    uint64_t activity_ = 0;
    bool inPerform_ = false;
    bool shutdownRequested_ = false;
    // An exception thrown by a listener inside a libcurl callback, raised again after
    // libcurl has returned.
    std::exception_ptr listenerFailure_;
};
