// The resource update: xVlistUpdater and the launcher dialog's full update against a
// real HTTP server on 127.0.0.1 (and once against nginx serving the same tree).
#include "zone_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include <httplib.h>

#include "dovo/xPool.h"
#include "support/child.h"
#include "support/http_server.h"
#include "support/immutable_file.h"
#include "support/pack_fixture.h"
#include "support/peer.h"
#include "support/tcp_listener.h"

using namespace lt;

extern char** environ;

namespace {

class ResUpdTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        writeZoneConfig(server.url("res/"));
    }

    void writeZoneConfig(const std::string& resAddr) {
        writeRootAddress("http://127.0.0.1:1/", "http://127.0.0.1:1/updater/",
                         {{"op1", "One", resAddr, "http://login.example/login"}});
        writePreUpd("inner=\"false\" addr=\"http://127.0.0.1:1/updater/\"");
    }

    void serve(const Zone& zone) {
        for (const auto& [path, bytes] : zone.files()) server.putFile("res/" + path, bytes);
    }

    int hits(const std::string& path) { return server.hits("/res/" + path); }

    // Runs the dialog into state 4 and until its first full update has ended.
    void runUpdate(CQozPatchDlg& dlg) {
        ASSERT_TRUE(dlg.onInitDialog());
        ASSERT_TRUE(tickUntil(dlg, [&] {
            return dlg.currentState() == CQozPatchDlg::kResUpdate &&
                   dlg.updater().state() == xVlistUpdater::kStopped;
        }));
    }

    qoztest::HttpTestServer server;
};

TEST_F(ResUpdTest, FetchesWhatIsMissingOrDifferentAndUnpacksIt) {
    Zone zone;
    zone.packages = {textPackage("a.spk", "same"), textPackage("b.spk", "new b"),
                     textPackage("data\\c.spk", "new c"), textPackage("skip.spk", "excluded"),
                     textPackage("whole.spk", "kept packed", 0)};
    serve(zone);
    put("a.spk", zone.packages[0].image);                       // up to date, unpack flag 1
    put("b.spk", textPackage("b.spk", "old b").image);          // another version
    put("bin\\excludes.xml", "<r><exclude name=\"SKIP.dat\"/></r>");
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);

    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_TRUE(view.sawStatus(G("当前区资源更新完成...")));
    EXPECT_EQ(hits("resVer.md5"), 1);
    EXPECT_EQ(hits("vlist.spk"), 1);
    EXPECT_EQ(hits("a.spk"), 0);
    EXPECT_EQ(hits("skip.spk"), 0);
    EXPECT_EQ(hits("b.spk"), 1);
    EXPECT_EQ(hits("data/c.spk"), 1);
    EXPECT_EQ(hits("whole.spk"), 1);
    // Order and the digest suffix of the requests.
    const std::vector<std::string> targets = server.targets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[0], "/res/resVer.md5");
    EXPECT_EQ(targets[1], "/res/vlist.spk");
    std::string hex;
    md5ToHex(headerMd5(zone.packages[1].image), hex);
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/res/b.spk?" + hex), targets.end());

    EXPECT_EQ(get("a.txt"), "same");  // up to date and re-unpacked
    EXPECT_EQ(get("b.txt"), "new b");
    EXPECT_EQ(get("b.spk"), zone.packages[1].image);
    EXPECT_EQ(get("data\\c.txt"), "new c");
    EXPECT_EQ(get("whole.spk"), zone.packages[4].image);
    EXPECT_FALSE(exists("whole.txt"));
    EXPECT_FALSE(exists("skip.txt"));
    EXPECT_EQ(get("resVer.md5"), digestBytes(zone.version));
    EXPECT_EQ(view.progress1.back(), 100);
    EXPECT_EQ(view.progress2.back(), 100);
    EXPECT_TRUE(logHas(G("一次服务区资源更新完成...")));
    EXPECT_TRUE(logHas("res upd: "));
}

TEST_F(ResUpdTest, PackageEntriesStayInTheirFolder) {
    Zone zone;
    zone.packages = {
        {"hostile.spk", [] {
             const auto image = packfix::craftFiles({{"../escape.txt", "out"}, {"a\\b.txt", "deep"}, {"ok.txt", "in"}});
             return std::string(image.begin(), image.end());
         }()},
        {"sub\\nested.spk", packImage({{"inner.txt", "relative flag 0"}}, 1, 0)},
        // Whole and listed, but its one body is no deflate stream.
        {"broken.spk", [] {
             const auto image = packfix::craft({packfix::entry("bad.txt", 0, 64, 1000)}, std::vector<uint8_t>(64, 0x77));
             return std::string(image.begin(), image.end());
         }()},
    };
    serve(zone);
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    // A package with a refused entry is refused whole: its good entry stays out too,
    // its file is not saved, and it counts failed.
    EXPECT_FALSE(exists("ok.txt"));
    EXPECT_FALSE(exists("hostile.spk"));
    EXPECT_EQ(dlg.updater().failed().count("hostile.spk"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.os("../escape.txt")));
    EXPECT_FALSE(exists("escape.txt"));
    EXPECT_FALSE(exists("a\\b.txt"));
    EXPECT_EQ(get("sub\\nested\\inner.txt"), "relative flag 0");
    EXPECT_FALSE(exists("bad.txt"));
    EXPECT_EQ(dlg.updater().failed().count("broken.spk"), 1u);
    // Nothing half-written is left behind.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.os()))
        EXPECT_EQ(e.path().filename().string().find(".qoz-part-"), std::string::npos) << e.path();
}

