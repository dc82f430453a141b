#include "xCEGUI/CaretQueries.h"

#include <algorithm>

namespace xcegui {

namespace {

// RenderedString keeps its pieces and lines protected, and windows and parsers hold it
// by value: read them through member pointers taken in a derived scope.
struct StringFields : CEGUI::RenderedString {
    static constexpr auto components = &StringFields::d_components;
    static constexpr auto lines = &StringFields::d_lines;
};

const auto& piecesOf(const CEGUI::RenderedString& rs) { return rs.*StringFields::components; }
const auto& linesOf(const CEGUI::RenderedString& rs) { return rs.*StringFields::lines; }

size_t lineCount(const CEGUI::RenderedString& rs) { return linesOf(rs).size(); }

// Units of the line break after line l.
size_t breakUnit(const BreakUnits* breaks, size_t l) {
    return breaks && l < breaks->size() ? (*breaks)[l] : 1;
}

// Offset of a piece's top below its line's top, as the piece places itself when drawn
// in a line `lineHeight` high (a stretched piece fills the line).
float pieceTop(const CEGUI::RenderedStringComponent& p, const CEGUI::Sizef& size, float lineHeight) {
    switch (p.getVerticalFormatting()) {
    case CEGUI::VF_CENTRE_ALIGNED: return (lineHeight - size.d_height) * 0.5f;
    case CEGUI::VF_BOTTOM_ALIGNED: return lineHeight - size.d_height;
    default: return 0.0f;
    }
}

float lineHeight(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t line) {
    return rs.getPixelSize(ref, line).d_height;
}

// Pieces of one line, as [first, last).
std::pair<size_t, size_t> lineRange(const CEGUI::RenderedString& rs, size_t line) {
    const auto& info = linesOf(rs)[line];
    return {info.first, info.first + info.second};
}

// Offset of the first caret unit's glyph (or image) in a line: past the pieces that
// count no unit and the left padding of the first piece that does.
float firstGlyphOffset(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t line) {
    const auto [first, last] = lineRange(rs, line);
    float offset = 0.0f;
    for (size_t i = first; i < last; ++i) {
        const CEGUI::RenderedStringComponent& p = *piecesOf(rs)[i];
        if (pieceCharacterCount(p) > 0) return offset + p.getLeftPadding();
        offset += p.getPixelSize(ref).d_width;
    }
    return 0.0f;
}

} // namespace

// ---- pieces ---------------------------------------------------------------------------

const CEGUI::Font* effectiveFont(const CEGUI::Font* own, const CEGUI::Window* ref) {
    if (own) return own;
    if (ref) return ref->getFont();
    if (CEGUI::System* sys = CEGUI::System::getSingletonPtr())
        return sys->getDefaultGUIContext().getDefaultFont();
    return nullptr;
}

size_t textIndexAtX(const CEGUI::Font& font, const CEGUI::String& text, float x, float* extent) {
    // The extent of a prefix is the larger of the pen advance and the right edge of the
    // furthest glyph image (as Font::getTextExtent measures it); both only grow, so the
    // first prefix wider than x is found in one pass.
    if (x < 0.0f) return 0;
    float adv = 0.0f, reach = 0.0f;
    for (size_t i = 0; i < text.length(); ++i) {
        if (const CEGUI::FontGlyph* g = font.getGlyphData(text[i]); g && g->getImage()) {
            reach = std::max(reach, adv + g->getRenderedAdvance(1.0f));
            adv += g->getAdvance(1.0f);
        }
        if (std::max(adv, reach) > x) return i;
    }
    if (extent) *extent = std::max(adv, reach);
    return text.length();
}

size_t pieceIndexAtPoint(const CEGUI::RenderedStringComponent& piece, const CEGUI::Window* ref,
                         const CEGUI::Vector2f& point) {
    if (const auto* own = dynamic_cast<const CaretPiece*>(&piece))
        return own->getIndexAtPoint(ref, point);
    const CEGUI::Sizef size = piece.getPixelSize(ref);
    if (const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&piece)) {
        if (point.d_y > size.d_height || point.d_x > size.d_width) return 0;
        const CEGUI::Font* font = effectiveFont(text->getFont(), ref);
        // The text is drawn after the left padding.
        return font ? textIndexAtX(*font, text->getText(), point.d_x - piece.getLeftPadding()) : 0;
    }
    return (point.d_x > size.d_width || point.d_y > size.d_height) ? 1 : 0;
}

size_t pieceCharacterCount(const CEGUI::RenderedStringComponent& piece) {
    if (const auto* own = dynamic_cast<const CaretPiece*>(&piece)) return own->getCharacterCount();
    if (const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&piece))
        return text->getText().length();
    return 1;
}

