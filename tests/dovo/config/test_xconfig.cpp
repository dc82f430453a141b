// Configuration singleton: operators, the operator index, zones and the login node.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "config_fixture.h"
#include "dovo/config/xConfig.h"
#include "dovo/xLogger.h"

namespace {

// Builds a root address file with const and updater elements carrying addr, then the given
// operator elements inside operators; the RootFileFailuresAreLogged cases show that leaving out
// any of these parts makes the root file fail.
std::string rootWith(const std::string& operators) {
    return "<Config><const addr=\"c\"/><updater addr=\"u\"/><operators>" + operators +
           "</operators></Config>";
}

// The title is "T" plus the name, so op("qq") has title "Tqq" as LoginPageRoundTrip checks;
// resAddr is written only when non-empty, so a test can tell an operator's own address from a
// fallback.
std::string op(const std::string& name, const std::string& resAddr = "") {
    return "<operator name=\"" + name + "\" title=\"T" + name + "\" loginPage=\"l\"" +
           (resAddr.empty() ? "" : " resAddr=\"" + resAddr + "\"") + "/>";
}

// All three attributes are always written, empty when not given, so an index built from
// indexXml("b") names b but gives no zone and no address.
std::string indexXml(const std::string& name, const std::string& zone = "",
                  const std::string& resAddr = "") {
    return "<Config><operator name=\"" + name + "\" zone=\"" + zone + "\" resAddr=\"" + resAddr +
           "\"/></Config>";
}

class xConfigTest : public GameFolderTest {
protected:
    // The singleton keeps what it read; tests that load several times call resetConfigSingletons
    // first.
    xConfig& config() { return xConfig::instance(); }
    // Operators listed in the root file, all installed (inner flag set).
    void operators(const std::string& list) {
        write("bin\\rootAddress.xml", rootWith(list));
        // Without this inner flag an operator counts only if its folder under operator exists, as
        // OperatorsAndBrokenPartsAreLogged shows with "Yes" kept and "no" left out.
        write("bin\\preUpd.xml", "<c><preUpd inner=\"true\"/></c>");
    }
};

TEST_F(xConfigTest, CurrentOperatorFromTheIndex) {
    struct Case {
        const char* name;
        std::string list;
        std::string indexText;  // empty: no index file
        std::string current;
        std::string resAddr;
    };
    // The address comes from the chosen entry when only it has one (cases one and three), from the
    // index when only it has one (case two), and is defaultResBaseAddress when neither has one; an
    // unreadable index or one without an operator element behaves like no index.
    const Case cases[] = {
        {"matched lower-cased, taken as listed", op("x") + op("Kv", "http://kv/"), indexXml("KV"),
         "Kv", "http://kv/"},
        {"unknown falls back to kv", op("x") + op("KV"), indexXml("nope", "z", "http://i/"), "KV",
         "http://i/"},
        {"unknown without kv takes the first", op("x", "http://x/") + op("y"), indexXml("nope"), "x",
         "http://x/"},
        {"no index", op("x") + op("kv", "http://kv/"), "", "kv", "http://kv/"},
        {"index without operator element", op("x"), "<Config/>", "x", defaultResBaseAddress},
        {"broken index", op("x"), "<Config><operator name=\"x\"", "x", defaultResBaseAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must load its files afresh; otherwise the names read by the first case would
        // stay current.
        resetConfigSingletons();
        // The folder is removed so that the check below proves loading created operator/<current>
        // itself.
        remove("operator");
        operators(c.list);
        if (!c.indexText.empty()) write("operator\\index.xml", c.indexText);
        EXPECT_EQ(config().curOperatorName(), c.current);
        EXPECT_EQ(config().curResAddr(), c.resAddr);
        EXPECT_EQ(config().curOperator().name, c.current);
        EXPECT_TRUE(exists("operator/" + c.current));
    }
}

TEST_F(xConfigTest, NoOperatorsMakesKvCurrent) {
    write("operator\\index.xml", indexXml("Some", "zone 1", "http://i/"));
    // Without a root file the current name falls to kv, while the zone and address are still taken
    // from the index.
    EXPECT_EQ(config().curOperatorName(), "kv");
    EXPECT_EQ(config().curZone(), "zone 1");
    EXPECT_EQ(config().curResAddr(), "http://i/");
    EXPECT_TRUE(exists("operator/kv"));
    // Both lookups hand back the one shared emptyOperatorEntry, compared by address, since there
    // is no entry to return.
    EXPECT_EQ(&config().curOperator(), &emptyOperatorEntry);
    EXPECT_EQ(&config().findOperator("kv"), &emptyOperatorEntry);
}

TEST_F(xConfigTest, IndexIsReadWhileNoOperatorIsCurrent) {
    operators(op("a") + op("b"));
    write("operator\\index.xml", indexXml("b"));
    EXPECT_EQ(config().curOperatorName(), "b");
    // The index is read only while the current name is empty, so this rewrite has no effect until
    // the name is cleared through the returned reference below.
    write("operator\\index.xml", indexXml("a"));
    EXPECT_EQ(config().curOperatorName(), "b");
    config().curOperatorName().clear();
    EXPECT_EQ(config().curOperatorName(), "a");
}

TEST_F(xConfigTest, FindOperator) {
    operators(op("a") + op("kv") + op("b") + op("kv", "http://second/"));
    write("operator\\index.xml", indexXml("b"));
    EXPECT_EQ(config().findOperator("a").name, "a");
    // Not loaded yet, so no current operator: the last "kv".
    EXPECT_EQ(config().findOperator("A").resAddr, "http://second/");
    // This call loads the index and makes "b" current, which changes what absent names resolve to.
    config().curOperatorName();
    // Absent names give the current operator, not the first entry.
    EXPECT_EQ(config().findOperator("zz").name, "b");
    // A current name matching no entry sends absent names back to the kv fallback, and of two kv
    // entries the later one wins.
    config().currentOperator = "gone";
    EXPECT_EQ(config().findOperator("zz").resAddr, "http://second/");  // the last "kv"
}

TEST_F(xConfigTest, SaveOperatorIndex) {
    // Before anything was loaded the attributes are written empty.
    ASSERT_TRUE(config().saveOperatorIndex());
    EXPECT_EQ(read("operator\\index.xml"),
              "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
              "<Config>\n    <operator name=\"\" zone=\"\" resAddr=\"\" />\n</Config>\n");

    operators(op("a") + op("b"));
    // The save rewrites the whole file, so the trailing comment does not survive, and the loaded
    // address is kept because only the name and zone change.
    write("operator\\index.xml", indexXml("a", "z", "http://r/") + "<!-- dropped -->");
    config().curOperatorName() = "b";
    config().curZone() = gbk("一区");
    ASSERT_TRUE(config().saveOperatorIndex());
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(osPath("operator/index.xml")));
    const TiXmlElement* e = TiXmlHandle(&doc).FirstChildElement("Config")
                                .FirstChildElement("operator").ToElement();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->Attribute("name"), "b");
    EXPECT_EQ(std::string(e->Attribute("zone")), gbk("一区"));
    EXPECT_STREQ(e->Attribute("resAddr"), "http://r/");
    // Only the "a" folder exists: loading made the index's operator folder, while assigning "b"
    // through the reference created none.
    EXPECT_EQ(list("operator"), (std::vector<std::string>{"a", "index.xml"}));

