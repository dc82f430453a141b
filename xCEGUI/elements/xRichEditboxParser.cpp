#include "xCEGUI/elements/xRichEditboxParser.h"

#include "xCEGUI/RichTextComponent.h"

namespace xcegui {

namespace {

// RenderedString keeps its lines protected; this reads them without a copy.
struct RenderedStringLines : CEGUI::RenderedString {
    static constexpr LineList CEGUI::RenderedString::*lines = &RenderedStringLines::d_lines;
};

}  // namespace

void RichEditboxParser::fillEmptyLastLine(CEGUI::RenderedString& rs) const {
    const auto& lines = rs.*RenderedStringLines::lines;
    if (!lines.empty() && lines.back().second != 0) return;
    RichTextComponent empty(CEGUI::String(), d_fontName);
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
        if (!piece.empty()) RichStringParser::appendRenderedText(rs, piece);
        if (nl == CEGUI::String::npos) break;
        fillEmptyLastLine(rs);
        rs.appendLineBreak();
        start = nl + 1;
    }
}

}  // namespace xcegui
