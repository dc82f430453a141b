// The install report: the record and the message at a real listener, the settings, and
// the whole report mode of the program against the stand-in statistics server.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "dovo/xText.h"
#include "app_fixture.h"
#include "platform/sysinfo.h"
#include "support/peer.h"
#include "support/tcp_listener.h"

namespace {

// Reads a little-endian 32-bit value at byte offset `at`. The last byte is widened before its
// 24-bit shift so that it cannot overflow a signed int. For example, bytes 01 00 00 00 give 1.
uint32_t u32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Skips the 10-byte header and unzips the rest with zlib. It returns an empty string unless the
// result is exactly 736 bytes, so any record of another length fails the size check that follows.
// Callers check that the message has at least 10 bytes first.
std::string inflate(const std::string& message) {
    std::string record(736, '\0');
    uLongf n = 736;
    if (uncompress(reinterpret_cast<Bytef*>(record.data()), &n,
                   reinterpret_cast<const Bytef*>(message.data()) + 10, uLong(message.size() - 10)) != Z_OK ||
        n != 736)
        return std::string();
    return record;
}

// Takes a fixed-width field and cuts it at its first NUL. If there is no NUL, `find` gives npos
// and the whole field is kept. For example, a 64-byte field holding "other" and then zeros gives
// "other".
std::string cField(const std::string& record, size_t at, size_t size) {
    const std::string f = record.substr(at, size);
    return f.substr(0, f.find('\0'));
}

class InstallReportTest : public LauncherFolderTest {
protected:
    void settings(const std::string& port, const std::string& advOper, bool withIndex = true) {
        write("bin\\rootAddress.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Config><const addr=\"http://c/\"/>"
              "<updater addr=\"http://u/\"/><installServer ip=\"127.0.0.1\" port=\"" + port +
                  "\"/><operators><operator name=\"op1\" title=\"t\" loginPage=\"l\" advOper=\"" + advOper +
                  "\" adv=\"" + gbk("广告") + "\" advOther=\"other\"/></operators></Config>");
        if (withIndex)
            write("operator\\index.xml",
                  "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<index><operator name=\"op1\"/></index>");
    }
    // Runs the report with stdout captured. The UTF-8 capture is turned into GBK so it can be
    // matched against GBK_TEXT strings.
    std::string runReport(const std::string& options, bool* ran = nullptr) {
        commandLine(options);
        testing::internal::CaptureStdout();
        const bool r = reportInstallState();
        if (ran) *ran = r;
        return plat::utf8ToGbk(testing::internal::GetCapturedStdout());
    }
};

TEST(InstallReportText, MacAddresses) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{0x00, 0x1A, 0x2B, 0x03, 0x0C, 0xDD}, "0-1a-2b-3-c-dd"},
        {{0x0A, 0x00, 0xFF, 0x10, 0x01, 0x02}, "a-0-ff-10-1-2"},
        {{0xFF}, "ff"},
        {{}, ""},
    };
    // Each byte is written as lowercase hex without a leading zero and joined by '-': 0x03 gives
    // "3", 0xDD gives "dd", and no bytes give "".
    for (const Case& c : cases) EXPECT_EQ(macAddressText(c.bytes), c.text);
}

TEST_F(InstallReportTest, BothMarkersSendOneInstallMessage) {
    testsupport::TcpListener server(testsupport::TcpListener::Record);
    const std::string longText(70, 'x');
    settings(server.portText(), longText);
    bool ran = false;
    // With both markers the message is still command 0. The uninstall marker alone gives command
    // 1.
    const std::string out = runReport("CflgogMknibhg75966705 RegldiElaupzc95712373", &ran);
    EXPECT_TRUE(ran);
    const auto messages = server.finished(1);
    ASSERT_EQ(messages.size(), 1u);
    const std::string& m = messages[0];
    ASSERT_GE(m.size(), 10u);
    EXPECT_EQ(uint8_t(m[0]), 1);
    EXPECT_EQ(uint8_t(m[1]), 0);  // install
    // The header holds 1 at byte 0, the command at byte 1, the value 1 at offset 2, and the length
    // of the zipped body at offset 6.
    EXPECT_EQ(u32(m, 2), 1u);
    EXPECT_EQ(u32(m, 6), m.size() - 10);
    const std::string record = inflate(m);
    ASSERT_EQ(record.size(), 736u);
    // The 70-character advOper is cut to 63 so that the 64-byte field keeps its closing NUL.
    EXPECT_EQ(cField(record, 0, 64), std::string(63, 'x'));  // cut to 63, then NUL
    EXPECT_EQ(cField(record, 64, 64), gbk("广告"));
    EXPECT_EQ(cField(record, 128, 64), "other");
    uint32_t major = 0, minor = 0, build = 0;
    plat::kernelVersion(major, minor, build);
    EXPECT_EQ(u32(record, 192), major);
    EXPECT_EQ(u32(record, 196), minor);
    EXPECT_EQ(u32(record, 200), build);
    EXPECT_EQ(u32(record, 204), 2u);
    const uint64_t memory = plat::totalPhysicalMemory();
    // Memory above 0xFFFFFFFF is clamped to fit the 32-bit field.
    EXPECT_EQ(u32(record, 208), memory > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(memory));
    EXPECT_EQ(u32(record, 212), 0u);
    std::vector<uint8_t> mac;
    EXPECT_EQ(cField(record, 408, 32), plat::firstAdapterAddress(mac) ? macAddressText(mac) : "");
    // Spot checks that unused bytes stay zero, such as 407 just before the 32-byte MAC field at
    // 408, 440 just after it, and 735, the last byte.
    for (size_t i : {216u, 300u, 407u, 440u, 735u}) EXPECT_EQ(record[i], '\0') << i;
    EXPECT_NE(out.find(GBK_TEXT("新的安装")), std::string::npos);
    EXPECT_NE(out.find(GBK_TEXT("发送消息成功: ") + std::to_string(m.size())), std::string::npos);
}

