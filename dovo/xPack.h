// The package file (".spk"): a 44-byte header with the MD5 of the whole image, a
// zlib-compressed index of 144-byte entries, then every file compressed on its own.
// xZipPacker writes packages, xUnPack reads and extracts them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dovo/xCore.h"
#include "dovo/xMD5.h"
#include "dovo/xPackFormat.h"
#include "dovo/xStream.h"

// ---- zlib wrappers --------------------------------------------------------------------
// Compresses length bytes with compress2 at zlib's default level into out (sized to the
// compressed length). Returns that length, or -1.
int compressBuffer(xDataBuffer& out, const void* source, uint32_t length);

// Inflates one zlib stream into exactly destLength bytes in one call (libdeflate's
// whole-buffer decompressor, one per thread). Returns destLength, or 0 with
// error set ("目标数据缓存大小无效", "压缩失败"); a stream that inflates to fewer bytes
// than destLength fails too. A null or empty source gives 0 and no text.
uint32_t uncompressBlock(void* dest, uint32_t destLength, const void* source,
                         uint32_t sourceLength, std::string& error);

// True when destLength bytes can come out of sourceLength bytes of deflate data; a
// larger claim is refused before any buffer is sized from it.
bool inflatableSize(uint32_t destLength, uint32_t sourceLength);

// ---- writer -----------------------------------------------------------------------------
class xZipPacker {
public:
    xZipPacker();
    virtual ~xZipPacker();
    xZipPacker(const xZipPacker&) = delete;
    xZipPacker& operator=(const xZipPacker&) = delete;

    void beginPack(uint32_t capacity);
    void setRelativeFlag(uint16_t value);
    void setUnpackFlag(uint16_t value);
    uint32_t addFile(const std::string& name, const void* data, uint32_t size);
    uint32_t addBuffer(const std::string& name, const xDataBuffer& buffer);
    uint32_t addStream(xInStream* stream);
    uint32_t addStream(const xInStreamPtr& stream) { return addStream(stream.get()); }
    uint32_t endPack();
    xMD5Digest md5() const;
    uint32_t write(xOutStream* stream);
    uint32_t write(const xOutStreamPtr& stream) { return write(stream.get()); }

    // The finished image once packing ended, else the header under construction.
    PackHeader* header();
    const PackHeader* header() const { return const_cast<xZipPacker*>(this)->header(); }
    const std::vector<PackEntry>& entries() const { return entries_; }
    // The bodies while packing; the finished image after endPack.
    const xDataBuffer& data() const { return data_; }
    bool isPacking() const { return packing_; }
    const std::string& error() const { return error_; }

private:
    PackHeader header_;
    std::vector<PackEntry> entries_;
    xDataBuffer data_;
    bool packing_ = false;
    std::string error_;
    xMD5 digest_;
};

// ---- reader ------------------------------------------------------------------------------
class xUnPack {
public:
    xUnPack() = default;
    virtual ~xUnPack() = default;
    xUnPack(const xUnPack&) = delete;
    xUnPack& operator=(const xUnPack&) = delete;

    void reset();
    const PackHeader* setData(const void* bytes, uint32_t length);
    const PackHeader* setBuffer(const xDataBuffer& buffer) {
        return setData(buffer.data_, buffer.size);
    }
    // As setBuffer, but takes the buffer's storage over instead of copying it (a large
    // received body changes hands without a copy); the buffer is left empty. A buffer
    // that is not a whole package is left as it was.
    const PackHeader* takeBuffer(xDataBuffer& buffer);
    const PackHeader* loadStream(xInStream* stream);
    const PackHeader* loadStream(const xInStreamPtr& stream) { return loadStream(stream.get()); }
    uint32_t saveTo(xOutStream* stream);
    uint32_t saveTo(const xOutStreamPtr& stream) { return saveTo(stream.get()); }
    bool isValid() const;
    void loadIndex();
    const PackEntry* extract(xDataBuffer& out, uint32_t index);
    uint32_t unpackTo(const std::string& packageName, const std::string& folder, bool force);

    // The header at the start of the image; null while fewer than 44 bytes are held.
    const PackHeader* header() const;
    const std::vector<PackEntry>& entries() const { return entries_; }
    const xDataBuffer& image() const { return image_; }
    bool indexLoaded() const { return indexLoaded_; }
    const std::string& error() const { return error_; }
    // The last unpackTo failed (also) for lack of room on the disk (see isNoRoom).
    bool noRoom() const { return noRoom_; }

private:
    std::vector<PackEntry> entries_;
    xDataBuffer image_;
    bool indexLoaded_ = false;
    std::string error_;
    bool noRoom_ = false;
};

// ---- free functions ----------------------------------------------------------------------
// The text of a file that could not be written whole, "向输出流输出数据失败【path】",
// followed by the system's reason for error (an errno value; none for 0).
std::string failedWriteText(const std::string& path, int error);
// The text of a file that could not be made ("打开输出流失败【path】"), the same way.
std::string failedOpenText(const std::string& path, int error);
// "：" and the system's text for an errno value; nothing for 0.
std::string failureReasonText(int error);
// True for the errno values of a disk (or the user's quota) without room.
bool isNoRoom(int error);
// The next 4 bytes as a little-endian number; 0xFFFFFFFF when the stream is not open
// or fewer bytes arrive.
uint32_t readInt32(xInStream* stream);
inline uint32_t readInt32(const xInStreamPtr& s) { return readInt32(s.get()); }
// The MD5 field of a package header read from the stream; zero when the stream is not
// open, shorter than a header, or not a package.
xMD5Digest readPackMD5(xInStream* stream);
inline xMD5Digest readPackMD5(const xInStreamPtr& s) { return readPackMD5(s.get()); }
// The same for a package image of size bytes in memory.
xMD5Digest readPackMD5(const void* image, size_t size);
// True when the bytes are a whole package image (valid header, total size equal to
// size) whose MD5, taken with the header's MD5 field zeroed, equals the MD5 in its
// header: a package as its writer finished it. Nothing received is unpacked otherwise.
bool isPackImageIntact(const uint8_t* data, uint32_t size);
// The folder a package's entries go to (a folder path ending in a backslash): the folder
// of the package's path with relative flag 1, else the folder named after the package
// (its file name up to the last '.') inside that one. Empty when that name is no safe
// file name, as the "." or ".." of a package named "..spk" or "...spk".
std::string packageEntryFolder(const std::string& packagePath, uint16_t relativeFlag);
// Rewrites a package of the older, uncompressed layout in the current one, in place.
bool upgradePack(const std::string& path, bool deleteOnFailure);
