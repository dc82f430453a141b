// The launcher's windows under a virtual display: controls at their places, the skin,
// the progress bars, the image buttons following the pointer, the window drag,
// minimise and close, the timer, and the browser's events reaching the dialog's logic.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <functional>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dovo/xCore.h"
#include "dovo/xText.h"
#include "gui_fixture.h"
#include "launcher/gui/QozBgDlg.h"
#include "support/http_server.h"
#include "support/shell_wait.h"

namespace {

using qoztest::capture;

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class LauncherWindowTest : public GuiTest {
protected:
    // Creates and shows the windows as the modal run would, without running it.
    void open() {
        ASSERT_TRUE(bg.OnCreate());
        bg.OnInitDialog();
        bg.window()->show();
        ASSERT_TRUE(gui::pumpUntil([&] { return bg.dialog()->statusLine.allocation().w == 359; }, 5000));
        // On the screen and painted once (the bars paint with every dialog paint).
        ASSERT_TRUE(gui::pumpUntil([&] { return onScreen(*bg.window()) && dlg().progress2.lastPercent() >= 0; }, 5000));
        bg.window()->position(wx, wy);
    }
    // A point of the window (client pixels) on the screen.
    std::string at(int x, int y) { return std::to_string(wx + x) + " " + std::to_string(wy + y); }
    CQozPatchDlgWnd& dlg() { return *bg.dialog(); }

    CQozBgDlg bg;
    int wx = 0, wy = 0;
};

TEST_F(LauncherWindowTest, ControlsSitAtTheirPlacesAfterLayoutAndSkin) {
    open();
    struct Case {
        const char* name;
        gui::Widget* control;
        gui::Rect place;
    } cases[] = {
        {"close", &dlg().closeButton, {785, 126, 27, 23}},
        {"minimise", &dlg().minButton, {765, 126, 21, 11}},
        {"status", &dlg().statusLine, {260, 411, 359, 14}},
        {"file bar", &dlg().progress1, {260, 425, 538, 11}},
        {"overall bar", &dlg().progress2, {260, 439, 538, 11}},
        {"static", &dlg().staticText, {805, 144, 30, 283}},
        {"browser", &dlg().browser, {252, 144, 546, 265}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.control->rect(), c.place) << c.name;
        EXPECT_EQ(c.control->allocation(), c.place) << c.name;
    }
    // Dialog-unit places: the combo box over the (hidden) head button.
    EXPECT_EQ(dlg().serverCombo.allocation().x, 660);
    EXPECT_EQ(dlg().serverCombo.allocation().y, 143);
    EXPECT_EQ(dlg().serverCombo.rect().w, 144);
    EXPECT_EQ(dlg().enterGameButton.rect(), (gui::Rect{413, 241, 228, 62}));
    EXPECT_EQ(dlg().headButton.rect(), (gui::Rect{660, 143, 146, 25}));
    EXPECT_FALSE(dlg().headButton.visible());
    EXPECT_FALSE(dlg().headButton.enabled());
    EXPECT_EQ(dlg().headButton.caption, "Brennic");
    EXPECT_EQ(dlg().headButton.textColour, 0x7DDEF0u);
    EXPECT_TRUE(recorded.init);
    EXPECT_TRUE(boxes.empty());

    // The window is centred on the 1280 x 1024 screen and shows the title picture and
    // the close button's normal picture.
    int sw = 0, sh = 0;
    gui::Window::screenSize(sw, sh);
    EXPECT_EQ(wx, (sw - 900) / 2);
    EXPECT_EQ(wy, (sh - 539) / 2);
    const std::string shot = artefactPath("launcher-window.png");
    ASSERT_TRUE(bg.window()->saveScreenshot(shot));
    uint8_t seen[4], drawn[4];
    for (auto [x, y] : {std::pair{120, 230}, std::pair{60, 350}, std::pair{450, 130}}) {
        ASSERT_TRUE(gui::readPngPixel(shot, x, y, seen));
        ASSERT_TRUE(gui::readPngPixel(game.os("res/title.png"), x, y, drawn));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen[i], drawn[i], 2) << x << "," << y;
    }
    ASSERT_TRUE(gui::readPngPixel(shot, 785 + 3, 126 + 11, seen));
    ASSERT_TRUE(gui::readPngPixel(game.os("res/Closept2.png"), 3, 11, drawn));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen[i], drawn[i], 2);
}

