// Caret and hit-test queries: caret units of text, image and link pieces, line breaks
// as one unit each, the left-aligned layout and its word-wrapped form agreeing, and the
// constant answers of the layouts without caret support.
#include <memory>
#include <random>

#include "cegui_harness.h"
#include "rendered_string_dump.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/LinkComponent.h"
#include "xCEGUI/RichStringParser.h"
#include "xCEGUI/RichTextComponent.h"

using namespace cegui_harness;
using CEGUI::Vector2f;
using namespace xcegui;

namespace {

// Fixture for the caret queries: SetUp creates a fresh "ref" window that every query passes as the
// window to measure against. markup() turns a tagged string into pieces through RichStringParser,
// and text() builds one RichTextComponent in the harness font.
class Caret : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        // This runs after HarnessTest::SetUp, because it needs the WindowManager singleton that
        // the harness sets up.
        ref = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "ref");
    }
    CEGUI::RenderedString markup(const char* text) {
        // The nullptr is the initial colour rectangle, so the parsed pieces start with no colours
        // of their own.
        return parser.parse(text, &h().font(), nullptr, ref);
    }
    RichTextComponent text(const char* t) { return RichTextComponent(t, &h().font()); }

    RichStringParser parser;
    CEGUI::Window* ref = nullptr;
};

// Glyphs advance 10 pixels and lines are 16 pixels high (see the harness).
constexpr float A = kGlyphAdvance, H = kLineSpacing;

} // namespace

TEST_F(Caret, TwoLinesCountTheBreakAsOneUnit) {
    const CEGUI::RenderedString rs = markup("ab\ncd");
    LeftAlignedCaretString f(rs);
    f.format(ref, CEGUI::Sizef(500, 500));
    EXPECT_EQ(f.getCharacterCount(ref), 5u);
    struct Case { size_t index; size_t line; Vector2f pos; float height; };
    const Case cases[] = {
        {0, 0, {0, 0}, H},     {1, 0, {A, 0}, H},     {2, 0, {2 * A, 0}, H},
        {3, 1, {0, H}, H},     {4, 1, {A, H}, H},     {5, 1, {2 * A, H}, H},
        {6, 1, {0, 2 * H}, 1}, {99, 1, {0, 2 * H}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(f.getLineForIndex(ref, c.index), c.line);
        EXPECT_EQ(f.getCaretPosition(ref, c.index), c.pos);
        EXPECT_FLOAT_EQ(f.getLineHeightAt(ref, c.index), c.height);
    }
    EXPECT_FLOAT_EQ(getLineExtentAt(rs, ref, 0, 1).d_width, A);
    EXPECT_FLOAT_EQ(getLineExtentAt(rs, ref, 0, 1).d_height, 0);
    EXPECT_EQ(getLineCharacterCount(rs, ref, 1), 2u);
}

TEST_F(Caret, PointsToIndices) {
    const CEGUI::RenderedString rs = markup("ab\nabcd");
    LeftAlignedCaretString f(rs);
    f.format(ref, CEGUI::Sizef(500, 500));
    struct Case { Vector2f point; size_t index; bool inside; };
    const Case cases[] = {
        {{0, 0}, 0, true},   {{5, 5}, 0, true},     {{12, 5}, 1, true},
        {{19.5f, 5}, 1, true},
        {{20, 5}, 2, true},  // the right edge of a line is inside it
        {{30, 5}, 2, false}, // right of a short line above a longer one: its end
        {{-5, 5}, 0, true},  // left of the text: the line's start
        {{5, 16}, 0, true},  // the bottom edge belongs to the line above
        {{5, 17}, 3, true},  {{35, 20}, 6, true},  {{100, 20}, 7, false},
        {{5, 100}, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.d_x << "," << c.point.d_y);
        EXPECT_EQ(f.getIndexAtPoint(ref, c.point), c.index);
        EXPECT_EQ(f.isPointInside(ref, c.point), c.inside);
    }
}

// The string is "ab" (x 0..20), then a 7-pixel image (20..27), then the link "hello" (27..77),
// then "x" (77..87). The string counts 2 + 1 + 1 + 1 = 5 units, so the link is a single unit here
// even though pieceCaretLength reports 5 for it.
TEST_F(Caret, ImageAndLinkPiecesAreOneUnitEach) {
    CEGUI::Image& img = h().defineImage("Caret/Img", 7, 9);
    CEGUI::RenderedString rs;
    rs.appendComponent(text("ab"));
    CEGUI::RenderedStringImageComponent image(&img);
    rs.appendComponent(image);
    RenderedStringLinkComponent link("hello", kExactFontName);
    link.setOwnerWindow(ref);
    rs.appendComponent(link);
    rs.appendComponent(text("x"));
    EXPECT_EQ(getCharacterCount(rs, ref), 5u);
    // Inside the image, extent 0 is its left edge and extent 1 is its full width of 7.
    EXPECT_FLOAT_EQ(pieceTextExtentAt(image, ref, 0), 0);
    EXPECT_FLOAT_EQ(pieceTextExtentAt(image, ref, 1), 7);
    EXPECT_EQ(pieceCaretLength(image), 1u);
    EXPECT_EQ(pieceCaretLength(link), 5u);
    // Extent 1 of the link already covers all five of its glyphs, 5A = 50.
    EXPECT_FLOAT_EQ(link.getTextExtentAt(ref, 1), 5 * A);

    struct Case { size_t index; float x; };
    // Index 4 follows the whole link: 2A + 7 + 5A = 77. Index 5 adds the one glyph of "x".
    const Case positions[] = {{2, 2 * A}, {3, 2 * A + 7}, {4, 7 * A + 7}, {5, 8 * A + 7}};
    for (const Case& c : positions)
        EXPECT_FLOAT_EQ(getCaretPosition(rs, ref, c.index).d_x, c.x) << c.index;

    // x = 22 lies on the image (20..27), x = 30 three pixels into the link, x = 52 twenty-five
    // pixels into it, and x = 80 on "x".
    struct Hit { float x; size_t index; };
    const Hit hits[] = {
        {22, 2},            // on the image
        {2 * A + 7 + 3, 3}, // on the link's first glyph: before it
        {2 * A + 7 + 25, 4},// inside the link: after it, never inside
        {7 * A + 7 + 3, 4}, // on "x"
    };
    for (const Hit& c : hits) EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(c.x, 5)), c.index) << c.x;
}

