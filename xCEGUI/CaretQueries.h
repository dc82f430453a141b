// Caret and hit-test queries on rendered strings, in caret units: one per code point of
// a text piece, one per image, widget or link piece, and one per line break between
// the lines of a RenderedString (so an index of the window text, where each "\n" is one
// character, maps to the same index here). A line ends at index start + count and the
// next one starts one unit later; wrapped lines of a word wrapper are not line breaks
// and count no unit. Points and positions are relative to the top-left of the string
// (or of the piece); every query takes the reference window the string is measured for.
#pragma once

#include <CEGUI/CEGUI.h>
#include <CEGUI/CentredRenderedString.h>
#include <CEGUI/JustifiedRenderedString.h>
#include <CEGUI/LeftAlignedRenderedString.h>
#include <CEGUI/RightAlignedRenderedString.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace xcegui {

// ---- pieces ---------------------------------------------------------------------------

// Caret operations of our own rendered-string pieces (RichTextComponent,
// RenderedStringLinkComponent). The stock text, image and widget pieces get the same
// operations through the piece* functions below.
class CaretPiece {
public:
    virtual ~CaretPiece() = default;
    // Caret index within the piece under a point relative to the piece's top-left.
    virtual size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const = 0;
    // Caret units the piece counts.
    virtual size_t getCharacterCount() const = 0;
    // Pixel offset of caret index n within the piece.
    virtual float getTextExtentAt(const CEGUI::Window* ref, size_t n) const = 0;
    // Code points the piece shows (1 for an image or widget).
    virtual size_t getCaretLength() const = 0;
};

// The operations for any piece: ours through CaretPiece; the stock text piece by its
// glyphs, the stock image and widget pieces as one unit.
size_t pieceIndexAtPoint(const CEGUI::RenderedStringComponent& piece, const CEGUI::Window* ref,
                         const CEGUI::Vector2f& point);
size_t pieceCharacterCount(const CEGUI::RenderedStringComponent& piece);
float pieceTextExtentAt(const CEGUI::RenderedStringComponent& piece, const CEGUI::Window* ref,
                        size_t n);
size_t pieceCaretLength(const CEGUI::RenderedStringComponent& piece);

// The font a text piece measures with: its own, else the reference window's, else the
// default GUI context's default font; null when there is none.
const CEGUI::Font* effectiveFont(const CEGUI::Font* own, const CEGUI::Window* ref);

// Caret index in `text` under x (pixels from the text's left, x-scale 1): the count of
// code points whose prefix with the following one still fits, that is, the caret lands
// before the character under x. 0 for x left of the text, the length right of it.
// One pass over the glyphs (the widths of the prefixes only grow). When `extent` is
// given and the whole text was measured (the result is the length), it receives the
// text's extent.
size_t textIndexAtX(const CEGUI::Font& font, const CEGUI::String& text, float x,
                    float* extent = nullptr);

// ---- rendered strings -----------------------------------------------------------------

// Caret units of one line (no unit for the line break).
size_t getLineCharacterCount(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t line);
// The queries below count one caret unit for each line break between the lines of
// the string, unless `breaks` is given: then the break after line l counts
// (*breaks)[l] units (0 for a break a word wrapper made to put a piece that cannot be
// split and is too wide on a line of its own; 1 for a line break of the text).
using BreakUnits = std::vector<unsigned char>;

// Caret units of the whole string: every line plus the units of its line breaks.
size_t getCharacterCount(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                         const BreakUnits* breaks = nullptr);
// Pixel offset of caret index `index` within one line, as (offset, 0).
CEGUI::Sizef getLineExtentAt(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                             size_t line, size_t index);
// Line holding the index (the end of a line belongs to it); past the end, the last line.
size_t getLineForIndex(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index,
                       const BreakUnits* breaks = nullptr);
// Caret position of the index; past the end, (0, total height).
CEGUI::Vector2f getCaretPosition(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                                 size_t index, const BreakUnits* breaks = nullptr);
// Height of the line holding the index; 1.0 past the end.
float getLineHeightAt(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index,
                      const BreakUnits* breaks = nullptr);
