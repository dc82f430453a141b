// Link pieces and the link registry: colours by type, state and hover, the area each
// draw registers, the 256-area cap, the blinking type-3 colour, and drawing without a
// registry or after the owner window is gone.
#include <memory>
#include <optional>

#include "cegui_harness.h"
#include "xCEGUI/GuiValues.h"
#include "xCEGUI/LinkComponent.h"
#include "xCEGUI/LinkManager.h"
#include "xCEGUI/TextDrawing.h"

using namespace cegui_harness;
using CEGUI::Colour;
using CEGUI::ColourRect;
using CEGUI::Vector2f;
using xcegui::LinkManager;
using xcegui::LinkRecord;
using xcegui::RenderedStringLinkComponent;

namespace {

// The owner window lies at (100, 50) on the screen; links are drawn at (10, 20) in it.
class Links : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        xcegui::setRunningTime(0);
        xcegui::setLinkHighlightMode(0);
        h().defineImage(xcegui::kUnderlineImageName, 4, 2);
        CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
        root = wm.createWindow("DefaultWindow", "root");
        root->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0),
                                   CEGUI::UDim(1, 0)));
        h().context().setRootWindow(root);
        owner = wm.createWindow("DefaultWindow", "owner");
        owner->setArea(CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 50), CEGUI::UDim(0, 500),
                                    CEGUI::UDim(0, 350)));
        root->addChild(owner);
        manager.emplace();
        h().moveMouse(0, 0);
    }
    void TearDown() override {
        manager.reset();
        HarnessTest::TearDown();
    }

    RenderedStringLinkComponent link(int type, const CEGUI::String& data,
                                     const CEGUI::String& text = "ab") {
        RenderedStringLinkComponent l(text, kExactFontName);
        l.setLinkType(type);
        l.setLinkData(data);
        l.setOwnerWindow(owner);
        return l;
    }
    // Draws at (10, 20) with the piece's own height as vertical space; the quads drawn.
    std::vector<Quad> draw(const RenderedStringLinkComponent& l) {
        auto buf = h().newBuffer();
        l.draw(owner, *buf, Vector2f(10, 20), nullptr, nullptr, l.getPixelSize(owner).d_height, 0);
        return buf->quads();
    }
    // Colour of the text itself (the last quad is the last glyph of the unshadowed copy,
    // or its underline piece).
    static CEGUI::argb_t textColour(const std::vector<Quad>& q) {
        return q.empty() ? 0 : q.back().topLeft.getARGB();
    }

    CEGUI::Window* root = nullptr;
    CEGUI::Window* owner = nullptr;
    std::optional<LinkManager> manager;
};

} // namespace

TEST_F(Links, ColoursByTypeAndData) {
    struct Case { int type; const char* data; CEGUI::argb_t colour; };
    const Case cases[] = {
        {1, "x", 0xFF112233},              // the piece's own colours
        {2, "a:b:FF00FF00", 0xFF00FF00},
        {2, "a:b", 0xFF000000},
        {2, "a:b:", 0xFF000000},
        {2, "a:b:zz", 0xFF000000},
        {2, ":b:FF0000FF", 0xFF000000},    // the first field is ":b"
        {4, "1:2:3:4:5:0", 0xFFA8A8A8},
        {4, "1:2:3:4:5:1", 0xFFFFDC00},
        {4, "1:2:3", 0xFFFFDC00},
        {4, "", 0xFFFFDC00},
        {9, "x", 0xFFFFDC00},
        {3, "x", 0xFF50F050}, {5, "x", 0xFF50F050}, {6, "x", 0xFF50F050},
        {7, "x", 0xFF50F050}, {8, "x", 0xFF50F050}, {10, "x", 0xFF50F050},
        {42, "x", 0xFF50F050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.data);
        RenderedStringLinkComponent l = link(c.type, c.data);
        l.setColours(Colour(CEGUI::argb_t(0xFF112233)));
        const ColourRect cr = l.selectColours(nullptr, false);
        EXPECT_EQ(cr.d_top_left.getARGB(), c.colour);
        EXPECT_EQ(cr.d_bottom_right.getARGB(), c.colour);
    }
}

