#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>

#include "dovo/xArchive.h"
#include "dovo/xPack.h"
#include "dovo/xString.h"
#include "support/pattern.h"
#include "support/pack_fixture.h"
#include "support/immutable_file.h"
#include "support/temp_folder.h"

using namespace packfix;
namespace fs = std::filesystem;

namespace {

std::string bytesOf(const xDataBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data_), b.size);
}

// Loads an image into an unpacker; fails the test when it is refused.
void load(xUnPack& u, const std::vector<uint8_t>& image) {
    ASSERT_NE(u.setData(image.data(), uint32_t(image.size())), nullptr) << u.error();
}

} // namespace

TEST(xZipPacker, TenByteAndEmptyFile) {
    xZipPacker p;
    p.beginPack(0);
    p.setRelativeFlag(1);
    p.setUnpackFlag(0);
    EXPECT_GT(p.addFile("dir\\a.txt", "0123456789", 10), 0u);
    EXPECT_EQ(p.addFile("b.txt", nullptr, 5), 0u);  // null data counts as empty
    const uint32_t length = p.endPack();
    ASSERT_GT(length, 44u);

    const PackHeader* h = p.header();
    EXPECT_EQ(h->entryCount, 2);
    EXPECT_EQ(h->indexSize, 288u);
    EXPECT_EQ(h->unpackedSize, 44u + 288u + 10u);
    EXPECT_EQ(h->totalSize, length);
    EXPECT_EQ(h->reserved, 0);
    const uint8_t magicOnDisk[4] = {0x70, 0x7A, 0x6F, 0x51};
    EXPECT_EQ(std::memcmp(p.data().data_, magicOnDisk, 4), 0);

    ASSERT_EQ(p.entries().size(), 2u);
    const PackEntry& a = p.entries()[0];
    EXPECT_STREQ(a.name, "a.txt");  // the folder part is dropped
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(a.fileSize, 10u);
    const PackEntry& b = p.entries()[1];
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(b.storedSize, 0u);
    EXPECT_EQ(b.fileSize, 0u);

    // The bytes on disk, field by field, little endian.
    const uint8_t* img = p.data().data_;
    auto u16 = [](const uint8_t* bytes, size_t o) { return uint32_t(bytes[o] | bytes[o + 1] << 8); };
    auto u32 = [&](const uint8_t* bytes, size_t o) { return u16(bytes, o) | u16(bytes, o + 2) << 16; };
    EXPECT_EQ(u32(img, 20), length);
    EXPECT_EQ(u32(img, 24), 44u + 288u + 10u);
    EXPECT_EQ(u16(img, 28), 1u);  // relative flag
    EXPECT_EQ(u16(img, 30), 0u);  // unpack flag
    EXPECT_EQ(u16(img, 32), 2u);
    EXPECT_EQ(u16(img, 34), 0u);
    EXPECT_EQ(u32(img, 36), h->compressedIndexSize);
    EXPECT_EQ(u32(img, 40), 288u);
    uint8_t table[288];
    uLongf tableLength = sizeof(table);
    ASSERT_EQ(uncompress(table, &tableLength, img + 44, h->compressedIndexSize), Z_OK);
    ASSERT_EQ(tableLength, 288u);
    EXPECT_EQ(u16(table, 0), 1u);     // type
    EXPECT_EQ(u16(table, 2), 0u);     // reserved
    EXPECT_EQ(u32(table, 4), 0u);     // offset
    EXPECT_EQ(u32(table, 8), a.storedSize);
    EXPECT_EQ(u32(table, 12), 10u);   // file size
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table + 16)), "a.txt");
    EXPECT_EQ(std::count(table + 16 + 5, table + 144, 0), 128 - 5);  // NUL-filled
    EXPECT_EQ(u16(table, 144), 1u);
    EXPECT_EQ(std::count(table + 146, table + 160, 0), 14);  // the empty file: all zero
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table + 160)), "b.txt");

    // The body is exactly what compress2 makes at the default level, so a package
    // packed here has the digest of one packed elsewhere from the same files.
    const std::vector<uint8_t> body = deflate("0123456789");
    ASSERT_EQ(a.storedSize, body.size());
    EXPECT_EQ(std::memcmp(p.data().data_ + 44 + h->compressedIndexSize, body.data(), body.size()), 0);

    // The MD5 covers the whole image with the MD5 field zero.
    std::vector<uint8_t> image(p.data().data_, p.data().data_ + length);
    std::memset(image.data() + 4, 0, 16);
    EXPECT_EQ(p.md5(), xMD5::of(image.data(), image.size()));

    xUnPack u;
    load(u, std::vector<uint8_t>(p.data().data_, p.data().data_ + length));
    xDataBuffer out;
    ASSERT_NE(u.extract(out, 0), nullptr) << u.error();
    EXPECT_EQ(bytesOf(out), "0123456789");
    ASSERT_NE(u.extract(out, 1), nullptr) << u.error();
    EXPECT_EQ(out.size, 0u);
}

TEST(xZipPacker, SameFilesGiveSameImage) {
    const std::vector<File> files = {{"x.bin", std::string(5000, 'x') + "tail"}, {"y", "yy"}};
    EXPECT_EQ(pack(files), pack(files));
    EXPECT_NE(pack(files, 1), pack(files, 0));  // the flags are covered by the MD5 too
}

TEST(xZipPacker, EmptyPackageIsBareHeader) {
    xZipPacker p;
    p.beginPack(100);
    EXPECT_EQ(p.endPack(), 44u);
    EXPECT_EQ(p.header()->totalSize, 44u);
    EXPECT_TRUE(p.header()->isValid());

    xUnPack u;
    const xDataBuffer& image = p.data();
    EXPECT_EQ(u.setData(image.data_, image.size), nullptr);
    EXPECT_EQ(u.error(), "");  // stored, but nothing to point at
    EXPECT_EQ(u.image().size, 44u);
    TempFolder t;
    EXPECT_EQ(u.unpackTo("e.spk", t.path(), true), 0u);
    EXPECT_EQ(u.error(), G("压缩包数据无效"));
}