    // A folder where the file goes: the save fails and says so.
    remove("operator/index.xml");
    // A non-empty folder at the file's path cannot be replaced by the file.
    makeFolder("operator/index.xml/x");
    EXPECT_FALSE(config().saveOperatorIndex());
}

TEST_F(xConfigTest, Zones) {
    write("user\\zoneList2.xml",
          "<Zones><Zone id=\"3\" name=\"三区\" ip=\"1.1.1.1\" port=\"7\" addr=\"a\"/>"
          "<Zone id=\"4\" ip=\"2.2.2.2\" port=\"8\"/>"
          "<Zone id=\"3\" name=\"dup\" ip=\"3.3.3.3\" port=\"9\"/>"
          "<Zone ip=\"4.4.4.4\" port=\"1\"/>"
          "<Zone id=\"5\" port=\"1\"/>"
          "<Zone id=\"6\" ip=\"\" port=\"1\"/>"
          "<Zone id=\"x\" ip=\" \" port=\" \"/>"
          "<Other id=\"7\" ip=\"7\" port=\"7\"/></Zones>");
    std::vector<ZoneEntry>& zones = config().zoneList();
    // Four of the seven Zone elements survive, the "x" one last; the Other element is ignored.
    ASSERT_EQ(zones.size(), 4u);
    EXPECT_EQ(zones[0].name, "三区");
    EXPECT_EQ(zones[0].addr, "a");
    EXPECT_EQ(zones[1].name, gbk("未知服务器"));
    // An id that is no number reads as 0, yet the element is kept.
    EXPECT_EQ(zones[3].id, 0);  // "x" is no number
    // A blank ip still counts as given; only an empty or missing ip drops a zone, as the id 6 and
    // id 5 elements show.
    EXPECT_EQ(zones[3].ip, " ");
    EXPECT_EQ(config().findZone(3).ip, "1.1.1.1");  // the first of two
    // An unknown id gives a reference to a fallback holding the first zone's values; writing to it
    // leaves zoneList unchanged, so it is separate storage.
    ZoneEntry& fallback = config().findZone(42);
    EXPECT_EQ(fallback.id, 3);
    fallback.ip = "changed";
    EXPECT_EQ(zones[0].ip, "1.1.1.1");
}