TEST_F(ResUpdTest, DigestFileLongerThanADigestIsRefused) {
    // The version digest is 16 bytes; a body far longer is not taken (each attempt ends
    // at the digest's bound), and the update goes on as without a digest.
    Zone zone;
    zone.packages = {textPackage("a.spk", "a")};
    serve(zone);
    server.putFile("res/resVer.md5", std::string(xVlistUpdater::kDigestFileLimit + 1, 'd'));
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    EXPECT_EQ(hits("resVer.md5"), 3);
    EXPECT_EQ(get("a.txt"), "a");
}

TEST_F(ResUpdTest, UpToDateZoneStopsWithoutPackageDownloads) {
    Zone zone;
    zone.packages = {textPackage("a.spk", "same")};
    serve(zone);
    put("a.spk", zone.packages[0].image);
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_EQ(hits("a.spk"), 0);
    EXPECT_TRUE(view.sawStatus(G("当前区资源更新完成...")));

    Zone empty;
    empty.packages.clear();
    serve(empty);
    view.statuses.clear();
    dlg.startFullUpdate();
    ASSERT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(G("当前区资源更新完成...")); }));
    EXPECT_EQ(hits("vlist.spk"), 2);
}

TEST_F(ResUpdTest, RunningBackgroundProcessDecidesByVersion) {
    Zone zone;
    zone.packages = {textPackage("a.spk", "a")};
    serve(zone);
    std::string name = resPath("QozGlobalCtx.ctx");
    toObjectName(name);
    testsupport::Peer daemon;
    ASSERT_TRUE(daemon.startReady("daemon_standin", {"--name", name, "--reply", "none"}));

    struct Case {
        const char* what;
        xMD5Digest running;
        bool match;
    } cases[] = {{"same version", zone.version, true}, {"other version", xMD5::of("old", 3), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("resVer.md5", digestBytes(c.running));
        view = RecordingView();
        const int vlistHits = hits("vlist.spk");
        CQozPatchDlg dlg(&view, time);
        runUpdate(dlg);
        // Nothing is fetched while a background process uses the resources.
        EXPECT_EQ(hits("vlist.spk"), vlistHits);
        EXPECT_EQ(hits("a.spk"), 0);
        EXPECT_EQ(dlg.versionMatch(), c.match);
        EXPECT_EQ(get("resVer.md5"), digestBytes(c.running));

        // After a login, the second pass hands over only on the same version.
        view.hasDoc = true;
        view.document = loginPage(loginBlock("op1", server.url("res/")));
        dlg.onBeforeNavigate2("http://login.example/p_for_tarvex_pc_client");
        dlg.onDocumentComplete();
        ASSERT_TRUE(dlg.login().isValid());
        ASSERT_TRUE(tickUntil(dlg, [&] {
            return dlg.requestedState() == CQozPatchDlg::kStartDaemon || !dlg.login().isValid();
        }));
        if (c.match) {
            EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kStartDaemon);
            EXPECT_TRUE(view.sawStatus(G("登录完成，资源更新完成，开始游戏...")));
        } else {
            EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
            EXPECT_EQ(view.lastStatus(), G("注意：一个客户端不能同时登陆不同的游戏区，请退出所有账号再登陆"));
        }
    }
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(ResUpdTest, ProgressNoteStartsAtOnePercent) {
    // The engine's generated slow body stands in for a package in transit: 400 bytes in
    // pieces of 20, so the first note sees fewer than 44 bytes. The name ends in an
    // extension, as a package's must (the server reads the number before it).
    const std::string slow = "slow/400/20/30.spk";
    server.putFile("resVer.md5", digestBytes(xMD5::of("v", 1)));
    server.putFile("vlist.spk", packImage({{"vlist.v", vlistBytes({{slow, xMD5::of("x", 1)}})}}));
    xVlistUpdater updater(&clock);
    updater.setResAddr(server.url());
    updater.setDigestFileName("resVer.md5");
    updater.setPackageName("vlist");
    updater.requestRestart();
    std::vector<int> notes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        const int state = updater.tick();
        if (!updater.note().name.empty()) {
            EXPECT_EQ(updater.note().name, slow);
            notes.push_back(updater.note().percent);
            updater.note().name.clear();  // taken, as the dialog takes it
            updater.note().percent = 100;
        }
        if (state == xVlistUpdater::kStopped) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(updater.state(), xVlistUpdater::kStopped);
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes.front(), 1);
    EXPECT_EQ(notes.back(), 100);  // the transfer ended; the body is refused all the same
    EXPECT_EQ(updater.failed().count(slow), 1u);
    EXPECT_TRUE(updater.done().empty());
    EXPECT_TRUE(updater.pending().empty());
}

