// The launcher dialog's state machine, its tick and the login page, against a recording
// view, a virtual clock and a temporary game folder.
#include "launcher_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dovo/transfer/xSharedMemory.h"
#include "platform/os.h"
#include "support/child.h"

using namespace lt;

namespace {

class DialogTest : public LauncherTest {
protected:
    // One installed operator whose login page and resources live on hosts that refuse
    // connections, so every update ends quickly.
    void SetUp() override {
        LauncherTest::SetUp();
        writeRootAddress("http://127.0.0.1:1/", "http://127.0.0.1:1/updater/",
                         {{"op1", "One", "http://127.0.0.1:1/res/", "http://login.example:8080/login"},
                          {"op2", "Two", "http://127.0.0.1:1/res2/", "http://other.example/login"}});
        writePreUpd("inner=\"false\" addr=\"http://127.0.0.1:1/updater/\" vlist=\"updater\\vlist.v\"",
                    "reg=\"http://login.example:8080/reg\" login=\"http://login.example:8080/login\"");
    }

    // Runs the dialog from its start into state 4 (no outer call, no re-run).
    void enterLogin(CQozPatchDlg& dlg) {
        ASSERT_TRUE(dlg.onInitDialog());
        dlg.tick();
        dlg.tick();
        ASSERT_EQ(dlg.currentState(), CQozPatchDlg::kResUpdate);
    }

    void deliver(CQozPatchDlg& dlg, const std::string& address, const std::string& page) {
        view.hasDoc = true;
        view.document = page;
        dlg.onBeforeNavigate2(address);
        dlg.onNavigateComplete2(address);
        dlg.onDocumentComplete();
    }

    // How often the update's failure text was shown.
    int failures() {
        int n = 0;
        for (const std::string& s : view.statuses) n += s == G("资源更新失败，请检查网络后重新选择服务器再试");
        return n;
    }

    size_t count(const std::string& text) {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(DialogTest, SecondLauncherQuitsAtOnce) {
    std::string name = resPath("QozPatcher");
    toObjectName(name);
    plat::NamedMutex first;
    ASSERT_TRUE(first.create(name));
    ASSERT_TRUE(first.wait(0));

    CQozPatchDlg dlg(&view, time);
    EXPECT_FALSE(dlg.onInitDialog());
    EXPECT_EQ(view.quits, 0);  // the view posts the quit on false
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kNone);
    EXPECT_FALSE(logHas("Create Mutex over"));
}

TEST_F(DialogTest, EachTransitionRunsOnceAndLaterRequestsWaitForTheNextTick) {
    CQozPatchDlg dlg(&view, time);
    ASSERT_TRUE(dlg.onInitDialog());
    EXPECT_EQ(dlg.currentState(), CQozPatchDlg::kNone);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kSelfUpdate);

    // State 2 asks for state 4 at once (no outer call, no re-run); that is applied on
    // the following tick, not inside the same change.
    dlg.tick();
    EXPECT_EQ(dlg.currentState(), CQozPatchDlg::kSelfUpdate);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    dlg.tick();
    EXPECT_EQ(dlg.currentState(), CQozPatchDlg::kResUpdate);
    // The caption names the chosen operator's title (a failed update's retry, a few
    // ticks later, names the operator again).
    EXPECT_EQ(dlg.windowText(), G("Brennic—") + "One");
    for (int i = 0; i < 5; ++i) dlg.tick();
    EXPECT_EQ(count("enter slfupd"), 1u);
    EXPECT_EQ(count(G("自我更新状态结束")), 1u);
    EXPECT_EQ(count("enter resupd"), 1u);

