// GUI-library strings to code-page-936 text. CEGUI's String holds UTF-32 code points;
// they go to UTF-16 and from there to GBK like every other conversion here. Only the
// string's inline accessors are used, so the library itself is linked by the callers
// that make such strings, not by dOvo.
#include <CEGUI/String.h>

#include "dovo/xString.h"
#include "platform/os.h"

std::string stringToAnsi(const CEGUI::String& s) {
    std::u16string wide;
    wide.reserve(s.length());
    const CEGUI::utf32* p = s.ptr();
    for (CEGUI::String::size_type i = 0; i < s.length(); ++i) {
        const uint32_t c = p[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            wide.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            wide.push_back(u'\xFFFD');
        } else {
            wide.push_back(char16_t(c));
        }
    }
    std::string out;
    plat::fromUtf16(plat::CodePage::Gbk, wide.data(), wide.size(), out);
    // The text ends at its first NUL, as a C string would.
    const size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
}

const char* stringToAnsiCStr(const CEGUI::String& s) {
    static std::string last;
    last = stringToAnsi(s);
    return last.c_str();
}