// The widget window is 12 by 8 pixels and counts as one unit between "a" and "b". The caret after
// it lies at A + 12 = 22.
TEST_F(Caret, WidgetPiecesAreOneUnitLikeImages) {
    CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "w");
    w->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 12),
                            CEGUI::UDim(0, 8)));
    ref->addChild(w);
    CEGUI::RenderedString rs;
    rs.appendComponent(text("a"));
    rs.appendComponent(CEGUI::RenderedStringWidgetComponent(w));
    rs.appendComponent(text("b"));
    EXPECT_EQ(getCharacterCount(rs, ref), 3u);
    EXPECT_FLOAT_EQ(getCaretPosition(rs, ref, 2).d_x, A + 12);
    // x = A + 6 = 16 lies on the widget (10..22), so it answers index 1, before the widget.
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(A + 6, 5)), 1u);
    // The widget is drawn at the bottom of the 16-pixel line (8 to 16): a point on it,
    // and one above it in the same line, answer the index before it.
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(A + 6, 12)), 1u);
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(A + 6, 2)), 1u);
}

// A piece built by hand with a negative height (markup keeps sizes non-negative): a
// point on it answers the index before or after it, and one on the next piece that
// piece's index.
TEST_F(Caret, APieceOfNegativeHeightAnswersTheHitTest) {
    CEGUI::Image& img = h().defineImage("Caret/Flat", 7, 9);
    CEGUI::RenderedString rs;
    rs.appendComponent(text("a"));
    CEGUI::RenderedStringImageComponent image(&img);
    image.setSize(CEGUI::Sizef(40, -40));
    rs.appendComponent(image);
    rs.appendComponent(text("b"));
    // With a 40-pixel width the image spans x 10..50. The point at x = 15 is on it, and either
    // neighbouring index is accepted.
    const size_t onImage = getIndexAtPoint(rs, ref, Vector2f(A + 5, 5));
    EXPECT_TRUE(onImage == 1u || onImage == 2u) << onImage;
    // x = A + 42 = 52 lies on "b" (50..60), so it answers index 2, before "b".
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(A + 42, 5)), 2u);
}

