#include "xCEGUI/elements/xRichEditboxParser.h"

#include "xCEGUI/RichTextComponent.h"

namespace xcegui {

namespace {

// A text piece of the edit box. When the word wrapper splits it, the blanks at the cut
// stay at the end of the left part instead of being dropped, so every code point of
// the window text keeps its caret unit on wrapped lines too.
class EditTextComponent : public RichTextComponent {
public:
    using RichTextComponent::RichTextComponent;
    EditTextComponent* clone() const override { return new EditTextComponent(*this); }
    RichTextComponent* split(const CEGUI::Window* ref, float splitPoint, bool firstComponent) override {
        const CEGUI::String whole = d_text;
        RichTextComponent* left = RichTextComponent::split(ref, splitPoint, firstComponent);
        const size_t leftLength = left->getText().length();
        const size_t kept = leftLength + d_text.length();
        if (kept < whole.length()) left->setText(left->getText() + whole.substr(leftLength, whole.length() - kept));
        return left;
    }
};

// RenderedString keeps its lines protected; this reads them without a copy.
struct RenderedStringLines : CEGUI::RenderedString {
    static constexpr LineList CEGUI::RenderedString::*lines = &RenderedStringLines::d_lines;
};

}  // namespace

void RichEditboxParser::fillEmptyLastLine(CEGUI::RenderedString& rs) const {
    const auto& lines = rs.*RenderedStringLines::lines;
    if (!lines.empty() && lines.back().second != 0) return;
    EditTextComponent empty(CEGUI::String(), d_fontName);
    empty.setPadding(d_padding);
    empty.setColours(d_colours);
    empty.setVerticalFormatting(d_vertAlignment);
    empty.setAspectLock(d_aspectLock);
    rs.appendComponent(empty);
}

CEGUI::RenderedString RichEditboxParser::parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                               const CEGUI::ColourRect* initialColours) {
    CEGUI::RenderedString rs = RichStringParser::parse(input, initialFont, initialColours);
    fillEmptyLastLine(rs);
    return rs;
}

void RichEditboxParser::appendRenderedText(CEGUI::RenderedString& rs, const CEGUI::String& text) const {
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const CEGUI::String piece = text.substr(start, nl == CEGUI::String::npos ? CEGUI::String::npos : nl - start);
        if (!piece.empty()) {
            EditTextComponent component(piece, d_fontName);
            component.setPadding(d_padding);
            component.setColours(d_colours);
            component.setVerticalFormatting(d_vertAlignment);
            component.setAspectLock(d_aspectLock);
            rs.appendComponent(component);
        }
        if (nl == CEGUI::String::npos) break;
        fillEmptyLastLine(rs);
        rs.appendLineBreak();
        start = nl + 1;
    }
}

}  // namespace xcegui
