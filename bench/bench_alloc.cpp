// The pool allocator against the C library's malloc: small-block churn (16..8192
// bytes) on 1 and 8 threads, and growing byte buffers the way the launcher fills them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dovo/xCore.h"
#include "dovo/xPool.h"

namespace {

struct LibcHeap {
    static void* alloc(size_t n) { return std::malloc(n); }
    static void* resize(void* p, size_t n) { return std::realloc(p, n); }
    static void release(void* p) { std::free(p); }
};
struct PoolHeap {
    static void* alloc(size_t n) { return xpool::allocate(n); }
    static void* resize(void* p, size_t n) { return xpool::reallocate(p, n); }
    static void release(void* p) { xpool::free(p); }
};

// Sizes 16..8192: log-uniform (every class equally likely) or uniform.
std::vector<size_t> makeSizes(bool logUniform, unsigned rng) {
    std::vector<size_t> sizes(4096);
    for (size_t& s : sizes) {
        rng = rng * 1103515245u + 12345u;
        const unsigned r = rng >> 8;
        if (logUniform) {
            const unsigned k = r % 10;
            const size_t lo = size_t(16) << k;
            s = std::min<size_t>(8192, lo / 2 + 1 + (r >> 4) % lo);
            if (k == 0) s = 16;
        } else {
            s = 16 + r % (8192 - 16 + 1);
        }
    }
    return sizes;
}

// Keeps 256 live blocks per thread; each step frees a random one and allocates anew.
template <class Heap>
void Churn(benchmark::State& state) {
    const std::vector<size_t> sizes = makeSizes(state.range(0) == 0, 77u + unsigned(state.thread_index()));
    std::vector<void*> slots(256, nullptr);
    size_t i = 0;
    unsigned rng = 99u + unsigned(state.thread_index());
    for (auto _ : state) {
        rng = rng * 1103515245u + 12345u;
        void*& slot = slots[(rng >> 8) & 255];
        if (slot) Heap::release(slot);
        const size_t n = sizes[i++ & 4095];
        slot = Heap::alloc(n);
        static_cast<char*>(slot)[0] = char(n);  // touch it
        benchmark::DoNotOptimize(slot);
    }
    for (void* p : slots) Heap::release(p);
    state.SetItemsProcessed(state.iterations());
}

// Byte buffers grown by appends of 100 bytes up to a final size, then dropped,
// the buffer's own growth rule (need plus half of it).
template <class Heap>
void GrowBuffers(benchmark::State& state) {
    const uint32_t finalSize = uint32_t(state.range(0));
    char chunk[100];
    std::memset(chunk, 'x', sizeof chunk);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        uint32_t size = 0, capacity = 0;
        while (size < finalSize) {
            const uint32_t need = size + sizeof chunk;
            if (need > capacity) {
                capacity = need + std::min<uint32_t>(need / 2, 0x4000000u);
                data = static_cast<uint8_t*>(Heap::resize(data, capacity));
            }
            std::memcpy(data + size, chunk, sizeof chunk);
            size = need;
        }
        benchmark::DoNotOptimize(data);
        Heap::release(data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * finalSize);
}

// The real xDataBuffer (over xMalloc/xRealloc/xFree, that is the pool).
void GrowDataBuffers(benchmark::State& state) {
    const uint32_t finalSize = uint32_t(state.range(0));
    char chunk[100];
    std::memset(chunk, 'x', sizeof chunk);
    for (auto _ : state) {
        xDataBuffer b;
        while (b.size < finalSize) b.append(chunk, sizeof chunk);
        benchmark::DoNotOptimize(b.data_);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * finalSize);
}

} // namespace

// Argument 0: log-uniform sizes, 1: uniform sizes.
BENCHMARK_TEMPLATE(Churn, LibcHeap)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(Churn, PoolHeap)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(GrowBuffers, LibcHeap)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(GrowBuffers, PoolHeap)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(GrowDataBuffers)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
