// The hand-over of the login to the background process: the 1016-byte record, and the
// exchange with the real stand-in background process (tools/daemon_standin).
#include "launcher_fixture.h"

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dovo/transfer/xSharedMemory.h"
#include "launcher/DaemonLaunchInfo.h"
#include "platform/os_mode.h"
#include "support/peer.h"
#include "support/shell_wait.h"
#include "support/shm_check.h"

using namespace lt;

namespace {

PlatformAuthInfo loginWith(size_t hosts, const std::string& dataText, const std::string& user) {
    PlatformAuthInfo login;
    for (size_t i = 0; i < hosts; ++i) login.hosts.push_back({"host" + std::to_string(i), int32_t(7000 + i)});
    login.dataText = dataText;
    login.dataInt64 = 0x0123456789ABCDEFull;
    login.dataInt32 = 0xFFFFFFFEu;
    login.user = user;
    login.channel = "op1";
    return login;
}

// Eight hosts, a 40-character text, a 40-character user and a 200-character address are filled in,
// so each field shows how the record cuts an overlong value: six host slots are kept, the user
// stops at 31 characters and the address at 127.
TEST(DaemonLaunchInfo, FieldsAreCutAndPaddedAsTheRecordSays) {
    DaemonLaunchInfo r;
    r.fill(loginWith(8, std::string(40, 'd'), std::string(40, 'u')), std::string(200, 'a').c_str());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.reserved, 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(r.hosts[i].host, ("host" + std::to_string(i)).c_str());
        EXPECT_EQ(r.hosts[i].port, 7000 + i);
    }
    // The 64-bit value 0x0123456789ABCDEF lies at byte 800 in little-endian order, lowest byte EF
    // first.
    EXPECT_EQ(std::memcmp(bytes + 800, "\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8), 0);
    // 0xFFFFFFFE stored in the signed 32-bit field reads back as -2.
    EXPECT_EQ(r.data32, -2);
    // The 40 characters fill the field with no terminator, so it is read by length and not as a C
    // string.
    EXPECT_EQ(std::string(r.dataText, 40), std::string(40, 'd'));  // full, no NUL
    EXPECT_EQ(std::string(r.user), std::string(31, 'u'));
    EXPECT_EQ(std::string(r.configText), std::string(127, 'a'));
    EXPECT_EQ(r.padding1, 0u);
    EXPECT_EQ(r.padding2, 0u);

    // A second fill over the same record must clear what the first one wrote: host slots 2 to 5
    // and the bytes from 815 up to 852 must all be zero again.
    r.fill(loginWith(2, "tok", "bob"), "http://x/");
    for (int i = 2; i < 6; ++i) {
        // Slot i starts at byte 4 + 132 × i, so slot 2 starts at 268 and slot 5 ends at 796.
        const uint8_t* slot = bytes + 4 + 132 * i;
        EXPECT_TRUE(std::all_of(slot, slot + 132, [](uint8_t b) { return b == 0; })) << i;
    }
    EXPECT_TRUE(std::all_of(bytes + 815, bytes + 852, [](uint8_t b) { return b == 0; }));
}

class HandOverTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        writeRootAddress("http://127.0.0.1:1/", "http://127.0.0.1:1/updater/",
                         {{"op1", "One", "http://127.0.0.1:1/res/", "http://login.example/login"}});
        writePreUpd("inner=\"false\" addr=\"http://127.0.0.1:1/updater/\"");
        contextName = resPath("QozGlobalCtx.ctx");
        toObjectName(contextName);
        records = dir.os("records.json");
    }
    void TearDown() override {
        unsetenv("QOZ_DAEMON_OPTIONS");
        LauncherTest::TearDown();
        // A stand-in that died abruptly leaves its names behind.
        for (const std::string& n : testsupport::leftoverSharedObjects()) unlink(("/dev/shm/" + n).c_str());
    }

    // A dialog holding a login, as after the login page.
    void login(CQozPatchDlg& dlg) {
        // The page's block names two hosts, so the record sent later has two filled host slots and
        // four empty ones. Only the before-navigate and document-complete events are given, and
        // the address carries the marker on the login host.
        view.hasDoc = true;
        view.document = loginPage(loginBlock("op1", "http://127.0.0.1:1/cdn/", "alice",
                                             "10.0.0.1:7000|10.0.0.2:7001"));
        dlg.onBeforeNavigate2("http://login.example/x_for_tarvex_pc_client");
        dlg.onDocumentComplete();
        ASSERT_TRUE(dlg.login().isValid());
    }