// "ab" with 10 pixels of right padding spans x 0..30, and "cd" follows at 30..50.
TEST_F(Caret, ClickInARightPaddingStaysInsideThePiece) {
    CEGUI::RenderedString rs;
    RichTextComponent padded = text("ab");
    padded.setPadding(CEGUI::Rectf(0, 0, 10, 0));
    rs.appendComponent(padded);
    rs.appendComponent(text("cd"));
    // x = 25 is in the padding and gives the padded piece's end, 2. x = 31 is on "c" and also
    // answers 2, before "c". x = 41 is on "d" and answers 3.
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(25, 5)), 2u);
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(31, 5)), 2u);
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(41, 5)), 3u);

    // The piece's own search: below or right of its pixel size (text plus padding) is 0.
    RichTextComponent all = text("ab");
    // The padding is left 1, top 2, right 3, bottom 4. This gives a width of 20 + 1 + 3 = 24 and a
    // height of 16 + 2 + 4 = 22.
    all.setPadding(CEGUI::Rectf(1, 2, 3, 4));
    ASSERT_EQ(all.getPixelSize(ref), CEGUI::Sizef(2 * A + 4, H + 6));
    struct Case { Vector2f point; size_t index; };
    // The glyphs start after the 1-pixel left padding: x = 5 lies on a (1..11) and x = 15 on b
    // (11..21). x = 23.5 and x = 24 are in the right padding or on its edge and answer the end, 2.
    // x = 24.5 is past the width and falls back to 0, as do points below or left.
    const Case cases[] = {{{5, 5}, 0},   {{15, 5}, 1},       {{23.5f, 5}, 2}, {{24, 5}, 2},
                          {{24.5f, 5}, 0}, {{5, H + 6}, 0}, {{5, H + 6.5f}, 0}, {{-1, 5}, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(all.getIndexAtPoint(ref, c.point), c.index) << c.point.d_x << "," << c.point.d_y;
    // y = 22 is the bottom edge and still lies inside, so x = 15 answers 1. Half a pixel lower, at
    // y = 22.5, the answer is 0.
    EXPECT_EQ(all.getIndexAtPoint(ref, Vector2f(15, H + 6)), 1u);
    EXPECT_EQ(all.getIndexAtPoint(ref, Vector2f(15, H + 6.5f)), 0u);
}

TEST_F(Caret, LinesOfDifferentHeights) {
    CEGUI::Image& tall = h().defineImage("Caret/Tall", 5, 30);
    CEGUI::RenderedString rs;
    rs.appendComponent(text("a"));
    rs.appendLineBreak();
    rs.appendComponent(CEGUI::RenderedStringImageComponent(&tall));
    EXPECT_EQ(getCharacterCount(rs, ref), 3u);
    EXPECT_FLOAT_EQ(getLineHeightAt(rs, ref, 1), H);
    EXPECT_FLOAT_EQ(getLineHeightAt(rs, ref, 2), 30);
    EXPECT_FLOAT_EQ(getLineHeightAt(rs, ref, 3), 30);
    EXPECT_FLOAT_EQ(getLineHeightAt(rs, ref, 4), 1);
    // The caret past the end lies below both lines: y = 16 + 30 = 46.
    EXPECT_EQ(getCaretPosition(rs, ref, 4), Vector2f(0, H + 30));
    // y = 40 falls inside the image line (16..46). x = 1 is on the image and gives 2; x = 6 is
    // past its 5-pixel width and gives the end, 3.
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(1, 40)), 2u);
    EXPECT_EQ(getIndexAtPoint(rs, ref, Vector2f(6, 40)), 3u);
}

