// One whole launch chain without a display, against the real stand-ins: the demo data
// of tools/demo_tree served by tools/update_server, the game shell tools/brennic_shell
// and the background process tools/daemon_standin started by the launcher itself.
#include "launcher_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include "support/peer.h"
#include "support/shell_wait.h"

using namespace lt;

namespace {

class FlowTest : public LauncherTest {
protected:
    void TearDown() override {
        for (const char* v : {"QOZ_DAEMON_OPTIONS", "QOZ_SHELL_RECORD", "QOZ_LAUNCHER"}) unsetenv(v);
        LauncherTest::TearDown();
    }
    void commandLine(const std::string& options) {
        CmdLine::instance().reset();
        CmdLine::instance().parsed = true;
        CmdLine::instance().parseProcessCmdLine(("\"" + dir.path("bin\\QozPatch") + "\" \"" + options + "\"").c_str());
    }
};

TEST_F(FlowTest, SelfUpdateRestartLoginResourceUpdateAndHandOver) {
    TempFolder site;
    testsupport::Peer server;
    const int listening = server.startServer("update_server", {"--root", site.os()});
    ASSERT_NE(listening, 0);
    const std::string port = std::to_string(listening);
    const std::string base = "http://127.0.0.1:" + port + "/";
    {
        testsupport::Peer tree;
        ASSERT_TRUE(tree.start("demo_tree", {site.os(), dir.os(), port, "--shell", testsupport::toolPath("brennic_shell"),
                                             "--daemon", testsupport::toolPath("daemon_standin")}));
        ASSERT_TRUE(tree.waitLine("server", nullptr, 20000));
    }

    const std::string records = dir.os("records.json");
    const std::string relaunched = dir.os("relaunched.txt");
    setenv("QOZ_DAEMON_OPTIONS", ("--out " + records + " --count 1").c_str(), 1);
    setenv("QOZ_SHELL_RECORD", dir.os("shell_args.txt").c_str(), 1);
    const std::string script = dir.os("relaunch.sh");
    writeOsFile(script, "#!/bin/sh\nprintf '%s' \"$*\" > '" + relaunched + "'\n");
    chmod(script.c_str(), 0755);
    setenv("QOZ_LAUNCHER", script.c_str(), 1);
    time.sleep = [this](uint32_t ms) {
        plat::sleepMs(ms);
        clock.advance(ms);
    };

    // 1. First start from an outer call: the self-update replaces the shell, starts it
    //    with "reRun prcId=" and quits; the shell starts the launcher again.
    const std::string url = base + "login?user=abc";
    commandLine("-url " + url);
    {
        CQozPatchDlg first(&view, time);
        ASSERT_TRUE(first.onInitDialog());
        ASSERT_TRUE(tickUntil(first, [&] { return first.requestedState() == CQozPatchDlg::kQuit; }, 20000));
        EXPECT_EQ(first.currentState(), CQozPatchDlg::kStartShell);
        first.tick();
        EXPECT_EQ(view.quits, 1);
    }
    EXPECT_EQ(get("Brennic.exe"), readOsFile(testsupport::toolPath("brennic_shell")));
    qoztest::pollUntil([&] { return !readOsFile(relaunched).empty(); }, 60000);
    const std::string again = readOsFile(relaunched);
    ASSERT_EQ(again.rfind("reRun prcId=", 0), 0u) << again;

    // 2. The launcher started again skips the self-update and shows the login page.
    view = RecordingView();
    commandLine(again);
    CQozPatchDlg second(&view, time);
    ASSERT_TRUE(second.onInitDialog());
    ASSERT_TRUE(tickUntil(second, [&] { return view.sawStatus(G("当前区资源更新完成...")); }, 20000));
    EXPECT_TRUE(reRunFlag);
    ASSERT_FALSE(view.navigations.empty());
    EXPECT_EQ(view.navigations.back(), url);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(exists("data\\demo" + std::to_string(i) + ".dat")) << i;

    // The player logs in on the page; the browser delivers the answer page.
    httplib::Client client("127.0.0.1", std::stoi(port));
    auto answer = client.Post("/login_for_tarvex_pc_client", "user=alice&password=x",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    view.hasDoc = true;
    view.document = answer->body;
    second.onBeforeNavigate2(base + "login_for_tarvex_pc_client");
    second.onNavigateComplete2(base + "login_for_tarvex_pc_client");
    second.onDocumentComplete();
    ASSERT_TRUE(second.login().isValid());
    EXPECT_TRUE(exists("user\\userConfig.xml"));
    EXPECT_TRUE(exists(loginCodeFileName));

    // The update for the login's zone, then the hand-over to the background process
    // the launcher starts itself.
    ASSERT_TRUE(tickUntil(second, [&] { return second.requestedState() == CQozPatchDlg::kQuit; }, 30000));
    EXPECT_EQ(view.lastStatus(), "start daemon over");
    std::string json;
    qoztest::pollUntil([&] { return (json = readOsFile(records)).find("record") != std::string::npos; }, 60000);
    for (const std::string& field : {std::string("\"user\":\"alice\""), std::string("\"dataText\":\"demotoken\""),
                                    std::string("\"data64\":1234567890123"), std::string("\"data32\":42"),
                                    std::string("{\"host\":\"127.0.0.1\",\"port\":7000}"),
                                    "\"resAddr\":\"" + base + "res/\""})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    EXPECT_NE(get("operator\\index.xml").find("zone=\"zone1\""), std::string::npos);
    EXPECT_EQ(get("resVer.md5").size(), 16u);
    for (const char* line : {"enter slfupd", "enter startshell", "enter resupd", "enter start daemon"})
        EXPECT_TRUE(logHas(line)) << line;
    second.tick();
    EXPECT_EQ(view.quits, 1);
}

} // namespace