TEST(xZipPacker, LongNamesAreCutTo127) {
    xZipPacker p;
    p.beginPack(0);
    const std::string longName(200, 'n');
    p.addFile("a\\b/" + longName, "x", 1);
    p.endPack();
    EXPECT_EQ(std::string(p.entries()[0].name), std::string(127, 'n'));
    EXPECT_EQ(p.entries()[0].name[127], 0);
}

TEST(xZipPacker, NameThatCannotBeFormedIsRefused) {
    const std::string tooLong = "d\\" + std::string(258, 'n');  // 260 characters
    for (const std::string& name : {tooLong, std::string()}) {
        xZipPacker p;
        p.beginPack(0);
        EXPECT_EQ(p.addFile(name, "abc", 3), 0u) << name.size();
        EXPECT_EQ(p.error(), G("文件名【") + name + G("】无效，不能加入压缩包")) << name.size();
        EXPECT_TRUE(p.entries().empty()) << name.size();
    }
    // 259 characters are still a path: its last part is the name.
    xZipPacker p;
    p.beginPack(0);
    EXPECT_GT(p.addFile("d\\" + std::string(257, 'n'), "abc", 3), 0u) << p.error();
    ASSERT_EQ(p.entries().size(), 1u);
    EXPECT_EQ(std::string(p.entries()[0].name), std::string(127, 'n'));
}

TEST(xZipPacker, FlagSettersActOnTheCurrentHeader) {
    xZipPacker p;
    p.setRelativeFlag(7);  // before beginPack: the next package does not see it
    p.beginPack(0);
    EXPECT_EQ(p.header()->relativeFlag, 0);
    p.addFile("a", "abc", 3);
    p.endPack();
    const xMD5Digest before = p.md5();
    p.setRelativeFlag(1);  // after endPack: the image changes, its MD5 field does not
    p.setUnpackFlag(3);
    EXPECT_EQ(p.md5(), before);
    const PackHeader h = PackHeader::from(p.data().data_);
    EXPECT_EQ(h.relativeFlag, 1);
    EXPECT_EQ(h.unpackFlag, 3);
}

TEST(xZipPacker, MisuseTexts) {
    xZipPacker p;
    EXPECT_EQ(p.addFile("a", "x", 1), 0u);
    EXPECT_EQ(p.error(), G("未调用beginPack()"));
    xDataBuffer buf;
    EXPECT_EQ(p.addBuffer("a", buf), 0u);
    EXPECT_EQ(p.error(), G("未调用beginPack()"));
    EXPECT_EQ(p.addStream(static_cast<xInStream*>(nullptr)), 0u);
    EXPECT_EQ(p.error(), G("未调用beginPack()"));
    EXPECT_EQ(p.endPack(), 0u);
    EXPECT_EQ(p.error(), G("未调用beginPack()"));

    p.beginPack(0);
    EXPECT_EQ(p.error(), "");
    EXPECT_EQ(p.addStream(static_cast<xInStream*>(nullptr)), 0u);
    EXPECT_EQ(p.error(), G("文件流为空"));
    TempFolder t;
    writeOs(t.os("in.txt"), std::string("stream body"));
    xInStreamPtr in = makeFileStreamInStream(t.path("in.txt"));
    ASSERT_TRUE(in);
    in->close();
    EXPECT_EQ(p.addStream(in), 0u);
    EXPECT_EQ(p.error(), G("文件流【") + t.path("in.txt") + G("】无效"));
    EXPECT_EQ(p.write(static_cast<xOutStream*>(nullptr)), 0u);
    EXPECT_EQ(p.error(), G("未调用endPack()"));

    xInStreamPtr again = makeFileStreamInStream(t.path("in.txt"));
    EXPECT_GT(p.addStream(again), 0u);
    EXPECT_STREQ(p.entries()[0].name, "in.txt");
    p.endPack();
    EXPECT_EQ(p.write(static_cast<xOutStream*>(nullptr)), 0u);
    EXPECT_EQ(p.error(), G("文件流未空"));
    xOutStreamPtr out = makeFileStreamOutStream(t.path("out.spk"));
    ASSERT_TRUE(out);
    EXPECT_EQ(p.write(out), p.data().size);
    out->close();
    xInStreamPtr back = makeFileStreamInStream(t.path("out.spk"));
    EXPECT_EQ(readPackMD5(back), p.md5());
}

TEST(xZipPacker, AddStreamTakesTheRestUnderItsFileName) {
    TempFolder t;
    writeOs(t.os("in.txt"), std::string("header:body of the file"));
    xInStreamPtr in = makeFileStreamInStream(t.path("in.txt"));
    ASSERT_TRUE(in);
    char skipped[7];
    ASSERT_EQ(in->read(skipped, 7), 7u);
    xZipPacker p;
    p.beginPack(0);
    EXPECT_GT(p.addStream(in), 0u) << p.error();
    ASSERT_GT(p.endPack(), 44u);
    ASSERT_EQ(p.entries().size(), 1u);
    EXPECT_STREQ(p.entries()[0].name, "in.txt");  // the stream's name without folders
    EXPECT_EQ(p.entries()[0].fileSize, 16u);
    xUnPack u;
    ASSERT_NE(u.setData(p.data().data_, p.data().size), nullptr) << u.error();
    xDataBuffer out;
    ASSERT_NE(u.extract(out, 0), nullptr) << u.error();
    EXPECT_EQ(bytesOf(out), "body of the file");
}

TEST(xZipPacker, RefusesEntryThatNoReaderWouldAccept) {
    // 65535 entries read back; a 65536th would wrap the 16-bit count.
    xZipPacker p;
    p.beginPack(0);
    for (int i = 0; i < 65535; ++i) p.addFile("f", nullptr, 0);
    EXPECT_EQ(p.error(), "");
    p.addFile("g", nullptr, 0);
    EXPECT_NE(p.error(), "");
    EXPECT_EQ(p.entries().size(), 65535u);
    ASSERT_GT(p.endPack(), 44u);
    xUnPack u;
    ASSERT_NE(u.setData(p.data().data_, p.data().size), nullptr) << u.error();
    u.loadIndex();
    EXPECT_EQ(u.entries().size(), 65535u);
}

