// The package reader on arbitrary bytes: header checks, index decoding, extraction of
// every entry and, for small indexes, extraction to a folder, which must never write
// outside that folder. The first byte is the mode: 1 fixes the header's total size, 2
// extracts to a folder, 4 names the package "sub\p.spk", 8 forces extraction, 16 takes
// the index raw and compresses it (see compressRawIndex).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dovo/xPack.h"
#include "fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> image = (mode & 16) ? compressRawIndex(data + 1, size - 1)
                                             : std::vector<uint8_t>(data + 1, data + size);
    if (mode & 1) fixTotalSize(image.data(), image.size());

    xUnPack u;
    const PackHeader* h = u.setData(image.data(), uint32_t(image.size()));
    if (!h) return 0;
    if (!u.isValid()) __builtin_trap();
    u.loadIndex();
    xDataBuffer out;
    const uint32_t count = uint32_t(u.entries().size());
    if (count > h->entryCount) __builtin_trap();
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const PackEntry* e = u.extract(out, i);
        if (e && out.size != e->fileSize) __builtin_trap();  // never a short body
    }
    if (count <= 16 && (mode & 2)) {
        const FuzzTemp& t = FuzzTemp::get();
        t.clear();
        u.unpackTo((mode & 4) ? "sub\\p.spk" : "p.spk", t.program() + "game\\", (mode & 8) != 0);
        if (!t.holdsOnly({"game"})) __builtin_trap();
    }
    return 0;
}
