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
#include <CEGUI/RenderedStringWordWrapper.h>

#include <cstddef>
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

// Justified layout; as the last line of a word-wrapped paragraph it is left unjustified.
class JustifiedCaretString : public ConstantCaretString<CEGUI::JustifiedRenderedString> {
public:
    explicit JustifiedCaretString(const CEGUI::RenderedString& s) : ConstantCaretString(s) {}
    void format(const CEGUI::Window* ref, const CEGUI::Sizef& area) override;
    void setLastLine(bool last) { d_lastLine = last; }

private:
    bool d_lastLine = false;
};

// Word wrapper whose wrapped lines are formatters of type T (one of the caret strings
// above); the caret queries walk the wrapped lines. A justified paragraph keeps its
// last line unjustified.
template <typename T>
class CaretWordWrapper : public CEGUI::RenderedStringWordWrapper<T>, public CaretFormatter {
    static_assert(std::is_base_of_v<CaretFormatter, T>, "wrapped lines need caret queries");
    using Wrapper = CEGUI::RenderedStringWordWrapper<T>;

public:
    explicit CaretWordWrapper(const CEGUI::RenderedString& s) : Wrapper(s) {}
    using Wrapper::getHorizontalExtent;
    using Wrapper::getVerticalExtent;

    void format(const CEGUI::Window* ref, const CEGUI::Sizef& area) override {
        Wrapper::format(ref, area);
        if constexpr (std::is_base_of_v<LeftAlignedCaretString, T>) markWrapBreaks(ref);
        if constexpr (std::is_base_of_v<JustifiedCaretString, T>) {
            if (!this->d_lines.empty()) {
                auto* last = static_cast<T*>(this->d_lines.back());
                last->setLastLine(true);
                last->format(ref, area);
            }
        }
    }

    float getHorizontalExtent(const CEGUI::Window* ref, size_t line) const override {
        size_t n = 0;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            const size_t lines = f->getFormattedLineCount();
            if (line < n + lines) return sub(f).getHorizontalExtent(ref, line - n);
            n += lines;
        }
        return 0.0f;
    }
    float getVerticalExtent(const CEGUI::Window* ref, size_t line) const override {
        size_t n = 0;
        float total = 0.0f;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            const size_t lines = f->getFormattedLineCount();
            if (line < n + lines) return sub(f).getVerticalExtent(ref, line - n);
            n += lines;
            total += f->getVerticalExtent(ref);
        }
        return total;
    }
    size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override {
        size_t consumed = 0;
        float top = 0.0f;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            const float bottom = top + f->getVerticalExtent(ref);
            if (point.d_y > bottom) {
                consumed += sub(f).getCharacterCount(ref);
                top = bottom;
            } else {
                return consumed +
                       sub(f).getIndexAtPoint(ref, CEGUI::Vector2f(point.d_x, point.d_y - top));
            }
        }
        return consumed;
    }
    size_t getCharacterCount(const CEGUI::Window* ref) const override {
        size_t n = 0;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) n += sub(f).getCharacterCount(ref);
        return n;
    }
    CEGUI::Vector2f getCaretPosition(const CEGUI::Window* ref, size_t index) const override {
        float y = 0.0f;
        size_t consumed = 0;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            const size_t count = sub(f).getCharacterCount(ref);
            if (consumed + count >= index) {
                const CEGUI::Vector2f p = sub(f).getCaretPosition(ref, index - consumed);
                return CEGUI::Vector2f(p.d_x, y + p.d_y);
            }
            y += f->getVerticalExtent(ref);
            consumed += count;
        }
        return CEGUI::Vector2f(0.0f, y);
    }
    size_t getLineForIndex(const CEGUI::Window* ref, size_t index) const override {
        size_t consumed = 0, lines = 0;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            const size_t count = sub(f).getCharacterCount(ref);
            if (consumed + count >= index) return lines + sub(f).getLineForIndex(ref, index - consumed);
            consumed += count;
            lines += f->getFormattedLineCount();
        }
        return 0;
    }
    float getLineHeightAt(const CEGUI::Window* ref, size_t index) const override {
        size_t consumed = 0;
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            const size_t count = sub(f).getCharacterCount(ref);
            if (consumed + count >= index) return sub(f).getLineHeightAt(ref, index - consumed);
            consumed += count;
        }
        return 0.0f;
    }
    bool isPointInside(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override {
        CEGUI::Vector2f p(point);
        for (const CEGUI::FormattedRenderedString* f : this->d_lines) {
            if (sub(f).isPointInside(ref, p)) return true;
            p.d_y -= f->getVerticalExtent(ref);
        }
        return false;
    }

private:
    // The strings of the wrapped lines keep the line breaks of the text, and the stock
    // wrapper adds one where it puts a piece that cannot be split and is too wide on a
    // line of its own. Walking the wrapped strings in order, a break is one of the text
    // when the units before it reach the end of the next line of the text; the others
    // count no unit.
    void markWrapBreaks(const CEGUI::Window* ref) {
        const CEGUI::RenderedString& source = *this->d_renderedString;
        const size_t sourceLines = source.getLineCount();
        size_t next = 0;                                          // next break of the text
        size_t nextEnd = sourceLines ? getLineCharacterCount(source, ref, 0) : 0;
        size_t units = 0;                                         // text units so far
        for (CEGUI::FormattedRenderedString* f : this->d_lines) {
            const CEGUI::RenderedString& rs = f->getRenderedString();
            const size_t lines = rs.getLineCount();
            BreakUnits breaks(lines, 1);
            for (size_t l = 0; l < lines; ++l) {
                units += getLineCharacterCount(rs, ref, l);
                if (l + 1 == lines) break;
                if (next + 1 < sourceLines && units == nextEnd) {
                    ++next;
                    nextEnd += getLineCharacterCount(source, ref, next);
                } else {
                    breaks[l] = 0;
                }
            }
            static_cast<T*>(f)->setBreakUnits(std::move(breaks));
        }
    }

    // Every wrapped line is a T, made by the stock wrapper.
    static const CaretFormatter& sub(const CEGUI::FormattedRenderedString* f) {
        return *static_cast<const T*>(f);
    }
};

} // namespace xcegui
