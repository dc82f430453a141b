// Font configuration: the default font's file in the game's, the user's or the system's
// fonts folder.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "dovo/config/FontConfig.h"

namespace {

// FontConfig is one shared instance that loads once, so the tests call reset before loading again.
// The helpers write engineConfig.xml and build the expected paths in the game folder, where
// userfonts and sysfonts serve as the user's and the system's fonts folders.
class FontConfigTest : public GameFolderTest {
protected:
    FontConfig& fonts() { return FontConfig::instance(); }
    void engineConfig(const std::string& fontsElement) {
        write("data\\config\\engineConfig.xml", "<Config>" + fontsElement + "</Config>");
    }
    std::string userFont(const std::string& file) { return gamePath("userfonts\\" + file); }
    std::string systemFont(const std::string& file) { return gamePath("sysfonts\\" + file); }
    std::string gameFont(const std::string& file) { return gamePath("data\\gui\\fonts\\" + file); }
};

// Without a configuration file, a built-in list of names is tried. Only the names whose file
// exists enter fonts, in the list's order, and the first of them becomes defaultFont. File names
// match with their exact case, so "fzstk.ttf" is not found.
TEST_F(FontConfigTest, NoConfigurationTriesTheDefaultNames) {
    write("userfonts/msyh.ttf", "f");
    write("sysfonts/simhei.ttf", "f");
    write("data/gui/fonts/FZYTK.ttf", "f");
    write("data/gui/fonts/fzstk.ttf", "f");  // names keep their case: not "FZSTK"
    EXPECT_EQ(fonts().defaultFontFile(), userFont("msyh.ttf"));
    EXPECT_EQ(fonts().defaultFont, "msyh");
    ASSERT_EQ(fonts().fonts.size(), 3u);
    EXPECT_EQ(fonts().fonts[0].name, "msyh");
    EXPECT_EQ(fonts().fonts[1].file, systemFont("simhei.ttf"));
    EXPECT_EQ(fonts().fonts[2].name, "FZYTK");
    EXPECT_EQ(fonts().fonts[2].file, gameFont("FZYTK.ttf"));
}

TEST_F(FontConfigTest, ConfiguredDefaultFont) {
    struct Case {
        const char* name;
        std::string element;
        std::string expected;  // game-relative program path, or "" for none
    };
    write("data/gui/fonts/a.ttf", "f");
    write("userfonts/b.ttf", "f");
    write("sysfonts/c.ttf", "f");
    // In these cases the default attribute and the Font names are both trimmed and lower-cased
    // before matching. A default whose file is missing gives way to the first found font in
    // document order. A missing default attribute means "msyh". A Font without a name or a file is
    // skipped, and a Fonts element without a usable Font gives no file, not the built-in names.
    const Case cases[] = {
        {"default matched trimmed and lower-cased",
         "<Fonts default=\" MSYH \"><Font name=\"x\" file=\"a.ttf\"/><Font name=\" MsYh\" "
         "cname=\"雅黑\" file=\"b.ttf\"/></Fonts>",
         "userfonts\\b.ttf"},
        {"default missing on disk: the first found",
         "<Fonts default=\"zz\"><Font name=\"zz\" file=\"none.ttf\"/><Font name=\"c\" file=\"c.ttf\"/>"
         "<Font name=\"a\" file=\"a.ttf\"/></Fonts>",
         "sysfonts\\c.ttf"},
        {"no default attribute means msyh",
         "<Fonts><Font name=\"a\" file=\"a.ttf\"/><Font name=\"msyh\" file=\"c.ttf\"/></Fonts>",
         "sysfonts\\c.ttf"},
        {"no usable Font: nothing, no fallback names",
         "<Fonts default=\"msyh\"><Font name=\"\" file=\"a.ttf\"/><Font name=\"msyh\"/>"
         "<Font name=\"msyh\" file=\"msyh.ttf\"/></Fonts>",
         ""},
        {"no Fonts element: the default names", "<Other/>", "userfonts\\simsun.ttf"},
    };
    write("userfonts/simsun.ttf", "f");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a reset, or the first case's loaded fonts would answer every later one.
        fonts().reset();
        engineConfig(c.element);
        std::string expected = c.expected.empty() ? "" : gamePath(c.expected);
        EXPECT_EQ(fonts().defaultFontFile(), expected);
    }
}