TEST_F(LauncherWindowTest, ProgressIsClampedAndFillsItsShare) {
    open();
    dlg().setProgress1(-5);
    EXPECT_EQ(dlg().progress1.GetPos(), 0);
    dlg().setProgress1(140);
    EXPECT_EQ(dlg().progress1.GetPos(), 100);
    dlg().setProgress2(45);
    ASSERT_TRUE(gui::pumpUntil([&] { return dlg().progress2.lastPercent() == 45; }, 3000));
    ASSERT_TRUE(gui::pumpUntil([&] { return dlg().progress1.lastPercent() == 100; }, 3000));
    EXPECT_EQ(dlg().progress1.lastFill(), 538);  // the whole width: the edge stays
    EXPECT_EQ(dlg().progress2.lastFill(), 242);  // 538 / 100 * 45 = 242.1
    const std::string shot = artefactPath("launcher-progress.png");
    // The demo bar is green; past its fill lies the skin's light track, on which the
    // black percentage reads as on the fill.
    auto green = [](const uint8_t* p) { return p[1] > p[0] + 60; };
    auto light = [](const uint8_t* p) { return p[0] > 0xA0 && p[1] > 0xA0 && p[2] > 0xA0; };
    uint8_t px[4];
    EXPECT_TRUE(screenshotShows(*bg.window(), shot, [&] {
        return gui::readPngPixel(shot, 260 + 2, 439 + 2, px) && green(px);
    }, 5000));
    for (int x : {2, 120, 240}) {
        ASSERT_TRUE(gui::readPngPixel(shot, 260 + x, 439 + 2, px));
        EXPECT_TRUE(green(px)) << x;
    }
    for (int x : {244, 400}) {
        ASSERT_TRUE(gui::readPngPixel(shot, 260 + x, 439 + 2, px));
        EXPECT_FALSE(green(px)) << x;
        EXPECT_TRUE(light(px)) << x;
    }
}

TEST(SkinProgress, RangesAndFill) {
    if (!gui::init()) GTEST_SKIP() << "no display";
    struct Case {
        int lower, upper, pos, width;
        int stored, percent, fill;
    } cases[] = {
        {0, 100, 150, 538, 100, 100, 538},   // raised to the upper bound; the edge stays
        {0, 100, -1, 538, 0, 0, 0},          // position 0 paints no picture
        {0, 100, 45, 538, 45, 45, 242},
        {-50, 50, 0, 100, 0, 50, 50},        // |lower| + position
        {50, 100, 100, 200, 100, 300, 199},  // wider than the client: one pixel short
        {50, 50, 50, 100, 50, 10000, 99},    // range 0 counts as 1
    };
    for (const Case& c : cases) {
        CMySkinProgress bar;
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.pos);
        EXPECT_EQ(bar.GetPos(), c.stored);
        int percent = 0, fill = 0;
        bar.fillFor(c.width, percent, fill);
        EXPECT_EQ(percent, c.percent) << c.lower << ".." << c.upper << " at " << c.pos;
        EXPECT_EQ(fill, c.fill) << c.lower << ".." << c.upper << " at " << c.pos;
    }
    CMySkinProgress bar;
    bar.SetRange(50, 50);
    EXPECT_EQ(bar.range(), 1);
}