TEST_F(InstallReportTest, UninstallMarkerSendsCommandOne) {
    testsupport::TcpListener server(testsupport::TcpListener::Record);
    settings(server.portText(), "a");
    const std::string out = runReport("RegldiElaupzc95712373");
    const auto messages = server.finished(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(uint8_t(messages[0][1]), 1);
    EXPECT_EQ(out.find(GBK_TEXT("新的安装")), std::string::npos);
}

TEST_F(InstallReportTest, NoMarkerNoReport) {
    testsupport::TcpListener server(testsupport::TcpListener::Record);
    settings(server.portText(), "a");
    bool ran = true;
    runReport("-url x", &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(server.accepted(), 0);
}

TEST_F(InstallReportTest, FailedSettingsLoadTriesEmptyHostAndPort) {
    testsupport::TcpListener server(testsupport::TcpListener::Record);
    // Without the index file the settings do not load, so the connection is tried with an empty
    // host and port. It fails before any accept, yet the run still returns true.
    settings(server.portText(), "a", /*withIndex=*/false);
    bool ran = false;
    const std::string out = runReport("CflgogMknibhg75966705", &ran);
    EXPECT_TRUE(ran);  // the run counts, whatever happened to the message
    EXPECT_NE(out.find(GBK_TEXT("连接ip[] port[]失败")), std::string::npos) << out;
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_FALSE(installReportCfg.loaded);
}

TEST_F(InstallReportTest, OperatorMissingFromTheListLeavesSettingsUnloaded) {
    testsupport::TcpListener server(testsupport::TcpListener::Record);
    settings(server.portText(), "a");
    write("operator\\index.xml", "<index><operator name=\"nobody\"/></index>");
    EXPECT_FALSE(loadInstallReportCfg());
    EXPECT_TRUE(installReportCfg.serverHost.empty());
    write("operator\\index.xml", "<index><operator name=\"op1\"/></index>");
    // A failed load is not remembered, so this call reads the files again and succeeds.
    EXPECT_TRUE(loadInstallReportCfg());  // a later call tries again
    EXPECT_EQ(installReportCfg.serverPort, server.portText());
    EXPECT_EQ(installReportCfg.text1, "a");
}

TEST_F(InstallReportTest, HeaderOfANullPointerIsNull) {
    // A null pointer gives null. Otherwise all 10 bytes are written: the 0xEE fill shows that none
    // is left untouched, including the zero length at offset 6.
    EXPECT_EQ(fillInstallReportHeader(nullptr, 0), nullptr);
    uint8_t h[10];
    std::memset(h, 0xEE, sizeof h);
    ASSERT_EQ(fillInstallReportHeader(h, 1), h);
    const uint8_t expected[10] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(h, expected, 10), 0);
}

// The program in report mode, with no display, against the stand-in statistics server.
TEST_F(InstallReportTest, ReportModeOfTheProgram) {
    testsupport::Peer server;
    ASSERT_TRUE(server.start("report_server", {"0"}));
    std::string ready;
    ASSERT_TRUE(server.waitLine("READY ", &ready));
    settings(ready.substr(6), "adv-oper");
    setenv("QOZ_GAME_FOLDER", game.os().c_str(), 1);
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    // The program starts with no display and with the test's game folder in its environment. Both
    // variables are put back right after the start, since only the started process needs them.
    unsetenv("DISPLAY");
    const uint32_t pid = plat::startProcess("\"" + plat::fromOsPath(QOZ_TOOLS_DIR "/../QozPatch") +
                                            "\" \"CflgogMknibhg75966705\"");
    unsetenv("QOZ_GAME_FOLDER");
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(plat::waitProcessEnd(pid, 20000));
    std::string message;
    ASSERT_TRUE(server.waitLine("MESSAGE ", &message));
    EXPECT_NE(message.find("\"command\":0"), std::string::npos) << message;
    EXPECT_NE(message.find("\"advOper\":\"adv-oper\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"platform\":2"), std::string::npos) << message;
    EXPECT_NE(read("InstallInfo.sta").find(GBK_TEXT("发送安装|卸载消息完成")), std::string::npos);
    // Report mode leaves its record in InstallInfo.sta and does not create QozPatch.log.
    EXPECT_FALSE(exists("QozPatch.log"));
}

}  // namespace
