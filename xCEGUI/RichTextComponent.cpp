#include "xCEGUI/RichTextComponent.h"

#include <memory>

#include "xCEGUI/TextDrawing.h"

namespace xcegui {

void RichTextComponent::place(const CEGUI::Window* ref, float verticalSpace,
                              CEGUI::Vector2f& pos, float& yScale) const {
    yScale = 1.0f;
    const float h = getPixelSize(ref).d_height;
    switch (d_verticalFormatting) {
    case CEGUI::VF_TOP_ALIGNED:
        break;
    case CEGUI::VF_CENTRE_ALIGNED:
        pos.d_y += (verticalSpace - h) * 0.5f;
        break;
    case CEGUI::VF_BOTTOM_ALIGNED:
        pos.d_y += verticalSpace - h;
        break;
    case CEGUI::VF_STRETCHED:
        if (h > 0.0f) yScale = verticalSpace / h;
        break;
    default:
        CEGUI_THROW(CEGUI::InvalidRequestException{
            "RenderedStringTextComponent::draw: unknown VerticalFormatting option specified."});
    }
    pos.d_x += getLeftPadding();
    pos.d_y += getTopPadding();
}

void RichTextComponent::draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer,
                             const CEGUI::Vector2f& position, const CEGUI::ColourRect* modColours,
                             const CEGUI::Rectf* clipRect, float verticalSpace,
                             float spaceExtra) const {
    const CEGUI::Font* f = font(ref);
    if (!f) return;
    CEGUI::Vector2f pos(position);
    float yScale = 1.0f;
    place(ref, verticalSpace, pos, yScale);
    CEGUI::ColourRect colours(d_colours);
    if (modColours) colours *= *modColours;
    drawTextOutlined(*f, buffer, d_text, pos, clipRect, colours, spaceExtra, 1.0f, yScale, false);
}

RichTextComponent* RichTextComponent::split(const CEGUI::Window* ref, float splitPoint,
                                            bool firstComponent) {
    // The library cuts the text; the left part becomes a piece of ours.
    const size_t before = d_text.length();
    std::unique_ptr<CEGUI::RenderedStringTextComponent> left(
        CEGUI::RenderedStringTextComponent::split(ref, splitPoint, firstComponent));
    auto* out = new RichTextComponent(*this);
    out->setText(left->getText());
    // A run of blanks wider than the line can leave the library's cut with nothing
    // taken off this piece; the word wrapper would then cut it again forever. Move
    // at least one code point to the left part.
    if (before > 0 && d_text.length() >= before) {
        const CEGUI::String whole = d_text;
        out->setText(left->getText() + whole.substr(0, 1));
        setText(whole.substr(1));
    }
    out->setFont(left->getFont());
    out->setColours(left->getColours());
    out->setPadding(left->getPadding());
    out->setVerticalFormatting(left->getVerticalFormatting());
    out->setAspectLock(left->getAspectLock());
    return out;
}

size_t RichTextComponent::getIndexAtPoint(const CEGUI::Window* ref,
                                          const CEGUI::Vector2f& point) const {
    // The piece's pixel size is its font's height and its text's extent plus padding:
    // the height is checked first, the width only when the search measured the whole
    // text (a shorter result lies inside the text), so the text is walked once.
    const CEGUI::Font* f = font(ref);
    if (!f) return 0;
    if (point.d_y > f->getFontHeight() + getTopPadding() + getBottomPadding()) return 0;
    float extent = 0.0f;
    const size_t i = textIndexAtX(*f, d_text, point.d_x - getLeftPadding(), &extent);
    if (i == d_text.length() && point.d_x > extent + getLeftPadding() + getRightPadding()) return 0;
    return i;
}

float RichTextComponent::getTextExtentAt(const CEGUI::Window* ref, size_t n) const {
    const CEGUI::Font* f = font(ref);
    if (!f) return 0.0f;
    if (n == 0) return 0.0f;
    return getLeftPadding() + f->getTextExtent(n >= d_text.length() ? d_text : d_text.substr(0, n));
}

} // namespace xcegui
