// The rich edit box renderer: window-text indices in rendered units, the formatting
// settings and the scrollbars.
#include "rich_editbox_fixture.h"

#include "xCEGUI/elements/xRichTextIndex.h"

#include <gtest/gtest.h>

using CEGUI::FalagardRichEditbox;

namespace {

TEST(RichTextIndex, WindowTextIndicesInRenderedUnits) {
    struct Case {
        const char* text;
        size_t index;
        size_t units;
    };
    const Case cases[] = {
        {"ab[colour='FFFF0000']cd", 100, 4},    // a colour tag counts none
        {"a[image='set:X image:Y']b", 100, 3},  // an image counts one
        {"a[nl='go']", 100, 2},                 // a link counts one
        {"ab[nl='go']cd", 0, 0},
        {"ab[nl='go']cd", 5, 5},                // inside an unfinished control string
        {"ab[nl='go']cd", 11, 3},
        {"a\nb\n", 4, 4},                       // a line break counts one
        {"[bogus]x", 8, 1},                     // unknown names count none
        {"[nl]x", 5, 1},                        // the name runs to the "]": not "nl"
        {"[hl2='1;x'][an='f.tga'][window='w']", 100, 3},
        {"a\\[nl='x']", 100, 9},                // an escaped bracket shows "[" and opens no tag
        {"a\\[nl='x']", 2, 2},                  // the backslash alone, then "\\[" as one unit
        {"a\\[nl='x']", 3, 2},
        {"[image = 'set:X image:Y']x", 100, 1},  // a blank before "=" makes no tag
        {"[x\\[b", 100, 5},                     // no "]" follows: all shown, escape and all
        {"[[nl='x']x", 100, 1},                 // "[nl='x'" is a name that is not "nl"
        {"x[ nl='x']", 100, 1},                 // no name before the blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xcegui::textIndexToRenderIndex(c.text, c.index), c.units);
    }
}

TEST(RichTextIndex, RenderedUnitsBackToCaretStops) {
    const CEGUI::String text = "a[colour='FF00FF00']b[nl='go']\nc";
    const size_t stops[] = {0, 1, 21, 30, 31, 32};
    for (size_t units = 0; units < 6; ++units) {
        SCOPED_TRACE(units);
        EXPECT_EQ(xcegui::renderIndexToTextIndex(text, units), stops[units]);
        EXPECT_EQ(xcegui::textIndexToRenderIndex(text, stops[units]), units);
    }
    EXPECT_EQ(xcegui::renderIndexToTextIndex(text, 99), text.length());
    EXPECT_EQ(xcegui::nextCaretStop(text, 1), 21u);      // over the colour tag and "b"
    EXPECT_EQ(xcegui::previousCaretStop(text, 30), 21u);  // over the whole link
    EXPECT_EQ(xcegui::unitTokenBefore(text, 30).start, 21u);
    EXPECT_EQ(xcegui::unitTokenAfter(text, 1).start, 20u);  // the "b", the tag stays
}

using RichEditboxRenderer = xtest::RichEditboxTest;

TEST_F(RichEditboxRenderer, MapsTheEditBoxTextAndClampsBothSides) {
    box->setText("ab[nl='go']cd");
    EXPECT_EQ(r().textIndexToRenderIndex(11), 3u);
    EXPECT_EQ(r().textIndexToRenderIndex(1000), 6u);
    EXPECT_EQ(r().getCharacterCount(), 6u);  // five units and the closing line break
    // An index from the window text never points past the rendered string: the last
    // caret unit is the end of the text, before its closing line break.
    box->setProperty("CaratIndex", "1000");
    EXPECT_EQ(box->getCaratIndex(), 13u);
    EXPECT_EQ(r().getCaretIndex(), 5u);
    r().setCaretIndex(500);
    EXPECT_EQ(r().getCaretIndex(), 5u);
    r().setSelection(900, 3);
    EXPECT_EQ(r().getSelectionStart(), 3u);
    EXPECT_EQ(r().getSelectionEnd(), 5u);
    // A caret inside a control string (set from outside) still lands inside the text.
    box->setCaratIndex(5);
    EXPECT_EQ(r().getCaretIndex(), 5u);
    EXPECT_LE(r().getCaretIndex(), r().getCharacterCount() - 1);
}

TEST_F(RichEditboxRenderer, HorizontalFormattingTextsAndValues) {
    const char* texts[] = {"LeftAligned",         "RightAligned",        "HorzCentred",
                           "HorzJustified",       "WordWrapLeftAligned", "WordWrapRightAligned",
                           "WordWrapCentred",     "WordWrapJustified"};
    for (int value = 0; value < 8; ++value) {
        SCOPED_TRACE(texts[value]);
        box->setProperty("HorzFormatting", texts[value]);
        EXPECT_EQ(r().getHorzFormatting(), value);
        EXPECT_EQ(box->getProperty("HorzFormatting"), texts[value]);
        EXPECT_NO_THROW(quads());
    }
    box->setProperty("HorzFormatting", "Centred");  // not in the table
    EXPECT_EQ(r().getHorzFormatting(), 0);
    EXPECT_EQ(box->getProperty("HorzFormatting"), "LeftAligned");

    const std::pair<const char*, int> vert[] = {
        {"TopAligned", 0}, {"VertCentred", 1}, {"BottomAligned", 2}, {"Middle", 0}};
    for (const auto& [text, value] : vert) {
        box->setProperty("VertFormatting", text);
        EXPECT_EQ(r().getVertFormatting(), value) << text;
    }
    EXPECT_EQ(box->getProperty("VertFormatting"), "TopAligned");
}

TEST_F(RichEditboxRenderer, SameFormattingBuildsNoNewFormatter) {
    box->setText("abc");
    box->setProperty("HorzFormatting", "WordWrapLeftAligned");
    r().getCharacterCount();
    const CEGUI::FormattedRenderedString* first = r().getFormatter();
    ASSERT_NE(first, nullptr);
    box->setProperty("HorzFormatting", "WordWrapLeftAligned");
    EXPECT_EQ(r().getFormatter(), first);
    box->setProperty("HorzFormatting", "LeftAligned");
    EXPECT_NE(r().getFormatter(), nullptr);
}

TEST_F(RichEditboxRenderer, CentredLayoutCountsNothingSoCaretAndSelectionStayUnclamped) {
    box->setText("abc");
    box->setProperty("HorzFormatting", "HorzCentred");
    EXPECT_EQ(r().getCharacterCount(), 0u);
    r().setCaretIndex(50);
    EXPECT_EQ(r().getCaretIndex(), 50u);
    r().setSelection(60, 40);
    EXPECT_EQ(r().getSelectionStart(), 40u);
    EXPECT_EQ(r().getSelectionEnd(), 60u);
}

std::string manyLines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

TEST_F(RichEditboxRenderer, ScrollbarsShowOnlyWhenEnabledAndNeeded) {
    box->setText(manyLines(40) + std::string(60, 'w'));
    EXPECT_FALSE(box->getVertScrollbar()->isVisible());  // defaults: never
    EXPECT_FALSE(box->getHorzScrollbar()->isVisible());
    box->setProperty("VertScrollbar", "True");
    EXPECT_TRUE(box->getVertScrollbar()->isVisible());
    EXPECT_FLOAT_EQ(box->getVertScrollbar()->getDocumentSize(), 42 * 16.0f);
    EXPECT_FLOAT_EQ(box->getVertScrollbar()->getPageSize(), r().getTextRenderArea().getHeight());
    box->setProperty("HorzScrollbar", "True");
    EXPECT_TRUE(box->getHorzScrollbar()->isVisible());
    EXPECT_FLOAT_EQ(box->getHorzScrollbar()->getDocumentSize(), 600.0f);
    box->setText("short");
    EXPECT_FALSE(box->getVertScrollbar()->isVisible());
    EXPECT_FALSE(box->getHorzScrollbar()->isVisible());
}

TEST_F(RichEditboxRenderer, SingleLineKeepsTheScrollbarsAndNeverShowsTheVerticalOne) {
    box->setProperty("VertScrollbar", "True");
    box->setProperty("SingleLine", "True");
    box->setText(manyLines(40));
    EXPECT_FALSE(box->getVertScrollbar()->isVisible());  // kept as it was
    box->setProperty("VertScrollbar", "False");
    box->setProperty("VertScrollbar", "True");  // the renderer's own configuration
    EXPECT_FALSE(box->getVertScrollbar()->isVisible());
    box->setProperty("SingleLine", "False");
    box->setText(manyLines(41));
    EXPECT_TRUE(box->getVertScrollbar()->isVisible());
}

}  // namespace
