// Glyph runs with underline, the outlined variant, the global image set and the
// helpers with this program's error texts, measured on the recorded quads.
#include <fstream>
#include <stdexcept>
#include <string>

#include "cegui_harness.h"
#include "support/child.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/RichTextComponent.h"
#include "xCEGUI/TextDrawing.h"

using namespace cegui_harness;
using CEGUI::Colour;
using CEGUI::ColourRect;
using CEGUI::Vector2f;

namespace {

// Fixture for drawing tests; quads are recorded by the harness buffers, so each test checks
// positions, sizes, image names and corner colours of what was drawn.
class TextDrawing : public HarnessTest {
protected:
    // Tests that want an underline call this before drawing; without the image defined, drawText
    // draws the glyphs alone.
    void defineUnderline() { h().defineImage(xcegui::kUnderlineImageName, 4, 2); }
};

// Reads the bytes as UTF-8, so a multi-byte sequence becomes one code point of the string rather
// than several.
CEGUI::String u8(const char* s) { return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(s)); }

} // namespace

// With underline off, drawText must give the same quads as the library's Font::drawText, in the
// same order, for every case.
TEST_F(TextDrawing, PlainRunMatchesTheLibraryGlyphForGlyph) {
    struct Case { const char* text; float x, y, spaceExtra, xScale, yScale; };
    // The cases vary the pen position, the extra width given to spaces and both scales, and
    // include a code point with no glyph and the empty text.
    const Case cases[] = {
        {"ab", 5, 7, 0, 1, 1},
        {"a b  c", 0, 0, 3.5f, 1, 1},
        {"xy", 10, 20, 0, 2, 0.5f},
        {"\xE4\xB8\xAD\xE6\x96\x87!", 1, 1, 0, 1, 3},   // code points, not bytes
        {"a\xE4\xB8\xAE" "b", 0, 0, 0, 1, 1},           // no glyph: skipped, pen stays
        {"", 3, 3, 0, 1, 1},
    };
    // The four corners differ, so comparing the top-right corner of each quad would show corners
    // taken in the wrong order.
    const ColourRect cols(Colour(0.2f, 0.4f, 0.6f, 0.8f), Colour(1, 0, 0, 1), Colour(0, 1, 0, 1),
                          Colour(0, 0, 1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto ours = h().newBuffer();
        auto stock = h().newBuffer();
        xcegui::drawText(h().font(), *ours, u8(c.text), Vector2f(c.x, c.y), nullptr, cols,
                         c.spaceExtra, c.xScale, c.yScale, false);
        h().font().drawText(*stock, u8(c.text), Vector2f(c.x, c.y), nullptr, cols, c.spaceExtra,
                            c.xScale, c.yScale);
        const auto a = ours->quads(), b = stock->quads();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].rect, b[i].rect) << i;
            EXPECT_EQ(a[i].imageName(), b[i].imageName());
            EXPECT_EQ(a[i].topRight.getARGB(), b[i].topRight.getARGB());
        }
    }
}

// Four code points: 'a', a space, one with no glyph, 'b'. The literal is split so that 'b' is not
// read as part of the hex escape before it.
TEST_F(TextDrawing, SpaceExtraAndMissingGlyphsMoveThePen) {
    auto buf = h().newBuffer();
    xcegui::drawText(h().font(), *buf, u8("a \xE4\xB8\xAE" "b"), Vector2f(0, 0), nullptr,
                     ColourRect(), 5.0f);
    const auto q = buf->quads();
    ASSERT_EQ(q.size(), 3u);
    // Traced: 'a' advances one glyph, the space one glyph plus the 5 extra, the missing glyph
    // nothing; so 'b' starts at 2 * kGlyphAdvance + 5.
    EXPECT_FLOAT_EQ(q[2].x(), 2 * kGlyphAdvance + 5.0f);
}

// Each glyph is followed by its underline quad: same x, top at the pen's y plus the ascender plus
// 2, glyph width plus 2 wide, 2 high, in the text's colour.
TEST_F(TextDrawing, UnderlinePiecesSitTwoPixelsBelowTheBaselineAndTwoWider) {
    defineUnderline();
    auto buf = h().newBuffer();
    const ColourRect cols(Colour(1, 0, 0, 1));
    xcegui::drawText(h().font(), *buf, "ab", Vector2f(5, 7), nullptr, cols, 0, 1, 1, true);
    const auto q = buf->quads();
    ASSERT_EQ(q.size(), 4u);
    // Even indices hold the glyphs, odd ones the underline drawn after each.
    for (int g = 0; g < 2; ++g) {
        const Quad& glyph = q[size_t(2 * g)];
        const Quad& line = q[size_t(2 * g + 1)];
        EXPECT_EQ(line.imageName(), "TarvexLook/UnderLine");
        EXPECT_FLOAT_EQ(line.x(), glyph.x());
        EXPECT_FLOAT_EQ(line.y(), 7 + kAscender + 2);
        EXPECT_FLOAT_EQ(line.width(), kGlyphWidth + 2);
        EXPECT_FLOAT_EQ(line.height(), 2);
        EXPECT_EQ(line.topLeft.getARGB(), 0xFFFF0000u);
    }
    // The second glyph starts one advance after the first, so the underline quads do not move the
    // pen.
    EXPECT_FLOAT_EQ(q[2].x(), 5 + kGlyphAdvance);
}

