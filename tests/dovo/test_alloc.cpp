#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "dovo/xCore.h"
#include "dovo/xPool.h"

namespace {

// Each test starts from an empty cache on its own thread's state.
class Pool : public ::testing::Test {
protected:
    void SetUp() override { xpool::flushThreadCache(); }
    void TearDown() override { xpool::flushThreadCache(); }
    static int classWithBlocks() {
        const xpool::CacheStats s = xpool::threadCacheStats();
        for (unsigned k = 0; k < xpool::kClassCount; ++k)
            if (s.classCount[k]) return int(k);
        return -1;
    }
};

TEST_F(Pool, SmallRequestsAndZeroResize) {
    void* p = xpool::allocate(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(xpool::usableSize(p), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xAB, 16);
    // A resize to 0 bytes keeps a 16-byte block and its bytes.
    void* q = xpool::reallocate(p, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(xpool::usableSize(q), 16u);
    EXPECT_EQ(static_cast<unsigned char*>(q)[15], 0xAB);
    xpool::free(q);
    xpool::free(nullptr);  // ignored
}

// Where a freed block is filed: the largest class not above its usable size;
// blocks above 8200 usable bytes go back to the heap. Requests up to 8192 bytes get
// their class's size (100 -> 128), so a cached block serves the same request again.
TEST_F(Pool, FreedBlockClass) {
    struct Case { size_t request; int cls; } cases[] = {
        {1, 0}, {16, 0}, {17, 1}, {64, 2}, {65, 3}, {100, 3}, {4097, 9},
        {8192, 9}, {8200, 9}, {8201, -1}, {100000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        void* p = xpool::allocate(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(xpool::usableSize(p), c.request);
        xpool::free(p);
        EXPECT_EQ(classWithBlocks(), c.cls);
        void* again = xpool::allocate(c.request);
        if (c.cls >= 0 && c.request <= xpool::kMaxCached) {
            EXPECT_EQ(again, p) << "served again from the cache";
        }
        xpool::free(again);
        xpool::flushThreadCache();
    }
}

TEST_F(Pool, RequestLooksInItsClassAndTheNextOnly) {
    // The counters run for the thread's whole life: look at what this test adds.
    const xpool::CacheStats before = xpool::threadCacheStats();
    void* p = xpool::allocate(128);
    xpool::free(p);
    // 129 bytes need the 256 class: the 128-byte block stays cached.
    void* big = xpool::allocate(129);
    EXPECT_NE(big, p);
    // 65 bytes are served from the 128 class, 64 bytes from the 64 class or the next.
    void* a = xpool::allocate(65);
    EXPECT_EQ(a, p);
    xpool::free(a);
    void* b = xpool::allocate(64);
    EXPECT_EQ(b, p);
    xpool::free(b);
    // 32 bytes look in the 32 and 64 classes only.
    void* c = xpool::allocate(32);
    EXPECT_NE(c, p);
    xpool::free(c);
    xpool::free(big);
    const xpool::CacheStats s = xpool::threadCacheStats();
    EXPECT_EQ(s.requests - before.requests, 5u);
    EXPECT_EQ(s.hits - before.hits, 2u);
}

TEST_F(Pool, OldestBlocksGoBackAtHalfAMegabyte) {
    std::vector<void*> blocks;
    for (int i = 0; i < 80; ++i) blocks.push_back(xpool::allocate(8192));
    for (void* p : blocks) {
        xpool::free(p);
        EXPECT_LT(xpool::threadCacheStats().bytesHeld, xpool::kReleaseAt);
    }
    const xpool::CacheStats s = xpool::threadCacheStats();
    EXPECT_EQ(s.classCount[9], 63u);
    EXPECT_EQ(s.bytesHeld, 63u * 8192u);
    // What stays cached are the most recently freed blocks.
    std::set<void*> newest(blocks.end() - 63, blocks.end());
    for (int i = 0; i < 63; ++i) {
        void* p = xpool::allocate(8192);
        EXPECT_TRUE(newest.count(p)) << i;
        blocks[i] = p;
    }
    EXPECT_EQ(xpool::threadCacheStats().bytesHeld, 0u);
    for (int i = 0; i < 63; ++i) xpool::free(blocks[i]);
}

TEST_F(Pool, ReallocKeepsContentAcrossCacheAndHeap) {
    // Grow a buffer byte pattern from 16 bytes to 1 MiB and back down.
    size_t size = 16;
    auto* p = static_cast<unsigned char*>(xpool::allocate(size));
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 7);
    while (size < (1u << 20)) {
        const size_t next = size + size / 2 + 3;
        p = static_cast<unsigned char*>(xpool::reallocate(p, next));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << size;
        for (size_t i = size; i < next; ++i) p[i] = static_cast<unsigned char>(i * 7);
        size = next;
    }
    for (size_t down : {size_t(9000), size_t(8192), size_t(100), size_t(16)}) {
        p = static_cast<unsigned char*>(xpool::reallocate(p, down));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < down; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));
    }
    xpool::free(p);
}

TEST_F(Pool, ImpossibleSizesFail) {
    EXPECT_EQ(xpool::allocate(0xFFFFFFC0u), nullptr);
    EXPECT_EQ(xpool::allocate(SIZE_MAX), nullptr);
    void* p = xpool::allocate(100);
    std::memcpy(p, "keep", 5);
    EXPECT_EQ(xpool::reallocate(p, 0xFFFFFFC0u), nullptr);
    EXPECT_STREQ(static_cast<char*>(p), "keep");  // untouched
    xpool::free(p);
    EXPECT_EQ(xMalloc(0xFFFFFFC0u), nullptr);
}

TEST(PoolDeath, FreeingTwiceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* message = "Attempt to free already freed memory block 0x[0-9a-f]+ - aborting!";
    EXPECT_DEATH(
        {
            void* p = xpool::allocate(40);
            xpool::free(p);
            xpool::free(p);
        },
        message);
    // Another block of the same class freed in between does not hide it.
    EXPECT_DEATH(
        {
            void* p = xpool::allocate(40);
            void* q = xpool::allocate(40);
            xpool::free(p);
            xpool::free(q);
            xpool::free(p);
        },
        message);
}

TEST(PoolDeath, ForeignPointerAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            alignas(16) static unsigned char junk[64] = {};
            xpool::free(junk + 32);
        },
        "does not belong to the pool");
}

