// The real launcher program under the virtual display against the real stand-ins: the
// update and login server (tools/update_server serving a tree of tools/demo_tree), the
// game shell (tools/brennic_shell) and the background process (tools/daemon_standin as
// "bin/QozDaemon.dat"), in a temporary game folder. Input reaches the login page as
// real X events (xdotool); what happened is read back from the files, the servers'
// request lines, the hand-over record and "QozPatch.log".
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/peer.h"
#include "support/temp_folder.h"
#include "support/shell_wait.h"

namespace fs = std::filesystem;

namespace {

using qoztest::capture;
using qoztest::pollUntil;

std::string gbk(const std::string& utf8) { return plat::utf8ToGbk(utf8); }

std::string readOs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeOs(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable) chmod(path.c_str(), 0755);
}

bool xdo(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// The last window whose name holds the text (only a mapped one when asked); 0 when
// there is none.
unsigned long windowNamed(const std::string& utf8Name, bool mapped = false) {
    const std::string ids =
        capture(std::string("xdotool search ") + (mapped ? "--onlyvisible " : "") + "--name '" + utf8Name + "' 2>/dev/null");
    unsigned long last = 0;
    size_t start = 0;
    while (start < ids.size()) {
        const size_t end = ids.find('\n', start);
        const std::string line = ids.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) last = std::stoul(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return last;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (run under xvfb-run)";
        fs::create_directories(game.os("res"));
        ASSERT_EQ(std::system(("\"" + tool("demo_skin") + "\" \"" + game.os("res") + "\" >/dev/null").c_str()), 0);
        setenv("QOZ_GAME_FOLDER", game.os().c_str(), 1);
        setenv("QOZ_SHELL_RECORD", game.os("shell_args.txt").c_str(), 1);
        setenv("QOZ_DAEMON_OPTIONS", ("--out " + game.os("handover.json") + " --count 1").c_str(), 1);
        // Where the shell starts the launcher again: a wrapper that keeps the first
        // launcher's log (the next one starts its own) and notes how the launcher ended.
        const std::string relaunch = game.os("relaunch.sh");
        writeOs(relaunch,
                "#!/bin/sh\n"
                "pid=$(printf '%s' \"$*\" | sed -n 's/.*prcId=\\([0-9]*\\).*/\\1/p')\n"
                "while [ -n \"$pid\" ] && [ -d /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status; do sleep 0.05; done\n"
                "cp '" + game.os("QozPatch.log") + "' '" + game.os("first.log") + "'\n"
                "'" + launcherOs() + "' \"$@\" &\n"
                "echo $! > '" + game.os("relaunched.pid") + "'\n"
                "wait $!\n"
                "echo $? > '" + game.os("relaunch_rc.txt") + "'\n",
                true);
        setenv("QOZ_LAUNCHER", relaunch.c_str(), 1);
    }

    void TearDown() override {
        for (uint32_t pid : launchers)
            if (plat::isProcessAlive(pid)) {
                ::kill(pid_t(pid), SIGKILL);
                plat::waitProcessEnd(pid, 5000);
            }
        // A background process that was started with its id noted (it would outlive the
        // test and keep its output open) is ended.
        // The same for a launcher the shell started again that is still there after a
        // failure.
        std::vector<std::string> pidFiles;
        if (!daemonPidFile.empty()) pidFiles.push_back(daemonPidFile);
        if (!fs::exists(game.os("relaunch_rc.txt"))) pidFiles.push_back(game.os("relaunched.pid"));
        for (const std::string& file : pidFiles) {
            const pid_t pid = pid_t(std::atoi(readOs(file).c_str()));
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        for (const char* v : {"QOZ_GAME_FOLDER", "QOZ_SHELL_RECORD", "QOZ_DAEMON_OPTIONS", "QOZ_LAUNCHER"}) unsetenv(v);
    }

    static std::string tool(const std::string& name) { return testsupport::toolPath(name); }
    static std::string launcherOs() { return std::string(QOZ_TOOLS_DIR) + "/../QozPatch"; }

    void makeTree(const std::string& siteOs, const std::string& gameOs, const std::string& onPort,
                  const std::vector<std::string>& extra) {
        std::vector<std::string> args{siteOs, gameOs, onPort, "--shell", tool("brennic_shell"), "--daemon",
                                      tool("daemon_standin")};
        args.insert(args.end(), extra.begin(), extra.end());
        testsupport::Peer tree;
        ASSERT_TRUE(tree.start("demo_tree", args));
        ASSERT_TRUE(tree.waitLine("server", nullptr, 20000));
    }

    // The game shell is already the served one: no self-update, no restart.
    void currentShell() { fs::copy_file(tool("brennic_shell"), game.os("Brennic.exe"), fs::copy_options::overwrite_existing); }

    // Starts the update server (on the port the system gives it) and writes the served
    // tree and the game folder, which name its address. Before a test changes the game
    // folder's files.
    void serve(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--root", site.os()};
        args.insert(args.end(), extra.begin(), extra.end());
        const int listening = server.startServer("update_server", args);
        ASSERT_NE(listening, 0);
        port = std::to_string(listening);
        base = "http://127.0.0.1:" + port + "/";
        makeTree(site.os(), game.os(), port, {});
    }

    uint32_t launch(const std::string& argumentText = "") {
        std::string line = "\"" + plat::fromOsPath(launcherOs()) + "\"";
        if (!argumentText.empty()) line += " \"" + argumentText + "\"";
        const uint32_t pid = plat::startProcess(line);
        if (pid) launchers.push_back(pid);
        return pid;
    }

    // The exit status of a launcher this test started; -1 when it did not end in time.
    int exitOf(uint32_t pid, uint32_t ms) {
        if (!plat::waitProcessEnd(pid, ms)) return -1;
        int status = -1;
        if (!plat::childExitStatus(pid, status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log(const char* name = "QozPatch.log") { return readOs(game.os(name)); }
    bool logHas(const std::string& utf8, const char* name = "QozPatch.log") {
        return log(name).find(gbk(utf8)) != std::string::npos;
    }
    bool waitLog(const std::string& utf8, int ms) { return pollUntil([&] { return logHas(utf8); }, ms); }

    // Requests the server has seen so far ("GET /res/vlist.spk 200").
    static std::vector<std::string> requests(testsupport::Peer& peer) {
        peer.waitLine("\x01", nullptr, 0);  // takes in what has arrived
        return peer.linesStartingWith("REQ ");
    }
    static bool requested(testsupport::Peer& peer, const std::string& start) {
        for (const std::string& r : requests(peer))
            if (r.rfind(start, 0) == 0) return true;
        return false;
    }

    // Screen position of a point of the launcher window's client area.
    bool windowOrigin(int& x, int& y) {
        unsigned long id = 0;
        if (!pollUntil([&] { return (id = windowNamed("Brennic-登录器")) != 0; }, 15000)) return false;
        return qoztest::windowOrigin(id, x, y);
    }
    // Clicks a point of the login page (the browser sits at (252, 144) in the window).
    bool clickPage(int x, int y) {
        int wx = 0, wy = 0;
        if (!windowOrigin(wx, wy)) return false;
        return xdo("mousemove " + std::to_string(wx + 252 + x) + " " + std::to_string(wy + 144 + y) + " click 1");
    }

    // The login page of update_server reports what happens on it ("ready", "focus=user",
    // "user=alice", ...) as requests of "/page-event?...".
    static bool pageReported(testsupport::Peer& peer, const std::string& what, int ms) {
        return pollUntil([&] { return requested(peer, "GET /page-event?" + what + " "); }, ms);
    }
    static std::string pageReports(testsupport::Peer& peer) {
        std::string all;
        for (const std::string& r : requests(peer))
            if (r.rfind("GET /page-event?", 0) == 0) all += r + "\n";
        return all;
    }
    // Gives the launcher window the keyboard, whatever an earlier test on this display
    // (a window manager that came and went) left the input focus at.
    bool focusWindow() {
        unsigned long id = 0;
        if (!pollUntil([&] { return (id = windowNamed("Brennic-登录器", true)) != 0; }, 15000)) return false;
        return xdo("windowfocus --sync " + std::to_string(id));
    }
    // Clicks a field of the loaded login page until the page reports its focus: a click
    // that comes while the browser is still being moved to its place in the window goes
    // to the window under it. Keys typed before the focus would go to the page itself.
    bool focusField(testsupport::Peer& peer, const std::string& id, int x, int y) {
        if (!focusWindow()) return false;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!clickPage(x, y)) return false;
            if (pageReported(peer, "focus=" + id, 3000)) return true;
        }
        return false;
    }

    TempFolder site, game;
    std::string port, base;
    testsupport::Peer server;
    std::vector<uint32_t> launchers;
    std::string daemonPidFile;
};

// First start as an outer call: the self-update replaces the shell and restarts the
// launcher through it; the second launcher waits, skips the self-update, shows the
// login page; the player logs in with real key presses and a click; the zone of the
// login's cdn_url is brought up to date and the login is handed over.
TEST_F(EndToEndTest, SelfUpdateShellRestartLoginThroughThePageZoneUpdateAndHandOver) {
    // The login's zone lives on a second server whose packages differ from the first's.
    TempFolder cdnSite, unused;
    testsupport::Peer cdn;
    const int cdnListening = cdn.startServer("update_server", {"--root", cdnSite.os()});
    ASSERT_NE(cdnListening, 0);
    const std::string cdnPort = std::to_string(cdnListening);
    makeTree(cdnSite.os(), unused.os(), cdnPort, {"--size", "100000", "--packages", "3", "--version", "zone 7"});
    const std::string cdnUrl = "http://127.0.0.1:" + cdnPort + "/res/";
    serve({"--cdn", cdnUrl, "--server-name", "zone7", "--hosts", "127.0.0.1:7001|127.0.0.1:7002",
           "--data", "tok42|9876543210|17"});

    // 1. The outer call.
    const std::string url = base + "login?user=alice";
    const uint32_t first = launch("-url " + url);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(exitOf(first, 30000), 0);
    EXPECT_EQ(readOs(game.os("Brennic.exe")), readOs(tool("brennic_shell")));
    ASSERT_TRUE(pollUntil([&] { return readOs(game.os("shell_args.txt")).find("reRun prcId=") != std::string::npos; }, 10000));
    EXPECT_EQ(readOs(game.os("shell_args.txt")).rfind("reRun prcId=" + std::to_string(first), 0), 0u)
        << readOs(game.os("shell_args.txt"));
    for (const char* r : {"GET /cfg/rootAddress.xml", "GET /upd/updater/preUpd.xml", "GET /upd/updater/vlist.v",
                          "GET /upd/updater/Brennic.spk"})
        EXPECT_TRUE(requested(server, r)) << r;
    ASSERT_TRUE(pollUntil([&] { return fs::exists(game.os("first.log")); }, 10000));
    for (const char* line : {"QozPatch Start...", "enter slfupd", "enter startshell", "QozPatch End."})
        EXPECT_TRUE(logHas(line, "first.log")) << line;

    // 2. The second launcher: no self-update, the login page of the outer call.
    ASSERT_TRUE(pollUntil([&] { return logHas("enter resupd"); }, 20000));
    ASSERT_TRUE(waitLog("normal url:" + url, 30000)) << log();
    ASSERT_TRUE(pageReported(server, "ready", 15000)) << pageReports(server);
    // The player types the name and the password, each once its field has the focus,
    // and presses the page's button once the page has both.
    ASSERT_TRUE(focusField(server, "user", 120, 34)) << pageReports(server);
    ASSERT_TRUE(xdo("type --delay 30 alice"));
    ASSERT_TRUE(pageReported(server, "user=alice", 15000)) << pageReports(server);
    ASSERT_TRUE(focusField(server, "password", 120, 74)) << pageReports(server);
    ASSERT_TRUE(xdo("type --delay 30 secret"));
    ASSERT_TRUE(pageReported(server, "password=secret", 15000)) << pageReports(server);
    ASSERT_TRUE(clickPage(80, 118));

    ASSERT_TRUE(pollUntil([&] { return fs::exists(game.os("relaunch_rc.txt")); }, 60000)) << log();
    EXPECT_EQ(readOs(game.os("relaunch_rc.txt")), "0\n");
    // A launcher of a restart keeps a copy of its log.
    EXPECT_EQ(log("QozPatch.log.log"), log());

    // Files of the login.
    EXPECT_NE(readOs(game.os("user/userConfig.xml")).find("alice"), std::string::npos);
    const std::string index = readOs(game.os("operator/index.xml"));
    EXPECT_NE(index.find("zone=\"zone7\""), std::string::npos) << index;
    EXPECT_NE(index.find(cdnUrl), std::string::npos) << index;
    EXPECT_TRUE(fs::exists(game.os("loginCodeStr.tmp")));
    // The full update from the login's cdn_url: its packages replaced the first zone's.
    for (const char* r : {"GET /res/resVer.md5", "GET /res/vlist.spk", "GET /res/data/demo0.spk",
                          "GET /res/data/demo1.spk", "GET /res/data/demo2.spk"})
        EXPECT_TRUE(requested(cdn, r)) << r;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::file_size(game.os("data/demo" + std::to_string(i) + ".dat")), 100000u) << i;
    EXPECT_EQ(readOs(game.os("resVer.md5")), readOs(cdnSite.os("res/resVer.md5")));

    // The hand-over record, field by field.
    const std::string json = readOs(game.os("handover.json"));
    for (const std::string& field :
         {std::string("\"length\":1016"), std::string("\"version\":1"), std::string("\"user\":\"alice\""),
          std::string("\"dataText\":\"tok42\""), std::string("\"data64\":9876543210"), std::string("\"data32\":17"),
          std::string("{\"host\":\"127.0.0.1\",\"port\":7001},{\"host\":\"127.0.0.1\",\"port\":7002},{\"host\":\"\",\"port\":0}"),
          "\"resAddr\":\"" + cdnUrl + "\""})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;

    // The updater's files were fetched once: the second launcher skipped the self-update.
    int versionLists = 0;
    for (const std::string& r : requests(server)) versionLists += r.rfind("GET /upd/updater/vlist.v", 0) == 0;
    EXPECT_EQ(versionLists, 1);

    // 4. The log of the second launcher, step by step.
    for (const char* line : {"QozPatch Start...", "Create Mutex over", "enter resupd", "login url:",
                             "parse login info right", "开始一遍全区更新：op1", "一次服务区资源更新完成...",
                             "登录完成，资源更新完成，开启后台进程...", "enter start daemon", "成功锁定共享上下文",
                             "start daemon over", "enter quit", "QozPatch End."})
        EXPECT_TRUE(logHas(line)) << line;
}

// A game folder without its pictures: the warning box about the title picture stays
// up while the work goes on under it, and the quit posted after the hand-over closes
// it: the launcher ends by itself with 0. The login page is the login server's answer
// page itself, so no input is needed while the box holds the pointer and keys.
TEST_F(EndToEndTest, MissingPicturesStillEndByThemselvesAfterTheHandOver) {
    serve({"--demo-user", "bob"});
    currentShell();
    fs::remove_all(game.os("res"));
    const uint32_t pid = launch("-url " + base + "login_for_tarvex_pc_client?user=bob");
    ASSERT_NE(pid, 0u);
    unsigned long box = 0;
    ASSERT_TRUE(pollUntil([&] { return (box = windowNamed("Brennic系统提示")) != 0; }, 20000)) << log();
    EXPECT_EQ(exitOf(pid, 60000), 0) << log();
    EXPECT_TRUE(logHas("创建登录界面皮肤失败"));
    for (const char* line : {"start daemon over", "enter quit", "QozPatch End."}) EXPECT_TRUE(logHas(line)) << line;
    EXPECT_NE(readOs(game.os("handover.json")).find("\"user\":\"bob\""), std::string::npos);
}

// The login server refuses the first four loads: the page is loaded four times, 1.5 s
// apart, with the texts of the 2nd, 3rd and 4th try, then the final text.
TEST_F(EndToEndTest, RefusedLoginPageIsLoadedFourTimesThenGivesUp) {
    serve({"--refuse-login", "4"});
    currentShell();
    const uint32_t pid = launch();
    ASSERT_NE(pid, 0u);
    std::vector<std::chrono::steady_clock::time_point> loads;
    // The first load goes to the login page, the reloads to the registration page (no
    // user has logged in here yet).
    auto isPageLoad = [](const std::string& line) {
        return line.rfind("REQ GET /login", 0) == 0 || line.rfind("REQ GET /reg", 0) == 0;
    };
    while (loads.size() < 4) {
        std::string line;
        ASSERT_TRUE(server.waitLine("REQ GET /", &line, 20000)) << loads.size();
        if (!isPageLoad(line)) continue;
        EXPECT_NE(line.find(" 503"), std::string::npos) << line;
        loads.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_TRUE(waitLog("加载登录页面失败，请检查您的网络是否正常", 10000)) << log();
    for (size_t i = 1; i < loads.size(); ++i) {
        const double gap = std::chrono::duration<double>(loads[i] - loads[i - 1]).count();
        EXPECT_GE(gap, 1.4) << i;
        EXPECT_LT(gap, 4.0) << i;
    }
    const std::string text = log();
    size_t at = 0;
    for (int n : {2, 3, 4}) {
        at = text.find(gbk("加载登录页面失败，尝试第" + std::to_string(n) + "次加载，请稍等..."), at);
        EXPECT_NE(at, std::string::npos) << n;
    }
    EXPECT_GT(text.find(gbk("加载登录页面失败，请检查您的网络是否正常")), at);
    plat::sleepMs(2000);
    std::string line;
    while (server.waitLine("REQ GET /", &line, 0)) EXPECT_FALSE(isPageLoad(line)) << "a fifth load: " << line;
    EXPECT_TRUE(plat::isProcessAlive(pid)) << "the launcher stays for the player";
}

// A login page on a port the web engine refuses to fetch from (it shows an empty page
// instead, with no failure of its own): a load error like any other, so the page is
// tried four times and the final text follows; the empty page is never taken as the
// login page.
TEST_F(EndToEndTest, LoginPageOnAPortTheEngineRefusesIsALoadError) {
    serve();
    currentShell();
    ASSERT_NE(launch("-url http://127.0.0.1:1/login?user=bob"), 0u);
    ASSERT_TRUE(waitLog("加载登录页面失败，请检查您的网络是否正常", 30000)) << log();
    const std::string text = log();
    size_t at = 0;
    for (int n : {2, 3, 4}) {
        at = text.find(gbk("加载登录页面失败，尝试第" + std::to_string(n) + "次加载，请稍等..."), at);
        EXPECT_NE(at, std::string::npos) << n;
    }
    EXPECT_EQ(text.find("normal url:about:blank"), std::string::npos) << text;
}

// Packages answering 404, 500 and wrong bytes: counted failed, nothing of them written,
// the update run again a bounded number of times, then a failure text; the others and
// no version file.
TEST_F(EndToEndTest, FailingPackagesLeaveNothingAndTheUpdateIsNotReportedDone) {
    serve({"--fault", "res/data/demo1.spk=404", "--fault", "res/data/demo2.spk=500", "--fault",
           "res/data/demo3.spk=wrong"});
    currentShell();
    ASSERT_NE(launch(), 0u);
    ASSERT_TRUE(waitLog("资源更新失败，请检查网络后重新选择服务器再试", 30000)) << log();
    for (int i : {1, 2, 3}) {
        EXPECT_FALSE(fs::exists(game.os("data/demo" + std::to_string(i) + ".dat"))) << i;
        EXPECT_FALSE(fs::exists(game.os("data/demo" + std::to_string(i) + ".spk"))) << i;
    }
    for (int i : {0, 4, 5}) EXPECT_TRUE(fs::exists(game.os("data/demo" + std::to_string(i) + ".dat"))) << i;
    EXPECT_FALSE(fs::exists(game.os("resVer.md5")));
    EXPECT_TRUE(logHas("一次服务区资源更新失败：失败3个文件"));
    EXPECT_TRUE(logHas("资源更新有失败的文件，重新更新（第2次）"));
    EXPECT_FALSE(logHas("一次服务区资源更新完成..."));
}

// Under a file-size limit (RLIMIT_FSIZE, through prlimit) below the size of the zone's
// files, with the limit's signal at its default action: the writes past the limit fail
// instead of ending the launcher, each package's unpack reports it, the first round of
// the update ends as failed, the old files stay and no temporary is left behind.
TEST_F(EndToEndTest, FileSizeLimitFailsTheUnpackAndKeepsTheOldFiles) {
    serve();
    currentShell();
    fs::create_directories(game.os("data"));
    for (int i = 0; i < 6; ++i) writeOs(game.os("data/demo" + std::to_string(i) + ".dat"), "old " + std::to_string(i));
    // The zone's files are 256 KiB each, their packages a few KiB.
    const uint32_t pid = plat::startProcess("prlimit --fsize=131072 " + launcherOs());
    ASSERT_NE(pid, 0u);
    launchers.push_back(pid);
    const std::string roundFailed = "一次服务区资源更新失败：失败6个文件";
    ASSERT_TRUE(pollUntil([&] { return logHas(roundFailed) || !plat::isProcessAlive(pid); }, 60000)) << log();
    if (!plat::isProcessAlive(pid)) {
        int status = 0;
        plat::waitProcessEnd(pid, 1000);
        plat::childExitStatus(pid, status);
        FAIL() << "the launcher ended: " << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                                  : "exit " + std::to_string(WEXITSTATUS(status)))
               << "\n" << log();
    }
    EXPECT_TRUE(logHas(roundFailed)) << log();
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_TRUE(logHas("向输出流输出数据失败【" + plat::gbkToUtf8(plat::fromOsPath(game.os("data/demo" + n + ".dat"))) +
                           "】"))
            << i;
        EXPECT_TRUE(logHas("解压文件包失败：data\\demo" + n + ".spk")) << i;
        EXPECT_EQ(readOs(game.os("data/demo" + n + ".dat")), "old " + n) << i;
    }
    // Only the files and their packages: no temporary of a write that failed.
    for (const auto& e : fs::directory_iterator(game.os("data"))) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        EXPECT_TRUE(name.size() == 9 && name.rfind("demo", 0) == 0 && (ext == ".dat" || ext == ".spk")) << name;
    }
}

