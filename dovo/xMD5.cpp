/*
 * Computes MD5 digests and stores lists of names with their digests. transform compresses whole
 * 64-byte blocks, update buffers partial blocks and counts bits in an xMD5Context, and finish pads
 * the message and appends its length. xMD5 needs the calls in the order beginMD5, add as often as
 * needed, then end, and it records an error text when that order is broken; xMD5::of does all
 * three in one call. xMD5Version::load and writeVersionList share one little-endian layout: a
 * count, then for each entry a name length, the name, and its 16 digest bytes.
 */
#include "dovo/xMD5.h"

#include "dovo/xSafeName.h"
#include "dovo/xText.h"

namespace {

// The shifts used lie between 4 and 23, so neither shift reaches 32.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // little endian (checked where the package records live)
    return v;
}

// The four rounds of RFC 1321. F and G are written in their two-operation forms:
// F = d ^ (b & (c ^ d)), and G adds its two disjoint halves.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

#define STEP_F(a, b, c, d, k, s, t) a = b + rotl(a + MD5_F(b, c, d) + x[k] + t, s)
#define STEP_G(a, b, c, d, k, s, t) \
    a = b + rotl(a + ((~d & c) + x[k] + t) + (d & b), s)
#define STEP_H(a, b, c, d, k, s, t) a = b + rotl(a + MD5_H(b, c, d) + x[k] + t, s)
#define STEP_I(a, b, c, d, k, s, t) a = b + rotl(a + MD5_I(b, c, d) + x[k] + t, s)

// Runs the compression function over n whole 64-byte blocks.
void transform(uint32_t state[4], const uint8_t* p, size_t n) {
    // The chaining values stay in locals across all n blocks and are stored back once, at the end.
    uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; n; --n, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load32(p + 4 * i);
        uint32_t a = a0, b = b0, c = c0, d = d0;

        STEP_F(a, b, c, d, 0, 7, 0xd76aa478);   STEP_F(d, a, b, c, 1, 12, 0xe8c7b756);
        STEP_F(c, d, a, b, 2, 17, 0x242070db);  STEP_F(b, c, d, a, 3, 22, 0xc1bdceee);
        STEP_F(a, b, c, d, 4, 7, 0xf57c0faf);   STEP_F(d, a, b, c, 5, 12, 0x4787c62a);
        STEP_F(c, d, a, b, 6, 17, 0xa8304613);  STEP_F(b, c, d, a, 7, 22, 0xfd469501);
        STEP_F(a, b, c, d, 8, 7, 0x698098d8);   STEP_F(d, a, b, c, 9, 12, 0x8b44f7af);
        STEP_F(c, d, a, b, 10, 17, 0xffff5bb1); STEP_F(b, c, d, a, 11, 22, 0x895cd7be);
        STEP_F(a, b, c, d, 12, 7, 0x6b901122);  STEP_F(d, a, b, c, 13, 12, 0xfd987193);
        STEP_F(c, d, a, b, 14, 17, 0xa679438e); STEP_F(b, c, d, a, 15, 22, 0x49b40821);

        STEP_G(a, b, c, d, 1, 5, 0xf61e2562);   STEP_G(d, a, b, c, 6, 9, 0xc040b340);
        STEP_G(c, d, a, b, 11, 14, 0x265e5a51); STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
        STEP_G(a, b, c, d, 5, 5, 0xd62f105d);   STEP_G(d, a, b, c, 10, 9, 0x02441453);
        STEP_G(c, d, a, b, 15, 14, 0xd8a1e681); STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
        STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);   STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
        STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);  STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
        STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);  STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
        STEP_G(c, d, a, b, 7, 14, 0x676f02d9);  STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

        STEP_H(a, b, c, d, 5, 4, 0xfffa3942);   STEP_H(d, a, b, c, 8, 11, 0x8771f681);
        STEP_H(c, d, a, b, 11, 16, 0x6d9d6122); STEP_H(b, c, d, a, 14, 23, 0xfde5380c);
        STEP_H(a, b, c, d, 1, 4, 0xa4beea44);   STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9);
        STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60);  STEP_H(b, c, d, a, 10, 23, 0xbebfbc70);
        STEP_H(a, b, c, d, 13, 4, 0x289b7ec6);  STEP_H(d, a, b, c, 0, 11, 0xeaa127fa);
        STEP_H(c, d, a, b, 3, 16, 0xd4ef3085);  STEP_H(b, c, d, a, 6, 23, 0x04881d05);
        STEP_H(a, b, c, d, 9, 4, 0xd9d4d039);   STEP_H(d, a, b, c, 12, 11, 0xe6db99e5);
        STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8); STEP_H(b, c, d, a, 2, 23, 0xc4ac5665);

        STEP_I(a, b, c, d, 0, 6, 0xf4292244);   STEP_I(d, a, b, c, 7, 10, 0x432aff97);
        STEP_I(c, d, a, b, 14, 15, 0xab9423a7); STEP_I(b, c, d, a, 5, 21, 0xfc93a039);
        STEP_I(a, b, c, d, 12, 6, 0x655b59c3);  STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92);
        STEP_I(c, d, a, b, 10, 15, 0xffeff47d); STEP_I(b, c, d, a, 1, 21, 0x85845dd1);
        STEP_I(a, b, c, d, 8, 6, 0x6fa87e4f);   STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0);
        STEP_I(c, d, a, b, 6, 15, 0xa3014314);  STEP_I(b, c, d, a, 13, 21, 0x4e0811a1);
        STEP_I(a, b, c, d, 4, 6, 0xf7537e82);   STEP_I(d, a, b, c, 11, 10, 0xbd3af235);
        STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bb);  STEP_I(b, c, d, a, 9, 21, 0xeb86d391);

        // The block's result is added to the values the block started from, and the next block
        // starts from the sum.
        a0 += a; b0 += b; c0 += c; d0 += d;
    }
    state[0] = a0; state[1] = b0; state[2] = c0; state[3] = d0;
}

