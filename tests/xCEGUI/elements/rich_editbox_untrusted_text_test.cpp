// Markup from other players in the rich edit box: tags that name a font, a child window
// or an image file that is not there. Typed, pasted or set, such text must never make
// drawing or input injection throw; the tag draws nothing, the rest of the text draws,
// and editing removes the tag.
#include "rich_editbox_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using CEGUI::Key;

namespace {

class UntrustedMarkup : public xtest::RichEditboxTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        RichEditboxTest::SetUp();
        box->activate();
    }
    void ctrlKey(Key::Scan k, bool shift = false) {
        gui().injectKeyDown(Key::LeftControl);
        if (shift) gui().injectKeyDown(Key::LeftShift);
        key(k);
        if (shift) gui().injectKeyUp(Key::LeftShift);
        gui().injectKeyUp(Key::LeftControl);
    }
    void click(float textX, float textY) {
        mouseTo(textX, textY);
        gui().injectMouseButtonDown(CEGUI::LeftButton);
        gui().injectMouseButtonUp(CEGUI::LeftButton);
    }
    // Every kind of input and a frame, none of which may throw.
    void useTheBox() {
        EXPECT_NO_THROW(h().drawFrame());
        EXPECT_NO_THROW(key(Key::ArrowLeft));
        EXPECT_NO_THROW(key(Key::ArrowRight));
        EXPECT_NO_THROW(click(5, 5));
        EXPECT_NO_THROW(ctrlKey(Key::Home));
        EXPECT_NO_THROW(ctrlKey(Key::End, true));
        EXPECT_NO_THROW(h().drawFrame());
    }
};

TEST_P(UntrustedMarkup, TypingTheTagThrowsNothingAndBackspaceRemovesItWhole) {
    const std::string tag = GetParam();
    EXPECT_NO_THROW(type("ab" + tag));
    EXPECT_EQ(box->getText(), "ab" + tag + "\n");
    EXPECT_EQ(drawnText(), "ab");
    useTheBox();

    ctrlKey(Key::End);
    key(Key::Backspace);
    EXPECT_EQ(box->getText(), "ab\n");
    EXPECT_NO_THROW(h().drawFrame());

    // Pasted in the middle, selected whole and deleted.
    box->setText("x" + tag + "y");
    useTheBox();
    ctrlKey(Key::Home);
    ctrlKey(Key::End, true);
    key(Key::Delete);
    EXPECT_EQ(box->getText(), "\n");
}

TEST_P(UntrustedMarkup, ReadOnlyBoxDrawsTheRestOfAPeersText) {
    box->setReadOnly(true);
    EXPECT_NO_THROW(box->setText(std::string("hi ") + GetParam() + "there"));
    EXPECT_EQ(drawnText(), "hi there");
    useTheBox();
}

INSTANTIATE_TEST_SUITE_P(MissingThings, UntrustedMarkup,
                         ::testing::Values("[font='Nope']", "[window='nochild']", "[an='missing.tga']",
                                           "[an='a/b']"));

TEST_F(UntrustedMarkup, AWindowPieceStopsDrawingWhenItsChildIsDestroyed) {
    CEGUI::Window* child = CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Button", "kid");
    child->setSize(CEGUI::USize(cegui_absdim(20), cegui_absdim(16)));
    box->addChild(child);
    box->setText("a[window='kid']b");
    EXPECT_NO_THROW(h().drawFrame());
    CEGUI::WindowManager::getSingleton().destroyWindow(child);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    box->invalidate();
    EXPECT_NO_THROW(h().drawFrame());
    EXPECT_EQ(drawnText(), "ab");
    EXPECT_EQ(r().getCharacterCount(), 4u);  // a, the window, b, the line break
}

// A peer's text naming missing images many times: each name is looked up once per parse
// and logged once, not once per tag (a failed lookup throws and logs inside the
// library, and the box parses again on every change); an image defined later is found
// by the next parse.
TEST_F(UntrustedMarkup, MissingImagesAreLookedUpOncePerParseAndLoggedOnce) {
    const std::string logPath = h().fileFolder() + "/CEGUI.log";
    // Log lines naming either image (a library exception is logged with a backtrace
    // whose lines do not).
    const auto logLines = [&] {
        std::ifstream in(logPath);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("Nope") != std::string::npos || line.find("missing.tga") != std::string::npos;
        return n;
    };
    std::string text;
    for (int i = 0; i < 200; ++i) text += "[image='set:Nope image:Nope'][an='missing.tga']";
    const size_t before = logLines();
    box->setText(text);
    EXPECT_NO_THROW(h().drawFrame());
    EXPECT_EQ(r().getCharacterCount(), 401u);
    const size_t firstParse = logLines() - before;
    EXPECT_GE(firstParse, 2u);  // each name is reported
    EXPECT_LE(firstParse, 3u);  // and the one failed load of the file
    box->setText(text + "x");
    EXPECT_NO_THROW(h().drawFrame());
    EXPECT_EQ(logLines() - before, firstParse);

    h().defineImage("Nope/Nope", 4, 2);
    box->setText("a[image='set:Nope image:Nope']b");
    EXPECT_EQ(quadsOf("Nope/Nope").size(), 1u);
}

}  // namespace