// Where a word wrapper cut a line, one index both ends the upper row and starts the
// lower one (the cut counts no unit). The affinity says which of the two a caret at
// such an index stands on; every other index has one place, whatever the affinity.
enum class CaretAffinity {
    EndOfRow,    // the end of the upper row (as getCaretPosition places the index)
    StartOfRow,  // the start of the lower row, at its first glyph (past its piece's
                 // left padding), where text typed at a cut inside a piece is drawn
};
// The row a caret stands on, its position there and the row's height.
struct CaretPlace {
    size_t line = 0;
    CEGUI::Vector2f position{0.0f, 0.0f};
    float height = 0.0f;
};
// The place of a caret at `index` with `affinity`, in one walk: with EndOfRow, the
// line, position and height that getLineForIndex, getCaretPosition and getLineHeightAt
// give; with StartOfRow, an index at a cut (a break of `breaks` that counts 0 units)
// is placed at the start of the lower row, at the left edge of its first glyph or
// image (past the left padding of its piece and any pieces that count no unit).
CaretPlace getCaretPlace(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index,
                         CaretAffinity affinity, const BreakUnits* breaks = nullptr);
// Caret index under a point: right of a line, its end; below the last line, the end of
// the text; left of a line, its start. Within the line that holds the point only x
// decides: each piece is asked at the height where it is drawn in that line (its
// vertical formatting), so a glyph of a short piece in a tall line answers its index.
size_t getIndexAtPoint(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                       const CEGUI::Vector2f& point, const BreakUnits* breaks = nullptr);
// Whether a point falls on the text: within the height of a line and not right of it.
bool isPointInside(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                   const CEGUI::Vector2f& point);

// ---- formatters -----------------------------------------------------------------------

