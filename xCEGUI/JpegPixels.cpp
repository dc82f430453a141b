#include "xCEGUI/JpegPixels.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace xcegui {

namespace {

// The decoder's error and warning handling: an error, and a warning that the data is
// cut short or damaged, end the decode (back to the setjmp) with the reason; other
// warnings and trace messages are let pass; nothing is printed.
struct DecodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    const char* why = nullptr;
};

[[noreturn]] void decodeError(j_common_ptr info) {
    auto* errors = reinterpret_cast<DecodeErrors*>(info->err);
    errors->why = "its data does not decode";
    std::longjmp(errors->back, 1);
}

void decodeMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // a trace message
    auto* errors = reinterpret_cast<DecodeErrors*>(info->err);
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:     // the bytes end before the image does
    case JWRN_HIT_MARKER:   // a scan's data ends before its last block
        errors->why = "its data is cut short";
        break;
    case JWRN_HUFF_BAD_CODE:   // the rest of the scan's data is lost
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:     // a restart interval's data is lost
        errors->why = "its data is damaged";
        break;
    default:
        return;  // the image still decodes whole
    }
    std::longjmp(errors->back, 1);
}

// Decodes into `rgb` (header.width x header.height x 3 bytes); null, or why not.
// Nothing between the setjmp and a longjmp back needs a destructor.
const char* decodeInto(const unsigned char* d, std::size_t size, const ImageHeader& header, unsigned char* rgb) {
    jpeg_decompress_struct info;
    DecodeErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = decodeError;
    errors.manager.emit_message = decodeMessage;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return errors.why;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, d, static_cast<unsigned long>(size));
    const char* result = "its data does not decode";
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        info.out_color_space = JCS_RGB;  // a grey image too
        jpeg_start_decompress(&info);
        // The header check read the same frame; a decoder that reads another size (or
        // pixels of another shape) is not written past the buffer.
        if (info.output_width == header.width && info.output_height == header.height &&
            info.output_components == 3) {
            const std::size_t stride = std::size_t(header.width) * 3;
            JSAMPROW rows[16];
            while (info.output_scanline < info.output_height) {
                const JDIMENSION first = info.output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
                for (JDIMENSION i = 0; i < count; ++i) rows[i] = rgb + (std::size_t(first) + i) * stride;
                if (jpeg_read_scanlines(&info, rows, count) == 0) break;
            }
            if (info.output_scanline == info.output_height) {
                jpeg_finish_decompress(&info);  // reads on to the end of the image
                result = nullptr;
            }
        }
    }
    jpeg_destroy_decompress(&info);
    return result;
}

}  // namespace

JpegPixels decodeJpeg(const unsigned char* data, std::size_t size, const ImageHeader& header) {
    JpegPixels out;
    out.rgb.reset(new (std::nothrow) unsigned char[std::size_t(header.width) * header.height * 3]);
    if (!out.rgb) {
        out.refusal = "there is no memory for its pixels";
        return out;
    }
    if ((out.refusal = decodeInto(data, size, header, out.rgb.get()))) out.rgb.reset();
    return out;
}

}  // namespace xcegui
