// On-disk records of the package file (".spk"): the 44-byte header and the 144-byte
// index entry, byte for byte as they are written and read. All numbers are little
// endian; this code runs only on little-endian machines (checked below).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "package records are read and written in place as little endian");

// 'Qozp' as a multi-character constant; on disk the bytes 70 7A 6F 51.
constexpr uint32_t kPackMagic = 0x516F7A70u;
constexpr uint32_t kPackHeaderSize = 44;
constexpr uint32_t kPackEntrySize = 144;
constexpr uint32_t kPackNameSize = 128;
constexpr uint32_t kPackMaxEntries = 65535;
// Every offset and size of a valid entry is below this bound (2^30).
constexpr uint32_t kPackEntryLimit = 0x40000000u;
// The header of the older, uncompressed layout.
constexpr uint32_t kOldPackHeaderSize = 36;

#pragma pack(push, 1)
struct PackHeader {
    uint32_t magic;             // kPackMagic
    uint8_t md5[16];            // digest of the whole image, taken while these bytes are zero
    uint32_t totalSize;         // 44 + compressed index size + data area size
    uint32_t unpackedSize;      // 44 + index size + sum of the file sizes
    uint16_t relativeFlag;      // 1: files belong in the package's folder; else a subfolder
    uint16_t unpackFlag;        // nonzero: extracted after download; 0: stays whole
    uint16_t entryCount;
    uint16_t reserved;
    uint32_t compressedIndexSize;
    uint32_t indexSize;         // entryCount * 144

    // All zero with the magic set.
    void reset() {
        std::memset(this, 0, sizeof(*this));
        magic = kPackMagic;
    }

    // Magic, sizes and count agree; every sum is taken in 64 bits, so a sum that does
    // not fit in 32 bits makes the header invalid.
    bool isValid() const {
        if (magic != kPackMagic) return false;
        if (uint64_t(totalSize) < uint64_t(compressedIndexSize) + kPackHeaderSize) return false;
        if (uint64_t(unpackedSize) < uint64_t(indexSize) + kPackHeaderSize) return false;
        return uint64_t(indexSize) == uint64_t(entryCount) * kPackEntrySize;
    }

    // Reads a header from 44 bytes at p (no alignment needed).
    static PackHeader from(const void* p) {
        PackHeader h;
        std::memcpy(&h, p, sizeof(h));
        return h;
    }
};

struct PackEntry {
    uint16_t type;              // 1
    uint16_t reserved;
    uint32_t offset;            // from the start of the data area; 0 for an empty file
    uint32_t storedSize;        // compressed length; 0 for an empty file
    uint32_t fileSize;          // length before compression
    char name[kPackNameSize];   // file name without folders, NUL-terminated when shorter

    bool isValid() const {
        return type == 1 && offset < kPackEntryLimit && storedSize < kPackEntryLimit &&
               fileSize < kPackEntryLimit;
    }

    // The name up to its first NUL. Its last byte counts as a NUL (as the archive
    // view forces it), so a name filling all 128 bytes reads as its first 127.
    size_t nameLength() const {
        const void* nul = std::memchr(name, 0, sizeof(name) - 1);
        return nul ? size_t(static_cast<const char*>(nul) - name) : sizeof(name) - 1;
    }
};
#pragma pack(pop)

static_assert(sizeof(PackHeader) == 44);
static_assert(offsetof(PackHeader, magic) == 0);
static_assert(offsetof(PackHeader, md5) == 4);
static_assert(offsetof(PackHeader, totalSize) == 20);
static_assert(offsetof(PackHeader, unpackedSize) == 24);
static_assert(offsetof(PackHeader, relativeFlag) == 28);
static_assert(offsetof(PackHeader, unpackFlag) == 30);
static_assert(offsetof(PackHeader, entryCount) == 32);
static_assert(offsetof(PackHeader, reserved) == 34);
static_assert(offsetof(PackHeader, compressedIndexSize) == 36);
static_assert(offsetof(PackHeader, indexSize) == 40);

static_assert(sizeof(PackEntry) == 144);
static_assert(offsetof(PackEntry, type) == 0);
static_assert(offsetof(PackEntry, reserved) == 2);
static_assert(offsetof(PackEntry, offset) == 4);
static_assert(offsetof(PackEntry, storedSize) == 8);
static_assert(offsetof(PackEntry, fileSize) == 12);
static_assert(offsetof(PackEntry, name) == 16);

// Byte positions inside a header image, for readers that look at raw bytes (for
// instance a download in transit that has only its first 44 bytes).
constexpr size_t kPackMagicOffset = offsetof(PackHeader, magic);
constexpr size_t kPackMd5Offset = offsetof(PackHeader, md5);
constexpr size_t kPackTotalSizeOffset = offsetof(PackHeader, totalSize);
