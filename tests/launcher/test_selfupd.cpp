// The self-update (state 2) and the shell restart (state 3) against a real HTTP server,
// the stand-in game shell and a temporary game folder.
#include "launcher_fixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/os_mode.h"
#include "support/http_server.h"
#include "support/peer.h"
#include "support/shell_wait.h"

using namespace lt;

namespace {

// Builds the root address file that is both saved locally and served: its const and updater
// addresses point at the test server, and its one operator, op1, matches the operator folder SetUp
// makes.
std::string rootXml(const std::string& constAddr, const std::string& updaterAddr) {
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Config><const addr=\"" + constAddr +
           "\"/><updater addr=\"" + updaterAddr +
           "\"/><operators><operator name=\"op1\" title=\"One\" resAddr=\"http://127.0.0.1:1/res/\" "
           "loginPage=\"http://login.example/login\"/></operators></Config>\n";
}

// Builds the self-update list: the version list path, the shell name, and two
// package-to-destination pairs. extraFiles is placed inside flist, so a caller can add entries, as
// the font test does with msyh.spk.
std::string preUpdXml(const std::string& addr, const std::string& extraFiles = "") {
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Config><preUpd inner=\"false\" addr=\"" + addr +
           "\" vlist=\"updater\\vlist.v\" shell=\"Brennic.exe\"/>"
           "<page reg=\"http://login.example/reg\" login=\"http://login.example/login\"/><flist>"
           "<file srcPath=\"updater\\Brennic.spk\" dstPath=\"Brennic.exe\"/>"
           "<file srcPath=\"updater\\tool.spk\" dstPath=\"bin\\tool.dat\"/>" +
           extraFiles + "</flist></Config>\n";
}

// What a local file packs to when the self-update compares it: one entry named after
// the package with the file's extension.
xMD5Digest localDigest(const std::string& entry, const std::string& bytes) {
    // The served version list carries these digests, so a local file whose bytes equal the served
    // ones counts as current and is not fetched; NothingDifferentMeansNoRestart depends on this.
    return headerMd5(packImage({{entry, bytes}}, 0, 1));
}

// Each test starts with a local older shell and tool, a server holding newer ones under upd/, and
// two record files where the shell and the relaunch script write the arguments they were given.
class SelfUpdTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        // The addresses must be known before rootXml and serveUpdater build the files that name
        // them.
        constAddr = server.url("cfg/");
        updaterAddr = server.url("upd/");
        shellBytes = readOsFile(testsupport::toolPath("brennic_shell"));
        // The real shell must be larger than the 20480-byte file that
        // ShellOfExactly20480BytesIsExtractedAgain treats as one to extract again.
        ASSERT_GT(shellBytes.size(), 20480u);
        // Local state: an older shell and tool, the current configuration.
        put("bin\\rootAddress.xml", rootXml(constAddr, updaterAddr));
        put("bin\\preUpd.xml", preUpdXml(updaterAddr));
        put("Brennic.exe", "old shell");
        put("bin\\tool.dat", "old tool");
        makeFolders(dir.path("operator\\op1\\"));
        serveUpdater(shellBytes, "new tool");
        shellRecord = dir.os("shell_args.txt");
        launcherRecord = dir.os("relaunched.txt");
        setenv("QOZ_SHELL_RECORD", shellRecord.c_str(), 1);
        const std::string script = dir.os("relaunch.sh");
        // The relaunch script appends its arguments as one line per start, so a second relaunch
        // would show up as an extra line in launcherRecord.
        writeOsFile(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + launcherRecord + "'\n");
        chmod(script.c_str(), 0755);
        setenv("QOZ_LAUNCHER", script.c_str(), 1);
    }
    void TearDown() override {
        // Removed so that tests run later in the same process do not write to this test's record
        // files.
        unsetenv("QOZ_SHELL_RECORD");
        unsetenv("QOZ_LAUNCHER");
        LauncherTest::TearDown();
    }

    void serveUpdater(const std::string& shell, const std::string& tool) {
        server.putFile("cfg/rootAddress.xml", rootXml(constAddr, updaterAddr));
        server.putFile("upd/updater/preUpd.xml", preUpdXml(updaterAddr));
        // The digests come from the bytes passed in, so a test that serves other bytes also
        // changes what counts as current.
        server.putFile("upd/updater/vlist.v", vlistBytes({{"Brennic.spk", localDigest("Brennic.exe", shell)},
                                                          {"tool.spk", localDigest("tool.dat", tool)}}));
        server.putFile("upd/updater/Brennic.spk", packImage({{"Brennic.exe", shell}}, 0));
        server.putFile("upd/updater/tool.spk", packImage({{"tool.dat", tool}}, 1));
    }

    void commandLine(const std::string& options) {
        CmdLine::instance().reset();
        CmdLine::instance().parsed = true;
        CmdLine::instance().parseProcessCmdLine(("\"Z:\\game\\bin\\QozPatch\" \"" + options + "\"").c_str());
    }

    // Runs the dialog until it asks for state 4 or for the quit.
    void run(CQozPatchDlg& dlg) {
        ASSERT_TRUE(dlg.onInitDialog());
        // Both outcomes end the self-update: kQuit after a shell restart, kResUpdate when the
        // dialog goes straight on to the resource update.
        ASSERT_TRUE(tickUntil(dlg, [&] {
            return dlg.requestedState() == CQozPatchDlg::kResUpdate || dlg.requestedState() == CQozPatchDlg::kQuit;
        }));
    }

    qoztest::HttpTestServer server;
    std::string constAddr, updaterAddr, shellBytes, shellRecord, launcherRecord;
};