TEST_F(LauncherWindowTest, ButtonPicturesFollowThePointer) {
    open();
    CMyImageButton& close = dlg().closeButton;
    auto showing = [&](const char* file) {
        return gui::pumpUntil([&] { return endsWith(close.currentImagePath(), file); }, 3000);
    };
    EXPECT_TRUE(showing("Closept2.png"));
    ASSERT_TRUE(xdo("mousemove " + at(785 + 13, 126 + 11)));
    EXPECT_TRUE(showing("Closegl.png"));
    ASSERT_TRUE(xdo("mousedown 1"));
    EXPECT_TRUE(showing("Closedx.png"));
    ASSERT_TRUE(xdo("mousemove " + at(700, 300)));  // held, but off the button
    EXPECT_TRUE(showing("Closept2.png"));
    ASSERT_TRUE(xdo("mouseup 1"));  // released elsewhere: no click
    gui::pump(100);
    EXPECT_TRUE(bg.window()->shown());
    ASSERT_TRUE(xdo("mousemove " + at(785 + 13, 126 + 11)));
    EXPECT_TRUE(showing("Closegl.png"));
    ASSERT_TRUE(xdo("mousemove " + at(700, 300)));
    EXPECT_TRUE(showing("Closept2.png"));
    // The text kind draws the same picture in every state.
    ASSERT_TRUE(xdo("mousemove " + at(300, 418)));
    gui::pumpUntil([&] { return dlg().statusLine.hovered(); }, 3000);
    EXPECT_TRUE(dlg().statusLine.hovered());
    dlg().statusLine.redraw();
    gui::pump(100);
    EXPECT_TRUE(endsWith(dlg().statusLine.currentImagePath(), "Textbg.png"));
    for (auto state : {CMyImageButton::State::Normal, CMyImageButton::State::Hover, CMyImageButton::State::Pressed})
        EXPECT_STREQ(CMyImageButton::imageFor(3, state), "res\\Textbg.png");
    EXPECT_STREQ(CMyImageButton::imageFor(1, CMyImageButton::State::Pressed), "res\\Mindx.png");
    EXPECT_STREQ(CMyImageButton::imageFor(2, CMyImageButton::State::Hover), "res\\Headgl.png");
}

TEST_F(LauncherWindowTest, DoubleClickActsAsASecondPress) {
    open();
    int clicks = 0;
    dlg().statusLine.onClicked = [&] { ++clicks; };
    ASSERT_TRUE(xdo("mousemove " + at(300, 418)));
    ASSERT_TRUE(xdo("click --repeat 2 --delay 40 1"));
    EXPECT_TRUE(gui::pumpUntil([&] { return clicks == 2; }, 3000));
    EXPECT_EQ(clicks, 2);
}

TEST_F(LauncherWindowTest, PressOnATransparentSpotDragsTheWindow) {
    open();
    // The title picture, the never-written static text and the file bar take no press.
    for (auto [px, py] : {std::pair{120, 60}, std::pair{815, 250}, std::pair{400, 429}}) {
        bg.window()->position(wx, wy);
        const int x0 = wx, y0 = wy;
        ASSERT_TRUE(xdo("mousemove " + at(px, py)));
        // The X server keeps the press, the moves and the release in order; the window
        // follows each move.
        ASSERT_TRUE(xdo("mousedown 1"));
        int x = 0, y = 0;
        auto movedBy = [&](int dx, int dy) {
            return gui::pumpUntil([&] {
                bg.window()->position(x, y);
                return x == x0 + dx && y == y0 + dy;
            }, 3000);
        };
        ASSERT_TRUE(xdo("mousemove " + at(px + 30, py + 20)));
        movedBy(30, 20);
        ASSERT_TRUE(xdo("mousemove " + at(px + 60, py + 40)));
        movedBy(60, 40);
        ASSERT_TRUE(xdo("mouseup 1"));
        EXPECT_EQ(x, x0 + 60) << px << "," << py;
        EXPECT_EQ(y, y0 + 40) << px << "," << py;
    }
    // The dialog's controls moved with it: they keep their places in the window.
    EXPECT_EQ(dlg().closeButton.allocation(), (gui::Rect{785, 126, 27, 23}));
}

TEST_F(LauncherWindowTest, CloseButtonEndsTheModalRunWhileTheTimerTicks) {
    // Once the timer has ticked a few times (or after 10 s, on a loaded machine), click
    // the close button from outside.
    int ticksAtClose = 0;
    int polls = 0;
    std::function<void()> clickWhenTicking = [&] {
        if (recorded.ticks <= 5 && ++polls < 200) {
            gui::runLater(50, clickWhenTicking);
            return;
        }
        ticksAtClose = recorded.ticks;
        bg.window()->position(wx, wy);
        const uint32_t pid = plat::startProcess("xdotool mousemove " + at(785 + 13, 126 + 11) + " click 1");
        EXPECT_NE(pid, 0u);
    };
    gui::runLater(300, clickWhenTicking);
    bg.DoModal();  // returns once the close button was clicked
    EXPECT_GT(ticksAtClose, 5);
    EXPECT_EQ(bg.window(), nullptr);  // destroyed with the run
}

