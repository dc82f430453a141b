// Windows under a real (virtual) display: a game folder with the demo skin drawn by the
// demo_skin tool, message boxes recorded instead of shown, the pointer driven with
// xdotool, and a recording logic for the launcher dialog.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dovo/config/CmdLine.h"
#include "dovo/config/xConfig.h"
#include "dovo/xFileSystem.h"
#include "launcher/PatchDlgView.h"
#include "launcher/gui/QozPatchDlgWnd.h"
#include "platform/gui/gui.h"
#include "platform/os.h"
#include "support/peer.h"
#include "support/temp_folder.h"

inline std::string gbk(const std::string& utf8) { return plat::utf8ToGbk(utf8); }

// Runs a program to its end (at most 20 s); its exit status, or -1.
inline int runTool(const std::string& commandLine) {
    const uint32_t pid = plat::startProcess(commandLine);
    if (!pid || !plat::waitProcessEnd(pid, 20000)) return -1;
    int status = -1;
    plat::childExitStatus(pid, status);
    return status;
}

// xdotool with the arguments (GUI events pumped while it runs).
inline bool xdo(const std::string& args) {
    const uint32_t pid = plat::startProcess("xdotool " + args);
    if (!pid) return false;
    gui::pumpUntil([&] { return !plat::isProcessAlive(pid); }, 10000);
    int status = -1;
    return plat::childExitStatus(pid, status) && status == 0;
}

// Saves the window's picture to osPath, again and again while the events run, until the
// picture shows what shows() looks for in it (at most ms); false when it never did, and
// the last picture stays for a look.
inline bool screenshotShows(const gui::Window& window, const std::string& osPath,
                            const std::function<bool()>& shows, unsigned ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    for (;;) {
        if (window.saveScreenshot(osPath) && shows()) return true;
        if (g_get_monotonic_time() >= end) return false;
        gui::pump(50);
    }
}

// The window is on the screen: the X server reported it mapped.
inline bool onScreen(const gui::Window& window) {
    GtkWidget* w = static_cast<GtkWidget*>(window.handle());
    GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
    return g && gdk_window_is_viewable(g) && !(gdk_window_get_state(g) & GDK_WINDOW_STATE_WITHDRAWN);
}

// Where the test run keeps its pictures.
inline std::string artefactPath(const std::string& name) {
    const std::string dir = std::string(QOZ_TOOLS_DIR) + "/../artefacts";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// What the dialog told its logic.
struct Recorded {
    bool init = false;
    int ticks = 0;
    std::vector<std::string> events;  // "before <url>", "complete <url>", "document", "error", ...
};

class RecordingLogic : public launcher::IPatchDlgEvents {
public:
    RecordingLogic(Recorded& r, launcher::IPatchDlgView& v) : view(v), r_(r) {}
    bool onInitDialog() override {
        r_.init = true;
        return initResult;
    }
    void onTimer(int id) override {
        if (id == 1) ++r_.ticks;
        if (onTick) onTick(r_.ticks);
    }
    void onBeforeNavigate2(const std::string& u) override { r_.events.push_back("before " + u); }
    void onNavigateComplete2(const std::string& u) override { r_.events.push_back("complete " + u); }
    void onDocumentComplete() override { r_.events.push_back("document"); }
    void onNavigateError() override { r_.events.push_back("error"); }
    void onEnterGame() override { r_.events.push_back("enter"); }
    void onServerChanged() override { r_.events.push_back("server"); }
    void onClose() override { r_.events.push_back("close"); }

    bool initResult = true;
    std::function<void(int)> onTick;
    launcher::IPatchDlgView& view;

private:
    Recorded& r_;
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The browser's cookies and cache go to the build tree, not the user's home.
        static const bool homeSet = [] {
            const std::string home = std::string(QOZ_TOOLS_DIR) + "/../test-home";
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
            return true;
        }();
        (void)homeSet;
        if (!gui::init()) GTEST_SKIP() << "no display (run under xvfb-run)";
        std::filesystem::create_directories(game.os("res"));
        std::filesystem::create_directories(game.os("bin"));
        ASSERT_EQ(runTool("\"" + plat::fromOsPath(QOZ_TOOLS_DIR "/demo_skin") + "\" \"" +
                          game.os("res") + "\""),
                  0);
        xFileSystem::instance().setGameFolder(game.path());
        CmdLine::instance().reset();
        CmdLine::instance().parsed = true;
        xConfig::instance().reset();
        gui::setMessageBoxHook([this](const std::string& text, const std::string& caption, gui::Icon) {
            boxes.emplace_back(text, caption);
        });
        launcher::setPatchDlgLogicFactory([this](launcher::IPatchDlgView& v) {
            auto logic = std::make_unique<RecordingLogic>(recorded, v);
            logic->initResult = initResult;
            logic->onTick = onTick;
            return logic;
        });
    }
    void TearDown() override {
        launcher::setPatchDlgLogicFactory(nullptr);
        gui::setMessageBoxHook(nullptr);
        xFileSystem::instance().setGameFolder("");
        CmdLine::instance().reset();
        xConfig::instance().reset();
    }

    TempFolder game;
    Recorded recorded;
    bool initResult = true;
    std::function<void(int)> onTick;
    std::vector<std::pair<std::string, std::string>> boxes;
};