// Spaces are underlined too, one piece per space, so an underlined gap shows as a line.
TEST_F(TextDrawing, SpacesGetOneUnderlinePieceEach) {
    defineUnderline();
    auto buf = h().newBuffer();
    xcegui::drawText(h().font(), *buf, "   ", Vector2f(0, 0), nullptr, ColourRect(), 0, 1, 1, true);
    int lines = 0;
    for (const Quad& q : buf->quads())
        if (q.imageName() == "TarvexLook/UnderLine") {
            ++lines;
            EXPECT_FLOAT_EQ(q.width(), kGlyphWidth + 2);
        }
    EXPECT_EQ(lines, 3);
}

// A missing underline image is not an error: the text is drawn and underlineImage() gives null.
TEST_F(TextDrawing, MissingUnderlineImageDrawsTheTextWithoutLine) {
    auto buf = h().newBuffer();
    EXPECT_NO_THROW(xcegui::drawText(h().font(), *buf, "ab", Vector2f(0, 0), nullptr, ColourRect(),
                                     0, 1, 1, true));
    EXPECT_EQ(buf->quads().size(), 2u);
    EXPECT_EQ(xcegui::underlineImage(), nullptr);
    // Defined later, it is found on the next draw.
    defineUnderline();
    // Clears the recorded quads so the count below holds only the second draw.
    buf->reset();
    xcegui::drawText(h().font(), *buf, "ab", Vector2f(0, 0), nullptr, ColourRect(), 0, 1, 1, true);
    // The image is looked up again on this draw, so the earlier miss was not remembered.
    EXPECT_EQ(buf->quads().size(), 4u);
}

// The outlined run is drawn five times: four shadow copies offset by one pixel, then the text
// itself.
TEST_F(TextDrawing, OutlineIsFourShadowCopiesThenTheText) {
    auto buf = h().newBuffer();
    const ColourRect cols(Colour(0.1f, 0.2f, 0.3f, 0.5f), Colour(1, 1, 1, 1), Colour(1, 1, 1, 1),
                          Colour(1, 1, 1, 1));
    xcegui::drawTextOutlined(h().font(), *buf, "a", Vector2f(10, 20), nullptr, cols);
    const auto q = buf->quads();
    ASSERT_EQ(q.size(), 5u);
    // Offsets of the copies in drawing order: left, right, up, down, then the text in place.
    const float dx[] = {-1, 1, 0, 0, 0}, dy[] = {0, 0, -1, 1, 0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(q[i].x(), 10 + dx[i]) << i;
        EXPECT_FLOAT_EQ(q[i].y(), 20 + dy[i]) << i;
    }
    const Colour first = q[0].bottomRight;
    EXPECT_NEAR(first.getRed(), 0.0588f, 1e-3);
    EXPECT_NEAR(first.getGreen(), 0.02353f, 1e-3);
    EXPECT_FLOAT_EQ(first.getBlue(), 0);
    // The shadows take the alpha of the top-left colour, 0.5 here.
    EXPECT_NEAR(first.getAlpha(), 0.5f, 1e-3);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(q[i].topRight.getARGB() & 0x00FFFFFF, 0u);
        EXPECT_NEAR(q[i].bottomLeft.getAlpha(), 0.5f, 1e-3);
    }
    // The last copy is the text with its own corner colours unchanged.
    EXPECT_EQ(q[4].topLeft.getARGB(), cols.d_top_left.getARGB());
    EXPECT_EQ(q[4].bottomRight.getARGB(), 0xFFFFFFFFu);
}

