#include "dovo/transfer/xHttpImpl.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <sstream>

#include "dovo/xPackFormat.h"
#include "dovo/xText.h"
#include "platform/os.h"
#include "platform/os_select.h"

namespace {

constexpr uint32_t kMaxCurlWaitMs = 15000;
// Largest receive buffer reserved ahead from an announced length.
constexpr uint64_t kMaxReserve = 64u << 20;

void slashes(std::string& url) { std::replace(url.begin(), url.end(), '\\', '/'); }

// The address as libcurl accepts it: bytes a URL cannot carry literally (controls,
// blanks, bytes of double-byte names, a few delimiters) are percent-encoded. '%', '?',
// '#' and the other reserved characters keep their meaning.
std::string encodeForCurl(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        const bool plain = c > 0x20 && c < 0x7F && !std::strchr("\"<>\\^`{|}", c);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The total size announced by the package header at the start of a body whose bytes
// are the buffer's followed by data[0, n); 0 when the body does not start with a
// package header (or has fewer bytes than a header yet).
uint32_t announcedPackageSize(const xDataBuffer& buffer, const char* data, size_t n) {
    if (uint64_t(buffer.size) + n < kPackHeaderSize) return 0;
    uint8_t head[kPackHeaderSize];
    const uint32_t fromBuffer = std::min(buffer.size, kPackHeaderSize);
    if (fromBuffer) std::memcpy(head, buffer.data_, fromBuffer);
    std::memcpy(head + fromBuffer, data, kPackHeaderSize - fromBuffer);
    uint32_t magic = 0;
    uint32_t total = 0;
    std::memcpy(&magic, head + kPackMagicOffset, sizeof magic);
    if (magic != kPackMagic) return 0;
    std::memcpy(&total, head + kPackTotalSizeOffset, sizeof total);
    return total == 0 ? 1 : total;  // a package is never empty: 0 only admits nothing
}

// Counts a nesting level for as long as it lives (also when a listener throws).
struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    int& depth_;
};

} // namespace

xHttpImpl::xHttpImpl(xClock* clock)
    : clock_(clock ? clock : &xClock::system()),
      waitTimer_(xClock::system()),
      throttleTimer_(*clock_),
      speedTimer_(*clock_) {
    FD_ZERO(&readSet_);
    FD_ZERO(&writeSet_);
    FD_ZERO(&errorSet_);
}

xHttpImpl::~xHttpImpl() {
    // A downloader deleted without shutdown would otherwise keep its libcurl handles.
    if (multi_) releaseAll();
}

// ---- life cycle ---------------------------------------------------------------------------

bool xHttpImpl::init() {
    if (shutdownRequested_) {
        // shutdown and init inside one listener call: everything is already cancelled,
        // so keeping the multi handle is the same as starting over.
        shutdownRequested_ = false;
        return true;
    }
    return initCurl();
}

bool xHttpImpl::initCurl() {
    if (multi_) return true;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        lastError_ = GBK_TEXT("初始化curl全局数据失败");
        return false;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) {
        lastError_ = GBK_TEXT("初始化curl全局下载平台句柄失败");
        curl_global_cleanup();
        return false;
    }
    if (curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(kMaxConnections)) != CURLM_OK) {
        lastError_ = GBK_TEXT("设置curl全局参数出错");
        curl_multi_cleanup(multi);
        curl_global_cleanup();
        return false;
    }
    FD_ZERO(&readSet_);
    FD_ZERO(&writeSet_);
    FD_ZERO(&errorSet_);
    multi_ = multi;
    return true;
}

void xHttpImpl::shutdown() {
    if (!multi_) return;
    if (dispatching_ > 0 || inPerform_) {
        // Called from a listener: libcurl may not be torn down from its own callback and
        // the caller still holds a task record. Cancel everything now, release at the end
        // of this update.
        shutdownRequested_ = true;
        pending_.clear();
        pendingByName_.clear();
        for (Task* t : running_) t->cancelled = true;
        return;
    }
    releaseAll();
}

void xHttpImpl::releaseAll() {
    pending_.clear();
    pendingByName_.clear();
    for (Task* t : running_) freeTask(t);
    running_.clear();
    for (CURL* h : handlePool_) curl_easy_cleanup(h);
    handlePool_.clear();
    for (xDataBuffer* b : bufferPool_) delete b;
    bufferPool_.clear();
    xReleasePagedReservoir();
    curl_multi_cleanup(multi_);
    curl_global_cleanup();
    multi_ = nullptr;
    savedWait_ = 0;
    runningHandles_ = 0;
    shutdownRequested_ = false;
    anyPaused_ = false;
}

