// One untrusted markup parser serving several windows, as the system's default parser or
// set on each of them: each window's window tags place that window's own child; a change
// of one window's text puts back only what its own text placed; a destroyed window's
// placements go with it (the sanitizer build sees any later read of it).
#include "elements_fixture.h"

#include "xCEGUI/elements/xUntrustedMarkup.h"

#include <gtest/gtest.h>

namespace {

class SharedUntrustedParser : public xtest::ElementsTest {
protected:
    // A static text with a child "kid" at `home`.
    CEGUI::Window& textWithKid(float x, float y) {
        CEGUI::Window& w = makeWindow("TaharezLook/StaticText", x, y, 200, 60);
        w.setFont(&h().font());
        CEGUI::Window* kid = CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Button", "kid");
        kid->setArea(CEGUI::URect(home, home + CEGUI::UVector2(cegui_absdim(20), cegui_absdim(16))));
        w.addChild(kid);
        return w;
    }
    static CEGUI::Window& kidOf(CEGUI::Window& w) { return *w.getChild("kid"); }

    const CEGUI::UVector2 home{cegui_absdim(150), cegui_absdim(40)};
};

TEST_F(SharedUntrustedParser, EachWindowsTextPlacesAndPutsBackOnlyItsOwnChildren) {
    for (const bool systemDefault : {false, true}) {
        SCOPED_TRACE(systemDefault ? "the system's default parser" : "one parser set on each window");
        xcegui::UntrustedRichStringParser shared("Shared");
        CEGUI::Window& first = textWithKid(0, 0);
        CEGUI::Window& second = textWithKid(0, 100);
        CEGUI::Window& third = textWithKid(0, 200);
        if (systemDefault) {
            CEGUI::System::getSingleton().setDefaultCustomRenderedStringParser(&shared);
        } else {
            for (CEGUI::Window* w : {&first, &second, &third}) w->setCustomRenderedStringParser(&shared);
        }
        for (CEGUI::Window* w : {&first, &second, &third}) w->setText("ab[window='kid']");
        h().drawFrame();
        for (CEGUI::Window* w : {&first, &second, &third}) EXPECT_NE(kidOf(*w).getPosition(), home);
        const CEGUI::UVector2 placed = kidOf(first).getPosition();

        // The second window's new text puts back its own child only.
        second.setText("plain");
        h().drawFrame();
        EXPECT_EQ(kidOf(second).getPosition(), home);
        EXPECT_EQ(kidOf(first).getPosition(), placed);
        EXPECT_NE(kidOf(third).getPosition(), home);

        // The first window, drawn last, goes while its child is placed; the others
        // parse and draw on.
        first.setText("xy[window='kid']");
        h().drawFrame();
        EXPECT_NE(kidOf(first).getPosition(), home);
        CEGUI::WindowManager::getSingleton().destroyWindow(&first);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        second.setText("ab[window='kid']");
        h().drawFrame();
        EXPECT_NE(kidOf(second).getPosition(), home);
        third.setText("plain");
        h().drawFrame();
        EXPECT_EQ(kidOf(third).getPosition(), home);

        if (systemDefault) CEGUI::System::getSingleton().setDefaultCustomRenderedStringParser(nullptr);
        CEGUI::WindowManager::getSingleton().destroyWindow(&second);
        CEGUI::WindowManager::getSingleton().destroyWindow(&third);
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
    }
}

}  // namespace