TEST_F(SelfUpdTest, OuterCallUpdatesTheUpdaterAndRestartsTheShell) {
    commandLine("-url http://login.example/page?user=abc");
    CQozPatchDlg dlg(&view, time);
    run(dlg);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kQuit);
    EXPECT_EQ(dlg.currentState(), CQozPatchDlg::kStartShell);
    EXPECT_FALSE(reRunFlag);
    EXPECT_EQ(server.hits("/cfg/rootAddress.xml"), 1);
    EXPECT_EQ(server.hits("/upd/updater/preUpd.xml"), 1);
    EXPECT_EQ(server.hits("/upd/updater/vlist.v"), 1);
    EXPECT_EQ(get("bin\\tool.dat"), "new tool");
    EXPECT_EQ(get("Brennic.exe"), shellBytes);
    struct stat st;
    ASSERT_EQ(stat(dir.os("Brennic.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(get("bin\\rootAddress_backup.xml"), get("bin\\rootAddress.xml"));
    EXPECT_EQ(get("bin\\preUpd_backup.xml"), get("bin\\preUpd.xml"));
    EXPECT_EQ(view.progress2.back(), 67);  // two files: 34, then 67
    EXPECT_TRUE(logHas(G("更新器更新完毕，重新启动外壳程序")));

    // The shell got "reRun prcId=<pid> " and the rebuilt options, and started the
    // launcher again with the same text.
    const std::string pid = std::to_string(plat::currentProcessId());
    const std::string expected = "reRun prcId=" + pid + " -innerparam_selfupdate false -rerun " + pid +
                                 " -url http://login.example/page?user=abc";
    // The shell runs as a process of its own and starts the script itself, so the test polls for
    // up to 60 seconds instead of checking once.
    qoztest::pollUntil([&] { return !readOsFile(launcherRecord).empty(); }, 60000);
    EXPECT_EQ(readOsFile(shellRecord), expected + "\n");
    EXPECT_EQ(readOsFile(launcherRecord), expected + "\n");

    // The launcher so started waits for this one, skips the self-update and goes on to
    // the login.
    RecordingView second;
    // Any request from the second dialog would raise this count, so an equal count shows that it
    // skipped the self-update entirely.
    const int before = server.totalRequests();
    commandLine(expected);
    CQozPatchDlg again(&second, time);
    view = RecordingView();
    // Closed before the second dialog initialises, as the font test also does before each new
    // dialog.
    instanceMutex.close();
    ASSERT_TRUE(again.onInitDialog());
    again.tick();
    EXPECT_TRUE(reRunFlag);
    EXPECT_EQ(again.requestedState(), CQozPatchDlg::kResUpdate);
    EXPECT_EQ(server.totalRequests(), before);
}

// No command line is set, so the options are empty; the dialog makes no request yet still writes
// the preUpd backup.
TEST_F(SelfUpdTest, PageCallWithoutRerunSkipsTheSelfUpdate) {
    CQozPatchDlg dlg(&view, time);
    ASSERT_TRUE(dlg.onInitDialog());
    dlg.tick();
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    EXPECT_EQ(server.totalRequests(), 0);
    EXPECT_TRUE(exists("bin\\preUpd_backup.xml"));
}

TEST_F(SelfUpdTest, NothingDifferentMeansNoRestart) {
    // The local files now equal the served ones, so neither package is fetched and the dialog asks
    // for the resource update instead of a restart.
    put("Brennic.exe", shellBytes);
    put("bin\\tool.dat", "new tool");
    commandLine("-url http://login.example/page?user=abc");
    CQozPatchDlg dlg(&view, time);
    run(dlg);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    EXPECT_EQ(server.hits("/upd/updater/Brennic.spk"), 0);
    EXPECT_EQ(server.hits("/upd/updater/tool.spk"), 0);
    EXPECT_TRUE(logHas(G("md5一致,不需要更新：Brennic.exe")));
    EXPECT_TRUE(logHas(G("更新器不需更新，直接进入普通资源更新界面")));
}

TEST_F(SelfUpdTest, FailedOrDamagedDownloadsReplaceNothingAndDoNotRestart) {
    server.putStatus("upd/updater/tool.spk", 404);
    std::string damaged = packImage({{"Brennic.exe", shellBytes}}, 0);
    // Flipping one byte in the middle of the package breaks it while the download itself still
    // succeeds.
    damaged[damaged.size() / 2] ^= 0x33;
    server.putFile("upd/updater/Brennic.spk", damaged);
    commandLine("-url http://login.example/page?user=abc");
    CQozPatchDlg dlg(&view, time);
    run(dlg);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    EXPECT_EQ(get("Brennic.exe"), "old shell");
    EXPECT_EQ(get("bin\\tool.dat"), "old tool");
    // A damaged download must leave no package behind in the game folder.
    EXPECT_FALSE(exists("Brennic.spk"));
    EXPECT_FALSE(dlg.replacedUpdaterFile());
    EXPECT_TRUE(logHas(G("更新文件 updater\\tool.spk 失败！")));
}

TEST_F(SelfUpdTest, RelaunchedPageCallUpdatesButDoesNotRestartAgain) {
    const std::string self = std::to_string(plat::currentProcessId());
    // A rerun naming this process updates the tool, but the shell record stays empty because no
    // second restart happens.
    commandLine("reRun prcId=" + self + " -rerun " + self);
    CQozPatchDlg dlg(&view, time);
    run(dlg);
    EXPECT_TRUE(reRunFlag);
    EXPECT_EQ(get("bin\\tool.dat"), "new tool");
    EXPECT_TRUE(dlg.replacedUpdaterFile());
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    EXPECT_TRUE(readOsFile(shellRecord).empty());
}

TEST_F(SelfUpdTest, BrokenDownloadedRootAddressIsRestoredFromItsBackup) {
    const std::string good = get("bin\\rootAddress.xml");
    // The broken body is downloaded but does not parse, so the saved copy stays and the chain
    // still fetches preUpd.xml.
    server.putFile("cfg/rootAddress.xml", "<Config><const addr=\"x\"/>");  // not XML that parses
    commandLine("-url http://login.example/page?user=abc");
    CQozPatchDlg dlg(&view, time);
    run(dlg);
    EXPECT_EQ(get("bin\\rootAddress.xml"), good);
    EXPECT_EQ(server.hits("/upd/updater/preUpd.xml"), 1);  // the chain went on
}

TEST_F(SelfUpdTest, ConfigurationFileFarLongerThanAnyIsNotTaken) {
    // A configuration body past its bound (1 MiB) fails each attempt; the saved file
    // stays and the chain goes on, as for a failed download.
    const std::string good = get("bin\\rootAddress.xml");
    std::string huge = get("bin\\rootAddress.xml");
    // The spaces go before the last tag, so the body stays well-formed XML and only its size (1
    // MiB plus one byte) makes it fail.
    huge.insert(huge.rfind('<'), std::string((1u << 20) + 1, ' '));
    server.putFile("cfg/rootAddress.xml", huge);
    commandLine("-url http://login.example/page?user=abc");
    CQozPatchDlg dlg(&view, time);
    run(dlg);
    // Three hits: each attempt fails the same way before the chain moves on.
    EXPECT_EQ(server.hits("/cfg/rootAddress.xml"), 3);
    EXPECT_TRUE(get("bin\\rootAddress.xml") == good) << "the saved file was replaced";  // no MiB in the log
    EXPECT_EQ(server.hits("/upd/updater/preUpd.xml"), 1);
}

TEST_F(SelfUpdTest, ShellOfExactly20480BytesIsExtractedAgain) {
    put("Brennic.exe", std::string(20480, 'x'));
    put("Brennic.spk", packImage({{"Brennic.exe", shellBytes}}, 0));
    CQozPatchDlg dlg(&view, time);
    // Enters state 3 directly. A shell of exactly 20480 bytes is taken from Brennic.spk again
    // before the restart.
    dlg.enterStartShell();
    EXPECT_EQ(get("Brennic.exe"), shellBytes);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kQuit);
    qoztest::pollUntil([&] { return !readOsFile(shellRecord).empty(); }, 60000);
    EXPECT_EQ(readOsFile(shellRecord).rfind("reRun prcId=" + std::to_string(plat::currentProcessId()), 0), 0u);
}

TEST_F(SelfUpdTest, FontPackageIsFetchedOnlyWithoutAnInstalledFont) {
    // Only the game's own font folder counts here.
    setenv("QOZ_USER_FONTS_DIR", "", 1);
    setenv("QOZ_SYSTEM_FONTS_DIR", "", 1);
    put("Brennic.exe", shellBytes);
    put("bin\\tool.dat", "new tool");
    const std::string font = "font bytes";
    server.putFile("upd/updater/preUpd.xml",
                   preUpdXml(updaterAddr, "<file srcPath=\"updater\\msyh.spk\" dstPath=\"data\\gui\\fonts\\msyh.ttf\"/>"));
    server.putFile("upd/updater/vlist.v", vlistBytes({{"Brennic.spk", localDigest("Brennic.exe", shellBytes)},
                                                      {"tool.spk", localDigest("tool.dat", "new tool")},
                                                      {"msyh.spk", localDigest("msyh.ttf", font)}}));
    server.putFile("upd/updater/msyh.spk", packImage({{"msyh.ttf", font}}, 1));
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "font installed" : "no font");
        // The font check and the log are reset for each case, so the log check sees only lines
        // from that case.
        FontConfig::instance().reset();
        xLogger::instance()->open(dir.path("QozPatch.log").c_str());  // a fresh log per case
        // When a font is installed, a different font file is enough to skip msyh.spk; when none
        // is, the whole fonts folder is removed.
        if (installed) put("data\\gui\\fonts\\simsun.ttf", "another font");
        else deleteFolder(dir.path("data\\gui\\fonts\\"));
        view = RecordingView();
        const int before = server.hits("/upd/updater/msyh.spk");
        commandLine("-url http://login.example/page?user=abc");
        instanceMutex.close();
        CQozPatchDlg dlg(&view, time);
        run(dlg);
        // The hit count is compared as a difference, because the server's count carries over from
        // the first case.
        EXPECT_EQ(server.hits("/upd/updater/msyh.spk") - before, installed ? 0 : 1);
        EXPECT_EQ(logHas(G("不需要下载字体文件：data\\gui\\fonts\\msyh.ttf")), installed);
        if (!installed) {
            EXPECT_EQ(get("data\\gui\\fonts\\msyh.ttf"), font);
        }
    }
    unsetenv("QOZ_USER_FONTS_DIR");
    unsetenv("QOZ_SYSTEM_FONTS_DIR");
}

