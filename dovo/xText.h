// Chinese texts of the library. The sources spell them in UTF-8 so they stay
// readable; the program's narrow text is code page 936 (GBK), so every such text is
// converted once, on first use, and kept.
#pragma once
#include <string>

#include "platform/os.h"

#define GBK_TEXT(utf8)                                                   \
    ([]() -> const std::string& {                                        \
        static const std::string converted = plat::utf8ToGbk(utf8);      \
        return converted;                                                \
    }())

// Such a text used as a printf-style format: GBK_FORMAT("已下载 %d 个") gives the converted
// text, and the compiler checks the call's arguments against the UTF-8 spelling
// (format_arg). Both spellings hold the same directives, since no byte of a GBK
// double-byte character is '%' (trail bytes are 0x40 and above).
__attribute__((format_arg(1))) inline const char* gbkFormat(const char* /*utf8*/,
                                                             const std::string& converted) {
    return converted.c_str();
}
#define GBK_FORMAT(utf8) gbkFormat(utf8, GBK_TEXT(utf8))