// A second launcher while one runs quits at once and writes nothing: the first one's
// log and launch parameters stay as they are.
TEST_F(EndToEndTest, SecondLauncherQuitsAtOnceAndWritesNothing) {
    serve();
    currentShell();
    ASSERT_NE(launch("-url " + base + "login?user=first"), 0u);
    ASSERT_TRUE(waitLog("enter resupd", 20000));
    const std::string params = readOs(game.os("bin/QozParams.par"));
    EXPECT_NE(params.find("user=first"), std::string::npos) << params;

    const auto start = std::chrono::steady_clock::now();
    const uint32_t second = launch("-url " + base + "login?user=second");
    ASSERT_NE(second, 0u);
    EXPECT_EQ(exitOf(second, 10000), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(readOs(game.os("bin/QozParams.par")), params);
    const std::string text = log();
    EXPECT_EQ(text.find("user=second"), std::string::npos);
    EXPECT_EQ(text.find("QozPatch Start..."), text.rfind("QozPatch Start..."));
}

// The background process never creates its context: after about 10 s the hand-over
// fails with the message box "dOvo异常" (closed here with a key press) and the
// launcher ends with 1.
TEST_F(EndToEndTest, BackgroundProcessWithoutContextEndsInTheErrorBox) {
    serve({"--demo-user", "bob"});
    currentShell();
    // The background process notes its id (so the test can end it) and never creates
    // its context in time.
    daemonPidFile = game.os("daemon.pid");
    const std::string& daemonPid = daemonPidFile;
    writeOs(game.os("bin/QozDaemon.dat"),
            "#!/bin/sh\necho $$ > '" + daemonPid + "'\nexec '" + tool("daemon_standin") + "' --delay 30000\n", true);
    const uint32_t pid = launch();
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(pollUntil([&] { return requested(server, "GET /login 200"); }, 30000));
    ASSERT_TRUE(waitLog("normal url:" + base + "login", 30000)) << log();
    ASSERT_TRUE(waitLog("一次服务区资源更新完成...", 30000)) << log();
    ASSERT_TRUE(pageReported(server, "ready", 15000)) << pageReports(server);
    // The form comes filled in: a field that takes the focus shows the page takes
    // clicks at its place; then its button.
    ASSERT_TRUE(focusField(server, "user", 120, 34)) << pageReports(server);
    ASSERT_TRUE(clickPage(80, 118));
    ASSERT_TRUE(waitLog("没有运行过后台进程，尝试启动后台进程...", 20000)) << log();
    const auto start = std::chrono::steady_clock::now();

    unsigned long box = 0;
    ASSERT_TRUE(pollUntil([&] { return (box = windowNamed("dOvo异常", true)) != 0; }, 20000));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 9.0);
    EXPECT_LT(waited, 20.0);
    EXPECT_TRUE(logHas("等待10秒，后台进程创建上下文失败"));
    // The box is mapped; the key goes to it once it has the focus.
    const std::string id = std::to_string(box);
    ASSERT_TRUE(xdo("windowfocus --sync " + id));
    xdo("key --window " + id + " Return");
    EXPECT_EQ(exitOf(pid, 10000), 1);
    EXPECT_FALSE(fs::exists(game.os("handover.json")));
}

} // namespace
