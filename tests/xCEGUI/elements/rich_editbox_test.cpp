// The rich edit box's settings, events and properties.
#include "rich_editbox_fixture.h"

#include <CEGUI/Exceptions.h>
#include <CEGUI/PixmapFont.h>
#include <gtest/gtest.h>

#include <string>

using CEGUI::RichEditbox;
using xtest::EventLog;

namespace {

using RichEditboxSettings = xtest::RichEditboxTest;

TEST_F(RichEditboxSettings, PropertiesStartAtTheirDefaults) {
    const std::pair<const char*, const char*> defaults[] = {
        {"ReadOnly", "False"},       {"SingleLine", "False"},     {"WordWrap", "True"},
        {"CaratIndex", "0"},         {"SelectionStart", "0"},     {"SelectionLength", "0"},
        {"MaxTextLength", "1073741824"}, {"ForceVertScrollbar", "False"},
        // The TaharezLook look sets the brush.
        {"SelectionBrushImage", "TaharezLook/MultiLineEditboxSelectionBrush"},
        {"BlinkCaret", "False"},     {"BlinkCaretTimeout", "0.660000"},
        {"HorzFormatting", "LeftAligned"}, {"VertFormatting", "VertCentred"},
        {"VertScrollbar", "False"},  {"HorzScrollbar", "False"},
        {"TextColours", "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF"},
    };
    for (const auto& [name, value] : defaults) EXPECT_EQ(box->getProperty(name), value) << name;
    EXPECT_EQ(box->getText(), "\n");
    EXPECT_EQ(box->getPropertyInstance("SingleLine")->getHelp(),
              "Property to get/set the single-line setting for the Editbox.  Value is either \"True\" or \"False\".");
    box->setProperty("ReadOnly", "True");
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->getProperty("ReadOnly"), "True");
    box->setProperty("SelectionBrushImage", "set:TaharezLook image:ListboxSelectionBrush");
    EXPECT_EQ(box->getProperty("SelectionBrushImage"), "TaharezLook/ListboxSelectionBrush");
}

// 100 is past the end of "hello\n", whose length is 6, so the caret clamps to 5, just before the
// closing break; that one change fires one event.
TEST_F(RichEditboxSettings, CaratClampsToTheLastIndexAndFiresOncePerChange) {
    box->setText("hello");
    EXPECT_EQ(box->getText(), "hello\n");  // the text always ends with a line break
    xtest::EventCounter moved(*box, RichEditbox::EventCaratMoved);
    box->setCaratIndex(100);
    EXPECT_EQ(box->getCaratIndex(), 5u);
    EXPECT_EQ(moved.count(), 1);
    // Setting 5 again is no change, and "7" also clamps to 5, so neither call fires and the count
    // stays at 1.
    box->setCaratIndex(5);
    box->setProperty("CaratIndex", "7");
    EXPECT_EQ(moved.count(), 1);
    box->setProperty("CaratIndex", "2");
    EXPECT_EQ(box->getProperty("CaratIndex"), "2");
    EXPECT_EQ(moved.count(), 2);
    // The renderer counts in caret units; with plain text the unit index equals the raw index.
    EXPECT_EQ(r().getCaretIndex(), 2u);
}

TEST_F(RichEditboxSettings, SelectionIsOrderedAndFiresOncePerChange) {
    box->setText("hello world");
    xtest::EventCounter changed(*box, RichEditbox::EventTextSelectionChanged);
    // Reversed bounds are stored in order, as start 2 and end 5.
    box->setSelection(5, 2);
    EXPECT_EQ(box->getSelectionStartIndex(), 2u);
    EXPECT_EQ(box->getSelectionEndIndex(), 5u);
    EXPECT_EQ(changed.count(), 1);
    // Both calls give the same ordered range 2..5 as before, so no further event fires.
    box->setSelection(2, 5);
    box->setSelection(5, 2);
    EXPECT_EQ(changed.count(), 1);
    // "hello world\n" has length 12, so an end of 100 becomes 12, which includes the closing
    // break.
    box->setSelection(3, 100);  // clamped to the text length
    EXPECT_EQ(box->getSelectionEndIndex(), box->getText().length());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(r().getSelectionStart(), 3u);
}