    // The exception the hand-over fails with; empty when it did not fail.
    std::string failure(CQozPatchDlg& dlg) {
        // Calls the hand-over directly, without the tick, so the xException reaches the caller;
        // every failure must name ".\QozPatchDlgResUpd" as its file.
        try {
            dlg.enterStartDaemon();
        } catch (const xException& e) {
            EXPECT_EQ(e.file(), ".\\QozPatchDlgResUpd");
            return e.message();
        }
        return std::string();
    }

    std::string program() { return resPath("bin\\QozDaemon.dat"); }

    // The stand-in as the game's own "bin\QozDaemon.dat", with its options.
    void installDaemon(const std::string& options) {
        const std::string target = dir.os("bin/QozDaemon.dat");
        std::filesystem::create_directories(dir.os("bin"));
        std::filesystem::copy_file(testsupport::toolPath("daemon_standin"), target,
                                   std::filesystem::copy_options::overwrite_existing);
        setenv("QOZ_DAEMON_OPTIONS", options.c_str(), 1);
    }

    std::string contextName;
    std::string records;
};

TEST_F(HandOverTest, RunningBackgroundProcessGetsTheRecord) {
    testsupport::Peer daemon;
    ASSERT_TRUE(daemon.startReady("daemon_standin", {"--name", contextName, "--out", records, "--count", "1"}));
    CQozPatchDlg dlg(&view, time);
    login(dlg);
    // Set so that the record's resAddr field can be checked against this exact value.
    xConfig::instance().curResAddr() = "http://127.0.0.1:1/cdn/";
    dlg.requestState(CQozPatchDlg::kStartDaemon);
    // One tick enters state kStartDaemon, which sends the record and asks for kQuit; the quit
    // itself happens only on the tick at the end.
    dlg.tick();
    EXPECT_EQ(dlg.currentState(), CQozPatchDlg::kStartDaemon);
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kQuit);
    EXPECT_EQ(view.lastStatus(), "start daemon over");
    EXPECT_FALSE(logHas(G("没有运行过后台进程")));
    ASSERT_NE(dlg.daemonPipe(), nullptr);
    std::string json;
    // The stand-in writes its record as it gets it: within seconds even on a loaded machine.
    qoztest::pollUntil([&] { return (json = readOsFile(records)).find("record") != std::string::npos; }, 60000);
    EXPECT_EQ(daemon.stop(), 0);

    // The third host slot must be empty because the login named only two hosts.
    for (const char* field :
         {"\"length\":1016", "\"version\":1", "\"reserved\":0", "{\"host\":\"10.0.0.1\",\"port\":7000}",
          "{\"host\":\"10.0.0.2\",\"port\":7001}", "{\"host\":\"\",\"port\":0}", "\"data64\":123456789012",
          "\"data32\":42", "\"dataText\":\"tok\"", "\"user\":\"alice\"",
          "\"resAddr\":\"http://127.0.0.1:1/cdn/\""})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    EXPECT_NE(get("operator\\index.xml").find("zone=\"zone7\""), std::string::npos);

    dlg.tick();
    EXPECT_EQ(view.quits, 1);
}

TEST_F(HandOverTest, LauncherStartsTheBackgroundProgramAndWaitsForItsContext) {
    installDaemon("--out " + records + " --count 1 --delay 400");
    time.sleep = [this](uint32_t ms) {
        plat::sleepMs(ms);
        clock.advance(ms);
    };
    CQozPatchDlg dlg(&view, time);
    login(dlg);
    EXPECT_TRUE(dlg.enterStartDaemon());
    EXPECT_TRUE(logHas(G("没有运行过后台进程，尝试启动后台进程...")));
    EXPECT_TRUE(logHas(G("等待一次后台进程创建上下文")));
    EXPECT_TRUE(logHas(G("成功等待后台的上下文创建")));
    EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kQuit);
    qoztest::pollUntil([&] { return readOsFile(records).find("\"user\":\"alice\"") != std::string::npos; }, 60000);
    EXPECT_NE(readOsFile(records).find("\"user\":\"alice\""), std::string::npos);
}