#undef STEP_F
#undef STEP_G
#undef STEP_H
#undef STEP_I
#undef MD5_F
#undef MD5_H
#undef MD5_I

void initContext(xMD5Context& c) {
    // count holds the message length in bits as one 64-bit value, with the low word in count[0]
    // and the high word in count[1].
    c.count[0] = c.count[1] = 0;
    c.state[0] = 0x67452301;
    c.state[1] = 0xefcdab89;
    c.state[2] = 0x98badcfe;
    c.state[3] = 0x10325476;
}

void update(xMD5Context& c, const uint8_t* p, size_t n) {
    // This is the number of bytes already waiting in the buffer: the bit count divided by 8,
    // modulo 64.
    uint32_t used = (c.count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(c.count[1]) << 32 | c.count[0]) + (uint64_t(n) << 3);
    c.count[0] = uint32_t(bits);
    c.count[1] = uint32_t(bits >> 32);
    // Example: with 10 bytes buffered and n = 100, room is 54. The buffer is filled and
    // compressed, and the remaining 46 bytes, fewer than 64, go to the start of the buffer, which
    // matches 110 mod 64 = 46.
    if (used) {
        size_t room = 64 - used;
        if (n < room) {
            std::memcpy(c.buffer + used, p, n);
            return;
        }
        std::memcpy(c.buffer + used, p, room);
        transform(c.state, c.buffer, 1);
        p += room;
        n -= room;
    }
    if (n >= 64) {
        transform(c.state, p, n / 64);
        p += n & ~size_t(63);
        n &= 63;
    }
    if (n) std::memcpy(c.buffer, p, n);
}

void finish(xMD5Context& c, uint8_t out[16]) {
    // The length is taken before padding because the padding update adds to the count.
    uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = uint8_t(c.count[0] >> (8 * i));
        length[4 + i] = uint8_t(c.count[1] >> (8 * i));
    }
    // A 0x80 byte followed by zeros; at most 64 bytes are used, since padLength lies between 1 and
    // 64.
    static const uint8_t padding[64] = {0x80};
    uint32_t used = (c.count[0] >> 3) & 63;
    // Padding brings the length to 56 mod 64 so that the 8 length bytes end a block. With used 0,
    // 56 bytes are added; with used 60, 60 bytes are added to reach 120, and the 8 length bytes
    // make 128.
    uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    update(c, padding, padLength);
    update(c, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(c.state[i] >> (8 * j));
}

} // namespace

