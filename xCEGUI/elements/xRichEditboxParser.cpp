#include "xCEGUI/elements/xRichEditboxParser.h"

#include "xCEGUI/RichTextComponent.h"
#include "xCEGUI/TextDrawing.h"

#include <CEGUI/TextUtils.h>

#include <algorithm>

namespace xcegui {

namespace {

// A text piece of the edit box. When the word wrapper splits it, the blanks at the cut
// stay at the end of the left part instead of being dropped, so every code point of
// the window text keeps its caret unit on wrapped lines too.
class EditTextComponent : public RichTextComponent {
public:
    using RichTextComponent::RichTextComponent;
    EditTextComponent* clone() const override { return new EditTextComponent(*this); }
    bool keepsBlanksAtCut() const override { return true; }
    RichTextComponent* split(const CEGUI::Window* ref, float splitPoint, bool firstComponent) override {
        const CEGUI::String whole = d_text;
        // The library chooses the cut; the text on each side is set here.
        RichTextComponent* left = RichTextComponent::split(ref, splitPoint, firstComponent);
        const size_t cut = std::min(left->getText().length(), whole.length());
        size_t rest = whole.find_first_not_of(CEGUI::TextUtils::DefaultWrapDelimiters, cut);
        if (rest == CEGUI::String::npos) rest = whole.length();
        // Always move on by at least one code point, so the wrapper's loop ends even
        // where the library's cut would leave the text as it was (a run of blanks
        // wider than the line at the end of a piece).
        if (rest == 0 && !whole.empty()) rest = 1;
        left->setText(whole.substr(0, rest));
        setText(whole.substr(rest));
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
    CEGUI::RenderedString rs = UntrustedRichStringParser::parse(input, initialFont, initialColours);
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