TEST_F(HandOverTest, ContextThatNeverAppearsFailsAfterTenSeconds) {
    // A background program that ends at once without creating anything.
    put("bin\\QozDaemon.dat", "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(plat::makeExecutable(program()));
    CQozPatchDlg dlg(&view, time);
    login(dlg);
    const uint32_t start = clock.now;
    EXPECT_EQ(failure(dlg), G("与后台进程【") + program() + G("】连接超时，请重新更新客户端"));
    EXPECT_EQ(view.lastStatus(), G("等待10秒，后台进程创建上下文失败"));
    int polls = 0;
    for (const std::string& s : view.statuses) polls += s == G("等待一次后台进程创建上下文");
    // About ten seconds of waiting at roughly 300 ms per poll gives 10000 / 300 ≈ 33, so either 33
    // or 34 polls is accepted.
    EXPECT_GE(polls, 33);
    EXPECT_LE(polls, 34);
    EXPECT_GE(clock.now - start, 10000u);
    EXPECT_EQ(dlg.updater().state(), xVlistUpdater::kIdle);
}

TEST_F(HandOverTest, ReplyThreeQuitsWithoutSendingOrSaving) {
    testsupport::Peer daemon;
    // Reply 3 asks the launcher to quit: it quits at once, opens no pipe, writes no zone into the
    // operator index and does not request kQuit.
    ASSERT_TRUE(daemon.startReady("daemon_standin", {"--name", contextName, "--reply", "3"}));
    CQozPatchDlg dlg(&view, time);
    login(dlg);
    EXPECT_TRUE(dlg.enterStartDaemon());
    EXPECT_EQ(view.quits, 1);
    EXPECT_EQ(dlg.daemonPipe(), nullptr);
    EXPECT_EQ(view.lastStatus(), G("收到一个要求直接退出的反馈"));
    EXPECT_EQ(get("operator\\index.xml").find("zone7"), std::string::npos);
    EXPECT_NE(dlg.requestedState(), CQozPatchDlg::kQuit);
}

TEST_F(HandOverTest, BadRepliesFailWithTheirTexts) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
        std::string status;
    } cases[] = {
        {"silent", {"--reply", "none"}, G("等待后台进程【") + program() + G("】送回消息失败"),
         G("接收后台进程反馈信息失败")},
        {"empty pipe name", {"--reply-text", ""}, G("后台进程【") + program() + G("】送回管道信息有误"),
         G("反馈信息中的命名管道名称为空")},
        {"name without its end", {"--reply-text", std::string(1100, 'p')},
         G("后台进程【") + program() + G("】送回管道信息有误"), G("反馈信息中的命名管道名称为空")},
        {"no such pipe", {"--reply-text", "QozNoSuchPipe"}, G("后台进程【") + program() + G("】送回管道信息有误"),
         G("连接到命名管道 QozNoSuchPipe 失败")},
        {"unknown reply", {"--reply", "7"}, G("后台进程【") + program() + G("】送回消息有误"),
         G("收到未知的反馈信类型：7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--name", contextName};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testsupport::Peer daemon;
        ASSERT_TRUE(daemon.startReady("daemon_standin", args));
        view = RecordingView();
        CQozPatchDlg dlg(&view, time);
        login(dlg);
        EXPECT_EQ(failure(dlg), c.message);
        EXPECT_EQ(view.lastStatus(), c.status);
        EXPECT_EQ(dlg.requestedState(), CQozPatchDlg::kNone);
        daemon.stop();
    }
}

TEST_F(HandOverTest, BackgroundProcessThatDiesHoldingTheLockFailsTheHandOver) {
    testsupport::Peer daemon;
    ASSERT_TRUE(daemon.startReady("daemon_standin", {"--name", contextName, "--hold-mutex", "300"}));
    CQozPatchDlg dlg(&view, time);
    login(dlg);
    EXPECT_EQ(failure(dlg), G("等待后台进程【") + program() + G("】送回消息失败"));
}

TEST_F(HandOverTest, LockHeldByAnotherLauncherIsWaitedForBoundedly) {
    testsupport::Peer daemon;
    ASSERT_TRUE(daemon.startReady("daemon_standin", {"--name", contextName}));
    // Another client holds the context's lock (on another thread: the lock is recursive
    // for its holder).
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    // The lock is recursive for the thread that holds it, so it is taken on another thread; that
    // thread waits forever for the lock and keeps it until told to let go.
    std::thread other([&] {
        xClientSynCtx ctx;
        ASSERT_TRUE(ctx.open(contextName));
        ctx.lock(0xFFFFFFFFu);
        {
            std::lock_guard<std::mutex> g(m);
            locked = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return release; });
        ctx.unlock();
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return locked; });
    }
    // Bounds the launcher's wait for the lock to 300 ms, so the hand-over fails rather than
    // hanging.
    time.contextLockWaitMs = 300;
    CQozPatchDlg dlg(&view, time);
    login(dlg);
    EXPECT_EQ(failure(dlg), G("通知后台进程【") + program() + G("】失败"));
    {
        std::lock_guard<std::mutex> g(m);
        // The other thread is released only after the hand-over has failed; without this the join
        // at the end would never return.
        release = true;
    }
    cv.notify_all();
    other.join();
    daemon.stop();
}

} // namespace
