// A byte pattern for streaming tests and the stand-in peers: the byte at absolute
// offset o of a stream is pattern[o % kPatternPeriod]. The period is no multiple of any
// chunk or write size, so a byte that lands in the wrong place shows.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

constexpr uint32_t kPatternPeriod = (1u << 20) + 13;

// Two periods, so that any run of up to one period starting inside the first is one
// contiguous block.
inline const uint8_t* patternBase() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(2 * size_t(kPatternPeriod));
        for (uint32_t i = 0; i < kPatternPeriod; ++i)
            b[i] = b[i + kPatternPeriod] = uint8_t((i * 2654435761u) >> 13 ^ i);
        return b;
    }();
    return bytes.data();
}

// The pattern from offset on; up to kPatternPeriod bytes may be read from it.
inline const uint8_t* patternAt(uint64_t offset) {
    return patternBase() + offset % kPatternPeriod;
}

// n bytes of the stream from offset on, of any length.
inline std::vector<uint8_t> patternBytes(uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min<size_t>(n - done, kPatternPeriod);
        std::memcpy(out.data() + done, patternAt(offset + done), piece);
        done += piece;
    }
    return out;
}

// n bytes of xorshift noise, the same every time: data that deflate cannot shrink.
inline std::string noiseBytes(size_t n) {
    std::string noise(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return noise;
}

inline bool matchesPattern(uint64_t offset, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n) {
        const size_t piece = std::min<size_t>(n, kPatternPeriod);
        if (std::memcmp(patternAt(offset), p, piece) != 0) return false;
        offset += piece;
        p += piece;
        n -= piece;
    }
    return true;
}

} // namespace testsupport
