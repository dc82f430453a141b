// The text piece of rich text: the library's text piece drawn with a one-pixel outline,
// with the caret operations of CaretPiece.
#pragma once

#include <CEGUI/CEGUI.h>

#include "xCEGUI/CaretQueries.h"

namespace xcegui {

class RichTextComponent : public CEGUI::RenderedStringTextComponent, public CaretPiece {
public:
    RichTextComponent() = default;
    RichTextComponent(const CEGUI::String& text, const CEGUI::String& fontName)
        : CEGUI::RenderedStringTextComponent(text, fontName) {}
    RichTextComponent(const CEGUI::String& text, const CEGUI::Font* font)
        : CEGUI::RenderedStringTextComponent(text, font) {}

    // Outlined text (x-scale 1), placed by the vertical formatting within
    // verticalSpace, in the piece's colours modulated by modColours.
    void draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer,
              const CEGUI::Vector2f& position, const CEGUI::ColourRect* modColours,
              const CEGUI::Rectf* clipRect, float verticalSpace, float spaceExtra) const override;
    RichTextComponent* split(const CEGUI::Window* ref, float splitPoint, bool firstComponent) override;
    RichTextComponent* clone() const override { return new RichTextComponent(*this); }

    // The glyph under the point: 0 for a point below or right of the piece; otherwise
    // the caret before the character under point.x. The text is drawn after the left
    // padding: a point in the left padding gives 0, one in the right padding the end.
    size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override;
    size_t getCharacterCount() const override { return d_text.length(); }
    // Offset of the caret after n code points: the left padding and the width of the
    // first n code points (x-scale 1); 0 for n = 0, the piece's left edge (a caret
    // there types in front of the piece, where the text before it ends).
    float getTextExtentAt(const CEGUI::Window* ref, size_t n) const override;
    size_t getCaretLength() const override { return d_text.length(); }

    // Whether the blanks where a word wrapper cuts this piece stay at the end of the
    // upper line (true) or are dropped (false, as the library's word wrapper does).
    virtual bool keepsBlanksAtCut() const { return false; }

protected:
    const CEGUI::Font* font(const CEGUI::Window* ref) const { return effectiveFont(d_font, ref); }
    // Top-left of the text and its y-scale for the vertical formatting; throws
    // InvalidRequestException for a formatting text pieces do not know.
    void place(const CEGUI::Window* ref, float verticalSpace, CEGUI::Vector2f& pos,
               float& yScale) const;
};

} // namespace xcegui
