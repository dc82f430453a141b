// Core types of the dOvo foundation library: the exception, the growable byte
// buffer, the counted pointer, locks, the named mutex, the drift-corrected timer,
// clamp and the allocation entry points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "platform/os.h"

// ---- allocation ---------------------------------------------------------------------
// Every buffer of the library is allocated here; see xAlloc.cpp for the pool.
void* xMalloc(size_t n);
void* xRealloc(void* p, size_t n);
void xFree(void* p);
// Storage for a large buffer filled from front to back, whose pages are handed on to
// the next such buffer once it is freed (xpool::allocatePaged); xSupplyPages before
// writing past what was written so far (xpool::supplyPages). Sanitizer builds serve it
// from the C library and supply nothing.
void* xMallocPaged(size_t n);
void xSupplyPages(void* p, size_t end);
bool xIsPaged(const void* p);
// Gives the pages kept for such buffers back to the system.
void xReleasePagedReservoir();

// The shared empty string that functions return when they have no text.
const std::string& emptyString();

// ---- xNoncopyable -------------------------------------------------------------------
class xNoncopyable {
public:
    xNoncopyable() = default;
    virtual ~xNoncopyable() = default;
    xNoncopyable(const xNoncopyable&) = delete;
    xNoncopyable& operator=(const xNoncopyable&) = delete;
};

// ---- xException -----------------------------------------------------------------------
class xException : public std::exception {
public:
    xException(int code, const std::string& message, const std::string& detail,
               const char* file, int line);
    xException(const xException& other);
    xException& operator=(const xException& other);
    ~xException() override = default;

    const char* what() const noexcept override;
    virtual const std::string& text() const;
    virtual int code() const { return code_; }
    virtual const std::string& detail() const { return detail_; }
    virtual const std::string& file() const { return file_; }
    virtual int line() const { return line_; }
    virtual const std::string& message() const { return message_; }

private:
    int line_;
    int code_;
    std::string message_;
    std::string detail_;
    std::string file_;
    mutable std::string text_;
};

// ---- xDataBuffer ----------------------------------------------------------------------
struct xDataBuffer {
    uint32_t size = 0;
    uint8_t* data_ = nullptr;
    uint32_t capacity = 0;

    xDataBuffer() = default;
    ~xDataBuffer() { release(); }
    xDataBuffer(const xDataBuffer&) = delete;
    xDataBuffer& operator=(const xDataBuffer&) = delete;

    // Grows the storage to need + min(need / 2, 64 MiB) when need > capacity. Returns
    // false (and keeps the old storage) when the allocator cannot deliver or the
    // growth would pass 2^32 - 1.
    bool reserve(uint32_t need);
    // Reserves storage for size bytes; the data when size > 0, else null.
    uint8_t* data();
    // Adds n bytes (copied from src when it is not null) and returns where they start;
    // null for n == 0, an addition past 2^32 - 1, or a failed allocation.
    uint8_t* append(const void* src, uint32_t n);

    // A body filled from front to back (a download's). reserveBody makes room for want
    // bytes, keeping the bytes held; from kPagedBody bytes on in paged storage
    // (xMallocPaged), whose pages are those of bodies freed before instead of fresh ones
    // that fault in one by one. False when the storage cannot be had.
    static constexpr uint32_t kPagedBody = 1u << 20;
    bool reserveBody(uint32_t want);
    // append for such a body: the storage grows first, then the pages under the new
    // bytes are supplied (xSupplyPages) and the bytes written, so that a paged block's
    // mark covers every byte written and no page handed on later lands on one of them.
    uint8_t* appendBody(const void* src, uint32_t n);
    void zero();
    // Frees the storage; size stays as it is.
    void release();
};

