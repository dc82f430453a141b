// Upgrading a package file of the older layout in place, on arbitrary files: a file in
// the current layout stays as it is; a converted file is a valid package; a failure
// leaves the file as it was or removes it, as asked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dovo/xPack.h"
#include "fuzz_temp.h"

namespace {
std::string readOs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool remove = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const FuzzTemp& t = FuzzTemp::get();
    t.clear();
    t.write("old.spk", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::string os = t.os() + "/old.spk";

    const bool ok = upgradePack(t.program() + "old.spk", remove);
    const bool current = bytes.size() >= 4 && std::memcmp(bytes.data(), "pzoQ", 4) == 0;
    if (current && (!ok || readOs(os) != bytes)) __builtin_trap();
    if (ok && !current) {
        xUnPack u;
        xInStreamPtr in = makeFileStreamInStream(t.program() + "old.spk");
        u.loadStream(in);
        const bool empty = u.image().size == kPackHeaderSize;  // a package of no entries
        if (!empty && !u.isValid()) __builtin_trap();
    }
    if (!ok) {
        const bool exists = std::filesystem::exists(os);
        if (remove && !current && bytes.size() >= 4 && exists) __builtin_trap();
        if (!remove && (!exists || readOs(os) != bytes)) __builtin_trap();
    }
    if (!t.holdsOnly({"old.spk"})) __builtin_trap();
    return 0;
}
