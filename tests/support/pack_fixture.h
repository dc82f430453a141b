// Builds package images for tests, including damaged and hostile ones that the
// writer would never produce.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "platform/os.h"

namespace packfix {

// A text of the program (GBK) spelled in UTF-8.
inline std::string G(const char* utf8) { return plat::utf8ToGbk(utf8); }

// The name and the exact bytes of one file that goes into a package image.
struct File {
    std::string name;
    std::string bytes;
};

// Compresses s as one zlib stream at zlib's default level (-1). The buffer starts at
// compressBound, the worst case, and is cut to the length that compress2 reports back in n.
inline std::vector<uint8_t> deflate(const std::string& s) {
    uLongf n = compressBound(uLong(s.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), -1);
    out.resize(n);
    return out;
}

// A package image made by the writer.
inline std::vector<uint8_t> pack(const std::vector<File>& files, uint16_t relativeFlag = 1,
                                 uint16_t unpackFlag = 1) {
    // The image is copied out of the packer's buffer only after endPack, once every file has been
    // added.
    xZipPacker p;
    p.beginPack(0);
    p.setRelativeFlag(relativeFlag);
    p.setUnpackFlag(unpackFlag);
    for (const File& f : files) p.addFile(f.name, f.bytes.data(), uint32_t(f.bytes.size()));
    p.endPack();
    return std::vector<uint8_t>(p.data().data_, p.data().data_ + p.data().size);
}

inline PackEntry entry(const std::string& name, uint32_t offset, uint32_t stored,
                       uint32_t fileSize, uint16_t type = 1) {
    // Zeroing the whole entry first leaves no stray bytes in the fields not set here or in the
    // name after its last character. A name as long as the field or longer fills it with no
    // terminating zero, and a longer one is cut.
    PackEntry e;
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    e.offset = offset;
    e.storedSize = stored;
    e.fileSize = fileSize;
    std::memcpy(e.name, name.data(), std::min<size_t>(name.size(), sizeof(e.name)));
    return e;
}

// A hand-made image: the given index (compressed as is) and data area; the header
// fields are made consistent, then the MD5 is set.
inline std::vector<uint8_t> craft(const std::vector<PackEntry>& entries,
                                  const std::vector<uint8_t>& data, uint16_t relativeFlag = 1,
                                  uint16_t unpackFlag = 1) {
    std::vector<uint8_t> index;
    if (!entries.empty())
        index = deflate(std::string(reinterpret_cast<const char*>(entries.data()),
                                    entries.size() * sizeof(PackEntry)));
    PackHeader h;
    h.reset();
    h.relativeFlag = relativeFlag;
    h.unpackFlag = unpackFlag;
    h.entryCount = uint16_t(entries.size());
    h.indexSize = uint32_t(entries.size() * sizeof(PackEntry));
    h.compressedIndexSize = uint32_t(index.size());
    // Sizes follow the layout of header, compressed index, then data. For example, a 30-byte
    // compressed index and 100 bytes of data give totalSize 44 + 30 + 100 = 174, while
    // unpackedSize adds the uncompressed index and every entry's fileSize to the 44 header bytes.
    h.totalSize = uint32_t(44 + index.size() + data.size());
    h.unpackedSize = 44 + h.indexSize;
    for (const PackEntry& e : entries) h.unpackedSize += e.fileSize;
    std::vector<uint8_t> image(h.totalSize);
    std::memcpy(image.data(), &h, 44);
    if (!index.empty()) std::memcpy(image.data() + 44, index.data(), index.size());
    if (!data.empty()) std::memcpy(image.data() + 44 + index.size(), data.data(), data.size());
    // The digest covers the finished image with the digest field (bytes 4 to 19) still holding
    // what reset() left there, and is written into that field only afterwards.
    const xMD5Digest d = xMD5::of(image.data(), image.size());
    std::memcpy(image.data() + 4, d.bytes, 16);
    return image;
}

// An image whose files are the given ones, each deflated, under names the writer
// would refuse or strip.
inline std::vector<uint8_t> craftFiles(const std::vector<File>& files, uint16_t relativeFlag = 1) {
    std::vector<PackEntry> entries;
    std::vector<uint8_t> data;
    for (const File& f : files) {
        // An empty file is stored as zero bytes rather than as a deflate stream of nothing. Each
        // entry's offset is where its body starts within the data area.
        std::vector<uint8_t> body = f.bytes.empty() ? std::vector<uint8_t>() : deflate(f.bytes);
        entries.push_back(entry(f.name, uint32_t(data.size()), uint32_t(body.size()),
                                uint32_t(f.bytes.size())));
        data.insert(data.end(), body.begin(), body.end());
    }
    return craft(entries, data, relativeFlag);
}

inline PackHeader headerOf(const std::vector<uint8_t>& image) {
    return PackHeader::from(image.data());
}

inline bool writeOs(const std::string& osPath, const std::vector<uint8_t>& bytes) {
    std::ofstream out(osPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // False when the file could not be opened or the write failed.
    return bool(out);
}

inline bool writeOs(const std::string& osPath, const std::string& bytes) {
    return writeOs(osPath, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

inline std::string readOs(const std::string& osPath) {
    std::ifstream in(osPath, std::ios::binary);
    // Reads the whole file as bytes. A file that cannot be opened gives an empty string, the same
    // as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace packfix
