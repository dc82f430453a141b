// JPEG files decoded whole by the system's JPEG decoder (libjpeg), into RGB pixels the
// renderer takes as a texture (the format the GUI library's codec gives it for a JPEG):
// a JPEG's bytes are decoded once, and never given to that codec (whose JPEG reader
// jumps into an ended stack frame on a decoding error).
#pragma once

#include <cstddef>
#include <memory>

#include "xCEGUI/ImageHeader.h"

namespace xcegui {

struct JpegPixels {
    // header.width x header.height pixels of 3 bytes (red, green, blue; a grey image's
    // grey in all three), row by row from the top; null when the file is refused.
    std::unique_ptr<unsigned char[]> rgb;
    // Why the file is refused (a text for the log), or null.
    const char* refusal = nullptr;
};

// Decodes the JPEG file of the `size` bytes at `data`, whose header readImageHeader
// passed as `header`. Refused when the decoder reports an error or data that does not
// decode whole: cut short (its premature-end warnings) or damaged (a bad code, a lost
// restart marker). Its other warnings (stray bytes before a marker, an unknown JFIF
// revision and the like) leave the image whole, and it is shown.
JpegPixels decodeJpeg(const unsigned char* data, std::size_t size, const ImageHeader& header);

}  // namespace xcegui