// Caret queries of a formatted string. The left-aligned layouts (plain and word-wrapped)
// answer them; the centred, right-aligned and justified layouts answer with constants
// (count 0, position (0, 0), line 0, height 1, never inside).
class CaretFormatter {
public:
    virtual ~CaretFormatter() = default;
    // Width of one formatted line.
    virtual float getHorizontalExtent(const CEGUI::Window* ref, size_t line) const = 0;
    // Height of one formatted line.
    virtual float getVerticalExtent(const CEGUI::Window* ref, size_t line) const = 0;
    virtual size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const = 0;
    virtual size_t getCharacterCount(const CEGUI::Window* ref) const = 0;
    virtual CEGUI::Vector2f getCaretPosition(const CEGUI::Window* ref, size_t index) const = 0;
    virtual size_t getLineForIndex(const CEGUI::Window* ref, size_t index) const = 0;
    virtual float getLineHeightAt(const CEGUI::Window* ref, size_t index) const = 0;
    virtual bool isPointInside(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const = 0;
    // Line, position and line height of a caret at `index` standing on the side of a
    // wrapped cut that `affinity` names (see CaretAffinity). Layouts that cut no lines
    // answer with getLineForIndex, getCaretPosition and getLineHeightAt.
    virtual CaretPlace getCaretPlace(const CEGUI::Window* ref, size_t index, CaretAffinity) const {
        return {getLineForIndex(ref, index), getCaretPosition(ref, index), getLineHeightAt(ref, index)};
    }
};

// The caret interface of a formatter, or null for a stock formatter.
inline const CaretFormatter* caretOf(const CEGUI::FormattedRenderedString* f) {
    return dynamic_cast<const CaretFormatter*>(f);
}

class LeftAlignedCaretString : public CEGUI::LeftAlignedRenderedString, public CaretFormatter {
public:
    explicit LeftAlignedCaretString(const CEGUI::RenderedString& s)
        : CEGUI::LeftAlignedRenderedString(s) {}
    using CEGUI::LeftAlignedRenderedString::getHorizontalExtent;
    using CEGUI::LeftAlignedRenderedString::getVerticalExtent;
    float getHorizontalExtent(const CEGUI::Window* ref, size_t line) const override;
    float getVerticalExtent(const CEGUI::Window* ref, size_t line) const override;
    size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override;
    size_t getCharacterCount(const CEGUI::Window* ref) const override;
    CEGUI::Vector2f getCaretPosition(const CEGUI::Window* ref, size_t index) const override;
    size_t getLineForIndex(const CEGUI::Window* ref, size_t index) const override;
    float getLineHeightAt(const CEGUI::Window* ref, size_t index) const override;
    bool isPointInside(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override;
    CaretPlace getCaretPlace(const CEGUI::Window* ref, size_t index, CaretAffinity affinity) const override;
    // Units of the line breaks of the string (one each when never set).
    void setBreakUnits(BreakUnits units) { d_breaks = std::move(units); }

private:
    const BreakUnits* breaks() const { return d_breaks.empty() ? nullptr : &d_breaks; }
    BreakUnits d_breaks;
};

// Caret queries of the layouts without caret support: the extents of a line are the
// whole string's, everything else a constant.
template <typename Base>
class ConstantCaretString : public Base, public CaretFormatter {
public:
    explicit ConstantCaretString(const CEGUI::RenderedString& s) : Base(s) {}
    using Base::getHorizontalExtent;
    using Base::getVerticalExtent;
    float getHorizontalExtent(const CEGUI::Window* ref, size_t) const override {
        return Base::getHorizontalExtent(ref);
    }
    float getVerticalExtent(const CEGUI::Window* ref, size_t) const override {
        return Base::getVerticalExtent(ref);
    }
    size_t getIndexAtPoint(const CEGUI::Window*, const CEGUI::Vector2f&) const override { return 0; }
    size_t getCharacterCount(const CEGUI::Window*) const override { return 0; }
    CEGUI::Vector2f getCaretPosition(const CEGUI::Window*, size_t) const override {
        return CEGUI::Vector2f(0, 0);
    }
    size_t getLineForIndex(const CEGUI::Window*, size_t) const override { return 0; }
    float getLineHeightAt(const CEGUI::Window*, size_t) const override { return 1.0f; }
    bool isPointInside(const CEGUI::Window*, const CEGUI::Vector2f&) const override { return false; }
};

using RightAlignedCaretString = ConstantCaretString<CEGUI::RightAlignedRenderedString>;
using CentredCaretString = ConstantCaretString<CEGUI::CentredRenderedString>;

// Justified layout. A word wrapper tells it which lines to justify (those it cut); the
// others, the last line of each paragraph, are left as they are. Until told, every
// line is justified.
class JustifiedCaretString : public ConstantCaretString<CEGUI::JustifiedRenderedString> {
public:
    explicit JustifiedCaretString(const CEGUI::RenderedString& s) : ConstantCaretString(s) {}
    void format(const CEGUI::Window* ref, const CEGUI::Sizef& area) override;
    void setJustifiedLines(std::vector<bool> lines) { d_justified = std::move(lines); }

private:
    std::vector<bool> d_justified;
};

// ---- word wrapping --------------------------------------------------------------------

// The lines are cut where the library's word wrapper cuts them: a line of the string
// that is wider than the area is cut before the first piece that reaches past the
// area's right edge; a text piece there is cut before its first word (leading blanks
// and the word) that does not fit, and a text piece that starts the line and whose
// first word alone is too wide is cut inside that word, keeping at least one code
// point. A piece that cannot be cut (image, widget, link) moves to the next line, or,
// when it is at least as wide as the area, takes a line of its own. Blanks at a cut
// are dropped, except in pieces that keep them (RichTextComponent::keepsBlanksAtCut):
// there they end the upper line, so every code point keeps its caret unit.
//
// Where the library's cut is unsound, this one differs:
// - Each part of a cut piece keeps the piece's left and right padding, and the room
//   for its text counts them (the library's leaves them out, and its lines grow past
//   the area by the padding). A line is no wider than the area unless one word or one
//   piece alone is, or blanks kept at a cut do not fit after the word they follow
//   (they show nothing).
// - The blanks at a cut are dropped (or kept on the upper line) also when the cut
//   falls at a piece boundary, with any blanks that start the next pieces, so no line
//   after a cut starts with blanks; the library keeps such blanks on the next line,
//   where they take room, and drops them only when a word after them does not fit.
// - A word that fits on a line is never cut: blanks that start a line before a word
//   that fits a line but not after them are cut off before the word (the library
//   cuts the word).
// - No line is left empty: the library leaves an empty line where a cut takes nothing
//   up, and an empty line holding only the padding of a piece whose text all went up.
// - In pieces that keep blanks, a word takes the blanks after it along: it goes down
//   when they do not fit after it (unless it starts the line), so the right padding
//   after them stays within the area.
//
// Unlike the library's wrapper, which measures the rest of a line again for every line
// it cuts off, this one measures each piece and each code point once: a text piece
// that gets cut is measured glyph by glyph once, after which the extent of any of its
// words and of any rest of it is read in constant time.

// Cuts `source` into lines no wider than `width` (see above) into `out`, which is
// cleared first. `breaks` receives, for each line of `out` but the last, the caret
// units of the break after it: 1 for a line break of the source, 0 for a cut.
void wrapRenderedString(const CEGUI::RenderedString& source, const CEGUI::Window* ref, float width,
                        CEGUI::RenderedString& out, BreakUnits& breaks);

// Word wrapper whose lines are laid out by one formatter of type T (one of the caret
// strings above) over the wrapped string; drawing, caret and hit tests all
// read that one cut. A justified layout justifies the lines that were cut and leaves
// the last line of each paragraph as it is.
template <typename T>
class CaretWordWrapper : public CEGUI::FormattedRenderedString, public CaretFormatter {
    static_assert(std::is_base_of_v<CaretFormatter, T>, "wrapped lines need caret queries");

public:
    explicit CaretWordWrapper(const CEGUI::RenderedString& s)
        : CEGUI::FormattedRenderedString(s), d_layout(std::make_unique<T>(d_wrapped)) {}
    CaretWordWrapper(const CaretWordWrapper&) = delete;
    CaretWordWrapper& operator=(const CaretWordWrapper&) = delete;

