// Window texts of the rich edit box (any text a user or a layout may set) through the
// index mapping between window-text indices and rendered caret units, and the property
// texts of the widgets through their readers. Checks the invariants the edit box
// relies on: the mapping grows with the index, caret stops map there and back, and
// the stop walks stay inside the text.
#include "xCEGUI/elements/xPropertyText.h"
#include "xCEGUI/elements/xRichTextIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    CEGUI::String text;
    for (size_t i = 0; i < size; ++i) text += static_cast<CEGUI::utf32>(data[i]);
    const size_t length = text.length();

    // A unit never spans less than one code point, and every index past the end
    // counts the whole text.
    for (size_t i = 0; i <= length + 1; ++i)
        if (xcegui::textIndexToRenderIndex(text, i) > i) abort();
    if (xcegui::textIndexToRenderIndex(text, length + 1) != xcegui::textIndexToRenderIndex(text, length))
        abort();
    size_t stop = 0;
    size_t steps = 0;
    while (stop < length) {
        const size_t next = xcegui::nextCaretStop(text, stop);
        if (next <= stop || next > length) abort();
        if (xcegui::unitTokenBefore(text, next).end != next) {
            // Only control strings that count nothing follow: the end of the text,
            // with the units of the last stop.
            if (next != length) abort();
            if (xcegui::textIndexToRenderIndex(text, next) != xcegui::textIndexToRenderIndex(text, stop)) abort();
            break;
        }
        const size_t units = xcegui::textIndexToRenderIndex(text, next);
        if (xcegui::renderIndexToTextIndex(text, units) != next) abort();
        if (xcegui::previousCaretStop(text, next) != stop) abort();
        const xcegui::TextToken t = xcegui::unitTokenBefore(text, next);
        if (t.end != next || t.start >= t.end) abort();
        stop = next;
        if (++steps > length) abort();
    }

    CEGUI::String ascii;
    for (size_t i = 0; i < size && i < 256; ++i)
        if (data[i] != 0 && data[i] < 0x80) ascii += static_cast<CEGUI::utf32>(data[i]);
    (void)xcegui::countFromText(ascii);
    (void)xcegui::floatFromText(ascii);
    (void)xcegui::boolFromText(ascii);
    return 0;
}
