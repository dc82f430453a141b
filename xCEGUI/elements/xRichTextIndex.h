// Indices of rich-edit text: the window text (markup included, counted in code points)
// against caret units of the rendered text.
//
// Text is cut as the markup parser cuts it. A control string "[name=...]" whose name
// (everything before the first "=", exactly) is one of the piece-making tags ("image",
// "window", "nl", "il", "wl", "tl", "cl", "hl", "hl2", "ul", "bl", "sl", "an") is one
// caret unit; any other control string is none. A backslash before "[" makes both one
// unit (the "[" shown); after a "[" that no "]" follows, every code point is one unit.
// Every other code point, "\n" included, is one unit. The rendered string counts one
// unit per line break as well, so the two agree across line breaks; the edit box's
// parser appends exactly one piece for every piece-making tag (an empty one for what
// cannot be shown), so the whole text counts what its rendered string counts.
#pragma once

#include <CEGUI/String.h>

#include <cstddef>
#include <vector>

namespace xcegui {

// One piece of the window text: a single code point, an escaped bracket, or a whole
// control string.
struct TextToken {
    std::size_t start;  // first code point
    std::size_t end;    // one past the last
    std::size_t units;  // caret units it counts (0 or 1)
};

// The tokens of text[0, limit): a "[" opens a control string only when a "]" follows
// it before limit; an unfinished one counts every character.
std::vector<TextToken> tokenizeRichText(const CEGUI::String& text, std::size_t limit);

// Caret units of the first index code points of text (all of it when shorter).
std::size_t textIndexToRenderIndex(const CEGUI::String& text, std::size_t index);

// The smallest window-text index whose prefix counts `units` caret units (right after
// the unit that reaches it); text length when the text counts fewer.
std::size_t renderIndexToTextIndex(const CEGUI::String& text, std::size_t units);

// Caret stops: 0 and the end of every token that counts a unit. Next stop after index
// (text length when none), previous stop before it (0 when none).
std::size_t nextCaretStop(const CEGUI::String& text, std::size_t index);
std::size_t previousCaretStop(const CEGUI::String& text, std::size_t index);

// The last unit token ending at or before index, and the first starting at or after
// it; {npos, npos, 0} when there is none.
TextToken unitTokenBefore(const CEGUI::String& text, std::size_t index);
TextToken unitTokenAfter(const CEGUI::String& text, std::size_t index);

// What Backspace and Delete remove at a caret index: the token before it (a control
// string that counts no unit included) and the first unit token from it. A caret
// inside a token (between a typed backslash and the "[" it now escapes, or inside a
// control string whose "]" was there before) edits that markup: the one code point
// before it, or at it. {npos, npos, 0} when there is nothing to remove.
TextToken tokenErasedBefore(const CEGUI::String& text, std::size_t index);
TextToken tokenErasedAfter(const CEGUI::String& text, std::size_t index);

// The caret stops of one text, cut once: walks over many stops (word moves, the word
// under a double click) ask here instead of cutting the whole text again per step.
// next and previous answer as nextCaretStop and previousCaretStop on that text.
class CaretStops {
public:
    explicit CaretStops(const CEGUI::String& text);
    std::size_t next(std::size_t index) const;
    std::size_t previous(std::size_t index) const;

private:
    std::vector<std::size_t> d_stops;  // ends of the unit tokens, ascending
    std::size_t d_length;
};

// How many times a text has been cut into tokens in this process (every index and stop
// query above cuts once); for diagnostics.
std::size_t richTextTokenizations();

}  // namespace xcegui
