// Login text of the login page: fields, hosts, data, validity and the saved copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "dovo/config/PlatformAuthInfo.h"
#include "dovo/xLogger.h"
#include "support/child.h"
#include "support/temp_folder.h"

namespace {

// An expected host and port that compare directly with a parsed AuthHost, so table rows can list
// hosts as brace pairs.
struct Host {
    std::string host;
    int32_t port;
    bool operator==(const AuthHost& h) const { return host == h.host && port == h.port; }
};

// One row of the parse table: the input block and every field parseFields must leave, including
// the expected result of isValid.
struct AuthCase {
    const char* name;
    std::string block;
    std::string channel, cdn, server, user;
    std::vector<Host> hosts;
    std::string dataText;
    uint64_t i64;
    uint32_t i32;
    bool valid;
};

// The host count is asserted first, so the indexing below stays in range. The index is streamed so
// a failure names the host that differs.
void expectFields(const PlatformAuthInfo& info, const AuthCase& c) {
    EXPECT_EQ(info.channel, c.channel);
    EXPECT_EQ(info.cdn_url, c.cdn);
    EXPECT_EQ(info.server_name, c.server);
    EXPECT_EQ(info.user, c.user);
    ASSERT_EQ(info.hosts.size(), c.hosts.size());
    for (size_t i = 0; i < c.hosts.size(); ++i) EXPECT_TRUE(c.hosts[i] == info.hosts[i]) << i;
    EXPECT_EQ(info.dataText, c.dataText);
    EXPECT_EQ(info.dataInt64, c.i64);
    EXPECT_EQ(info.dataInt32, c.i32);
    EXPECT_EQ(info.isValid(), c.valid);
}

// The smallest block these tests treat as valid: a channel, one host and a data line with three
// fields.
const std::string kGood = "channel=abc\nhost_list=h:1\ndata=t|1|2\n";

TEST(PlatformAuthInfo, ParseTable) {
    // The rows pin these rules: values are trimmed. "h2:x" keeps the host with port 0, while
    // "h3:", ":9" and a bare "h" are dropped. Host lines add up, but other later lines replace
    // earlier ones. Empty data fields are skipped, and fewer than three leaves data unset. cdn_url
    // keeps its first non-empty '|' item. Validity needs a host, a full data line and a channel
    // that cannot leave the game folder.
    const AuthCase cases[] = {
        {"three lines", "channel = abc \nhost_list=h1:80|h2:x|h3:|:9\ndata=t|12|3",
         "abc", "", "", "", {{"h1", 80}, {"h2", 0}}, "t", 12, 3, true},
        {"all fields, CR LF",
         "channel=kv\r\ncdn_url=http://c/|http://d/\r\nserver_name=一区\r\nuser=u1\r\n"
         "host_list= a : 1 | b:2:extra \r\ndata=txt|18446744073709551615|4294967295\r\n",
         "kv", "http://c/", "一区", "u1", {{"a", 1}, {"b", 2}}, "txt",
         18446744073709551615ull, 4294967295u, true},
        {"CR alone and blank lines", "\r\r\nchannel=k\r\r\rhost_list=h:1\n\n\ndata=t|1|2\r",
         "k", "", "", "", {{"h", 1}}, "t", 1, 2, true},
        {"empty data field vanishes", "channel=k\nhost_list=h:1\ndata=t||12|3",
         "k", "", "", "", {{"h", 1}}, "t", 12, 3, true},
        {"short data changes nothing", "channel=k\nhost_list=h:1\ndata=t|12",
         "k", "", "", "", {{"h", 1}}, "", 0, 0, false},
        {"later data line supplies three fields", "channel=k\nhost_list=h:1\ndata=t|12\ndata=u|5|6|7",
         "k", "", "", "", {{"h", 1}}, "u", 5, 6, true},
        {"unreadable numbers read 0", "channel=k\nhost_list=h:1\ndata=t|x|-",
         "k", "", "", "", {{"h", 1}}, "t", 0, 0, true},
        {"user= and a line without '=' are ignored; user==v", "user=\nnothing here\nuser==v",
         "", "", "", "=v", {}, "", 0, 0, false},
        {"cdn_url a|b", "cdn_url=a|b", "", "a", "", "", {}, "", 0, 0, false},
        {"cdn_url |b", "cdn_url=|b", "", "b", "", "", {}, "", 0, 0, false},
        {"keys are case-sensitive", "User=x\nCHANNEL=y\n=z", "", "", "", "", {}, "", 0, 0, false},
        {"host lines add up, later texts win",
         "channel=a\nhost_list=h1:1\nchannel=b\nhost_list=h2:2\ndata=t|1|1",
         "b", "", "", "", {{"h1", 1}, {"h2", 2}}, "t", 1, 1, true},
        {"no host", "channel=k\nhost_list=h:|:1|h\ndata=t|1|2", "k", "", "", "", {}, "t", 1, 2,
         false},
        {"empty block", "", "", "", "", "", {}, "", 0, 0, false},
        // The channel becomes the folder "operator\<channel>": one that could lead out
        // of the game folder makes the login invalid; none at all does not.
        {"no channel", "host_list=h:1\ndata=t|1|2", "", "", "", "", {{"h", 1}}, "t", 1, 2, true},
        {"channel of blanks", "channel=  \nhost_list=h:1\ndata=t|1|2", "", "", "", "",
         {{"h", 1}}, "t", 1, 2, true},
        {"channel ..", "channel=..\nhost_list=h:1\ndata=t|1|2", "..", "", "", "", {{"h", 1}}, "t",
         1, 2, false},
        {"channel with separator", "channel=a\\..\\..\\x\nhost_list=h:1\ndata=t|1|2",
         "a\\..\\..\\x", "", "", "", {{"h", 1}}, "t", 1, 2, false},
        {"channel with slash", "channel=a/b\nhost_list=h:1\ndata=t|1|2", "a/b", "", "", "",
         {{"h", 1}}, "t", 1, 2, false},
        {"channel with drive", "channel=C:x\nhost_list=h:1\ndata=t|1|2", "C:x", "", "", "",
         {{"h", 1}}, "t", 1, 2, false},
        {"channel GBK with 5C trail byte", "channel=\xD5\x5C\nhost_list=h:1\ndata=t|1|2",
         "\xD5\x5C", "", "", "", {{"h", 1}}, "t", 1, 2, true},
    };
    // Each row gets a fresh object, so no row sees what an earlier one parsed. SCOPED_TRACE names
    // the failing row.
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformAuthInfo info;
        info.parseFields(c.block);
        expectFields(info, c);
    }
}

