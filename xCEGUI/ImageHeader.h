// The header check of image files, read before an image file's pixels are decoded.
// A JPEG that passes is decoded by the system's JPEG decoder (decodeJpeg,
// xCEGUI/JpegPixels.h); PNG and TGA go to the GUI library's image codec, which asserts
// (ending the process) on an empty buffer, decodes an image of any size whole, whose
// TGA loader trusts the header's sizes and whose PNG reader takes memory for a chunk by
// the length the chunk claims. Only bytes this check passes are given to it, and the
// checked bytes are the ones it gets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xcegui {

// Largest number of pixels of an image file: an image of at most 4096 x 4096 pixels
// (64 MiB of RGBA pixels) in all is decoded, one of more is refused from its header.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t(4096) * 4096;
// Largest width and height of an image file in pixels, what common GPUs take for a
// texture's side (a long strip of animation frames, say, within kMaxImagePixels).
inline constexpr std::uint32_t kMaxImageSide = 16384;
// Largest image file read, in bytes: 65 MiB (an uncompressed TGA of the most pixels,
// 64 MiB of pixels and its header, fits).
inline constexpr std::size_t kMaxImageFileBytes = std::size_t(65) << 20;
// Largest number of scans of a JPEG file (each scan of a progressive file is a pass
// over the whole image).
inline constexpr std::size_t kMaxJpegScans = 64;

enum class ImageFormat { None, Png, Jpeg, Tga };

struct ImageHeader {
    ImageFormat format = ImageFormat::None;
    std::uint32_t width = 0, height = 0;
    // Why the bytes are not given to the codec (a text for the log), or null when they may be.
    const char* refusal = nullptr;
};

// Reads the header of the `size` bytes at `data` (the whole file):
// - PNG: the signature and the first chunk, IHDR (its length, a size of at least 1 x 1,
//   a bit depth and colour type pair the format has, no interlace method but 0 and 1),
//   then every chunk whole within the file up to the end chunk IEND;
// - JPEG: every marker from the start of image to its end, each marker segment whole
//   within the file (the codec's reader reads past the bytes it is given otherwise),
//   one frame (baseline, extended or progressive, Huffman or arithmetic coded, 8 bits, 1
//   or 3 components) before the first scan, at most kMaxJpegScans scans, and the
//   end-of-image marker; bytes between marker segments before the first scan are
//   stepped over, as the JPEG decoder does. Its data is checked when it is decoded
//   (decodeJpeg);
// - TGA: image type 2 (uncompressed true colour) or 10 (run-length true colour), no
//   colour map, 16, 24 or 32 bits per pixel, and pixel data (every run-length packet
//   walked) that covers the whole image within the file.
// An empty file, one too short for its header, one of no such format, an image wider or
// higher than kMaxImageSide and one of more than kMaxImagePixels pixels are refused.
ImageHeader readImageHeader(const unsigned char* data, std::size_t size);

}  // namespace xcegui