TEST_F(Links, HoverAndRecordStateOverrideTheTypeColour) {
    RenderedStringLinkComponent l = link(2, "a:b:FF00FF00");
    LinkRecord rec;
    EXPECT_EQ(l.selectColours(&rec, true).d_top_left.getARGB(), 0xFFFFFFFFu);
    xcegui::setLinkHighlightMode(1);
    EXPECT_EQ(l.selectColours(&rec, true).d_top_left.getARGB(), 0xFFFA3C3Cu);
    rec.state = -1;
    EXPECT_EQ(l.selectColours(&rec, true).d_top_left.getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(l.selectColours(&rec, false).d_top_left.getARGB(), 0xFFFFFFFFu);
    rec.state = 1;
    rec.stateColour = Colour(CEGUI::argb_t(0xFF0000FF));
    EXPECT_EQ(l.selectColours(&rec, false).d_top_left.getARGB(), 0xFF0000FFu);
    EXPECT_EQ(l.selectColours(&rec, true).d_top_left.getARGB(), 0xFF0000FFu);
}

TEST_F(Links, DrawRegistersItsAreaAndUnderlinesLinkTypes) {
    const auto q = draw(link(2, "item:1:FF00FF00"));
    // Five copies of two glyphs, each glyph with its underline piece.
    ASSERT_EQ(q.size(), 20u);
    EXPECT_EQ(textColour(q), 0xFF00FF00u);
    EXPECT_EQ(q[16].rect, CEGUI::Rectf(10, 20, 10 + kGlyphWidth, 20 + kGlyphHeight));
    const std::optional<LinkRecord> rec = manager->find("item:1:FF00FF00");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->linkType, 2);
    ASSERT_EQ(rec->areaCount, 1);
    EXPECT_EQ(rec->areas[0], CEGUI::Rectf(10, 20, 10 + 2 * kGlyphAdvance, 20 + kGlyphHeight));
    EXPECT_EQ(rec->areaOwners[0], owner);

    for (int type : {0, 11}) {
        const auto plain = draw(link(type, "t"));
        EXPECT_EQ(plain.size(), 10u) << type;   // no underline outside types 1..10
    }
}

TEST_F(Links, PaddingAndVerticalFormattingMoveTheArea) {
    RenderedStringLinkComponent l = link(3, "pad");
    l.setPadding(CEGUI::Rectf(3, 4, 0, 0));
    l.setVerticalFormatting(CEGUI::VF_CENTRE_ALIGNED);
    auto buf = h().newBuffer();
    // Pixel height 16 + 4 padding = 20; in a space of 40 it is moved down by 10.
    l.draw(owner, *buf, Vector2f(10, 20), nullptr, nullptr, 40, 0);
    const std::optional<LinkRecord> rec = manager->find("pad");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->areas[0], CEGUI::Rectf(13, 34, 13 + 20, 34 + 16));

    l.setVerticalFormatting(CEGUI::VF_TILED);
    try {
        l.draw(owner, *buf, Vector2f(10, 20), nullptr, nullptr, 40, 0);
        FAIL() << "no exception";
    } catch (const CEGUI::InvalidRequestException& e) {
        EXPECT_EQ(e.getMessage(),
                  "RenderedStringTextComponent::draw: unknown VerticalFormatting option specified.");
    }
}

