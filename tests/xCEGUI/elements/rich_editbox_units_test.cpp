// Window-text indices against the caret units of what the rich edit box draws: the
// whole text maps to the rendered string's caret count for every text (the markup
// fuzz corpora and hand-picked cases, plain and word-wrapped), and a click on a drawn
// glyph puts the caret right before that glyph's code point in the window text, also
// in lines made tall by an image and in padded pieces, where the caret is drawn at the
// glyph; a word in a new colour that does not fit the line wraps whole.
#include "rich_editbox_fixture.h"

#include "xCEGUI/elements/xRichTextIndex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <cmath>
#include <map>

namespace {

using RichEditUnits = xtest::RichEditboxTest;

const std::string kWideLink = "ab [il='1;" + std::string(40, 'w') + "'] cd";

// Texts whose units once disagreed with the rendered string.
const std::vector<std::string> kHandPicked = {
    "a\\[b]cd",
    "[an='a/b']xy",
    "[image = 'set:TaharezLook image:CloseButtonNormal']xy",
    kWideLink,
    "[il='1;aaaaaaaa']b",
    "x\\\\[nl='a']y\\[",
    "[q\\[b",
    "a[image='set:TaharezLook image:CloseButtonNormal']\n[colour='FFFF0000']\n[window='w']b",
    "[font='Nope']x[an='missing.tga'][hl2='1;two words']",
};

// Texts of the markup fuzz corpora, each byte one code point as the fuzzers read them
// (bytes from 0x80 are CJK code points); the edit-box corpus starts with nine bytes of
// settings and actions.
std::vector<CEGUI::String> corpusTexts() {
    std::vector<CEGUI::String> out;
    const std::pair<const char*, size_t> corpora[] = {
        {"fuzz_markup", 0}, {"fuzz_rich_edit_text", 0}, {"fuzz_rich_editbox", 9}};
    for (const auto& [name, skip] : corpora) {
        const std::filesystem::path dir = std::filesystem::path(QOZ_SOURCE_DIR) / "fuzz/corpus" / name;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            CEGUI::String text;
            for (size_t i = skip; i < bytes.size(); ++i) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                text += b < 0x80 ? CEGUI::utf32(b) : CEGUI::utf32(0x4E00 + b);
            }
            out.push_back(text);
        }
    }
    return out;
}

TEST_F(RichEditUnits, TheWholeTextCountsWhatItsRenderedStringCounts) {
    std::vector<CEGUI::String> texts = corpusTexts();
    ASSERT_GE(texts.size(), 10u);
    for (const std::string& t : kHandPicked) texts.push_back(t);

    struct Layout {
        const char* formatting;
        float width;
    };
    const Layout layouts[] = {{"LeftAligned", 300}, {"WordWrapLeftAligned", 300}, {"WordWrapLeftAligned", 60}};
    for (const Layout& l : layouts) {
        box->setProperty("HorzFormatting", l.formatting);
        box->setWidth(cegui_absdim(l.width));
        for (const CEGUI::String& text : texts) {
            box->setText(text);
            SCOPED_TRACE(std::string(l.formatting) + " " + std::to_string(int(l.width)) + ": " +
                         box->getText().c_str());
            EXPECT_EQ(r().textIndexToRenderIndex(box->getText().length()), r().getCharacterCount());
        }
    }
}

TEST_F(RichEditUnits, ClickingAGlyphPutsTheCaretBeforeItsCodePoint) {
    struct Case {
        std::string text;
        const char* formatting;
        char glyph;
        size_t caret;
    };
    const Case cases[] = {
        {"a\\[b]cd", "LeftAligned", 'c', 5},
        {"[an='a/b']xy", "LeftAligned", 'y', 11},
        {"[image = 'set:TaharezLook image:CloseButtonNormal']xy", "LeftAligned", 'y', 52},
        {kWideLink, "WordWrapLeftAligned", 'd', 54},
        {"x\\[nl='a']y", "LeftAligned", 'y', 10},
    };
    box->activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        box->setProperty("HorzFormatting", c.formatting);
        box->setText(c.text);
        box->setCaratIndex(0);  // the view at the start, whatever the last case left
        ASSERT_TRUE(clickGlyph(c.glyph));
        EXPECT_EQ(box->getCaratIndex(), c.caret);
        type("Z");
        std::string expected = c.text;
        expected.insert(c.caret, "Z");
        EXPECT_EQ(box->getText(), expected + "\n");
    }
}