TEST_F(SelfUpdTest, ConfigurationListRefusesUnusableEntries) {
    // Of these entries, a duplicate srcPath keeps its first destination, an empty or missing
    // srcPath is dropped, and a srcPath or dstPath leaving the game folder is refused. The vlist
    // attribute has blanks and a forward slash.
    put("bin\\preUpd.xml",
        "<Config><preUpd addr=\"http://a/\" vlist=\" updater/vlist.v \" shell=\"Brennic.exe\"/><flist>"
        "<file srcPath=\"updater\\a.spk\" dstPath=\"a.dat\"/>"
        "<file srcPath=\"updater\\a.spk\" dstPath=\"second.dat\"/>"
        "<file srcPath=\"\" dstPath=\"b.dat\"/><file dstPath=\"c.dat\"/>"
        "<file srcPath=\"updater\\evil.spk\" dstPath=\"..\\..\\etc\\evil\"/>"
        "<file srcPath=\"..\\up.spk\" dstPath=\"up.dat\"/>"
        "</flist></Config>");
    put("bin\\rootAddress.xml", "<Config><const addr=\"\"/><updater addr=\"\"/><operators/></Config>");
    PreUpdCfg cfg;
    readPreUpdXml(cfg, &view);
    EXPECT_EQ(cfg.flist, (std::map<std::string, std::string>{{"updater\\a.spk", "a.dat"}}));
    // The vlist name is trimmed and its separator becomes a backslash.
    EXPECT_EQ(cfg.vlist, "updater\\vlist.v");
    // No usable addresses in the root address file: both become preUpd.xml's.
    EXPECT_EQ(xConfig::instance().rootAddressCfg.updaterAddr, "http://a/");
    EXPECT_EQ(xConfig::instance().rootAddressCfg.constAddr, "http://a/");
    // Without a page element, the page falls back to bin\loadPage.mht below the resource folder.
    EXPECT_EQ(cfg.page, resPath("bin\\loadPage.mht"));
    EXPECT_TRUE(logHas(G("拒绝游戏目录以外的更新文件")));

    // A file without its "preUpd" element is restored from the backup first.
    put("bin\\preUpd_backup.xml", get("bin\\preUpd.xml"));
    // The backup written above still has one usable entry, so reading it yields a one-entry flist.
    put("bin\\preUpd.xml", "<Config/>");
    PreUpdCfg again;
    readPreUpdXml(again, &view);
    EXPECT_EQ(again.flist.size(), 1u);
    // With neither, reading fails with the file's name.
    put("bin\\preUpd.xml", "<Config/>");
    deleteFile(dir.path("bin\\preUpd_backup.xml"));
    PreUpdCfg broken;
    try {
        readPreUpdXml(broken, &view);
        FAIL() << "no exception";
    } catch (const xException& e) {
        // The message names the full path of the file that failed, and the exception carries the
        // file tag checked on the next line.
        EXPECT_EQ(e.message(), G("解析配置文件【") + resPath("bin\\preUpd.xml") + G("】preUpd节点失败！"));
        EXPECT_EQ(e.file(), ".\\QozPatchDlgSelfUpd");
    }
}

} // namespace
