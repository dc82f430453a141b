// The pool allocator against the C library's malloc: small-block churn (16..8192
// bytes) on 1 and 8 threads, growing byte buffers the way the launcher fills them, and
// the memory each one holds at its peak with many live blocks. Every block handed out
// is written whole, as a program would, so that memory and cache costs show.
//
// Peak memory runs in a fresh process of this program each ("--peak pool|libc
// THREADS"), so that neither heap starts with memory an earlier benchmark left: each
// thread keeps 50 000 live blocks of log-uniform sizes and replaces a random one a
// million times; the counters are the bytes live at the end, the process's peak
// resident memory above its start (VmHWM) and the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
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
        std::memset(slot, int(n), n);  // written whole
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

// ---- peak memory with many live blocks ---------------------------------------------

constexpr size_t kLiveBlocks = 50000;
constexpr size_t kReplacements = 1000000;

// kB of a "Vm..." line of /proc/self/status.
uint64_t statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    return 0;
}

template <class Heap>
uint64_t liveWorkload(unsigned stream) {
    const std::vector<size_t> sizes = makeSizes(true, stream);
    std::vector<void*> blocks(kLiveBlocks);
    std::vector<size_t> lengths(kLiveBlocks);
    uint64_t live = 0;
    size_t i = 0;
    for (size_t b = 0; b < kLiveBlocks; ++b) {
        lengths[b] = sizes[i++ & 4095];
        blocks[b] = Heap::alloc(lengths[b]);
        std::memset(blocks[b], 1, lengths[b]);
        live += lengths[b];
    }
    unsigned rng = stream * 7919u + 1u;
    for (size_t step = 0; step < kReplacements; ++step) {
        rng = rng * 1103515245u + 12345u;
        const size_t b = (rng >> 4) % kLiveBlocks;
        Heap::release(blocks[b]);
        live -= lengths[b];
        lengths[b] = sizes[i++ & 4095];
        blocks[b] = Heap::alloc(lengths[b]);
        std::memset(blocks[b], 2, lengths[b]);
        live += lengths[b];
    }
    for (void* p : blocks) Heap::release(p);
    return live;
}

// The child's side: runs the workload on `threads` threads and prints
// "<live bytes> <peak KiB above start>".
int runPeakChild(const std::string& heap, int threads) {
    const uint64_t startKiB = statusKiB("VmRSS:");
    std::vector<uint64_t> live(size_t(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            live[size_t(t)] = heap == "pool" ? liveWorkload<PoolHeap>(11u + unsigned(t))
                                             : liveWorkload<LibcHeap>(11u + unsigned(t));
        });
    for (auto& w : workers) w.join();
    uint64_t total = 0;
    for (uint64_t l : live) total += l;
    std::printf("%llu %llu\n", (unsigned long long)total,
                (unsigned long long)(statusKiB("VmHWM:") - startKiB));
    return 0;
}

template <class Heap>
void PeakWithManyLiveBlocks(benchmark::State& state) {
    const char* heap = std::is_same_v<Heap, PoolHeap> ? "pool" : "libc";
    const std::string threads = std::to_string(state.range(0));
    unsigned long long live = 0, peakKiB = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) return state.SkipWithError("pipe failed");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl("/proc/self/exe", "bench_alloc", "--peak", heap, threads.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(out.c_str(), "%llu %llu", &live, &peakKiB) != 2)
            return state.SkipWithError("peak child failed");
    }
    state.counters["live_MiB"] = double(live) / (1 << 20);
    state.counters["peak_MiB"] = double(peakKiB) / 1024;
    state.counters["peak_per_live"] = live ? double(peakKiB) * 1024 / double(live) : 0;
}

} // namespace

// Argument 0: log-uniform sizes, 1: uniform sizes.
BENCHMARK_TEMPLATE(Churn, LibcHeap)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(Churn, PoolHeap)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(GrowBuffers, LibcHeap)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(GrowBuffers, PoolHeap)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(GrowDataBuffers)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(8)->UseRealTime();
// Argument: threads, each with its own live blocks.
BENCHMARK_TEMPLATE(PeakWithManyLiveBlocks, LibcHeap)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(PeakWithManyLiveBlocks, PoolHeap)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak") return runPeakChild(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
