#include "xCEGUI/elements/xRichTextIndex.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace xcegui {

namespace {

// Control-string names that make a piece of their own (one caret unit each).
bool makesPiece(const char* name) {
    static const char* const names[] = {"image", "window", "nl", "il", "wl", "tl", "cl",
                                        "hl",    "hl2",    "ul", "bl", "sl", "an"};
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// Units of the control string text[open + 1 .. close - 1], cut as the parser cuts it:
// the name is everything before the first "=" (blanks included, so "[image = ...]" is
// no tag); a control string without "=" is none.
std::size_t controlUnits(const CEGUI::String& text, std::size_t open, std::size_t close) {
    constexpr std::size_t kLongestName = 6;  // "window"
    std::size_t eq = open + 1;
    while (eq < close && text[eq] != '=') ++eq;
    if (eq == close || eq - open - 1 > kLongestName) return 0;
    char name[kLongestName + 1] = {0};
    for (std::size_t i = open + 1; i < eq; ++i) {
        const CEGUI::utf32 c = text[i];
        if (c == 0 || c > 0x7F) return 0;
        name[i - open - 1] = static_cast<char>(c);
    }
    return makesPiece(name) ? 1 : 0;
}

std::atomic<std::size_t> g_tokenizations{0};

}  // namespace

std::size_t richTextTokenizations() { return g_tokenizations.load(std::memory_order_relaxed); }

std::vector<TextToken> tokenizeRichText(const CEGUI::String& text, std::size_t limit) {
    g_tokenizations.fetch_add(1, std::memory_order_relaxed);
    limit = std::min(limit, text.length());
    std::vector<TextToken> tokens;
    std::size_t i = 0;
    // Position of the next "]" at or after the search start, cached across tokens.
    std::size_t nextClose = 0;
    bool closeKnown = false;
    while (i < limit) {
        const CEGUI::utf32 c = text[i];
        if (c == '\\' && i + 1 < limit && text[i + 1] == '[') {
            // An escaped bracket: the parser shows "[" for both code points.
            tokens.push_back({i, i + 2, 1});
            i += 2;
            continue;
        }
        if (c == '[') {
            if (!closeKnown || nextClose <= i) {
                nextClose = text.find(']', i + 1);
                closeKnown = true;
            }
            if (nextClose != CEGUI::String::npos && nextClose < limit) {
                tokens.push_back({i, nextClose + 1, controlUnits(text, i, nextClose)});
                i = nextClose + 1;
                continue;
            }
            // No "]" follows within the prefix: the parser shows the rest as it is
            // (escapes included), or the prefix ends inside a control string; either
            // way every code point up to the limit counts one.
            for (; i < limit; ++i) tokens.push_back({i, i + 1, 1});
            break;
        }
        tokens.push_back({i, i + 1, 1});
        ++i;
    }
    return tokens;
}

std::size_t textIndexToRenderIndex(const CEGUI::String& text, std::size_t index) {
    if (index == 0) return 0;
    std::size_t units = 0;
    for (const TextToken& t : tokenizeRichText(text, index)) units += t.units;
    return units;
}

std::size_t renderIndexToTextIndex(const CEGUI::String& text, std::size_t units) {
    if (units == 0) return 0;
    std::size_t counted = 0;
    for (const TextToken& t : tokenizeRichText(text, text.length())) {
        counted += t.units;
        if (t.units > 0 && counted >= units) return t.end;
    }
    return text.length();
}

std::size_t nextCaretStop(const CEGUI::String& text, std::size_t index) {
    for (const TextToken& t : tokenizeRichText(text, text.length()))
        if (t.units > 0 && t.end > index) return t.end;
    return text.length();
}

std::size_t previousCaretStop(const CEGUI::String& text, std::size_t index) {
    std::size_t stop = 0;
    for (const TextToken& t : tokenizeRichText(text, text.length())) {
        if (t.end >= index) break;
        if (t.units > 0) stop = t.end;
    }
    return stop;
}

TextToken unitTokenBefore(const CEGUI::String& text, std::size_t index) {
    TextToken found{CEGUI::String::npos, CEGUI::String::npos, 0};
    for (const TextToken& t : tokenizeRichText(text, text.length())) {
        if (t.end > index) break;
        if (t.units > 0) found = t;
    }
    return found;
}

TextToken unitTokenAfter(const CEGUI::String& text, std::size_t index) {
    for (const TextToken& t : tokenizeRichText(text, text.length()))
        if (t.units > 0 && t.start >= index) return t;
    return {CEGUI::String::npos, CEGUI::String::npos, 0};
}

TextToken tokenErasedBefore(const CEGUI::String& text, std::size_t index) {
    if (index == 0 || index > text.length()) return {CEGUI::String::npos, CEGUI::String::npos, 0};
    for (const TextToken& t : tokenizeRichText(text, text.length())) {
        if (t.end < index) continue;
        if (t.end == index) return t;
        return {index - 1, index, 1};  // inside t
    }
    return {CEGUI::String::npos, CEGUI::String::npos, 0};
}

TextToken tokenErasedAfter(const CEGUI::String& text, std::size_t index) {
    for (const TextToken& t : tokenizeRichText(text, text.length())) {
        if (t.end <= index) continue;
        if (t.start < index) return {index, index + 1, 1};  // inside t
        if (t.units > 0) return t;
    }
    return {CEGUI::String::npos, CEGUI::String::npos, 0};
}

CaretStops::CaretStops(const CEGUI::String& text) : d_length(text.length()) {
    for (const TextToken& t : tokenizeRichText(text, text.length()))
        if (t.units > 0) d_stops.push_back(t.end);
}

std::size_t CaretStops::next(std::size_t index) const {
    const auto it = std::upper_bound(d_stops.begin(), d_stops.end(), index);
    return it == d_stops.end() ? d_length : *it;
}

std::size_t CaretStops::previous(std::size_t index) const {
    const auto it = std::lower_bound(d_stops.begin(), d_stops.end(), index);
    return it == d_stops.begin() ? 0 : *(it - 1);
}

}  // namespace xcegui