// For each name the search goes to data\gui\fonts first, then the user's folder, then the
// system's. Removing the winning file between resets moves the result one place down.
TEST_F(FontConfigTest, GameFolderWinsThenUserThenSystem) {
    engineConfig("<Fonts default=\"f\"><Font name=\"f\" file=\"f.ttf\"/></Fonts>");
    write("data/gui/fonts/f.ttf", "g");
    write("userfonts/f.ttf", "u");
    write("sysfonts/f.ttf", "s");
    EXPECT_EQ(fonts().defaultFontFile(), gameFont("f.ttf"));
    fonts().reset();
    remove("data/gui/fonts/f.ttf");
    EXPECT_EQ(fonts().defaultFontFile(), userFont("f.ttf"));
    fonts().reset();
    remove("userfonts/f.ttf");
    EXPECT_EQ(fonts().defaultFontFile(), systemFont("f.ttf"));
    // Loaded once: a font that appears later is not seen.
    write("data/gui/fonts/f.ttf", "g");
    // Without a reset the earlier result stands, although the game folder now holds the file
    // again.
    EXPECT_EQ(fonts().defaultFontFile(), systemFont("f.ttf"));
}

// Fonts on Linux lie in subfolders of the fonts folders; the shallowest file wins, the
// user's tree before the system's, and the walk stops four levels down.
TEST_F(FontConfigTest, FontsInSubfoldersAreFound) {
    // The search goes at most four folder levels down, and at equal priority the shallower file
    // wins. So z/f.ttf (one level) beats a/b/f.ttf (two levels), deep.ttf at four levels is found,
    // and gone.ttf at five is not. A file in the user's tree wins even when it lies deeper than
    // the system's.
    engineConfig("<Fonts default=\"f\"><Font name=\"f\" file=\"f.ttf\"/>"
                 "<Font name=\"deep\" file=\"deep.ttf\"/></Fonts>");
    write("sysfonts/a/b/f.ttf", "deeper");
    write("sysfonts/z/f.ttf", "shallower");
    write("sysfonts/1/2/3/4/deep.ttf", "four levels down");
    write("sysfonts/1/2/3/4/5/gone.ttf", "five levels down");
    EXPECT_EQ(fonts().defaultFontFile(), systemFont("z\\f.ttf"));
    ASSERT_EQ(fonts().fonts.size(), 2u);
    EXPECT_EQ(fonts().fonts[1].file, systemFont("1\\2\\3\\4\\deep.ttf"));

    fonts().reset();
    write("userfonts/x/y/f.ttf", "user");
    EXPECT_EQ(fonts().defaultFontFile(), userFont("x\\y\\f.ttf"));

    fonts().reset();
    engineConfig("<Fonts default=\"gone\"><Font name=\"gone\" file=\"gone.ttf\"/></Fonts>");
    EXPECT_EQ(fonts().defaultFontFile(), "");
}

TEST_F(FontConfigTest, FontsFoldersGivenWithATrailingSeparatorOrNotAtAll) {
    // QOZ_USER_FONTS_DIR and QOZ_SYSTEM_FONTS_DIR name the two fonts folders. A trailing '/' is
    // accepted, and an unset variable simply adds no system folder here.
    setenv("QOZ_USER_FONTS_DIR", (game.os("userfonts") + "/").c_str(), 1);
    unsetenv("QOZ_SYSTEM_FONTS_DIR");
    write("userfonts/msyh.ttf", "f");
    EXPECT_EQ(fonts().defaultFontFile(), userFont("msyh.ttf"));
    // An empty folder name never makes the file name relative to the working folder.
    fonts().reset();
    setenv("QOZ_USER_FONTS_DIR", "", 1);
    setenv("QOZ_SYSTEM_FONTS_DIR", "", 1);
    EXPECT_EQ(fonts().defaultFontFile(), "");
}

}  // namespace
