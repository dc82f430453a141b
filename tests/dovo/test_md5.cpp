/*
 * Tests the MD5 digest, both in one call and fed piece by piece, along with its error texts and
 * hex form. It then tests the version list. The list is a 32-bit little-endian count followed by
 * entries, each a length-prefixed name and a 16-byte digest. xMD5Version::load reads it into a map
 * keyed by name, and writeVersionList must produce the same bytes. VectorStream feeds the loader
 * from memory and ListBytes builds lists by hand, so each limit and refusal is driven from exact
 * bytes. The last test covers the single-file-name rule of isSafeFileName.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dovo/xMD5.h"
#include "dovo/xSafeName.h"
#include "platform/os.h"

namespace {

// A text of the program (GBK) spelled in UTF-8.
std::string G(const char* utf8) { return plat::utf8ToGbk(utf8); }

// Reads from a byte vector; stands alone so these tests need nothing but the
// stream interface.
class VectorStream : public xInStream {
public:
    // Sets the base stream's size field to the vector's length, so the loader sees the whole byte
    // count before reading.
    explicit VectorStream(std::vector<uint8_t> bytes, bool open = true)
        : bytes_(std::move(bytes)), open_(open) { size = uint32_t(bytes_.size()); }
    bool isOpen() const override { return open_; }
    uint32_t read(void* buffer, uint32_t n) override {
        uint32_t left = uint32_t(bytes_.size()) - pos_;
        // Clamps the request to what is left, so a read near the end returns fewer bytes than
        // asked and a read at the end returns 0.
        if (n > left) n = left;
        if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    int skip(int32_t n) override { pos_ += n; return 0; }
    int seek(uint32_t p) override { pos_ = p; return 0; }
    uint32_t tell() override { return pos_; }
    bool eof() override { return pos_ >= bytes_.size(); }
    void close() override { open_ = false; }
private:
    std::vector<uint8_t> bytes_;
    uint32_t pos_ = 0;
    bool open_;
};

// Digests the string's bytes in one call; the empty string digests zero bytes.
std::string hexOf(const std::string& text) { return md5ToHex(xMD5::of(text.data(), text.size())); }

// Builds version-list bytes the way the list writer lays them out.
struct ListBytes {
    std::vector<uint8_t> b;
    // Writes the low byte first, so 4 becomes 04 00 00 00.
    void u32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
    void raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    // Writes the name without a terminator, then 16 copies of fill as the digest, so filled(fill)
    // equals what the loader reads back.
    void entry(const std::string& name, uint8_t fill) {
        u32(uint32_t(name.size()));
        raw(name);
        b.insert(b.end(), 16, fill);
    }
};

xMD5Digest filled(uint8_t v) {
    uint8_t b[16];
    std::memset(b, v, 16);
    return xMD5Digest(b);
}

} // namespace

TEST(xMD5, Rfc1321Vectors) {
    const struct { const char* text; const char* hex; } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(c.text), c.hex) << c.text;
        // The same through the incremental interface, one byte at a time.
        xMD5 m;
        m.beginMD5();
        // Stops at the NUL, so the empty text adds nothing and end() alone must give the
        // empty-input digest.
        for (size_t i = 0; c.text[i]; ++i) EXPECT_EQ(m.add(c.text + i, 1), 1u);
        EXPECT_EQ(md5ToHex(m.end()), c.hex) << c.text;
    }
}

TEST(xMD5, PiecesOfAnySizeGiveTheSameDigest) {
    // Crosses block and padding boundaries (55, 56, 63, 64, 65 ...) with every split.
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    // 55 bytes leave room in one 64-byte block for the 0x80 byte and the 8-byte length (55 + 1 + 8
    // = 64); 56 push the padding into a second block. 64 and 128 end exactly on a block.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        xMD5Digest whole = xMD5::of(data.data(), length);
        // Splits step by 13 from 1, so length 64 is cut at 1, 14, 27, 40 and 53.
        for (size_t split = 1; split < length; split += 13) {
            xMD5 m;
            m.beginMD5();
            m.add(data.data(), uint32_t(split));
            m.add(data.data() + split, uint32_t(length - split));
            EXPECT_EQ(m.end(), whole) << length << " split at " << split;
        }
    }
    xMD5 m;
    m.beginMD5();
    m.add("a", 1);
    m.add("bc", 2);
    EXPECT_EQ(md5ToHex(m.end()), "900150983CD24FB0D6963F7D28E17F72");
}

// Calls without beginMD5 and empty or null input return 0 and set a text. Only the missing
// beginMD5 stops a running computation from going on.
TEST(xMD5, MisuseSetsErrorAndKeepsDigest) {
    xMD5 m;
    EXPECT_EQ(m.add("x", 1), 0u);
    EXPECT_EQ(m.error(), G("未调用beginMD5()函数"));
    EXPECT_TRUE(m.end().isZero());  // end before any computation keeps the zero digest

    m.beginMD5();
    m.add("ab", 2);
    EXPECT_EQ(m.add("c", 0), 0u);
    EXPECT_EQ(m.error(), G("加入的源数据为空"));
    EXPECT_EQ(m.add(nullptr, 3), 0u);
    m.add("c", 1);  // the computation goes on unaffected
    const xMD5Digest abc = m.end();
    EXPECT_EQ(md5ToHex(abc), "900150983CD24FB0D6963F7D28E17F72");

    m.add("zz", 2);                // no computation running
    EXPECT_EQ(m.end(), abc);       // a second end keeps the previous digest
    EXPECT_EQ(m.error(), G("未调用beginMD5()函数"));

    m.beginMD5();                  // starts again from the initial state
    m.add("a", 1);
    EXPECT_EQ(md5ToHex(m.end()), "0CC175B9C0F1B6A831C399E269772661");

    m.beginMD5();                  // beginning during a computation starts it over
    m.add("zzz", 3);
    m.beginMD5();
    m.add("abc", 3);
    EXPECT_EQ(m.end(), abc);
}

TEST(xMD5, HexIsUpperCaseHighNibbleFirst) {
    uint8_t b[16];
    // Byte i is i*17+10, so byte 0 is 0A and byte 15 is 265, which wraps to 09; the expected text
    // shows both nibbles of each byte in order.
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(i * 17 + 10);
    EXPECT_EQ(md5ToHex(xMD5Digest(b)), "0A1B2C3D4E5F708192A3B4C5D6E7F809");
    // A digest built from a null pointer is the zero digest.
    EXPECT_TRUE(xMD5Digest(nullptr).isZero());
}

// The count says 4 but the map keeps 3, because the repeated name is dropped. Keys iterate in byte
// order: 'A' (0x41) before 'a' (0x61) before 'r'.
TEST(xMD5Version, LoadsEntriesInKeyOrder) {
    ListBytes l;
    l.u32(4);
    l.entry("res\\b.spk", 2);
    l.entry("a.spk", 1);
    l.entry("A.spk", 3);          // names differing only in case are two entries
    l.entry("a.spk", 9);          // a repeated name keeps the first digest
    VectorStream s(l.b);
    xMD5Version v;
    ASSERT_TRUE(v.load(&s));
    ASSERT_EQ(v.size(), 3u);
    auto it = v.begin();
    EXPECT_EQ(it->first, "A.spk");
    EXPECT_EQ((++it)->first, "a.spk");
    EXPECT_EQ(it->second, filled(1));
    EXPECT_EQ((++it)->first, "res\\b.spk");
    // Lookup is case-sensitive, so the stored "res\\b.spk" is not found under a capital B.
    EXPECT_EQ(v.find("res\\B.spk"), v.end());
}

// A count of 10000000 is refused before any entry is read, while 9999999 is taken and fails only
// when the data runs out. Names may be 256 bytes but not 257, and bytes past the counted entries
// are ignored.
TEST(xMD5Version, LimitsAndFailures) {
    const std::string long256(256, 'n');
    const struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t entries;
        std::string firstKey;  // checked when not empty
    } cases[] = {
        {"empty stream", {}, false, 0, ""},
        {"short count", {1, 0, 0}, false, 0, ""},
        {"count 0", [] { ListBytes l; l.u32(0); return l.b; }(), true, 0, ""},
        {"count 10000000", [] { ListBytes l; l.u32(10000000); return l.b; }(), false, 0, ""},
        {"count 9999999 read until data ends",
         [] { ListBytes l; l.u32(9999999); l.entry("x", 1); return l.b; }(), false, 1, "x"},
        {"name of 257", [] { ListBytes l; l.u32(1); l.entry(std::string(257, 'n'), 1); return l.b; }(),
         false, 0, ""},
        {"name of 256", [&] { ListBytes l; l.u32(1); l.entry(long256, 1); return l.b; }(), true, 1,
         long256},
        {"second entry cut short",
         [] { ListBytes l; l.u32(2); l.entry("a", 1); l.entry("b", 2); l.b.resize(l.b.size() - 1); return l.b; }(),
         false, 1, "a"},
        {"bytes after the last entry are not read",
         [] { ListBytes l; l.u32(1); l.entry("a", 1); l.raw("junk"); return l.b; }(), true, 1, "a"},
        {"name cut at its first NUL",
         [] { ListBytes l; l.u32(1); l.entry(std::string("ab\0cd", 5), 1); return l.b; }(), true, 1,
         "ab"},
    };
    for (const Case& c : cases) {
        VectorStream s(c.bytes);
        xMD5Version v;
        EXPECT_EQ(v.load(&s), c.ok) << c.what;
        EXPECT_EQ(v.size(), c.entries) << c.what;
        // The first key is checked only when the case names one and the map holds something.
        if (!c.firstKey.empty() && !v.empty()) {
            EXPECT_EQ(v.begin()->first, c.firstKey) << c.what;
        }
    }
}

// load does not clear the map: a key already present keeps its digest. A zero count succeeds and
// adds nothing, and a closed or null stream fails.
TEST(xMD5Version, LoadAddsToWhatTheMapHolds) {
    xMD5Version v;
    v["a"] = filled(7);
    v["keep"] = filled(8);
    ListBytes l;
    l.u32(2);
    l.entry("a", 1);   // the entry already in the map wins
    l.entry("b", 2);
    VectorStream s(l.b);
    ASSERT_TRUE(v.load(&s));
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v["a"], filled(7));
    EXPECT_EQ(v["b"], filled(2));

    ListBytes zero;
    zero.u32(0);
    VectorStream z(zero.b);
    EXPECT_TRUE(v.load(&z));
    EXPECT_EQ(v.size(), 3u);

    VectorStream closed(l.b, false);
    EXPECT_FALSE(v.load(&closed));
    EXPECT_FALSE(v.load(static_cast<xInStream*>(nullptr)));
}

// Each bad name follows a good one. The load fails, but "ok.spk" stays in the map. Refused are
// empty names, a ".." part even with spaces around it, leading separators, any colon and parts of
// only spaces.
TEST(xMD5Version, RefusesNamesThatLeaveTheGameFolder) {
    const char* bad[] = {"", "..\\x.spk", "a\\..\\..\\x.spk", "a/../x", "\\abs.spk", "/etc/x",
                         "C:\\x.spk", "c:x", "a\\ .. \\x", "x:y", "  \\x"};
    for (const char* name : bad) {
        ListBytes l;
        l.u32(2);
        l.entry("ok.spk", 1);
        l.entry(name, 2);
        VectorStream s(l.b);
        xMD5Version v;
        EXPECT_FALSE(v.load(&s)) << name;
        EXPECT_EQ(v.size(), 1u) << name;  // what came before stays, as with any failure
    }
    // "a..b" and "..." pass because only a part that is exactly ".." is refused. The last name's
    // second byte equals a backslash but trails a double-byte character, so it is no separator.
    const char* good[] = {"a.spk", "data\\gui\\x.spk", "a..b", "...", "d/x.spk", "\xD5\x5C.spk"};
    for (const char* name : good) {
        ListBytes l;
        l.u32(1);
        l.entry(name, 2);
        VectorStream s(l.b);
        xMD5Version v;
        EXPECT_TRUE(v.load(&s)) << name;
    }
}

// The writer lays entries out in their order, byte for byte as the test's own layout,
// and the reader gets back what was written (a repeated name: the first digest).
TEST(xMD5Version, WriterMatchesTheLayoutAndReadsBack) {
    const std::string long256(256, 'n');
    const xVersionEntries entries = {{"res\\b.spk", filled(2)}, {"a.spk", filled(1)},
                                     {G("资源\\图.spk"), filled(3)}, {"a.spk", filled(9)},
                                     {long256, filled(4)}};
    // The writer appends, so the four bytes already in the string stay in front.
    std::string bytes = "kept";
    ASSERT_TRUE(writeVersionList(entries, bytes));
    ListBytes l;
    l.raw("kept");
    l.u32(5);
    // Each filled digest has 16 equal bytes, so its first byte rebuilds it through entry().
    for (const auto& [name, digest] : entries) l.entry(name, digest.bytes[0]);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), l.b);

    // Skips the four kept bytes so the reader starts at the count.
    VectorStream s(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
    xMD5Version v;
    ASSERT_TRUE(v.load(&s));
    // Five entries were written but four keys come back, since "a.spk" repeats and its first
    // digest wins.
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v["a.spk"], filled(1));
    EXPECT_EQ(v[G("资源\\图.spk")], filled(3));
    EXPECT_EQ(v[long256], filled(4));

    std::string none;
    ASSERT_TRUE(writeVersionList({}, none));
    // An empty list writes only a zero count: four NUL bytes.
    EXPECT_EQ(none, std::string(4, '\0'));
}

// A list the reader would refuse is not written: nothing is appended.
TEST(xMD5Version, WriterRefusesWhatTheReaderRefuses) {
    const std::string bad[] = {"", std::string(257, 'n'), std::string("ab\0cd", 5), "..\\x.spk",
                               "\\abs.spk", "C:\\x.spk", "x:y", "a\\ .. \\x"};
    for (const std::string& name : bad) {
        std::string bytes = "kept";
        // One bad name fails the whole list even after a good entry, and nothing at all is
        // appended.
        EXPECT_FALSE(writeVersionList({{"ok.spk", filled(1)}, {name, filled(2)}}, bytes)) << name;
        EXPECT_EQ(bytes, "kept") << name;
    }
}

TEST(SafeNames, FileNamesHaveNoFolders) {
    EXPECT_TRUE(isSafeFileName("a.txt"));
    EXPECT_TRUE(isSafeFileName("\xD5\x5C.txt"));   // a GBK character ending in 0x5C
    // 0x81 starts a double-byte GBK character, but '/' cannot be its trail byte, so the slash
    // still counts as a separator.
    EXPECT_FALSE(isSafeFileName("\x81/x"));        // '/' is no GBK trail byte
    EXPECT_FALSE(isSafeFileName("sub\\a.txt"));
    EXPECT_FALSE(isSafeFileName("."));
    EXPECT_FALSE(isSafeFileName(".."));
    // A name of only a space is refused like "." and "..".
    EXPECT_FALSE(isSafeFileName(" "));
    EXPECT_FALSE(isSafeFileName(std::string("a\0b", 3)));
}