TEST_F(RichEditUnits, EveryGlyphOfATallLineAnswersItsOwnIndex) {
    // The image makes the line 40 pixels high; the glyphs are drawn at its bottom.
    const std::string text =
        "ab[image-size='w:10 h:40'][image='set:TaharezLook image:CloseButtonNormal']cd";
    const size_t imageEnd = text.find("cd");
    box->activate();
    for (const char* formatting : {"LeftAligned", "WordWrapLeftAligned"}) {
        SCOPED_TRACE(formatting);
        box->setProperty("HorzFormatting", formatting);
        box->setText(text);
        const struct {
            char glyph;
            size_t caret;
        } cases[] = {{'a', 0}, {'b', 1}, {'c', imageEnd}, {'d', imageEnd + 1}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.glyph);
            ASSERT_TRUE(clickGlyph(c.glyph));
            EXPECT_EQ(box->getCaratIndex(), c.caret);
        }
        // And back: the point at each caret position, halfway down its line, answers
        // that caret's index.
        for (size_t unit = 0; unit < 5; ++unit) {
            const CEGUI::Vector2f p = r().getCaretPosition(unit);
            const float half = r().getLineHeightAt(unit) / 2;
            const CEGUI::Vector2f o = r().getTextOrigin();
            EXPECT_EQ(r().getRenderIndexAtPoint(CEGUI::Vector2f(o.d_x + p.d_x + 1, o.d_y + p.d_y + half)), unit)
                << unit;
        }
    }
}

TEST_F(RichEditUnits, PaddedPiecesTakeTheCaretWhereTheirGlyphsAreDrawn) {
    // A click on a glyph puts the caret before it, the caret is drawn where the typed
    // character then shows, and that character shows before the clicked glyph.
    const struct {
        const char* text;
        char glyph;
        const char* drawn;  // after typing Z
    } cases[] = {
        {"[left-padding='40']ab", 'a', "Zab"},
        {"[left-padding='40']ab", 'b', "aZb"},
        {"x[padding='l:30 t:0 r:0 b:0']ab", 'a', "xZab"},
        {"x[padding='l:30 t:0 r:0 b:0']ab", 'b', "xaZb"},
        {"[padding='l:12 t:3 r:7 b:2']abcd", 'c', "abZcd"},
        {"[padding='l:0 t:0 r:40 b:0']ab[padding='l:0 t:0 r:0 b:0']cd", 'c', "abZcd"},
        {"[padding='l:25 t:0 r:0 b:0'][nl='go']x", 'x', "goZx"},
        {"[padding='l:25 t:0 r:5 b:0'][image='set:TaharezLook image:CloseButtonNormal']x", 'x', "Zx"},
    };
    box->activate();
    for (const char* formatting : {"LeftAligned", "WordWrapLeftAligned"}) {
        box->setProperty("HorzFormatting", formatting);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(formatting) + " " + c.text + " " + c.glyph);
            box->setText(c.text);
            ASSERT_TRUE(clickGlyph(c.glyph));
            const auto caret = quadsOf("TaharezLook/EditBoxCaret");
            ASSERT_EQ(caret.size(), 1u);
            type("Z");
            EXPECT_EQ(drawnText(), c.drawn);
            for (const Glyph& g : glyphs()) {
                if (g.c == 'Z') {
                    EXPECT_FLOAT_EQ(std::round(g.rect.left()), caret.front().x());
                }
            }
        }
    }
}

TEST_F(RichEditUnits, AWordInANewColourThatDoesNotFitWrapsWhole) {
    box->setWidth(cegui_absdim(80));  // a text area of about 68 pixels
    box->setProperty("HorzFormatting", "WordWrapLeftAligned");
    box->setText("aaaa[colour='FFFF0000']bbbb cc");
    std::map<float, std::string> rows;
    for (const Glyph& g : glyphs()) rows[g.rect.top()] += g.c;
    std::vector<std::string> lines;
    for (const auto& [y, row] : rows) lines.push_back(row);
    EXPECT_EQ(lines, (std::vector<std::string>{"aaaa", "bbbb ", "cc"}));
}

}  // namespace
