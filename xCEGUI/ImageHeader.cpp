#include "xCEGUI/ImageHeader.h"

#include <cstring>

namespace xcegui {

namespace {

std::uint32_t bigEndian16(const unsigned char* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t littleEndian16(const unsigned char* p) { return std::uint32_t(p[1]) << 8 | p[0]; }

ImageHeader refused(ImageFormat format, const char* why) {
    ImageHeader h;
    h.format = format;
    h.refusal = why;
    return h;
}

// The size, refused when it is empty, of more pixels than are decoded or of a side
// longer than a texture takes.
ImageHeader sized(ImageFormat format, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return refused(format, "its header gives no size");
    if (std::uint64_t(width) * height > kMaxImagePixels)
        return refused(format, "the image has more than 4096 x 4096 pixels");
    if (width > kMaxImageSide || height > kMaxImageSide)
        return refused(format, "the image is wider or higher than 16384 pixels");
    ImageHeader h;
    h.format = format;
    h.width = width;
    h.height = height;
    return h;
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

ImageHeader readPng(const unsigned char* d, std::size_t size) {
    // Signature, then IHDR: length 13, type, 13 bytes of data, CRC.
    if (size < 8 + 4 + 4 + 13 + 4) return refused(ImageFormat::Png, "the file is too short for its header");
    if (bigEndian32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return refused(ImageFormat::Png, "its first chunk is not a header");
    const unsigned depth = d[24], colour = d[25];
    bool known = false;
    switch (colour) {
    case 0: known = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;  // grey
    case 3: known = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;                 // palette
    case 2: case 4: case 6: known = depth == 8 || depth == 16; break;  // colour, grey and alpha, colour and alpha
    default: break;
    }
    if (!known || d[26] != 0 || d[27] != 0 || d[28] > 1)
        return refused(ImageFormat::Png, "its header gives no pixel format the format has");
    const ImageHeader found = sized(ImageFormat::Png, bigEndian32(d + 16), bigEndian32(d + 20));
    if (found.refusal) return found;
    // Every chunk (length, type, data, CRC) lies whole within the file, up to the end
    // chunk: the decoder takes memory for a chunk's data by its length before it reads it.
    for (std::size_t p = 8 + 12 + 13;;) {
        if (size - p < 12) return refused(ImageFormat::Png, "its data is cut short");
        const std::uint32_t length = bigEndian32(d + p);
        if (length > 0x7FFFFFFFu || length > size - p - 12)
            return refused(ImageFormat::Png, "a chunk runs past the end of the file");
        if (std::memcmp(d + p + 4, "IEND", 4) == 0) return found;
        p += 12 + std::size_t(length);
    }
}

// Markers of a JPEG file: the start and end of the image, the start of a scan, and the
// markers that stand alone (no length follows them).
constexpr unsigned char kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA;
bool standalone(unsigned char m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }
// Frame markers: 0xC0 to 0xCF except the tables (0xC4, 0xCC) and the reserved 0xC8.
bool frame(unsigned char m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
// The frames the decoder reads: baseline, extended and progressive, Huffman (0xC0 to
// 0xC2) or arithmetic coded (0xC9, 0xCA).
bool decodedFrame(unsigned char m) { return m <= 0xC2 || m == 0xC9 || m == 0xCA; }

ImageHeader readJpeg(const unsigned char* d, std::size_t size) {
    ImageHeader found = refused(ImageFormat::Jpeg, "it has no frame before its first scan");
    bool framed = false, ended = false;
    std::size_t scans = 0;
    std::size_t p = 2;  // past the start of image
    while (p < size) {
        if (d[p] != 0xFF) {
            // Entropy-coded data runs up to the next marker; before the first scan a
            // byte outside the marker segments is a stray one, which the decoder steps
            // over (with a warning).
            ++p;
            continue;
        }
        while (p < size && d[p] == 0xFF) ++p;  // fill bytes
        if (p == size) break;  // cut short
        const unsigned char m = d[p++];
        // 0xFF 0x00 is a data byte of a scan (or stepped over as a stray one before it),
        // and restart markers lie inside scans.
        if (m == 0x00 || standalone(m)) continue;
        if (m == kEoi) {
            ended = true;
            break;
        }
        if (m == kSoi) return refused(ImageFormat::Jpeg, "it starts a second image");
        // Every marker segment lies whole within the file (the codec's reader skips a
        // segment it does not read without looking where the bytes end).
        const std::size_t length = p + 2 <= size ? bigEndian16(d + p) : 0;
        if (length < 2 || p + length > size)
            return refused(ImageFormat::Jpeg, scans == 0 ? "the file is too short for its header"
                                                         : "a marker segment runs past the end of the file");
        const unsigned char* segment = d + p + 2;
        if (frame(m)) {
            if (framed) return refused(ImageFormat::Jpeg, "it has a second frame");
            framed = true;
            if (!decodedFrame(m))
                return refused(ImageFormat::Jpeg, "its coding is neither baseline, extended nor progressive");
            const unsigned components = length >= 8 ? segment[5] : 0;
            if (length < 8 || length != 8 + 3 * components || segment[0] != 8 ||
                (components != 1 && components != 3))
                return refused(ImageFormat::Jpeg, "its frame is not of 8-bit grey or colour");
            found = sized(ImageFormat::Jpeg, bigEndian16(segment + 3), bigEndian16(segment + 1));
            if (found.refusal) return found;
        } else if (m == kSos) {
            if (!framed) return found;
            if (++scans > kMaxJpegScans) return refused(ImageFormat::Jpeg, "it has too many scans");
        }
        p += length;
    }
    if (scans == 0) return framed ? refused(ImageFormat::Jpeg, "it has no scan") : found;
    // The decoder must meet the end of the image within the bytes (it would report them
    // cut short when decoding them).
    if (!ended) return refused(ImageFormat::Jpeg, "its data is cut short");
    return found;
}

ImageHeader readTga(const unsigned char* d, std::size_t size) {
    // 18 bytes: id length, colour map type, image type, colour map (first, length,
    // entry size), origin, width, height, bits per pixel, descriptor.
    const std::uint32_t width = littleEndian16(d + 12), height = littleEndian16(d + 14);
    const unsigned type = d[2], bits = d[16];
    if (d[1] != 0 || littleEndian16(d + 5) != 0)
        return refused(ImageFormat::Tga, "its colour map is not read here");
    if (bits != 16 && bits != 24 && bits != 32)
        return refused(ImageFormat::Tga, "its header gives no pixel format the decoder reads");
    ImageHeader h = sized(ImageFormat::Tga, width, height);
    if (h.refusal) return h;
    const std::size_t pixelBytes = bits / 8;
    std::size_t p = 18 + std::size_t(d[0]);  // past the image id
    std::size_t pixels = std::size_t(width) * height;
    if (type == 2) {
        if (p > size || (size - p) / pixelBytes < pixels)
            return refused(ImageFormat::Tga, "its pixel data is cut short");
        return h;
    }
    // Run-length packets: a count byte (high bit set: one pixel repeated; clear: that
    // many pixels), count 1 to 128. No packet may run past the image or the file.
    while (pixels > 0) {
        if (p >= size) return refused(ImageFormat::Tga, "its pixel data is cut short");
        const unsigned char head = d[p++];
        const std::size_t count = std::size_t(head & 0x7F) + 1;
        if (count > pixels) return refused(ImageFormat::Tga, "a run of its pixel data runs past the image");
        const std::size_t bytes = head & 0x80 ? pixelBytes : count * pixelBytes;
        if (size - p < bytes) return refused(ImageFormat::Tga, "its pixel data is cut short");
        p += bytes;
        pixels -= count;
    }
    return h;
}

}  // namespace

ImageHeader readImageHeader(const unsigned char* data, std::size_t size) {
    if (size == 0) return refused(ImageFormat::None, "the file is empty");
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return readPng(data, size);
    if (size >= 2 && data[0] == 0xFF && data[1] == kSoi) return readJpeg(data, size);
    // A TGA file has no signature: its header is taken as one when its image type is one
    // the decoder reads (true colour, uncompressed or run-length).
    if (size >= 3 && (data[2] == 2 || data[2] == 10)) {
        if (size < 18) return refused(ImageFormat::Tga, "the file is too short for its header");
        return readTga(data, size);
    }
    if (size < 18) return refused(ImageFormat::None, "the file is too short for the header of an image");
    return refused(ImageFormat::None, "the file is no PNG, JPEG or TGA image");
}

}  // namespace xcegui
