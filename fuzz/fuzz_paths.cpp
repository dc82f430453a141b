// Path, text and command-line helpers on arbitrary bytes: no crash, no read outside
// the text, and the shapes the callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dovo/xString.h"
#include "platform/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const std::string& piece : split(text, "\\/", 0))
        if (piece.empty() && !text.empty()) std::abort();  // runs make no empty piece

    bool lossy = false;
    const std::string utf8 = plat::gbkToUtf8(text, &lossy);
    if (!lossy && plat::utf8ToGbk(utf8) != text) std::abort();  // valid GBK round-trips

    // Normalising valid GBK twice changes nothing (a lone lead byte at the end of a
    // piece would take the separator added after it as its trail).
    const std::string norm = normalisePath(text, true);
    if (!lossy && normalisePath(norm, true) != norm) std::abort();
    const std::string folder = folderOf(text);
    if (folder.empty() || folder.back() != '\\') std::abort();
    fileNameOf(text);
    std::string s = text;
    stripExtension(s);
    if (s.size() + extensionOf(text).size() != text.size()) std::abort();
    removeTrailingSlash(s);
    toLower(s);
    trim(s);

    plat::splitCommandLine(text);
    plat::toOsPath(text);
    return 0;
}
