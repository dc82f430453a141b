/*
 * Tests the XML reader and writer that wrap TinyXML documents, along with free helpers for
 * children and attributes. Documents come from in-memory streams built by textStream or from files
 * in a TempFolder. config() supplies the one code-page-936 document most cases read. The reader
 * must accept only complete input and drop any earlier document when a load fails. The writer must
 * create folders, replace the file whole and leave no temporary file beside it.
 */
#include "dovo/xXml.h"
#include "platform/os.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A memory stream over a copy of text, named like a file.
xInStreamPtr textStream(const std::string& text, const std::string& name = "mem.xml") {
    // The stream is sized first and then filled by copying into its begin() buffer. Empty text
    // skips the copy, so the "empty" load case sees a zero-length stream.
    auto* s = new xMemoryInStream(uint32_t(text.size()), true);
    if (!text.empty()) std::memcpy(const_cast<uint8_t*>(s->begin()), text.data(), text.size());
    // The name is what path() reports after a successful load from this stream.
    s->name = name;
    return xInStreamPtr(s);
}

// Reads the whole file as bytes; a missing file gives an empty string, which the length test
// relies on when a save is refused.
std::string readOs(const std::string& osPath) {
    std::ifstream in(osPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A configuration file in code page 936, as the program keeps its texts.
const std::string& config() {
    // Built once and converted to 936 bytes to match its gb2312 declaration. The zone rows cover a
    // zone with no name, "B" twice and "b" in lower case, which the attribute-lookup tests depend
    // on.
    static const std::string text = plat::utf8ToGbk(
        "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
        "<Config>\n"
        "  <const url=\"http://a/\" name=\"测试\"/>\n"
        "  <zone id=\"1\"/><zone name=\"B\"/><zone name=\"b\" id=\"2\"/><zone name=\"B\" id=\"3\"/>\n"
        "</Config>\n");
    return text;
}

} // namespace

TEST(XmlReader, LoadAcceptsOnlyWholeDocuments) {
    struct Case { const char* what; std::string text; bool loads; };
    // Trailing whitespace is accepted, but any other bytes after the root, including NULs, fail
    // the load, as does input cut anywhere, even inside a multi-byte UTF-8 sequence.
    const Case cases[] = {
        {"valid", config(), true},
        {"without declaration", "<a><b/></a>", true},
        {"trailing blanks", "<a/>\n\n  ", true},
        {"empty", "", false},
        {"blanks only", "   \n", false},
        {"unclosed element", "<Config><const/>", false},
        {"mismatched end tag", "<Config><a></Config>", false},
        {"bad attribute", "<Config a=\"1></Config>", false},
        {"text after the root", "<a/>junk", false},
        {"NUL after the root", std::string("<a/>\0<b/>", 9), false},
        {"zeros after the root", std::string("<a/>\n\0\0\0", 8), false},
        {"cut in the middle", config().substr(0, 90), false},
        {"cut inside a character", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b\xF0", false},
        {"cut inside a name", "<\xF0\x9F", false},
    };
    for (const auto& c : cases) {
        xXmlReader r;
        EXPECT_EQ(r.load(textStream(c.text)), c.loads) << c.what;
        EXPECT_EQ(r.document() != nullptr, c.loads) << c.what;
        // path() is set only by a successful load and stays empty otherwise.
        EXPECT_EQ(r.path(), c.loads ? "mem.xml" : "") << c.what;
    }

    xXmlReader r;
    EXPECT_FALSE(r.load(xInStreamPtr()));
    ASSERT_TRUE(r.load(textStream(config())));
    // A failed load drops the document that was there.
    EXPECT_FALSE(r.load(textStream("<broken>")));
    EXPECT_EQ(r.document(), nullptr);
    EXPECT_EQ(r.root(), nullptr);
    EXPECT_EQ(r.find("Config"), nullptr);
}

TEST(XmlReader, LoadsFromTheStreamPosition) {
    xInStreamPtr s = textStream("<x/>" + config());
    // Skipping the first four bytes moves past "<x/>", so the load must begin at the stream's
    // current position and find Config as the root.
    s->skip(4);
    xXmlReader r;
    ASSERT_TRUE(r.load(s));
    EXPECT_STREQ(r.root()->Value(), "Config");
}

TEST(XmlReader, FindFollowsElementPaths) {
    xXmlReader r;
    ASSERT_TRUE(r.load(textStream(config())));
    // The path is split on either separator after outer blanks are trimmed, and empty pieces are
    // ignored. The first piece must name the root, and each later piece takes the first matching
    // child.
    TiXmlElement* c = r.find("Config\\const");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->Attribute("url"), "http://a/");
    for (const char* same : {"  Config\\const  ", "Config\\\\const\\", "Config/const",
                             "\\Config\\const", "Config/\\const"})
        EXPECT_EQ(r.find(same), c) << same;
    EXPECT_EQ(r.find("Config"), r.root());
    EXPECT_EQ(r.find("Config\\zone"), firstChild(r.root(), "zone"));
    // Each of these finds nothing: text with no piece in it, a first piece that is not the root,
    // and a step with no matching child.
    for (const char* missing : {"", "  ", "\\", "const", "Config\\missing", "Config\\const\\x"})
        EXPECT_EQ(r.find(missing), nullptr) << missing;
}

TEST(XmlReader, LoadFileKeepsThePath) {
    TempFolder dir;
    std::ofstream(dir.os("c.xml")) << config();
    xXmlReader r;
    ASSERT_TRUE(r.loadFile(dir.path("c.xml")));
    EXPECT_EQ(r.path(), dir.path("c.xml"));
    // The GBK attribute comes through byte for byte.
    EXPECT_EQ(r.find("Config\\const")->Attribute("name"), plat::utf8ToGbk("测试"));

    EXPECT_FALSE(r.loadFile(dir.path("none.xml")));
    // loadFile records the path even when the file cannot be read, while the document stays null.
    EXPECT_EQ(r.path(), dir.path("none.xml"));
    EXPECT_EQ(r.document(), nullptr);
}

TEST(XmlWriter, OpenOrCreateThenSaveMakesFoldersAndReplacesWhole) {
    TempFolder dir;
    // A folder name in code page 936: on disk it is UTF-8.
    const std::string file = dir.path(plat::utf8ToGbk("测试\\sub\\user.xml"));
    xXmlWriter w;
    // The file does not exist yet, so openOrCreate makes a new document holding only a 1.0 gb2312
    // declaration with no standalone value.
    TiXmlDocument* doc = w.openOrCreate(file);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(w.path(), file);
    EXPECT_EQ(w.root(), nullptr);  // only the declaration
    ASSERT_NE(doc->FirstChild(), nullptr);
    TiXmlDeclaration* decl = doc->FirstChild()->ToDeclaration();
    ASSERT_NE(decl, nullptr);
    EXPECT_STREQ(decl->Version(), "1.0");
    EXPECT_STREQ(decl->Encoding(), "gb2312");
    EXPECT_STREQ(decl->Standalone(), "");

    TiXmlElement* login = getOrAddChild(getOrAddChild(doc, "Config"), "Login");
    const std::string user = plat::utf8ToGbk("张三");
    setXmlAttr(login, "user", user.c_str());
    // save creates the two missing folders, one named in 936 text that appears on disk in UTF-8.
    ASSERT_TRUE(w.save());
    const std::string os = dir.os("测试/sub/user.xml");
    const std::string text = readOs(os);
    // rfind at position 0 checks that the file starts with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>", 0), 0u) << text;
    EXPECT_NE(text.find("user=\"" + user + "\""), std::string::npos);

    // Saved again (a new document), the file is replaced whole and no temporary stays.
    xXmlWriter again;
    ASSERT_TRUE(again.openOrCreate(file));
    EXPECT_EQ(again.find("Config\\Login"), again.root()->FirstChildElement());
    // create() discards the loaded document, so the save that follows must replace the file, not
    // merge into it.
    again.create();
    getOrAddChild(again.document(), "Other");
    ASSERT_TRUE(again.save());
    EXPECT_EQ(readOs(os).find("Login"), std::string::npos);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.os("测试/sub"))) {
        (void)e;
        ++files;
    }
    // Only user.xml is left in the folder, so any temporary used while saving is gone.
    EXPECT_EQ(files, 1u);

    // Save to a new path replaces the stored one.
    ASSERT_TRUE(again.save(dir.path("copy.xml")));
    EXPECT_EQ(again.path(), dir.path("copy.xml"));
    EXPECT_NE(readOs(dir.os("copy.xml")).find("<Other />"), std::string::npos);
}