TEST_F(LauncherWindowTest, MinimiseButtonMinimisesTheWindow) {
    // Minimising needs a window manager.
    const uint32_t wm = plat::startProcess("openbox --sm-disable");
    if (!wm) GTEST_SKIP() << "openbox is not installed";
    // It manages the screen once it has named its check window on the root window.
    ASSERT_TRUE(gui::pumpUntil([] {
        return capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    }, 10000));
    open();
    ASSERT_TRUE(xdo("mousemove " + at(765 + 10, 126 + 5) + " click 1"));
    EXPECT_TRUE(gui::pumpUntil([&] { return bg.window()->minimised(); }, 5000));
    ::kill(pid_t(wm), SIGTERM);
    plat::waitProcessEnd(wm, 5000);
}

TEST_F(LauncherWindowTest, ExceptionInATimerTickEndsTheRunAndIsRethrown) {
    onTick = [](int tick) {
        if (tick == 3) throw xException(1, "hand-over failed", "[unknown]", ".\\x", 1);
    };
    EXPECT_THROW(bg.DoModal(), xException);
    EXPECT_EQ(recorded.ticks, 3);
}

TEST_F(LauncherWindowTest, RefusedInitPostsTheQuitAndShowsNothing) {
    initResult = false;
    EXPECT_FALSE(bg.OnCreate());
    EXPECT_TRUE(gui::quitPending());
    bg.window()->runModal();  // the quit posted before the run is not lost
    EXPECT_FALSE(bg.window()->shown());
    EXPECT_FALSE(gui::quitPending());
    gui::pump(200);
    EXPECT_EQ(recorded.ticks, 0);
}

// The timer goes on under a real message box; a quit it posts closes the box and ends
// the modal run below it too, as it would without the box.
TEST_F(LauncherWindowTest, QuitPostedUnderAMessageBoxEndsTheBoxAndTheRun) {
    gui::setMessageBoxHook(nullptr);
    bool boxReturned = false;
    onTick = [&](int tick) {
        if (tick == 10) gui::postQuit();
    };
    ASSERT_TRUE(bg.OnCreate());
    gui::runLater(100, [&] {
        gui::messageBox("box", "QuitUnderBox", gui::Icon::Warning, bg.window());
        boxReturned = true;
    });
    // A bound for a box that stays: answered here after 60 s, and the run ended. Which
    // of the two ended the run is what counts, not how long the ticks took.
    bool boundEnded = false;
    const unsigned bound = gui::addTimer(60000, [&] {
        boundEnded = true;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_DIALOG(l->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "QuitUnderBox") == 0)
                gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
        g_list_free(all);
        bg.window()->endModal();
    });
    bg.window()->runModal();
    gui::removeTimer(bound);
    EXPECT_FALSE(boundEnded);
    EXPECT_TRUE(boxReturned);
    EXPECT_GE(recorded.ticks, 10);
    EXPECT_FALSE(gui::quitPending());
}