xMD5::~xMD5() { delete context_; }

void xMD5::beginMD5() {
    // The context is allocated on the first begin and reused afterwards, so calling beginMD5 again
    // restarts the digest.
    if (!context_) context_ = new xMD5Context{};
    initContext(*context_);
    begun_ = true;
}

uint32_t xMD5::add(const void* data, uint32_t size) {
    // Without beginMD5, or with null data or a zero size, the call records an error text and
    // returns 0; otherwise it returns size.
    if (!begun_) {
        error_ = GBK_TEXT("未调用beginMD5()函数");
        return 0;
    }
    if (!data || size == 0) {
        error_ = GBK_TEXT("加入的源数据为空");
        return 0;
    }
    update(*context_, static_cast<const uint8_t*>(data), size);
    return size;
}

const xMD5Digest& xMD5::end() {
    if (!begun_) {
        error_ = GBK_TEXT("未调用beginMD5()函数");
        return digest_;
    }
    // begun_ is then cleared, so add and end fail until the next beginMD5. A failing end returns
    // digest_ unchanged from the previous run.
    finish(*context_, digest_.bytes);
    begun_ = false;
    return digest_;
}

xMD5Digest xMD5::of(const void* data, size_t size) {
    xMD5Context c;
    initContext(c);
    // Null data or a zero size yields the digest of empty input rather than an error.
    if (data && size) update(c, static_cast<const uint8_t*>(data), size);
    xMD5Digest d;
    finish(c, d.bytes);
    return d;
}

void md5ToHex(const xMD5Digest& digest, std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    // text is overwritten with 32 uppercase hex digits, high nibble first, so the byte 0x0A
    // becomes "0A".
    text.resize(32);
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = hex[digest.bytes[i] >> 4];
        text[2 * i + 1] = hex[digest.bytes[i] & 15];
    }
}

std::string md5ToHex(const xMD5Digest& digest) {
    std::string text;
    md5ToHex(digest, text);
    return text;
}

namespace {

bool readExactly(xInStream& s, void* p, uint32_t n) { return n == 0 || s.read(p, n) == n; }

bool readU32(xInStream& s, uint32_t& v) {
    uint8_t b[4];
    if (!readExactly(s, b, 4)) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

} // namespace

bool xMD5Version::load(xInStream* stream) {
    if (!stream || !stream->isOpen()) return false;
    uint32_t count;
    // The count is bounded before any entry is read, and each length is bounded by the name
    // buffer's size, so reading a name stays inside that buffer.
    if (!readU32(*stream, count) || count > kVersionCountMax) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length;
        if (!readU32(*stream, length) || length > kVersionNameMax) return false;
        char name[kVersionNameMax] = {};
        if (!readExactly(*stream, name, length)) return false;
        uint8_t digest[16];
        if (!readExactly(*stream, digest, 16)) return false;
        // The key stops at the first NUL within the stored length, and uses all length bytes when
        // there is none. The shortened key must still pass isSafeRelativeName, or loading stops
        // with false.
        const void* nul = std::memchr(name, 0, length);
        size_t keyLength = nul ? size_t(static_cast<const char*>(nul) - name) : length;
        if (!isSafeRelativeName(name, keyLength)) return false;
        emplace(std::string(name, keyLength), xMD5Digest(digest));
    }
    return true;
}

bool writeVersionList(const xVersionEntries& entries, std::string& bytes) {
    // Every entry is checked before anything is written, so bytes is left untouched on false.
    // Names holding a NUL are refused because load would cut them at that point.
    if (entries.size() > kVersionCountMax) return false;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        if (name.size() > kVersionNameMax || name.find('\0') != std::string::npos ||
            !isSafeRelativeName(name))
            return false;
    }
    // The low 32 bits of v are appended as four little-endian bytes, the form that readU32 reads
    // back.
    auto put32 = [&bytes](size_t v) {
        for (int i = 0; i < 4; ++i) bytes += char(uint8_t(v >> (8 * i)));
    };
    put32(entries.size());
    for (const auto& [name, digest] : entries) {
        put32(name.size());
        bytes += name;
        bytes.append(reinterpret_cast<const char*>(digest.bytes), sizeof(digest.bytes));
    }
    return true;
}