TEST(XmlWriter, EveryWritablePathLengthIsSavable) {
    TempFolder dir;
    for (size_t length : {size_t(254), size_t(259), size_t(260)}) {
        // The ".xml" suffix is 4 characters, so the x's are counted to make the whole path exactly
        // length characters.
        const std::string path = dir.path() + std::string(length - dir.path().size() - 4, 'x') + ".xml";
        ASSERT_EQ(path.size(), length);
        xXmlWriter w;
        w.create();
        getOrAddChild(w.document(), "Config");
        // 259 characters is the longest savable path. At 260 the save fails and no file appears,
        // so readOs finds nothing.
        EXPECT_EQ(w.save(path), length <= 259) << length;
        EXPECT_EQ(readOs(plat::toOsPath(path)).find("<Config />") != std::string::npos,
                  length <= 259) << length;
    }
}

TEST(XmlWriter, SaveFailures) {
    TempFolder dir;
    xXmlWriter w;
    EXPECT_FALSE(w.save(dir.path("x.xml")));  // no document
    w.create();
    EXPECT_FALSE(w.save());                   // no path yet
    std::filesystem::create_directory(dir.os("taken"));
    // A folder with the target's name makes the save fail, and the folder itself survives.
    EXPECT_FALSE(w.save(dir.path("taken")));  // a folder is in the way
    EXPECT_TRUE(std::filesystem::is_directory(dir.os("taken")));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.os())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary left behind
    w.clear();
    EXPECT_EQ(w.document(), nullptr);
}

