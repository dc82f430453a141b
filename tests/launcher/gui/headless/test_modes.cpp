// Start-up: the choice of process mode, the packages unpacked at start, the catch
// handlers, the single-instance lock and the log copy after a re-run.
#include <gtest/gtest.h>

#include <CEGUI/Exceptions.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "dovo/transfer/xSharedMemory.h"
#include "dovo/xText.h"
#include "launcher/app_fixture.h"
#include "launcher/gui/QozPatchApp.h"
#include "support/pack_fixture.h"
#include "support/peer.h"

namespace {

using packfix::pack;

class TestApp : public CQozPatchApp {
public:
    std::vector<std::string> runs;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
    std::function<void()> onLauncher, onUnpack, onReport;

protected:
    void runWebBrowserDialog() override { runs.push_back("popup"); }
    void runLauncherDialog() override {
        runs.push_back("launcher");
        if (onLauncher) onLauncher();
    }
    void showError(const std::string& text, const std::string& caption) override {
        boxes.emplace_back(text, caption);
    }
    void unpackPackages() override {
        if (onUnpack) onUnpack();
        CQozPatchApp::unpackPackages();
    }
    bool sendReport() override {
        if (onReport) onReport();
        return CQozPatchApp::sendReport();
    }
};

class ModeTest : public LauncherFolderTest {
protected:
    void writePack(const std::string& relative, const std::vector<uint8_t>& image) {
        write(relative, std::string(image.begin(), image.end()));
    }
    // A game shell that notes that it ran.
    void installShell() {
        write("Brennic.exe", "#!/bin/sh\necho started > \"$(dirname \"$0\")/shell-ran\"\n");
        chmod(os("Brennic.exe").c_str(), 0755);
    }
    bool shellRan(int ms = 5000) {
        for (int i = 0; i < ms / 20; ++i) {
            if (exists("shell-ran")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string lockName() {
        std::string name = resPath("QozPatcher");
        return toObjectName(name);
    }
    TestApp app;
};

TEST(OuterCall, UserValueDecides) {
    struct Case {
        const char* url;
        bool shell;
    } cases[] = {
        {"page?user=0042", true},
        {"page?a=1&USER = 0042 ", true},   // key trimmed and lower-cased, value trimmed
        {"page?user= ", true},             // blank counts as all digits
        {"page?user=12a", false},
        {"page?user", false},              // no '='
        {"page?user=", false},             // the empty part after '=' is dropped
        {"page?user=x&user=1", false},     // the first "user" decides
        {"page?a=b=c&user=1", true},       // three parts: skipped
        {"a?u", false},                    // one character after '?'
        {"?u", false},                     // shorter than 3
        {"page", false},
        {"page?x=1&&user=7", true},        // empty pieces dropped
    };
    for (const Case& c : cases) EXPECT_EQ(isOuterCallWithoutUser(c.url), c.shell) << c.url;
}

TEST_F(ModeTest, PopupComesBeforeTheReport) {
    commandLine("-TarvexPopupWebPage http://127.0.0.1:1/ CflgogMknibhg75966705");
    ASSERT_TRUE(CmdLine::instance().installMarker);
    app.InitInstance();
    EXPECT_EQ(app.runs, std::vector<std::string>{"popup"});
    EXPECT_TRUE(exists("QozWebBrowser.log"));
    EXPECT_FALSE(exists("InstallInfo.sta"));
    EXPECT_FALSE(exists("QozPatch.log"));
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(ModeTest, OuterCallWithoutUserStartsTheShellAndTouchesNothing) {
    installShell();
    write("res\\a.spk", std::string());
    commandLine("-url http://login/page?user=0042");
    app.InitInstance();
    EXPECT_TRUE(shellRan());
    EXPECT_TRUE(app.runs.empty());
    EXPECT_FALSE(exists("QozPatch.log"));
}

TEST_F(ModeTest, OuterCallWithUserRunsTheLauncher) {
    installShell();
    commandLine("-url http://login/page?user=kim");
    app.InitInstance();
    EXPECT_EQ(app.runs, std::vector<std::string>{"launcher"});
    EXPECT_NE(read("QozPatch.log").find("QozPatch Start..."), std::string::npos);
    EXPECT_NE(read("QozPatch.log").find("QozPatch End."), std::string::npos);
    EXPECT_FALSE(shellRan(300));
}

TEST_F(ModeTest, OnlyLowerCaseSpkDirectlyInResIsUnpacked) {
    writePack("res\\a.spk", pack({{"a.txt", "A"}}));
    writePack("res\\X.SPK", pack({{"x.txt", "X"}}));
    writePack("res\\sub\\y.spk", pack({{"y.txt", "Y"}}));
    commandLine("");
    app.InitInstance();
    EXPECT_EQ(app.runs, std::vector<std::string>{"launcher"});
    EXPECT_EQ(read("res\\a.txt"), "A");
    EXPECT_FALSE(exists("res\\x.txt"));
    EXPECT_FALSE(exists("res\\sub\\y.txt"));
    EXPECT_FALSE(exists("res\\y.txt"));
    EXPECT_TRUE(exists("res\\a.spk"));  // packages stay
}

TEST_F(ModeTest, NoResFolderStillOpensTheWindow) {
    commandLine("");
    app.InitInstance();
    EXPECT_EQ(app.runs, std::vector<std::string>{"launcher"});
    EXPECT_TRUE(app.boxes.empty());
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(ModeTest, ExceptionWhileUnpackingIsShownAndNoWindowOpens) {
    commandLine("");
    app.onUnpack = [] { throw xException(1, "bad package", "[unknown]", ".\\QozPatchApp", 7); };
    app.InitInstance();
    EXPECT_TRUE(app.runs.empty());
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].first, xException(1, "bad package", "[unknown]", ".\\QozPatchApp", 7).what());
    EXPECT_EQ(app.boxes[0].second, GBK_TEXT("dOvo异常"));
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(exists("QozPatch.log"));
}

TEST_F(ModeTest, FourHandlersInTheirOrder) {
    struct Case {
        std::function<void()> raise;
        std::string text, caption;
    } cases[] = {
        {[] { throw xException(1, "m", "d", "f", 0); }, xException(1, "m", "d", "f", 0).what(),
         GBK_TEXT("dOvo异常")},
        {[] {
             // The header's one-argument macro of the same name: construct with braces.
             throw CEGUI::GenericException{CEGUI::String(reinterpret_cast<const CEGUI::utf8*>("界面坏了")),
                                           "f", 1, "fn"};
         },
         gbk("界面坏了"), GBK_TEXT("CEGUI 界面异常")},
        {[] { throw std::runtime_error("rt"); }, "rt", GBK_TEXT("std 异常")},
        {[] { throw 42; }, "??", GBK_TEXT("未知异常")},
    };
    CEGUI::Exception::setStdErrEnabled(false);
    for (Case& c : cases) {
        TestApp a;
        commandLine("");
        a.onLauncher = c.raise;
        a.InitInstance();
        ASSERT_EQ(a.boxes.size(), 1u) << c.caption;
        EXPECT_EQ(a.boxes[0].first, c.text);
        EXPECT_EQ(a.boxes[0].second, c.caption);
        EXPECT_EQ(a.exitCode(), 1);
    }
}

TEST_F(ModeTest, ExceptionOutsideTheGuardedBlockEndsWithExitCodeOne) {
    commandLine("");
    app.onReport = [] { throw std::runtime_error("report broke"); };
    EXPECT_NO_THROW(app.InitInstance());
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(app.runs.empty());
}

TEST_F(ModeTest, SecondLauncherQuitsWithoutWritingAnything) {
    writePack("res\\a.spk", pack({{"a.txt", "A"}}));
    plat::NamedMutex first;
    ASSERT_TRUE(first.create(lockName()));
    ASSERT_TRUE(first.wait(0));
    commandLine("");
    app.InitInstance();
    EXPECT_TRUE(app.runs.empty());
    EXPECT_FALSE(exists("QozPatch.log"));
    EXPECT_FALSE(exists("res\\a.txt"));
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(ModeTest, SecondLauncherKeepsTheLaunchParametersOfTheFirst) {
    // The command line of this process is parsed as the program's own: no options.
    write("bin\\QozParams.par", "first launcher's options");
    CmdLine::instance().reset();
    {
        plat::NamedMutex first;
        ASSERT_TRUE(first.create(lockName()));
        ASSERT_TRUE(first.wait(0));
        TestApp second;
        second.InitInstance();
        EXPECT_TRUE(second.runs.empty());
        EXPECT_EQ(read("bin\\QozParams.par"), "first launcher's options");
    }
    CmdLine::instance().reset();
    app.InitInstance();
    EXPECT_EQ(app.runs, std::vector<std::string>{"launcher"});
    // The running launcher writes its own options (this test's arguments) and a NUL.
    const std::string params = read("bin\\QozParams.par");
    EXPECT_NE(params, "first launcher's options");
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(params.back(), '\0');
}

TEST_F(ModeTest, ReRunWaitsBoundedForItsPredecessor) {
    plat::NamedMutex first;
    ASSERT_TRUE(first.create(lockName()));
    ASSERT_TRUE(first.wait(0));
    {
        TestApp a;
        commandLine("");
        CmdLine::instance().reRun = true;
        a.predecessorWaitMs = 200;
        a.InitInstance();
        EXPECT_TRUE(a.runs.empty());  // the predecessor never let go
    }
    std::thread predecessorEnds([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        first.unlock();
    });
    commandLine("");
    CmdLine::instance().reRun = true;
    app.predecessorWaitMs = 10000;
    app.InitInstance();
    predecessorEnds.join();
    EXPECT_EQ(app.runs, std::vector<std::string>{"launcher"});
}

TEST_F(ModeTest, SecondLauncherProcessQuitsWithoutDisplayOrFiles) {
    plat::NamedMutex first;
    ASSERT_TRUE(first.create(lockName()));
    ASSERT_TRUE(first.wait(0));
    setenv("QOZ_GAME_FOLDER", game.os().c_str(), 1);
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    const uint32_t pid = plat::startProcess("\"" + plat::fromOsPath(QOZ_TOOLS_DIR "/../QozPatch") + "\"");
    unsetenv("QOZ_GAME_FOLDER");
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(plat::waitProcessEnd(pid, 20000));
    int status = -1;
    ASSERT_TRUE(plat::childExitStatus(pid, status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(exists("QozPatch.log"));
}

// Every file under the folder, with its size (folders as -1).
std::map<std::string, intmax_t> treeOf(const std::string& osFolder) {
    std::map<std::string, intmax_t> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(osFolder))
        tree[e.path().string()] = e.is_directory() ? -1 : intmax_t(e.file_size());
    return tree;
}

// Runs a shell command; what it wrote to standard output and error, and its status.
std::string outputOf(const std::string& command, int& status) {
    std::string out;
    status = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        status = pclose(p);
    }
    return out;
}

// A first start without a display in a game folder that is not there yet: the folder is
// made before the log is opened, so the log holds the run; the missing display is said
// once and clearly, without GTK's warning of a second initialisation; exit code 1.
TEST(FirstStart, MissingGameFolderGetsItsLogAndNoDisplayIsSaidPlainly) {
    TempFolder parent, home;
    const std::string game = parent.os("new/game");
    int status = -1;
    const std::string out = outputOf(
        "cd / && timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 HOME='" + home.os() +
            "' XDG_RUNTIME_DIR='" + home.os() + "' QOZ_GAME_FOLDER='" + game + "' '" QOZ_TOOLS_DIR "/../QozPatch' 2>&1",
        status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    const std::string log = readOsFile(game + "/QozPatch.log");
    EXPECT_NE(log.find("QozPatch Start..."), std::string::npos) << log;
    EXPECT_NE(out.find("cannot open the display"), std::string::npos) << out;
    EXPECT_EQ(out.find("Gtk-WARNING"), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot open the log"), std::string::npos) << out;
}

// A game folder whose name code page 936 cannot hold (named by QOZ_GAME_FOLDER, or the
// folder the launcher was started from): the run ends at once with 1 and a message that
// names the folder and says to move the game; nothing is written, neither beside it (no
// folder with '?' in its name), nor in it, nor in the user's folders.
TEST(UnheldGameFolder, EndsTheRunWithAMessageAndWritesNothing) {
    struct Case { std::string name; bool fromEnvironment; } cases[] = {
        {"Se\xC3\xB1or_\xC3\xB1", true},
        {"emoji_\xF0\x9F\x98\x80", true},
        {"Se\xC3\xB1or_\xC3\xB1", false},
        {"emoji_\xF0\x9F\x98\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.fromEnvironment ? " (QOZ_GAME_FOLDER)" : " (started from there)"));
        // A runtime folder as a login session has one (without it GLib would make the
        // user's cache folder while GTK looks for a display).
        TempFolder parent, home, runtime;
        const std::string game = parent.os(c.name);
        std::filesystem::create_directories(game + "/bin");
        std::filesystem::create_directories(game + "/res");
        std::ofstream(game + "/res/keep.txt") << "x";
        std::string exe = QOZ_TOOLS_DIR "/../QozPatch";
        if (!c.fromEnvironment) {
            std::filesystem::copy_file(exe, game + "/bin/QozPatch");
            exe = game + "/bin/QozPatch";
        }
        const auto before = treeOf(parent.os());
        const std::string command =
            "cd / && timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QOZ_GAME_FOLDER LC_ALL=C.UTF-8 HOME='" + home.os() +
            "' XDG_DATA_HOME='" + home.os("data") + "' XDG_CACHE_HOME='" + home.os("cache") + "' XDG_RUNTIME_DIR='" + runtime.os() + "' " +
            (c.fromEnvironment ? "QOZ_GAME_FOLDER='" + game + "' " : std::string()) + "'" + exe +
            "' -url 'http://127.0.0.1:1/login?user=bob' 2>&1";
        int status = -1;
        const std::string out = outputOf(command, status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find(game), std::string::npos) << out;
        EXPECT_NE(out.find("Move the game"), std::string::npos) << out;
        EXPECT_NE(out.find("请把游戏移到"), std::string::npos) << out;
        EXPECT_EQ(treeOf(parent.os()), before);
        EXPECT_TRUE(treeOf(home.os()).empty());
        EXPECT_TRUE(treeOf(runtime.os()).empty());
    }
}

TEST_F(ModeTest, LogIsCopiedAfterAReRun) {
    commandLine("");
    app.onLauncher = [] { reRunFlag = true; };
    app.InitInstance();
    const std::string log = read("QozPatch.log");
    EXPECT_NE(log.find("QozPatch End."), std::string::npos);
    EXPECT_EQ(read("QozPatch.log.log"), log);
}

TEST_F(ModeTest, NoLogCopyWithoutReRun) {
    commandLine("");
    app.InitInstance();
    EXPECT_TRUE(exists("QozPatch.log"));
    EXPECT_FALSE(exists("QozPatch.log.log"));
}

}  // namespace