// ---- xSharedPtr -------------------------------------------------------------------------
// Counted owning pointer for one thread. A released pointer holds nothing.
template <class T>
class xSharedPtr {
public:
    xSharedPtr() = default;
    // Takes p over; when its count cannot be allocated, p is deleted before the throw.
    explicit xSharedPtr(T* p) : object_(p) {
        if (!p) return;
        try {
            count_ = new int(1);
        } catch (...) {
            delete p;
            object_ = nullptr;
            throw;
        }
    }
    xSharedPtr(const xSharedPtr& o) : object_(o.object_), count_(o.count_) {
        if (count_) ++*count_;
    }
    template <class U>
    xSharedPtr(const xSharedPtr<U>& o) : object_(o.object_), count_(o.count_) {
        if (count_) ++*count_;
    }
    xSharedPtr(xSharedPtr&& o) noexcept : object_(o.object_), count_(o.count_) {
        o.object_ = nullptr;
        o.count_ = nullptr;
    }
    xSharedPtr& operator=(const xSharedPtr& o) {
        if (this != &o) {
            xSharedPtr copy(o);
            swap(copy);
        }
        return *this;
    }
    xSharedPtr& operator=(xSharedPtr&& o) noexcept {
        if (this != &o) {
            release();
            swap(o);
        }
        return *this;
    }
    ~xSharedPtr() { release(); }

    // Drops this pointer's share; the last share deletes the object.
    void release() {
        T* object = object_;
        int* count = count_;
        object_ = nullptr;
        count_ = nullptr;
        if (count && --*count == 0) {
            delete object;
            delete count;
        }
    }
    void swap(xSharedPtr& o) noexcept {
        std::swap(object_, o.object_);
        std::swap(count_, o.count_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool isNull() const { return object_ == nullptr; }
    int useCount() const { return count_ ? *count_ : 0; }

private:
    template <class U> friend class xSharedPtr;
    T* object_ = nullptr;
    int* count_ = nullptr;
};

// ---- xLock, xScopedLock ---------------------------------------------------------------
class xLock : public xNoncopyable {
public:
    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }
private:
    std::recursive_mutex m_;  // a critical section may be re-entered by its owner
};

class xScopedLock {
public:
    explicit xScopedLock(xLock& l) : lock_(&l) { lock_->enter(); }
    ~xScopedLock() { lock_->leave(); }
    xScopedLock(const xScopedLock&) = delete;
    xScopedLock& operator=(const xScopedLock&) = delete;
private:
    xLock* lock_;
};

// ---- xMutex -------------------------------------------------------------------------------
class xMutex : public xNoncopyable {
public:
    ~xMutex() override { close(); }
    bool create(const std::string& name);
    bool wait(uint32_t ms);
    bool tryLock() { return wait(0); }
    void unlock();
    void close();
    bool isCreated() const { return created_; }
    const std::string& name() const { return name_; }
private:
    plat::NamedMutex handle_;
    bool created_ = false;
    std::string name_;
};

// The process-wide single-instance mutex.
extern xMutex instanceMutex;

// ---- xTimer -------------------------------------------------------------------------------
// The clock sources a timer reads: the high-resolution counter, its ticks per second,
// and the system tick count in milliseconds. The platform's by default; tests hand in
// their own to drive the drift correction.
struct xTimerClock {
    int64_t (*counter)();
    int64_t (*frequency)();
    uint32_t (*tickCount)();
};
const xTimerClock& platformTimerClock();

// Milliseconds since the last reset, read from the high-resolution counter (on one
// processor, since counters may differ between processors) and kept within 100 ms of
// the system tick count.
struct xTimer {
    uint32_t tickAtReset = 0;
    int64_t lastElapsed = 0;
    int64_t start = 0;
    int64_t frequency = 1;
    uint32_t processorMask = 0;
    const xTimerClock* clock = &platformTimerClock();

    xTimer() { reset(); }
    explicit xTimer(const xTimerClock& c) : clock(&c) { reset(); }
    void reset();
    uint32_t milliseconds();
    float seconds();

    // The lowest processor of a process affinity mask (a zero mask counts as 1).
    static uint32_t chooseProcessor(uint32_t processMask);
};

// value clamped into the range between a and b, the bounds in either order.
int clamp(int value, int a, int b);

// ---- DbgHelpLoader -------------------------------------------------------------------------
// There is no crash-dump library on this system; the loader keeps its shape and
// stays empty.
struct DbgHelpLoader {
    void* module = nullptr;
    void* miniDumpWriteDump = nullptr;
};
extern DbgHelpLoader dbgHelpLoader;
