// The pipe stream's header comes from another process: whatever it holds (positions,
// counters, chunk map and flags), reads and writes must stay inside the mapping.
//
// Every fuzzer process names its objects with its own prefix, so several runs (or
// -jobs) on one host never share a stream. Buffers live across inputs: fresh pages for
// every input would cost more than the calls under test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dovo/xPipeStream.h"
#include "platform/os.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string prefix = "fuzz" + std::to_string(plat::currentProcessId()) + "_";
    setenv("QOZ_OBJECT_PREFIX", prefix.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes 0..415 overwrite the header from the read position on; the rest picks the
    // sizes of the calls.
    constexpr size_t kHeaderPart = sizeof(PipeStreamHeader) - offsetof(PipeStreamHeader, readPos);
    static xPipeStream writer, reader;
    static bool ready = false;
    if (!ready) {
        // The reader creates: the writer is closed and opened again for every input,
        // and a creator's close would remove the name.
        // A stream that cannot be made would fuzz nothing: that is a failure of the run.
        ready = reader.create(false, "fuzz_header") && writer.open(true, "fuzz_header");
        if (!ready) __builtin_trap();
    }
    auto* h = const_cast<PipeStreamHeader*>(reader.header());
    std::memset(reinterpret_cast<uint8_t*>(h) + offsetof(PipeStreamHeader, readPos), 0, kHeaderPart);
    for (uint32_t& e : h->chunkMap) e = kPipeNoChunk;
    std::memcpy(reinterpret_cast<uint8_t*>(h) + offsetof(PipeStreamHeader, readPos), data,
                std::min(size, kHeaderPart));
    // Let the writer take the header as a newly opened writer would.
    writer.close();
    if (!writer.open(true, "fuzz_header")) __builtin_trap();  // the name must still be there

    static std::vector<uint8_t> buf(3 << 19);  // one and a half chunks
    size_t at = kHeaderPart;
    auto next = [&]() -> uint32_t {
        uint32_t v = 0;
        if (at + 4 <= size) std::memcpy(&v, data + at, 4);
        at += 4;
        // Mostly small calls (the header places them anywhere, chunk ends included);
        // an odd value asks for up to one and a half chunks.
        return (v & 1) ? (v >> 1) % uint32_t(buf.size()) : (v >> 1) % 8192;
    };
    for (int i = 0; i < 4; ++i) {
        writer.write(buf.data(), next());
        reader.read(buf.data(), next());
    }
    static xDataBuffer all;
    all.size = 0;
    reader.readAll(all);
    return 0;
}
