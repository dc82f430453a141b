// The rich edit box's markup parser: the rich-text parser with every empty line given
// an empty text piece, so that an empty line keeps the height of a line of text (the
// library measures a line without pieces as 0 pixels high, which would fold blank
// lines of the edit box onto each other and leave the caret no height there). Empty
// pieces count no caret unit. Its text pieces keep the blanks where the word wrapper
// cuts a line (at the end of the upper line), so wrapped lines drop no caret unit.
//
// The box's text may come from other players, so no markup may make drawing or input
// throw, and every piece-making tag appends exactly one piece (one caret unit), as the
// box's index mapping counts it: a "font" naming no font is ignored (the font stays),
// a "window" naming no child of the box draws nothing and measures 0 (looked up anew
// on every use, so a child destroyed later is no longer drawn), and an "an" image whose
// name is refused or whose file cannot be loaded is an empty image piece. Each such
// value is logged once per box, and a file that failed to load is not tried again by
// the box (an image of that name loaded elsewhere later is still found).
#pragma once

#include "xCEGUI/RichStringParser.h"

#include <set>

namespace xcegui {

class RichEditboxParser : public RichStringParser {
public:
    using RichStringParser::parse;
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours) override;

protected:
    void appendRenderedText(CEGUI::RenderedString& rs, const CEGUI::String& text) const override;
    using RichStringParser::processControlString;
    void processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control,
                              CEGUI::Window* owner) override;

    const CEGUI::Image* loadAnImage(const CEGUI::String& fileName) override;

private:
    void fillEmptyLastLine(CEGUI::RenderedString& rs) const;

    // "an" files that could not be loaded: not tried again by this box (each failed
    // load throws and logs inside the library), only looked for among loaded images.
    std::set<CEGUI::String> d_unloadable;
};

}  // namespace xcegui
