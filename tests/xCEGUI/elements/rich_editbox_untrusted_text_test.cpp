// Markup from other players in the rich edit box: tags that name a font, a child window
// or an image file that is not there. Typed, pasted or set, such text must never make
// drawing or input injection throw; the tag draws nothing, the rest of the text draws,
// and editing removes the tag.
#include "rich_editbox_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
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

// The screen rectangles of the box's own parts (its automatic windows and theirs).
std::map<std::string, CEGUI::Rectf> ownParts(const CEGUI::Window& w) {
    std::map<std::string, CEGUI::Rectf> out;
    for (size_t i = 0; i < w.getChildCount(); ++i) {
        const CEGUI::Window& c = *w.getChildAtIdx(i);
        if (!c.isAutoWindow()) continue;
        out[c.getNamePath().c_str()] = c.getUnclippedOuterRect().get();
        for (const auto& [path, rect] : ownParts(c)) out[path] = rect;
    }
    return out;
}

// A window tag naming one of the box's own parts, directly or by a path into one: the
// part stays where the box put it, the tag draws nothing, and so after the text changes.
TEST_F(UntrustedMarkup, AWindowTagNeverMovesTheBoxsOwnParts) {
    box->setReadOnly(true);
    box->setShowVertScrollbar(true);
    h().drawFrame();
    const auto before = ownParts(*box);
    ASSERT_TRUE(box->isChild(CEGUI::RichEditbox::VertScrollbarName));
    for (const char* part : {"__auto_vscrollbar__", "__auto_hscrollbar__", "__auto_vscrollbar__/__auto_thumb__",
                             "__auto_vscrollbar__/__auto_incbtn__"}) {
        SCOPED_TRACE(part);
        ASSERT_TRUE(box->isChild(part));
        box->setText(std::string("hi [window='") + part + "']there");
        EXPECT_NO_THROW(h().drawFrame());
        EXPECT_EQ(drawnText(), "hi there");
        EXPECT_EQ(ownParts(*box), before);
        box->setText("plain");
        h().drawFrame();
        EXPECT_EQ(ownParts(*box), before);
    }
}

// A child of the application's own that a text places goes back where it was once the
// text no longer names it, unless the application moved it meanwhile.
TEST_F(UntrustedMarkup, AChildPlacedByATextGoesBackWhenTheTextChanges) {
    CEGUI::Window* kid = CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Button", "kid");
    const CEGUI::UVector2 home(cegui_absdim(200), cegui_absdim(150));
    kid->setArea(CEGUI::URect(home, home + CEGUI::UVector2(cegui_absdim(20), cegui_absdim(16))));
    box->addChild(kid);

    box->setText("abc[window='kid']d");
    h().drawFrame();
    const CEGUI::UVector2 placed = kid->getPosition();
    EXPECT_NE(placed, home);
    box->setText("abcd");
    h().drawFrame();
    EXPECT_EQ(kid->getPosition(), home);

    // Named again, it is placed again; moved by the application, it stays where it was put.
    box->setText("abc[window='kid']d");
    h().drawFrame();
    EXPECT_EQ(kid->getPosition(), placed);
    const CEGUI::UVector2 elsewhere(cegui_absdim(40), cegui_absdim(60));
    kid->setPosition(elsewhere);
    box->setText("abcd");
    h().drawFrame();
    EXPECT_EQ(kid->getPosition(), elsewhere);
}