TEST(ZlibWrappers, Texts) {
    std::string error = "old";
    char out[16];
    EXPECT_EQ(uncompressBlock(out, 16, nullptr, 4, error), 0u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(uncompressBlock(nullptr, 16, "abcd", 4, error), 0u);
    EXPECT_EQ(error, G("目标数据缓存大小无效"));
    EXPECT_EQ(uncompressBlock(out, 0, "abcd", 4, error), 0u);
    EXPECT_EQ(error, G("目标数据缓存大小无效"));
    EXPECT_EQ(uncompressBlock(out, 16, "abcd", 4, error), 0u);
    EXPECT_EQ(error, G("压缩失败"));

    const std::vector<uint8_t> z = deflate("hello");
    EXPECT_EQ(uncompressBlock(out, 5, z.data(), uint32_t(z.size()), error), 5u);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(error, "");
    // A stream that ends before filling the destination is refused.
    EXPECT_EQ(uncompressBlock(out, 6, z.data(), uint32_t(z.size()), error), 0u);
    EXPECT_EQ(error, G("压缩失败"));
    EXPECT_EQ(uncompressBlock(out, 4, z.data(), uint32_t(z.size()), error), 0u);
    // Cut short.
    EXPECT_EQ(uncompressBlock(out, 5, z.data(), uint32_t(z.size() - 3), error), 0u);

    xDataBuffer buf;
    const int n = compressBuffer(buf, "hello", 5);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.data_, buf.data_ + buf.size), z);
}

