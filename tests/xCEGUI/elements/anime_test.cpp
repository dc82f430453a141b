// The animation widget: frame grids cut from a source image, the property texts, and
// the frame advance by the speed in virtual time.
#include "elements_fixture.h"

#include "xCEGUI/elements/CEGUIAnime.h"

#include <gtest/gtest.h>

using CEGUI::Anime;

namespace {

// ImageArea derives from BasicImage only to name its protected d_area, and the pointer to member
// formed here can then read d_area of any BasicImage through .*, which is how areaOf reaches a
// frame's rectangle.
struct ImageArea : CEGUI::BasicImage {
    static constexpr CEGUI::Rectf CEGUI::BasicImage::*area = &ImageArea::d_area;
};

// The static_cast takes every image it is given to be a BasicImage. Tests check a name with
// defined first wherever the image might be absent, since areaOf looks it up unguarded.
CEGUI::Rectf areaOf(const CEGUI::String& name) {
    const auto& img = static_cast<const CEGUI::BasicImage&>(CEGUI::ImageManager::getSingleton().get(name));
    return img.*ImageArea::area;
}

bool defined(const CEGUI::String& name) { return CEGUI::ImageManager::getSingleton().isDefined(name); }

class AnimeTest : public xtest::ElementsTest {
protected:
    void SetUp() override {
        ElementsTest::SetUp();
        anime = &makeWindow<Anime>("TaharezLook/Anime", 10, 10, 64, 64);
    }
    // Frame i of the image "Test/Fire" is named, for example, "Test/Fire_Auto_Image_5" for i = 5.
    CEGUI::String frame(int i) const { return set + "/Fire_Auto_Image_" + std::to_string(i); }

    Anime* anime = nullptr;
    const CEGUI::String set = "Test";
};

// Traced: 256 / 4 columns gives cells 64 wide, and 64 / 2 rows gives cells 32 high. Frame 5 is 1 *
// 4 + 1, so row 1 and column 1, which is (64, 32) to (128, 64). Eight cells means index 8 is never
// named.
TEST_F(AnimeTest, FourByTwoGridOnA256By64ImageDefinesEight64By32Frames) {
    h().defineImage(set + "/Fire", 256, 64);
    anime->setProperty("Image", set + "/Fire");
    anime->setProperty("AnimeDefine", "x:4 y:2 z:10");
    EXPECT_EQ(anime->getProperty("AnimeDefine"), "x:4 y:2 z:10");
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(defined(frame(i)));
        EXPECT_EQ(areaOf(frame(i)).getSize(), CEGUI::Sizef(64, 32));
    }
    EXPECT_FALSE(defined(frame(8)));
    EXPECT_EQ(areaOf(frame(5)), CEGUI::Rectf(64, 32, 128, 64));  // column 1 of row 1
    EXPECT_EQ(anime->getFrameIndex(), 0);
    EXPECT_EQ(anime->getProperty("AnimeFrame"), frame(0));
}

// Each define must leave no frames, a zero index and a zero count. A second's pulse then still
// shows the source image itself. 256 / 300 columns would be under a pixel each.
TEST_F(AnimeTest, GridsThatCutNothing) {
    struct Case {
        const char* define;
        const char* why;
    };
    const Case cases[] = {
        {"x:1 y:1 z:5", "one cell"},
        {"x:0 y:4 z:5", "no columns"},
        {"x:4 y:0 z:5", "no rows"},
        {"x:-3 y:2 z:5", "negative"},
        {"x:1e10 y:2 z:5", "beyond an int"},
        {"x:300 y:1 z:5", "cells narrower than a pixel"},
        {"x:4097 y:1 z:5", "wider than the image"},
        {"garbage", "unreadable"},
    };
    h().defineImage(set + "/Fire", 256, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The image is set again on every pass, so each case starts from the same source.
        anime->setProperty("Image", set + "/Fire");
        anime->setProperty("AnimeDefine", c.define);
        EXPECT_FALSE(defined(frame(0)));
        EXPECT_EQ(anime->getFrameIndex(), 0);
        EXPECT_EQ(anime->getFrameCount(), 0u);
        gui().injectTimePulse(1.0f);
        EXPECT_EQ(anime->getProperty("AnimeFrame"), set + "/Fire");
    }
}

// 256 * 64 cells is 16384 cells, past the bound, so none is cut. 64 * 64 cells is 4096 cells of 4
// by 1 pixels, and the last index 4095 exists.
TEST_F(AnimeTest, TheFrameCountIsBoundedEvenWhenEveryCellHoldsAPixel) {
    h().defineImage(set + "/Fire", 256, 64);
    anime->setImage(&CEGUI::ImageManager::getSingleton().get(set + "/Fire"));
    anime->setAnimeDefine(256, 64, 1);  // 16384 one-pixel cells
    EXPECT_FALSE(defined(frame(0)));
    anime->setAnimeDefine(64, 64, 1);  // 4096 four-by-one cells: the most allowed
    EXPECT_TRUE(defined(frame(4095)));
    EXPECT_EQ(anime->getFrameCount(), Anime::MaxFrameCount);
}

