// The word wrapper: it cuts ordinary text where the library's word wrapper cuts it, it
// measures every piece once however many lines it cuts, and a justified paragraph
// keeps the last line of each paragraph as it is.
#include <memory>
#include <string>
#include <vector>

#include <CEGUI/LeftAlignedRenderedString.h>
#include <CEGUI/RenderedStringWordWrapper.h>

#include "cegui_harness.h"
#include "rendered_string_dump.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/RichTextComponent.h"

using namespace cegui_harness;
using CEGUI::Vector2f;
using namespace xcegui;

namespace {

class WordWrap : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        ref = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "ref");
    }
    CEGUI::RenderedString stock(const char* text) {
        return stockParser.parse(text, &h().font(), nullptr);
    }

    CEGUI::BasicRenderedStringParser stockParser;
    CEGUI::Window* ref = nullptr;
};

constexpr float A = kGlyphAdvance, H = kLineSpacing;

// The lines of a rendered string as "|"-joined texts, leaving out empty pieces and
// empty lines (neither shows).
void addLines(const CEGUI::RenderedString& rs, std::vector<std::string>& out) {
    for (size_t l = 0; l < rs.getLineCount(); ++l) {
        std::string line;
        const auto& lines = rs.*dump::Fields::lines;
        for (size_t i = lines[l].first; i < lines[l].first + lines[l].second; ++i) {
            const std::string d = dump::describe(dump::piece(rs, i));
            if (d == "S()" || d == "T()") continue;
            line += (line.empty() ? "" : " ") + d;
        }
        if (!line.empty()) out.push_back(line);
    }
}

// The library's wrapper keeps one formatter per cut, each over a string of lines.
template <typename T>
struct StockLines : CEGUI::RenderedStringWordWrapper<T> {
    static constexpr auto formatters = &StockLines::d_lines;
};

TEST_F(WordWrap, OrdinaryTextIsCutWhereTheLibraryCutsIt) {
    const char* texts[] = {
        "ab cd ef gh ij",
        "hello world, how are you today? fine thanks",
        "a  b   c    d",
        "verylongwordwithoutblanks and then more words",
        "ab\ncd ef gh\n\nij kl mn op",
        "[colour='FFFF0000']red words [colour='FF00FF00']green words here",
        "x[image='TaharezLook/CloseButtonNormal'] after an image [image='TaharezLook/CloseButtonNormal']",
        "tab\tseparated\twords and\rreturns",
    };
    for (const char* text : texts) {
        const CEGUI::RenderedString rs = stock(text);
        for (float width : {0.0f, 25.0f, 45.0f, 60.0f, 95.0f, 130.0f, 500.0f}) {
            SCOPED_TRACE(std::string(text) + " at " + std::to_string(int(width)));
            CEGUI::RenderedStringWordWrapper<CEGUI::LeftAlignedRenderedString> theirs(rs);
            theirs.format(ref, CEGUI::Sizef(width, 100));
            std::vector<std::string> expected;
            for (const CEGUI::FormattedRenderedString* f : theirs.*StockLines<CEGUI::LeftAlignedRenderedString>::formatters)
                addLines(f->getRenderedString(), expected);

            CaretWordWrapper<LeftAlignedCaretString> ours(rs);
            ours.format(ref, CEGUI::Sizef(width, 100));
            std::vector<std::string> got;
            addLines(ours.getWrappedString(), got);
            EXPECT_EQ(got, expected);
            EXPECT_FLOAT_EQ(ours.getVerticalExtent(ref), theirs.getVerticalExtent(ref));
        }
    }
}

// A piece that counts how often it is measured.
class CountedPiece : public RichTextComponent {
public:
    CountedPiece(const CEGUI::String& text, const CEGUI::Font* font, bool splits, int& count)
        : RichTextComponent(text, font), d_splits(splits), d_count(&count) {}
    CEGUI::Sizef getPixelSize(const CEGUI::Window* ref) const override {
        ++*d_count;
        return RichTextComponent::getPixelSize(ref);
    }
    bool canSplit() const override { return d_splits; }
    CountedPiece* clone() const override { return new CountedPiece(*this); }

private:
    bool d_splits;
    int* d_count;
};

TEST_F(WordWrap, EveryPieceIsMeasuredOnceHoweverManyLinesItMakes) {
    // One run of 2000 letters cut into 400 lines, and 300 pieces that cannot be cut,
    // two a line: the rest of the line is not measured again for every line cut off.
    int count = 0;
    CEGUI::RenderedString run;
    run.appendComponent(CountedPiece(CEGUI::String(2000, 'w'), &h().font(), true, count));
    CEGUI::RenderedString pieces;
    for (int i = 0; i < 300; ++i) pieces.appendComponent(CountedPiece("ab", &h().font(), false, count));
    struct Case {
        const CEGUI::RenderedString& rs;
        size_t pieces, lines;
    };
    for (const Case& c : {Case{run, 1, 400}, Case{pieces, 300, 150}}) {
        CaretWordWrapper<LeftAlignedCaretString> f(c.rs);
        count = 0;
        f.format(ref, CEGUI::Sizef(5 * A + 5, 100));
        EXPECT_EQ(f.getFormattedLineCount(), c.lines);
        EXPECT_LE(count, int(2 * c.pieces));
        EXPECT_EQ(f.getCharacterCount(ref), 2000u - 1400u * (c.pieces > 1));  // "ab" x 300
    }
}

TEST_F(WordWrap, JustifiedTextStretchesOnlyTheLinesItCut) {
    // "ab cd" is a whole paragraph and stays as it is; "ef gh ij" is cut after "ef gh",
    // which is stretched to the width, and its last line "ij" stays as it is.
    CEGUI::RenderedString rs;
    rs.appendComponent(RichTextComponent("ab cd", &h().font()));
    rs.appendLineBreak();
    rs.appendComponent(RichTextComponent("ef gh ij", &h().font()));
    CaretWordWrapper<JustifiedCaretString> f(rs);
    f.format(ref, CEGUI::Sizef(6 * A, 100));
    ASSERT_EQ(f.getFormattedLineCount(), 3u);
    auto buf = h().newBuffer();
    f.draw(ref, *buf, Vector2f(0, 0), nullptr, nullptr);
    float d = -1, g = -1;
    for (const Quad& q : buf->quads()) {
        if (q.imageName() == "ExactFont/100" && q.y() == 0) d = q.x();  // 'd' on line 0
        if (q.imageName() == "ExactFont/103" && q.y() == H) g = q.x();  // 'g' on line 1
    }
    EXPECT_FLOAT_EQ(d, 4 * A);       // as it is
    EXPECT_FLOAT_EQ(g, 3 * A + A);   // one space stretched by the free 10 pixels
}

} // namespace
