// Edit sessions on the rich edit box through the GUI context's input injection: typing
// text with a link, moving the caret over it, selecting with the mouse, deleting, and
// what the box then draws (the recorded quads, in the box's own coordinates).
#include "rich_editbox_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using CEGUI::Key;
using CEGUI::RichEditbox;
using cegui_harness::kGlyphAdvance;
using cegui_harness::kLineSpacing;

namespace {

class RichEditSession : public xtest::RichEditboxTest {
protected:
    void SetUp() override {
        RichEditboxTest::SetUp();
        box->activate();
    }
    // x of the caret quad, or NaN when no caret is drawn.
    float caretX() {
        const auto q = quadsOf("TaharezLook/EditBoxCaret");
        return q.empty() ? NAN : q.front().x();
    }
    // Quads of the selection brush (TaharezLook holds several brush images over the
    // same pixels, so the quad may be named after any of them).
    std::vector<cegui_harness::Quad> brushQuads() {
        std::vector<cegui_harness::Quad> out;
        for (const auto& q : quads())
            if (q.imageName().find("SelectionBrush") != std::string::npos) out.push_back(q);
        return out;
    }
    // The caret quad is drawn pixel-aligned at the text origin plus the caret offset.
    float expectedX(float offset) { return std::round(r().getTextOrigin().d_x + offset); }
};

TEST_F(RichEditSession, TypingALinkAndMovingTheCaretAcrossIt) {
    xtest::EventCounter moved(*box, RichEditbox::EventCaratMoved);
    type("ab[nl='go']cd");
    EXPECT_EQ(box->getText(), "ab[nl='go']cd\n");
    EXPECT_EQ(box->getCaratIndex(), 13u);
    EXPECT_EQ(r().getCaretIndex(), 5u);  // a, b, the link, c, d
    EXPECT_EQ(moved.count(), 13);
    EXPECT_FLOAT_EQ(caretX(), expectedX(6 * kGlyphAdvance));  // "ab" "go" "cd"

    const size_t stops[] = {12, 11, 2, 1, 0, 0};  // the link is one step
    for (size_t want : stops) {
        key(Key::ArrowLeft);
        EXPECT_EQ(box->getCaratIndex(), want);
    }
    EXPECT_FLOAT_EQ(caretX(), expectedX(0));
    key(Key::ArrowRight);
    key(Key::ArrowRight);
    EXPECT_EQ(box->getCaratIndex(), 2u);
    EXPECT_FLOAT_EQ(caretX(), expectedX(2 * kGlyphAdvance));
    key(Key::ArrowRight);
    EXPECT_EQ(box->getCaratIndex(), 11u);
    EXPECT_EQ(r().getCaretIndex(), 3u);
    EXPECT_FLOAT_EQ(caretX(), expectedX(4 * kGlyphAdvance));  // past the whole link text

    // Shift+Left selects the link as one unit.
    shiftKey(Key::ArrowLeft);
    EXPECT_EQ(box->getSelectionStartIndex(), 2u);
    EXPECT_EQ(box->getSelectionEndIndex(), 11u);
    EXPECT_EQ(r().getSelectionStart(), 2u);
    EXPECT_EQ(r().getSelectionEnd(), 3u);
    const auto brush = brushQuads();
    ASSERT_EQ(brush.size(), 1u);
    EXPECT_NEAR(brush[0].x(), r().getTextOrigin().d_x + 2 * kGlyphAdvance, 1.0f);
    EXPECT_NEAR(brush[0].width(), 2 * kGlyphAdvance, 1.0f);

    // Typing replaces the selection, link and all.
    type("X");
    EXPECT_EQ(box->getText(), "abXcd\n");
    EXPECT_EQ(box->getCaratIndex(), 3u);
}

TEST_F(RichEditSession, SelectingWithTheMouseDrawsTheBrushAndTheSelectedText) {
    box->setText("ab[nl='go']cd");
    const float mid = kLineSpacing / 2;
    mouseTo(1, mid);
    gui().injectMouseButtonDown(CEGUI::LeftButton);
    EXPECT_EQ(box->getCaratIndex(), 0u);
    mouseTo(25, mid);  // over the link
    EXPECT_EQ(box->getCaratIndex(), 2u);  // a click inside a link lands before it
    mouseTo(200, mid);  // right of the line: its end
    gui().injectMouseButtonUp(CEGUI::LeftButton);
    EXPECT_EQ(box->getSelectionStartIndex(), 0u);
    EXPECT_EQ(box->getSelectionEndIndex(), 13u);
    EXPECT_EQ(box->getCaratIndex(), 13u);

    const auto all = quads();
    int brushes = 0, selectedA = 0, normalA = 0;
    for (const auto& q : all) {
        if (q.imageName().find("SelectionBrush") != std::string::npos) {
            ++brushes;
            EXPECT_EQ(q.topLeft.getARGB(), 0xFF607FFFu);  // ActiveSelectionColour of the look
            EXPECT_NEAR(q.width(), 6 * kGlyphAdvance, 1.0f);
        }
        // The glyph itself (not its outline copies) at the unshifted pen position.
        if (q.imageName() == "ExactFont/97" && q.x() == std::round(r().getTextOrigin().d_x)) {
            if (q.topLeft.getARGB() == 0xFF000000u) ++selectedA;  // SelectedTextColour
            if (q.topLeft.getARGB() == 0xFFFFFFFFu) ++normalA;    // NormalTextColour
        }
    }
    EXPECT_EQ(brushes, 1);
    EXPECT_GE(selectedA, 1);
    EXPECT_GE(normalA, 1);

    // Without input focus the selection takes the inactive colour and no caret shows.
    box->deactivate();
    for (const auto& q : brushQuads())
        EXPECT_EQ(q.topLeft.getARGB(), 0xFF808080u);
    EXPECT_TRUE(std::isnan(caretX()));

    // A double click selects the word (the link counts as part of it).
    box->activate();
    mouseTo(5, mid);
    gui().injectMouseButtonDoubleClick(CEGUI::LeftButton);
    EXPECT_EQ(box->getSelectionStartIndex(), 0u);
    EXPECT_EQ(box->getSelectionEndIndex(), 13u);
}

// Plain and word-wrapped layouts place the caret alike when nothing wraps.
class RichEditLayouts : public RichEditSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(RichEditLayouts, CaretThroughThreeLinesWithLinksAndImages) {
    h().defineImage("Test/Img", 12, 16);
    box->setProperty("HorzFormatting", GetParam());
    box->setProperty("VertFormatting", "TopAligned");
    box->setText("a[nl='x']\n[image='set:Test image:Img']b\nc");
    // Caret units: a, link | break | image, b | break | c.
    struct Stop {
        size_t raw, units;
        float x, y;
    };
    const Stop stops[] = {
        {0, 0, 0, 0},   {1, 1, 10, 0},   {9, 2, 20, 0},   {10, 3, 0, 16},
        {38, 4, 12, 16}, {39, 5, 22, 16}, {40, 6, 0, 32}, {41, 7, 10, 32},
    };
    box->setCaratIndex(0);
    for (size_t i = 0; i < std::size(stops); ++i) {
        const Stop& s = stops[i];
        SCOPED_TRACE(i);
        if (i > 0) key(Key::ArrowRight);
        ASSERT_EQ(box->getCaratIndex(), s.raw);
        EXPECT_EQ(r().getCaretIndex(), s.units);
        const CEGUI::Vector2f p = r().getCaretPosition(s.units);
        EXPECT_FLOAT_EQ(p.d_x, s.x);
        EXPECT_FLOAT_EQ(p.d_y, s.y);
        EXPECT_EQ(box->getLineNumberFromIndex(s.raw), static_cast<size_t>(s.y / 16));
        // The mouse finds the same stop where the caret is drawn.
        if (s.x > 0) {
            mouseTo(s.x + 1, s.y + 8);
            gui().injectMouseButtonDown(CEGUI::LeftButton);
            gui().injectMouseButtonUp(CEGUI::LeftButton);
            EXPECT_EQ(box->getCaratIndex(), s.raw);
        }
    }
    key(Key::ArrowRight);  // the end of the text: no further
    EXPECT_EQ(box->getCaratIndex(), 41u);
    // Up and down keep the caret's x: above "c|" lies the image, and a point on a
    // piece puts the caret before it.
    const std::pair<Key::Scan, size_t> moves[] = {
        {Key::ArrowUp, 10}, {Key::End, 39}, {Key::ArrowUp, 9}, {Key::ArrowDown, 38},
        {Key::ArrowDown, 41}, {Key::Home, 40}, {Key::ArrowUp, 10}, {Key::ArrowRight, 38},
    };
    for (const auto& [k, want] : moves) {
        key(k);
        EXPECT_EQ(box->getCaratIndex(), want);
    }
    // Backspace takes the whole image, then the line break, then the whole link.
    key(Key::Backspace);
    EXPECT_EQ(box->getText(), "a[nl='x']\nb\nc\n");
    key(Key::Backspace);
    EXPECT_EQ(box->getText(), "a[nl='x']b\nc\n");
    EXPECT_EQ(box->getCaratIndex(), 9u);
    key(Key::Backspace);
    EXPECT_EQ(box->getText(), "ab\nc\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, RichEditLayouts, ::testing::Values("LeftAligned", "WordWrapLeftAligned"));

TEST_F(RichEditSession, WrappedLinesKeepEveryCaretUnit) {
    box->setWidth(cegui_absdim(80));  // a text area of about 68 pixels
    box->setProperty("HorzFormatting", "WordWrapLeftAligned");
    box->setProperty("VertFormatting", "TopAligned");
    type("aaaa bbbb cc");
    // Lines "aaaa ", "bbbb ", "cc": the blanks at the cuts keep their units.
    EXPECT_EQ(r().getCharacterCount(), box->getText().length());
    EXPECT_EQ(r().getCaretIndex(), 12u);
    EXPECT_EQ(r().getCaretPosition(12), CEGUI::Vector2f(20, 32));
    EXPECT_EQ(r().getCaretPosition(7), CEGUI::Vector2f(20, 16));
    EXPECT_FLOAT_EQ(caretX(), expectedX(2 * kGlyphAdvance));
    mouseTo(15, 24);  // on the second "b"
    gui().injectMouseButtonDown(CEGUI::LeftButton);
    gui().injectMouseButtonUp(CEGUI::LeftButton);
    EXPECT_EQ(box->getCaratIndex(), 6u);
    gui().injectKeyDown(Key::LeftControl);
    key(Key::Home);
    gui().injectKeyUp(Key::LeftControl);
    key(Key::End);
    EXPECT_EQ(box->getCaratIndex(), 5u);  // the end of the first wrapped line
    key(Key::ArrowDown);
    EXPECT_EQ(box->getCaratIndex(), 10u);
}

TEST_F(RichEditSession, BlankRunsWiderThanTheLineWrapAndKeepTheirUnits) {
    box->setWidth(cegui_absdim(80));
    box->setProperty("HorzFormatting", "WordWrapLeftAligned");
    const char* texts[] = {"x          ", "          ", "a                                  b",
                           "  x  [nl='link']      \n\n     "};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        box->setText(text);  // the word wrapper's loop ends
        EXPECT_EQ(r().getCharacterCount(), r().textIndexToRenderIndex(box->getText().length()));
        box->setCaratIndex(1000);
        EXPECT_EQ(r().getCaretIndex(), r().getCharacterCount() - 1);
        EXPECT_NO_THROW(quads());
    }
}

TEST_F(RichEditSession, LinesKeysAndLimits) {
    type("one");
    key(Key::Return);
    type("two");
    EXPECT_EQ(box->getText(), "one\ntwo\n");
    key(Key::Home);
    key(Key::Delete);
    EXPECT_EQ(box->getText(), "one\nwo\n");
    gui().injectKeyDown(Key::LeftControl);
    key(Key::End);
    gui().injectKeyUp(Key::LeftControl);
    key(Key::Delete);  // the closing line break stays
    EXPECT_EQ(box->getText(), "one\nwo\n");

    box->setSingleLine(true);
    key(Key::Return);
    EXPECT_EQ(box->getText(), "one\nwo\n");

    xtest::EventCounter full(*box, RichEditbox::EventEditboxFull);
    box->setMaxTextLength(8);
    type("xyz");
    EXPECT_EQ(box->getText(), "one\nwoxy\n");
    EXPECT_EQ(full.count(), 1);

    box->setReadOnly(true);
    key(Key::Backspace);
    type("q");
    EXPECT_EQ(box->getText(), "one\nwoxy\n");
}

TEST_F(RichEditSession, CopyCutAndPasteKeepLinksWholeAndHonourSingleLine) {
    type("ab[nl='go']cd");
    key(Key::ArrowLeft);
    key(Key::ArrowLeft);
    shiftKey(Key::ArrowLeft);  // the link
    ASSERT_TRUE(gui().injectCopyRequest());
    EXPECT_EQ(CEGUI::System::getSingleton().getClipboard()->getText(), "[nl='go']");
    gui().injectKeyDown(Key::LeftControl);
    key(Key::End);
    gui().injectKeyUp(Key::LeftControl);
    ASSERT_TRUE(gui().injectPasteRequest());
    EXPECT_EQ(box->getText(), "ab[nl='go']cd[nl='go']\n");
    EXPECT_EQ(r().getCaretIndex(), 6u);
    shiftKey(Key::ArrowLeft);
    ASSERT_TRUE(gui().injectCutRequest());
    EXPECT_EQ(box->getText(), "ab[nl='go']cd\n");
    CEGUI::System::getSingleton().getClipboard()->setText("x\ny");
    box->setSingleLine(true);
    ASSERT_TRUE(gui().injectPasteRequest());
    EXPECT_EQ(box->getText(), "ab[nl='go']cdxy\n");
}

TEST_F(RichEditSession, TheCaretBlinksInVirtualTime) {
    type("ab");
    box->setProperty("BlinkCaret", "True");
    box->setProperty("BlinkCaretTimeout", "0.5");
    EXPECT_EQ(box->getProperty("BlinkCaretTimeout"), "0.500000");
    EXPECT_FALSE(std::isnan(caretX()));
    pulse(0.4f);
    EXPECT_FALSE(std::isnan(caretX()));
    pulse(0.2f);
    EXPECT_TRUE(std::isnan(caretX()));
    pulse(0.6f);
    EXPECT_FALSE(std::isnan(caretX()));
    pulse(0.6f);
    EXPECT_TRUE(std::isnan(caretX()));
    key(Key::ArrowLeft);  // a moved caret shows at once
    EXPECT_FALSE(std::isnan(caretX()));
}

TEST_F(RichEditSession, TheViewScrollsToTheLineTheCaretIsOnAndNotWhenReadOnly) {
    h().defineImage("Test/Tall", 10, 40);
    box->setProperty("VertScrollbar", "True");
    std::string text;
    for (int i = 0; i < 12; ++i) text += "[image='Test/Tall']x\n";
    box->setText(text);
    CEGUI::Scrollbar* vert = box->getVertScrollbar();
    ASSERT_TRUE(vert->isVisible());
    const CEGUI::Rectf area = r().getTextRenderArea();
    for (size_t line : {11u, 6u, 0u, 9u}) {
        SCOPED_TRACE(line);
        box->setCaratIndex(line * 21 + 20);  // after the "x" of that line
        const float top = r().getCaretPosition(r().getCaretIndex()).d_y - vert->getScrollPosition();
        EXPECT_EQ(top, line * 40.0f - vert->getScrollPosition());
        EXPECT_GE(top, 0.0f);
        EXPECT_LE(top + 40.0f, area.getHeight());
    }
    vert->setScrollPosition(0);
    box->setReadOnly(true);
    box->setCaratIndex(11 * 21 + 20);
    EXPECT_EQ(vert->getScrollPosition(), 0.0f);
    key(Key::ArrowUp);
    EXPECT_EQ(vert->getScrollPosition(), 0.0f);
}

}  // namespace

namespace {

// The box keeps its drawing until invalidated: a move onto a link, off it and out of
// the box each redraws it, so the link shows its hover colour at once.
TEST_F(RichEditSession, LinkHoverColourFollowsTheMouse) {
    box->setText("ab[il='12:3:FF00FF00;go']cd");
    h().drawFrame();
    auto colourOf = [&](char c) {
        // The box's buffer as drawn by the last frame, without redrawing it.
        for (const Glyph& g : glyphs(false))
            if (g.c == c) return g.colour;
        return CEGUI::Colour(0, 0, 0, 0);
    };
    const CEGUI::Colour green(0.0f, 1.0f, 0.0f, 1.0f), white(1.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(colourOf('g'), green);

    struct Step {
        const char* where;
        char over;  // glyph the cursor moves onto; 0: out of the box
        CEGUI::Colour link;
    };
    const Step steps[] = {{"onto the link", 'o', white}, {"onto plain text", 'c', green},
                          {"onto the link again", 'g', white}, {"out of the box", 0, green}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.where);
        if (s.over) {
            CEGUI::Vector2f p;
            for (const Glyph& g : glyphs(false))
                if (g.c == s.over) p = g.rect.getPosition() + CEGUI::Vector2f(4, 8);
            gui().injectMousePosition(kLeft + p.d_x, kTop + p.d_y);
        } else {
            gui().injectMousePosition(900, 700);
        }
        h().drawFrame();
        EXPECT_EQ(colourOf('g'), s.link);
        EXPECT_EQ(colourOf('a'), colourOf('c'));
    }
}

}  // namespace

// Word moves and the double click over long runs without blanks (CJK text has none):
// each walks the caret stops of one cut of the text instead of cutting the whole text
// again at every stop, also in a read-only box.
TEST_F(RichEditSession, WordStepsOverLongRunsCutTheTextOnce) {
    const size_t run = 3000;
    const CEGUI::String link("[nl='link']");
    const CEGUI::String text = "ab " + CEGUI::String(run, 'x') + link + CEGUI::String(run, 'y') + "  cd";
    const size_t runStart = 3, runEnd = runStart + 2 * run + link.length(), cd = runEnd + 2;
    box->setText(text);
    mouseTo(5, 5);
    const auto ctrlKey = [this](Key::Scan k) {
        gui().injectKeyDown(Key::LeftControl);
        key(k);
        gui().injectKeyUp(Key::LeftControl);
    };
    struct Case {
        const char* what;
        bool readOnly;
        size_t caretBefore;
        std::function<void()> act;
        size_t caret, selStart, selEnd;
    };
    const Case cases[] = {
        {"Ctrl+Right", false, runStart, [&] { ctrlKey(Key::ArrowRight); }, cd, cd, cd},
        {"Ctrl+Left", false, cd, [&] { ctrlKey(Key::ArrowLeft); }, runStart, runStart, runStart},
        {"Ctrl+Left from inside the run", false, runStart + run + 5, [&] { ctrlKey(Key::ArrowLeft); },
         runStart, runStart, runStart},
        {"double click, read-only", true, runStart + 100,
         [&] { gui().injectMouseButtonDoubleClick(CEGUI::LeftButton); }, runEnd, runStart, runEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box->setReadOnly(c.readOnly);
        box->setCaratIndex(c.caretBefore);
        box->setSelection(0, 0);
        const size_t cutsBefore = xcegui::richTextTokenizations();
        c.act();
        EXPECT_LT(xcegui::richTextTokenizations() - cutsBefore, 20u);
        EXPECT_EQ(box->getCaratIndex(), c.caret);
        EXPECT_EQ(box->getSelectionStartIndex(), c.selStart);
        EXPECT_EQ(box->getSelectionEndIndex(), c.selEnd);
    }
    // An edit changes the stops: the next word move sees the new text.
    box->setReadOnly(false);
    box->setCaratIndex(0);
    box->setSelection(0, 0);
    box->setText("one two\n");
    ctrlKey(Key::ArrowRight);
    EXPECT_EQ(box->getCaratIndex(), 4u);
}

// Editing keys where typing made the caret fall inside markup: a backslash typed before
// a "[" (the two are now one escaped bracket), a "[" typed before a "]". Backspace and
// Delete remove the code point typed there, not a unit beside the markup. Keys are
// written as <L> (ArrowLeft), <B> (Backspace) and <D> (Delete).
TEST_F(RichEditSession, BackspaceAndDeleteInsideMarkupTheCaretFellInto) {
    struct Case {
        const char* keys;
        const char* text;
        size_t caret;
        const char* drawn;
    };
    const Case cases[] = {
        {"ab[<L>\\<B>", "ab[\n", 2, "ab["},
        {"ab[<L>\\<D>", "ab\\\n", 3, "ab\\"},
        {"[<L>\\<B>", "[\n", 0, "["},
        {"ab\\[<B>", "ab\n", 2, "ab"},  // the whole escape before the caret
        {"ab]<L>[<B>", "ab]\n", 2, "ab]"},
        {"ab]<L>[<D>", "ab[\n", 3, "ab["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        box->setText("");
        const std::string keys = c.keys;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys.compare(i, 3, "<L>") == 0) key(Key::ArrowLeft);
            else if (keys.compare(i, 3, "<B>") == 0) key(Key::Backspace);
            else if (keys.compare(i, 3, "<D>") == 0) key(Key::Delete);
            else {
                type(keys.substr(i, 1));
                continue;
            }
            i += 2;
        }
        EXPECT_EQ(box->getText(), c.text);
        EXPECT_EQ(box->getCaratIndex(), c.caret);
        EXPECT_EQ(drawnText(), c.drawn);
    }
}