    void format(const CEGUI::Window* ref, const CEGUI::Sizef& area) override {
        wrapRenderedString(*d_renderedString, ref, area.d_width, d_wrapped, d_breaks);
        if constexpr (std::is_base_of_v<LeftAlignedCaretString, T>) d_layout->setBreakUnits(d_breaks);
        if constexpr (std::is_base_of_v<JustifiedCaretString, T>) {
            std::vector<bool> cut(d_breaks.size() + 1, false);
            for (size_t l = 0; l < d_breaks.size(); ++l) cut[l] = d_breaks[l] == 0;
            d_layout->setJustifiedLines(std::move(cut));
        }
        d_layout->format(ref, area);
    }
    void draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer, const CEGUI::Vector2f& position,
              const CEGUI::ColourRect* modColours, const CEGUI::Rectf* clipRect) const override {
        d_layout->draw(ref, buffer, position, modColours, clipRect);
    }
    size_t getFormattedLineCount() const override { return d_wrapped.getLineCount(); }
    float getHorizontalExtent(const CEGUI::Window* ref) const override {
        return d_layout->getHorizontalExtent(ref);
    }
    float getVerticalExtent(const CEGUI::Window* ref) const override {
        return d_layout->getVerticalExtent(ref);
    }

    // Caret queries; past the last line: width 0, the total height, line 0, height 0.
    float getHorizontalExtent(const CEGUI::Window* ref, size_t line) const override {
        return line < getFormattedLineCount() ? caret().getHorizontalExtent(ref, line) : 0.0f;
    }
    float getVerticalExtent(const CEGUI::Window* ref, size_t line) const override {
        return line < getFormattedLineCount() ? caret().getVerticalExtent(ref, line)
                                              : d_layout->getVerticalExtent(ref);
    }
    size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override {
        return caret().getIndexAtPoint(ref, point);
    }
    size_t getCharacterCount(const CEGUI::Window* ref) const override {
        return caret().getCharacterCount(ref);
    }
    CEGUI::Vector2f getCaretPosition(const CEGUI::Window* ref, size_t index) const override {
        if (index > getCharacterCount(ref)) return CEGUI::Vector2f(0.0f, d_layout->getVerticalExtent(ref));
        return caret().getCaretPosition(ref, index);
    }
    size_t getLineForIndex(const CEGUI::Window* ref, size_t index) const override {
        return index > getCharacterCount(ref) ? 0 : caret().getLineForIndex(ref, index);
    }
    float getLineHeightAt(const CEGUI::Window* ref, size_t index) const override {
        return index > getCharacterCount(ref) ? 0.0f : caret().getLineHeightAt(ref, index);
    }
    bool isPointInside(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override {
        return caret().isPointInside(ref, point);
    }
    CaretPlace getCaretPlace(const CEGUI::Window* ref, size_t index, CaretAffinity affinity) const override {
        if (index > getCharacterCount(ref)) return {0, CEGUI::Vector2f(0.0f, d_layout->getVerticalExtent(ref)), 0.0f};
        return caret().getCaretPlace(ref, index, affinity);
    }

    // The wrapped lines.
    const CEGUI::RenderedString& getWrappedString() const { return d_wrapped; }

private:
    const CaretFormatter& caret() const { return *d_layout; }

    CEGUI::RenderedString d_wrapped;
    BreakUnits d_breaks;
    std::unique_ptr<T> d_layout;  // lays out d_wrapped
};

} // namespace xcegui