// Padding and image sizes that are not finite, huge or negative: what is drawn stays
// finite and where the caret and the hit test place it, and a click on a glyph puts
// the caret before it.
TEST_F(UntrustedMarkup, ExtremePaddingAndImageSizesKeepDrawingCaretAndHitTestsTogether) {
    const std::string image = "[image='set:TaharezLook image:CloseButtonNormal']";
    const std::string cases[] = {
        "[top-padding='nan']xy",
        "[left-padding='inf']xy",
        "[padding='l:-50 t:-50 r:-50 b:-50']xy",
        "[padding='l:nan t:inf r:1e30 b:-5']xy",
        "xy[image-width='1e30'][image-height='-1e30']" + image + "z",
        "[image-size='w:40 h:-40']" + image + "xy",
        "[image-size='w:inf h:nan']x" + image + "y",
    };
    box->activate();
    for (const char* formatting : {"LeftAligned", "WordWrapLeftAligned"}) {
        box->setProperty("HorzFormatting", formatting);
        for (const std::string& text : cases) {
            SCOPED_TRACE(std::string(formatting) + " " + text);
            box->setText(text);
            ctrlKey(Key::Home);  // scrolled to the start of the text
            for (const auto& q : quads()) {
                ASSERT_TRUE(std::isfinite(q.x()) && std::isfinite(q.y()) && std::isfinite(q.width()) &&
                            std::isfinite(q.height()));
                EXPECT_GE(q.width(), 0.0f);
                EXPECT_GE(q.height(), 0.0f);
                EXPECT_LT(std::fabs(q.x()) + std::fabs(q.y()), 10000.0f);
            }
            ASSERT_TRUE(clickGlyph('y'));
            EXPECT_EQ(box->getCaratIndex(), text.find('y'));
            // Each caret position, one pixel right of it and halfway down its line,
            // answers its own index.
            const size_t units = r().getCharacterCount();
            for (size_t unit = 0; unit + 1 < units; ++unit) {
                const CEGUI::Vector2f p = r().getCaretPosition(unit);
                const float half = r().getLineHeightAt(unit) / 2;
                const CEGUI::Vector2f o = r().getTextOrigin();
                ASSERT_GE(half, 0.0f);
                EXPECT_EQ(r().getRenderIndexAtPoint(CEGUI::Vector2f(o.d_x + p.d_x + 1, o.d_y + p.d_y + half)), unit)
                    << unit;
            }
        }
    }
}

// A peer's text naming missing images many times: each name is looked up once per parse
// and logged once, not once per tag (a failed lookup throws and logs inside the
// library, and the box parses again on every change); an image defined later is found
// by the next parse.
TEST_F(UntrustedMarkup, MissingImagesAreLookedUpOncePerParseAndLoggedOnce) {
    const auto logLines = [&] { return logLinesWith("Nope") + logLinesWith("missing.tga"); };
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

// More distinct image files that are not there than any fixed table would hold: the
// box's parser gives none of them to the library (whose failed load logs an exception),
// and the next parse of the same text (the next key) logs nothing.
TEST_F(UntrustedMarkup, ImageFilesThatAreNotThereAreNotGivenToTheLibraryHoweverMany) {
    const auto logBytes = [&] { return std::filesystem::file_size(h().fileFolder() + "/CEGUI.log"); };
    std::string text;
    for (int i = 0; i < 1100; ++i) text += "[an='m" + std::to_string(i) + ".tga']";
    box->setText(text);
    h().drawFrame();
    EXPECT_EQ(logLinesWith("Exception in function"), 0u);
    EXPECT_EQ(logLinesWith("RichEditbox: 1036 distinct problems left out of the log so far"), 1u);
    const auto before = logBytes();
    box->setText(text + "x");
    h().drawFrame();
    EXPECT_EQ(logBytes(), before);
    EXPECT_EQ(r().getCharacterCount(), 1102u);  // an empty piece each, "x", the end
}

// Past the bound of logged messages, one line says that further ones are left out, and
// each parse that left out new ones logs how many were left out so far: the log keeps
// showing that problems go on, without growing with them.
TEST_F(UntrustedMarkup, MessagesPastTheLogBoundAreCountedInTheLog) {
    const auto fonts = [](int from, int to) {
        std::string t;
        for (int i = from; i < to; ++i) t += "[font='Nope" + std::to_string(i) + "']";
        return t;
    };
    const std::string leftOutLine = "further ones are left out";
    box->setText(fonts(0, 100));
    EXPECT_EQ(logLinesWith("font 'Nope63'"), 1u);
    EXPECT_EQ(logLinesWith("font 'Nope64'"), 0u);
    EXPECT_EQ(logLinesWith(leftOutLine), 1u);
    EXPECT_EQ(logLinesWith("RichEditbox: 36 distinct problems left out of the log so far"), 1u);

    box->setText(fonts(0, 100) + "x");  // nothing new: nothing logged
    EXPECT_EQ(logLinesWith("left out"), 2u);

    box->setText(fonts(50, 150));
    EXPECT_EQ(logLinesWith(leftOutLine), 1u);
    EXPECT_EQ(logLinesWith("RichEditbox: 86 distinct problems left out of the log so far"), 1u);
    EXPECT_EQ(logLinesWith("left out"), 3u);
}

}  // namespace