// nginx from Debian on a free loopback port, serving a folder as static files.
class Nginx {
public:
    explicit Nginx(const std::string& root) : folder_(root) {
        port_ = testsupport::freeLoopbackPort();
        std::filesystem::create_directories(folder_ + "/logs");
        std::ofstream conf(folder_ + "/nginx.conf");
        conf << "user root;\nworker_processes 1;\nerror_log " << folder_ << "/logs/error.log;\n"
             << "pid " << folder_ << "/nginx.pid;\nevents { worker_connections 64; }\n"
             << "http {\n access_log " << folder_ << "/logs/access.log;\n"
             << " client_body_temp_path " << folder_ << "/t1;\n proxy_temp_path " << folder_ << "/t2;\n"
             << " fastcgi_temp_path " << folder_ << "/t3;\n uwsgi_temp_path " << folder_ << "/t4;\n"
             << " scgi_temp_path " << folder_ << "/t5;\n default_type application/octet-stream;\n"
             << " server {\n  listen 127.0.0.1:" << port_ << ";\n  root " << folder_ << "/www;\n }\n}\n";
        conf.close();
        const std::string confPath = folder_ + "/nginx.conf";
        std::vector<std::string> args = {"/usr/sbin/nginx", "-c", confPath, "-p", folder_ + "/", "-g", "daemon off;"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    bool waitReady() {
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
        std::string folder_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(ResUpdTest, StockWebServerServesTheSameTree) {
    Zone zone;
    zone.packages = {textPackage("a.spk", "from nginx"), textPackage("data\\b.spk", "static files")};
    TempFolder site;
    for (const auto& [path, bytes] : zone.files()) {
        const std::string file = site.os("www/res/" + path);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        writeOsFile(file, bytes);
    }
    std::filesystem::permissions(site.os(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    Nginx nginx(site.os());
    ASSERT_TRUE(nginx.waitReady());
    writeZoneConfig(nginx.url("res/"));
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_EQ(get("a.txt"), "from nginx");
    EXPECT_EQ(get("data\\b.txt"), "static files");
    EXPECT_EQ(get("resVer.md5"), digestBytes(zone.version));
    // The digest suffix reached nginx and was ignored for the static files.
    EXPECT_NE(readOsFile(site.os("logs/access.log")).find("/res/a.spk?"), std::string::npos);
}

TEST_F(ResUpdTest, StandInServerServesTheTreeTheLoginAndItsFaults) {
    Zone zone;
    zone.packages = {textPackage("a.spk", "stand-in"), textPackage("b.spk", std::string(300000, 'b'))};
    TempFolder site;
    for (const auto& [path, bytes] : zone.files()) {
        const std::string file = site.os("res/" + path);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        writeOsFile(file, bytes);
    }
    testsupport::Peer server2;
    ASSERT_TRUE(server2.startReady("update_server", {"--root", site.os(), "--fault", "res/b.spk=drop",
                                                     "--channel", "op1", "--refuse-login", "1"}));
    const std::string port = server2.lines().front().substr(6);
    const std::string base = "http://127.0.0.1:" + port + "/";

    // The login site: one refused load, then the form, then the answer with the block.
    httplib::Client client("127.0.0.1", std::stoi(port));
    EXPECT_EQ(client.Get("/login")->status, 503);
    EXPECT_NE(client.Get("/login")->body.find("_for_tarvex_pc_client"), std::string::npos);
    auto answer = client.Post("/login_for_tarvex_pc_client", "user=bob", "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);

    writeZoneConfig(base + "res/");
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    view.hasDoc = true;
    view.document = answer->body;
    dlg.onBeforeNavigate2("http://login.example/login_for_tarvex_pc_client");
    dlg.onDocumentComplete();
    ASSERT_TRUE(dlg.login().isValid());
    EXPECT_EQ(dlg.login().user, "bob");
    EXPECT_EQ(dlg.login().cdn_url, base + "res/");

    // The package whose connection drops half-way is counted failed; the other is in.
    ASSERT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试")); }, 20000));
    EXPECT_EQ(get("a.txt"), "stand-in");
    EXPECT_FALSE(exists("b.txt"));
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
}

// The game folder runs out of room while a package is unpacked: a file-size limit (the
// process ignores SIGXFSZ, so the write fails) or a small file system of its own under
// the package's folder.
enum class NoRoom { FileSizeLimit, SmallFileSystem };

std::string noRoomName(const ::testing::TestParamInfo<NoRoom>& param) {
    return param.param == NoRoom::FileSizeLimit ? "FileSizeLimit" : "SmallFileSystem";
}

class ResUpdNoRoomTest : public ResUpdTest, public ::testing::WithParamInterface<NoRoom> {};

TEST_P(ResUpdNoRoomTest, UnpackThatCannotBeWrittenFailsTheUpdateUntilThereIsRoom) {
    // A small image (the big entry compresses well) holding a file larger than the room.
    std::string big;
    for (int i = 0; big.size() < 2500000; ++i) big += "entry line " + std::to_string(i % 977) + "\n";
    Zone zone;
    zone.packages = {textPackage("ok.spk", "fits"),
                     {"sub\\pkg04.spk", packImage({{"small_04.txt", "small"}, {"big_04.bin", big}})}};
    ASSERT_LT(zone.packages[1].image.size(), 512u * 1024);
    serve(zone);
    const std::string sub = dir.os("sub");
    std::filesystem::create_directories(sub);
    if (GetParam() == NoRoom::SmallFileSystem && geteuid() != 0) GTEST_SKIP() << "mounting needs root";

    const std::string error = testsupport::runInChild([&]() -> std::string {
        signal(SIGXFSZ, SIG_IGN);
        auto makeRoom = [&]() -> std::string {
            if (GetParam() == NoRoom::FileSizeLimit) {
                rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                return setrlimit(RLIMIT_FSIZE, &unlimited) == 0 ? "" : "setrlimit";
            }
            return mount(nullptr, sub.c_str(), nullptr, MS_REMOUNT, "size=64m") == 0 ? "" : "remount";
        };
        if (GetParam() == NoRoom::FileSizeLimit) {
            rlimit limit{1u << 20, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit";
        } else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("qoz-small-game", sub.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            return std::string("mount: ") + std::strerror(errno);
        }
        std::string report;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) report += what + "; ";
        };
        auto noPartFiles = [&] {
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir.os()))
                if (e.path().filename().string().find(".qoz-part-") != std::string::npos) return false;
            return true;
        };

        CQozPatchDlg dlg(&view, time);
        if (!dlg.onInitDialog()) return "onInitDialog";
        // A full file system is told as such; a file-size limit is no full disk.
        const std::string failedText = GetParam() == NoRoom::SmallFileSystem
                                           ? G("资源更新失败，磁盘空间不足，请清理磁盘后再试")
                                           : G("资源更新失败，请检查网络后重新选择服务器再试");
        const std::string doneText = G("当前区资源更新完成...");
        tickUntil(dlg, [&] { return view.sawStatus(failedText) || view.sawStatus(doneText); }, 20000);
        // Every run fetched and unpacked the package again, and every one failed.
        check(view.sawStatus(failedText), "the update did not say it failed");
        check(!view.sawStatus(doneText) && !logHas(G("一次服务区资源更新完成...")), "reported as complete");
        check(!dlg.lastUpdateOk(), "lastUpdateOk");
        check(dlg.updater().failed().count("sub\\pkg04.spk") == 1, "not counted failed");
        check(!exists("sub\\pkg04.spk"), "the package file was saved");
        check(!exists("sub\\big_04.bin") && !exists("sub\\small_04.txt"), "entries in place");
        check(!exists("resVer.md5"), "resVer.md5 written");
        check(get("ok.txt") == "fits", "the other package");
        check(noPartFiles(), "temporary files left");
        for (int i = 0; i < 5; ++i) dlg.tick();
        check(dlg.requestedState() == CQozPatchDlg::kResUpdate, "handed over");

        // With room again, choosing the server brings the package in.
        const std::string room = makeRoom();
        if (!room.empty()) return report + room;
        view.selected = 0;
        dlg.onServerChanged();
        tickUntil(dlg, [&] { return view.sawStatus(doneText); }, 20000);
        check(dlg.lastUpdateOk(), "the update with room did not complete");
        check(get("sub\\big_04.bin") == big && get("sub\\small_04.txt") == "small", "entries after the retry");
        check(get("sub\\pkg04.spk") == zone.packages[1].image, "package file after the retry");
        check(get("resVer.md5") == digestBytes(zone.version), "resVer.md5 after the retry");
        check(noPartFiles(), "temporary files left after the retry");
        return report;
    });
    EXPECT_EQ(error, "");
    // Every failed run fetched the package again (the server counts in this process).
    EXPECT_EQ(hits("sub/pkg04.spk"), 4);
}

INSTANTIATE_TEST_SUITE_P(NoRoom, ResUpdNoRoomTest,
                         ::testing::Values(NoRoom::FileSizeLimit, NoRoom::SmallFileSystem),
                         noRoomName);

// The package file and its entries were in place, then an entry went missing: the
// update unpacks it again, and when it cannot (no room), the package is fetched and
// the update fails instead of taking the package as up to date.
TEST_F(ResUpdTest, UpToDatePackageWhoseEntriesCannotBeWrittenIsNotTakenAsUpToDate) {
    std::string big(1500000, 'b');
    Zone zone;
    zone.packages = {{"pkg.spk", packImage({{"big.bin", big}})}};
    serve(zone);
    put("pkg.spk", zone.packages[0].image);
    const std::string error = testsupport::runInChild([&]() -> std::string {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1u << 20, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit";
        CQozPatchDlg dlg(&view, time);
        if (!dlg.onInitDialog()) return "onInitDialog";
        tickUntilUpdateEnds(dlg);
        std::string report;
        if (dlg.lastUpdateOk()) report += "reported as complete; ";
        if (exists("big.bin")) report += "big.bin written; ";
        return report;
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(hits("pkg.spk"), 3);
}

enum class Fault { NotFound, ServerError, WrongBytes, Truncated, OtherVersion };

std::string faultName(const ::testing::TestParamInfo<Fault>& info) {
    static const char* const names[] = {"NotFound", "ServerError", "WrongBytes", "Truncated", "OtherVersion"};
    return names[int(info.param)];
}

class ResUpdFaultTest : public ResUpdTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ResUpdFaultTest, FaultyPackageIsCountedFailedWritesNothingAndIsRetried) {
    const ZonePackage good = textPackage("good.spk", "fine");
    const ZonePackage bad = textPackage("bad.spk", std::string(5000, 'x') + "bad body");
    Zone zone;
    zone.packages = {good, bad};
    serve(zone);
    std::string body = bad.image;
    switch (GetParam()) {
    case Fault::NotFound: server.putStatus("res/bad.spk", 404); break;
    case Fault::ServerError: server.putStatus("res/bad.spk", 500); break;
    case Fault::WrongBytes:
        body[body.size() - 10] ^= 0x55;
        server.putFile("res/bad.spk", body);
        break;
    case Fault::Truncated: server.putFile("res/bad.spk", body.substr(0, body.size() / 2)); break;
    case Fault::OtherVersion: server.putFile("res/bad.spk", textPackage("bad.spk", "other").image); break;
    }
    CQozPatchDlg dlg(&view, time);
    ASSERT_TRUE(dlg.onInitDialog());
    ASSERT_TRUE(tickUntil(dlg, [&] {
        return view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试"));
    }, 20000));
    EXPECT_FALSE(dlg.lastUpdateOk());
    // The first run and two more; a status answer may also be tried again by the engine.
    if (GetParam() == Fault::NotFound || GetParam() == Fault::ServerError) EXPECT_GE(hits("bad.spk"), 3);
    else EXPECT_EQ(hits("bad.spk"), 3);
    EXPECT_EQ(hits("good.spk"), 1);  // in place after the first run
    EXPECT_FALSE(exists("bad.txt"));
    EXPECT_FALSE(exists("bad.spk"));
    EXPECT_EQ(get("good.txt"), "fine");
    EXPECT_FALSE(exists("resVer.md5"));
    EXPECT_FALSE(view.sawStatus(G("当前区资源更新完成...")));
    EXPECT_EQ(dlg.updater().failed().count("bad.spk"), 1u);
    for (int i = 0; i < 5; ++i) dlg.tick();
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);

    // The player chooses the server again once the server is mended: the update runs
    // again and completes.
    server.clearStatus("res/bad.spk");
    server.putFile("res/bad.spk", bad.image);
    view.selected = 0;
    dlg.onServerChanged();
    ASSERT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(G("当前区资源更新完成...")); }));
    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_EQ(get("bad.txt"), std::string(5000, 'x') + "bad body");
    EXPECT_EQ(get("resVer.md5"), digestBytes(zone.version));
}

INSTANTIATE_TEST_SUITE_P(Faults, ResUpdFaultTest,
                         ::testing::Values(Fault::NotFound, Fault::ServerError, Fault::WrongBytes,
                                           Fault::Truncated, Fault::OtherVersion),
                         faultName);

} // namespace

