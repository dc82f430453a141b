// The rich-text markup parser: plain text and escapes, the cut of control strings into
// name and value, the link tags with and without an owner window, the library tags it
// keeps, the "an" image tag, and state that must not leak between parses.
#include "cegui_harness.h"
#include "rendered_string_dump.h"
#include "xCEGUI/RichStringParser.h"

using namespace cegui_harness;
using xcegui::RichStringParser;

namespace {

class Markup : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        owner = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "owner");
    }
    std::string parse(const char* text, CEGUI::Window* own) {
        return dump::describe(parser.parse(
            CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text)), nullptr, nullptr, own));
    }
    RichStringParser parser;
    CEGUI::Window* owner = nullptr;
};

struct Case {
    const char* markup;
    const char* withOwner;
    const char* withoutOwner;  // null: same as withOwner
};

} // namespace

TEST_F(Markup, TableOfInputs) {
    const Case cases[] = {
        // plain text, escapes, brackets
        {"", "", nullptr},
        {"abc", "T(abc)", nullptr},
        {"a\\[b]", "T(a[b])", nullptr},
        {"a[b", "T(a[b)", nullptr},
        {"x]y", "T(x]y)", nullptr},
        {"ab\\[", "T(ab[)", nullptr},                 // escaped bracket at the very end
        {"a\\b", "T(a\\b)", nullptr},                 // a backslash escapes only "["
        {"[x]", "", nullptr},                         // no "=": ignored
        {"a[]b", "T(a) T(b)", nullptr},
        {"a\nb", "T(a) / T(b)", nullptr},
        {"a\n\nb\n", "T(a) /  / T(b) / ", nullptr},
        {"[colour='FF00FF00']\nx", " / T(x)", nullptr},
        // link tags
        {"[il='12;Click me']", "L2(12|Click me)", ""},
        {"a[il='12;Click me']b", "T(a) L2(12|Click me) T(b)", "T(a) T(b)"},
        {"[cl='7;x']", "L9(7cl|x)", ""},
        {"[il='12']", "L2(12|)", ""},
        {"[il='12;']", "L2(12|)", ""},
        {"[il=';x']", "L2(;x|)", ""},
        {"[il='1;;x']", "L2(1|;x)", ""},
        {"[il='a;b;c']", "L2(a|b)", ""},
        {"[nl='go']", "L1(go|go)", ""},
        {"[nl='a;b']", "L1(a;b|a;b)", ""},
        {"[wl='w;1'][tl='t;2'][hl='h;3'][hl2='h2;4'][ul='u;5'][bl='b;6'][sl='s;7']",
         "L3(w|1) L4(t|2) L5(h|3) L10(h2|4) L6(u|5) L7(b|6) L8(s|7)", ""},
        {"[IL='1;x']", "", nullptr},                  // names are case-sensitive
        {"[il ='1;x']", "", nullptr},                 // blanks break a tag
        // the cut into name and value
        {"[nl=abc]", "L1(nl=abc|nl=abc)", ""},        // no quote: the whole control string
        {"[nl=ab'c]", "L1(c|c)", ""},                 // from the first quote after "="
        {"[nl='']", "L1('|')", ""},                   // a quote right after the opening one
        {"[nl='a'b'c']", "L1(a|a)", ""},
        {"[nl='x]y']", "L1(x|x) T(y'])", "T(y'])"},  // a control string ends at "]"
        {"[unknown='x']a", "T(a)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(parse(c.markup, owner), c.withOwner);
        EXPECT_EQ(parse(c.markup, nullptr), c.withoutOwner ? c.withoutOwner : c.withOwner);
    }
}

TEST_F(Markup, LinkPiecesCarryTheOwnerAndState) {
    CEGUI::RenderedString rs = parser.parse(
        "[colour='FF102030'][vert-alignment='top'][top-padding='3'][il='12;x'][nl='n']", nullptr,
        nullptr, owner);
    ASSERT_EQ(rs.getComponentCount(), 2u);
    auto& il = dynamic_cast<const xcegui::RenderedStringLinkComponent&>(dump::piece(rs, 0));
    auto& nl = dynamic_cast<const xcegui::RenderedStringLinkComponent&>(dump::piece(rs, 1));
    EXPECT_EQ(il.getOwnerWindow(), owner);
    EXPECT_EQ(il.getVerticalFormatting(), CEGUI::VF_TOP_ALIGNED);
    EXPECT_FLOAT_EQ(il.getTopPadding(), 3);
    // Only "nl" takes the current colours; the others are coloured by type when drawn.
    EXPECT_EQ(nl.getColours().d_top_left.getARGB(), 0xFF102030u);
    EXPECT_NE(il.getColours().d_top_left.getARGB(), 0xFF102030u);
}

TEST_F(Markup, StateTagsApplyAfterThemAndNeverAcrossParses) {
    struct Case { const char* markup; CEGUI::argb_t colour; CEGUI::VerticalFormatting va; };
    const Case cases[] = {
        {"x", 0xFFFFFFFF, CEGUI::VF_BOTTOM_ALIGNED},
        {"[colour='FFFF0000']x", 0xFFFF0000, CEGUI::VF_BOTTOM_ALIGNED},
        {"[colour = 'FFFF0000']x", 0xFFFFFFFF, CEGUI::VF_BOTTOM_ALIGNED},
        {"[vert-alignment='middle']x", 0xFFFFFFFF, CEGUI::VF_BOTTOM_ALIGNED},
        {"[vert-alignment='top']x", 0xFFFFFFFF, CEGUI::VF_TOP_ALIGNED},
        {"[vert-alignment='centre']x", 0xFFFFFFFF, CEGUI::VF_CENTRE_ALIGNED},
        {"[vert-alignment='stretch']x", 0xFFFFFFFF, CEGUI::VF_STRETCHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        CEGUI::RenderedString rs = parser.parse(c.markup, nullptr, nullptr, owner);
        ASSERT_EQ(rs.getComponentCount(), 1u);
        auto& t = dynamic_cast<const xcegui::RichTextComponent&>(dump::piece(rs, 0));
        EXPECT_EQ(t.getColours().d_top_left.getARGB(), c.colour);
        EXPECT_EQ(t.getVerticalFormatting(), c.va);
    }
    // Initial font and colours passed to parse.
    const CEGUI::ColourRect blue(CEGUI::Colour(CEGUI::argb_t(0xFF0000FF)));
    CEGUI::RenderedString rs = parser.parse("y", &h().font(), &blue, owner);
    auto& t = dynamic_cast<const xcegui::RichTextComponent&>(dump::piece(rs, 0));
    EXPECT_EQ(t.getColours().d_top_left.getARGB(), 0xFF0000FFu);
    EXPECT_EQ(t.getFont(), &h().font());
}

TEST_F(Markup, LibraryImageTagTakesSetAndImageNames) {
    h().defineImage("TestSet/Pic", 5, 6);
    EXPECT_EQ(parse("[image='set:TestSet image:Pic']", owner), "I(TestSet/Pic)");
    EXPECT_EQ(parse("[image='TestSet/Pic']", owner), "I(TestSet/Pic)");
    // The 0.8 library logs an unknown image and appends an image piece without image.
    EXPECT_EQ(parse("[image='set:TestSet image:Nope']", owner), "I()");
}

TEST_F(Markup, AnImageComesFromTheGlobalImageSet) {
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("qoztest");
    h().writeTga("pic.tga", 4, 4);
    EXPECT_EQ(parse("a[an='pic.tga']b", nullptr), "T(a) I(__qoz_globalImageset__/pic.tga) T(b)");
    EXPECT_EQ(parse("[an='../pic.tga']b", nullptr), "T(b)");
    EXPECT_EQ(parse("[an='/etc/passwd']b", nullptr), "T(b)");
    EXPECT_EQ(h().renderer().texturesDecoded(), 1);
    EXPECT_THROW(parse("[an='nofile.tga']", nullptr), CEGUI::Exception);
}

// The library-compatible parser is for trusted text: a font or a window that the text
// names but that does not exist throws, as with the library's parser (peer text goes
// through the tolerant parsers instead).
TEST_F(Markup, MissingFontsAndWindowsThrowWhenParsedOrMeasured) {
    for (const char* text : {"[font='Nope']x", "x[window='nochild']"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parser.parse(text, nullptr, nullptr, owner).getPixelSize(owner, 0), CEGUI::Exception);
    }
}

TEST_F(Markup, WindowsUseTheParserWithItsOwner) {
    CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "chat");
    parser.setOwnerWindow(w);
    w->setCustomRenderedStringParser(&parser);
    w->setText("hi [il='5;item']");
    EXPECT_EQ(dump::describe(w->getRenderedString()), "T(hi ) L2(5|item)");
    w->setCustomRenderedStringParser(nullptr);
    CEGUI::WindowManager::getSingleton().destroyWindow(w);
}
