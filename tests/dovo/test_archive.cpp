/*
 * Exercises the two archive kinds. xFolderArchive lists a disk folder in sorted order without
 * dot-files, marks subfolders with a trailing backslash and reads a folder's children only when
 * entries is asked for that node. xZipArchive reads a pack image built by the pack_fixture
 * helpers: a 44-byte header, a compressed index of 144-byte entries and the data, listing names
 * lower-cased in pack order and opening them by case-insensitive name. Load failures leave the
 * listing empty and put a message into lastError.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dovo/xArchive.h"
#include "dovo/xPack.h"
#include "support/pack_fixture.h"
#include "support/temp_folder.h"

using namespace packfix;
namespace fs = std::filesystem;

namespace {

std::string readAll(xInStream* s) {
    std::string out(s->size, '\0');
    // The string is cut to the count read returns, so a short read shows up as a shorter string.
    out.resize(s->read(out.data(), s->size));
    return out;
}

std::vector<std::string> names(std::vector<xFileDir>& nodes) {
    std::vector<std::string> out;
    for (const xFileDir& n : nodes) out.push_back(n.name);
    return out;
}

} // namespace

TEST(xFolderArchive, ListsSortedAndLoadsSubfoldersLazily) {
    TempFolder t;
    writeOs(t.os("B.txt"), std::string("B"));
    writeOs(t.os("a.txt"), std::string("a"));
    writeOs(t.os(".hidden"), std::string("h"));
    fs::create_directories(t.os("sub/deeper"));
    writeOs(t.os("sub/in.txt"), std::string("in"));

    xFolderArchive a;
    ASSERT_TRUE(a.open(t.path()));
    EXPECT_EQ(a.archiveName(), t.path());
    EXPECT_TRUE(a.children.empty());  // nothing read before the first listing
    std::vector<xFileDir>& top = a.entries();
    // ".hidden" is left out; "B.txt" before "a.txt" fits a byte-wise sort, and the folder gets a
    // trailing backslash.
    EXPECT_EQ(names(top), (std::vector<std::string>{"B.txt", "a.txt", "sub\\"}));
    xFileDir& sub = top[2];
    EXPECT_TRUE(sub.isFolder());
    // A subfolder stays unloaded until entries(sub) reads it.
    EXPECT_FALSE(sub.loaded);
    EXPECT_EQ(names(a.entries(sub)), (std::vector<std::string>{"deeper\\", "in.txt"}));
    EXPECT_EQ(sub.children[1].fullPath(), t.path("sub\\in.txt"));
    std::unique_ptr<xInStream> s(sub.children[1].openStream());
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(s.get()), "in");

    // Names are compared as stored: only names that are lower case on disk are found.
    EXPECT_NE(a.find("A.TXT"), nullptr);
    EXPECT_EQ(a.find("B.txt"), nullptr);
    // A failed lookup does not set lastError.
    EXPECT_EQ(a.lastError(), "");

    // A second open on a loaded archive is refused and keeps the first name.
    EXPECT_FALSE(a.open(t.path("sub")));  // the root has children
    EXPECT_EQ(a.archiveName(), t.path());

    xFolderArchive missing;
    missing.open(t.path("nothere"));
    // A missing folder gives an empty listing rather than an error at lookup.
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_EQ(missing.openFile("x"), nullptr);
}

TEST(xFolderArchive, DottedFolderName) {
    TempFolder t;
    fs::create_directories(t.os("res.d"));
    writeOs(t.os("res.d/f.txt"), std::string("f"));
    xFolderArchive a;
    // Unlike a pack, whose name loses its extension, a folder's name is used whole, dot included.
    a.open(t.path("res.d"));
    ASSERT_EQ(a.entries().size(), 1u);
    EXPECT_EQ(a.entries()[0].fullPath(), t.path("res.d\\f.txt"));
    std::unique_ptr<xInStream> s(a.openFile("f.txt"));
    EXPECT_TRUE(s);
}

TEST(xFileDir, CopiesPointAtThemselves) {
    TempFolder t;
    fs::create_directories(t.os("sub"));
    writeOs(t.os("sub/f"), std::string("f"));
    xFolderArchive a;
    a.open(t.path());
    // The subfolder's children are loaded first so the copy has children to rewire.
    a.entries(a.entries()[0]);
    xFileDir copy = a.entries()[0];
    ASSERT_EQ(copy.children.size(), 1u);
    EXPECT_EQ(copy.children[0].parent, &copy);
    std::vector<xFileDir> moved;
    // Regrowth copies or moves the nodes; each child must still point at the node holding it.
    for (int i = 0; i < 50; ++i) moved.push_back(copy);  // the vector moves its nodes
    for (xFileDir& n : moved) EXPECT_EQ(n.children[0].parent, &n);
}

class ZipArchive : public ::testing::Test {
protected:
    TempFolder t;
    std::string make(const std::string& name, const std::vector<uint8_t>& image) {
        fs::create_directories(fs::path(t.os(name)).parent_path());
        writeOs(t.os(name), image);
        std::string p = t.path() + name;
        // Archives take backslash paths, so the returned path is converted.
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
};

TEST_F(ZipArchive, CaseInsensitiveLookup) {
    const std::string path =
        make("res/ui.spk", pack({{"Ui.Xml", "<ui/>"}, {"empty.txt", ""}, {"b.bin", "bb"}}));
    xZipArchive a;
    ASSERT_TRUE(a.open(path));
    // The archive name is the pack path without ".spk" plus a trailing backslash.
    EXPECT_EQ(a.archiveName(), t.path("res\\ui\\"));
    // "Ui.Xml" is listed lower-cased, and entries keep pack order rather than being sorted.
    EXPECT_EQ(names(a.entries()), (std::vector<std::string>{"ui.xml", "empty.txt", "b.bin"}));
    std::unique_ptr<xInStream> s(a.openFile("UI.XML"));
    ASSERT_TRUE(s) << a.lastError();
    EXPECT_EQ(s->name, "ui.xml");
    EXPECT_EQ(readAll(s.get()), "<ui/>");
    // An empty file is listed but cannot be opened.
    EXPECT_NE(a.find("EMPTY.txt"), nullptr);
    EXPECT_EQ(a.openFile("empty.txt"), nullptr);
    EXPECT_EQ(a.openFile("nothere"), nullptr);
    const PackEntryLocation* loc = a.findInfo("B.BIN");
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->fileSize, 2u);
    EXPECT_EQ(loc->type, 1);
    EXPECT_EQ(a.header().entryCount, 3);
}

TEST_F(ZipArchive, StreamOutlivesArchive) {
    const std::string path = make("p.spk", pack({{"a", "alpha"}}));
    std::unique_ptr<xInStream> s;
    {
        xZipArchive a;
        a.open(path);
        // The stream stays readable after the archive is destroyed.
        s.reset(a.openFile("a"));
    }
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(s.get()), "alpha");
}

TEST_F(ZipArchive, RelativeFlagGivesWhereFilesBelong) {
    for (uint16_t flag : {0, 1}) {
        const std::string path = make("res/ui.spk", pack({{"a.txt", "a"}}, flag));
        xZipArchive a;
        a.open(path);
        ASSERT_EQ(a.entries().size(), 1u);
        // Flag 1 places files beside the pack (res\a.txt); flag 0 places them under a folder named
        // after it.
        EXPECT_EQ(a.entries()[0].fullPath(), t.path(flag == 1 ? "res\\a.txt" : "res\\ui\\a.txt"));
    }
}

TEST_F(ZipArchive, LoadFailures) {
    const std::vector<uint8_t> good = pack({{"a", "alpha"}, {"b", "beta"}});
    auto longer = good;
    // A file one byte longer than its header records is rejected as an invalid header.
    longer.push_back(0);
    auto badIndex = good;
    // Byte 44 is the first byte after the 44-byte header, the start of the compressed index.
    badIndex[44] ^= 0xFF;  // the compressed index no longer inflates
    auto claimsMore = good;
    {
        PackHeader h = headerOf(claimsMore);
        // The header claims three 144-byte entries while the index inflates to two, so the sizes
        // disagree.
        h.entryCount = 3;
        h.indexSize = 3 * 144;
        h.unpackedSize += 144;
        std::memcpy(claimsMore.data(), &h, 44);
    }
    auto indexPastEnd = good;
    {
        // Valid header, but the file is cut inside the index.
        PackHeader h = headerOf(indexPastEnd);
        // 50 bytes hold the header and 6 index bytes, matching the claimed compressed size, yet
        // too few to inflate.
        indexPastEnd.resize(50);
        h.totalSize = 50;
        h.compressedIndexSize = 6;
        std::memcpy(indexPastEnd.data(), &h, 44);
    }
    // Entries claimed, but no compressed index at all: the inflation leaves no text.
    std::vector<uint8_t> noIndex(45, 0);
    {
        PackHeader h;
        h.reset();
        h.entryCount = 1;
        h.indexSize = 144;
        h.unpackedSize = 44 + 144;
        // One zero byte follows the header: the inflation yields no index text.
        h.totalSize = 45;
        std::memcpy(noIndex.data(), &h, 44);
    }
    const struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string tail;
    } cases[] = {
        {"no index", noIndex, G("】出错：")},
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 43), G("】出错:文件尺寸太小，没有包头信息")},
        {"one byte longer", longer, G("】出错:包头无效")},
        {"index garbage", badIndex, G("】出错：压缩失败")},
        {"index shorter than claimed", claimsMore, G("】出错：压缩失败")},
        {"index cut", indexPastEnd, G("】出错：压缩失败")},
    };
    for (const Case& c : cases) {
        const std::string path = make("bad.spk", c.bytes);
        xZipArchive a;
        a.open(path);
        EXPECT_TRUE(a.entries().empty()) << c.what;
        // Each message is the prefix, the pack path and the case's tail.
        EXPECT_EQ(a.lastError(), G("解析压缩包【") + path + c.tail) << c.what;
        EXPECT_EQ(a.openFile("a"), nullptr) << c.what;
    }
    xZipArchive missing;
    missing.open(t.path("none.spk"));
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_EQ(missing.lastError(), G("打开压缩包【") + t.path("none.spk") + G("】出错！"));
}

TEST_F(ZipArchive, NonRootLoadIsRefused) {
    const std::string path = make("p.spk", pack({{"a", "alpha"}}));
    xZipArchive a;
    a.open(path);
    xFileDir& child = a.entries()[0];
    // Only the root can be loaded; a child node gets an empty list and an error.
    EXPECT_TRUE(a.entries(child).empty());
    EXPECT_EQ(a.lastError(), G("_loadInfo 参数不是自己"));
}

TEST_F(ZipArchive, HostileEntries) {
    const std::vector<uint8_t> hello = deflate("hello");
    const uint32_t hs = uint32_t(hello.size());
    const std::string path = make(
        "h.spk",
        craft({entry("..", 0, hs, 5), entry("a\\b", 0, hs, 5), entry("", 0, hs, 5),
               entry("big", 0, hs, 0xFFFFFFFFu), entry("past", 0xFFFFFF00u, hs, 5),
               entry("short", 0, hs, 9), entry("ok", 0, hs, 5)},
              hello));
    xZipArchive a;
    a.open(path);
    // "..", a name with a backslash and an empty name are dropped; entries whose recorded values
    // do not fit the data are listed but cannot be opened.
    EXPECT_EQ(names(a.entries()), (std::vector<std::string>{"big", "past", "short", "ok"}));
    EXPECT_EQ(a.openFile("big"), nullptr);
    EXPECT_EQ(a.openFile("past"), nullptr);
    EXPECT_EQ(a.openFile("short"), nullptr);
    std::unique_ptr<xInStream> s(a.openFile("ok"));
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(s.get()), "hello");
}
