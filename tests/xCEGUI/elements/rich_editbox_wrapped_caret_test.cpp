// The caret in a word-wrapped rich edit box, driven by injected mouse and keys: where
// the wrapper cut a line, one index ends a row and starts the next; the caret stands
// on the row the click or key put it on, and by default where typed text goes (the
// start of the next row). A wrapped box keeps the caret in view by scrolling up and
// down only, never sideways.
#include "rich_editbox_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using CEGUI::Key;
using cegui_harness::kGlyphAdvance;
using cegui_harness::kLineSpacing;

namespace {

class WrappedCaret : public xtest::RichEditboxTest {
protected:
    void SetUp() override {
        RichEditboxTest::SetUp();
        // A text area about 107 pixels wide: ten glyphs to a row.
        box->setWidth(cegui_absdim(120));
        box->setProperty("HorzFormatting", "WordWrapLeftAligned");
        box->activate();
    }
    // Top-left of the caret quad, or NaN when no caret is drawn.
    CEGUI::Vector2f caretAt() {
        const auto q = quadsOf("TaharezLook/EditBoxCaret");
        return q.empty() ? CEGUI::Vector2f(NAN, NAN) : CEGUI::Vector2f(q.front().x(), q.front().y());
    }
    // Where a caret before column `col` of row `row` is drawn when the text is not
    // scrolled sideways (the text is centred vertically in the box).
    CEGUI::Vector2f cell(int row, int col) {
        return CEGUI::Vector2f(std::round(r().getTextRenderArea().left() + col * kGlyphAdvance),
                               std::round(r().getTextOrigin().d_y + row * kLineSpacing));
    }
    void clickText(float x, float y) {
        gui().setMouseButtonMultiClickTimeout(1e-6f);
        mouseTo(x, y);
        gui().injectMouseButtonDown(CEGUI::LeftButton);
        gui().injectMouseButtonUp(CEGUI::LeftButton);
    }
    void ctrlKey(Key::Scan k) {
        gui().injectKeyDown(Key::LeftControl);
        key(k);
        gui().injectKeyUp(Key::LeftControl);
    }
};

// Rows: "the quick " | "brown fox " | "jumps over " | "the lazy " | "dog"; index 10 ends
// the first row and starts the second, index 20 ends the second and starts the third.
TEST_F(WrappedCaret, ACaretAtACutStandsOnTheRowItWasPutOn) {
    const char* const text = "the quick brown fox jumps over the lazy dog";
    struct Case {
        const char* what;
        const char* start;  // text before the action, when not the sentence
        std::function<void()> act;
        size_t index;
        int row, col;
    };
    const float mid = kLineSpacing / 2;
    const Case cases[] = {
        {"click on the first glyph of a row", nullptr, [&] { clickGlyph('b'); }, 10, 1, 0},
        {"click left of a row", nullptr, [&] { clickText(-2, kLineSpacing + mid); }, 10, 1, 0},
        {"click past the end of a row", nullptr, [&] { clickText(103, mid); }, 10, 0, 10},
        {"Home", nullptr, [&] { clickGlyph('w'); key(Key::Home); }, 10, 1, 0},
        {"End", nullptr, [&] { clickGlyph('q'); key(Key::End); }, 10, 0, 10},
        {"Right onto a cut", nullptr, [&] { clickGlyph('k'); key(Key::ArrowRight); key(Key::ArrowRight); }, 10, 1, 0},
        {"Left onto a cut", nullptr, [&] { clickGlyph('r'); key(Key::ArrowLeft); }, 10, 1, 0},
        {"Right from a row's end", nullptr, [&] { clickGlyph('q'); key(Key::End); key(Key::ArrowRight); }, 11, 1, 1},
        {"Down from the start of a row", nullptr, [&] { ctrlKey(Key::Home); key(Key::ArrowDown); }, 10, 1, 0},
        {"Up from the start of a row", nullptr, [&] { clickGlyph('j'); key(Key::ArrowUp); }, 10, 1, 0},
        {"Down from a row's end to the next row's end", nullptr, [&] { clickGlyph('q'); key(Key::End); key(Key::ArrowDown); },
         20, 1, 10},
        {"Up from a row's end", nullptr, [&] { clickGlyph('f'); key(Key::End); key(Key::ArrowUp); }, 10, 0, 10},
        {"typing a blank that makes the cut", "the quickbrown fox jumps over the lazy dog",
         [&] { clickGlyph('b'); type(" "); }, 10, 1, 0},
        {"Backspace back to a cut", "the quick Xbrown fox jumps over the lazy dog",
         [&] { clickGlyph('b'); key(Key::Backspace); }, 10, 1, 0},
        {"Ctrl+Right to the next word", nullptr, [&] { ctrlKey(Key::Home); ctrlKey(Key::ArrowRight); ctrlKey(Key::ArrowRight); },
         10, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box->setText(c.start ? c.start : text);
        box->setCaratIndex(0);
        c.act();
        EXPECT_EQ(box->getCaratIndex(), c.index);
        EXPECT_EQ(caretAt(), cell(c.row, c.col));
        EXPECT_EQ(box->getHorzScrollbar()->getScrollPosition(), 0.0f);
    }
}

// The view scrolls to the row the caret is drawn on: a step onto a cut below the last
// visible row brings the next row into view.
TEST_F(WrappedCaret, TheViewScrollsToTheRowOfACaretAtACut) {
    box->setHeight(cegui_absdim(50));  // two rows of the text area show
    box->setProperty("VertScrollbar", "True");
    box->setText("the quick brown fox jumps over the lazy dog");
    CEGUI::Scrollbar* vert = box->getVertScrollbar();
    ASSERT_TRUE(vert->isVisible());
    box->setCaratIndex(19);  // before the blank ending the second row
    ASSERT_EQ(vert->getScrollPosition(), 0.0f);
    key(Key::ArrowRight);
    EXPECT_EQ(box->getCaratIndex(), 20u);
    EXPECT_GT(vert->getScrollPosition(), 0.0f);
    const CEGUI::Vector2f caret = caretAt();
    EXPECT_EQ(caret, cell(2, 0));
    const CEGUI::Rectf area = r().getTextRenderArea();
    EXPECT_GE(caret.d_y, std::floor(area.top()));
    EXPECT_LE(caret.d_y + kLineSpacing, std::ceil(area.bottom()));
}

// A caret at the start of a wrapped row of a padded piece stands at the row's first
// glyph, past the padding, where a typed character then shows; it spans the row as a
// caret further along that row does, with top padding too. Rows at a width of about
// 107 pixels: "ab cd " | "ef gh " | "ij kl" (or "ef" last), each part keeping the
// piece's padding.
TEST_F(WrappedCaret, ACaretAtAPaddedRowStartStandsAtTheRowsFirstGlyph) {
    const char* const texts[] = {
        "[left-padding='40']ab cd ef gh",
        "x[padding='l:30 t:0 r:0 b:0']ab cd ef",
        "[left-padding='40']ab cd ef gh ij kl",
        "x[padding='l:30 t:0 r:0 b:0']ab cd ef gh ij kl",
        "[padding='l:40 t:6 r:0 b:0']ab cd ef gh ij kl",
        "x[padding='l:30 t:6 r:0 b:0']ab cd ef gh ij kl",
    };
    // Clicks at the height of a drawn glyph, `dx` pixels from its left edge (box
    // coordinates) or, with `areaLeft`, left of the text area.
    const auto clickBeside = [&](char c, float dx, bool areaLeft) {
        for (const Glyph& g : glyphs())
            if (g.c == c) {
                const float x = areaLeft ? r().getTextRenderArea().left() - 2 : g.rect.left() + dx;
                gui().setMouseButtonMultiClickTimeout(1e-6f);
                gui().injectMousePosition(kLeft + x, kTop + g.rect.getPosition().d_y + g.rect.getHeight() / 2);
                gui().injectMouseButtonDown(CEGUI::LeftButton);
                gui().injectMouseButtonUp(CEGUI::LeftButton);
                return;
            }
        ADD_FAILURE() << "no glyph " << c;
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        char first;  // the first glyph of the row the caret stands on
        bool thirdRow;  // needs the third row
    };
    const Case cases[] = {
        {"click on the row's first glyph", [&] { EXPECT_TRUE(clickGlyph('e')); }, 'e', false},
        {"click on the padding", [&] { clickBeside('e', -5, false); }, 'e', false},
        {"click left of the row", [&] { clickBeside('e', 0, true); }, 'e', false},
        {"Home", [&] { EXPECT_TRUE(clickGlyph('f')); key(Key::Home); }, 'e', false},
        {"Right onto the row start", [&] { EXPECT_TRUE(clickGlyph('d')); key(Key::ArrowRight); key(Key::ArrowRight); },
         'e', false},
        {"Left onto the row start", [&] { EXPECT_TRUE(clickGlyph('f')); key(Key::ArrowLeft); }, 'e', false},
        {"Down from the text's start", [&] { ctrlKey(Key::Home); key(Key::ArrowDown); }, 'e', false},
        {"Down from a row start", [&] { EXPECT_TRUE(clickGlyph('e')); key(Key::ArrowDown); }, 'i', true},
        {"Up from a row start", [&] { EXPECT_TRUE(clickGlyph('i')); key(Key::ArrowUp); }, 'e', true},
    };
    for (const char* text : texts) {
        for (const Case& c : cases) {
            if (c.thirdRow && !std::strstr(text, " ij")) continue;
            SCOPED_TRACE(std::string(text) + ": " + c.what);
            box->setText(text);
            box->setCaratIndex(0);
            c.act();
            CEGUI::Rectf first(NAN, NAN, NAN, NAN);
            for (const Glyph& g : glyphs())
                if (g.c == c.first) first = g.rect;
            const auto before = quadsOf("TaharezLook/EditBoxCaret");
            ASSERT_EQ(before.size(), 1u);
            const CEGUI::Rectf caret = before.front().rect;
            EXPECT_EQ(caret.left(), first.left());
            EXPECT_GE(first.top(), caret.top());
            EXPECT_LE(first.bottom(), caret.bottom());

            type("Z");
            const std::string drawn = drawnText();
            EXPECT_NE(drawn.find(std::string("Z") + c.first), std::string::npos) << drawn;
            CEGUI::Rectf z(NAN, NAN, NAN, NAN);
            for (const Glyph& g : glyphs())
                if (g.c == 'Z') z = g.rect;
            EXPECT_EQ(z.left(), caret.left());
            // Now past the Z, inside the row (which a word pushed down may have moved
            // up or down with the whole text): the caret spans the row as before.
            const auto after = quadsOf("TaharezLook/EditBoxCaret");
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after.front().height(), caret.getHeight());
            EXPECT_EQ(z.top() - after.front().y(), first.top() - caret.top());
        }
    }
}

// Text typed at the caret appears where the caret was drawn.
TEST_F(WrappedCaret, TypedTextAppearsWhereTheCaretWasDrawn) {
    box->setText("the quick brown fox");
    clickGlyph('b');
    const CEGUI::Vector2f before = caretAt();
    type("X");
    ASSERT_EQ(box->getText(), "the quick Xbrown fox\n");
    int found = 0;
    for (const Glyph& g : glyphs()) {
        if (g.c != 'X') continue;
        ++found;
        EXPECT_EQ(CEGUI::Vector2f(g.rect.left(), g.rect.top()), before);
    }
    EXPECT_EQ(found, 1);
}

// A drag from a row's end down onto the next row and back keeps the selection and
// moves the caret between the two places of the cut.
TEST_F(WrappedCaret, DraggingAcrossACutMovesTheCaretBetweenItsRows) {
    box->setText("the quick brown fox");
    const float mid = kLineSpacing / 2;
    mouseTo(15, mid);  // on 'h'
    gui().injectMouseButtonDown(CEGUI::LeftButton);
    mouseTo(103, mid);  // past the end of the first row
    EXPECT_EQ(box->getCaratIndex(), 10u);
    EXPECT_EQ(caretAt(), cell(0, 10));
    mouseTo(-2, kLineSpacing + mid);  // left of the second row: the same index
    EXPECT_EQ(box->getCaratIndex(), 10u);
    EXPECT_EQ(caretAt(), cell(1, 0));
    gui().injectMouseButtonUp(CEGUI::LeftButton);
    EXPECT_EQ(box->getSelectionStartIndex(), 1u);
    EXPECT_EQ(box->getSelectionEndIndex(), 10u);
}

// Clicks, End and typing that reach past the right edge (blanks kept at a cut make a
// row wider than the area) leave the view where it is: every row starts at the area's
// left edge, and the caret is drawn inside the area.
TEST_F(WrappedCaret, AWrappedBoxNeverScrollsSideways) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"click after a blank run", "hello" + std::string(60, ' ') + "bcd efg", [&] { clickGlyph('b'); }},
        {"click at the start of a row after a full one", "jumps over the lazy dog", [&] { clickGlyph('t'); }},
        {"End of a row whose blank reaches past the edge", "jumps over the lazy dog",
         [&] { clickGlyph('u'); key(Key::End); }},
        {"typing blanks past the edge", "", [&] { type("hello" + std::string(20, ' ')); }},
        {"a caret set inside a blank run", "hello" + std::string(60, ' ') + "bcd efg",
         [&] { box->setCaratIndex(40); }},
    };
    const CEGUI::Rectf area = r().getTextRenderArea();
    for (const char* horz : {"False", "True"}) {
        box->setProperty("HorzScrollbar", horz);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", HorzScrollbar " + horz);
            box->setText(c.text);
            box->setCaratIndex(0);
            c.act();
            EXPECT_EQ(box->getHorzScrollbar()->getScrollPosition(), 0.0f);
            EXPECT_FALSE(box->getHorzScrollbar()->isVisible());
            const CEGUI::Vector2f caret = caretAt();
            EXPECT_GE(caret.d_x, std::floor(area.left()));
            EXPECT_LT(caret.d_x, area.right());
            const auto drawn = glyphs(false);
            ASSERT_FALSE(drawn.empty());
            EXPECT_EQ(drawn.front().rect.left(), std::round(area.left()));
        }
    }
}

// Without wrapping the view still follows the caret sideways.
TEST_F(WrappedCaret, APlainLayoutStillScrollsSidewaysToTheCaret) {
    box->setProperty("HorzFormatting", "LeftAligned");
    box->setText("the quick brown fox jumps over the lazy dog");
    box->setCaratIndex(30);
    const CEGUI::Rectf area = r().getTextRenderArea();
    EXPECT_GT(box->getHorzScrollbar()->getScrollPosition(), 0.0f);
    const CEGUI::Vector2f caret = caretAt();
    EXPECT_GE(caret.d_x, area.left());
    EXPECT_LT(caret.d_x, area.right());
}

}  // namespace