    // Entering state 4 fills the server list, chooses the saved operator and loads its page.
    EXPECT_EQ(view.servers, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(view.selected, 0);
    ASSERT_FALSE(view.navigations.empty());
    EXPECT_EQ(view.navigations.back(), "http://login.example:8080/login");
    EXPECT_TRUE(view.sawStatus(G("比对资源...")));
}

TEST_F(DialogTest, ServerChoiceSwitchesOperatorAndPage) {
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    view.selected = 1;
    dlg.onServerChanged();
    EXPECT_EQ(xConfig::instance().curOperatorName(), "op2");
    EXPECT_EQ(xConfig::instance().curResAddr(), "http://127.0.0.1:1/res2/");
    EXPECT_EQ(view.navigations.back(), "http://other.example/login");
    EXPECT_EQ(view.focused, 1);
}

TEST_F(DialogTest, UnknownSavedOperatorFallsBackToTheFirst) {
    put("operator\\index.xml", "<?xml version=\"1.0\"?><Config><operator name=\"gone\" resAddr=\"\"/></Config>");
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    // xConfig settles an unknown saved name itself; the dialog's choice is by name.
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(view.navigations.back(), "http://login.example:8080/login");

    // A name that is in no list at all (set after the index was read).
    view.navigations.clear();
    xConfig::instance().curOperatorName() = "nobody";
    dlg.selectOperatorByName("nobody", "");
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(xConfig::instance().curOperatorName(), "op1");
    ASSERT_FALSE(view.navigations.empty());
    EXPECT_TRUE(logHas(G("选择第一个运营商")));
}

TEST_F(DialogTest, NoOperatorAtAllUsesTheConfiguredLoginPage) {
    writeRootAddress("http://127.0.0.1:1/", "http://127.0.0.1:1/updater/", {});
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    EXPECT_TRUE(view.servers.empty());
    ASSERT_FALSE(view.navigations.empty());
    EXPECT_EQ(view.navigations.back(), "http://login.example:8080/login");
    EXPECT_TRUE(logHas(G("没有可选的运营商")));
}

TEST_F(DialogTest, PicturesOfTheOldLayoutArePackedWhereTheyAreStillFound) {
    put("data\\pic\\face.PHD", "picture bytes");
    put("data\\pic\\keep.png", "png");
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    EXPECT_FALSE(exists("data\\pic\\face.PHD"));
    EXPECT_TRUE(exists("data\\pic\\face.spk"));
    EXPECT_TRUE(exists("data\\pic\\keep.png"));
    // The file-access service finds it inside the package named after it.
    xInStreamPtr in = openResInStream("data\\pic\\face.PHD");
    ASSERT_TRUE(in);
    xDataBuffer bytes;
    in->readToBuffer(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data_), bytes.size), "picture bytes");
}

TEST_F(DialogTest, FailedLoginPageIsLoadedFourTimesOneAndAHalfSecondsApart) {
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    const size_t loads = view.navigations.size();
    for (int failure = 1; failure <= 3; ++failure) {
        dlg.onNavigateError();
        EXPECT_EQ(view.lastStatus(), G("加载登录页面失败，请等待游戏重新加载..."));
        clock.advance(1500);
        dlg.tick();  // exactly 1.5 s: not yet
        EXPECT_EQ(view.navigations.size(), loads + size_t(failure - 1));
        clock.advance(1);
        dlg.tick();
        ASSERT_EQ(view.navigations.size(), loads + size_t(failure));
        // No saved login name: the registration page is loaded again.
        EXPECT_EQ(view.navigations.back(), "http://login.example:8080/login");
        EXPECT_TRUE(view.sawStatus(G("加载登录页面失败，尝试第") + std::to_string(failure + 1) +
                                   G("次加载，请稍等...")));
    }
    dlg.onNavigateError();
    EXPECT_EQ(view.lastStatus(), G("加载登录页面失败，请检查您的网络是否正常"));
    clock.advance(5000);
    dlg.tick();
    EXPECT_EQ(view.navigations.size(), loads + 3);
    EXPECT_EQ(dlg.reloadCount(), 3);
}

