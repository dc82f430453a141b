// MD5 (RFC 1321) and the version list: an ordered map from resource name to the
// digest of the package of that name, read from "vlist.v".
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dovo/xStream.h"

// The 16 digest bytes in RFC 1321 byte order.
struct xMD5Digest {
    uint8_t bytes[16];

    xMD5Digest() { std::memset(bytes, 0, sizeof(bytes)); }
    // A copy of 16 bytes at p; all zero for a null p.
    explicit xMD5Digest(const void* p) {
        if (p) std::memcpy(bytes, p, sizeof(bytes));
        else std::memset(bytes, 0, sizeof(bytes));
    }
    bool operator==(const xMD5Digest& o) const {
        return std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0;
    }
    bool operator!=(const xMD5Digest& o) const { return !(*this == o); }
    bool isZero() const { return *this == xMD5Digest(); }
};
static_assert(sizeof(xMD5Digest) == 16);

// The running state of one computation.
struct xMD5Context {
    uint32_t count[2];     // message length in bits, low word first
    uint32_t state[4];     // chaining words A, B, C, D
    uint8_t buffer[64];    // a partial block
};

// Incremental MD5. beginMD5 starts, add feeds any number of pieces, end finishes and
// gives the digest. Misuse never throws: it sets the error text and returns 0.
class xMD5 {
public:
    xMD5() = default;
    virtual ~xMD5();
    xMD5(const xMD5&) = delete;
    xMD5& operator=(const xMD5&) = delete;

    void beginMD5();
    uint32_t add(const void* data, uint32_t size);
    const xMD5Digest& end();

    const xMD5Digest& digest() const { return digest_; }
    const std::string& error() const { return error_; }
    bool begun() const { return begun_; }

    // The digest of one block of bytes in one call.
    static xMD5Digest of(const void* data, size_t size);

private:
    xMD5Digest digest_;
    std::string error_;
    xMD5Context* context_ = nullptr;
    bool begun_ = false;
};

// The 32-character upper-case hexadecimal form of a digest.
void md5ToHex(const xMD5Digest& digest, std::string& text);
std::string md5ToHex(const xMD5Digest& digest);

// Longest name and largest count a version list may hold.
constexpr uint32_t kVersionNameMax = 256;
constexpr uint32_t kVersionCountMax = 9999999;

// The version list: resource names (compared exactly, byte by byte) mapped to the
// digest of the package of that name.
class xMD5Version : public std::map<std::string, xMD5Digest> {
public:
    // Adds the entries of a version list read from the stream. Does not empty the
    // map first; on failure the entries read before the failing one stay. The first
    // entry of a name wins. A name that is empty, absolute, carries a drive letter or
    // a ':', or has a ".." part fails the load: such a name would lead a download or
    // a package lookup outside the game folder.
    bool load(xInStream* stream);
    bool load(const xInStreamPtr& stream) { return load(stream.get()); }
};

// Entries of a version list in the order they are written.
typedef std::vector<std::pair<std::string, xMD5Digest>> xVersionEntries;

// Appends the "vlist.v" form of the entries to bytes, in their order, as
// xMD5Version::load reads it: the count, then per entry the name's length, the name and
// its 16 digest bytes (numbers are 4 bytes, little endian). False, with nothing
// appended, for a list load would refuse: more than kVersionCountMax entries, or a name
// longer than kVersionNameMax, holding a NUL, or not a safe relative name.
bool writeVersionList(const xVersionEntries& entries, std::string& bytes);