// The stock parser yields plain text pieces (S) rather than outlined ones (T). Their caret
// positions and hits must still match, checked at points along the diagonal (0,0), (4,4) …
// (24,24).
TEST_F(Caret, StockPiecesAnswerTheSameQueries) {
    CEGUI::BasicRenderedStringParser stock;
    const CEGUI::RenderedString theirs = stock.parse("ab\ncd", &h().font(), nullptr);
    const CEGUI::RenderedString ours = markup("ab\ncd");
    EXPECT_EQ(dump::describe(theirs), "S(ab) / S(cd)");
    for (size_t i = 0; i <= 6; ++i) {
        EXPECT_EQ(getCaretPosition(theirs, ref, i), getCaretPosition(ours, ref, i)) << i;
        EXPECT_EQ(getIndexAtPoint(theirs, ref, Vector2f(float(i) * 4, float(i) * 4)),
                  getIndexAtPoint(ours, ref, Vector2f(float(i) * 4, float(i) * 4)));
    }
}

// At 25 pixels wide a row holds at most two glyphs. The line count is only required to stay
// between 1 and 42.
TEST_F(Caret, WordWrapperEndsOnBlankRunsWiderThanTheLine) {
    // Blank runs wider than the line, at the end of a piece and inside it: the
    // wrapper must move on at every cut instead of cutting nothing forever.
    for (const char* text : {"a                                        ",
                             "a                                        b",
                             "                                        "}) {
        SCOPED_TRACE(text);
        const CEGUI::RenderedString rs = markup(text);
        CaretWordWrapper<LeftAlignedCaretString> f(rs);
        f.format(ref, CEGUI::Sizef(25, 500));
        EXPECT_GE(f.getFormattedLineCount(), 1u);
        EXPECT_LE(f.getFormattedLineCount(), 42u);
    }
}