TEST_F(LauncherWindowTest, MissingTitlePictureIsReportedAndTheWindowStillOpens) {
    for (const char* file : {"title.png", "Closept2.png", "Textbg.png", "Progress.png"})
        std::filesystem::remove(game.os(std::string("res/") + file));
    open();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first,
              GBK_TEXT("创建登录界面皮肤失败\n【失败原因：graph.DrawImage failed; Error code:2】"));
    EXPECT_EQ(boxes[0].second, GBK_TEXT("Brennic系统提示"));
    EXPECT_TRUE(bg.window()->shown());
    // Controls whose picture did not load keep the layout's place and size: the close
    // button still takes its click, the status line and the bars still write their text.
    struct Case {
        const char* name;
        gui::Widget* control;
        gui::Rect place;
    } cases[] = {
        {"close", &dlg().closeButton, {785, 126, 27, 23}},
        {"status", &dlg().statusLine, {260, 411, 359, 14}},
        {"file bar", &dlg().progress1, {260, 425, 538, 11}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.control->rect(), c.place) << c.name;
    // The window shows a plain opaque face instead of the picture, where the status
    // line's black text can be read.
    dlg().setStatusText(GBK_TEXT("资源更新失败"));
    const std::string shot = artefactPath("launcher-without-pictures.png");
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    auto darkInStatusLine = [&] {
        int dark = 0;
        if (!gui::readPngPixels(shot, w, h, rgba) || w < 619 || h < 425) return -1;
        for (int y = 411; y < 425; ++y)
            for (int x = 260; x < 619; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                dark += p[0] < 80 && p[1] < 80 && p[2] < 80;
            }
        return dark;
    };
    // Once the text is drawn.
    screenshotShows(*bg.window(), shot, [&] { return darkInStatusLine() > 20; }, 5000);
    uint8_t px[4];
    for (auto [x, y] : {std::pair{20, 20}, std::pair{450, 500}, std::pair{262, 413}}) {
        ASSERT_TRUE(gui::readPngPixel(shot, x, y, px));
        EXPECT_EQ(px[0] | px[1] << 8 | px[2] << 16, int(CQozBgDlg::kPlainFace)) << x << "," << y;
        EXPECT_EQ(px[3], 255) << x << "," << y;
    }
    const int dark = darkInStatusLine();
    ASSERT_GE(w, 619);
    ASSERT_GE(h, 425);
    EXPECT_GT(dark, 20);
}