float pieceTextExtentAt(const CEGUI::RenderedStringComponent& piece, const CEGUI::Window* ref,
                        size_t n) {
    if (const auto* own = dynamic_cast<const CaretPiece*>(&piece))
        return own->getTextExtentAt(ref, n);
    if (const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&piece)) {
        const CEGUI::Font* font = effectiveFont(text->getFont(), ref);
        if (!font) return 0.0f;
        if (n == 0) return 0.0f;
        const CEGUI::String& s = text->getText();
        return piece.getLeftPadding() + font->getTextExtent(n >= s.length() ? s : s.substr(0, n));
    }
    // After an image or widget: where text typed there is drawn, past the piece and the
    // left padding, which that text shares with it.
    return n == 1 ? piece.getPixelSize(ref).d_width + piece.getLeftPadding() : 0.0f;
}

size_t pieceCaretLength(const CEGUI::RenderedStringComponent& piece) {
    if (const auto* own = dynamic_cast<const CaretPiece*>(&piece)) return own->getCaretLength();
    if (const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&piece))
        return text->getText().length();
    return 1;
}

// ---- rendered strings -----------------------------------------------------------------

size_t getLineCharacterCount(const CEGUI::RenderedString& rs, const CEGUI::Window*, size_t line) {
    if (line >= lineCount(rs)) return 0;
    const auto [first, last] = lineRange(rs, line);
    size_t n = 0;
    for (size_t i = first; i < last; ++i) n += pieceCharacterCount(*piecesOf(rs)[i]);
    return n;
}

size_t getCharacterCount(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                         const BreakUnits* breaks) {
    const size_t lines = lineCount(rs);
    size_t n = 0;
    for (size_t l = 0; l < lines; ++l) n += getLineCharacterCount(rs, ref, l);
    if (!lines) return 0;
    for (size_t l = 0; l + 1 < lines; ++l) n += breakUnit(breaks, l);
    return n;
}

CEGUI::Sizef getLineExtentAt(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                             size_t line, size_t index) {
    if (line >= lineCount(rs)) return CEGUI::Sizef(0, 0);
    const auto [first, last] = lineRange(rs, line);
    float offset = 0.0f;
    size_t consumed = 0;
    for (size_t i = first; i < last; ++i) {
        const CEGUI::RenderedStringComponent& p = *piecesOf(rs)[i];
        const size_t c = pieceCharacterCount(p);
        if (consumed + c >= index) {
            offset += pieceTextExtentAt(p, ref, index - consumed);
            break;
        }
        offset += p.getPixelSize(ref).d_width;
        consumed += c;
    }
    return CEGUI::Sizef(offset, 0.0f);
}

size_t getLineForIndex(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index,
                       const BreakUnits* breaks) {
    const size_t lines = lineCount(rs);
    size_t end = 0;   // index at the end of the line
    for (size_t l = 0; l < lines; ++l) {
        end += getLineCharacterCount(rs, ref, l);
        if (end >= index) return l;
        end += breakUnit(breaks, l);  // the line break
    }
    return lines ? lines - 1 : 0;
}

CEGUI::Vector2f getCaretPosition(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                                 size_t index, const BreakUnits* breaks) {
    float y = 0.0f;
    size_t consumed = 0;
    for (size_t l = 0; l < lineCount(rs); ++l) {
        const size_t n = getLineCharacterCount(rs, ref, l);
        if (consumed + n >= index)
            return CEGUI::Vector2f(getLineExtentAt(rs, ref, l, index - consumed).d_width, y);
        consumed += n + breakUnit(breaks, l);
        y += lineHeight(rs, ref, l);
    }
    return CEGUI::Vector2f(0.0f, y);
}

CaretPlace getCaretPlace(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index,
                         CaretAffinity affinity, const BreakUnits* breaks) {
    const size_t lines = lineCount(rs);
    float y = 0.0f;
    size_t consumed = 0;
    bool afterCut = false;  // this row was taken at the start of a cut
    for (size_t l = 0; l < lines; ++l) {
        const size_t n = getLineCharacterCount(rs, ref, l);
        const float height = lineHeight(rs, ref, l);
        // A caret at the start of the row after a cut stands at its first glyph, past
        // the left padding each part of a cut piece keeps: text typed at a cut inside
        // a piece joins that piece and is drawn there.
        if (afterCut) return {l, CEGUI::Vector2f(firstGlyphOffset(rs, ref, l), y), height};
        // An index at a cut ends this row and starts the next one (the cut has no unit):
        // with StartOfRow the next row takes it.
        const bool cutHere = consumed + n == index && l + 1 < lines && breakUnit(breaks, l) == 0;
        afterCut = cutHere && affinity == CaretAffinity::StartOfRow;
        if (consumed + n >= index && !afterCut)
            return {l, CEGUI::Vector2f(getLineExtentAt(rs, ref, l, index - consumed).d_width, y), height};
        consumed += n + breakUnit(breaks, l);
        y += height;
    }
    return {lines ? lines - 1 : 0, CEGUI::Vector2f(0.0f, y), 1.0f};
}