// ---- settings -------------------------------------------------------------------------------

void xHttpImpl::setListener(Listener* listener) { taskEvent_.setListener(listener); }

void xHttpImpl::setBaseUrl(const std::string& url) {
    baseUrl_ = url;
    slashes(baseUrl_);
    if (!baseUrl_.empty() && baseUrl_.back() != '/') baseUrl_ += '/';
}

int xHttpImpl::setMaxConnections(int n) {
    const uint32_t u = uint32_t(n);
    maxConnections_ = int32_t(std::clamp<uint32_t>(u, 1, kMaxConnections));
    return maxConnections_;
}

uint32_t xHttpImpl::setMaxSpeed(uint32_t bytesPerSecond) {
    maxSpeed_ = std::clamp(bytesPerSecond, kMinSpeed, kMaxSpeed);
    return maxSpeed_;
}

// ---- the task lists --------------------------------------------------------------------------

bool xHttpImpl::addDownload(int priority, const std::string& name, const xMD5Digest& md5,
                            const std::string& url) {
    std::string address = url.empty() ? baseUrl_ + name : url;
    if (!(md5 == xMD5Digest())) {
        std::string hex;
        md5ToHex(md5, hex);
        address += '?';
        address += hex;
    }
    return enqueue(priority, name, address, 3);
}

bool xHttpImpl::enqueue(int priority, const std::string& name, const std::string& url,
                        int retries, uint32_t maxBody) {
    Pending entry;
    entry.key.name = name;
    entry.key.maxBody = maxBody;
    entry.key.url = url.empty() ? baseUrl_ + name : url;
    slashes(entry.key.url);
    entry.key.retries = clamp(retries, 1, 5);
    entry.key.priority = clamp(priority, 0, 2);
    entry.order = insertionCounter_;
    insertionCounter_ = int32_t(uint32_t(insertionCounter_) + 1);  // wraps, never overflows
    if (pendingByName_.count(name)) return true;
    pending_.push_back(std::move(entry));
    pendingByName_.emplace(name, std::prev(pending_.end()));
    return true;
}

bool xHttpImpl::setBodyLimit(const std::string& name, uint32_t bytes) {
    auto p = pendingByName_.find(name);
    if (p == pendingByName_.end()) return false;
    p->second->key.maxBody = bytes;
    return true;
}

bool xHttpImpl::cancel(const std::string& name) {
    auto p = pendingByName_.find(name);
    if (p != pendingByName_.end()) {
        pending_.erase(p->second);
        pendingByName_.erase(p);
        return true;
    }
    Task* t = findRunning(name);
    if (!t) return false;
    if (t->state == kDone) return true;  // the sweep still reports it
    if (dispatching_ > 0 || inPerform_) {
        t->cancelled = true;  // freed at the next safe point
        return true;
    }
    running_.erase(std::find(running_.begin(), running_.end(), t));
    freeTask(t);
    return true;
}

bool xHttpImpl::cancelAll() {
    pending_.clear();
    pendingByName_.clear();
    if (dispatching_ > 0 || inPerform_) {
        for (Task* t : running_) t->cancelled = true;
        return true;
    }
    for (Task* t : running_) freeTask(t);
    running_.clear();
    return true;
}

int xHttpImpl::getTaskCount() const { return int(pending_.size() + liveRunning()); }

int xHttpImpl::getState(const std::string& name) const {
    if (pendingByName_.count(name)) return kPending;
    if (const Task* t = findRunning(name)) return t->state;
    return kUnset;
}

float xHttpImpl::getProgress(const std::string& name) const {
    if (const Task* t = findRunning(name)) return t->progress;
    return 0.0f;
}

int64_t xHttpImpl::getTransferCap(const std::string& name) const {
    const Task* t = findRunning(name);
    return t ? t->speedCap : 0;
}

int32_t xHttpImpl::getPendingOrder(const std::string& name) const {
    auto p = pendingByName_.find(name);
    return p == pendingByName_.end() ? -1 : p->second->order;
}

xHttpImpl::Task* xHttpImpl::findRunning(const std::string& name) const {
    for (Task* t : running_)
        if (!t->cancelled && t->name == name) return t;
    return nullptr;
}