// Damaged streams are refused where zlib's uncompress refuses them, and what zlib
// accepts inflates to the same bytes: every single-bit flip, every cut and a few bytes
// added after the end of a stored, two fixed-code and a dynamic-code stream, each asked
// for its own length and one byte less and more. The one leniency: a length code 285
// turned into 286 or 287 (codes no encoder writes) still means a match of 258 bytes, so
// such a stream inflates to exactly the packed bytes and passes its Adler-32; zlib
// refuses it. Nothing that inflates to other bytes than were packed gets through.
TEST(ZlibWrappers, DamagedStreamsMeetZlibsVerdict) {
    auto properties = [](bool varied) {
        std::string text;
        for (int i = 0; i < 120; ++i)
            text += "<Property Name=\"k" + std::to_string(i % 7) + "\" Value=\"" +
                    (varied ? std::to_string(i * 37 % 1000) : std::string("0.5")) + "\"/>\n";
        return text;
    };
    const std::string noise = testsupport::noiseBytes(300);
    const struct Stream {
        const char* what;
        std::string bytes;
        int blockType;  // of the first block: 0 stored, 1 fixed codes, 2 dynamic codes
    } streams[] = {
        {"short, fixed codes", "hello, hello", 1},
        {"258-byte matches, fixed codes", properties(false), 1},
        {"dynamic codes", properties(true), 2},
        {"stored", noise, 0},
    };

    size_t accepted = 0, refused = 0, lenient = 0;
    for (const Stream& s : streams) {
        const std::vector<uint8_t> good = deflate(s.bytes);
        ASSERT_EQ((good[2] >> 1) & 3, s.blockType) << s.what;
        std::vector<std::vector<uint8_t>> damaged;
        for (size_t bit = 0; bit < good.size() * 8; ++bit) {
            damaged.push_back(good);
            damaged.back()[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        for (size_t n = 1; n < good.size(); ++n) damaged.emplace_back(good.begin(), good.begin() + long(n));
        for (const std::string& tail : {std::string(1, '\0'), std::string("garbage"), std::string("\x78\x9c")}) {
            damaged.push_back(good);
            damaged.back().insert(damaged.back().end(), tail.begin(), tail.end());
        }
        const uint32_t size = uint32_t(s.bytes.size());
        for (const uint32_t length : {size - 1, size, size + 1}) {
            for (size_t i = 0; i < damaged.size(); ++i) {
                const std::vector<uint8_t>& in = damaged[i];
                std::vector<uint8_t> byZlib(length), ours(length);
                uLongf produced = length;
                const bool zlibTakes =
                    uncompress(byZlib.data(), &produced, in.data(), uLong(in.size())) == Z_OK && produced == length;
                std::string error = "old";
                const uint32_t r = uncompressBlock(ours.data(), length, in.data(), uint32_t(in.size()), error);
                if (zlibTakes) {
                    ASSERT_EQ(r, length) << s.what << " case " << i;
                    EXPECT_EQ(error, "");
                    EXPECT_EQ(ours, byZlib) << s.what << " case " << i;
                    ++accepted;
                } else if (r) {
                    ASSERT_EQ(length, size) << s.what << " case " << i;
                    ASSERT_EQ(std::string(ours.begin(), ours.end()), s.bytes) << s.what << " case " << i;
                    ++lenient;
                } else {
                    EXPECT_EQ(error, G("压缩失败")) << s.what << " case " << i;
                    ++refused;
                }
            }
        }
    }
    EXPECT_GT(accepted, 3u);
    EXPECT_GT(refused, 10000u);
    EXPECT_LT(lenient, 40u);
}

TEST(xUnPack, SetDataRefusals) {
    const std::vector<uint8_t> good = pack({{"a", "abc"}});
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"43 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 43), G("压缩包数据太小")});
    {
        auto v = good;
        v[0] ^= 1;
        cases.push_back({"magic", v, G("压缩包包头信息无效")});
    }
    {
        auto v = good;
        v.push_back(0);
        cases.push_back({"longer than total size", v, G("压缩包包头信息无效")});
    }
    {
        auto v = good;
        PackHeader h = headerOf(v);
        h.indexSize += 1;
        std::memcpy(v.data(), &h, 44);
        cases.push_back({"index size not count x 144", v, G("压缩包包头信息无效")});
    }
    {
        auto v = good;
        PackHeader h = headerOf(v);
        h.compressedIndexSize = 0xFFFFFFF0u;  // 44 + this wraps in 32 bits
        std::memcpy(v.data(), &h, 44);
        cases.push_back({"wrapping sum", v, G("压缩包包头信息无效")});
    }
    for (const Case& c : cases) {
        xUnPack u;
        EXPECT_EQ(u.setData(c.image.data(), uint32_t(c.image.size())), nullptr) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
        EXPECT_FALSE(u.isValid()) << c.what;
        // Taking a refused body over leaves it with its owner, whole.
        xDataBuffer body;
        body.append(c.image.data(), uint32_t(c.image.size()));
        EXPECT_EQ(u.takeBuffer(body), nullptr) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
        EXPECT_EQ(bytesOf(body), std::string(c.image.begin(), c.image.end())) << c.what;
    }
    xUnPack u;
    EXPECT_EQ(u.setData(nullptr, 100), nullptr);
    EXPECT_EQ(u.error(), G("压缩包数据太小"));
    // A whole package changes hands: the unpacker holds it, the buffer is left empty.
    xDataBuffer body;
    body.append(good.data(), uint32_t(good.size()));
    const uint8_t* storage = body.data_;
    ASSERT_NE(u.takeBuffer(body), nullptr) << u.error();
    EXPECT_TRUE(u.isValid());
    EXPECT_EQ(u.image().data_, storage);
    EXPECT_EQ(bytesOf(u.image()), std::string(good.begin(), good.end()));
    EXPECT_EQ(body.size, 0u);
    EXPECT_EQ(body.data_, nullptr);
}

TEST(xUnPack, LoadStreamAndSave) {
    TempFolder t;
    const std::vector<uint8_t> image = pack({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    writeOs(t.os("p.spk"), image);
    writeOs(t.os("short.spk"), std::vector<uint8_t>(image.begin(), image.end() - 1));
    writeOs(t.os("tiny.spk"), std::vector<uint8_t>(image.begin(), image.begin() + 20));

    xUnPack u;
    ASSERT_NE(u.loadStream(makeFileStreamInStream(t.path("p.spk"))), nullptr) << u.error();
    EXPECT_TRUE(u.isValid());
    EXPECT_EQ(u.header()->entryCount, 2);

    EXPECT_EQ(u.loadStream(makeFileStreamInStream(t.path("short.spk"))), nullptr);
    EXPECT_EQ(u.error(), G("压缩包【") + t.path("short.spk") + G("】包头信息无效"));
    EXPECT_EQ(u.loadStream(makeFileStreamInStream(t.path("tiny.spk"))), nullptr);
    EXPECT_EQ(u.error(), G("数据流【") + t.path("tiny.spk") + G("】长度不够"));
    EXPECT_EQ(u.loadStream(static_cast<xInStream*>(nullptr)), nullptr);
    EXPECT_EQ(u.error(), G("打开输入流【】失败"));
    EXPECT_EQ(u.saveTo(makeFileStreamOutStream(t.path("x.spk"))), 0u);
    EXPECT_EQ(u.error(), G("压缩包数据无效"));

    ASSERT_NE(u.setData(image.data(), uint32_t(image.size())), nullptr);
    EXPECT_EQ(u.saveTo(static_cast<xOutStream*>(nullptr)), 0u);
    EXPECT_EQ(u.error(), G("打开输出流【】失败"));
    {
        xOutStreamPtr out = makeFileStreamOutStream(t.path("copy.spk"));
        EXPECT_EQ(u.saveTo(out), image.size());
    }
    EXPECT_EQ(readOs(t.os("copy.spk")), std::string(image.begin(), image.end()));
}

TEST(xUnPack, ExtractRefusals) {
    const std::vector<uint8_t> hello = deflate("hello");
    const uint32_t hs = uint32_t(hello.size());
    struct Case {
        const char* what;
        PackEntry e;
        std::string error;
    } cases[] = {
        {"type 2", entry("a", 0, hs, 5, 2), G("抽取rcd解压数据失败：rcd头信息无效")},
        {"offset at 2^30", entry("a", 0x40000000u, hs, 5), G("抽取rcd解压数据失败：rcd头信息无效")},
        {"body past the data area", entry("a", 1, hs, 5), G("抽取rcd解压数据失败：压缩数据越界")},
        {"wrapping offset", entry("a", 0x3FFFFFFFu, 0x3FFFFFFFu, 5), G("抽取rcd解压数据失败：压缩数据越界")},
        {"inflates to fewer bytes", entry("a", 0, hs, 6), G("压缩失败")},
        {"inflates to more bytes", entry("a", 0, hs, 4), G("压缩失败")},
        {"claims more than deflate can give", entry("a", 0, hs, 0x3FFFFFFFu), G("压缩失败")},
        {"bytes claimed without a body", entry("a", 0, 0, 5), G("压缩失败")},
    };
    for (const Case& c : cases) {
        xUnPack u;
        load(u, craft({c.e}, hello));
        xDataBuffer out;
        out.append("junk", 4);
        EXPECT_EQ(u.extract(out, 0), nullptr) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
        EXPECT_EQ(out.size, 0u) << c.what;
    }
    xUnPack u;
    load(u, craft({entry("a", 0, hs, 5)}, hello));
    xDataBuffer out;
    EXPECT_EQ(u.extract(out, 1), nullptr);
    EXPECT_EQ(u.error(), G("抽取rcd解压数据失败：索引越界"));
    ASSERT_NE(u.extract(out, 0), nullptr);
    EXPECT_EQ(bytesOf(out), "hello");
}

TEST(xUnPack, DamagedIndex) {
    std::vector<uint8_t> image = pack({{"a", "abc"}, {"b", "def"}});
    PackHeader h = headerOf(image);
    // Claim one entry more than the index holds: the inflated index is too short.
    h.entryCount = 3;
    h.indexSize = 3 * 144;
        h.unpackedSize += 144;
    std::memcpy(image.data(), &h, 44);
    xUnPack u;
    load(u, image);
    u.loadIndex();
    EXPECT_TRUE(u.entries().empty());
    EXPECT_EQ(u.error(), G("解压数据失败"));
    xDataBuffer out;
    EXPECT_EQ(u.extract(out, 0), nullptr);  // not decoded again
    EXPECT_EQ(u.error(), G("抽取rcd解压数据失败：索引越界"));
    // Unpacking it fails with the decoding's text, also when the failed decoding
    // happened on an earlier call.
    TempFolder t;
    EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 0u);
    EXPECT_EQ(u.error(), G("解压数据失败"));
    xUnPack fresh;
    load(fresh, image);
    EXPECT_EQ(fresh.unpackTo("p.spk", t.path(), true), 0u);
    EXPECT_EQ(fresh.error(), G("解压数据失败"));
}

class UnpackTo : public ::testing::Test {
protected:
    TempFolder t;
};

TEST_F(UnpackTo, WholeOrExtracted) {
    const std::vector<uint8_t> image = pack({{"a.txt", "0123456789"}, {"b.txt", ""}}, 1, 0);
    xUnPack u;
    load(u, image);
    EXPECT_EQ(u.unpackTo("sub\\keep.spk", t.path(), false), 1u) << u.error();
    EXPECT_EQ(readOs(t.os("sub/keep.spk")), std::string(image.begin(), image.end()));
    EXPECT_FALSE(fs::exists(t.os("sub/a.txt")));

    EXPECT_EQ(u.unpackTo("sub\\keep.spk", t.path(), true), 2u) << u.error();
    EXPECT_EQ(readOs(t.os("sub/a.txt")), "0123456789");
    EXPECT_TRUE(fs::exists(t.os("sub/b.txt")));
    EXPECT_EQ(fs::file_size(t.os("sub/b.txt")), 0u);
    EXPECT_EQ(u.error(), "");
}

TEST_F(UnpackTo, RelativeFlagPlacesFiles) {
    const struct Case {
        uint16_t flag;
        const char* where;
    } cases[] = {{0, "x/pack/f.txt"}, {1, "x/f.txt"}, {2, "x/pack/f.txt"}};
    for (const Case& c : cases) {
        TempFolder g;
        xUnPack u;
        load(u, pack({{"f.txt", "data"}}, c.flag, 1));
        // The folder is given without its final backslash, as callers often do.
        std::string folder = g.path();
        folder.pop_back();
        EXPECT_EQ(u.unpackTo("x\\pack.spk", folder, false), 1u) << u.error();
        EXPECT_EQ(readOs(g.os(c.where)), "data") << c.flag;
    }
}

TEST_F(UnpackTo, HostileNamesStayInside) {
    fs::create_directories(t.os("game"));
    writeOs(t.os("outside.txt"), std::string("precious"));
    // A link planted where an entry will be written must be replaced, not followed.
    fs::create_symlink(t.os("outside.txt"), t.os("game/link.txt"));
    auto filesBelow = [&] {
        size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(t.os())) files += e.is_regular_file() && !e.is_symlink();
        return files;
    };
    // A refused name fails its whole package: the good entry beside it stays out too.
    for (const char* name : {"..", "..\\outside.txt", "../outside.txt", "a/../../outside.txt", "C:outside.txt",
                             "/tmp/abs.txt", "", "."}) {
        xUnPack u;
        load(u, craftFiles({{"ok.txt", "fine"}, {name, "x"}}));
        EXPECT_EQ(u.unpackTo("p.spk", t.path("game"), true), 0u) << name;
        EXPECT_NE(u.error().find(G("打开输出流失败【")), std::string::npos) << name;
        EXPECT_FALSE(fs::exists(t.os("game/ok.txt"))) << name;
        EXPECT_EQ(filesBelow(), 1u) << name;  // outside.txt
    }
    EXPECT_EQ(readOs(t.os("outside.txt")), "precious");
    EXPECT_FALSE(fs::exists("/tmp/abs.txt"));

    xUnPack u;
    load(u, craftFiles({{"link.txt", "linked"}, {"ok.txt", "fine"}}));
    EXPECT_EQ(u.unpackTo("p.spk", t.path("game"), true), 2u) << u.error();
    EXPECT_EQ(readOs(t.os("outside.txt")), "precious");
    EXPECT_EQ(readOs(t.os("game/ok.txt")), "fine");
    EXPECT_FALSE(fs::is_symlink(t.os("game/link.txt")));
    EXPECT_EQ(readOs(t.os("game/link.txt")), "linked");
    EXPECT_EQ(filesBelow(), 3u);  // outside.txt, ok.txt, link.txt

    // The package name itself may carry folders but not leave the target.
    for (const char* name : {"..\\p.spk", "a\\..\\..\\p.spk", "\\p.spk", "C:\\p.spk"}) {
        EXPECT_EQ(u.unpackTo(name, t.path("game"), true), 0u) << name;
        EXPECT_NE(u.error(), "") << name;
    }

    // Nor may the folder named after the package (relative flag 0) be "." or "..".
    for (const char* name : {"..spk", "...spk", " .. .spk", "sub\\...spk"}) {
        xUnPack named;
        load(named, pack({{"named.txt", "x"}}, 0, 1));
        EXPECT_EQ(named.unpackTo(name, t.path("game"), true), 0u) << name;
        EXPECT_EQ(named.error(), G("压缩包名称【") + name + G("】无效")) << name;
        EXPECT_EQ(filesBelow(), 3u) << name;
    }
}

TEST_F(UnpackTo, NameWithoutNulIsCutTo127LikeTheArchiveView) {
    const std::string full = std::string(127, 'q') + 'Z';
    const std::vector<uint8_t> image = craftFiles({{full, "body"}});
    xUnPack u;
    load(u, image);
    EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 1u) << u.error();
    EXPECT_EQ(readOs(t.os(full.substr(0, 127))), "body");
    EXPECT_FALSE(fs::exists(t.os(full)));

    // The archive view over the same image knows the entry by the same name.
    writeOs(t.os("p.spk"), std::string(image.begin(), image.end()));
    xZipArchive archive;
    ASSERT_TRUE(archive.open(t.path("p.spk")));
    ASSERT_EQ(archive.entries().size(), 1u);
    EXPECT_EQ(archive.entries()[0].name, full.substr(0, 127));
    std::unique_ptr<xInStream> s(archive.openFile(full.substr(0, 127)));
    EXPECT_TRUE(s) << archive.lastError();
}

namespace {

// The names in a folder (system path), sorted.
std::vector<std::string> folderNames(const std::string& os) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(os)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// A package is unpacked whole or not at all: when one file cannot be written, none of
// the others replaces what was there, and no temporary is left.
TEST_F(UnpackTo, FailedWriteLeavesEveryOldFile) {
    const std::string bigBody(1 << 20, 'b');
    const struct Case {
        const char* what;
        bool folderInTheWay;  // else: files may grow to 64 KiB only
        const char* text;
        const char* failing;
        int reason;  // the system's, named after the file
    } cases[] = {
        {"disk full", false, "向输出流输出数据失败【", "big.bin", EFBIG},
        {"folder in the way", true, "打开输出流失败【", "taken.txt", EISDIR},
    };
    for (const Case& c : cases) {
        TempFolder g;
        writeOs(g.os("a.txt"), std::string("old a"));
        writeOs(g.os("big.bin"), std::string("old big"));
        if (c.folderInTheWay) fs::create_directories(g.os("taken.txt"));
        xUnPack u;
        load(u, pack({{"a.txt", "new a"},
                      {"small.txt", "s"},
                      {c.folderInTheWay ? "taken.txt" : "big.bin", bigBody},
                      {"last.txt", "l"}}));

        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit limit = old;
        limit.rlim_cur = 64 * 1024;
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (!c.folderInTheWay) setrlimit(RLIMIT_FSIZE, &limit);
        const uint32_t written = u.unpackTo("p.spk", g.path(), true);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);

        EXPECT_EQ(written, 0u) << c.what;
        EXPECT_EQ(u.error(), G(c.text) + g.path(c.failing) + G("】：") + std::strerror(c.reason) + " ") << c.what;
        EXPECT_EQ(readOs(g.os("a.txt")), "old a") << c.what;
        EXPECT_EQ(readOs(g.os("big.bin")), "old big") << c.what;
        const std::vector<std::string> expected =
            c.folderInTheWay ? std::vector<std::string>{"a.txt", "big.bin", "taken.txt"}
                             : std::vector<std::string>{"a.txt", "big.bin"};
        EXPECT_EQ(folderNames(g.os()), expected) << c.what;

        // Once the obstacle is gone, the same package goes in whole.
        if (c.folderInTheWay) fs::remove(g.os("taken.txt"));
        EXPECT_EQ(u.unpackTo("p.spk", g.path(), true), 4u) << c.what << u.error();
        EXPECT_EQ(readOs(g.os("a.txt")), "new a") << c.what;
    }
}

// One entry that cannot be written whole (a damaged stream, a body outside the data
// area, sizes that disagree, an unsafe name) fails the whole package: the old files
// stay and nothing of the package is put in place. An entry named twice keeps its last
// copy.
TEST_F(UnpackTo, EntryNotWrittenWholeFailsThePackage) {
    const std::string goodText = "new good";
    std::string badText;
    for (int i = 0; badText.size() < 5000; ++i) badText += "line " + std::to_string(i) + "\n";
    const std::vector<uint8_t> good = deflate(goodText);
    const std::vector<uint8_t> bad = deflate(badText);
    std::vector<uint8_t> damaged = bad;
    damaged.back() ^= 0x5A;  // the checksum at the stream's end
    const uint32_t at = uint32_t(good.size()), gs = uint32_t(goodText.size()), bs = uint32_t(badText.size());
    const struct Case {
        const char* what;
        PackEntry second;
        const std::vector<uint8_t>* body;
        const char* error;  // empty: the package goes in
    } cases[] = {
        {"damaged stream", entry("bad.txt", at, uint32_t(bad.size()), bs), &damaged, "压缩失败"},
        {"body outside", entry("bad.txt", at + 4096, uint32_t(bad.size()), bs), &bad,
         "抽取rcd解压数据失败：压缩数据越界"},
        {"sizes disagree", entry("bad.txt", at, uint32_t(bad.size()), bs + 1), &bad, "压缩失败"},
        {"unsafe name", entry("..\\bad.txt", at, uint32_t(bad.size()), bs), &bad, "打开输出流失败【"},
        {"named twice", entry("good.txt", at, uint32_t(bad.size()), bs), &bad, ""},
    };
    for (const Case& c : cases) {
        TempFolder g;
        writeOs(g.os("good.txt"), std::string("old good"));
        std::vector<uint8_t> data = good;
        data.insert(data.end(), c.body->begin(), c.body->end());
        xUnPack u;
        load(u, craft({entry("good.txt", 0, uint32_t(good.size()), gs), c.second}, data));
        const uint32_t written = u.unpackTo("p.spk", g.path(), true);
        if (*c.error) {
            EXPECT_EQ(written, 0u) << c.what;
            EXPECT_NE(u.error().find(G(c.error)), std::string::npos) << c.what << ": " << u.error();
            EXPECT_EQ(readOs(g.os("good.txt")), "old good") << c.what;
            EXPECT_EQ(folderNames(g.os()), std::vector<std::string>{"good.txt"}) << c.what;
        } else {
            EXPECT_EQ(written, 1u) << c.what << u.error();
            EXPECT_EQ(readOs(g.os("good.txt")), badText) << c.what;
            EXPECT_EQ(folderNames(g.os()), std::vector<std::string>{"good.txt"}) << c.what;
        }
    }
}

// A rename into place fails during the commit (an old file that cannot be replaced, in
// the middle or last): the files already placed are put back as they were (the old file
// again, or none where there was none), nothing is left aside, and the package counts
// as not written.
TEST_F(UnpackTo, FailedRenamePutsEveryFileBack) {
    writeOs(t.os("a.txt"), std::string("old a"));
    writeOs(t.os("b.txt"), std::string("old b"));
    qoztest::ImmutableFile immutable(t.os("b.txt"));
    if (!immutable.ok()) GTEST_SKIP() << "no immutable files here";
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"a.txt", "b.txt", "c.txt"}, std::vector<std::string>{"a.txt", "c.txt", "b.txt"}}) {
        SCOPED_TRACE(order.back());
        std::vector<File> files;
        for (const std::string& name : order) files.push_back({name, "new " + name});
        xUnPack u;
        load(u, pack(files));
        EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 0u);
        EXPECT_EQ(u.error(), G("向输出流输出数据失败【") + t.path("b.txt") + G("】：") + std::strerror(EPERM) + " ");
        EXPECT_EQ(readOs(t.os("a.txt")), "old a");
        EXPECT_EQ(readOs(t.os("b.txt")), "old b");
        EXPECT_EQ(fs::hard_link_count(t.os("a.txt")), 1u);
        EXPECT_EQ(folderNames(t.os()), (std::vector<std::string>{"a.txt", "b.txt"}));
    }
}

