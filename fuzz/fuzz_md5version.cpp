// The version-list reader on arbitrary bytes: every name it keeps is a safe relative
// name of at most 256 bytes.
#include <cstddef>
#include <cstdint>

#include "dovo/xMD5.h"
#include "dovo/xSafeName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xMemoryInStream in(0, false);
    in.setBuffer(size ? data : reinterpret_cast<const uint8_t*>(""), uint32_t(size), false);
    xMD5Version list;
    list.load(&in);
    for (const auto& [name, digest] : list) {
        if (name.size() > kVersionNameMax || !isSafeRelativeName(name)) __builtin_trap();
        (void)digest;
    }
    // The digest of the same bytes, in two pieces, equals the one-call digest.
    xMD5 m;
    m.beginMD5();
    const size_t half = size / 2;
    if (half) m.add(data, uint32_t(half));
    if (size - half) m.add(data + half, uint32_t(size - half));
    if (m.end() != xMD5::of(data, size)) __builtin_trap();
    return 0;
}