// "ab " is 30 pixels wide, which is more than 25, so the rows are "ab" and "cd". The blank is not
// a unit, leaving 4 units. Index 2 ends row 0, and index 3 lies after "c" at (A, H).
TEST_F(Caret, WordWrapperAddsNoUnitPerWrappedLine) {
    const CEGUI::RenderedString rs = markup("ab cd");
    CaretWordWrapper<LeftAlignedCaretString> f(rs);
    f.format(ref, CEGUI::Sizef(25, 500));
    ASSERT_EQ(f.getFormattedLineCount(), 2u);
    EXPECT_EQ(f.getCharacterCount(ref), 4u);
    struct Case { size_t index; size_t line; Vector2f pos; float height; };
    const Case cases[] = {
        {0, 0, {0, 0}, H}, {2, 0, {2 * A, 0}, H}, {3, 1, {A, H}, H}, {4, 1, {2 * A, H}, H},
        {5, 0, {0, 2 * H}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(f.getLineForIndex(ref, c.index), c.line);
        EXPECT_EQ(f.getCaretPosition(ref, c.index), c.pos);
        EXPECT_FLOAT_EQ(f.getLineHeightAt(ref, c.index), c.height);
    }
    // (12, 20) lies on "d" (10..20) in row 1, so it answers 3, before "d".
    EXPECT_EQ(f.getIndexAtPoint(ref, Vector2f(12, 20)), 3u);
    EXPECT_EQ(f.getIndexAtPoint(ref, Vector2f(12, 200)), 4u);
    EXPECT_TRUE(f.isPointInside(ref, Vector2f(12, 20)));
    EXPECT_FALSE(f.isPointInside(ref, Vector2f(12, 40)));
    // With an argument of 1 the extents are 2A wide and H high. With 2 they are 0 wide and 2H
    // high.
    EXPECT_FLOAT_EQ(f.getHorizontalExtent(ref, 1), 2 * A);
    EXPECT_FLOAT_EQ(f.getHorizontalExtent(ref, 2), 0);
    EXPECT_FLOAT_EQ(f.getVerticalExtent(ref, 1), H);
    EXPECT_FLOAT_EQ(f.getVerticalExtent(ref, 2), 2 * H);
}

TEST_F(Caret, WrappedAndPlainLayoutsAgreeOnLineBreaks) {
    // With 500 pixels nothing wraps, so the wrapper and the plain layout must agree on every index
    // up to the count. The second text adds an empty line and a trailing break.
    for (const char* text : {"ab\ncde\nf", "ab\ncde\n\nf\n"}) {
        SCOPED_TRACE(text);
        const CEGUI::RenderedString rs = markup(text);
        LeftAlignedCaretString plain(rs);
        plain.format(ref, CEGUI::Sizef(500, 500));
        CaretWordWrapper<LeftAlignedCaretString> wrapped(rs);
        wrapped.format(ref, CEGUI::Sizef(500, 500));
        ASSERT_EQ(plain.getCharacterCount(ref), wrapped.getCharacterCount(ref));
        for (size_t i = 0; i <= plain.getCharacterCount(ref); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(plain.getCaretPosition(ref, i), wrapped.getCaretPosition(ref, i));
            EXPECT_EQ(plain.getLineForIndex(ref, i), wrapped.getLineForIndex(ref, i));
            EXPECT_EQ(plain.getLineHeightAt(ref, i), wrapped.getLineHeightAt(ref, i));
            // Each probe point is one pixel right of and below the caret, inside the glyph or line
            // it starts.
            const Vector2f p = plain.getCaretPosition(ref, i) + Vector2f(1, 1);
            EXPECT_EQ(plain.getIndexAtPoint(ref, p), wrapped.getIndexAtPoint(ref, p));
        }
    }
    // Round trip from caret position to index (every line has text).
    const CEGUI::RenderedString rs = markup("ab\ncde\nf");
    LeftAlignedCaretString plain(rs);
    for (size_t i = 0; i <= plain.getCharacterCount(ref); ++i)
        EXPECT_EQ(plain.getIndexAtPoint(ref, plain.getCaretPosition(ref, i) + Vector2f(1, 1)), i);
    // The library lays an empty line out 0 pixels high: its caret has no height.
    const CEGUI::RenderedString gap = markup("ab\n\nc");
    // In "ab\n\nc", indices 3 and 4 both sit at (0, H) because the empty line between them adds no
    // height.
    EXPECT_EQ(getCaretPosition(gap, ref, 3), Vector2f(0, H));
    EXPECT_FLOAT_EQ(getLineHeightAt(gap, ref, 3), 0);
    EXPECT_EQ(getCaretPosition(gap, ref, 4), Vector2f(0, H));
}

// caretOf finds the caret interface of the centred, right-aligned and justified layouts. Those
// layouts report no units, zero positions and height 1, yet their vertical extent matches the
// layout's own.
TEST_F(Caret, LayoutsWithoutCaretSupportAnswerConstants) {
    const CEGUI::RenderedString rs = markup("ab cd\nef");
    std::unique_ptr<CEGUI::FormattedRenderedString> layouts[] = {
        std::make_unique<CentredCaretString>(rs), std::make_unique<RightAlignedCaretString>(rs),
        std::make_unique<JustifiedCaretString>(rs)};
    for (auto& l : layouts) {
        l->format(ref, CEGUI::Sizef(100, 100));
        const CaretFormatter* c = caretOf(l.get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getCharacterCount(ref), 0u);
        EXPECT_EQ(c->getCaretPosition(ref, 3), Vector2f(0, 0));
        EXPECT_EQ(c->getLineForIndex(ref, 3), 0u);
        EXPECT_EQ(c->getIndexAtPoint(ref, Vector2f(5, 5)), 0u);
        EXPECT_FLOAT_EQ(c->getLineHeightAt(ref, 3), 1);
        EXPECT_FALSE(c->isPointInside(ref, Vector2f(5, 5)));
        EXPECT_FLOAT_EQ(c->getVerticalExtent(ref, 1), l->getVerticalExtent(ref));
    }
    std::unique_ptr<CEGUI::FormattedRenderedString> wrapped[] = {
        std::make_unique<CaretWordWrapper<CentredCaretString>>(rs),
        std::make_unique<CaretWordWrapper<RightAlignedCaretString>>(rs),
        std::make_unique<CaretWordWrapper<JustifiedCaretString>>(rs)};
    for (auto& l : wrapped) {
        // At 35 pixels, "ab cd" wraps. An index past the zero-unit count then sits at x 0, at the
        // bottom of the layout's vertical extent.
        l->format(ref, CEGUI::Sizef(35, 100));
        const CaretFormatter* c = caretOf(l.get());
        EXPECT_EQ(c->getCharacterCount(ref), 0u);
        EXPECT_EQ(c->getCaretPosition(ref, 0), Vector2f(0, 0));
        EXPECT_EQ(c->getCaretPosition(ref, 2), Vector2f(0, l->getVerticalExtent(ref)));
        EXPECT_EQ(caretOf(nullptr), nullptr);
    }
}

// At 55 pixels the rows are "ab cd" and "ef gh", each 50 pixels wide. Justifying the first row
// spreads the 5 spare pixels over its one space.
TEST_F(Caret, JustifiedParagraphKeepsItsLastLineUnjustified) {
    const CEGUI::RenderedString rs = markup("ab cd ef gh");
    CaretWordWrapper<JustifiedCaretString> f(rs);
    f.format(ref, CEGUI::Sizef(55, 100));
    ASSERT_EQ(f.getFormattedLineCount(), 2u);
    auto buf = h().newBuffer();
    f.draw(ref, *buf, Vector2f(0, 0), nullptr, nullptr);
    const auto q = buf->quads();
    // Each glyph is drawn five times (outline); the last quad of each line's text is
    // its last glyph in the text colour.
    float firstLineD = -1, lastH = -1;
    // Several quads share each glyph and line, so the loop keeps the x of the last match. The
    // ExactFont/100 quad at y 0 belongs to row 0, and the ExactFont/104 quad at y H to row 1.
    for (const Quad& g : q) {
        if (g.imageName() == "ExactFont/100" && g.y() == 0) firstLineD = g.x();
        if (g.imageName() == "ExactFont/104" && g.y() == H) lastH = g.x();
    }
    EXPECT_FLOAT_EQ(firstLineD, 4 * A + 5);  // one space stretched by 5 pixels
    EXPECT_FLOAT_EQ(lastH, 4 * A);           // the last line as it is
}

// A fixed seed of 7 makes the 40 random strings the same on every run. x goes from 3 pixels left
// of the text to 12 pixels past its end, in half-pixel steps.
TEST_F(Caret, OnePassHitTestMatchesThePrefixSearch) {
    std::mt19937 rng(7);
    const CEGUI::utf32 alphabet[] = {'a', ' ', 'W', 0x4E2D, 0x4E2E /* no glyph */, 0xE9};
    for (int round = 0; round < 40; ++round) {
        CEGUI::String s;
        const int len = int(rng() % 12);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % 6];
        for (float x = -3; x < float(len) * A + 12; x += 0.5f) {
            size_t expect = s.length();
            // The reference result is the first prefix whose extent exceeds x, minus one, or the
            // full length if none does. For "ab" and x = 15, "a" measures 10 and "ab" measures 20
            // > 15, so the answer is 1. For x = -3, even the empty prefix exceeds x, so the answer
            // is 0.
            for (size_t i = 0; i <= s.length(); ++i)
                if (h().font().getTextExtent(s.substr(0, i)) > x) {
                    expect = i ? i - 1 : 0;
                    break;
                }
            ASSERT_EQ(textIndexAtX(h().font(), s, x), expect) << round << " " << x;
        }
    }
}
