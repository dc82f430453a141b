// A private temporary folder for one fuzzer process, removed at exit. Fuzz targets
// that touch files work only below it. Also the shaping of package inputs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dovo/xPack.h"
#include "platform/os.h"

class FuzzTemp {
public:
    static FuzzTemp& get() {
        static FuzzTemp t;
        return t;
    }
    const std::string& os() const { return os_; }         // "/tmp/qoz-fuzz-xxxx"
    const std::string& program() const { return prog_; }  // "Z:\tmp\qoz-fuzz-xxxx\"
    // Empties the folder.
    void clear() const {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(os_, ec))
            std::filesystem::remove_all(e.path(), ec);
    }
    void write(const std::string& name, const uint8_t* data, size_t size) const {
        std::ofstream out(os_ + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    // True when nothing but the listed names lies directly in the folder.
    bool holdsOnly(std::initializer_list<const char*> names) const {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(os_, ec)) {
            const std::string n = e.path().filename().string();
            bool known = false;
            for (const char* k : names) known |= n == k;
            if (!known) return false;
        }
        return true;
    }

private:
    FuzzTemp() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qoz-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        os_ = tmpl;
        prog_ = plat::fromOsPath(os_) + "\\";
    }
    ~FuzzTemp() {  // the static instance goes at exit
        std::error_code ec;
        std::filesystem::remove_all(os_, ec);
    }
    std::string os_;
    std::string prog_;
};

// Makes the header's total size match the input (when the input has a header), so
// that most inputs get past the length check and into the index and bodies.
inline void fixTotalSize(uint8_t* data, size_t size) {
    if (size < 44 || size > 0xFFFFFFFFu) return;
    const uint32_t total = uint32_t(size);
    std::memcpy(data + 20, &total, 4);
}

// Input with a raw index: the header, then the index uncompressed (as many bytes as the
// header's index size names, or what is left), then the data area. The index is
// compressed here as the writer compresses it and the header's compressed index size set,
// so that mutated names, offsets and sizes reach the readers instead of ending in the
// inflater's checksum. Shorter inputs stay as they are.
inline std::vector<uint8_t> compressRawIndex(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    if (size < 44) return out;
    uint32_t indexSize = 0;
    std::memcpy(&indexSize, data + 40, 4);
    const size_t raw = std::min<size_t>(indexSize, size - 44);
    xDataBuffer index;
    if (compressBuffer(index, data + 44, uint32_t(raw)) < 0) return out;
    out.resize(44);
    const uint32_t compressedSize = index.size;
    std::memcpy(out.data() + 36, &compressedSize, 4);
    out.insert(out.end(), index.data_, index.data_ + index.size);
    out.insert(out.end(), data + 44 + raw, data + size);
    return out;
}
