// The chat tip: its three timing settings and their events, and its showing, staying
// and fading driven by the GUI context's time pulses (virtual time).
#include "elements_fixture.h"

#include "xCEGUI/RichStringParser.h"
#include "xCEGUI/elements/CEGUIChattip.h"

#include <gtest/gtest.h>

#include <string>

using CEGUI::Chattip;

namespace {

class ChattipTest : public xtest::ElementsTest {
protected:
    void SetUp() override {
        ElementsTest::SetUp();
        target = &makeWindow("TaharezLook/Button", 100, 100, 80, 30);
        tip = &makeWindow<Chattip>("TaharezLook/Chattip", 0, 0, 128, 32);
        tip->setText("hello");
    }

    CEGUI::Window* target = nullptr;
    Chattip* tip = nullptr;
};

TEST_F(ChattipTest, PropertiesStartAtTheirDefaultsWithTheirTexts) {
    EXPECT_EQ(tip->getProperty("HoverTime"), "0.400000");
    EXPECT_EQ(tip->getProperty("DisplayTime"), "7.500000");
    EXPECT_EQ(tip->getProperty("FadeTime"), "0.330000");
    tip->setProperty("HoverTime", "1.25");
    EXPECT_FLOAT_EQ(tip->getHoverTime(), 1.25f);
    EXPECT_EQ(tip->getProperty("HoverTime"), "1.250000");
    EXPECT_EQ(tip->getPropertyInstance("FadeTime")->getHelp(),
              "Property to get/set duration of the fade effect in seconds.  Value is a float.");
}

TEST_F(ChattipTest, EachSettingFiresItsEventOnlyWhenItChanges) {
    struct Case {
        const char* property;
        const CEGUI::String& event;
        const char* same;
    };
    const Case cases[] = {
        {"HoverTime", Chattip::EventHoverTimeChanged, "0.4"},
        {"DisplayTime", Chattip::EventDisplayTimeChanged, "7.5"},
        {"FadeTime", Chattip::EventFadeTimeChanged, "0.33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        xtest::EventCounter fired(*tip, c.event);
        tip->setProperty(c.property, c.same);
        EXPECT_EQ(fired.count(), 0);
        tip->setProperty(c.property, "2");
        EXPECT_EQ(fired.count(), 1);
        tip->setProperty(c.property, "2.0");
        EXPECT_EQ(fired.count(), 1);
    }
}

TEST_F(ChattipTest, ShowsAfterTheHoverTimeFadesInStaysThenFadesOutAndHides) {
    xtest::EventCounter active(*tip, Chattip::EventChattipActive);
    xtest::EventCounter inactive(*tip, Chattip::EventChattipInactive);
    tip->setHoverTime(0.5f);
    tip->setDisplayTime(2.0f);
    tip->setFadeTime(0.25f);
    gui().injectMousePosition(120, 110);
    tip->setTargetWindow(target);

    pulse(0.25f);
    EXPECT_FALSE(tip->isVisible());
    pulse(0.25f);  // hover time reached
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(active.count(), 1);
    EXPECT_FLOAT_EQ(tip->getAlpha(), 0.0f);
    pulse(0.125f);
    EXPECT_FLOAT_EQ(tip->getAlpha(), 0.5f);
    pulse(0.125f);
    EXPECT_FLOAT_EQ(tip->getAlpha(), 1.0f);
    pulse(1.5f);
    EXPECT_FLOAT_EQ(tip->getAlpha(), 1.0f);
    pulse(0.5f);  // display time over: the fade-out starts
    EXPECT_FLOAT_EQ(tip->getAlpha(), 1.0f);
    pulse(0.125f);
    EXPECT_FLOAT_EQ(tip->getAlpha(), 0.5f);
    EXPECT_EQ(inactive.count(), 0);
    pulse(0.125f);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(inactive.count(), 1);
    // It stays hidden until the mouse moves over the target again.
    pulse(5.0f);
    EXPECT_FALSE(tip->isVisible());
    gui().injectMousePosition(125, 112);
    pulse(0.5f);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(active.count(), 2);
}

TEST_F(ChattipTest, AMouseMoveOverTheTargetStartsTheHoverWaitAgain) {
    gui().injectMousePosition(120, 110);
    tip->setTargetWindow(target);
    pulse(0.3f);
    gui().injectMousePosition(121, 110);
    pulse(0.3f);
    EXPECT_FALSE(tip->isVisible());
    pulse(0.1f);
    EXPECT_TRUE(tip->isVisible());
}

TEST_F(ChattipTest, ShowsAtTheCursorInsideTheScreenAndSizedToItsText) {
    tip->setFadeTime(0.0f);
    const CEGUI::Sizef screen = h().renderer().getDisplaySize();
    gui().injectMousePosition(screen.d_width - 10, screen.d_height - 10);  // near the corner
    tip->setTargetWindow(target);
    pulse(0.5f);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_FLOAT_EQ(tip->getAlpha(), 1.0f);
    const CEGUI::Rectf r = tip->getUnclippedOuterRect().get();
    EXPECT_LE(r.right(), screen.d_width);
    EXPECT_LE(r.bottom(), screen.d_height);
    EXPECT_GT(r.getWidth(), tip->getTextSize().d_width);
}

TEST_F(ChattipTest, ZeroDisplayTimeStaysUntilTheTargetChangesAndADestroyedTargetEndsTheTip) {
    xtest::EventCounter inactive(*tip, Chattip::EventChattipInactive);
    tip->setDisplayTime(0.0f);
    tip->setTargetWindow(target);
    pulse(0.5f);
    pulse(100.0f);
    EXPECT_TRUE(tip->isVisible());
    CEGUI::WindowManager::getSingleton().destroyWindow(target);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(inactive.count(), 1);
    EXPECT_EQ(tip->getTargetWindow(), nullptr);
    pulse(1.0f);
    EXPECT_FALSE(tip->isVisible());
}

// Text from other players naming a font, a child or an image file that is not there:
// the tip shows the rest of the text, with the library's markup and with the rich one,
// and a clean tip made after it shows too.
TEST_F(ChattipTest, APeersTextNamingMissingThingsShowsTheRestAndOtherTipsStillShow) {
    xcegui::RichStringParser rich;
    const char* const tags[] = {"[font='Nope']", "[window='nochild']", "[an='missing.tga']"};
    for (const bool withRich : {false, true}) {
        for (const char* tag : tags) {
            SCOPED_TRACE(std::string(tag) + (withRich ? " (rich markup)" : " (library markup)"));
            auto& peer = makeWindow<Chattip>("TaharezLook/Chattip", 0, 0, 128, 32);
            auto& clean = makeWindow<Chattip>("TaharezLook/Chattip", 0, 0, 128, 32);
            if (withRich) peer.setCustomRenderedStringParser(&rich);
            peer.setText(CEGUI::String("hi ") + tag + "there");
            clean.setText("hi there");
            peer.setTargetWindow(target);
            clean.setTargetWindow(target);
            EXPECT_NO_THROW(pulse(0.25f));
            EXPECT_NO_THROW(pulse(0.25f));
            EXPECT_TRUE(peer.isVisible());
            EXPECT_TRUE(clean.isVisible());
            EXPECT_EQ(peer.getTextSize(), clean.getTextSize());
            EXPECT_NO_THROW(h().drawFrame());
            CEGUI::WindowManager::getSingleton().destroyWindow(&peer);
            CEGUI::WindowManager::getSingleton().destroyWindow(&clean);
        }
    }
}

// A peer's text naming a missing image many times, with the library's markup and with
// the rich one: each name is looked up once per parse and logged once per tip, not once
// per tag (the library's failed lookup throws and logs), also when the text is set again.
TEST_F(ChattipTest, MissingImagesOfAPeersTextAreLoggedOnce) {
    xcegui::RichStringParser rich;
    for (const bool withRich : {false, true}) {
        SCOPED_TRACE(withRich ? "rich markup" : "library markup");
        auto& peer = makeWindow<Chattip>("TaharezLook/Chattip", 0, 0, 128, 32);
        if (withRich) peer.setCustomRenderedStringParser(&rich);
        CEGUI::String text("hi ");
        for (int i = 0; i < 200; ++i) text += withRich ? "[image='set:Nope image:Nope'][an='missing.tga']" : "[image='Nope/Nope']";
        const auto logLines = [&] { return logLinesWith("Nope") + logLinesWith("missing.tga"); };
        const size_t before = logLines();
        peer.setText(text);
        peer.setTargetWindow(target);
        EXPECT_NO_THROW(pulse(0.25f));
        EXPECT_NO_THROW(pulse(0.25f));
        EXPECT_TRUE(peer.isVisible());
        EXPECT_NO_THROW(h().drawFrame());
        const size_t logged = logLines() - before;
        EXPECT_GE(logged, withRich ? 2u : 1u);  // each name
        EXPECT_LE(logged, withRich ? 3u : 1u);  // and the one failed load of the file
        peer.setText(text + "again");
        EXPECT_NO_THROW(h().drawFrame());
        EXPECT_EQ(logLines() - before, logged);
        CEGUI::WindowManager::getSingleton().destroyWindow(&peer);
    }
}

}  // namespace