size_t xHttpImpl::liveRunning() const {
    size_t n = 0;
    for (const Task* t : running_)
        if (!t->cancelled) ++n;
    return n;
}

// ---- one tick --------------------------------------------------------------------------------

bool xHttpImpl::update() {
    if (!multi_) return false;
    if (dispatching_ > 0 || inPerform_) return false;  // not from inside a listener

    sampleSpeed(false);
    // A slice whose budget ran out mid-tick keeps the transfers paused until it ends.
    const bool allowed = allowTransfer() && !sliceFull_;
    const uint32_t now = clock_->tickCount();
    if (!allowed) {
        // Nothing to fetch: the pages kept for the next bodies go back to the system.
        if (!throttling_) xReleasePagedReservoir();
        if (throttling_ && !gateShut_) {
            gateShut_ = true;
            gateShutSince_ = now;
        }
        // Nothing to do before the slice ends: a caller ticking in a loop rests here
        // instead of spinning.
        if (throttling_) {
            const uint32_t inSlice = std::min(throttleTimer_.milliseconds(), kSliceMs);
            idleWait(*clock_, std::min(kMaxTickWaitMs, kSliceMs - inSlice));
        }
        return true;
    }
    if (gateShut_) {
        // The transfers were held back by the gate, not by the server.
        const uint32_t held = now - gateShutSince_;
        for (Task* t : running_) {
            t->lastActivity += held;
            t->rateSince += held;
        }
        gateShut_ = false;
    }

    // Rounds of libcurl work, ends and starts: the first always, more while the last one
    // made progress (bytes arrived, a transfer ended or started), the tick's budget
    // lasts and the slice's budget is not spent. A transfer that ends is followed by
    // the next one in the same tick, so a small file costs a round trip, not a tick.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (bool first = true;; first = false) {
        const uint64_t before = activity_;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const uint32_t waitCap = uint32_t(std::clamp<int64_t>(int64_t(kUpdateBudgetMs) - spent, 0, kMaxTickWaitMs));
        const bool polled = pollTransfers(first, waitCap);
        reapCancelled();
        if (shutdownRequested_) {
            releaseAll();
            return polled;
        }
        if (!polled) return false;
        sweepFinished();
        reapCancelled();
        if (shutdownRequested_) {
            releaseAll();
            return true;
        }
        // Priority-0 entries (retries among them) start at most once per tick.
        startPending(first);
        if (activity_ == before || running_.empty() || sliceFull_ || sliceBytes_ * 10 > maxSpeed_ ||
            Clock::now() - start >= std::chrono::milliseconds(kUpdateBudgetMs))
            break;
    }
    return true;
}