namespace {

TEST_F(ResUpdTest, ExclusionsIgnoreCaseAndExtensionButNotTheFolder) {
    put("bin\\excludes.xml", "<r><exclude name=\"data\\a.dds\"/><exclude name=\"b.txt\"/><exclude/></r>");
    std::set<std::string> set;
    EXPECT_EQ(xVlistUpdater::loadExcludes(set), 2u);
    struct Case {
        const char* name;
        bool excluded;
    } cases[] = {{"DATA\\A.txt", true}, {"data\\a", true}, {"data\\b.txt", false}, {"B.SPK", true},
                 {"other\\a.dds", false}};
    for (const Case& c : cases) EXPECT_EQ(xVlistUpdater::isExcluded(set, c.name), c.excluded) << c.name;

    // A missing file leaves only the empty name, and is not read again.
    deleteFile(dir.path("bin\\excludes.xml"));
    EXPECT_EQ(xVlistUpdater::loadExcludes(set), 0u);
    EXPECT_FALSE(xVlistUpdater::isExcluded(set, "data\\a.dds"));
}

} // namespace

namespace {

// The temporaries (".qoz-" names) below the game folder.
std::vector<std::string> temporariesBelow(const std::string& osFolder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(osFolder))
        if (e.path().filename().string().rfind(".qoz-", 0) == 0) out.push_back(e.path().string());
    return out;
}