// Temporaries left by a process killed while writing are removed by the next write into
// their folder; those of living processes, and names not of our making, stay.
TEST_F(UnpackTo, StaleTemporariesOfDeadWritersAreRemoved) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string deadTemp = ".qoz-new." + std::to_string(dead) + ".Ab12Cd";
    const std::string liveTemp = ".qoz-new." + std::to_string(getppid()) + ".Ab12Cd";
    const std::vector<std::string> kept = {".qoz-new.Ab12Cd", ".qoz-new.x.Ab12Cd", liveTemp};
    writeOs(t.os(deadTemp), std::string("half"));
    for (const std::string& n : kept) writeOs(t.os(n), std::string("other"));

    xUnPack u;
    load(u, pack({{"a.txt", "a"}}));
    EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 1u) << u.error();
    std::vector<std::string> expected = kept;
    expected.push_back("a.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(t.os()), expected);
}

TEST(PackReaders, ReadInt32AndPackMD5) {
    TempFolder t;
    const std::vector<uint8_t> image = pack({{"a", "abc"}});
    writeOs(t.os("p.spk"), image);
    writeOs(t.os("three"), std::string("abc"));
    auto other = image;
    other[0] = 0;
    writeOs(t.os("other.spk"), other);

    EXPECT_EQ(readInt32(makeFileStreamInStream(t.path("p.spk"))), kPackMagic);
    EXPECT_EQ(readInt32(makeFileStreamInStream(t.path("three"))), 0xFFFFFFFFu);
    EXPECT_EQ(readInt32(static_cast<xInStream*>(nullptr)), 0xFFFFFFFFu);

    EXPECT_EQ(readPackMD5(makeFileStreamInStream(t.path("p.spk"))), xMD5Digest(image.data() + 4));
    EXPECT_TRUE(readPackMD5(makeFileStreamInStream(t.path("other.spk"))).isZero());
    EXPECT_TRUE(readPackMD5(makeFileStreamInStream(t.path("three"))).isZero());
    EXPECT_TRUE(readPackMD5(static_cast<xInStream*>(nullptr)).isZero());
}