bool xHttpImpl::pollTransfers(bool mayRest, uint32_t waitCapMs) {
    const bool resumed = anyPaused_ && resumePaused();
    if (!resumed && savedWait_ != 0 && waitTimer_.milliseconds() < savedWait_) {
        if (mayRest) idleWait(xClock::system(), std::min(kMaxTickWaitMs, savedWait_ - waitTimer_.milliseconds()));
        return true;
    }
    waitTimer_.reset();
    savedWait_ = 0;

    std::exception_ptr failure;
    perform(failure);

    if (runningHandles_ > 0) {
        FD_ZERO(&readSet_);
        FD_ZERO(&writeSet_);
        FD_ZERO(&errorSet_);
        int maxFd = -1;
        if (curl_multi_fdset(multi_, &readSet_, &writeSet_, &errorSet_, &maxFd) != CURLM_OK) {
            lastError_ = "error when curl_multi_fdset";
            if (failure) std::rethrow_exception(failure);
            return false;
        }
        long timeout = -1;
        if (curl_multi_timeout(multi_, &timeout) != CURLM_OK) {
            lastError_ = "error when curl_multi_timeout";
            if (failure) std::rethrow_exception(failure);
            return false;
        }
        const uint32_t wait = uint32_t(std::clamp<long>(timeout, 0, kMaxCurlWaitMs));
        if (maxFd == -1) {
            // Nothing to wait on (a transfer resting under its rate cap, for instance):
            // skip libcurl until its time-out has passed instead of blocking.
            savedWait_ = wait;
            waitTimer_.reset();
        } else {
            // libcurl's -1 means it has no time-out of its own, only sockets to wait on:
            // wait for them the full (short) tick wait, not 0 ms, so that a caller
            // ticking in a loop does not spin while a server is silent.
            const uint32_t tickWait = std::min(timeout < 0 ? kMaxTickWaitMs : std::min(wait, kMaxTickWaitMs),
                                               waitCapMs);
            const int ready =
                plat::selectSockets(maxFd + 1, &readSet_, &writeSet_, &errorSet_, tickWait);
            if (ready < 0) {
                lastError_ = "error when select";
                if (failure) std::rethrow_exception(failure);
                return false;
            }
            // What became ready during the short wait is handled in this tick, not one
            // timer period later: a request answered within the wait has its headers and
            // first body bytes read now, which keeps a caller ticking every 50 ms from
            // losing a whole tick at every step of every transfer. Only while the
            // slice's budget is not spent yet (the gate's own test within a slice), so
            // that one tick never reads much more than a slice's share.
            if (ready > 0 && !failure && !shutdownRequested_ && !sliceFull_ &&
                sliceBytes_ * 10 <= maxSpeed_)
                perform(failure);
        }
    }

    CURLMsg* msg;
    int left = 0;
    while ((msg = curl_multi_info_read(multi_, &left))) {
        if (msg->msg != CURLMSG_DONE) continue;
        Task* task = nullptr;
        for (Task* t : running_)
            if (t->handle == msg->easy_handle && !t->cancelled) task = t;
        // A task already ended by the engine (a held-back block it refused) stays failed.
        if (!task || task->state != kLoading) continue;
        long code = 0;
        const bool ok = msg->data.result == CURLE_OK &&
                        curl_easy_getinfo(task->handle, CURLINFO_RESPONSE_CODE, &code) ==
                            CURLE_OK &&
                        code == 200;
        task->state = ok ? kDone : kFailed;
        task->progress = ok ? 1.0f : 0.0f;
        ++activity_;
    }
    if (failure) std::rethrow_exception(failure);
    return true;
}

void xHttpImpl::perform(std::exception_ptr& failure) {
    inPerform_ = true;
    CURLMcode mc;
    do {
        mc = curl_multi_perform(multi_, &runningHandles_);
    } while (maxSpeed_ > kRepeatPerformSpeed && mc == CURLM_CALL_MULTI_PERFORM);
    inPerform_ = false;
    std::swap(failure, listenerFailure_);
}

bool xHttpImpl::resumePaused() {
    anyPaused_ = false;
    bool any = false;
    inPerform_ = true;
    for (size_t i = 0; i < running_.size(); ++i) {
        Task* t = running_[i];
        // A task that has ended stays paused: it is freed, its handle never reused.
        if (!t->paused || t->cancelled || t->state != kLoading) continue;
        any = true;
        t->paused = false;  // the handed-over block may pause it again
        if (curl_easy_pause(t->handle, CURLPAUSE_CONT) != CURLE_OK) {
            // The held-back block was refused (a size bound, a listener's failure):
            // the attempt has failed.
            t->state = kFailed;
            t->progress = 0.0f;
            t->discardHandle = true;
        }
    }
    inPerform_ = false;
    return any;
}

void xHttpImpl::idleWait(xClock& clock, uint32_t ms) {
    if (ms) clock.wait(ms);
}

bool xHttpImpl::sweepFinished() {
    const uint32_t now = clock_->tickCount();
    for (size_t i = 0; i < running_.size();) {
        Task* t = running_[i];
        if (t->cancelled) {
            ++i;
            continue;
        }
        try {
            if (t->state == kLoading) {
                // Stalled: no body data for too long, or too little for a whole window
                // (a server trickling a byte now and then). Unsigned differences: correct
                // across the wrap of the tick count.
                if (uint32_t(now - t->lastActivity) <= kStallMs && !tooSlow(t, now)) {
                    ++i;
                    continue;
                }
                if (t->retriesLeft < 1) {
                    t->state = kTimedOut;
                    fire(t);
                } else {
                    enqueue(0, t->name, t->url, t->retriesLeft, t->callerLimit);
                }
            } else if (t->state != kDone && t->retriesLeft > 0) {
                enqueue(0, t->name, t->url, t->retriesLeft, t->callerLimit);
            } else {
                fire(t);
            }
        } catch (...) {
            running_.erase(running_.begin() + ptrdiff_t(i));
            freeTask(t);
            throw;
        }
        running_.erase(running_.begin() + ptrdiff_t(i));
        freeTask(t);
    }
    return true;
}