TEST_F(Links, HoverIsInsideTheAreaLeftAndTopEdgesIncluded) {
    // Area in the owner: (10, 20) to (30, 36); the owner lies at (100, 50) on the screen.
    struct Case { float x, y; bool hovered; };
    const Case cases[] = {
        {10, 20, true}, {29.5f, 35.5f, true}, {20, 28, true},
        {30, 28, false}, {20, 36, false}, {9.5f, 28, false}, {20, 19.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        h().moveMouse(100 + c.x, 50 + c.y);
        const auto q = draw(link(5, "hover"));
        EXPECT_EQ(textColour(q), c.hovered ? 0xFFFFFFFFu : 0xFF50F050u);
    }
}

TEST_F(Links, ARecordKeepsAtMost256Areas) {
    const RenderedStringLinkComponent l = link(6, "many");
    auto buf = h().newBuffer();
    for (int i = 0; i < 300; ++i)
        l.draw(owner, *buf, Vector2f(float(i), 0), nullptr, nullptr, 16, 0);
    std::optional<LinkRecord> rec = manager->find("many");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->areaCount, 256);
    // The latest ones, oldest first: the first 44 went.
    EXPECT_FLOAT_EQ(rec->areas[0].left(), 44);
    EXPECT_FLOAT_EQ(rec->areas[255].left(), 299);

    // Drawn 300 times in one place and then moved: the new place is recorded.
    const RenderedStringLinkComponent moved = link(6, "moved");
    for (int i = 0; i < 300; ++i)
        moved.draw(owner, *buf, Vector2f(0, 0), nullptr, nullptr, 16, 0);
    moved.draw(owner, *buf, Vector2f(0, 100), nullptr, nullptr, 16, 0);
    rec = manager->find("moved");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->areaCount, 256);
    EXPECT_FLOAT_EQ(rec->areas[254].top(), 0);
    EXPECT_FLOAT_EQ(rec->areas[255].top(), 100);
    EXPECT_EQ(rec->areaOwners[255], owner);
}

TEST_F(Links, PiecesWithTheSameDataShareTheFirstDrawnType) {
    draw(link(7, "same"));
    draw(link(8, "same"));
    EXPECT_EQ(manager->recordCount(), 1u);
    const std::optional<LinkRecord> rec = manager->find("same");
    EXPECT_EQ(rec->linkType, 7);
    EXPECT_EQ(rec->areaCount, 2);
}

TEST_F(Links, TypeThreeBlinksEveryQuarterSecond) {
    struct Case { float time; CEGUI::argb_t colour; };
    const Case cases[] = {{0.3f, 0xFFFF0000}, {0.5f, 0xFFFFFF00}, {0.0f, 0xFFFFFF00},
                          {-0.3f, 0xFFFF0000}, {1.74f, 0xFFFFFF00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        xcegui::setRunningTime(c.time);
        LinkRecord rec;
        rec.setLink("w", 3);
        EXPECT_EQ(rec.stateColour.getARGB(), 0xFF00FF00u);
        rec.updateBlink();
        EXPECT_EQ(rec.stateColour.getARGB(), c.colour);
    }
    // Other types keep their state colour, and a drawn type-3 link shows the blink
    // only while its record's state is above 0.
    LinkRecord other;
    other.setLink("o", 2);
    other.updateBlink();
    EXPECT_EQ(other.stateColour.getARGB(), 0x00000001u);
    xcegui::setRunningTime(0.3f);
    EXPECT_EQ(textColour(draw(link(3, "blink"))), 0xFF50F050u);
    EXPECT_TRUE(manager->modify("blink", [](LinkRecord& r) { r.state = 1; }));
    EXPECT_EQ(textColour(draw(link(3, "blink"))), 0xFFFF0000u);
}

TEST_F(Links, DrawWithoutRegistryUsesTheTypeColours) {
    manager.reset();
    ASSERT_EQ(LinkManager::getSingleton(), nullptr);
    h().moveMouse(115, 75);  // over the link: hover still needs no registry
    EXPECT_EQ(textColour(draw(link(9, "x"))), 0xFFFFFFFFu);
    h().moveMouse(0, 0);
    EXPECT_EQ(textColour(draw(link(9, "x"))), 0xFFFFDC00u);
}

TEST_F(Links, DestroyedOwnerIsNeverTouched) {
    RenderedStringLinkComponent l = link(5, "gone");
    CEGUI::WindowManager::getSingleton().destroyWindow(owner);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    auto buf = h().newBuffer();
    l.draw(root, *buf, Vector2f(0, 0), nullptr, nullptr, 16, 0);
    EXPECT_EQ(buf->quads().size(), 20u);
    EXPECT_EQ(manager->recordCount(), 0u);
    EXPECT_EQ(buf->quads().back().topLeft.getARGB(), 0xFF50F050u);
}

TEST_F(Links, RegistryDropsTheLeastRecentlyDrawnRecordWhenFull) {
    for (size_t i = 0; i < LinkManager::kMaxRecords; ++i)
        manager->updateLink(owner, CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)), 5,
                            CEGUI::Rectf(), false);
    manager->updateLink(owner, "0", 5, CEGUI::Rectf(), false);   // "0" drawn again
    manager->updateLink(owner, "new", 5, CEGUI::Rectf(), false);
    EXPECT_EQ(manager->recordCount(), LinkManager::kMaxRecords);
    EXPECT_TRUE(manager->find("0"));
    EXPECT_FALSE(manager->find("1"));
    EXPECT_TRUE(manager->find("new"));
}

