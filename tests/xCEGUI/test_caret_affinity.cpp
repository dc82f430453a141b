// The two places of an index at a wrapped cut: with EndOfRow the caret place is what
// the separate line, position and height queries give; with StartOfRow only indices at
// a cut move, to the start of the lower row. Line breaks of the text are no cuts.
#include <algorithm>
#include <iterator>

#include "cegui_harness.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/RichStringParser.h"

using namespace cegui_harness;
using CEGUI::Vector2f;
using namespace xcegui;

namespace {

class CaretAffinityTest : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        ref = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "ref");
    }
    RichStringParser parser;
    CEGUI::Window* ref = nullptr;
};

constexpr float A = kGlyphAdvance, H = kLineSpacing;

TEST_F(CaretAffinityTest, OnlyIndicesAtACutHaveTwoPlaces) {
    // 45 pixels wide: rows "abcd" | "efg" (cut at index 4), a line break, "hijk" | "lm"
    // (cut at 12).
    const CEGUI::RenderedString rs = parser.parse("abcdefg\nhijklm", &h().font(), nullptr, ref);
    CaretWordWrapper<LeftAlignedCaretString> f(rs);
    f.format(ref, CEGUI::Sizef(45, 500));
    ASSERT_EQ(f.getCharacterCount(ref), 14u);
    const size_t cuts[] = {4, 12};
    for (size_t i = 0; i <= 15; ++i) {
        SCOPED_TRACE(i);
        const CaretPlace end = f.getCaretPlace(ref, i, CaretAffinity::EndOfRow);
        EXPECT_EQ(end.line, f.getLineForIndex(ref, i));
        EXPECT_EQ(end.position, f.getCaretPosition(ref, i));
        EXPECT_FLOAT_EQ(end.height, f.getLineHeightAt(ref, i));
        const CaretPlace start = f.getCaretPlace(ref, i, CaretAffinity::StartOfRow);
        if (std::find(std::begin(cuts), std::end(cuts), i) != std::end(cuts)) {
            EXPECT_EQ(start.line, end.line + 1);
            EXPECT_EQ(start.position, Vector2f(0, end.position.d_y + H));
            EXPECT_FLOAT_EQ(start.height, H);
        } else {
            EXPECT_EQ(start.line, end.line);
            EXPECT_EQ(start.position, end.position);
            EXPECT_FLOAT_EQ(start.height, end.height);
        }
    }
    EXPECT_EQ(f.getCaretPlace(ref, 4, CaretAffinity::EndOfRow).position, Vector2f(4 * A, 0));
    EXPECT_EQ(f.getCaretPlace(ref, 4, CaretAffinity::StartOfRow).position, Vector2f(0, H));
    // The end of a paragraph is no cut: the index before its line break stays on its row.
    EXPECT_EQ(f.getCaretPlace(ref, 7, CaretAffinity::StartOfRow).position, Vector2f(3 * A, H));
    // Layouts that cut nothing place every index once.
    LeftAlignedCaretString plain(rs);
    plain.format(ref, CEGUI::Sizef(45, 500));
    for (size_t i = 0; i <= 15; ++i)
        EXPECT_EQ(plain.getCaretPlace(ref, i, CaretAffinity::StartOfRow).position, plain.getCaretPosition(ref, i));
}

} // namespace