// The folder of two packages is full: a write smaller than the stream's buffer (a small
// entry, a small package kept whole) fails only when the buffer goes to the file. Each
// package counts failed, nothing of it is in place and the login is not handed over;
// with room again, the update brings them in.
TEST_F(ResUpdTest, SmallWritesOnAFullDiskFailTheirPackage) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    Zone zone;
    zone.packages = {textPackage("ok.spk", "fits"), textPackage("sub\\pkg00.spk", "a small readme"),
                     textPackage("sub\\keep.spk", "kept whole", 0)};
    serve(zone);
    const std::string sub = dir.os("sub");
    std::filesystem::create_directories(sub);

    const std::string error = testsupport::runInChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("qoz-full-game", sub.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
            return std::string("mount: ") + std::strerror(errno);
        const std::string filler = sub + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd < 0 || close(fd) != 0) return "filler";

        std::string report;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) report += what + "; ";
        };
        CQozPatchDlg dlg(&view, time);
        if (!dlg.onInitDialog()) return "onInitDialog";
        // The window says the disk is full, not to check the network.
        const std::string failedText = G("资源更新失败，磁盘空间不足，请清理磁盘后再试");
        const std::string doneText = G("当前区资源更新完成...");
        tickUntil(dlg, [&] { return view.sawStatus(failedText) || view.sawStatus(doneText); }, 20000);
        check(view.sawStatus(failedText), "the update did not say the disk is full");
        check(!view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试")), "blamed on the network");
        check(!view.sawStatus(doneText) && !logHas(G("一次服务区资源更新完成...")), "reported as complete");
        check(dlg.updater().failed().count("sub\\pkg00.spk") == 1, "pkg00 not counted failed");
        check(dlg.updater().failed().count("sub\\keep.spk") == 1, "keep not counted failed");
        check(!exists("sub\\pkg00.txt"), "pkg00.txt in place");
        check(!exists("sub\\pkg00.spk") && !exists("sub\\keep.spk"), "a package file was saved");
        check(!exists("resVer.md5"), "resVer.md5 written");
        check(get("ok.txt") == "fits", "the other package");
        // The log names the file and the system's reason.
        check(logHas(G("向输出流输出数据失败【") + dir.path("sub\\pkg00.txt") + G("】：") + std::strerror(ENOSPC)),
              "the failed write and its reason not logged");
        check(!logHas(G("抽取rcd解压数据失败")), "logged as a damaged entry");
        check(temporariesBelow(dir.os()).empty(), "temporaries left");
        for (int i = 0; i < 5; ++i) dlg.tick();
        check(dlg.requestedState() == CQozPatchDlg::kResUpdate, "handed over");

        if (unlink(filler.c_str()) != 0) return report + "unlink";
        view.selected = 0;
        dlg.onServerChanged();
        tickUntil(dlg, [&] { return view.sawStatus(doneText); }, 20000);
        check(dlg.lastUpdateOk(), "the update with room did not complete");
        check(get("sub\\pkg00.txt") == "a small readme", "pkg00.txt after the retry");
        check(get("sub\\pkg00.spk") == zone.packages[1].image, "pkg00.spk after the retry");
        check(get("sub\\keep.spk") == zone.packages[2].image, "keep.spk after the retry");
        check(get("resVer.md5") == digestBytes(zone.version), "resVer.md5 after the retry");
        return report;
    });
    EXPECT_EQ(error, "");
}