// Each parseFields starts from empty fields: the second parse, which holds only user, clears
// everything else. clear() then empties user as well.
TEST(PlatformAuthInfo, ClearAndReparseStartFresh) {
    PlatformAuthInfo info;
    info.parseFields("channel=a\ncdn_url=c\nserver_name=s\nuser=u\nhost_list=h:1\ndata=t|1|2");
    ASSERT_TRUE(info.isValid());
    info.parseFields("user=v");
    EXPECT_EQ(info.user, "v");
    EXPECT_TRUE(info.channel.empty() && info.cdn_url.empty() && info.server_name.empty());
    EXPECT_TRUE(info.hosts.empty());
    EXPECT_EQ(info.dataInt64, 0u);
    info.clear();
    EXPECT_TRUE(info.user.empty());
}

// Runs on the game-folder fixture, so loginCodeStr.tmp lands in a fresh temporary folder for each
// test.
class AuthFileTest : public GameFolderTest {};

TEST_F(AuthFileTest, ValidBlockIsSavedReadableByTheUserOnly) {
    PlatformAuthInfo info;
    std::string block = "channel=kv\r\nhost_list=h:1\r\ndata=t|1|2\r\n";
    ASSERT_TRUE(info.parse(block));
    // The saved file holds the block exactly as given, line ends included, followed by one NUL
    // byte.
    EXPECT_EQ(read("loginCodeStr.tmp"), block + std::string(1, '\0'));
    EXPECT_EQ(mode("loginCodeStr.tmp"), 0600u);

    // An existing file readable by others is emptied and closed to them as well.
    write("loginCodeStr.tmp", "old token, much longer than the new block........");
    // The older, longer content and the 0644 mode check two things: the file is truncated rather
    // than overwritten in place, and its mode goes back to 0600.
    chmod(osPath("loginCodeStr.tmp").c_str(), 0644);
    ASSERT_TRUE(info.parse("channel=b\nhost_list=h:1\ndata=x|1|2"));
    EXPECT_EQ(read("loginCodeStr.tmp"), std::string("channel=b\nhost_list=h:1\ndata=x|1|2") + '\0');
    EXPECT_EQ(mode("loginCodeStr.tmp"), 0600u);
}