TEST(PoolThreads, CachesAreGivenBackWhenThreadsEnd) {
    // More threads over time than there are cache slots: each one still gets a cache,
    // because every ended thread gave its slot back.
    for (int i = 0; i < 300; ++i) {
        bool cached = false;
        std::thread([&cached] {
            void* p = xpool::allocate(64);
            xpool::free(p);
            cached = xpool::threadCacheStats().frees == 1;
        }).join();
        ASSERT_TRUE(cached) << "thread " << i;
    }
}

TEST(PoolThreads, BlocksMoveBetweenThreads) {
    // Blocks made on one thread are freed on others and reused there; every thread
    // checks that nobody else wrote into the blocks it holds.
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    std::atomic<bool> failed{false};
    std::vector<std::vector<void*>> handOver(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failed, &handOver] {
            std::vector<std::pair<unsigned char*, size_t>> held;
            unsigned rng = 12345u + unsigned(t);
            for (int r = 0; r < kRounds; ++r) {
                rng = rng * 1103515245u + 12345u;
                const size_t n = 1 + (rng >> 8) % 9000;
                auto* p = static_cast<unsigned char*>(xpool::allocate(n));
                std::memset(p, t + 1, n);
                held.emplace_back(p, n);
                if (held.size() > 32) {
                    const size_t i = (rng >> 4) % held.size();
                    auto [q, m] = held[i];
                    for (size_t j = 0; j < m; ++j)
                        if (q[j] != t + 1) failed = true;
                    held.erase(held.begin() + long(i));
                    xpool::free(q);
                }
            }
            for (auto& [q, m] : held) handOver[size_t(t)].push_back(q);
        });
    }
    for (auto& th : threads) th.join();
    // The main thread frees what the others left.
    for (auto& v : handOver)
        for (void* p : v) xpool::free(p);
    EXPECT_FALSE(failed);
}