// A package whose MD5 matches the list but one of whose entries cannot be written whole
// fails as a whole: its good entry is not put in place, its file is not saved, and it
// is fetched again by every run.
// The log tells a damaged entry from a file that cannot be written.
enum class Damage { Stream, BodyOutside, SizesDisagree, UnsafeName };

std::string damageName(const ::testing::TestParamInfo<Damage>& info) {
    static const char* const names[] = {"Stream", "BodyOutside", "SizesDisagree", "UnsafeName"};
    return names[int(info.param)];
}

class ResUpdDamagedEntryTest : public ResUpdTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ResUpdDamagedEntryTest, PackageWithAnEntryNotWrittenWholeFails) {
    using packfix::entry;
    const std::string goodText = "a good entry";
    std::string badText;
    for (int i = 0; badText.size() < 5000; ++i) badText += "line " + std::to_string(i) + "\n";
    const std::vector<uint8_t> good = packfix::deflate(goodText);
    std::vector<uint8_t> bad = packfix::deflate(badText);
    const uint32_t badAt = uint32_t(good.size());
    std::vector<PackEntry> entries = {entry("good.txt", 0, uint32_t(good.size()), uint32_t(goodText.size()))};
    switch (GetParam()) {
    case Damage::Stream:  // the checksum at its end is wrong
        bad.back() ^= 0x5A;
        entries.push_back(entry("bad.txt", badAt, uint32_t(bad.size()), uint32_t(badText.size())));
        break;
    case Damage::BodyOutside:
        entries.push_back(entry("bad.txt", badAt + 4096, uint32_t(bad.size()), uint32_t(badText.size())));
        break;
    case Damage::SizesDisagree:  // the stream ends a byte before the stated size
        entries.push_back(entry("bad.txt", badAt, uint32_t(bad.size()), uint32_t(badText.size() + 1)));
        break;
    case Damage::UnsafeName:
        entries.push_back(entry("..\\bad.txt", badAt, uint32_t(bad.size()), uint32_t(badText.size())));
        break;
    }
    std::vector<uint8_t> data = good;
    data.insert(data.end(), bad.begin(), bad.end());
    const std::vector<uint8_t> image = packfix::craft(entries, data);
    Zone zone;
    zone.packages = {textPackage("fine.spk", "fine"), {"dmg.spk", std::string(image.begin(), image.end())}};
    serve(zone);

