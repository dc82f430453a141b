// The pool behind xMalloc/xRealloc/xFree: a per-thread cache of small freed blocks in
// front of a general heap. xMalloc and friends use it (except in sanitizer builds, see
// xAlloc.cpp); these entry points reach it directly, for tests and benchmarks.
//
// Block layout: every block handed out is preceded by a 16-byte header
//   u32 usable size | u32 tag | u32 age stamp | u32 class size
// The tag marks a block in use or held by a cache, xor-ed with a per-process magic,
// so that a pointer that did not come from the pool, or a block freed twice while a
// cache holds it (also with other frees in between), is caught and aborts the process.
// Blocks are 16-byte aligned, so that any object may live in them.
//
// Thread cache: ten size classes of 16 << k bytes (k = 0..9, 16..8192). A freed block
// whose usable size is at most 8200 bytes is filed at the largest class not above its
// usable size; requests up to 8192 bytes are raised to the class that covers them and
// served from that class (or the next one). A request the cache cannot serve gets a
// heap block of the raised size, so that once freed it lands in that very class and
// serves the same request again (a 100-byte request gets 128 usable bytes). When a
// cache holds 512 KiB of free blocks, the oldest are given back to the heap. A
// thread's cache is given back when the thread ends.
#pragma once
#include <cstddef>
#include <cstdint>

namespace xpool {

constexpr size_t kMinRequest = 16;
constexpr size_t kClassCount = 10;
constexpr size_t kMaxCached = 8192;           // largest request served by a cache
constexpr size_t kMaxCachedUsable = 8200;     // largest usable size a cache takes
constexpr size_t kReleaseAt = 0x80000;        // bytes held free that start a release
constexpr size_t kMaxRequest = 0xFFFFFFC0u;   // this much or more always fails

void* allocate(size_t n);
void* reallocate(void* p, size_t n);
void free(void* p);  // null is ignored
// Usable size of a block in use (at least the size asked for).
size_t usableSize(const void* p);

// ---- paged blocks ----------------------------------------------------------------
// Storage for a large buffer that is filled from front to back (a download's body): a
// mapping of its own, one page whose last 16 bytes hold the header, then the data, a
// whole number of kPieceSize pieces (the usable size). The header's age field holds the
// block's mark: the pieces below it may hold data, those from it on hold none yet.
//
// When a paged block is freed, or shrunk, its pieces that hold data keep their pages and
// go to a process-wide reservoir (at most kReservoirPieces; the rest is unmapped).
// supplyPages moves pieces from there into a block about to be filled, so that its bytes
// land in pages already mapped instead of pages that fault in one by one and are
// zero-filled by the system. Moving pages keeps the resident size as it is: pieces enter
// the reservoir only when a block lets them go, and leave it only into a block that is
// being filled, so the reservoir holds no more than what the freed bodies held.
//
// free, reallocate and usableSize take paged blocks as any other; reallocate keeps a
// paged block paged (growing moves its pieces into the larger mapping, nothing is
// copied). A request above kMaxPagedRegion gets a heap block.
constexpr size_t kPieceSize = 1u << 18;
constexpr size_t kReservoirPieces = 64;
constexpr size_t kMaxPagedRegion = 0x80000000u;

void* allocatePaged(size_t n);
// The bytes of p below end are about to be written (end beyond the block's mark): the
// pieces from the mark up to end are taken from the reservoir while it has any, and the
// mark moves to cover end. A caller writing a paged block past its mark calls this
// first: a piece moved in replaces whatever the block held there. The mark never passes
// the usable size, so a block to be written past its end is grown before its pages are
// supplied. Nothing happens for a block that is not paged.
void supplyPages(void* p, size_t end);
bool isPaged(const void* p);
// Pieces held by the reservoir, and a release of all of them to the system.
size_t reservoirPieces();
void releaseReservoir();

// The calling thread's cache, for tests and benchmarks. All zero without a cache.
struct CacheStats {
    uint64_t requests = 0;  // cache look-ups
    uint64_t frees = 0;     // blocks taken into the cache (the age clock)
    uint64_t hits = 0;      // look-ups that found a block
    uint64_t bytesHeld = 0; // class bytes held free
    uint32_t classCount[kClassCount] = {};
};
CacheStats threadCacheStats();
// Gives every block of the calling thread's cache back to the heap.
void flushThreadCache();

// For tests of what a caller does when memory cannot be had: from now on, xMalloc and
// xRealloc on the calling thread fail for requests of `bytes` or more (kMaxRequest
// lifts it again). Also in sanitizer builds.
void failRequestsFrom(size_t bytes);

} // namespace xpool