bool xHttpImpl::tooSlow(Task* t, uint32_t now) {
    const uint32_t span = now - t->rateSince;
    if (span < kLowSpeedMs) return false;
    // Where the engine's own limit gives a transfer less than the minimum, half of its
    // share is enough.
    const uint64_t running = std::max<uint64_t>(1, liveRunning());
    const uint64_t share = std::min<uint64_t>(uint64_t(t->speedCap), maxSpeed_ / running);
    const uint64_t minimum = std::min<uint64_t>(kLowSpeedBytes, share / 2);
    if (t->rateBytes * 1000 < minimum * span) return true;
    t->rateSince = now;
    t->rateBytes = 0;
    return false;
}

void xHttpImpl::startPending(bool lowest) {
    const uint32_t m = uint32_t(maxConnections_);
    uint32_t n = uint32_t(running_.size());
    n = startPass(2, n, m);
    const uint32_t last = m - 1;  // priority 1 and 0 never take the last connection
    if (n < last) {
        n = startPass(1, n, last);
        if (n < last) n = last - 1;  // at most one priority-0 start per tick
    }
    if (lowest) startPass(0, n, last);
}

uint32_t xHttpImpl::startPass(int priority, uint32_t n, uint32_t limit) {
    for (auto it = pending_.begin(); it != pending_.end() && n < limit;) {
        if (it->key.priority != priority) {
            ++it;
            continue;
        }
        const DownloadKey key = it->key;
        pendingByName_.erase(key.name);
        it = pending_.erase(it);
        startEntry(key);
        ++n;
    }
    return n;
}

void xHttpImpl::startEntry(const DownloadKey& key) {
    Task* t = newTask();
    t->name = key.name;
    t->url = key.url;
    t->state = kLoading;
    t->retriesLeft = key.retries - 1;
    t->callerLimit = key.maxBody;
    const std::string errorBefore = lastError_;
    bool ok = setupHandle(t);
    if (!ok && t->handle) {
        // A handle whose last transfer ended before connecting (a failed name lookup, a
        // refused scheme, a malformed URL) refuses some options for good, even after a
        // reset. Drop it and try once more on a fresh one.
        curl_easy_cleanup(t->handle);
        t->handle = curl_easy_init();
        ok = setupHandle(t);
        if (ok) lastError_ = errorBefore;
    }
    if (ok) {
        ok = curl_multi_add_handle(multi_, t->handle) == CURLM_OK;
        t->inMulti = ok;
        if (!ok) lastError_ = "set handle param error!";
    }
    if (!ok) {
        // Never run a transfer whose options are not all set: it fails as an attempt,
        // and its handle is not given out again.
        t->discardHandle = true;
        t->state = kFailed;
        t->progress = 0.0f;
    }
    running_.push_back(t);
    ++activity_;
}

xHttpImpl::Task* xHttpImpl::newTask() {
    Task* t = new Task;
    t->lastActivity = clock_->tickCount();
    t->rateSince = t->lastActivity;
    if (!handlePool_.empty()) {
        t->handle = handlePool_.back();
        handlePool_.pop_back();
    } else {
        t->handle = curl_easy_init();
    }
    if (!bufferPool_.empty()) {
        t->buffer = bufferPool_.back();
        bufferPool_.pop_back();
    } else {
        t->buffer = new xDataBuffer;
    }
    t->owner = this;
    t->state = kUnset;
    return t;
}