    CQozPatchDlg dlg(&view, time);
    ASSERT_TRUE(dlg.onInitDialog());
    ASSERT_TRUE(tickUntilUpdateEnds(dlg));
    EXPECT_FALSE(view.sawStatus(G("当前区资源更新完成...")));
    EXPECT_FALSE(dlg.lastUpdateOk());
    EXPECT_EQ(dlg.updater().failed().count("dmg.spk"), 1u);
    EXPECT_FALSE(exists("good.txt"));
    EXPECT_FALSE(exists("bad.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.os("../bad.txt")));
    EXPECT_FALSE(exists("dmg.spk"));
    EXPECT_FALSE(exists("resVer.md5"));
    EXPECT_EQ(get("fine.txt"), "fine");
    EXPECT_EQ(hits("dmg.spk"), 3);  // the first run and its two repeats
    EXPECT_TRUE(temporariesBelow(dir.os()).empty());
    for (int i = 0; i < 5; ++i) dlg.tick();
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kResUpdate);
    static const char* const logged[] = {"抽取rcd解压数据失败：压缩失败【", "抽取rcd解压数据失败：压缩数据越界【",
                                         "抽取rcd解压数据失败：压缩失败【", "打开输出流失败【"};
    EXPECT_TRUE(logHas(G(logged[int(GetParam())]) + dir.path(GetParam() == Damage::UnsafeName ? "..\\bad.txt" : "bad.txt")))
        << plat::gbkToUtf8(logText());
    EXPECT_FALSE(logHas(G("向输出流输出数据失败")));
}

INSTANTIATE_TEST_SUITE_P(Damages, ResUpdDamagedEntryTest,
                         ::testing::Values(Damage::Stream, Damage::BodyOutside, Damage::SizesDisagree,
                                           Damage::UnsafeName),
                         damageName);

// A package naming one entry twice goes in; the last copy is the one that stays.
TEST_F(ResUpdTest, EntryNamedTwiceKeepsItsLastCopy) {
    Zone zone;
    zone.packages = {{"twice.spk", packImage({{"dup.txt", "first copy"}, {"other.txt", "other"},
                                              {"dup.txt", "last copy"}})}};
    serve(zone);
    CQozPatchDlg dlg(&view, time);
    ASSERT_TRUE(dlg.onInitDialog());
    ASSERT_TRUE(tickUntilUpdateEnds(dlg));
    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_EQ(get("dup.txt"), "last copy");
    EXPECT_EQ(get("other.txt"), "other");
    EXPECT_EQ(get("twice.spk"), zone.packages[0].image);
    EXPECT_EQ(hits("twice.spk"), 1);
    EXPECT_TRUE(temporariesBelow(dir.os()).empty());
}

// A symbolic link planted where an older launcher named its temporary is not followed:
// the file it points to (outside the game folder) stays as it was.
TEST_F(ResUpdTest, LinkAtATemporaryNameIsNotFollowed) {
    TempFolder outside;
    const std::string victim = outside.os("victim.txt");
    { std::ofstream(victim) << "precious"; }
    std::filesystem::create_symlink(victim, dir.os(".qoz-part-readme.txt"));
    Zone zone;
    zone.packages = {textPackage("readme.spk", "read me")};
    serve(zone);
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_EQ(readOsFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.os("readme.txt")));
    EXPECT_EQ(get("readme.txt"), "read me");
}

// An unpack cut by kill -9 (a real second process) leaves its temporary beside the old
// file, which stays as it was; the next update of that folder removes the temporary,
// also when it writes nothing of that package (the next version no longer lists it).
TEST_F(ResUpdTest, TemporariesOfAKilledUnpackGoAtTheNextUpdate) {
    // A small image holding a large file, so that the unpack takes many steps.
    std::string big;
    big.reserve(64u << 20);
    for (int i = 0; big.size() < (64u << 20); ++i) big += "big entry line " + std::to_string(i % 1013) + "\n";
    Zone zone;
    zone.packages = {{"sub\\big.spk", packImage({{"big.bin", big}})}};
    serve(zone);
    std::filesystem::create_directories(dir.os("sub"));
    put("sub\\big.bin", "old");

    const std::string killed = testsupport::runInChild([&]() -> std::string {
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, dir.os("sub").c_str(), IN_CREATE) < 0) return "inotify";
        const pid_t unpacker = fork();
        if (unpacker < 0) return "fork";
        if (unpacker == 0) {
            CQozPatchDlg dlg(&view, time);
            if (dlg.onInitDialog()) tickUntil(dlg, [] { return false; }, 60000);
            _exit(0);
        }
        // Killed as soon as its first temporary appears in the folder (or given up when
        // it ended without one).
        alignas(inotify_event) char events[4096];
        bool seen = false;
        while (!seen) {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 1000) == 0) {
                if (waitpid(unpacker, nullptr, WNOHANG) == unpacker) return "the unpacker ended without a temporary";
                continue;
            }
            const ssize_t n = read(watch, events, sizeof events);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len && std::string(e->name).rfind(".qoz-", 0) == 0) seen = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        kill(unpacker, SIGKILL);
        waitpid(unpacker, nullptr, 0);
        close(watch);
        return seen ? "" : "no temporary seen";
    });
    ASSERT_EQ(killed, "");
    ASSERT_EQ(temporariesBelow(dir.os("sub")).size(), 1u);
    EXPECT_EQ(get("sub\\big.bin"), "old");

    // The next version lists another package in that folder instead.
    Zone next;
    next.version = xMD5::of("zone version 2", 14);
    next.packages = {textPackage("sub\\small.spk", "small")};
    serve(next);
    CQozPatchDlg dlg(&view, time);
    runUpdate(dlg);
    EXPECT_TRUE(dlg.lastUpdateOk());
    EXPECT_EQ(get("sub\\small.txt"), "small");
    EXPECT_EQ(get("sub\\big.bin"), "old");
    EXPECT_EQ(temporariesBelow(dir.os()), std::vector<std::string>{});
}