// Only the top-left alpha decides the shadows' alpha: here it is 0, the other corners are opaque,
// and all four shadows come out transparent.
TEST_F(TextDrawing, ZeroTopLeftAlphaMakesTheShadowsTransparent) {
    auto buf = h().newBuffer();
    const ColourRect cols(Colour(1, 1, 1, 0), Colour(1, 1, 1, 1), Colour(1, 1, 1, 1),
                          Colour(1, 1, 1, 1));
    xcegui::drawTextOutlined(h().font(), *buf, "a", Vector2f(0, 0), nullptr, cols);
    const auto q = buf->quads();
    ASSERT_EQ(q.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(q[i].topRight.getAlpha(), 0.0f);
}

TEST_F(TextDrawing, OutlinedUnderlineIsOutlinedToo) {
    defineUnderline();
    auto buf = h().newBuffer();
    xcegui::drawTextOutlined(h().font(), *buf, "ab", Vector2f(0, 0), nullptr, ColourRect(), 0, 1,
                             1, true);
    int lines = 0;
    for (const Quad& q : buf->quads()) lines += q.imageName() == "TarvexLook/UnderLine";
    // Two glyphs, each underlined, in five copies: 2 * 5 = 10 underline quads.
    EXPECT_EQ(lines, 10);
}

// ---- global image set ------------------------------------------------------------------

TEST_F(TextDrawing, GlobalImageIsLoadedOnceFromAFile) {
    // Image files come from the image sets' default resource group.
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("qoztest");
    // Written into the harness's file folder; the image takes its 6 by 4 size from the file.
    h().writeTga("smile.tga", 6, 4);
    const CEGUI::Image* a = xcegui::getGlobalImage("smile.tga");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getName(), "__qoz_globalImageset__/smile.tga");
    EXPECT_EQ(a->getRenderedSize(), CEGUI::Sizef(6, 4));
    // A second lookup returns the same image without decoding the file again.
    const int loads = h().renderer().texturesDecoded();
    EXPECT_EQ(xcegui::getGlobalImage("smile.tga"), a);
    EXPECT_EQ(h().renderer().texturesDecoded(), loads);
}

// An image already defined under the set's prefix is returned as it is, and no file is read.
TEST_F(TextDrawing, GlobalImageDefinedBeforehandIsUsedWithoutAFile) {
    CEGUI::Image& img = h().defineImage("__qoz_globalImageset__/face", 3, 3);
    EXPECT_EQ(xcegui::getGlobalImage("face"), &img);
    EXPECT_EQ(h().renderer().texturesDecoded(), 0);
}

// Names with a separator, a parent or current folder, an absolute path, a drive prefix or no text
// at all give null before any file is read.
TEST_F(TextDrawing, GlobalImageRefusesNamesOutsideTheResourceFolder) {
    h().writeTga("ok.tga");
    for (const char* name : {"../ok.tga", "sub/ok.tga", "sub\\ok.tga", "/etc/passwd", "C:ok.tga",
                             "..", ".", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(xcegui::getGlobalImage(name), nullptr);
    }
    EXPECT_EQ(h().renderer().texturesDecoded(), 0);
}

// The bound counts every image in the set, including ones defined beforehand: once
// kMaxGlobalImages are there, a new file is refused, while defined names are still found.
TEST_F(TextDrawing, GlobalImageSetLoadsABoundedNumberOfFiles) {
    for (size_t i = 0; i < xcegui::kMaxGlobalImages; ++i)
        h().defineImage("__qoz_globalImageset__/pre" + CEGUI::PropertyHelper<CEGUI::uint>::toString(
                                                           CEGUI::uint(i)),
                        1, 1);
    h().writeTga("one.tga");
    EXPECT_EQ(xcegui::getGlobalImage("one.tga"), nullptr);
    EXPECT_EQ(h().renderer().texturesDecoded(), 0);
    EXPECT_NE(xcegui::getGlobalImage("pre7"), nullptr);  // defined ones still found
}

// A file that is missing or no image the codec may be given throws (in a child
// process: the codec ends the process on an empty file), and no image is defined.
TEST_F(TextDrawing, GlobalImageOfAMissingFileOrOneThatIsNoImageThrows) {
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("qoztest");
    const std::string folder = h().fileFolder() + "/";
    std::ofstream(folder + "empty.tga").close();
    std::ofstream(folder + "text.tga") << "This is no image; it is only a text file.";
    for (const char* name : {"missing.tga", "empty.tga", "text.tga"}) {
        SCOPED_TRACE(name);
        // The child returns "no exception" when none is thrown and "defined" when the image was
        // left defined, so an empty result means the lookup threw and left no image behind.
        const std::string error = testsupport::runInChild([&]() -> std::string {
            try {
                xcegui::getGlobalImage(name);
                return "no exception";
            } catch (const CEGUI::Exception&) {
            }
            return CEGUI::ImageManager::getSingleton().isDefined(CEGUI::String("__qoz_globalImageset__/") + name)
                       ? "defined"
                       : "";
        });
        EXPECT_EQ(error, "");
    }
}

// A texture of the image's name that is there already (an image of the set destroyed
// without its texture, or one the host made) is neither replaced nor taken for the
// file's: the load throws, saying so, and defines no image.
TEST_F(TextDrawing, GlobalImageWhoseTextureNameIsTakenThrowsSayingSo) {
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("qoztest");
    h().writeTga("taken.tga");
    // A texture under the exact name the load would give its own texture.
    CEGUI::Texture& taken = h().renderer().createTexture("__qoz_globalImageset__/taken.tga");
    try {
        xcegui::getGlobalImage("taken.tga");
        ADD_FAILURE() << "no exception";
    } catch (const CEGUI::FileIOException& e) {
        EXPECT_NE(std::string(e.getMessage().c_str()).find("a texture of its name exists already"), std::string::npos)
            << e.getMessage();
    }
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("__qoz_globalImageset__/taken.tga"));
    // The texture that was there is left in place, not replaced by the file's.
    EXPECT_EQ(&h().renderer().getTexture("__qoz_globalImageset__/taken.tga"), &taken);
}

