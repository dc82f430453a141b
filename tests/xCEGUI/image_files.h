// Image files written in memory for tests and benchmarks: JPEG through the system's JPEG
// encoder, PNG through zlib, TGA by hand. Their pixels are a colour ramp (red across,
// green down, blue from both), with noise when asked, so that a decoder has the work
// of a photograph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// After <cstdio> and <cstddef>: the JPEG library's header uses FILE and size_t.
#include <jpeglib.h>
#include <zlib.h>

namespace imagefiles {

// The colour ramp's pixel (x, y) of a w x h image; `noise` adds a pseudo-random
// -8..7 to each channel.
struct Ramp {
    std::uint32_t w, h;
    bool noise = false;
    void at(std::uint32_t x, std::uint32_t y, unsigned char rgb[3]) const {
        int c[3] = {int(std::uint64_t(x) * 255 / w), int(std::uint64_t(y) * 255 / h), int((x + y) & 0xFF)};
        std::uint32_t n = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u);
        for (int k = 0; k < 3; ++k) {
            if (noise) {
                n ^= n >> 15, n *= 0x2C1B3C6Du, n ^= n >> 12;
                c[k] += int(n & 15) - 8;
            }
            rgb[k] = static_cast<unsigned char>(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
        }
    }
};

struct JpegOptions {
    int components = 3;  // 1: grey
    bool progressive = false;
    bool arithmetic = false;
    bool noise = false;
    int quality = 90;
};

// A JPEG of w x h ramp pixels (JFIF 1.01, 4:2:0 for colour).
inline std::string jpeg(std::uint32_t w, std::uint32_t h, const JpegOptions& o = {}) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = w;
    c.image_height = h;
    c.input_components = o.components;
    c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.progressive) jpeg_simple_progression(&c);
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    const Ramp ramp{w, h, o.noise};
    std::vector<unsigned char> row(std::size_t(w) * unsigned(o.components));
    while (c.next_scanline < h) {
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned char rgb[3];
            ramp.at(x, c.next_scanline, rgb);
            if (o.components == 1)
                row[x] = rgb[0];
            else
                row[3 * std::size_t(x)] = rgb[0], row[3 * std::size_t(x) + 1] = rgb[1], row[3 * std::size_t(x) + 2] = rgb[2];
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    return bytes;
}

inline std::string bigEndian32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

inline std::string pngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    return bigEndian32(std::uint32_t(data.size())) + body + bigEndian32(crc);
}

enum class PngKind { Rgb, Rgba, Grey, Palette, Rgb16 };

// A PNG of w x h ramp pixels; `level` is zlib's (1 fast, 6 what common tools write).
inline std::string png(std::uint32_t w, std::uint32_t h, PngKind kind = PngKind::Rgb, int level = 1,
                       bool noise = false) {
    const int colourType = kind == PngKind::Grey ? 0 : kind == PngKind::Palette ? 3 : kind == PngKind::Rgba ? 6 : 2;
    const int depth = kind == PngKind::Rgb16 ? 16 : 8;
    const std::size_t channels = kind == PngKind::Rgba ? 4 : kind == PngKind::Rgb || kind == PngKind::Rgb16 ? 3 : 1;
    const std::size_t sampleBytes = std::size_t(depth / 8);
    const std::size_t rowBytes = 1 + std::size_t(w) * channels * sampleBytes;
    std::string raw(rowBytes * h, '\0');  // filter byte 0 on every row
    const Ramp ramp{w, h, noise};
    for (std::uint32_t y = 0; y < h; ++y) {
        char* row = raw.data() + rowBytes * y + 1;
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned char rgb[3];
            ramp.at(x, y, rgb);
            const unsigned char samples[4] = {rgb[0], rgb[1], rgb[2], static_cast<unsigned char>(255 - rgb[2])};
            for (std::size_t k = 0; k < channels; ++k)
                for (std::size_t b = 0; b < sampleBytes; ++b)
                    *row++ = char(samples[k]);  // a 16-bit sample repeats its high byte
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), level);
    packed.resize(packedSize);
    std::string file = std::string("\x89PNG\r\n\x1A\n", 8) +
                       pngChunk("IHDR", bigEndian32(w) + bigEndian32(h) + char(depth) + char(colourType) +
                                            std::string(3, '\0'));
    if (kind == PngKind::Palette) {
        std::string palette;
        for (int i = 0; i < 256; ++i) palette += {char(i), char(255 - i), char(i / 2)};
        file += pngChunk("PLTE", palette);
    }
    return file + pngChunk("IDAT", packed) + pngChunk("IEND", "");
}

// A TGA of w x h ramp pixels, true colour of 16, 24 or 32 bits, top row first; `rle`
// packs each row in run-length packets (runs of equal pixels, the rest raw).
inline std::string tga(std::uint32_t w, std::uint32_t h, int bits, bool rle) {
    std::string d(18, '\0');
    d[2] = char(rle ? 10 : 2);
    d[12] = char(w & 0xFF), d[13] = char(w >> 8);
    d[14] = char(h & 0xFF), d[15] = char(h >> 8);
    d[16] = char(bits);
    d[17] = char(0x20 | (bits == 32 ? 8 : bits == 16 ? 1 : 0));  // top-left origin, alpha bits
    const Ramp ramp{w, h, false};
    const std::size_t bytes = std::size_t(bits / 8);
    std::string row(std::size_t(w) * bytes, '\0');
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned char rgb[3];
            ramp.at(x, y, rgb);
            char* p = row.data() + std::size_t(x) * bytes;
            if (bits == 16) {
                const unsigned v = 0x8000u | unsigned(rgb[0] >> 3) << 10 | unsigned(rgb[1] >> 3) << 5 | unsigned(rgb[2] >> 3);
                p[0] = char(v & 0xFF), p[1] = char(v >> 8);
            } else {
                p[0] = char(rgb[2]), p[1] = char(rgb[1]), p[2] = char(rgb[0]);  // blue, green, red
                if (bits == 32) p[3] = char(0xFF);
            }
        }
        if (!rle) {
            d += row;
            continue;
        }
        for (std::uint32_t x = 0; x < w;) {
            std::uint32_t run = 1;
            while (x + run < w && run < 128 && row.compare(std::size_t(x + run) * bytes, bytes, row, std::size_t(x) * bytes, bytes) == 0)
                ++run;
            if (run > 1) {
                d += char(0x80 | (run - 1));
                d.append(row, std::size_t(x) * bytes, bytes);
            } else {
                std::uint32_t raw = 1;
                while (x + raw < w && raw < 128 &&
                       row.compare(std::size_t(x + raw) * bytes, bytes, row, std::size_t(x + raw - 1) * bytes, bytes) != 0)
                    ++raw;
                d += char(raw - 1);
                d.append(row, std::size_t(x) * bytes, std::size_t(raw) * bytes);
                run = raw;
            }
            x += run;
        }
    }
    return d;
}

}  // namespace imagefiles
