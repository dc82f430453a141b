#include "dovo/xCore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

// Construction order of the process-wide objects: the instance mutex, the shared
// empty string, then the crash-dump loader (reverse order at exit).
xMutex instanceMutex;

const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

DbgHelpLoader dbgHelpLoader;

// ---- xException ---------------------------------------------------------------------------

xException::xException(int code, const std::string& message, const std::string& detail,
                       const char* file, int line)
    : line_(line), code_(code), message_(message), detail_(detail), file_(file ? file : "") {}

xException::xException(const xException& o)
    : std::exception(), line_(o.line_), code_(o.code_), message_(o.message_),
      detail_(o.detail_), file_(o.file_) {}

xException& xException::operator=(const xException& o) {
    if (this != &o) {
        line_ = o.line_;
        code_ = o.code_;
        message_ = o.message_;
        detail_ = o.detail_;
        file_ = o.file_;
        text_.clear();
    }
    return *this;
}

const std::string& xException::text() const {
    if (!text_.empty()) return text_;
    std::ostringstream out;
    out << "dOvo EXCEPTION(" << code_ << "): " << message_ << " in " << detail_;
    if (line_ > 0) out << " at " << file_ << " (line " << line_ << ")";
    text_ = out.str();
    return text_;
}

const char* xException::what() const noexcept {
    try {
        return text().c_str();
    } catch (...) {
        return "dOvo EXCEPTION";
    }
}

// ---- xDataBuffer -------------------------------------------------------------------------

bool xDataBuffer::reserve(uint32_t need) {
    if (need <= capacity) return true;
    const uint32_t extra = std::min<uint32_t>(need / 2, 0x4000000u);
    if (need > std::numeric_limits<uint32_t>::max() - extra) return false;
    const uint32_t newCapacity = need + extra;
    void* p = xRealloc(data_, newCapacity);
    if (!p) return false;  // the old storage stays valid and counted
    data_ = static_cast<uint8_t*>(p);
    capacity = newCapacity;
    return true;
}

uint8_t* xDataBuffer::data() {
    if (!reserve(size)) return nullptr;
    return size > 0 ? data_ : nullptr;
}

uint8_t* xDataBuffer::append(const void* src, uint32_t n) {
    if (n == 0) return nullptr;
    const uint32_t old = size;
    if (n > std::numeric_limits<uint32_t>::max() - old) return nullptr;
    if (!reserve(old + n)) return nullptr;
    size = old + n;
    uint8_t* at = data_ + old;
    if (src) std::memcpy(at, src, n);
    return at;
}

bool xDataBuffer::reserveBody(uint32_t want) {
    if (want <= capacity) return true;
    if (want < kPagedBody) return reserve(want);
    if (xIsPaged(data_)) {
        void* p = xRealloc(data_, want);  // the pieces written move over with the mark
        if (!p) return false;
        data_ = static_cast<uint8_t*>(p);
        capacity = want;
        return true;
    }
    void* p = xMallocPaged(want);
    if (!p) return reserve(want);
    // The bytes copied over are written like any others: their pages are supplied first.
    const uint32_t kept = std::min(size, capacity);
    xSupplyPages(p, kept);
    if (kept) std::memcpy(p, data_, kept);
    xFree(data_);
    data_ = static_cast<uint8_t*>(p);
    capacity = want;
    return true;
}

uint8_t* xDataBuffer::appendBody(const void* src, uint32_t n) {
    if (n == 0 || n > std::numeric_limits<uint32_t>::max() - size) return nullptr;
    // Supplying before the storage reaches past the new end would cut the mark at the
    // old end: the bytes written beyond it would count as unwritten, and a later supply
    // would move other pages over them.
    if (!reserve(size + n)) return nullptr;
    xSupplyPages(data_, size_t(size) + n);
    return append(src, n);
}

void xDataBuffer::zero() {
    if (size > 0 && data_) std::memset(data_, 0, std::min(size, capacity));
}

void xDataBuffer::release() {
    xFree(data_);
    data_ = nullptr;
    capacity = 0;
}

// ---- xMutex --------------------------------------------------------------------------------

bool xMutex::create(const std::string& name) {
    if (created_) return false;
    if (!handle_.create(name)) return false;
    created_ = true;
    name_ = name;
    return true;
}

// flock has no abandoned state: the kernel drops the lock of a dead owner, and the
// next waiter simply acquires it.
bool xMutex::wait(uint32_t ms) { return created_ && handle_.wait(ms); }

void xMutex::unlock() {
    if (created_) handle_.unlock();
}

void xMutex::close() {
    if (created_) {
        handle_.close();
        created_ = false;
    }
}

// ---- xTimer --------------------------------------------------------------------------------

const xTimerClock& platformTimerClock() {
    static const xTimerClock clock{&plat::perfCounter, &plat::perfFrequency, &plat::tickCount};
    return clock;
}

uint32_t xTimer::chooseProcessor(uint32_t processMask) {
    if (processMask == 0) processMask = 1;
    uint32_t bit = 1;
    while (bit && !(bit & processMask)) bit <<= 1;
    return bit ? bit : 1;
}

void xTimer::reset() {
    if (processorMask == 0) processorMask = chooseProcessor(plat::processAffinityMask());
    const uint32_t previous = plat::setThreadAffinity(processorMask);
    frequency = clock->frequency();
    if (frequency <= 0) frequency = 1;  // never divide by zero
    start = clock->counter();
    tickAtReset = clock->tickCount();
    if (previous) plat::setThreadAffinity(previous);
    lastElapsed = 0;
}

// When the counter-based time and the tick count disagree by more than 100 ms, the
// counter's start is moved: a counter that ran ahead loses at most the time since the
// previous reading (so the result never goes back past that reading), a counter that
// lags is moved back whole.
uint32_t xTimer::milliseconds() {
    const uint32_t previous = plat::setThreadAffinity(processorMask);
    const int64_t now = clock->counter();
    if (previous) plat::setThreadAffinity(previous);

    int64_t elapsed = now - start;
    uint32_t ms = uint32_t(elapsed * 1000 / frequency);
    const int32_t offset = int32_t(tickAtReset + ms - clock->tickCount());
    if (offset < -100 || offset > 100) {
        int64_t adjustment = int64_t(offset) * frequency / 1000;
        const int64_t sinceLast = elapsed - lastElapsed;
        if (sinceLast < adjustment) adjustment = sinceLast;
        start += adjustment;
        elapsed -= adjustment;
        ms = uint32_t(elapsed * 1000 / frequency);
    }
    lastElapsed = elapsed;
    return ms;
}

float xTimer::seconds() { return float(double(milliseconds()) / 1000.0); }

int clamp(int value, int a, int b) {
    if (a < b) {
        if (value < a) return a;
        if (value > b) return b;
        return value;
    }
    if (value < b) return b;
    if (value > a) return a;
    return value;
}