TEST_F(Links, RecordsHandedOutOutliveTheirEviction) {
    manager->updateLink(owner, "held", 5, CEGUI::Rectf(1, 2, 3, 4), false);
    const auto held = manager->find("held");
    for (size_t i = 0; i < LinkManager::kMaxRecords; ++i)
        manager->updateLink(owner, CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)), 5,
                            CEGUI::Rectf(), false);
    EXPECT_FALSE(manager->find("held"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->linkData, "held");
    EXPECT_EQ(held->areaCount, 1);
    EXPECT_FALSE(manager->modify("held", [](LinkRecord& r) { r.state = 1; }));
}

TEST_F(Links, AreasGoWithTheWindowTheyWereDrawnFor) {
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* other = wm.createWindow("DefaultWindow", "other");
    root->addChild(other);
    CEGUI::Window* child = wm.createWindow("DefaultWindow", "child");
    owner->addChild(child);
    manager->updateLink(owner, "k", 5, CEGUI::Rectf(0, 0, 1, 1), false);
    manager->updateLink(other, "k", 5, CEGUI::Rectf(0, 0, 2, 2), false);
    manager->updateLink(child, "k", 5, CEGUI::Rectf(0, 0, 3, 3), false);
    manager->updateLink(owner, "k", 5, CEGUI::Rectf(0, 0, 4, 4), false);

    wm.destroyWindow(other);
    auto rec = manager->find("k");
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->areaCount, 3);
    const CEGUI::Window* owners[] = {owner, child, owner};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rec->areaOwners[size_t(i)], owners[i]) << i;
    EXPECT_EQ(rec->areas[2], CEGUI::Rectf(0, 0, 4, 4));
    EXPECT_EQ(rec->areaOwners[3], nullptr);

    // A window destroyed with its parent goes too.
    wm.destroyWindow(owner);
    wm.cleanDeadPool();
    rec = manager->find("k");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->areaCount, 0);
}

TEST_F(Links, WindowsDestroyedAfterDroppedRecordsAndChangesTakeTheirAreas) {
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* other = wm.createWindow("DefaultWindow", "other");
    root->addChild(other);
    const auto name = [](size_t i) { return CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)); };
    // Past the cap, drawn for both windows in turn: the first records go.
    const size_t drawn = LinkManager::kMaxRecords + 10;
    for (size_t i = 0; i < drawn; ++i)
        manager->updateLink(i % 2 ? owner : other, name(i), 5, CEGUI::Rectf(0, 0, 1, 1), false);
    // A record changed in place to hold an area of the other window too.
    manager->updateLink(owner, "changed", 5, CEGUI::Rectf(0, 0, 2, 2), false);
    EXPECT_TRUE(manager->modify("changed", [&](LinkRecord& r) { r.addArea(other, CEGUI::Rectf(0, 0, 3, 3)); }));

    wm.destroyWindow(other);
    auto rec = manager->find("changed");
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->areaCount, 1);
    EXPECT_EQ(rec->areaOwners[0], owner);
    EXPECT_EQ(manager->find(name(drawn - 2))->areaCount, 0);  // drawn for `other`
    EXPECT_EQ(manager->find(name(drawn - 1))->areaCount, 1);  // drawn for `owner`
    EXPECT_FALSE(manager->find(name(0)));

    wm.destroyWindow(owner);
    wm.cleanDeadPool();
    EXPECT_EQ(manager->find("changed")->areaCount, 0);
    EXPECT_EQ(manager->find(name(drawn - 1))->areaCount, 0);
    EXPECT_EQ(manager->recordCount(), LinkManager::kMaxRecords);
}

