// A start after a commit killed half way, where the old file was moved aside (no hard
// link, no room for a copy) and its name left empty: the launcher mode (the packages in
// "res" unpacked, then the dialog's resource update) puts it back before the game can be
// started, whether the start reaches the resource server or not, in a folder unpacked at
// start and in one only the local version list names.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "launcher/gui/QozPatchApp.h"
#include "launcher/zone_fixture.h"
#include "support/http_server.h"

namespace {

using namespace lt;

// The launcher mode with the dialog's logic on a recording view in place of the window.
class LauncherApp : public CQozPatchApp {
public:
    std::function<void()> dialog;

protected:
    void runLauncherDialog() override { dialog(); }
    void showError(const std::string&, const std::string&) override {}
    bool sendReport() override { return false; }
};

struct StartCase {
    bool online;
    const char* folder;  // where the name was emptied (program path)
    const char* name;
};
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << (c.online ? "online, " : "offline, ") << c.folder << c.name;
}

class StartPutBackTest : public LauncherTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartPutBackTest, OldFileMovedAsideGoesBackBeforeTheGame) {
    const StartCase& c = GetParam();
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);

    // The game folder as an earlier update left it: a package in "res" (unpacked there at
    // every start) and one whose entries go to "data\x", their entries, the version list.
    Zone zone;
    zone.packages = {{"res\\r.spk", packImage({{"r.txt", "r entry"}})},
                     {"data\\x.spk", packImage({{"terrain.bin", "terrain entry"}}, 1, 0)}};
    qoztest::HttpTestServer server;
    for (const auto& [path, bytes] : zone.files()) server.putFile("res/" + path, bytes);
    std::map<std::string, xMD5Digest> list;
    for (const ZonePackage& p : zone.packages) {
        put(p.name, p.image);
        list[p.name] = headerMd5(p.image);
    }
    put("res\\r.txt", "r entry");
    put("data\\x\\terrain.bin", "terrain entry");
    put("temp\\vlist.v", vlistBytes(list));
    put("resVer.md5", digestBytes(zone.version));
    writeRootAddress("http://127.0.0.1:1/", "http://127.0.0.1:1/updater/",
                     {{"op1", "One", c.online ? server.url("res/") : "http://127.0.0.1:1/res/",
                       "http://login.example/login"}});
    writePreUpd("inner=\"false\" addr=\"http://127.0.0.1:1/updater/\"");

    // The commit that replaced the file was killed between moving the old file aside and
    // renaming the new one there.
    const std::string folder = dir.path(c.folder);
    const std::string aside = ".qoz-new." + std::to_string(dead) + ".was." + c.name;
    const std::string old = get(std::string(c.folder) + c.name);
    ASSERT_EQ(std::rename(plat::toOsPath(folder + c.name).c_str(), plat::toOsPath(folder + aside).c_str()), 0);

    LauncherApp app;
    bool ended = false;
    std::string atTheEnd;
    app.dialog = [&] {
        CQozPatchDlg dlg(&view, time);
        ASSERT_TRUE(dlg.onInitDialog());
        ended = tickUntilUpdateEnds(dlg);
        // The update has ended: what a start to the game would find.
        atTheEnd = get(std::string(c.folder) + c.name);
    };
    app.runPatcherProcess();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(view.sawStatus(c.online ? G("当前区资源更新完成...") : G("资源更新失败，请检查网络后重新选择服务器再试")))
        << view.lastStatus();
    EXPECT_EQ(atTheEnd, old);
    EXPECT_FALSE(exists(std::string(c.folder) + aside));
}

INSTANTIATE_TEST_SUITE_P(Starts, StartPutBackTest,
                         ::testing::Values(StartCase{true, "res\\", "r.txt"},
                                           StartCase{true, "data\\x\\", "terrain.bin"},
                                           StartCase{false, "res\\", "r.txt"},
                                           StartCase{false, "data\\x\\", "terrain.bin"}),
                         [](const ::testing::TestParamInfo<StartCase>& param) {
                             return std::string(param.param.online ? "Online" : "Offline") +
                                    (param.param.folder[0] == 'r' ? "Res" : "DataX");
                         });

} // namespace