TEST_F(RichEditboxSettings, SelectionLengthCountsFromTheCaretWhenNothingIsSelected) {
    box->setText("abcdefghij");
    box->setCaratIndex(4);
    // With nothing selected the length counts from the caret at 4, giving 4..7.
    box->setProperty("SelectionLength", "3");
    EXPECT_EQ(box->getSelectionStartIndex(), 4u);
    EXPECT_EQ(box->getSelectionEndIndex(), 7u);
    EXPECT_EQ(box->getProperty("SelectionStart"), "4");
    // The start moves to 1 and the length of 3 is kept, so the end becomes 4.
    box->setProperty("SelectionStart", "1");  // keeps the length
    EXPECT_EQ(box->getSelectionEndIndex(), 4u);
}

TEST_F(RichEditboxSettings, AReducedMaximumCutsTheTextAfterItsOwnEvent) {
    box->setText("abcdefgh");
    EventLog log;
    log.watch(*box, RichEditbox::EventMaximumTextLengthChanged);
    log.watch(*box, CEGUI::Window::EventTextChanged);
    // Cutting "abcdefgh\n" to three characters plus the break fires the maximum's own event before
    // the text change, in that order.
    box->setProperty("MaxTextLength", "3");
    EXPECT_EQ(box->getText(), "abc\n");
    EXPECT_EQ(log.names(), (std::vector<std::string>{"MaximumTextLengthChanged", "TextChanged"}));
    log.clear();
    box->setMaxTextLength(3);  // unchanged: nothing
    // Raising the maximum fires its event, but the text already fits, so no TextChanged follows.
    box->setMaxTextLength(10);  // longer: no cut, no text change
    EXPECT_EQ(log.names(), std::vector<std::string>{"MaximumTextLengthChanged"});
}

TEST_F(RichEditboxSettings, SettingEventsFireOnlyOnChange) {
    struct Case {
        const char* property;
        const char* value;
        // The event name is held by reference to RichEditbox's static event names, which outlive
        // the array.
        const CEGUI::String& event;
    };
    const Case cases[] = {
        {"ReadOnly", "True", RichEditbox::EventReadOnlyModeChanged},
        {"WordWrap", "False", RichEditbox::EventWordWrapModeChanged},
        {"ForceVertScrollbar", "True", RichEditbox::EventVertScrollbarModeChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        xtest::EventCounter fired(*box, c.event);
        // The second identical set must not fire, so a count of 1 shows that the event follows
        // only a real change.
        box->setProperty(c.property, c.value);
        box->setProperty(c.property, c.value);
        EXPECT_EQ(fired.count(), 1);
        EXPECT_EQ(box->getProperty(c.property), c.value);
    }
    xtest::EventCounter any(*box, RichEditbox::EventNamespace);
    box->setProperty("SingleLine", "True");  // no event, no redraw
    EXPECT_TRUE(box->isSingleLine());
}

TEST_F(RichEditboxSettings, TextRenderAreaNeedsTheRenderer) {
    // The asserted exception message names the window renderer module as the one that implements
    // the text area, so this window has none to answer.
    auto& bare = makeWindow<RichEditbox>(RichEditbox::WidgetTypeName, 0, 0, 100, 100);
    try {
        bare.getTextRenderArea();
        FAIL() << "no exception";
    } catch (const CEGUI::InvalidRequestException& e) {
        EXPECT_EQ(e.getMessage(),
                  "RichEditbox::getTextRenderArea - This function must be implemented by the window renderer module");
    }
    // Without a renderer the rendered half of caret and selection is skipped.
    bare.setText("abc");
    bare.setCaratIndex(2);
    bare.setSelection(0, 2);
    EXPECT_EQ(bare.getCaratIndex(), 2u);
    EXPECT_EQ(bare.getSelectionLength(), 2u);
}

TEST_F(RichEditboxSettings, OwnLinesFollowTheRawTextAndItsWordWrap) {
    // "one two three\n" is 14 code points, which fit the 288-pixel area unwrapped.
    box->setText("one two three\nfour");
    // Word-wrapped to the text area (288 px; ten pixels a character here): no wrap.
    ASSERT_EQ(box->getFormattedLines().size(), 2u);
    EXPECT_EQ(box->getFormattedLines()[0].d_length, 14u);  // the "\n" belongs to its line
    EXPECT_EQ(box->getFormattedLines()[1].d_startIdx, 14u);
    box->setText(std::string(40, 'x'));
    // Forty x's measure 400 pixels; 28 of them (280 px) fit, and the other 12 plus the closing
    // break form the second line.
    ASSERT_EQ(box->getFormattedLines().size(), 2u);  // a run wider than the line is cut
    EXPECT_EQ(box->getFormattedLines()[0].d_length, 28u);
    EXPECT_FLOAT_EQ(box->getFormattedLines()[0].d_extent, 280.0f);
    // A run over several lines after a short word, and words after its end.
    box->setText("ab " + std::string(100, 'x') + " cd");
    // "ab " takes 3 units (30 px) and the x's split 28+28+28+16; the last line holds 16 x's, " cd"
    // and the break, 20 units, 19 of which have width: 190 px.
    const size_t lengths[] = {3, 28, 28, 28, 20};
    const float extents[] = {30, 280, 280, 280, 190};
    ASSERT_EQ(box->getFormattedLines().size(), 5u);
    size_t start = 0;
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(box->getFormattedLines()[i].d_startIdx, start);
        EXPECT_EQ(box->getFormattedLines()[i].d_length, lengths[i]);
        EXPECT_FLOAT_EQ(box->getFormattedLines()[i].d_extent, extents[i]);
        start += lengths[i];
    }
    // Unwrapped, the whole text is one line, so the widest extent is the font's measure of the
    // whole text.
    box->setWordWrapping(false);
    EXPECT_EQ(box->getFormattedLines().size(), 1u);
    EXPECT_FLOAT_EQ(box->getWidestLineExtent(), h().font().getTextExtent(box->getText()));
}