bool xHttpImpl::setupHandle(Task* t) {
    CURL* h = t->handle;
    if (!h) {
        lastError_ = "set handle param error!";
        return false;
    }
    // A pooled handle still carries the options of its previous transfer.
    curl_easy_reset(h);
    auto fail = [this](const char* text) {
        lastError_ = text;
        return false;
    };
    if (curl_easy_setopt(h, CURLOPT_HEADER, 0L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
        return fail("set handle param error!");
    slashes(t->url);
    if (curl_easy_setopt(h, CURLOPT_URL, encodeForCurl(t->url).c_str()) != CURLE_OK)
        return fail("set url error!");
    if (curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &xHttpImpl::onCurlHeader) != CURLE_OK)
        return fail("set write header handler error!");
    if (curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &xHttpImpl::onCurlWrite) != CURLE_OK)
        return fail("set write handler error!");
    // A length the server announces above the largest body fails before any body byte.
    t->maxBody = t->callerLimit ? std::min(t->callerLimit, maxBodySize_) : maxBodySize_;
    t->maxPlainBody = std::min(t->maxBody, maxPlainBodySize_);
    if (curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t->maxBody)) != CURLE_OK)
        return fail("set max file size error!");
    if (curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(t)) != CURLE_OK)
        return fail("set write handler's data arg error!");
    if (curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(t)) != CURLE_OK)
        return fail("set write header handler's data arg error!");
    // Each transfer may use the limit shared among the transfers running at its start.
    t->speedCap = curl_off_t(maxSpeed_) / curl_off_t(running_.size() + 1);
    if (curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(t->speedCap)) != CURLE_OK)
        return fail("set download max speed arg error!");
    // libcurl reads up to 100 buffers from a socket in one perform; onData pauses a
    // transfer once the throttle slice's budget is spent, so that a tick never swallows
    // seconds of data the kernel has queued (loopback and fast links queue megabytes).
    // A block that would pass the budget waits for the next slice, so the buffer stays
    // at a fiftieth of a slice's budget (what may go unused of a slice). A low cap gets
    // a buffer of an eighth of a second's worth (at least 1024 bytes: a cap of 102 bytes
    // per second reads about every 10 s, below the stall time-out).
    const int64_t sliceBudget = int64_t(maxSpeed_ / 10);
    const long bufferSize = long(std::clamp<int64_t>(std::min<int64_t>(t->speedCap / 8, sliceBudget / 50),
                                                     1024, kReceiveBufferSize));
    if (curl_easy_setopt(h, CURLOPT_BUFFERSIZE, bufferSize) != CURLE_OK)
        return fail("set receive buffer size error!");
    return true;
}

void xHttpImpl::freeTask(Task* t) {
    if (CURL* h = t->handle) {
        if (t->inMulti) curl_multi_remove_handle(multi_, h);
        // A handle paused with a block held back is not reused.
        if (!t->discardHandle && !t->paused && handlePool_.size() < size_t(maxConnections_)) {
            curl_easy_reset(h);
            handlePool_.push_back(h);
        } else {
            curl_easy_cleanup(h);
        }
    }
    if (xDataBuffer* b = t->buffer) {
        if (bufferPool_.size() > size_t(maxConnections_) * 2) {
            delete b;
        } else {
            b->size = 0;
            if (b->capacity > kPooledBufferCapacity) {
                if (void* p = xRealloc(b->data_, kPooledBufferCapacity)) {
                    b->data_ = static_cast<uint8_t*>(p);
                    b->capacity = kPooledBufferCapacity;
                } else {
                    b->release();
                }
            }
            bufferPool_.push_back(b);
        }
    }
    delete t;
}

void xHttpImpl::reapCancelled() {
    if (dispatching_ > 0 || inPerform_) return;
    for (size_t i = 0; i < running_.size();) {
        Task* t = running_[i];
        if (t->cancelled) {
            running_.erase(running_.begin() + ptrdiff_t(i));
            freeTask(t);
        } else {
            ++i;
        }
    }
}

void xHttpImpl::fire(Task* task) {
    DepthGuard guard(dispatching_);
    taskEvent_.fire(task);
}

// ---- libcurl callbacks ------------------------------------------------------------------------

size_t xHttpImpl::onCurlWrite(char* data, size_t size, size_t nmemb, void* task) {
    Task* t = static_cast<Task*>(task);
    try {
        return t->owner->onData(t, data, size * nmemb);
    } catch (...) {
        // Never let an exception cross libcurl's C frames: end this transfer and raise
        // it again once libcurl has returned.
        t->owner->listenerFailure_ = std::current_exception();
        return 0;
    }
}

size_t xHttpImpl::onCurlHeader(char* /*data*/, size_t size, size_t nmemb, void* task) {
    Task* t = static_cast<Task*>(task);
    if (t->cancelled) return 0;
    t->owner->countBytes(uint64_t(size) * nmemb);
    return size * nmemb;
}

