#include "dovo/xSafeName.h"

#include <string_view>

namespace {

bool isLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the parts of a name; fails on anything that could leave the base folder.
// Sets hasSeparator when a separator occurs.
bool checkParts(const char* name, size_t length, bool& hasSeparator) {
    hasSeparator = false;
    if (!name || length == 0) return false;
    size_t partStart = 0;
    // Path helpers trim the blanks around every part, so " .. " counts as "..", and
    // a name whose first non-blank character is a separator counts as absolute.
    auto trimmedPart = [&](size_t end) {
        size_t b = partStart, e = end;
        while (b < e && isBlank(name[b])) ++b;
        while (e > b && isBlank(name[e - 1])) --e;
        return std::string_view(name + b, e - b);
    };
    auto partIsDotDot = [&](size_t end) { return trimmedPart(end) == ".."; };
    size_t first = 0;
    while (first < length && isBlank(name[first])) ++first;
    if (first == length || name[first] == '\\' || name[first] == '/') return false;
    size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == 0 || c == ':') return false;
        if (isLeadByte(c) && i + 1 < length && isTrailByte(name[i + 1])) {
            i += 2;  // a double-byte character: its trail byte is no separator
            continue;
        }
        if (c == '\\' || c == '/') {
            if (partIsDotDot(i)) return false;
            hasSeparator = true;
            partStart = i + 1;
        }
        ++i;
    }
    return !partIsDotDot(length);
}

} // namespace

bool isSafeRelativeName(const char* name, size_t length) {
    bool hasSeparator;
    return checkParts(name, length, hasSeparator);
}

bool isSafeFileName(const char* name, size_t length) {
    bool hasSeparator;
    if (!checkParts(name, length, hasSeparator) || hasSeparator) return false;
    std::string_view trimmed(name, length);
    while (!trimmed.empty() && isBlank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && isBlank(trimmed.back())) trimmed.remove_suffix(1);
    return trimmed != ".";
}