TEST(XmlHelpers, ChildrenAndAttributes) {
    xXmlReader r;
    ASSERT_TRUE(r.load(textStream(config())));
    TiXmlElement* config = r.root();

    // findChildByAttr skips children without the attribute and compares exactly.
    TiXmlElement* b = findChildByAttr(config, "zone", "name", "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Attribute("id"), nullptr);
    EXPECT_STREQ(findChildByAttr(config, "zone", "name", "b")->Attribute("id"), "2");
    EXPECT_STREQ(findChildByAttr(config, "zone", "id", "3")->Attribute("name"), "B");
    EXPECT_EQ(findChildByAttr(config, "zone", "name", "c"), nullptr);
    EXPECT_EQ(findChildByAttr(nullptr, "zone", "name", "B"), nullptr);
    EXPECT_EQ(firstChild(nullptr, "zone"), nullptr);

    // getOrAddChild finds the first, or appends a new last child.
    EXPECT_EQ(getOrAddChild(config, "zone"), firstChild(config, "zone"));
    TiXmlElement* added = getOrAddChild(config, "added");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(config->LastChild(), added);
    EXPECT_EQ(getOrAddChild(nullptr, "x"), nullptr);

    std::string text = "kept";
    EXPECT_FALSE(getXmlAttr(nullptr, "url", text));
    EXPECT_FALSE(getXmlAttr(added, "url", text));
    // A failed lookup leaves the output string as it was.
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(getXmlAttr(r.find("Config\\const"), "url", text));
    EXPECT_EQ(text, "http://a/");

    struct BoolCase { const char* value; bool found; bool result; };
    const BoolCase bools[] = {
        {"true", true, true}, {"false", true, false}, {"yes", true, true}, {"", true, true},
        {"TRUE", true, true}, {nullptr, false, true},
    };
    for (const auto& c : bools) {
        TiXmlElement e("e");
        if (c.value) setXmlAttr(&e, "flag", c.value);
        bool out = true;  // only "false" may change it
        EXPECT_EQ(getXmlBoolAttr(&e, "flag", out), c.found) << (c.value ? c.value : "(none)");
        EXPECT_EQ(out, c.result) << (c.value ? c.value : "(none)");
    }
    TiXmlElement e("e");
    bool out = false;
    setXmlAttr(&e, "flag", "true");
    // Starting from false, "true" sets the output to true. An absent attribute returns false and
    // leaves the output alone.
    EXPECT_TRUE(getXmlBoolAttr(&e, "flag", out));
    EXPECT_TRUE(out);

    // setXmlAttr replaces and returns the element.
    EXPECT_EQ(setXmlAttr(&e, "flag", "false"), &e);
    EXPECT_STREQ(e.Attribute("flag"), "false");
    EXPECT_EQ(setXmlAttr(&e, "none", nullptr), &e);
    // A null value is stored as an empty attribute.
    EXPECT_STREQ(e.Attribute("none"), "");
    EXPECT_EQ(setXmlAttr(nullptr, "x", "y"), nullptr);
}
