// The rich edit box's markup parser: the rich-text parser with every empty line given
// an empty text piece, so that an empty line keeps the height of a line of text (the
// library measures a line without pieces as 0 pixels high, which would fold blank
// lines of the edit box onto each other and leave the caret no height there). Empty
// pieces count no caret unit. Its text pieces keep the blanks where the word wrapper
// cuts a line (at the end of the upper line), so wrapped lines drop no caret unit.
//
// The box's text may come from other players: it parses it as untrusted markup (see
// xUntrustedMarkup.h), where every piece-making tag appends exactly one piece (one
// caret unit), as the box's index mapping counts it.
#pragma once

#include "xCEGUI/elements/xUntrustedMarkup.h"

namespace xcegui {

class RichEditboxParser : public UntrustedRichStringParser {
public:
    RichEditboxParser() : UntrustedRichStringParser("RichEditbox") {}
    using UntrustedRichStringParser::parse;
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours) override;

protected:
    void appendRenderedText(CEGUI::RenderedString& rs, const CEGUI::String& text) const override;
private:
    void fillEmptyLastLine(CEGUI::RenderedString& rs) const;
};

}  // namespace xcegui
