// User configuration: the login node read from and written to "user\userConfig.xml".
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <csignal>
#include <sys/resource.h>

#include "config_fixture.h"
#include "dovo/config/xUserConfig.h"

namespace {

// Attribute names and values of an element, in file order.
std::vector<std::pair<std::string, std::string>> attributesOf(const TiXmlElement* e) {
    // A null element gives an empty list. The order is kept because the tests compare attribute
    // order too.
    std::vector<std::pair<std::string, std::string>> out;
    for (const TiXmlAttribute* a = e ? e->FirstAttribute() : nullptr; a; a = a->Next())
        out.emplace_back(a->Name(), a->Value());
    return out;
}

class UserConfigTest : public GameFolderTest {
protected:
    // Reads the saved file back as a document.
    bool loadSaved(TiXmlDocument& doc) { return doc.LoadFile(osPath("user/userConfig.xml")); }
    // Each test gets its own xUserConfig, so nodes and cached reads never pass between tests.
    xUserConfig config;
};

TEST_F(UserConfigTest, FreshUserSavesAllFiveAttributes) {
    // With no file present, the Login node starts with zoneId -1, empty texts and save true.
    xLoginInfo* login = config.getCfgNode("Login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->zoneId, -1);
    EXPECT_TRUE(login->name.empty() && login->oper.empty() && login->addr.empty());
    EXPECT_TRUE(login->save);

    // save writes a 1.0 gb2312 declaration and Config/Login/Acc, with the five attributes in a
    // fixed order.
    ASSERT_TRUE(config.save());
    TiXmlDocument doc;
    ASSERT_TRUE(loadSaved(doc));
    const TiXmlDeclaration* decl = doc.FirstChild()->ToDeclaration();
    ASSERT_NE(decl, nullptr);
    EXPECT_STREQ(decl->Version(), "1.0");
    EXPECT_STREQ(decl->Encoding(), "gb2312");
    const TiXmlElement* acc = TiXmlHandle(&doc).FirstChildElement("Config").FirstChildElement("Login")
                                  .FirstChildElement("Acc").ToElement();
    ASSERT_NE(acc, nullptr);
    typedef std::vector<std::pair<std::string, std::string>> Attrs;
    EXPECT_EQ(attributesOf(acc), (Attrs{{"zoneId", "-1"}, {"name", ""}, {"oper", ""},
                                        {"addr", ""}, {"save", "true"}}));
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(list("user"), std::vector<std::string>{"userConfig.xml"});
}

TEST_F(UserConfigTest, ReadsTheLoginAndRefusesOtherBooleanWords) {
    struct Case {
        const char* acc;
        int zoneId;
        const char* name;
        bool save;
    };
    // save becomes false only for "false", so "1" and "yes" leave it true. zoneId reads a leading
    // number after blanks, so " -12abc" gives -12. Text with no number, or a value too large for
    // an int, leaves -1.
    const Case cases[] = {
        {"<Acc zoneId=\"7\" name=\"n\" oper=\"o\" addr=\"a\" save=\"false\"/>", 7, "n", false},
        {"<Acc save=\"1\"/>", -1, "", true},
        {"<Acc save=\"yes\" zoneId=\"x\"/>", -1, "", true},
        {"<Acc zoneId=\" -12abc\"/>", -12, "", true},
        {"<Acc zoneId=\"99999999999\"/>", -1, "", true},
        {"", -1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acc);
        write("user\\userConfig.xml", std::string("<Config><Login>") + c.acc + "</Login></Config>");
        // clear drops the cached node, so the next getCfgNode reads the newly written file.
        config.clear();
        xLoginInfo* login = config.getCfgNode("Login");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->zoneId, c.zoneId);
        EXPECT_EQ(login->name, c.name);
        EXPECT_EQ(login->save, c.save);
    }
    // The last case's empty Login gives an empty oper.
    EXPECT_EQ(config.getCfgNode("Login")->oper, "");
}

TEST_F(UserConfigTest, BrokenOrMissingPartsReadAsInitialValues) {
    // A file that is empty, cut short, not XML or without Acc gives the initial values, and each
    // case still gets a node.
    for (const char* text : {"", "<Config><Login><Acc name=\"n\"", "<Config/>",
                             "<Config><Login/></Config>", "not xml at all"}) {
        SCOPED_TRACE(text);
        write("user\\userConfig.xml", text);
        config.clear();
        xLoginInfo* login = config.getCfgNode("Login");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->name, "");
        EXPECT_EQ(login->zoneId, -1);
    }
}

