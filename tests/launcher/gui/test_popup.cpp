// The popup page window: its layout, the address field following navigations, and
// Enter as "Go!".
#include <gtest/gtest.h>

#include <set>
#include <vector>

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
    // The page shown for a failed address is more than a blank page.
    void shows(const std::string& address, const std::string& shotName);
    bool editShows(const std::string& text, unsigned ms = 15000) {
        return gui::pumpUntil([&] { return dlg.edit().text() == text; }, ms);
    }
    // How many colours the browser's area (below the address line) of a picture of the
    // window holds.
    static int browserColours(const std::string& shot) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (!gui::readPngPixels(shot, w, h, rgba)) return 0;
        std::set<uint32_t> seen;
        for (int y = 24; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
                seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        return int(seen.size());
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

// A client area of 100 × 50 lays the controls out as for 140 × 70, and the page really
// starts right below the address line: the browser's allocation and the picture on the
// screen, not only the place asked for.
TEST_F(PopupTest, PageStartsBelowTheAddressLineInASmallWindow) {
    server.putPage("red.html", "<html><body style=\"margin:0;background:#ff0000\"></body></html>", "text/html");
    open(server.url("red.html"));
    ASSERT_TRUE(gui::pumpUntil([&] { return dlg.browser().hasDocument(); }, 15000));
    dlg.window()->resize(100, 50);
    ASSERT_TRUE(gui::pumpUntil([&] { return dlg.goButton().rect().x == 90 && dlg.window()->content().allocation().h == 50; }, 5000));
    EXPECT_EQ(dlg.browser().rect(), (gui::Rect{0, 20, 140, 50}));
    EXPECT_EQ(dlg.edit().rect(), (gui::Rect{40, 0, 50, 20}));
    const std::string shot = artefactPath("popup-100x50.png");
    auto red = [&](int x, int y) {
        uint8_t px[4] = {};
        return gui::readPngPixel(shot, x, y, px) && px[0] > 200 && px[1] < 60 && px[2] < 60;
    };
    const int pageRows[] = {20, 21, 30, 39, 40, 49};
    // Until the page is painted in its new place.
    screenshotShows(*dlg.window(), shot, [&] {
        for (int y : pageRows)
            if (!red(10, y)) return false;
        return true;
    }, 10000);
    const gui::Rect a = dlg.browser().allocation();
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 20);
    EXPECT_LE(a.y + a.h, 50);
    for (int y : pageRows) EXPECT_TRUE(red(10, y)) << "row " << y << " of " << shot;
    for (int y : {5, 19}) EXPECT_FALSE(red(10, y)) << "row " << y << " of " << shot;
    // Back to a roomy window: the browser fills it again.
    dlg.window()->resize(640, 480);
    EXPECT_TRUE(gui::pumpUntil([&] { return dlg.browser().allocation() == gui::Rect{0, 20, 640, 460}; }, 5000));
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
    // A picture of the window once the new page's text is drawn.
    const std::string shot = artefactPath("popup-window.png");
    EXPECT_TRUE(screenshotShows(*dlg.window(), shot, [&] { return browserColours(shot) > 1; }, 10000)) << shot;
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

// An address that fails to load shows the browser's own error display in the popup,
// not a blank page: the browser's area holds more than one colour.
TEST_F(PopupTest, FailingAddressShowsTheBrowsersErrorPage) {
    std::string closed;  // a port nobody listens on any more
    {
        qoztest::HttpTestServer gone;
        closed = gone.url("nothing.html");
    }
    open(closed);
    shows(closed, "popup-error-page.png");
}

// A port the web engine itself does not fetch from (it has no error page of its own for
// it): a plain error page too, not an empty one.
TEST_F(PopupTest, AddressOnAPortTheEngineRefusesShowsAnErrorPage) {
    const std::string address = "http://127.0.0.1:1/page.html";
    open(address);
    shows(address, "popup-error-page-port-1.png");
}

void PopupTest::shows(const std::string& address, const std::string& shotName) {
    ASSERT_TRUE(editShows(address));
    const std::string shot = artefactPath(shotName);
    EXPECT_TRUE(screenshotShows(*dlg.window(), shot, [&] { return browserColours(shot) > 1; }, 10000)) << shot;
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
    ASSERT_TRUE(xdo("windowfocus --sync " + std::to_string(dlg.window()->xid())));
    // The key goes to the field once it has the keyboard focus.
    ASSERT_TRUE(gui::pumpUntil([&] { return gtk_widget_has_focus(static_cast<GtkWidget*>(dlg.edit().handle())); }, 5000));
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
    // Once the modal run shows the window (or after 10 s), Escape to it.
    int polls = 0;
    std::function<void()> escapeWhenShown = [&] {
        if ((!dlg.window() || !onScreen(*dlg.window())) && ++polls < 200) {
            gui::runLater(50, escapeWhenShown);
            return;
        }
        if (!dlg.window()) return;
        xdo("windowfocus --sync " + std::to_string(dlg.window()->xid()));
        xdo("key --window " + std::to_string(dlg.window()->xid()) + " Escape");
    };
    gui::runLater(50, escapeWhenShown);
    CmdLine::instance().reset();
    CmdLine::instance().parseProcessCmdLine("\"Z:\\g\\bin\\QozPatch\" \"-TarvexPopupWebPage about:blank\"");
    CmdLine::instance().parsed = true;
    dlg.DoModal();
    SUCCEED();
}

}  // namespace