// An image in memory is read only as far as its size: a cut header (the digest itself
// whole at 20 bytes, the header not) gives zero, as a foreign magic does.
TEST(PackReaders, PackMD5OfAnImageInMemory) {
    const std::vector<uint8_t> image = pack({{"a", "abc"}});
    const xMD5Digest digest(image.data() + 4);
    ASSERT_FALSE(digest.isZero());
    struct Case { size_t size; bool found; };
    const Case cases[] = {{0, false}, {3, false}, {20, false}, {43, false}, {44, true}, {image.size(), true}};
    for (const Case& c : cases) {
        // A copy of exactly that many bytes, so a read past it is a read past the block.
        const std::vector<uint8_t> cut(image.begin(), image.begin() + std::ptrdiff_t(c.size));
        EXPECT_EQ(readPackMD5(cut.data(), cut.size()), c.found ? digest : xMD5Digest()) << c.size;
    }
    auto other = image;
    other[0] = 0;
    EXPECT_TRUE(readPackMD5(other.data(), other.size()).isZero());
    EXPECT_TRUE(readPackMD5(nullptr, 44).isZero());
}

namespace {

// The older layout: 36-byte header, uncompressed entries, raw bodies.
std::vector<uint8_t> oldPackage(const std::vector<File>& files, uint16_t relativeFlag,
                                uint16_t unpackFlag, uint32_t field24 = 36) {
    std::vector<uint8_t> b(36, 0);
    b[0] = 'O';
    std::memcpy(b.data() + 24, &field24, 4);
    std::memcpy(b.data() + 28, &relativeFlag, 2);
    std::memcpy(b.data() + 30, &unpackFlag, 2);
    const uint16_t count = uint16_t(files.size());
    std::memcpy(b.data() + 32, &count, 2);
    for (const File& f : files) {
        uint8_t e[144] = {};
        const uint32_t size = uint32_t(f.bytes.size());
        std::memcpy(e + 8, &size, 4);
        std::memcpy(e + 12, f.name.data(), std::min<size_t>(f.name.size(), 128));
        b.insert(b.end(), e, e + 144);
    }
    for (const File& f : files) b.insert(b.end(), f.bytes.begin(), f.bytes.end());
    return b;
}

} // namespace

