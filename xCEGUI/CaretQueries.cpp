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

float lineHeight(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t line) {
    return rs.getPixelSize(ref, line).d_height;
}

// Pieces of one line, as [first, last).
std::pair<size_t, size_t> lineRange(const CEGUI::RenderedString& rs, size_t line) {
    const auto& info = linesOf(rs)[line];
    return {info.first, info.first + info.second};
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

size_t textIndexAtX(const CEGUI::Font& font, const CEGUI::String& text, float x) {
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
        return font ? textIndexAtX(*font, text->getText(), point.d_x) : 0;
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
        const CEGUI::String& s = text->getText();
        return font->getTextExtent(n >= s.length() ? s : s.substr(0, n));
    }
    return n == 1 ? piece.getPixelSize(ref).d_width : 0.0f;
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

size_t getCharacterCount(const CEGUI::RenderedString& rs, const CEGUI::Window* ref) {
    const size_t lines = lineCount(rs);
    size_t n = 0;
    for (size_t l = 0; l < lines; ++l) n += getLineCharacterCount(rs, ref, l);
    return lines ? n + lines - 1 : 0;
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

size_t getLineForIndex(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index) {
    const size_t lines = lineCount(rs);
    size_t end = 0;   // index at the end of the line
    for (size_t l = 0; l < lines; ++l) {
        end += getLineCharacterCount(rs, ref, l);
        if (end >= index) return l;
        ++end;          // the line break
    }
    return lines ? lines - 1 : 0;
}

CEGUI::Vector2f getCaretPosition(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                                 size_t index) {
    float y = 0.0f;
    size_t consumed = 0;
    for (size_t l = 0; l < lineCount(rs); ++l) {
        const size_t n = getLineCharacterCount(rs, ref, l);
        if (consumed + n >= index)
            return CEGUI::Vector2f(getLineExtentAt(rs, ref, l, index - consumed).d_width, y);
        consumed += n + 1;
        y += lineHeight(rs, ref, l);
    }
    return CEGUI::Vector2f(0.0f, y);
}

float getLineHeightAt(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t index) {
    size_t end = 0;
    for (size_t l = 0; l < lineCount(rs); ++l) {
        end += getLineCharacterCount(rs, ref, l);
        if (end >= index) return lineHeight(rs, ref, l);
        ++end;
    }
    return 1.0f;
}

size_t getIndexAtPoint(const CEGUI::RenderedString& rs, const CEGUI::Window* ref,
                       const CEGUI::Vector2f& point) {
    size_t result = 0;
    float top = 0.0f;
    const size_t lines = lineCount(rs);
    for (size_t l = 0; l < lines; ++l) {
        const float bottom = top + lineHeight(rs, ref, l);
        if (point.d_y > bottom) {
            result += getLineCharacterCount(rs, ref, l) + (l + 1 < lines ? 1 : 0);
            top = bottom;
            continue;
        }
        const auto [first, last] = lineRange(rs, l);
        float left = 0.0f;
        for (size_t i = first; i < last; ++i) {
            const CEGUI::RenderedStringComponent& p = *piecesOf(rs)[i];
            const float w = p.getPixelSize(ref).d_width;
            const size_t c = pieceCharacterCount(p);
            if (point.d_x < left + w)
                return result + std::min(c, pieceIndexAtPoint(p, ref, CEGUI::Vector2f(
                                                                     point.d_x - left,
                                                                     point.d_y - top)));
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
    return xcegui::getIndexAtPoint(*d_renderedString, ref, point);
}

size_t LeftAlignedCaretString::getCharacterCount(const CEGUI::Window* ref) const {
    return xcegui::getCharacterCount(*d_renderedString, ref);
}

CEGUI::Vector2f LeftAlignedCaretString::getCaretPosition(const CEGUI::Window* ref,
                                                         size_t index) const {
    return xcegui::getCaretPosition(*d_renderedString, ref, index);
}

size_t LeftAlignedCaretString::getLineForIndex(const CEGUI::Window* ref, size_t index) const {
    return xcegui::getLineForIndex(*d_renderedString, ref, index);
}

float LeftAlignedCaretString::getLineHeightAt(const CEGUI::Window* ref, size_t index) const {
    return xcegui::getLineHeightAt(*d_renderedString, ref, index);
}

bool LeftAlignedCaretString::isPointInside(const CEGUI::Window* ref,
                                           const CEGUI::Vector2f& point) const {
    return xcegui::isPointInside(*d_renderedString, ref, point);
}

void JustifiedCaretString::format(const CEGUI::Window* ref, const CEGUI::Sizef& area) {
    CEGUI::JustifiedRenderedString::format(ref, area);
    if (d_lastLine) std::fill(d_spaceExtras.begin(), d_spaceExtras.end(), 0.0f);
}

} // namespace xcegui