TEST_F(LauncherWindowTest, BrowserEventsReachTheLogic) {
    qoztest::HttpTestServer server;
    server.putPage("utf8.html", "<html><body>" + std::string("登录") + "<vx_vx_vx>a=1</vx_vx_vx></body></html>",
                   "text/html; charset=utf-8");
    server.putPage("gbk.html", "<html><body>" + gbk("汉字") + "</body></html>", "text/html; charset=gb2312");
    server.putStatus("missing.html", 404);
    open();
    auto waitFor = [&](const std::string& event) {
        return gui::pumpUntil([&] {
            for (const std::string& e : recorded.events)
                if (e == event) return true;
            return false;
        }, 15000);
    };
    const std::string saved = game.path("tmp.tmp");
    auto savedText = [&] {
        std::ifstream in(game.os("tmp.tmp"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_FALSE(dlg().hasDocument());
    EXPECT_FALSE(dlg().saveDocument(saved));

    dlg().navigateBrowser(server.url("utf8.html"));
    ASSERT_TRUE(waitFor("document"));
    EXPECT_TRUE(waitFor("before " + server.url("utf8.html")));
    EXPECT_TRUE(waitFor("complete " + server.url("utf8.html")));
    EXPECT_TRUE(dlg().hasDocument());
    ASSERT_TRUE(dlg().saveDocument(saved));
    EXPECT_NE(savedText().find(gbk("登录") + "<vx_vx_vx>a=1</vx_vx_vx>"), std::string::npos);

    recorded.events.clear();
    dlg().navigateBrowser(server.url("gbk.html"));
    ASSERT_TRUE(waitFor("document"));
    ASSERT_TRUE(dlg().saveDocument(saved));
    EXPECT_NE(savedText().find(gbk("汉字")), std::string::npos);

    recorded.events.clear();
    dlg().navigateBrowser(server.url("missing.html"));
    ASSERT_TRUE(waitFor("error"));
    gui::pump(300);
    for (const std::string& e : recorded.events) EXPECT_NE(e, "document");

    recorded.events.clear();
    std::string refused;  // a port nobody listens on any more
    {
        qoztest::HttpTestServer gone;
        refused = gone.url("nothing");
    }
    dlg().navigateBrowser(refused);
    EXPECT_TRUE(waitFor("error"));

    // A port the web engine itself refuses to fetch from counts as a failed load too.
    recorded.events.clear();
    dlg().navigateBrowser("http://127.0.0.1:1/login");
    EXPECT_TRUE(waitFor("error"));
    gui::pump(300);
    for (const std::string& e : recorded.events) EXPECT_NE(e, "document") << "a page after the refusal";

    // Hidden: parked outside the window with its width; shown again at its place.
    dlg().showBrowser(false);
    EXPECT_EQ(dlg().browser.rect(), (gui::Rect{2520, 1440, 546, 265}));
    gui::pump(100);
    int w = 0, h = 0;
    bg.window()->size(w, h);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 539);
    dlg().showBrowser(true);
    EXPECT_EQ(dlg().browser.rect(), (gui::Rect{252, 144, 546, 265}));
}

TEST_F(LauncherWindowTest, BrowserShowsThePageAtItsPlace) {
    qoztest::HttpTestServer server;
    server.putPage("long.html",
                   "<html><body style=\"margin:0;background:#ff0000\"><div style=\"height:5000px;"
                   "width:3000px\"></div></body></html>",
                   "text/html");
    open();
    dlg().navigateBrowser(server.url("long.html"));
    ASSERT_TRUE(gui::pumpUntil([&] { return dlg().hasDocument(); }, 15000));
    const std::string shot = artefactPath("launcher-long-page.png");
    uint8_t px[4];
    // The page fills the browser's place up to its right and bottom edges.
    const std::pair<int, int> points[] = {{252 + 546 - 4, 144 + 100}, {252 + 100, 144 + 265 - 4}, {300, 200}};
    auto red = [&](int x, int y) { return gui::readPngPixel(shot, x, y, px) && px[0] > 240 && px[1] < 16; };
    EXPECT_TRUE(screenshotShows(*bg.window(), shot, [&] {
        for (auto [x, y] : points)
            if (!red(x, y)) return false;
        return true;
    }, 10000)) << shot;
    for (auto [x, y] : points) {
        ASSERT_TRUE(gui::readPngPixel(shot, x, y, px));
        EXPECT_GT(px[0], 240) << x << "," << y;
        EXPECT_LT(px[1], 16) << x << "," << y;
    }
}

TEST_F(LauncherWindowTest, StatusLineDrawsItsChineseText) {
    open();
    auto darkPixels = [&](const std::string& shot) {
        int dark = 0, w = 0, h = 0;
        std::vector<uint8_t> px;
        if (!gui::readPngPixels(shot, w, h, px)) return -1;
        for (int x = 260; x < 260 + 359; ++x)
            for (int y = 411; y < 411 + 14; ++y) {
                const uint8_t* p = &px[(size_t(y) * w + x) * 4];
                if (p[0] < 60 && p[1] < 60 && p[2] < 60) ++dark;
            }
        return dark;
    };
    const std::string before = artefactPath("launcher-status-before.png");
    ASSERT_TRUE(bg.window()->saveScreenshot(before));
    const int darkBefore = darkPixels(before);
    dlg().setStatusText(gbk("正在检查更新，请稍等..."));
    const std::string after = artefactPath("launcher-status.png");
    screenshotShows(*bg.window(), after, [&] { return darkPixels(after) > darkBefore + 40; }, 5000);
    EXPECT_GT(darkPixels(after), darkBefore + 40);
    EXPECT_EQ(dlg().statusLine.windowText(), gbk("正在检查更新，请稍等..."));
}

TEST_F(LauncherWindowTest, ServerComboAndEnterGameNotifyTheLogic) {
    open();
    dlg().addServer(gbk("一区"));
    dlg().addServer(gbk("二区"));
    dlg().selectServer(1);  // the program's own choice sends no change
    EXPECT_EQ(dlg().selectedServer(), 1);
    EXPECT_TRUE(recorded.events.empty());
    dlg().serverCombo.onChanged();  // as the toolkit reports a choice of the user
    dlg().enterGameButton.click();
    EXPECT_EQ(recorded.events, (std::vector<std::string>{"server", "enter"}));
    dlg().showEnterGame(false);
    EXPECT_FALSE(dlg().enterGameButton.visible());
    dlg().clearServers();
    EXPECT_EQ(dlg().selectedServer(), -1);
}

}  // namespace
