// The headless harness itself: the exact font's metrics and the recorded quads are what
// every drawing test measures against.
#include "cegui_harness.h"

using namespace cegui_harness;

using HarnessFixture = HarnessTest;

// The drawing tests rely on these figures: the baseline equals the ascender, the height is
// ascender minus descender, "abc" advances exactly three glyph advances, and 0x4E2D has a glyph
// while 0x4E2E has none.
TEST_F(HarnessFixture, ExactFontMetrics) {
    CEGUI::Font& f = h().font();
    EXPECT_FLOAT_EQ(f.getBaseline(), kAscender);
    EXPECT_FLOAT_EQ(f.getFontHeight(), kAscender - kDescender);
    EXPECT_FLOAT_EQ(f.getLineSpacing(), kLineSpacing);
    EXPECT_FLOAT_EQ(f.getTextAdvance("abc"), 3 * kGlyphAdvance);
    EXPECT_TRUE(f.isCodepointAvailable(0x4E2D));
    EXPECT_FALSE(f.isCodepointAvailable(0x4E2E));
}

// Drawing "ab" at (5, 7) records one quad per glyph, named by codepoint. The second quad is
// shifted one advance, and each corner carries the red from Colour(1, 0, 0, 1) as ARGB 0xFFFF0000.
TEST_F(HarnessFixture, StockDrawRecordsOneQuadPerGlyph) {
    auto buf = h().newBuffer();
    const CEGUI::ColourRect cols(CEGUI::Colour(1, 0, 0, 1));
    h().font().drawText(*buf, "ab", CEGUI::Vector2f(5, 7), nullptr, cols);
    const auto q = buf->quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].x(), 5);
    EXPECT_FLOAT_EQ(q[0].y(), 7);
    EXPECT_FLOAT_EQ(q[0].width(), kGlyphWidth);
    EXPECT_FLOAT_EQ(q[0].height(), kGlyphHeight);
    EXPECT_FLOAT_EQ(q[1].x(), 5 + kGlyphAdvance);
    EXPECT_EQ(q[0].imageName(), "ExactFont/97");
    EXPECT_EQ(q[1].imageName(), "ExactFont/98");
    EXPECT_EQ(q[1].bottomRight.getARGB(), 0xFFFF0000u);
}

TEST_F(HarnessFixture, TaharezLookLoads) {
    h().loadTaharezLook();
    EXPECT_TRUE(CEGUI::WindowFactoryManager::getSingleton().isFactoryPresent("TaharezLook/Button"));
    EXPECT_TRUE(CEGUI::ImageManager::getSingleton().isDefined("TaharezLook/ButtonLeftNormal"));
}

// After a full frame, quads are counted by the "ExactFont/" name prefix (rfind at position 0).
// "xyz" in a static text window must give exactly three glyph quads.
TEST_F(HarnessFixture, WindowsDrawIntoRecordingBuffers) {
    h().loadTaharezLook();
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* root = wm.createWindow("DefaultWindow", "root");
    h().context().setRootWindow(root);
    CEGUI::Window* label = wm.createWindow("TaharezLook/StaticText", "label");
    label->setArea(CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 210),
                                CEGUI::UDim(0, 60)));
    label->setFont(&h().font());
    label->setText("xyz");
    root->addChild(label);
    h().drawFrame();
    int glyphs = 0;
    for (const Quad& q : h().renderer().allQuads())
        glyphs += q.imageName().rfind("ExactFont/", 0) == 0;
    EXPECT_EQ(glyphs, 3);
}