// ---- helpers with this program's texts ---------------------------------------------------

TEST_F(TextDrawing, WindowLookupByNameAndItsErrorText) {
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* root = wm.createWindow("DefaultWindow", "root");
    CEGUI::Window* child = wm.createWindow("DefaultWindow", "chat");
    // The window is found by name as a child of root; root is destroyed at the end, taking the
    // child with it.
    root->addChild(child);
    EXPECT_EQ(xcegui::getWindow("chat"), child);
    try {
        xcegui::getWindow("nope");
        FAIL() << "no exception";
    } catch (const CEGUI::UnknownObjectException& e) {
        EXPECT_EQ(e.getMessage(), u8("WindowManager::getWindow - A Window object with the name "
                                     "'nope' does not exist within the system\nPlease update "
                                     "your gui layout and QozClient.exe\xEF\xBC\x81"));
    }
    wm.destroyWindow(root);
}

// Indexes count code points: the string holds two, so 1 matches the library, 2 (its length) gives
// the empty string, and 3 throws.
TEST_F(TextDrawing, SubstringPastTheEndNamesTheStringInTheSystemCodePage) {
    const CEGUI::String s = u8("\xE4\xB8\xAD\xE6\x96\x87");  // two CJK code points
    EXPECT_EQ(xcegui::substr(s, 1), s.substr(1));
    EXPECT_EQ(xcegui::substr(s, 2), CEGUI::String());
    try {
        xcegui::substr(s, 3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // The message ends with the string converted to the system code page, not with its UTF-8
        // bytes.
        EXPECT_EQ(std::string(e.what()),
                  "Index is out of range for this CEGUI::String: \xD6\xD0\xCE\xC4");
    }
}

// ---- text pieces -----------------------------------------------------------------------

TEST_F(TextDrawing, TextPiecesDrawOutlinedInTheirModulatedColours) {
    // A piece coloured 0xFFFF8000 and padded 3 on the left and 4 on top, aligned to the bottom of
    // its line.
    xcegui::RichTextComponent piece("ab", &h().font());
    piece.setColours(Colour(CEGUI::argb_t(0xFFFF8000)));
    piece.setPadding(CEGUI::Rectf(3, 4, 0, 0));
    piece.setVerticalFormatting(CEGUI::VF_BOTTOM_ALIGNED);
    auto buf = h().newBuffer();
    const ColourRect half(Colour(1, 1, 1, 0.5f));
    // Pixel height 16 + 4; in a space of 30 the text moves down by 10.
    piece.draw(nullptr, *buf, Vector2f(10, 20), &half, nullptr, 30, 0);
    const auto q = buf->quads();
    ASSERT_EQ(q.size(), 10u);
    // The four shadow copies of the run come first (8 quads), so q[8] is 'a' of the text: x 10 +
    // 3, y 20 + 10 + 4 = 34.
    EXPECT_EQ(q[8].rect.getPosition(), Vector2f(13, 34));
    // Modulated by (1, 1, 1, 0.5): alpha 1 * 0.5 = 0.5 and green 0x80 / 255, about 0.5.
    EXPECT_NEAR(q[9].topLeft.getAlpha(), 0.5f, 1e-3);
    EXPECT_NEAR(q[9].topLeft.getGreen(), 0.5f, 1e-2);
    EXPECT_NEAR(q[0].topLeft.getAlpha(), 0.5f, 1e-3);  // shadows take the modulated alpha
}

TEST_F(TextDrawing, WrappedTextStaysOutlined) {
    CEGUI::RenderedString rs;
    rs.appendComponent(xcegui::RichTextComponent("ab cd", &h().font()));
    xcegui::CaretWordWrapper<xcegui::LeftAlignedCaretString> f(rs);
    // At 25 pixels "ab cd" is cut into "ab" and "cd".
    f.format(nullptr, CEGUI::Sizef(25, 100));
    ASSERT_EQ(f.getFormattedLineCount(), 2u);
    auto buf = h().newBuffer();
    f.draw(nullptr, *buf, Vector2f(0, 0), nullptr, nullptr);
    // The blank at the cut is not drawn: four glyphs, each in five outline copies, give 20 quads,
    // so drawing after wrapping stays outlined.
    EXPECT_EQ(buf->quads().size(), 4u * 5u);
}