TEST_F(UserConfigTest, SaveKeepsWhatElseTheFileHolds) {
    write("user\\userConfig.xml",
          "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
          "<Config><Other keep=\"1\"/><Login><Acc save=\"false\" extra=\"e\" name=\"old\"/>"
          "<More/></Login></Config>");
    // The first read takes "old" from the file written above.
    xLoginInfo* login = config.getCfgNode("Login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->name, "old");
    login->name = "new";
    login->oper = "kv";
    // What another program writes after the first load survives the save.
    write("user\\userConfig.xml",
          "<Config><Other keep=\"2\"/><Login><Acc save=\"false\" extra=\"e\" name=\"old\"/>"
          "<More/></Login></Config>");
    // save reads the file again at this point, so the new Other value ("2") and the More element
    // survive. In Acc, the attributes already there keep their order and extra ones, name is
    // replaced in place, and zoneId, oper and addr are added after them.
    ASSERT_TRUE(config.save());

    TiXmlDocument doc;
    ASSERT_TRUE(loadSaved(doc));
    TiXmlHandle config_(doc.FirstChildElement("Config"));
    EXPECT_STREQ(config_.FirstChildElement("Other").ToElement()->Attribute("keep"), "2");
    EXPECT_NE(config_.FirstChildElement("Login").FirstChildElement("More").ToElement(), nullptr);
    typedef std::vector<std::pair<std::string, std::string>> Attrs;
    EXPECT_EQ(attributesOf(config_.FirstChildElement("Login").FirstChildElement("Acc").ToElement()),
              (Attrs{{"save", "false"}, {"extra", "e"}, {"name", "new"}, {"zoneId", "-1"},
                     {"oper", "kv"}, {"addr", ""}}));
}

// When the file on disk can't be parsed, save first copies it to userConfig.xml.bad, replacing an
// older copy, and then writes the new file.
TEST_F(UserConfigTest, UnreadableFileIsKeptBesideTheNewOne) {
    const std::string broken = "<Config><Other keep=\"1\"/><Login><Acc name=\"old\"";
    write("user\\userConfig.xml.bad", "an older unreadable file");
    write("user\\userConfig.xml", broken);
    config.getCfgNode("Login")->name = "new";
    ASSERT_TRUE(config.save());
    EXPECT_EQ(read("user\\userConfig.xml.bad"), broken);
    TiXmlDocument doc;
    ASSERT_TRUE(loadSaved(doc));
    EXPECT_STREQ(TiXmlHandle(&doc).FirstChildElement("Config").FirstChildElement("Login")
                     .FirstChildElement("Acc").ToElement()->Attribute("name"), "new");

    // Where no copy can be made, the unreadable file is not overwritten either.
    write("user\\userConfig.xml", broken);
    // A folder takes the place of the copy, so the copy fails. save then returns false and leaves
    // the unreadable file as it was.
    remove("user\\userConfig.xml.bad");
    makeFolder("user/userConfig.xml.bad");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(read("user\\userConfig.xml"), broken);

    // A readable file, or none, leaves no copy.
    remove("user");
    // Two saves, one with no file and one over a readable file, leave only userConfig.xml in the
    // folder.
    ASSERT_TRUE(config.save());
    ASSERT_TRUE(config.save());
    EXPECT_EQ(list("user"), std::vector<std::string>{"userConfig.xml"});
}

TEST_F(UserConfigTest, FirstElementOtherThanConfig) {
    // Reading takes the first element whatever its name, so Login is found under Settings.
    write("user\\userConfig.xml", "<Settings><Login><Acc name=\"first\"/></Login></Settings>");
    xLoginInfo* login = config.getCfgNode("Login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->name, "first");
    login->name = "second";
    ASSERT_TRUE(config.save());

    TiXmlDocument doc;
    ASSERT_TRUE(loadSaved(doc));
    // save leaves Settings in place and writes the login under a Config element, adding one where
    // none exists.
    ASSERT_NE(doc.FirstChildElement("Settings"), nullptr);
    EXPECT_STREQ(TiXmlHandle(&doc).FirstChildElement("Config").FirstChildElement("Login")
                     .FirstChildElement("Acc").ToElement()->Attribute("name"), "second");
    // The next process reads the first element again.
    config.clear();
    // After clear the first element, Settings with "first", is read again, not the saved Config.
    EXPECT_EQ(config.getCfgNode("Login")->name, "first");
}

TEST_F(UserConfigTest, Registry) {
    xLoginInfo* login = config.getCfgNode("Login");
    ASSERT_NE(login, nullptr);
    // Repeated calls return the registered node itself, not a new one.
    EXPECT_EQ(config.getCfgNode("Login"), login);
    xLoginInfo* second = new xLoginInfo;
    // addNode refuses a second node named Login and a null pointer. The caller keeps a refused
    // node and deletes it.
    EXPECT_FALSE(config.addNode(second));
    delete second;
    EXPECT_FALSE(config.addNode(nullptr));
    EXPECT_EQ(config.findNode("Login").first, login);
    EXPECT_TRUE(config.findNode("").second);       // the file was read once
    EXPECT_EQ(config.findNode("").first, nullptr);
    EXPECT_EQ(config.findNode("Nope").second, false);
    // getCfgNode finds only registered names, and "Other" gets no node.
    EXPECT_EQ(config.getCfgNode("Other"), nullptr);

    // After clear the registry is empty and the file is read again.
    config.clear();
    // clear empties nodes, and the next getCfgNode reads the file again.
    EXPECT_TRUE(config.nodes.empty());
    write("user\\userConfig.xml", "<Config><Login><Acc name=\"later\"/></Login></Config>");
    EXPECT_EQ(config.getCfgNode("Login")->name, "later");
}

// Keeps every node passed to the change event, in call order.
struct Recorder {
    void onChange(xUserCfgNode* node) { seen.push_back(node); }
    std::vector<xUserCfgNode*> seen;
};

TEST_F(UserConfigTest, NotifyChangesFiresForModifiedNodesOnce) {
    Recorder recorder;
    config.changeEvent.add(makeListener(&recorder, &Recorder::onChange));
    xLoginInfo* login = config.getCfgNode("Login");
    // A node that wasn't modified fires nothing.
    config.notifyChanges();
    EXPECT_TRUE(recorder.seen.empty());
    login->modified = true;
    // notifyChanges fires once per modified node and clears modified, so the second call fires
    // nothing.
    config.notifyChanges();
    config.notifyChanges();
    EXPECT_EQ(recorder.seen, std::vector<xUserCfgNode*>{login});
    EXPECT_FALSE(login->modified);
}

TEST_F(UserConfigTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    const std::string old = "<Config><Login><Acc name=\"old\"/></Login></Config>";
    write("user\\userConfig.xml", old);
    config.getCfgNode("Login")->name = "new";
    // The disk takes no more than 16 bytes per file: the save fails, the old file stays.
    struct rlimit previous;
    // The file size limit drops to 16 bytes. SIGXFSZ is ignored so that a larger write fails
    // instead of ending the process, and the old limit and handler come back right after the save.
    getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit small = previous;
    small.rlim_cur = 16;
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = config.save();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(saved);
    // The old file is unchanged and no temporary file is left.
    EXPECT_EQ(read("user\\userConfig.xml"), old);
    EXPECT_EQ(list("user"), std::vector<std::string>{"userConfig.xml"});

    // No folder can be made: "user" is a file.
    remove("user");
    // "user" is now a file, so the folder can't be made. save fails and the file is untouched.
    write("user", "a file");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(read("user"), "a file");
}

TEST_F(UserConfigTest, SaveUnderAGivenParentWritesNoFile) {
    config.getCfgNode("Login")->name = "n";
    TiXmlElement parent("P");
    // Given a parent element, save adds Login with its Acc under it and writes nothing to disk.
    EXPECT_TRUE(config.save(&parent));
    EXPECT_STREQ(TiXmlHandle(&parent).FirstChildElement("Login").FirstChildElement("Acc")
                     .ToElement()->Attribute("name"), "n");
    EXPECT_FALSE(exists("user\\userConfig.xml"));
}

}  // namespace
