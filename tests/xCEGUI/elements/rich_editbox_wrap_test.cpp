// The rich edit box's word-wrapped lines: every word is drawn inside the text area,
// also in padded pieces, and a word after a piece that fills a line moves down whole,
// with every caret unit kept.
#include "rich_editbox_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RichEditWrap : public xtest::RichEditboxTest {
protected:
    // Word-wrapped, with a text area about `width` pixels wide (the look's frame
    // leaves a fraction of a pixel over).
    void layOut(float width) {
        box->setProperty("HorzFormatting", "WordWrapLeftAligned");
        box->setWidth(cegui_absdim(box->getPixelSize().d_width + width - r().getTextRenderArea().getWidth()));
        ASSERT_NEAR(r().getTextRenderArea().getWidth(), width, 0.5f);
    }
};

TEST_F(RichEditWrap, PaddedPiecesDrawEveryWordInsideTheArea) {
    struct Case {
        const char* text;
        float width;
        const char* letters;  // every glyph but the blanks, in order
    };
    const Case cases[] = {
        {"[left-padding='40']ab cd ef gh", 120, "abcdefgh"},
        {"[left-padding='40']ab cd ef gh", 108, "abcdefgh"},
        {"x[padding='l:30 t:0 r:30 b:0']ab cd ef gh ij kl", 108, "xabcdefghijkl"},
        {"x[padding='l:30 t:0 r:30 b:0']ab cd ef gh ij kl", 150, "xabcdefghijkl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(int(c.width)));
        layOut(c.width);
        box->setText(c.text);
        box->setCaratIndex(0);
        const CEGUI::Rectf area = r().getTextRenderArea();
        std::string letters;
        for (const Glyph& g : glyphs()) {  // only glyphs drawn whole count
            if (g.c == ' ') continue;
            letters += g.c;
            EXPECT_LE(g.rect.right(), area.right()) << g.c;
        }
        EXPECT_EQ(letters, c.letters);
        EXPECT_EQ(r().getCharacterCount(), r().textIndexToRenderIndex(box->getText().length()));
    }
}

TEST_F(RichEditWrap, AWordAfterAPieceThatFillsTheLineMovesDownWhole) {
    layOut(100);
    // The ten w's and a left padding of the fraction over fill the line exactly.
    const float over = r().getTextRenderArea().getWidth() - 100;
    ASSERT_EQ(100 + over, r().getTextRenderArea().getWidth());
    box->setText("[colour='FF00FF00'][left-padding='" + CEGUI::PropertyHelper<float>::toString(over) +
                 "']wwwwwwwwww[colour='FFFF0000'][left-padding='0']    abcabcab");
    box->setCaratIndex(0);
    std::string rows[2];
    float tops[2] = {-1, -1};
    for (const Glyph& g : glyphs()) {
        if (g.c == ' ') continue;
        const int row = g.c == 'w' ? 0 : 1;
        if (tops[row] < 0) tops[row] = g.rect.top();
        EXPECT_EQ(g.rect.top(), tops[row]) << g.c;
        rows[row] += g.c;
    }
    EXPECT_EQ(rows[0], "wwwwwwwwww");
    EXPECT_EQ(rows[1], "abcabcab");
    EXPECT_GT(tops[1], tops[0]);
    // The blanks end the upper line: 14 units there, 8 below.
    EXPECT_EQ(r().getCharacterCount(), 22u + 1u);  // and the closing line break
    EXPECT_EQ(r().getLineNumberFromIndex(14), 0u);
    EXPECT_EQ(r().getLineNumberFromIndex(15), 1u);
    EXPECT_FLOAT_EQ(r().getCaretPosition(15).d_x, cegui_harness::kGlyphAdvance);  // after the first "a"
}

}  // namespace