float getLineHeightAt(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index,
                      const BreakUnits* breaks) {
    size_t end = 0;
    for (size_t l = 0; l < lineCount(rs); ++l) {
        end += getLineCharacterCount(rs, ref, l);
        if (end >= index) return lineHeight(rs, ref, l);
        end += breakUnit(breaks, l);
    }
    return 1.0f;
}

size_t getIndexAtPoint(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                       const CEGUI::Vector2f& point, const BreakUnits* breaks) {
    size_t result = 0;
    float top = 0.0f;
    const size_t lines = lineCount(rs);
    for (size_t l = 0; l < lines; ++l) {
        const float height = lineHeight(rs, ref, l);
        const float bottom = top + height;
        if (point.d_y > bottom) {
            result += getLineCharacterCount(rs, ref, l) + (l + 1 < lines ? breakUnit(breaks, l) : 0);
            top = bottom;
            continue;
        }
        const auto [first, last] = lineRange(rs, l);
        float left = 0.0f;
        for (size_t i = first; i < last; ++i) {
            const CEGUI::RenderedStringComponent& p = *piecesOf(rs)[i];
            const CEGUI::Sizef size = p.getPixelSize(ref);
            const float w = size.d_width;
            const size_t c = pieceCharacterCount(p);
            if (point.d_x < left + w) {
                // The line was chosen by y; within it the piece is asked at a height
                // inside the box where it is drawn.
                const float y = std::clamp(point.d_y - top - pieceTop(p, size, height), 0.0f,
                                           std::max(0.0f, size.d_height));
                return result + std::min(c, pieceIndexAtPoint(p, ref,
                                                              CEGUI::Vector2f(point.d_x - left, y)));
            }
            result += c;
            left += w;
        }
        return result;
    }
    return result;
}

bool isPointInside(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                   const CEGUI::Vector2f& point) {
    float top = 0.0f;
    for (size_t l = 0; l < lineCount(rs); ++l) {
        const CEGUI::Sizef size = rs.getPixelSize(ref, l);
        if (point.d_y > top + size.d_height) {
            top += size.d_height;
            continue;
        }
        return point.d_x <= size.d_width;
    }
    return false;
}

// ---- formatters -----------------------------------------------------------------------

float LeftAlignedCaretString::getHorizontalExtent(const CEGUI::Window* ref, size_t line) const {
    return line < lineCount(*d_renderedString) ? d_renderedString->getPixelSize(ref, line).d_width
                                               : 0.0f;
}

float LeftAlignedCaretString::getVerticalExtent(const CEGUI::Window* ref, size_t line) const {
    return line < lineCount(*d_renderedString) ? lineHeight(*d_renderedString, ref, line) : 0.0f;
}

size_t LeftAlignedCaretString::getIndexAtPoint(const CEGUI::Window* ref,
                                               const CEGUI::Vector2f& point) const {
    return xcegui::getIndexAtPoint(*d_renderedString, ref, point, breaks());
}

size_t LeftAlignedCaretString::getCharacterCount(const CEGUI::Window* ref) const {
    return xcegui::getCharacterCount(*d_renderedString, ref, breaks());
}

CEGUI::Vector2f LeftAlignedCaretString::getCaretPosition(const CEGUI::Window* ref,
                                                         size_t index) const {
    return xcegui::getCaretPosition(*d_renderedString, ref, index, breaks());
}

size_t LeftAlignedCaretString::getLineForIndex(const CEGUI::Window* ref, size_t index) const {
    return xcegui::getLineForIndex(*d_renderedString, ref, index, breaks());
}

float LeftAlignedCaretString::getLineHeightAt(const CEGUI::Window* ref, size_t index) const {
    return xcegui::getLineHeightAt(*d_renderedString, ref, index, breaks());
}

CaretPlace LeftAlignedCaretString::getCaretPlace(const CEGUI::Window* ref, size_t index,
                                                CaretAffinity affinity) const {
    return xcegui::getCaretPlace(*d_renderedString, ref, index, affinity, breaks());
}

bool LeftAlignedCaretString::isPointInside(const CEGUI::Window* ref,
                                           const CEGUI::Vector2f& point) const {
    return xcegui::isPointInside(*d_renderedString, ref, point);
}

void JustifiedCaretString::format(const CEGUI::Window* ref, const CEGUI::Sizef& area) {
    CEGUI::JustifiedRenderedString::format(ref, area);
    if (d_justified.empty()) return;
    for (size_t l = 0; l < d_spaceExtras.size(); ++l)
        if (l >= d_justified.size() || !d_justified[l]) d_spaceExtras[l] = 0.0f;
}

} // namespace xcegui