size_t xHttpImpl::onData(Task* t, const char* data, size_t n) {
    if (t->cancelled) return 0;
    t->lastActivity = clock_->tickCount();
    // The slice's budget would be passed: libcurl keeps the block and stops reading this
    // transfer until a later slice (a slice's first block always passes, so that a block
    // larger than a whole slice's budget still gets through, as a debt).
    if (sliceBytes_ > 0 && (sliceBytes_ + n) * 10 > maxSpeed_) {
        t->paused = true;
        anyPaused_ = true;
        sliceFull_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // A body longer than the largest accepted, or than its own package header announces
    // (a server sending without end), ends the attempt as failed before it is kept.
    // A body without a package header has a far lower bound (a header is recognised
    // from its 44th byte on; fewer bytes are within every bound).
    const uint64_t total = uint64_t(t->buffer->size) + n;
    if (total > t->maxBody) return 0;
    const uint32_t announced = announcedPackageSize(*t->buffer, data, n);
    if (announced ? total > announced : total > t->maxPlainBody) return 0;
    if (t->buffer->size == 0) {
        // The first block: room for the whole announced length at once, instead of
        // growing (and copying) the body step by step; no more than the bound of its
        // kind (a first block too short to tell counts as plain).
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && uint64_t(length) <= t->maxBody)
            t->buffer->reserveBody(uint32_t(
                std::min<uint64_t>(uint64_t(length), announced ? kMaxReserve : t->maxPlainBody)));
    }
    // The pages the block lands in come from bodies freed before, where there are any.
    // A body that no longer fits the buffer ends the attempt as failed (never as a
    // truncated success).
    if (n > 0 && !t->buffer->appendBody(data, uint32_t(n))) return 0;
    t->rateBytes += n;
    t->updateProgress();
    countBytes(n);
    fire(t);
    return t->cancelled ? 0 : n;
}

// ---- throttle and speed estimate -----------------------------------------------------------------

void xHttpImpl::countBytes(uint64_t n) {
    sliceBytes_ += n;
    sampleBytes_ += n;
    activity_ += n;
}

bool xHttpImpl::allowTransfer() {
    const bool active = getTaskCount() != 0;
    if (active != throttling_) {
        throttleTimer_.reset();
        throttling_ = active;
        sliceBytes_ = 0;
        sliceFull_ = false;
    }
    if (!throttling_) return false;
    const uint32_t elapsed = throttleTimer_.milliseconds();
    if (elapsed < kSliceMs) return sliceBytes_ * 10 <= maxSpeed_;
    // Slices keep a fixed grid while the ticks come in time: a tick a little late does
    // not make the slice longer (at a 50 ms tick, a slice restarted at each late tick
    // would often last three ticks). A tick a whole slice late starts a new grid.
    if (elapsed < 2 * kSliceMs)
        throttleTimer_.advance(kSliceMs);
    else
        throttleTimer_.reset();
    sliceFull_ = false;
    sliceBytes_ -= std::min<uint64_t>(maxSpeed_ / 10, sliceBytes_);
    return sliceBytes_ == 0;
}

void xHttpImpl::sampleSpeed(bool forced) {
    const bool active = getTaskCount() != 0;
    if (forced || active != sampling_) {
        if (sampling_) {
            takeSample();
            sampling_ = active;
            printRate();
        } else {
            speedTimer_.reset();
            sampleBytes_ = 0;
            sampling_ = active;
        }
    }
    if (sampling_ && speedWindow_ > 4.0f) {
        takeSample();
        printRate();
    }
}

void xHttpImpl::takeSample() {
    speedEstimate_ = uint64_t(std::trunc(double(speedEstimate_) + 0.2 * double(sampleBytes_)));
    sampleBytes_ = 0;
    speedWindow_ = speedWindow_ + 0.2f * speedTimer_.seconds();
    speedTimer_.reset();
    speedEstimate_ = uint64_t(std::trunc(double(speedEstimate_) / double(speedWindow_) * 2.0));
    speedWindow_ = 2.0f;
}

void xHttpImpl::printRate() const {
    std::ostringstream line;
    line << GBK_TEXT("当前下载速度：") << float(double(speedEstimate_) * 0.5 / 1024.0) << "kb/s";
    // The terminal reads the locale's encoding, not the program's code page.
    std::cout << plat::gbkToConsole(line.str()) << std::endl;
}

uint32_t xHttpImpl::getAverageSpeed() {
    sampleSpeed(true);
    const double rate = std::trunc(double(speedEstimate_) / double(speedWindow_));
    return rate >= double(std::numeric_limits<uint32_t>::max())
               ? std::numeric_limits<uint32_t>::max()
               : uint32_t(rate);
}
