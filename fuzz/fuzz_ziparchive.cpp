// The package archive on arbitrary package files: loading the index and opening every
// listed entry. The first byte is the mode: 1 fixes the header's total size, 16 takes the
// index raw and compresses it (see compressRawIndex).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dovo/xArchive.h"
#include "fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> image = (data[0] & 16) ? compressRawIndex(data + 1, size - 1)
                                                : std::vector<uint8_t>(data + 1, data + size);
    if (data[0] & 1) fixTotalSize(image.data(), image.size());
    const FuzzTemp& t = FuzzTemp::get();
    t.write("p.spk", image.data(), image.size());

    xZipArchive a;
    if (!a.open(t.program() + "p.spk")) __builtin_trap();
    std::vector<xFileDir>& entries = a.entries();
    for (size_t i = 0; i < entries.size() && i < 64; ++i) {
        const PackEntryLocation* loc = a.findInfo(entries[i].name);
        if (!loc) __builtin_trap();
        std::unique_ptr<xInStream> s(a.openFile(entries[i].name));
        if (s && s->size != loc->fileSize) __builtin_trap();
        entries[i].fullPath();
    }
    return 0;
}