// A change callback that draws links into a full registry: the record it changes is the
// least recently drawn one, and stays while the callback runs (the next one goes); the
// changes made before and after the draws land in the record.
TEST_F(Links, TheRecordBeingModifiedStaysWhileItsChangeDrawsLinks) {
    const auto name = [](size_t i) { return CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)); };
    manager->updateLink(owner, "oldest", 5, CEGUI::Rectf(0, 0, 1, 1), false);
    for (size_t i = 1; i < LinkManager::kMaxRecords; ++i)
        manager->updateLink(owner, name(i), 5, CEGUI::Rectf(), false);
    ASSERT_EQ(manager->recordCount(), LinkManager::kMaxRecords);
    EXPECT_TRUE(manager->modify("oldest", [&](LinkRecord& r) {
        r.state = 1;
        manager->updateLink(owner, "new", 5, CEGUI::Rectf(), false);
        manager->updateLink(owner, "newer", 5, CEGUI::Rectf(), false);
        r.stateColour = CEGUI::Colour(0xFF102030);
        r.addArea(owner, CEGUI::Rectf(0, 0, 2, 2));
    }));
    const auto rec = manager->find("oldest");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->state, 1);
    EXPECT_EQ(rec->stateColour, CEGUI::Colour(0xFF102030));
    EXPECT_EQ(rec->areaCount, 2);
    EXPECT_FALSE(manager->find(name(1)));
    EXPECT_FALSE(manager->find(name(2)));
    EXPECT_TRUE(manager->find("newer"));
    EXPECT_EQ(manager->recordCount(), LinkManager::kMaxRecords);
    // Held no longer: the next new link drops it as the least recently drawn.
    manager->updateLink(owner, "newest", 5, CEGUI::Rectf(), false);
    EXPECT_FALSE(manager->find("oldest"));
}

TEST_F(Links, OneRegistryAtATime) {
    EXPECT_THROW(LinkManager second, std::logic_error);
    EXPECT_EQ(LinkManager::getSingleton(), &*manager);
}

TEST_F(Links, SplitKeepsTheLinkFieldsOnBothParts) {
    struct Case { const char* text; float at; const char* left; const char* rest; };
    const Case cases[] = {
        {"ab cd", 35, "ab", "cd"},     // whole tokens that fit; blanks dropped
        {"abcdef", 35, "ab", "cdef"},  // first token too wide: cut before the
                                       // character at the point, one further left
        {"abcdef", 5, "a", "bcdef"},   // at least one character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RenderedStringLinkComponent l = link(4, "d:1", c.text);
        EXPECT_FALSE(l.canSplit());
        std::unique_ptr<RenderedStringLinkComponent> left(l.split(owner, c.at, true));
        EXPECT_EQ(left->getText(), c.left);
        EXPECT_EQ(l.getText(), c.rest);
        EXPECT_EQ(left->getLinkData(), "d:1");
        EXPECT_EQ(left->getLinkType(), 4);
        EXPECT_EQ(left->getOwnerWindow(), owner);
    }
}

TEST_F(Links, RenderedStringsKeepLinkPiecesAsLinks) {
    CEGUI::RenderedString rs;
    rs.appendComponent(link(2, "k"));
    CEGUI::RenderedString copy(rs);
    auto buf = h().newBuffer();
    copy.draw(owner, 0, *buf, Vector2f(0, 0), nullptr, nullptr, 0);
    EXPECT_TRUE(manager->find("k"));
}
