// Root address file: operator records, the installed-operator reader and the strict one.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "config_fixture.h"
#include "dovo/config/RootAddress.h"
#include "dovo/xPack.h"

namespace {

// Builds a rootAddress.xml text with a gb2312 declaration, a root element (default "Config"),
// fixed const and updater addresses, an install server element and the given operators. Passing ""
// as server leaves the install server out.
std::string operatorsXml(const std::string& operators, const std::string& root = "Config",
                         const std::string& server = "<installServer ip=\"1.2.3.4\" port=\"99\"/>") {
    return "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<" + root +
           "><const addr=\"http://c/\"/><updater addr=\"http://u/\"/>" + server + "<operators>" +
           operators + "</operators></" + root + ">";
}

// Collects the operator names in list order, so order and duplicates both show up in the
// comparisons.
std::vector<std::string> namesOf(const std::vector<OperatorEntry>& list) {
    std::vector<std::string> names;
    for (const OperatorEntry& e : list) names.push_back(e.name);
    return names;
}

// Parses one element and hands its root to the shared entry. doc.Clear drops the previous element,
// and the same entry is reused across calls, so parse must overwrite every field itself.
class OperatorEntryTest : public GameFolderTest {
protected:
    bool parse(const std::string& element) {
        doc.Clear();
        doc.Parse(element.c_str());
        return entry.parse(doc.RootElement());
    }
    TiXmlDocument doc;
    OperatorEntry entry;
};

TEST_F(OperatorEntryTest, MinimalOperatorTakesTheDefaults) {
    ASSERT_TRUE(parse("<operator name=\" kv \" title=\" T \" loginPage=\" http://l/ \"/>"));
    EXPECT_TRUE(entry.valid);
    EXPECT_EQ(entry.name, "kv");
    EXPECT_EQ(entry.title, " T ");
    EXPECT_EQ(entry.loginPage, "http://l/");
    EXPECT_EQ(entry.resAddr, defaultResBaseAddress);
    EXPECT_EQ(entry.regPage, "http://l/");
    EXPECT_EQ(entry.waitPage, "http://l/");
    EXPECT_EQ(entry.advOper, "kv");
    EXPECT_EQ(entry.adv, "kv");
    EXPECT_EQ(entry.advOther, "");
    EXPECT_EQ(entry.shortcut, "Brennic");
    EXPECT_EQ(entry.setup_ms, "QozClientSetup.exe");
    EXPECT_EQ(entry.setup_cmpl, "QozClientSetup_Complete.exe");
    EXPECT_EQ(entry.folderPath, gamePath("operator\\kv\\"));
    EXPECT_EQ(entry.report, gbk(std::string("-----kv 配置--------"
                                        "\n属性resAddr为空，定位到") + defaultResBaseAddress +
                                "\n属性regPage为空，定位到loginPage"
                                "\n属性waitPage为空，定位到loginPage"
                                "\n属性adv为空，定位到name"
                                "\n属性shortcut为空，默认为 Brennic"
                                "\n属性setup_ms为空，默认为 QozClientSetup.exe"
                                "\n属性setup_cmpl为空，默认为 QozClientSetup_Complete.exe"
                                "\n读取配置成功!"
                                "\n-----------------------"));
}

// resAddr, regPage, shortcut and the setup names are trimmed, while advOper, adv and advOther keep
// their blanks. With nothing defaulted, the report holds only the header, the success line and the
// footer.
TEST_F(OperatorEntryTest, FullOperatorKeepsItsValues) {
    ASSERT_TRUE(parse("<operator name=\"Kv\" title=\"t\" resAddr=\" http://r/ \" loginPage=\"l\""
                      " regPage=\" g \" waitPage=\"w\" advOper=\" ao \" adv=\" a \" advOther=\" x \""
                      " shortcut=\" s \" setup_ms=\"m\" setup_cmpl=\"c\"/>"));
    EXPECT_EQ(entry.resAddr, "http://r/");
    EXPECT_EQ(entry.regPage, "g");
    EXPECT_EQ(entry.waitPage, "w");
    EXPECT_EQ(entry.advOper, " ao ");
    EXPECT_EQ(entry.adv, " a ");
    EXPECT_EQ(entry.advOther, " x ");
    EXPECT_EQ(entry.shortcut, "s");
    EXPECT_EQ(entry.setup_ms, "m");
    EXPECT_EQ(entry.setup_cmpl, "c");
    EXPECT_EQ(entry.report, gbk("-----Kv 配置--------\n读取配置成功!\n-----------------------"));
}

// The checks run in order: first the name, whose report has no header, then title, then loginPage.
// A name that is not a single folder name inside "operator" is refused, and those cases check no
// report text.
TEST_F(OperatorEntryTest, Refusals) {
    struct Case {
        const char* element;
        const char* report;
    };
    const Case cases[] = {
        {"<operator title=\"t\" loginPage=\"l\"/>", "Operator配置错误：无运营商名称"},
        {"<operator name=\"a\" loginPage=\"l\"/>",
         "-----a 配置--------\n属性title配置错误\n-----------------------"},
        {"<operator name=\"a\" title=\"t\" resAddr=\"r\"/>",
         "-----a 配置--------\n属性loginPage配置错误\n-----------------------"},
        // Names that are no folder name inside "operator".
        {"<operator name=\"..\" title=\"t\" loginPage=\"l\"/>", nullptr},
        {"<operator name=\"a\\b\" title=\"t\" loginPage=\"l\"/>", nullptr},
        {"<operator name=\"../../x\" title=\"t\" loginPage=\"l\"/>", nullptr},
        {"<operator name=\"/etc\" title=\"t\" loginPage=\"l\"/>", nullptr},
        {"<operator name=\"C:x\" title=\"t\" loginPage=\"l\"/>", nullptr},
        {"<operator name=\".\" title=\"t\" loginPage=\"l\"/>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_FALSE(parse(c.element));
        EXPECT_FALSE(entry.valid);
        if (c.report) {
            EXPECT_EQ(entry.report, gbk(c.report));
        }
        // Every refused name must leave folderPath empty. The cases with a report may leave it
        // set.
        EXPECT_TRUE(entry.folderPath.empty() || c.report);
    }
    // A missing title leaves the fields after it empty.
    parse("<operator name=\"a\" resAddr=\"r\" loginPage=\"l\"/>");
    // A missing title stops the reading before resAddr and loginPage are taken, so both stay empty
    // although the element has them.
    EXPECT_TRUE(entry.resAddr.empty() && entry.loginPage.empty());
    // A null element fails with its own report and no header.
    EXPECT_FALSE(entry.parse(nullptr));
    EXPECT_EQ(entry.report, gbk("Operator配置节点为空"));
}

TEST_F(OperatorEntryTest, NameOfBlanksReadsAsEmpty) {
    // Blanks trim to an empty name, and that name passes, so folderPath ends at the operator
    // folder itself.
    ASSERT_TRUE(parse("<operator name=\"  \" title=\"t\" loginPage=\"l\"/>")) << entry.report;
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.folderPath, resPath("operator\\"));
}

class RootAddressTest : public GameFolderTest {};

// load reads bin\rootAddress.xml and keeps a valid operator only when operator\<name> exists as a
// folder. "b" is a file there, and "bad" has no title. Folders are compared lower-cased, so "A"
// and "a" both match folder "a", and their duplicate keys are not refused.
TEST_F(RootAddressTest, InstalledOperatorsOnly) {
    write("bin\\rootAddress.xml",
          operatorsXml("<operator name=\"A\" title=\"t\" loginPage=\"l\"/>"
                       "<operator name=\"b\" title=\"t\" loginPage=\"l\"/>"
                       "<operator name=\"bad\"/>"
                       "<operator name=\"a\" title=\"t2\" loginPage=\"l\"/>"));
    makeFolder("operator/a");
    write("operator\\b", "a file, not a folder");
    RootAddressCfg cfg;
    cfg.load();
    EXPECT_EQ(cfg.constAddr, "http://c/");
    EXPECT_EQ(cfg.updaterAddr, "http://u/");
    EXPECT_EQ(cfg.installServerIp, "1.2.3.4");
    EXPECT_EQ(cfg.installServerPort, "99");
    EXPECT_FALSE(cfg.preUpdInner);
    // Folder names and keys compared lower-cased, names kept; duplicates both enter.
    EXPECT_EQ(namesOf(cfg.operators), (std::vector<std::string>{"A", "a"}));
}

TEST_F(RootAddressTest, PreUpdInnerKeepsOperatorsWithoutFolder) {
    const std::string root = operatorsXml("<operator name=\"x\" title=\"t\" loginPage=\"l\"/>");
    write("bin\\rootAddress.xml", root);
    struct Case {
        const char* preUpd;
        bool inner;
    };
    // preUpdInner becomes true only for an inner value of exactly "true" on a preUpd element. With
    // three preUpd elements (one without inner, one false, one true) the result is still true.
    // When it is true, operators without a folder are kept.
    const Case cases[] = {
        {"<preUpdCfg><preUpd inner=\"true\"/></preUpdCfg>", true},
        {"<preUpdCfg><preUpd/><preUpd inner=\"false\"/><preUpd inner=\"true\"/></preUpdCfg>", true},
        {"<preUpdCfg><preUpd inner=\"TRUE\"/></preUpdCfg>", false},
        {"<preUpdCfg><other inner=\"true\"/></preUpdCfg>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preUpd);
        write("bin\\preUpd.xml", c.preUpd);
        RootAddressCfg cfg;
        cfg.load();
        EXPECT_EQ(cfg.preUpdInner, c.inner);
        EXPECT_EQ(cfg.operators.size(), c.inner ? 1u : 0u);
    }
}

// Whatever the file holds, loaded ends up true. A text that doesn't parse yields nothing, while a
// parsed one gives the fields it has. The root element's name is not checked, and without operator
// folders the list stays empty.
TEST_F(RootAddressTest, BrokenFilesKeepWhatWasRead) {
    struct Case {
        const char* text;
        const char* constAddr;
        const char* updaterAddr;
    };
    const Case cases[] = {
        {"", "", ""},
        {"<Config><const addr=\"c\"/>", "", ""},  // cut short: not loaded
        {"<Config/>", "", ""},
        {"<Config><const addr=\"c\"/></Config>", "c", ""},
        {"<Config><const addr=\"\"/><updater addr=\"u\"/></Config>", "", "u"},
        {"<Other><const addr=\"c\"/><updater addr=\"u\"/><operators/></Other>", "c", "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write("bin\\rootAddress.xml", c.text);
        RootAddressCfg cfg;
        cfg.load();
        EXPECT_TRUE(cfg.loaded);
        EXPECT_EQ(cfg.constAddr, c.constAddr);
        EXPECT_EQ(cfg.updaterAddr, c.updaterAddr);
        EXPECT_TRUE(cfg.operators.empty());
    }
}

// A second load leaves the first result in place even though the file changed. After reset, loaded
// is false and load reads the file again.
TEST_F(RootAddressTest, LoadsOnceUntilReset) {
    write("bin\\rootAddress.xml", operatorsXml("<operator name=\"x\" title=\"t\" loginPage=\"l\"/>"));
    makeFolder("operator/x");
    RootAddressCfg cfg;
    cfg.load();
    ASSERT_EQ(cfg.operators.size(), 1u);
    write("bin\\rootAddress.xml", operatorsXml("", "Config", ""));
    cfg.load();
    EXPECT_EQ(cfg.operators.size(), 1u);
    cfg.reset();
    EXPECT_FALSE(cfg.loaded);
    cfg.load();
    EXPECT_TRUE(cfg.operators.empty());
    // The statistics server survives a reset when the new file names none.
    EXPECT_EQ(cfg.installServerIp, "1.2.3.4");
}

// RootCfgLoader is one shared instance that reads the plain file strictly and keeps a report.
class RootCfgLoaderTest : public GameFolderTest {
protected:
    RootCfgLoader& loader() { return RootCfgLoader::instance(); }
};

// A name repeated with the same case is refused: the first "A" (title "t") stays, load returns
// false and the report names the duplicate. "a" differs in case, so it is a separate operator.
// findOperatorByName matches the exact case.
TEST_F(RootCfgLoaderTest, StrictReading) {
    write("bin\\rootAddress.xml",
          operatorsXml("<operator name=\"A\" title=\"t\" loginPage=\"l\"/>"
                       "<operator name=\"A\" title=\"t2\" loginPage=\"l\"/>"
                       "<operator name=\"a\" title=\"t3\" loginPage=\"l\"/>"));
    EXPECT_EQ(loader().path, gamePath("bin\\rootAddress.xml"));
    EXPECT_FALSE(loader().load());
    EXPECT_EQ(namesOf(loader().operators()), (std::vector<std::string>{"A", "a"}));
    EXPECT_NE(loader().report.find(gbk("运营商A配置重复!")), std::string::npos);
    EXPECT_EQ(loader().installServerIp(), "1.2.3.4");
    EXPECT_EQ(loader().installServerPort(), "99");
    ASSERT_NE(loader().findOperatorByName("a"), nullptr);
    EXPECT_EQ(loader().findOperatorByName("a")->title, "t3");
    EXPECT_EQ(loader().findOperatorByName("A")->title, "t");
    EXPECT_EQ(loader().findOperatorByName("B"), nullptr);
    // Operators need no folder here.
    EXPECT_FALSE(exists("operator"));
}

// The report's start is compared for each case. The install server's ip and port are checked
// first, and a port of blanks fails. With the root named "Root", the check fails at Config\const.
// A file without operators still loads, but the report says so. An operator without a title makes
// load fail.
TEST_F(RootCfgLoaderTest, Failures) {
    struct Case {
        std::string text;
        bool ok;
        std::string report;
    };
    const Case cases[] = {
        {operatorsXml("<operator name=\"x\" title=\"t\" loginPage=\"l\"/>"), true,
         "\n-----x 配置--------"},
        {operatorsXml("", "Config", ""), false, "解析配置文件失败：\n -p Config\\installServer -a ip"},
        {operatorsXml("", "Config", "<installServer ip=\"i\" port=\" \"/>"), false,
         "解析配置文件失败：\n -p Config\\installServer -a port"},
        {operatorsXml("", "Root"), false, "解析配置文件失败：\n -p Config\\const -a addr"},
        {"<Config><const addr=\"c\"/><updater addr=\"u\"/><installServer ip=\"i\" port=\"p\"/></Config>",
         true, "解析配置文件失败：\n -p Config\\operators"},
        {operatorsXml("<operator name=\"x\"/>"), false, "\n-----x 配置--------\n属性title配置错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write("bin\\rootAddress.xml", c.text);
        // reset is needed for every case because the loader is shared and loads once.
        loader().reset();
        EXPECT_EQ(loader().load(), c.ok);
        EXPECT_EQ(loader().report.substr(0, gbk(c.report).size()), gbk(c.report));
    }
    remove("bin/rootAddress.xml");
    loader().reset();
    // A missing file fails with a report naming its full path, and the operator list stays empty.
    EXPECT_FALSE(loader().load());
    EXPECT_EQ(loader().report,
              gbk("加载配置文件失败：【") + gamePath("bin\\rootAddress.xml") + gbk("】"));
    EXPECT_TRUE(loader().operators().empty());
}

}  // namespace

namespace {

class PackedRootTest : public GameFolderTest {
protected:
    // A package holding one file, as the update leaves resources.
    void pack(const std::string& package, const std::string& name, const std::string& text) {
        // Packs one file under the given name into a package in the game folder. Each step returns
        // nonzero on success, so a zero stops the test.
        xZipPacker packer;
        packer.beginPack(0);
        ASSERT_NE(packer.addFile(name, text.data(), uint32_t(text.size())), 0u);
        ASSERT_NE(packer.endPack(), 0u);
        ASSERT_NE(packer.write(makeFileHandleOutStream(gamePath(package))), 0u);
    }
};

// With only the package present, RootAddressCfg reads the configuration from rootAddress.spk.
// preUpd.xml sets inner so that "x" is kept without a folder.
TEST_F(PackedRootTest, PackedRootFileServesTheConfigurationNotTheReport) {
    pack("bin\\rootAddress.spk", "rootAddress.xml",
         operatorsXml("<operator name=\"x\" title=\"t\" loginPage=\"l\"/>"));
    write("bin\\preUpd.xml", "<c><preUpd inner=\"true\"/></c>");
    RootAddressCfg cfg;
    cfg.load();
    EXPECT_EQ(cfg.constAddr, "http://c/");
    EXPECT_EQ(namesOf(cfg.operators), std::vector<std::string>{"x"});
    // The install report reads the plain file only.
    EXPECT_FALSE(RootCfgLoader::instance().load());
}

}  // namespace