TEST_F(xConfigTest, LoginNodeTakesAZoneThatExists) {
    struct Case {
        const char* name;
        std::string zones;  // empty: no file
        std::string user;   // empty: no file
        int expected;
    };
    // A fresh user takes the first zone's id (9), or 0 with no zone file; a saved zoneId stays
    // only while that zone is listed, otherwise the first zone's id replaces it.
    const Case cases[] = {
        {"fresh user, zone file", "<Z><Zone id=\"9\" ip=\"i\" port=\"p\"/><Zone id=\"4\" ip=\"i\" port=\"p\"/></Z>",
         "", 9},
        {"fresh user, no zone file", "", "", 0},
        {"known zone kept", "<Z><Zone id=\"9\" ip=\"i\" port=\"p\"/><Zone id=\"4\" ip=\"i\" port=\"p\"/></Z>",
         "<Config><Login><Acc zoneId=\"4\"/></Login></Config>", 4},
        {"unknown zone replaced", "<Z><Zone id=\"9\" ip=\"i\" port=\"p\"/></Z>",
         "<Config><Login><Acc zoneId=\"4\"/></Login></Config>", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetConfigSingletons();
        remove("user");
        if (!c.zones.empty()) write("user\\zoneList2.xml", c.zones);
        if (!c.user.empty()) write("user\\userConfig.xml", c.user);
        EXPECT_EQ(config().loginInfo().zoneId, c.expected);
        // loginInfo returns the same object on every call.
        EXPECT_EQ(&config().loginInfo(), &config().loginInfo());
    }
}

TEST_F(xConfigTest, LoginPageRoundTrip) {
    // What the login page handler does with a valid login, read back by a new process.
    operators(op("kv") + op("qq", "http://qq/"));
    xLoginInfo& login = config().loginInfo();
    login.oper = "qq";
    login.name = "player";
    login.addr = "http://cdn/";
    // save writes the login info and saveOperatorIndex the index; after the reset both are read
    // back, and the title comes from the root file's qq entry.
    ASSERT_TRUE(config().save());
    config().curOperatorName() = "qq";
    config().curResAddr() = "http://cdn/";
    ASSERT_TRUE(config().saveOperatorIndex());

    resetConfigSingletons();
    EXPECT_EQ(config().loginInfo().name, "player");
    EXPECT_EQ(config().loginInfo().oper, "qq");
    EXPECT_EQ(config().curOperatorName(), "qq");
    EXPECT_EQ(config().curResAddr(), "http://cdn/");
    EXPECT_EQ(config().curOperator().title, "Tqq");
}

TEST_F(xConfigTest, RootAddressResetReloads) {
    operators(op("a"));
    EXPECT_EQ(config().operators().size(), 1u);
    operators(op("a") + op("b"));
    // The root file is cached: the second operator appears only after rootAddress().reset() forces
    // a new parse.
    EXPECT_EQ(config().operators().size(), 1u);
    config().rootAddress().reset();
    EXPECT_EQ(config().operators().size(), 2u);
}

}  // namespace

