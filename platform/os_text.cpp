// Code-page conversion over iconv and the program path <-> system path mapping.
#include "platform/os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace plat {

namespace {

// One converter per direction and thread, opened on first use and reset before each
// conversion (iconv_open is far dearer than a conversion of a path).
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != iconv_t(-1); }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    // One iconv step; returns errno (0 when all input was converted).
    int step(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
        char* src = const_cast<char*>(in);
        const size_t r = iconv(cd_, &src, &inLeft, &out, &outLeft);
        in = src;
        return r == size_t(-1) ? errno : 0;
    }

private:
    iconv_t cd_;
};

Converter& toUtf16Converter(CodePage cp) {
    thread_local Converter gbk("UTF-16LE", "GBK");
    thread_local Converter utf8("UTF-16LE", "UTF-8");
    return cp == CodePage::Gbk ? gbk : utf8;
}

Converter& fromUtf16Converter(CodePage cp) {
    thread_local Converter gbk("GBK", "UTF-16LE");
    thread_local Converter utf8("UTF-8", "UTF-16LE");
    return cp == CodePage::Gbk ? gbk : utf8;
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

bool toUtf16(CodePage from, const char* text, size_t length, std::u16string& out, bool* lossy) {
    out.clear();
    if (lossy) *lossy = false;
    Converter& cv = toUtf16Converter(from);
    if (!cv.ok()) return false;
    if (!text || length == 0) return true;
    cv.reset();
    // Every input byte yields at most one UTF-16 unit (a 4-byte UTF-8 sequence two).
    std::u16string buf(length + 1, u'\0');
    const char* in = text;
    size_t inLeft = length;
    char* outp = reinterpret_cast<char*>(buf.data());
    size_t outLeft = buf.size() * sizeof(char16_t);
    auto grow = [&] {
        const size_t used = buf.size() * sizeof(char16_t) - outLeft;
        buf.resize(buf.size() * 2);
        outp = reinterpret_cast<char*>(buf.data()) + used;
        outLeft = buf.size() * sizeof(char16_t) - used;
    };
    while (inLeft > 0) {
        const int err = cv.step(in, inLeft, outp, outLeft);
        if (err == 0) break;
        if (err == E2BIG) {  // cannot happen with the room above; grow to be safe
            grow();
            continue;
        }
        if (err != EILSEQ && err != EINVAL) return false;
        // A byte that starts no valid character: write U+FFFD and go on after it.
        if (outLeft < sizeof(char16_t)) grow();
        const char16_t repl = u'\uFFFD';
        std::memcpy(outp, &repl, sizeof repl);
        outp += sizeof repl;
        outLeft -= sizeof repl;
        ++in;
        --inLeft;
        if (lossy) *lossy = true;
        cv.reset();
    }
    buf.resize(buf.size() - outLeft / sizeof(char16_t));
    out = std::move(buf);
    return true;
}

namespace {

bool fromUtf16With(Converter& cv, const char16_t* text, size_t length, std::string& out,
                   const char* defaultChar, bool* usedDefault);

} // namespace

bool fromUtf16(CodePage to, const char16_t* text, size_t length, std::string& out,
               const char* defaultChar, bool* usedDefault) {
    return fromUtf16With(fromUtf16Converter(to), text, length, out, defaultChar, usedDefault);
}

namespace {

bool fromUtf16With(Converter& cv, const char16_t* text, size_t length, std::string& out,
                   const char* defaultChar, bool* usedDefault) {
    out.clear();
    if (usedDefault) *usedDefault = false;
    if (!cv.ok()) return false;
    if (!text || length == 0) return true;
    const std::string def = (defaultChar && *defaultChar) ? defaultChar : "?";
    cv.reset();
    std::string buf(length * 3 + def.size() + 4, '\0');
    const char* in = reinterpret_cast<const char*>(text);
    size_t inLeft = length * sizeof(char16_t);
    char* outp = buf.data();
    size_t outLeft = buf.size();
    auto grow = [&](size_t atLeast) {
        const size_t used = buf.size() - outLeft;
        buf.resize(std::max(buf.size() * 2, used + atLeast + 16));
        outp = buf.data() + used;
        outLeft = buf.size() - used;
    };
    while (inLeft > 0) {
        const int err = cv.step(in, inLeft, outp, outLeft);
        if (err == 0) break;
        if (err == E2BIG) {
            grow(16);
            continue;
        }
        if (err != EILSEQ && err != EINVAL) return false;
        // A character the target cannot hold, or a lone surrogate: the default
        // character stands for the whole character (a valid pair counts as one).
        size_t units = 1;
        char16_t c;
        std::memcpy(&c, in, sizeof c);
        if (isHighSurrogate(c) && inLeft >= 2 * sizeof(char16_t)) {
            char16_t d;
            std::memcpy(&d, in + sizeof c, sizeof d);
            if (isLowSurrogate(d)) units = 2;
        }
        if (inLeft < sizeof(char16_t)) units = 0;  // odd trailing byte: drop it
        if (outLeft < def.size()) grow(def.size());
        std::memcpy(outp, def.data(), def.size());
        outp += def.size();
        outLeft -= def.size();
        const size_t skip = units ? units * sizeof(char16_t) : inLeft;
        in += skip;
        inLeft -= skip;
        if (usedDefault) *usedDefault = true;
        cv.reset();
    }
    buf.resize(buf.size() - outLeft);
    out = std::move(buf);
    return true;
}

// The character encoding of the user's locale (LC_ALL, LC_CTYPE, LANG), without touching
// the process's own locale; "UTF-8" when the locale names none of its own (C, POSIX: plain
// ASCII, which could not show the program's Chinese texts). Read once: a process's locale
// environment stays as it was started, and glibc keeps a little memory for every locale
// object it loads from a private locale folder (LOCPATH), so one look is all it pays.
const std::string& consoleCodeset() {
    static const std::string codeset = [] {
        std::string c;
        if (locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
            if (const char* name = nl_langinfo_l(CODESET, loc)) c.assign(name);
            freelocale(loc);
        }
        if (c.empty() || c == "ANSI_X3.4-1968" || c == "ASCII") c.assign("UTF-8");
        return c;
    }();
    return codeset;
}

} // namespace

std::string utf8ToConsole(const std::string& utf8) {
    const std::string& codeset = consoleCodeset();
    if (codeset == "UTF-8" || utf8.empty()) return utf8;
    std::u16string wide;
    toUtf16(CodePage::Utf8, utf8.data(), utf8.size(), wide);
    Converter cv(codeset.c_str(), "UTF-16LE");
    std::string out;
    if (!fromUtf16With(cv, wide.data(), wide.size(), out, "?", nullptr)) return utf8;
    return out;
}

std::string gbkToConsole(const std::string& gbk) { return utf8ToConsole(gbkToUtf8(gbk)); }

std::string gbkToUtf8(const std::string& gbk, bool* lossy) {
    std::u16string wide;
    bool bad = false;
    std::string out;
    if (!toUtf16(CodePage::Gbk, gbk.data(), gbk.size(), wide, &bad)) bad = true;
    else fromUtf16(CodePage::Utf8, wide.data(), wide.size(), out);
    if (lossy) *lossy = bad;
    return out;
}

std::string utf8ToGbk(const std::string& utf8, bool* lossy) {
    std::u16string wide;
    bool bad = false, bad2 = false;
    std::string out;
    if (!toUtf16(CodePage::Utf8, utf8.data(), utf8.size(), wide, &bad)) bad = true;
    else fromUtf16(CodePage::Gbk, wide.data(), wide.size(), out, "?", &bad2);
    if (lossy) *lossy = bad || bad2;
    return out;
}

// ---- paths --------------------------------------------------------------------------

std::string toOsPath(const std::string& path) {
    if (path.empty()) return std::string();
    bool lossy = false;
    std::string p = gbkToUtf8(path, &lossy);
    if (lossy) return std::string();
    // In UTF-8 a 0x5C byte is always a backslash, so the replacement is safe now.
    for (char& c : p)
        if (c == '\\') c = '/';
    // The drive-like root: "Z:" alone or followed by a separator is the Linux root.
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':' &&
        (p.size() == 2 || p[2] == '/')) {
        p = "/" + p.substr(p.size() > 2 ? 3 : 2);
    }
    return p;
}

std::string fromOsPath(const std::string& osPath, bool* lossy) {
    std::string p = osPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    bool bad = false;
    std::string g = utf8ToGbk(p, &bad);
    if (lossy) *lossy = bad;
    if (bad) return std::string();
    if (!g.empty() && g[0] == '\\') g = "Z:" + g;
    return g;
}

} // namespace plat