// The exact font's glyphs, counting every glyph looked up.
class CountingFont : public CEGUI::PixmapFont {
public:
    // Maps printable ASCII 32..126 to images named by their decimal code point, each with the
    // harness's glyph advance, so measurements match the harness's exact font.
    CountingFont() : CEGUI::PixmapFont("Counting", "ExactFont", "*") {
        for (CEGUI::utf32 c = 32; c < 127; ++c)
            defineMapping(c, CEGUI::PropertyHelper<CEGUI::uint>::toString(c), cegui_harness::kGlyphAdvance);
    }
    // Mutable because findFontGlyph is const; the test resets it before each measured rewrap.
    mutable long lookups = 0;

protected:
    // Every glyph lookup passes through here, so the count covers all the measuring the font is
    // asked to do.
    const CEGUI::FontGlyph* findFontGlyph(const CEGUI::utf32 codepoint) const override {
        ++lookups;
        return CEGUI::PixmapFont::findFontGlyph(codepoint);
    }
};

TEST_F(RichEditboxSettings, OwnLinesOfARunCostWorkLinearInItsLength) {
    // Runs of letters without a blank cut into own lines of 28: cutting a line off
    // must not measure the rest of the run again, so twice the run costs about twice
    // the glyph lookups.
    CountingFont font;
    box->setFont(&font);
    long lookups[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The run is 3000 and then 6000 code points.
        const size_t n = 3000u << i;
        box->setText(std::string(n, 'w'));
        // Turning wrapping off and back on makes the box wrap the text again, so only that rewrap
        // is counted.
        box->setWordWrapping(false);
        font.lookups = 0;
        box->setWordWrapping(true);
        lookups[i] = font.lookups;
        // (n + 27) / 28 rounds n / 28 up: 3000 gives 108 lines, 107 full ones plus 4 w's and the
        // closing break.
        EXPECT_EQ(box->getFormattedLines().size(), (n + 27) / 28);
    }
    // 9/4 allows 2.25 times the first count, room above a linear doubling; a cost that grows with
    // the square of the run would give about four times.
    EXPECT_LE(lookups[1], lookups[0] * 9 / 4) << lookups[0] << " then " << lookups[1];
    // The harness font is put back before the local font goes out of scope.
    box->setFont(&h().font());
}

}  // namespace