namespace {

// The log texts of the fallbacks, read from a log file of the game folder.
class ConfigLogTest : public xConfigTest {
protected:
    void SetUp() override {
        xConfigTest::SetUp();
        // The logger writes into the game folder so that logged can search the file.
        ASSERT_TRUE(xLogger::instance()->open(gamePath("test.log").c_str()));
    }
    void TearDown() override {
        // Destroying the logger lets the next test open a fresh one.
        xLogger::destroy();
        xConfigTest::TearDown();
    }
    // Expected texts are given in UTF-8 and converted with gbk before searching, matching the
    // encoding the log is written in.
    bool logged(const char* utf8) { return read("test.log").find(gbk(utf8)) != std::string::npos; }
};

TEST_F(ConfigLogTest, MissingFilesAreLogged) {
    EXPECT_EQ(config().curOperatorName(), "kv");
    EXPECT_TRUE(logged("解析operator\\index.xml"));
    EXPECT_TRUE(logged("打开opertor\\index.xml失败"));
    EXPECT_TRUE(logged("解析或者打开根地址配置文件失败"));
    EXPECT_TRUE(logged("无默认运营商配置，设为kv"));
    EXPECT_TRUE(config().saveOperatorIndex());
    EXPECT_TRUE(logged("保存当前运营商信息..."));
    EXPECT_TRUE(logged("保存当前运营商信息operator\\index.xml成功"));
}

TEST_F(ConfigLogTest, OperatorsAndBrokenPartsAreLogged) {
    write("bin\\rootAddress.xml", rootWith(op("Yes") + op("no") + "<operator name=\"..\"/>"));
    // The folder is lower case while the list says "Yes": the installed check and the log line use
    // the lower-cased name, yet the current name keeps the listed spelling.
    makeFolder("operator/yes");
    write("operator\\index.xml", "<Config/>");
    EXPECT_EQ(config().curOperatorName(), "Yes");
    EXPECT_TRUE(logged("确定一个运营商：yes"));
    EXPECT_TRUE(logged("排除一个未安装的运营商：no"));
    EXPECT_TRUE(logged("解析一个operator节点失败"));
    EXPECT_TRUE(logged("获取operator\\index.xml的operator节点失败"));

    remove("operator/index.xml");
    makeFolder("operator/index.xml/x");
    EXPECT_FALSE(config().saveOperatorIndex());
    EXPECT_TRUE(logged("保存index.xml失败"));
}

TEST_F(ConfigLogTest, RootFileFailuresAreLogged) {
    const std::pair<const char*, const char*> cases[] = {
        {"<!-- only a comment -->", "解析根地址文件失败：xml文件没有root节点"},
        {"<Config/>", "解析根地址文件失败：没有const节点或者解析它的addr属性失败"},
        {"<Config><const addr=\"c\"/><updater/></Config>",
         "解析根地址文件失败：没有updater节点或者解析它的addr属性失败"},
        {"<Config><const addr=\"c\"/><updater addr=\"u\"/></Config>",
         "解析根地址文件失败：没有operators节点"},
    };
    // Each case adds one more required part; the message names the first part still missing.
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        write("bin\\rootAddress.xml", text);
        // reset followed by a fresh call forces a new parse, so each case's message is written.
        config().rootAddress().reset();
        config().rootAddress();
        EXPECT_TRUE(logged(message));
    }
}

}  // namespace
