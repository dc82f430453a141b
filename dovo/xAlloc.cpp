// Allocation entry points of the library and the thread-caching pool behind them.
//
// The pool keeps, per thread, ten lists of freed small blocks (16..8192 bytes) that the
// same thread can take again without any lock; everything else goes to the general
// heap underneath (the C library's heap, which is thread-safe and returns large blocks
// to the system by itself). See xPool.h for the block layout.
//
// Sanitizer builds route xMalloc/xRealloc/xFree straight to the C library: a cache of
// freed blocks would hide use-after-free and overflows from AddressSanitizer. The
// pool itself is still built and tested there through the xpool:: entry points.
#include "dovo/xPool.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dovo/xCore.h"

#if defined(__SANITIZE_ADDRESS__)
#define QOZ_ALLOC_THROUGH_LIBC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOZ_ALLOC_THROUGH_LIBC 1
#endif
#endif

namespace xpool {
namespace {

struct Header {
    uint32_t usable;  // bytes the caller may use
    uint32_t tag;     // processMagic() in use, | 1 while held by a cache
    uint32_t age;     // the cache's free count when the block was cached
    uint32_t cls;     // class size while cached
};
static_assert(sizeof(Header) == 16, "blocks stay 16-byte aligned");

// Links of a cached block live in its first 16 bytes (the smallest block has 16).
struct Links {
    void* next;  // towards the tail (older)
    void* prev;  // towards the head (newer)
};
static_assert(sizeof(Links) <= kMinRequest, "links fit into the smallest block");

inline Header* headerOf(const void* p) {
    return const_cast<Header*>(static_cast<const Header*>(p) - 1);
}
inline Links* linksOf(void* p) { return static_cast<Links*>(p); }

// A per-process value mixed into every block's tag, so that a stray pointer is not
// mistaken for a block. Its low three bits are clear; bit 0 marks "cached".
uint32_t processMagic() {
    static const uint32_t magic = ((plat::tickCount() & ~7u) ^ 0x55555550u) | 8u;
    return magic;
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void doubleFree(const void* p) {
    fatal("Attempt to free already freed memory block %p - aborting!\n", p);
}

// Checks that p is a block in use; aborts on a block held by a cache (freed twice)
// or on anything that does not carry the magic.
inline Header* checkedHeader(const void* p) {
    Header* h = headerOf(p);
    const uint32_t magic = processMagic();
    if (h->tag != magic) {
        if (h->tag == (magic | 1u)) doubleFree(p);
        fatal("Memory block %p does not belong to the pool or is damaged - aborting!\n", p);
    }
    return h;
}

// Class of a request: the smallest k with 16 << k >= n (n in 16..8192).
inline unsigned requestClass(size_t n) {
    if (n <= 16) return 0;
    return unsigned(64 - __builtin_clzll(uint64_t(n - 1))) - 4;
}
// Class of a freed block: the largest k with 16 << k <= usable (usable in 16..8200).
inline unsigned freeClass(size_t usable) {
    const unsigned k = unsigned(63 - __builtin_clzll(uint64_t(usable))) - 4;
    return k < kClassCount ? k : unsigned(kClassCount - 1);
}

// ---- the general heap ------------------------------------------------------------
// Requests the caches serve are rounded up to their class size, so that a block freed
// into a cache serves the same request again; bigger ones to a multiple of 8.
inline size_t heapUsable(size_t n) {
    if (n <= kMaxCached) return size_t(16) << requestClass(n);
    return (n + 7) & ~size_t(7);
}

void* heapAllocate(size_t usable) {
    auto* h = static_cast<Header*>(std::malloc(usable + sizeof(Header)));
    if (!h) return nullptr;
    h->usable = uint32_t(usable);
    h->tag = processMagic();
    h->age = 0;
    h->cls = 0;
    return h + 1;
}

void heapFree(void* p) {
    Header* h = headerOf(p);
    h->tag = 0;  // a later free of this pointer no longer passes as a live block
    std::free(h);
}

// Resizes a block in use; null (and the block untouched) when the heap cannot.
void* heapResize(void* p, size_t n) {
    Header* h = headerOf(p);
    const size_t usable = heapUsable(n);
    if (usable == h->usable) return p;
    auto* nh = static_cast<Header*>(std::realloc(h, usable + sizeof(Header)));
    if (!nh) return nullptr;
    nh->usable = uint32_t(usable);
    return nh + 1;
}

// ---- paged blocks -------------------------------------------------------------------
inline uint32_t pagedTag() { return processMagic() | 2u; }
inline bool pagedHeader(const Header* h) { return h->tag == pagedTag(); }
inline size_t pieceRound(size_t n) { return (n + kPieceSize - 1) & ~(kPieceSize - 1); }

// The reservoir: addresses of whole pieces, each within one mapping. Pieces enter and
// leave a block only at multiples of kPieceSize from its data start, so a piece's range
// never spans two mappings.
std::mutex reservoirLock;
void* reservoir[kReservoirPieces];
size_t reservoirCount = 0;
std::atomic<size_t> reservoirSize{0};

// Lets go of the range [at, at + pieces * kPieceSize) of a block: its first `filled`
// pieces (those that may hold pages) go to the reservoir while it has room, the rest
// is unmapped.
void retirePieces(uint8_t* at, size_t filled, size_t pieces) {
    size_t kept = 0;
    if (filled) {
        std::lock_guard<std::mutex> lock(reservoirLock);
        while (kept < filled && reservoirCount < kReservoirPieces) reservoir[reservoirCount++] = at + kept++ * kPieceSize;
        reservoirSize.store(reservoirCount, std::memory_order_relaxed);
    }
    if (kept < pieces) plat::unmapPages(at + kept * kPieceSize, (pieces - kept) * kPieceSize);
}

void* pieceFromReservoir() {
    std::lock_guard<std::mutex> lock(reservoirLock);
    if (reservoirCount == 0) return nullptr;
    void* piece = reservoir[--reservoirCount];
    reservoirSize.store(reservoirCount, std::memory_order_relaxed);
    return piece;
}

uint8_t* mapPaged(size_t region) {
    const size_t page = plat::pageSize();
    auto* map = static_cast<uint8_t*>(plat::mapPages(page + region));
    if (!map) return nullptr;
    Header* h = reinterpret_cast<Header*>(map + page) - 1;
    h->usable = uint32_t(region);
    h->tag = pagedTag();
    h->age = 0;
    h->cls = 0;
    return map + page;
}

void freePaged(void* p, Header* h) {
    auto* data = static_cast<uint8_t*>(p);
    const size_t region = h->usable;
    const size_t filled = h->age / kPieceSize;
    h->tag = 0;
    plat::unmapPages(data - plat::pageSize(), plat::pageSize());
    retirePieces(data, filled, region / kPieceSize);
}

void* resizePaged(void* p, Header* h, size_t n) {
    auto* data = static_cast<uint8_t*>(p);
    const size_t region = h->usable;
    const size_t newRegion = pieceRound(n);
    if (newRegion == region) return p;
    if (newRegion < region) {
        // The pieces past the new end are let go as if freed.
        const size_t mark = h->age;
        const size_t filled = mark > newRegion ? (mark - newRegion) / kPieceSize : 0;
        retirePieces(data + newRegion, filled, (region - newRegion) / kPieceSize);
        h->usable = uint32_t(newRegion);
        if (mark > newRegion) h->age = uint32_t(newRegion);
        return p;
    }
    if (newRegion > kMaxPagedRegion) return nullptr;
    uint8_t* grown = mapPaged(newRegion);
    if (!grown) return nullptr;
    // The pieces that may hold data move over with their pages; one piece at a time
    // where the range has become several mappings (pieces moved in), a copy where the
    // system refuses.
    const size_t mark = h->age;
    if (mark && !plat::movePages(data, grown, mark)) {
        for (size_t at = 0; at < mark; at += kPieceSize)
            if (!plat::movePages(data + at, grown + at, kPieceSize)) std::memcpy(grown + at, data + at, kPieceSize);
    }
    (reinterpret_cast<Header*>(grown) - 1)->age = uint32_t(mark);
    h->tag = 0;
    plat::unmapPages(data - plat::pageSize(), plat::pageSize() + region);
    return grown;
}

// ---- thread caches ------------------------------------------------------------------
constexpr int kMaxThreadCaches = 256;

struct ThreadCache {
    uint32_t freeClock;  // count of cache frees, the age clock
    uint64_t requests;
    uint64_t frees;
    uint64_t hits;
    size_t bytesHeld;
    void* head[kClassCount];  // most recently freed
    void* tail[kClassCount];  // oldest
    uint32_t count[kClassCount];
};

std::atomic<int> liveCaches{0};

// The thread's cache; null while there is none. tNoCache is set when the thread may
// not have one (all slots taken, or the thread is ending and its cache is gone).
thread_local ThreadCache* tCache = nullptr;
thread_local bool tNoCache = false;

void unlinkBlock(ThreadCache* c, unsigned k, void* p) {
    Links* l = linksOf(p);
    if (l->prev) linksOf(l->prev)->next = l->next; else c->head[k] = l->next;
    if (l->next) linksOf(l->next)->prev = l->prev; else c->tail[k] = l->prev;
    --c->count[k];
    c->bytesHeld -= size_t(16) << k;
}

void releaseAll(ThreadCache* c) {
    for (unsigned k = 0; k < kClassCount; ++k) {
        while (void* p = c->tail[k]) {
            unlinkBlock(c, k, p);
            heapFree(p);
        }
    }
}

void destroyThreadCache() {
    ThreadCache* c = tCache;
    tCache = nullptr;
    tNoCache = true;  // frees during the rest of the thread's exit go to the heap
    if (!c) return;
    releaseAll(c);
    std::free(c);
    liveCaches.fetch_sub(1, std::memory_order_relaxed);
}

// Gives the cache back when its thread ends (also for the main thread, at exit).
struct CacheReleaser {
    ~CacheReleaser() { destroyThreadCache(); }
};
thread_local CacheReleaser tReleaser;

ThreadCache* makeThreadCache() {
    if (liveCaches.fetch_add(1, std::memory_order_relaxed) >= kMaxThreadCaches) {
        liveCaches.fetch_sub(1, std::memory_order_relaxed);
        tNoCache = true;
        return nullptr;
    }
    auto* c = static_cast<ThreadCache*>(std::calloc(1, sizeof(ThreadCache)));
    if (!c) {
        liveCaches.fetch_sub(1, std::memory_order_relaxed);
        tNoCache = true;
        return nullptr;
    }
    (void)&tReleaser;  // registers the release at thread exit
    tCache = c;
    return c;
}

inline ThreadCache* threadCache() {
    if (ThreadCache* c = tCache) return c;
    if (tNoCache) return nullptr;
    return makeThreadCache();
}

// A block of at least n bytes (n <= 8192) from the cache, or null.
inline void* cacheTake(ThreadCache* c, size_t n) {
    unsigned k = requestClass(n);
    void* p = c->head[k];
    if ((!p || headerOf(p)->usable < n) && k + 1 < kClassCount) {
        ++k;
        p = c->head[k];
    }
    ++c->requests;
    if (!p) return nullptr;
    unlinkBlock(c, k, p);
    ++c->hits;
    headerOf(p)->tag = processMagic();
    return p;
}

// Gives back the oldest blocks once the cache holds 512 KiB: first those freed at
// least 64 frees ago, then 32, ... 1, until less than 512 KiB stays.
void releaseOld(ThreadCache* c) {
    for (uint32_t limit = 64; limit >= 1 && c->bytesHeld >= kReleaseAt; limit /= 2) {
        for (unsigned k = 0; k < kClassCount && c->bytesHeld >= kReleaseAt; ++k) {
            while (void* p = c->tail[k]) {
                if (c->bytesHeld < kReleaseAt) break;
                if (c->freeClock - headerOf(p)->age < limit) break;
                unlinkBlock(c, k, p);
                heapFree(p);
            }
        }
    }
}

inline void cachePut(ThreadCache* c, void* p, Header* h) {
    const unsigned k = freeClass(h->usable);
    if (c->head[k] == p) doubleFree(p);
    h->age = ++c->freeClock;
    h->cls = uint32_t(16) << k;
    h->tag = processMagic() | 1u;
    Links* l = linksOf(p);
    l->prev = nullptr;
    l->next = c->head[k];
    if (l->next) linksOf(l->next)->prev = p; else c->tail[k] = p;
    c->head[k] = p;
    ++c->count[k];
    ++c->frees;
    c->bytesHeld += h->cls;
    if (c->bytesHeld >= kReleaseAt) releaseOld(c);
}

// Frees a checked block in use: into the cache when it is small enough.
inline void freeBlock(ThreadCache* c, void* p, Header* h) {
    if (c && h->usable <= kMaxCachedUsable) cachePut(c, p, h);
    else heapFree(p);
}

} // namespace

void* allocate(size_t n) {
    if (n < kMinRequest) n = kMinRequest;
    if (n >= kMaxRequest) return nullptr;
    ThreadCache* c = threadCache();
    if (c && n <= kMaxCached) {
        if (void* p = cacheTake(c, n)) return p;
    }
    return heapAllocate(heapUsable(n));
}

void* allocatePaged(size_t n) {
    const size_t region = pieceRound(n < kMinRequest ? kMinRequest : n);
    if (region > kMaxPagedRegion) return allocate(n);
    return mapPaged(region);
}

bool isPaged(const void* p) { return p && pagedHeader(headerOf(p)); }

void supplyPages(void* p, size_t end) {
    if (!isPaged(p)) return;
    Header* h = headerOf(p);
    if (end > h->usable) end = h->usable;
    if (end <= h->age) return;
    auto* data = static_cast<uint8_t*>(p);
    const size_t newMark = pieceRound(end);
    for (size_t at = h->age; at < newMark && reservoirSize.load(std::memory_order_relaxed) > 0; at += kPieceSize) {
        void* piece = pieceFromReservoir();
        if (!piece) break;
        if (!plat::movePages(piece, data + at, kPieceSize)) plat::unmapPages(piece, kPieceSize);
    }
    h->age = uint32_t(newMark);
}

size_t reservoirPieces() { return reservoirSize.load(std::memory_order_relaxed); }

void releaseReservoir() {
    if (reservoirSize.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(reservoirLock);
    for (size_t i = 0; i < reservoirCount; ++i) plat::unmapPages(reservoir[i], kPieceSize);
    reservoirCount = 0;
    reservoirSize.store(0, std::memory_order_relaxed);
}

void free(void* p) {
    if (!p) return;
    if (pagedHeader(headerOf(p))) return freePaged(p, headerOf(p));
    Header* h = checkedHeader(p);
    freeBlock(threadCache(), p, h);
}

void* reallocate(void* p, size_t n) {
    if (!p) return allocate(n);
    if (n < kMinRequest) n = kMinRequest;
    if (n >= kMaxRequest) return nullptr;
    if (pagedHeader(headerOf(p))) return resizePaged(p, headerOf(p), n);
    Header* h = checkedHeader(p);
    ThreadCache* c = threadCache();
    if (c && n <= kMaxCached && heapUsable(n) != h->usable) {
        if (void* q = cacheTake(c, n)) {
            std::memcpy(q, p, h->usable < n ? h->usable : n);
            freeBlock(c, p, h);
            return q;
        }
    }
    return heapResize(p, n);
}

size_t usableSize(const void* p) {
    if (!p) return 0;
    return pagedHeader(headerOf(p)) ? headerOf(p)->usable : checkedHeader(p)->usable;
}

CacheStats threadCacheStats() {
    CacheStats s;
    if (ThreadCache* c = tCache) {
        s.requests = c->requests;
        s.frees = c->frees;
        s.hits = c->hits;
        s.bytesHeld = c->bytesHeld;
        for (unsigned k = 0; k < kClassCount; ++k) s.classCount[k] = c->count[k];
    }
    return s;
}

void flushThreadCache() {
    if (ThreadCache* c = tCache) releaseAll(c);
}

} // namespace xpool

namespace {
// Requests of this many bytes or more fail on this thread (xpool::failRequestsFrom).
thread_local size_t failingRequest = xpool::kMaxRequest;
} // namespace

void xpool::failRequestsFrom(size_t bytes) { failingRequest = bytes < kMaxRequest ? bytes : kMaxRequest; }

#ifdef QOZ_ALLOC_THROUGH_LIBC
// Same contract as the pool (at least 16 bytes, a resize to 0 keeps a block, huge
// requests fail), served by the C library so that the sanitizer sees every block.
void* xMalloc(size_t n) {
    if (n >= xpool::kMaxRequest || n >= failingRequest) return nullptr;
    return std::malloc(n < xpool::kMinRequest ? xpool::kMinRequest : n);
}
void* xRealloc(void* p, size_t n) {
    if (n >= xpool::kMaxRequest || n >= failingRequest) return nullptr;
    return std::realloc(p, n < xpool::kMinRequest ? xpool::kMinRequest : n);
}
void xFree(void* p) { std::free(p); }
void* xMallocPaged(size_t n) { return xMalloc(n); }
void xSupplyPages(void*, size_t) {}
bool xIsPaged(const void*) { return false; }
void xReleasePagedReservoir() {}
#else
void* xMalloc(size_t n) { return n >= failingRequest ? nullptr : xpool::allocate(n); }
void* xRealloc(void* p, size_t n) { return n >= failingRequest ? nullptr : xpool::reallocate(p, n); }
void xFree(void* p) { xpool::free(p); }
void* xMallocPaged(size_t n) { return n >= failingRequest ? nullptr : xpool::allocatePaged(n); }
void xSupplyPages(void* p, size_t end) { xpool::supplyPages(p, end); }
bool xIsPaged(const void* p) { return xpool::isPaged(p); }
void xReleasePagedReservoir() { xpool::releaseReservoir(); }
#endif
