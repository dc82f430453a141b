// The real launcher program in a game folder without its skin pictures, whose update
// fails: once the warning about the title picture is answered, the window still shows
// the failure text readably, and the player can still end it — with Escape, with the
// window manager's close, or at the close button's place. Input is real X events
// (xdotool); what the window shows is read back from a screenshot of the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "platform/gui/gui.h"
#include "platform/os.h"
#include "support/peer.h"
#include "support/temp_folder.h"
#include "support/shell_wait.h"

namespace fs = std::filesystem;

namespace {

using qoztest::capture;
using qoztest::pollUntil;
using qoztest::windowOrigin;

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The last window whose name holds the text; 0 when there is none.
unsigned long windowNamed(const std::string& utf8Name) {
    const std::string ids = capture("xdotool search --name '" + utf8Name + "' 2>/dev/null");
    unsigned long last = 0;
    for (size_t start = 0; start < ids.size();) {
        size_t end = ids.find('\n', start);
        if (end == std::string::npos) end = ids.size();
        if (end > start) last = std::stoul(ids.substr(start, end - start));
        start = end + 1;
    }
    return last;
}

int luminance(const uint8_t* p) { return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000; }

enum class CloseBy { Escape, WindowManager, CloseButtonPlace };

struct CloseCase {
    const char* name;
    CloseBy by;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class MissingSkinTest : public ::testing::TestWithParam<CloseCase> {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under xvfb-run)";
        // One package is missing on the server: every round of the update fails.
        const int listening = server.startServer("update_server", {"--root", site.os(), "--fault",
                                                                    "res/data/demo1.spk=404"});
        ASSERT_NE(listening, 0);
        const std::string port = std::to_string(listening);
        testsupport::Peer tree;
        ASSERT_TRUE(tree.start("demo_tree", {site.os(), game.os(), port, "--shell", testsupport::toolPath("brennic_shell"),
                                             "--daemon", testsupport::toolPath("daemon_standin")}));
        ASSERT_TRUE(tree.waitLine("server", nullptr, 20000));
        // The game shell is already the served one (no self-update), and there are no
        // pictures at all.
        fs::copy_file(testsupport::toolPath("brennic_shell"), game.os("Brennic.exe"), fs::copy_options::overwrite_existing);
        fs::remove_all(game.os("res"));
        setenv("QOZ_GAME_FOLDER", game.os().c_str(), 1);
        setenv("QOZ_SHELL_RECORD", game.os("shell_args.txt").c_str(), 1);
    }

    void TearDown() override {
        if (pid && plat::isProcessAlive(pid)) {
            ::kill(pid_t(pid), SIGKILL);
            plat::waitProcessEnd(pid, 5000);
        }
        if (wm) {
            ::kill(pid_t(wm), SIGTERM);
            plat::waitProcessEnd(wm, 5000);
        }
        for (const char* v : {"QOZ_GAME_FOLDER", "QOZ_SHELL_RECORD"}) unsetenv(v);
    }

    std::string log() { return plat::gbkToUtf8(readOsFile(game.os("QozPatch.log"))); }
    // The end of the log, for a failure's message.
    std::string logTail() {
        const std::string text = log();
        return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
    }
    bool logHas(const std::string& utf8) { return log().find(utf8) != std::string::npos; }

    // The exit status of the launcher; -1 when it did not end in time.
    int exitOf(uint32_t ms) {
        if (!plat::waitProcessEnd(pid, ms)) return -1;
        int status = -1;
        if (!plat::childExitStatus(pid, status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Gives the window the keyboard (through the window manager when there is one).
    bool focus(unsigned long id) {
        return shell("xdotool " + std::string(wm ? "windowactivate" : "windowfocus") + " --sync " + std::to_string(id));
    }

    // Whether the status line (260, 411, 359 x 14 in the window) shows dark text on a
    // light ground in a screenshot of the screen: both kinds of pixels are there.
    bool statusTextReadable(unsigned long id, const std::string& png) {
        int wx = 0, wy = 0, w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (!windowOrigin(id, wx, wy) || !shell("import -window root '" + png + "'") ||
            !gui::readPngPixels(png, w, h, rgba))
            return false;
        int dark = 0, light = 0;
        for (int y = wy + 411; y < wy + 425 && y < h; ++y)
            for (int x = wx + 260; x < wx + 619 && x < w; ++x) {
                if (x < 0 || y < 0) continue;
                const int l = luminance(&rgba[(size_t(y) * w + x) * 4]);
                dark += l < 80;
                light += l > 180;
            }
        return dark >= 20 && light >= 1000;
    }

    TempFolder site, game;
    testsupport::Peer server;
    uint32_t pid = 0;
    uint32_t wm = 0;
};

TEST_P(MissingSkinTest, FailureTextShowsAndThePlayerCanCloseTheWindow) {
    const CloseCase& c = GetParam();
    if (c.by == CloseBy::WindowManager) {
        wm = plat::startProcess("openbox --sm-disable");
        if (!wm) GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(pollUntil([] { return capture("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                                          std::string::npos; },
                              10000));
    }
    pid = plat::startProcess("\"" + plat::fromOsPath(std::string(QOZ_TOOLS_DIR) + "/../QozPatch") + "\"");
    ASSERT_NE(pid, 0u);

    // The warning about the title picture, answered with Enter.
    unsigned long box = 0;
    ASSERT_TRUE(pollUntil([&] { return (box = windowNamed("Brennic系统提示")) != 0; }, 20000)) << logTail();
    ASSERT_TRUE(focus(box));
    ASSERT_TRUE(shell("xdotool key Return"));
    ASSERT_TRUE(pollUntil([&] { return windowNamed("Brennic系统提示") == 0; }, 10000));

    // The update gives up with its failure text, and the status line shows it.
    const std::string failure = "资源更新失败，请检查网络后重新选择服务器再试";
    ASSERT_TRUE(pollUntil([&] { return logHas(failure); }, 30000)) << logTail();
    const unsigned long window = windowNamed("Brennic-登录器");
    ASSERT_NE(window, 0u);
    const std::string png = artefactPath(std::string("missing-skin-") + c.name + ".png");
    EXPECT_TRUE(pollUntil([&] { return statusTextReadable(window, png); }, 10000)) << "see " << png;

    switch (c.by) {
        case CloseBy::Escape:
            ASSERT_TRUE(focus(window));
            ASSERT_TRUE(shell("xdotool key Escape"));
            break;
        case CloseBy::WindowManager:
            // The window manager's own close binding: it asks the window to close.
            ASSERT_TRUE(focus(window));
            ASSERT_TRUE(shell("xdotool key alt+F4"));
            break;
        case CloseBy::CloseButtonPlace: {
            int wx = 0, wy = 0;
            ASSERT_TRUE(windowOrigin(window, wx, wy));
            ASSERT_TRUE(shell("xdotool mousemove " + std::to_string(wx + 785 + 13) + " " + std::to_string(wy + 126 + 11) +
                              " click 1"));
            break;
        }
    }
    EXPECT_EQ(exitOf(10000), 0) << logTail();
    EXPECT_TRUE(logHas("QozPatch End.")) << logTail();
}

INSTANTIATE_TEST_SUITE_P(CloseBy, MissingSkinTest,
                         ::testing::Values(CloseCase{"Escape", CloseBy::Escape},
                                           CloseCase{"WindowManager", CloseBy::WindowManager},
                                           CloseCase{"CloseButtonPlace", CloseBy::CloseButtonPlace}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

}  // namespace
