// The popup page window: its layout, the address field following navigations, and
// Enter as "Go!".
#include <gtest/gtest.h>

#include "dovo/xText.h"
#include "gui_fixture.h"
#include "launcher/gui/WebBrowserDlg.h"
#include "support/http_server.h"

namespace {

class PopupTest : public GuiTest {
protected:
    void open(const std::string& url) {
        CmdLine::instance().reset();
        const std::string line = "\"Z:\\g\\bin\\QozPatch\" \"-TarvexPopupWebPage " + url + "\"";
        CmdLine::instance().parseProcessCmdLine(line.c_str());
        CmdLine::instance().parsed = true;
        dlg.create();
        dlg.OnInitDialog();
        dlg.window()->show();
        ASSERT_TRUE(gui::pumpUntil([&] { return dlg.goButton().allocation().w == 50; }, 5000));
    }
    bool editShows(const std::string& text, unsigned ms = 15000) {
        return gui::pumpUntil([&] { return dlg.edit().text() == text; }, ms);
    }
    WebBrowserDlg dlg;
    qoztest::HttpTestServer server;
};

TEST_F(PopupTest, LayoutKeepsAMinimumOf140By70) {
    open("about:blank");
    struct Case {
        int w, h;
        gui::Rect label, edit, go, browser;
    } cases[] = {
        {100, 50, {0, 0, 40, 20}, {40, 0, 50, 20}, {90, 0, 50, 20}, {0, 20, 140, 50}},
        {640, 480, {0, 0, 40, 20}, {40, 0, 550, 20}, {590, 0, 50, 20}, {0, 20, 640, 460}},
    };
    for (const Case& c : cases) {
        dlg.layout(c.w, c.h);
        EXPECT_EQ(dlg.label().rect(), c.label) << c.w;
        EXPECT_EQ(dlg.edit().rect(), c.edit) << c.w;
        EXPECT_EQ(dlg.goButton().rect(), c.go) << c.w;
        EXPECT_EQ(dlg.browser().rect(), c.browser) << c.w;
    }
    // The window's own resizing lays the controls out the same way.
    dlg.window()->resize(700, 500);
    EXPECT_TRUE(gui::pumpUntil([&] { return dlg.goButton().allocation().x == 650; }, 5000));
    EXPECT_EQ(dlg.browser().allocation(), (gui::Rect{0, 20, 700, 480}));
}

TEST_F(PopupTest, AddressFieldFollowsNavigations) {
    server.putPage("start.html",
                   "<html><body><a id=l href=\"next.html\">next</a>"
                   "<script>setTimeout(function(){document.getElementById('l').click();}, 100);</script>"
                   "</body></html>",
                   "text/html");
    server.putPage("next.html", "<html><body>next</body></html>", "text/html");
    open(server.url("start.html"));
    // The start address, then the page's own navigation.
    EXPECT_TRUE(editShows(server.url("next.html")));
    EXPECT_GE(server.hits("/start.html"), 1);
    gui::pump(300);
    EXPECT_TRUE(dlg.window()->saveScreenshot(artefactPath("popup-window.png")));
    // about:blank leaves the field as it was; another spelling is shown.
    dlg.navigate("about:blank");
    gui::pump(800);
    EXPECT_EQ(dlg.edit().text(), server.url("next.html"));
    dlg.navigate("About:Blank");
    EXPECT_TRUE(gui::pumpUntil([&] { return dlg.edit().text() != server.url("next.html"); }, 5000));
    std::string shown = dlg.edit().text();
    for (char& c : shown) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(shown, "about:blank");
    EXPECT_NE(dlg.edit().text(), "about:blank");
}

TEST_F(PopupTest, EnterInTheAddressFieldIsGo) {
    server.putPage("one.html", "<html><body>" + std::string("第一页") + "</body></html>",
                   "text/html; charset=utf-8");
    server.putPage("two.html", "<html><body>two</body></html>", "text/html");
    open(server.url("one.html"));
    ASSERT_TRUE(editShows(server.url("one.html")));
    ASSERT_TRUE(gui::pumpUntil([&] { return dlg.browser().hasDocument(); }, 15000));
    dlg.edit().setText(server.url("two.html"));
    dlg.edit().focus();
    gui::pump(100);
    ASSERT_TRUE(xdo("windowfocus --sync " + std::to_string(dlg.window()->xid())));
    ASSERT_TRUE(xdo("key --window " + std::to_string(dlg.window()->xid()) + " Return"));
    EXPECT_TRUE(gui::pumpUntil([&] { return server.hits("/two.html") >= 1; }, 15000));
}

TEST_F(PopupTest, LongAddressIsCutAt511Bytes) {
    open("");
    dlg.OnBeforeNavigate2("http://h/" + std::string(600, 'a'));
    EXPECT_EQ(dlg.edit().text(), ("http://h/" + std::string(600, 'a')).substr(0, 511));
    // Never half a double-byte character.
    const std::string wide = std::string(510, 'b') + gbk("汉") + "c";
    dlg.OnBeforeNavigate2(wide);
    EXPECT_EQ(dlg.edit().text(), std::string(510, 'b'));
}

TEST_F(PopupTest, EmptyAddressNavigatesToNothing) {
    open("");
    gui::pump(300);
    EXPECT_EQ(dlg.edit().text(), "");
    EXPECT_TRUE(dlg.window()->shown());
}

TEST_F(PopupTest, EscapeEndsTheModalRun) {
    gui::runLater(1500, [&] {
        xdo("windowfocus --sync " + std::to_string(dlg.window()->xid()));
        xdo("key --window " + std::to_string(dlg.window()->xid()) + " Escape");
    });
    CmdLine::instance().reset();
    CmdLine::instance().parseProcessCmdLine("\"Z:\\g\\bin\\QozPatch\" \"-TarvexPopupWebPage about:blank\"");
    CmdLine::instance().parsed = true;
    dlg.DoModal();
    SUCCEED();
}

}  // namespace