TEST(UpgradePack, CurrentPackageUntouched) {
    TempFolder t;
    const std::vector<uint8_t> image = pack({{"a", "abc"}});
    writeOs(t.os("p.spk"), image);
    const auto before = fs::last_write_time(t.os("p.spk"));
    EXPECT_TRUE(upgradePack(t.path("p.spk"), true));
    EXPECT_EQ(readOs(t.os("p.spk")), std::string(image.begin(), image.end()));
    EXPECT_EQ(fs::last_write_time(t.os("p.spk")), before);
    EXPECT_FALSE(upgradePack(t.path("missing.spk"), true));
}

TEST(UpgradePack, OldLayoutRewritten) {
    TempFolder t;
    // The name of the second entry fills all 128 bytes: byte 127 becomes its end.
    const std::string fullName(128, 'n');
    writeOs(t.os("old.spk"), oldPackage({{"a.txt", "alpha"}, {fullName, "beta"}, {"e", ""}}, 1, 3));
    ASSERT_TRUE(upgradePack(t.path("old.spk"), true));

    xUnPack u;
    ASSERT_NE(u.loadStream(makeFileStreamInStream(t.path("old.spk"))), nullptr) << u.error();
    EXPECT_TRUE(u.isValid());
    EXPECT_EQ(u.header()->relativeFlag, 1);
    EXPECT_EQ(u.header()->unpackFlag, 3);
    u.loadIndex();
    ASSERT_EQ(u.entries().size(), 3u);
    EXPECT_EQ(std::string(u.entries()[1].name), std::string(127, 'n'));
    xDataBuffer out;
    ASSERT_NE(u.extract(out, 0), nullptr);
    EXPECT_EQ(bytesOf(out), "alpha");
    ASSERT_NE(u.extract(out, 1), nullptr);
    EXPECT_EQ(bytesOf(out), "beta");
    // The result equals what the writer makes of the same files.
    EXPECT_EQ(readOs(t.os("old.spk")),
              [&] {
                  auto v = pack({{"a.txt", "alpha"}, {std::string(127, 'n'), "beta"}, {"e", ""}}, 1, 3);
                  return std::string(v.begin(), v.end());
              }());
}