// Paged blocks and the reservoir of their pieces. The reservoir is the process's: each
// test starts and ends with it empty.
class Paged : public ::testing::Test {
protected:
    static constexpr size_t kPiece = xpool::kPieceSize;
    void SetUp() override { xpool::releaseReservoir(); }
    void TearDown() override { xpool::releaseReservoir(); }
    // A block of `pieces` pieces filled front to back as a body is (supply, then write).
    static uint8_t* filled(size_t pieces, uint8_t salt) {
        auto* p = static_cast<uint8_t*>(xpool::allocatePaged(pieces * kPiece));
        if (!p) return nullptr;
        fill(p, 0, pieces * kPiece, salt);
        return p;
    }
    static void fill(uint8_t* p, size_t from, size_t to, uint8_t salt) {
        for (size_t at = from; at < to; at += 4096) {
            const size_t end = std::min(to, at + 4096);
            xpool::supplyPages(p, end);
            for (size_t i = at; i < end; ++i) p[i] = uint8_t(i * 7 + salt);
        }
    }
    static bool holds(const uint8_t* p, size_t from, size_t to, uint8_t salt) {
        for (size_t i = from; i < to; ++i)
            if (p[i] != uint8_t(i * 7 + salt)) return false;
        return true;
    }
    static long minorFaults() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    }
};

TEST_F(Paged, SizesAndResizesKeepTheBytesWritten) {
    auto* p = static_cast<uint8_t*>(xpool::allocatePaged(100));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(xpool::isPaged(p));
    EXPECT_EQ(xpool::usableSize(p), kPiece);
    fill(p, 0, 100, 1);
    // Growing moves the written pieces into the larger mapping; shrinking lets the tail go.
    p = static_cast<uint8_t*>(xpool::reallocate(p, 3 * kPiece + 1));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(xpool::isPaged(p));
    EXPECT_EQ(xpool::usableSize(p), 4 * kPiece);
    EXPECT_TRUE(holds(p, 0, 100, 1));
    fill(p, 100, 4 * kPiece, 1);
    p = static_cast<uint8_t*>(xpool::reallocate(p, kPiece + 5));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(xpool::usableSize(p), 2 * kPiece);
    EXPECT_TRUE(holds(p, 0, 2 * kPiece, 1));
    EXPECT_EQ(xpool::reservoirPieces(), 2u);  // the two written pieces cut off
    xpool::free(p);
    EXPECT_EQ(xpool::reservoirPieces(), 4u);
    EXPECT_FALSE(xpool::isPaged(nullptr));
    void* heap = xpool::allocate(5000);
    EXPECT_FALSE(xpool::isPaged(heap));
    xpool::supplyPages(heap, 5000);  // nothing to do for a heap block
    xpool::free(heap);
}

TEST_F(Paged, FreedPiecesFillTheNextBlockWithoutFreshPages) {
    const size_t pieces = 16;
    long before = minorFaults();
    uint8_t* first = filled(pieces, 3);
    const long freshFaults = minorFaults() - before;
    ASSERT_NE(first, nullptr);
    xpool::free(first);
    ASSERT_EQ(xpool::reservoirPieces(), pieces);
    before = minorFaults();
    uint8_t* second = filled(pieces, 9);
    const long reusedFaults = minorFaults() - before;
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(holds(second, 0, pieces * kPiece, 9));
    EXPECT_EQ(xpool::reservoirPieces(), 0u);
    // Fresh pages fault in once each (1024 here); pieces moved in do not.
    EXPECT_GT(freshFaults, long(pieces * kPiece / 4096 / 2));
    EXPECT_LT(reusedFaults * 4, freshFaults) << "minor faults while filling";
    xpool::free(second);
}