// Memory for the write slice of an unpack cannot be had: the run waits a while for it,
// then its packages count failed (the update ends and says so instead of waiting for
// ever, and a second package does not wait again); with memory again the update brings
// them in.
TEST_F(ResUpdTest, WriteSliceWithoutMemoryFailsThePackageAfterAWhile) {
    struct LiftOnExit {
        ~LiftOnExit() { xpool::failRequestsFrom(xpool::kMaxRequest); }
    } lift;
    Zone zone;
    zone.packages = {textPackage("mem.spk", "needs a slice"), textPackage("mem2.spk", "needs one too")};
    serve(zone);
    // Requests above a MiB fail on this thread (the updater's): the slice, not the
    // small bodies.
    xpool::failRequestsFrom((1u << 20) + 1);
    CQozPatchDlg dlg(&view, time);
    ASSERT_TRUE(dlg.onInitDialog());
    const std::string failedText = G("资源更新失败，请检查网络后重新选择服务器再试");
    const std::string doneText = G("当前区资源更新完成...");
    const uint32_t start = clock.tickCount();
    EXPECT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(failedText) || view.sawStatus(doneText); }, 20000));
    EXPECT_TRUE(view.sawStatus(failedText));
    EXPECT_TRUE(logHas(G("内存不足，解压文件包失败：mem.spk")));
    EXPECT_EQ(dlg.updater().failed().size(), 2u);
    EXPECT_FALSE(exists("mem.txt") || exists("mem2.txt"));
    EXPECT_FALSE(exists("mem.spk") || exists("mem2.spk"));
    EXPECT_TRUE(temporariesBelow(dir.os()).empty());
    // Each of the three runs waited its while once.
    EXPECT_GE(clock.tickCount() - start, 3 * xVlistUpdater::kMemoryWaitMs);
    EXPECT_LT(clock.tickCount() - start, 4 * xVlistUpdater::kMemoryWaitMs);

    xpool::failRequestsFrom(xpool::kMaxRequest);
    view.selected = 0;
    dlg.onServerChanged();
    ASSERT_TRUE(tickUntil(dlg, [&] { return view.sawStatus(doneText); }, 20000));
    EXPECT_EQ(get("mem.txt"), "needs a slice");
    EXPECT_EQ(get("mem2.txt"), "needs one too");
}

// A version list naming packages whose stem is "." or ".." ("..spk", "...spk", " .. .spk"):
// neither the sweep of earlier runs' temporaries nor their entries (relative flag 0,
// a folder named after the package) reach the game folder's parent. Temporaries there
// stay, as does everything else; inside the game folder the sweep still runs, and the
// rest of the list comes in.
TEST_F(ResUpdTest, NamesOfDotsReachNothingAboveTheGameFolder) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string deadTemp = ".qoz-new." + std::to_string(dead) + ".Ab12Cd";
    // The game folder is a folder of the test's own, so its parent is the test's too.
    const std::string game = dir.path("game\\");
    ASSERT_TRUE(makeFolders(game));
    xFileSystem::instance().setGameFolder(game);
    const std::vector<std::string> planted = {".qoz-part-x.txt", deadTemp};
    for (const std::string& name : planted) writeOsFile(dir.os(name), "planted above");
    writeOsFile(dir.os("game/" + deadTemp), "left by a dead run");

    Zone zone;
    zone.packages = {textPackage("ok.spk", "fine")};
    for (const char* name : {"..spk", "...spk", " .. .spk"})
        zone.packages.push_back({name, packImage({{"escape.txt", "out"}}, 1, 0)});
    serve(zone);
    xVlistUpdater updater(&clock);
    ASSERT_NO_FATAL_FAILURE(runUpdaterToItsEnd(updater, server.url("res/")));

    for (const std::string& name : planted) EXPECT_EQ(readOsFile(dir.os(name)), "planted above") << name;
    EXPECT_FALSE(std::filesystem::exists(dir.os("escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.os("game/escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.os("game/" + deadTemp)));
    EXPECT_EQ(readOsFile(dir.os("game/ok.txt")), "fine");
    EXPECT_EQ(updater.done().count("ok.spk"), 1u);
    EXPECT_EQ(updater.failed().size(), 3u);
}

// A rename into place fails during a package's commit (an old file that cannot be
// replaced, in the middle or last): every entry already placed is put back as it was
// (the old file again, or no file where there was none), so the folder holds the old
// package whole; nothing is left aside, and the package counts failed.
TEST_F(ResUpdTest, FailedRenamePutsThePackageBackAsItWas) {
    struct Case {
        const char* what;
        std::vector<std::string> order;
    } cases[] = {{"immutable in the middle", {"a.txt", "b.txt", "c.txt"}},
                 {"immutable last", {"a.txt", "c.txt", "b.txt"}}};
    put("a.txt", "old a");
    put("b.txt", "old b");
    qoztest::ImmutableFile immutable(dir.os("b.txt"));
    if (!immutable.ok()) GTEST_SKIP() << "no immutable files here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : c.order) files.push_back({name, "new " + name});
        Zone zone;
        zone.packages = {{"abc.spk", packImage(files)}};
        serve(zone);
        view = RecordingView();
        CQozPatchDlg dlg(&view, time);
        ASSERT_TRUE(dlg.onInitDialog());
        ASSERT_TRUE(tickUntilUpdateEnds(dlg));
        EXPECT_FALSE(dlg.lastUpdateOk());
        EXPECT_EQ(dlg.updater().failed().count("abc.spk"), 1u);
        EXPECT_TRUE(logHas(G("向输出流输出数据失败【") + dir.path("b.txt") + G("】")));
        EXPECT_EQ(get("a.txt"), "old a");
        EXPECT_EQ(get("b.txt"), "old b");
        EXPECT_FALSE(exists("c.txt"));
        EXPECT_EQ(std::filesystem::hard_link_count(dir.os("a.txt")), 1u);
        EXPECT_FALSE(exists("abc.spk"));
        EXPECT_TRUE(temporariesBelow(dir.os()).empty());
    }
}

} // namespace