TEST_F(AuthFileTest, InvalidBlockIsNotSaved) {
    PlatformAuthInfo info;
    // The first block fails on its channel and the second lacks a data line. Neither may create
    // the file.
    EXPECT_FALSE(info.parse("channel=..\nhost_list=h:1\ndata=t|1|2"));
    EXPECT_FALSE(info.parse("channel=k\nhost_list=h:1"));
    EXPECT_FALSE(exists("loginCodeStr.tmp"));
    // The fields keep what was parsed.
    EXPECT_EQ(info.channel, "k");
    EXPECT_EQ(info.hosts.size(), 1u);
}

TEST_F(AuthFileTest, BlockStaysValidWhenItCannotBeSaved) {
    // A folder in place of the file, then a symbolic link to a file elsewhere: neither
    // is written, and the login is still valid.
    makeFolder("loginCodeStr.tmp");
    PlatformAuthInfo info;
    EXPECT_TRUE(info.parse(kGood));
    // The folder is removed between the two cases so the symbolic link can take the name.
    remove("loginCodeStr.tmp");

    write("outside.txt", "keep");
    std::filesystem::create_symlink(osPath("outside.txt"), osPath("loginCodeStr.tmp"));
    EXPECT_TRUE(info.parse(kGood));
    EXPECT_EQ(read("outside.txt"), "keep");
}

}  // namespace

namespace {

// Both blocks hold printf conversions. Expecting them verbatim in the log shows the block is
// logged as plain text, not used as a format. The first parse must also log success with the saved
// path, and the second must log failure.
TEST_F(AuthFileTest, ParseIsLogged) {
    ASSERT_TRUE(xLogger::instance()->open(gamePath("auth.log").c_str()));
    PlatformAuthInfo info;
    info.parse("channel=k\nhost_list=h:1\ndata=100%s|1|2");
    info.parse("user=%n%n%n");
    // The logger is destroyed before the log file is read, so all lines written by the parses are
    // in it.
    xLogger::destroy();
    std::string log = read("auth.log");
    for (const std::string& text :
         {gbk("解析平台认证字符串:channel=k\nhost_list=h:1\ndata=100%s|1|2"), gbk("解析平台认证字符串成功"),
          gbk("保存平台认证字符串成功：") + gamePath("loginCodeStr.tmp"),
          gbk("解析平台认证字符串:user=%n%n%n"), gbk("解析平台认证字符串失败")})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

// The game folder's file system is full: the login block (a write smaller than the
// stream's buffer) fails only when it goes to the file. The save says so in the log and
// leaves no block cut short; the login itself stays valid.
TEST_F(AuthFileTest, SaveOnAFullDiskIsReportedAndLeavesNoFile) {
    // Making a mount namespace and mounting tmpfs both need root, so the test skips otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempFolder logs;
    // Everything runs inside the function given to runInChild. Its returned string lists the
    // problems found and is empty when all checks pass.
    const std::string error = testsupport::runInChild([&]() -> std::string {
        // The new mount namespace, with "/" made recursively private, keeps the tmpfs from showing
        // in other namespaces. The 64 KiB tmpfs covers the game folder with a small empty file
        // system.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("qoz-full-game", osPath("").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return std::string("mount: ") + std::strerror(errno);
        const int fd = open(osPath("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string chunk(4096, 'f');
        // Writes 4096-byte chunks until a write fails, so the file system is full before the login
        // is parsed.
        while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        if (fd < 0 || close(fd) != 0) return "filler";
        // The log lives in a separate temporary folder outside the full tmpfs, so the save failure
        // can still be written there.
        if (!xLogger::instance()->open(logs.path("auth.log").c_str())) return "log";
        PlatformAuthInfo info;
        std::string report;
        if (!info.parse(kGood)) report += "the login was refused; ";
        xLogger::destroy();
        std::ifstream in(logs.os("auth.log"), std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.find(gbk("保存平台认证字符串失败：") + gamePath("loginCodeStr.tmp")) == std::string::npos)
            report += "no failure logged; ";
        if (log.find(gbk("保存平台认证字符串成功")) != std::string::npos) report += "logged as saved; ";
        // A block left cut short would show here as its byte count.
        if (exists("loginCodeStr.tmp")) report += "a file was left (" + std::to_string(read("loginCodeStr.tmp").size()) + " bytes); ";
        return report;
    });
    EXPECT_EQ(error, "");
}

}  // namespace