TEST_F(DialogTest, LoginBlockIsTakenOnlyFromTheLoginSite) {
    const std::string good = loginPage(loginBlock("op2", "http://127.0.0.1:1/cdn/"));
    struct Case {
        const char* what;
        std::string address;
        std::string page;
        bool taken;
    } cases[] = {
        {"marker on the login host", "http://login.example:8080/x_for_tarvex_pc_client?a=1", good, true},
        {"login host in other case, other port", "https://LOGIN.example/p_for_tarvex_pc_client", good, true},
        {"marker on another host", "http://evil.example/_for_tarvex_pc_client", good, false},
        {"login host without the marker", "http://login.example:8080/news", good, false},
        {"closing tag before the block",
         "http://login.example:8080/_for_tarvex_pc_client",
         "</vx_vx_vx> early " + good, true},
        {"only the opening tag", "http://login.example:8080/_for_tarvex_pc_client",
         "<vx_vx_vx>" + loginBlock("op2", "http://127.0.0.1:1/cdn/"), false},
        {"no hosts", "http://login.example:8080/_for_tarvex_pc_client",
         loginPage(loginBlock("op2", "http://127.0.0.1:1/cdn/", "bob", "")), false},
        {"cdn_url not http", "http://login.example:8080/_for_tarvex_pc_client",
         loginPage(loginBlock("op2", "file:///etc/")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xConfig::instance().reset();
        deleteFile(dir.path(loginCodeFileName));
        deleteFile(dir.path("operator\\index.xml"));
        CQozPatchDlg dlg(&view, time);
        deliver(dlg, c.address, c.page);
        EXPECT_EQ(dlg.login().isValid(), c.taken);
        EXPECT_EQ(exists(loginCodeFileName), c.taken);
        EXPECT_FALSE(exists("tmp.tmp"));
        if (c.taken) {
            EXPECT_EQ(dlg.login().channel, "op2");
            EXPECT_EQ(xConfig::instance().curOperatorName(), "op2");
            EXPECT_EQ(xConfig::instance().curResAddr(), "http://127.0.0.1:1/cdn/");
            EXPECT_NE(get("operator\\index.xml").find("name=\"op2\""), std::string::npos);
            const std::string user = get("user\\userConfig.xml");
            EXPECT_NE(user.find("oper=\"op2\""), std::string::npos) << user;
            EXPECT_NE(user.find("addr=\"http://127.0.0.1:1/cdn/\""), std::string::npos) << user;
        }
    }
}

TEST_F(DialogTest, InvalidBlockKeepsThePreviousLogin) {
    CQozPatchDlg dlg(&view, time);
    const std::string address = "http://login.example:8080/_for_tarvex_pc_client";
    deliver(dlg, address, loginPage(loginBlock("op2", "http://127.0.0.1:1/cdn/", "alice")));
    ASSERT_TRUE(dlg.login().isValid());
    deliver(dlg, address, loginPage("\nchannel=op1\nuser=mallory\n"));
    EXPECT_EQ(dlg.login().user, "alice");
    EXPECT_EQ(dlg.login().channel, "op2");

    // A page that cannot be saved changes nothing either.
    view.saveWorks = false;
    deliver(dlg, address, loginPage(loginBlock("op1", "http://127.0.0.1:1/x/", "carol")));
    EXPECT_EQ(dlg.login().user, "alice");
}

// The game folder is full (a small file system of its own, 16 KiB free): the login page
// cannot be saved to its file, the login is not taken, and no empty "tmp.tmp" stays.
TEST_F(DialogTest, LoginPageThatCannotBeSavedLeavesNoFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::string page = loginPage(loginBlock("op2", "http://127.0.0.1:1/cdn/") + std::string(64 * 1024, ' '));
    const std::string error = testsupport::runInChild([&]() -> std::string {
        CQozPatchDlg dlg(&view, time);
        xConfig::instance().curOperator();  // the configuration is read before the disk fills
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("qoz-full-game", dir.os().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return std::string("mount: ") + std::strerror(errno);
        const int fd = open(dir.os("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        for (int i = 0; fd >= 0 && i < 12; ++i)
            if (write(fd, block.data(), block.size()) != ssize_t(block.size())) return "filler";
        if (fd < 0 || close(fd) != 0) return "filler";

        deliver(dlg, "http://login.example:8080/_for_tarvex_pc_client", page);
        std::string report;
        if (dlg.login().isValid()) report += "the login was taken; ";
        if (std::filesystem::exists(dir.os("tmp.tmp")))
            report += "tmp.tmp left (" + std::to_string(std::filesystem::file_size(dir.os("tmp.tmp"))) + " bytes); ";
        return report;
    });
    EXPECT_EQ(error, "");
}

// The user configuration cannot be saved at the login (a folder stands where its file
// goes): the login is taken all the same, and the log says the save failed.
TEST_F(DialogTest, FailedSaveOfTheUserConfigurationAtTheLoginIsLogged) {
    std::filesystem::create_directories(dir.os("user/userConfig.xml"));
    CQozPatchDlg dlg(&view, time);
    deliver(dlg, "http://login.example:8080/_for_tarvex_pc_client",
            loginPage(loginBlock("op2", "http://127.0.0.1:1/cdn/")));
    EXPECT_TRUE(dlg.login().isValid());
    EXPECT_EQ(count(G("保存用户配置文件失败：") + dir.path("user\\userConfig.xml")), 1u);
}

TEST_F(DialogTest, LoginIsDroppedAfter1680SecondsOnceTheUpdateHasStopped) {
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    deliver(dlg, "http://login.example:8080/_for_tarvex_pc_client",
            loginPage(loginBlock("op1", "http://127.0.0.1:1/cdn/")));
    ASSERT_TRUE(dlg.login().isValid());
    const uint32_t loginAt = clock.now;

    // The first pass runs the update for the login's zone; with nothing reachable it
    // fails, is run again twice, and the player stays in state 4.
    ASSERT_TRUE(tickUntil(dlg, [&] { return dlg.firstPass() && failures() == 2; }));
    EXPECT_EQ(dlg.currentState(), CQozPatchDlg::kResUpdate);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    EXPECT_FALSE(view.sawStatus(G("当前区资源更新完成...")));
    EXPECT_TRUE(dlg.login().isValid());

    clock.now = loginAt + 1680000;
    dlg.tick();
    EXPECT_TRUE(dlg.login().isValid());
    clock.now += 1;
    dlg.tick();
    EXPECT_FALSE(dlg.login().isValid());
    EXPECT_EQ(view.lastStatus(), G("登录超时，请重新登录..."));
    EXPECT_TRUE(logHas(G("登录超时【")));
}

TEST_F(DialogTest, IntranetEntryNeedsTheButtonAndAStoppedUpdate) {
    writePreUpd("inner=\"true\" addr=\"http://127.0.0.1:1/updater/\"");
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    EXPECT_TRUE(view.enterGameShown);
    EXPECT_FALSE(view.browserVisible);
    ASSERT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试")); }));
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);

    dlg.onEnterGame();
    dlg.tick();
    EXPECT_EQ(view.lastStatus(), G("进入内网游戏..."));
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kStartDaemon);
    // No background program in this game folder: the hand-over fails out of the tick.
    try {
        dlg.tick();
        FAIL() << "no exception";
    } catch (const xException& e) {
        EXPECT_EQ(e.message(), G("开启后台进程【") + resPath("bin\\QozDaemon.dat") + G("】失败，请更新客户端"));
        EXPECT_EQ(e.file(), ".\\QozPatchDlgResUpd");
        EXPECT_EQ(e.code(), 1);
    }
}

TEST_F(DialogTest, EnterGameButtonIsIgnoredOutsideTheIntranet) {
    CQozPatchDlg dlg(&view, time);
    enterLogin(dlg);
    EXPECT_FALSE(view.enterGameShown);
    dlg.onEnterGame();
    ASSERT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试")); }));
    for (int i = 0; i < 5; ++i) dlg.tick();
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
}

} // namespace
