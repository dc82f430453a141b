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