TEST(UpgradePack, DamagedOldFiles) {
    const std::vector<File> files = {{"a", "alpha"}, {"b", "beta"}};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        auto v = oldPackage(files, 1, 1);
        v.pop_back();  // the last body runs past the end
        cases.push_back({"last body cut", v});
    }
    cases.push_back({"three bytes", {1, 2, 3}});
    cases.push_back({"header cut", std::vector<uint8_t>(30, 1)});
    cases.push_back({"field at 24 below 36", oldPackage(files, 1, 1, 35)});
    {
        auto v = oldPackage(files, 1, 1);
        v.resize(36 + 144 + 10);  // the entry table itself is cut
        cases.push_back({"table cut", v});
    }
    {
        auto v = oldPackage(files, 1, 1);
        const uint32_t huge = 0xFFFFFFF0u;  // position + size must not wrap
        std::memcpy(v.data() + 36 + 144 + 8, &huge, 4);
        cases.push_back({"wrapping body size", v});
    }
    for (const Case& c : cases) {
        for (bool remove : {false, true}) {
            TempFolder t;
            writeOs(t.os("old.spk"), c.bytes);
            EXPECT_FALSE(upgradePack(t.path("old.spk"), remove)) << c.what;
            EXPECT_EQ(fs::exists(t.os("old.spk")), !remove) << c.what;
            if (!remove) {
                EXPECT_EQ(readOs(t.os("old.spk")), std::string(c.bytes.begin(), c.bytes.end()))
                    << c.what;
            }
        }
    }
}

TEST_F(UnpackTo, FolderAndWholeFileFailures) {
    writeOs(t.os("file"), std::string("in the way"));
    fs::create_directories(t.os("g/keep.spk"));  // a folder where the package should go
    xUnPack u;
    load(u, pack({{"a.txt", "a"}}, 1, 0));
    EXPECT_EQ(u.unpackTo("p.spk", t.path("file\\sub"), true), 0u);
    // The reason is told: a file in the way of the folder.
    EXPECT_EQ(u.error(), G("创建文件夹【") + t.path("file\\sub") + G("】失败：") + std::strerror(ENOTDIR));
    EXPECT_EQ(u.unpackTo("keep.spk", t.path("g"), false), 0u);
    EXPECT_EQ(u.error(), G("打开输出流失败：【") + t.path("g\\keep.spk") + G("】：") + std::strerror(EISDIR));
    // With relative flag 0 the target folder is named after the package.
    load(u, pack({{"a.txt", "a"}}, 0, 1));
    writeOs(t.os("g/pk"), std::string("a file named like the folder"));
    EXPECT_EQ(u.unpackTo("pk.spk", t.path("g"), false), 0u);
    EXPECT_EQ(u.error(), G("创建文件夹【") + t.path("g\\pk\\") + G("】失败：") + std::strerror(ENOTDIR));
}

namespace {

// A stream that takes or gives fewer bytes than asked.
class ShortOut : public xOutStream {
public:
    ShortOut() : xOutStream("short-out") {}
    bool isOpen() const override { return true; }
    uint32_t write(const void*, uint32_t n) override { return n / 2; }
    bool flush() override { return true; }
    bool close() override { return true; }
};

class ShortIn : public xInStream {
public:
    ShortIn() : xInStream("short-in") { size = 100; }
    bool isOpen() const override { return true; }
    uint32_t read(void* b, uint32_t n) override {
        std::memset(b, 'x', n / 2);
        return n / 2;
    }
    int skip(int32_t) override { return 0; }
    int seek(uint32_t) override { return 0; }
    uint32_t tell() override { return 0; }
    bool eof() override { return false; }
    void close() override {}
};

} // namespace

TEST(ShortStreams, ReportedWithTheirNames) {
    ShortOut out;
    ShortIn in;
    xUnPack u;
    load(u, pack({{"a", "abc"}}));
    EXPECT_EQ(u.saveTo(&out), 0u);
    EXPECT_EQ(u.error(), G("输出数据流【short-out】失败"));

    xZipPacker p;
    p.beginPack(0);
    EXPECT_EQ(p.addStream(&in), 0u);
    EXPECT_EQ(p.error(), G("读取文件流【short-in】失败"));
    EXPECT_TRUE(p.entries().empty());
    p.endPack();
    EXPECT_EQ(p.write(&out), 0u);
    EXPECT_EQ(p.error(), G("输出文件流【short-out】失败"));
}