// Cells are cut only when the define is set. An image arriving later shows whole until the define
// is set again.
TEST_F(AnimeTest, SettingTheImageAfterTheDefineCutsNothingUntilTheDefineIsSetAgain) {
    h().defineImage(set + "/Fire", 256, 64);
    anime->setProperty("AnimeDefine", "x:4 y:2 z:10");
    anime->setProperty("Image", set + "/Fire");
    EXPECT_FALSE(defined(frame(0)));
    EXPECT_EQ(anime->getProperty("AnimeFrame"), set + "/Fire");
    anime->setProperty("AnimeDefine", "x:4 y:2 z:10");
    EXPECT_TRUE(defined(frame(7)));
}

// After 4 by 1, the four 64 by 64 rectangles remain as they were. The 2 by 2 define, whose cells
// would be 128 by 32, neither reshapes them nor adds a fifth.
TEST_F(AnimeTest, RedefiningFourByOneAsTwoByTwoKeepsTheFirstRectangles) {
    h().defineImage(set + "/Fire", 256, 64);
    anime->setProperty("Image", set + "/Fire");
    anime->setProperty("AnimeDefine", "x:4 y:1 z:1");
    anime->setProperty("AnimeDefine", "x:2 y:2 z:1");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(areaOf(frame(i)), CEGUI::Rectf(64.f * i, 0, 64.f * (i + 1), 64));
    EXPECT_FALSE(defined(frame(4)));
}

// 100 / 3 is 33.33, and cells come out 33 wide. Frame 2 spans 66 to 99, so pixel column 99 belongs
// to no frame.
TEST_F(AnimeTest, A100PixelImageInThreeColumnsGives33PixelCells) {
    h().defineImage(set + "/Fire", 100, 10);
    anime->setProperty("Image", set + "/Fire");
    anime->setProperty("AnimeDefine", "x:3 y:1 z:1");
    EXPECT_EQ(areaOf(frame(0)), CEGUI::Rectf(0, 0, 33, 10));
    EXPECT_EQ(areaOf(frame(2)), CEGUI::Rectf(66, 0, 99, 10));
}

// With z:10, frames advance at ten per second. 0.05 s is 0.5 frames, index 0. 0.1 s is 1 frame.
// 0.35 s is 3.5 frames, index 3. 1.1 s is 11 frames, and 11 mod 8 is 3.
TEST_F(AnimeTest, FramesAdvanceBySpeedFramesPerSecondAndWrap) {
    h().defineImage(set + "/Fire", 256, 64);
    anime->setProperty("Image", set + "/Fire");
    anime->setProperty("AnimeDefine", "x:4 y:2 z:10");
    gui().injectTimePulse(0.05f);
    EXPECT_EQ(anime->getFrameIndex(), 0);
    gui().injectTimePulse(0.05f);
    EXPECT_EQ(anime->getFrameIndex(), 1);
    gui().injectTimePulse(0.25f);
    EXPECT_EQ(anime->getFrameIndex(), 3);  // 3.5 frames in all
    gui().injectTimePulse(0.75f);
    EXPECT_EQ(anime->getFrameIndex(), 3);  // 11 frames: wrapped once round the eight
    EXPECT_EQ(anime->getProperty("AnimeFrame"), frame(3));
    // Setting the define again puts the index back at 0, and speed 0 keeps it there through five
    // seconds.
    anime->setProperty("AnimeDefine", "x:4 y:2 z:0");  // speed 0 holds the frame
    gui().injectTimePulse(5.0f);
    EXPECT_EQ(anime->getFrameIndex(), 0);
}

// Naming a frame in AnimeFrame selects it directly. An empty name leaves no current frame, and
// drawing must still not throw.
TEST_F(AnimeTest, DrawsTheCurrentFrameOverTheWindow) {
    h().defineImage(set + "/Fire", 256, 64);
    anime->setProperty("Image", set + "/Fire");
    anime->setProperty("AnimeDefine", "x:4 y:2 z:10");
    anime->setProperty("AnimeFrame", frame(6));
    EXPECT_EQ(anime->getCurrentFrame()->getName(), frame(6));
    EXPECT_NO_THROW(gui().draw());
    anime->setProperty("AnimeFrame", "");
    EXPECT_EQ(anime->getCurrentFrame(), nullptr);
    EXPECT_NO_THROW(gui().draw());
}

}  // namespace