TEST_F(Paged, SupplyNeverReplacesBytesBelowTheMark) {
    // A block whose pieces came from the reservoir (several mappings) is written in
    // steps that end inside a piece, then grown and shrunk: every byte written stays.
    uint8_t* donor = filled(8, 5);
    ASSERT_NE(donor, nullptr);
    xpool::free(donor);
    auto* p = static_cast<uint8_t*>(xpool::allocatePaged(6 * kPiece));
    ASSERT_NE(p, nullptr);
    const size_t steps[] = {10, kPiece / 2, kPiece + 3, 3 * kPiece - 1, 3 * kPiece, 6 * kPiece};
    size_t at = 0;
    for (size_t end : steps) {
        fill(p, at, end, 2);
        xpool::supplyPages(p, at);  // a repeated or smaller end changes nothing
        at = end;
        ASSERT_TRUE(holds(p, 0, at, 2)) << "after writing up to " << at;
    }
    p = static_cast<uint8_t*>(xpool::reallocate(p, 20 * kPiece));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(holds(p, 0, 6 * kPiece, 2));
    fill(p, 6 * kPiece, 20 * kPiece, 2);
    EXPECT_TRUE(holds(p, 0, 20 * kPiece, 2));
    xpool::free(p);
}

TEST_F(Paged, BodyBuffersKeepEveryByteWrittenWhilePagesAreHandedOn) {
    // A body's buffer moves from heap storage into paged storage, and later grows past its
    // paged storage; each time the pieces of another body let go wait for the next bytes.
    // (Sanitizer builds have no paged storage: there the bytes simply stay.)
    std::vector<uint8_t> bytes(2 * xDataBuffer::kPagedBody);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 4);
    const auto letGoOfAnother = [] {
        uint8_t* other = filled(4, 9);
        ASSERT_NE(other, nullptr);
        xpool::free(other);
    };
    xDataBuffer b;
    const uint32_t onHeap = 300000;
    ASSERT_NE(b.appendBody(bytes.data(), onHeap), nullptr);
    letGoOfAnother();
    ASSERT_TRUE(b.reserveBody(xDataBuffer::kPagedBody));  // the bytes held are copied over
    ASSERT_NE(b.appendBody(bytes.data() + b.size, 100000), nullptr);
    EXPECT_EQ(std::memcmp(b.data_, bytes.data(), b.size), 0) << "after the move into paged storage";
    ASSERT_NE(b.appendBody(bytes.data() + b.size, b.capacity - 1000 - b.size), nullptr);
    letGoOfAnother();
    for (int i = 0; i < 3; ++i) ASSERT_NE(b.appendBody(bytes.data() + b.size, 100000), nullptr);
    EXPECT_GT(b.capacity, xDataBuffer::kPagedBody);
    EXPECT_EQ(std::memcmp(b.data_, bytes.data(), b.size), 0) << "after growing past the paged storage";
}

TEST_F(Paged, ReservoirIsBoundedAndReleased) {
    uint8_t* big = filled(xpool::kReservoirPieces + 4, 1);
    ASSERT_NE(big, nullptr);
    uint8_t* unwritten = static_cast<uint8_t*>(xpool::allocatePaged(4 * kPiece));
    ASSERT_NE(unwritten, nullptr);
    xpool::free(unwritten);  // pieces that never held data are not kept
    EXPECT_EQ(xpool::reservoirPieces(), 0u);
    xpool::free(big);
    EXPECT_EQ(xpool::reservoirPieces(), xpool::kReservoirPieces);
    xpool::releaseReservoir();
    EXPECT_EQ(xpool::reservoirPieces(), 0u);
    // A request that no block can hold fails.
    EXPECT_EQ(xpool::allocatePaged(size_t(xpool::kMaxRequest)), nullptr);
}

TEST(xAlloc, EntryPoints) {
    void* p = xMalloc(0);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 16);
    p = xRealloc(p, 0);
    ASSERT_NE(p, nullptr);
    p = xRealloc(p, 70000);
    ASSERT_NE(p, nullptr);
    static_cast<char*>(p)[69999] = 2;
    xFree(p);
    xFree(nullptr);
}

} // namespace
