#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "dovo/xStream.h"
#include "dovo/xText.h"
#include "platform/os.h"
#include "support/child.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {
const std::string kZhUtf8 = "中文";
const std::string kZhGbk = GBK_TEXT("中文");


// Whether some descriptor of this process open on `osPath` lacks close-on-exec.
bool anyInheritableDescriptorOn(const std::string& osPath) {
    const fs::path target = fs::canonical(osPath);
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path p = fs::read_symlink(e.path(), ec);
        if (ec || p != target) continue;
        const int fd = std::stoi(e.path().filename().string());
        if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return true;
    }
    return false;
}
} // namespace

TEST(MemoryStream, ReadsInsideItsBlockOnly) {
    xMemoryInStream s(10, true);
    ASSERT_TRUE(s.isOpen());
    EXPECT_EQ(s.size, 10u);
    std::memcpy(const_cast<uint8_t*>(s.begin()), "0123456789", 10);
    char buf[128];
    EXPECT_EQ(s.read(buf, 4), 4u);
    EXPECT_EQ(s.tell(), 4u);
    EXPECT_FALSE(s.eof());
    EXPECT_EQ(s.read(buf, 100), 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_TRUE(s.eof());
    s.seek(20);
    EXPECT_EQ(s.read(buf, 4), 0u);
    s.seek(2);
    s.skip(-5);  // before the block: nothing is read from there
    EXPECT_EQ(s.read(buf, 4), 0u);
    s.skip(5);
    EXPECT_EQ(s.read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "23");
    EXPECT_EQ(s.read(nullptr, 2), 0u);

    // setBuffer frees the owned block first (the leak checker watches), then reads the
    // new one.
    static const char other[] = "abc";
    s.setBuffer(other, 3, false);
    EXPECT_EQ(s.size, 3u);
    EXPECT_EQ(s.tell(), 0u);
    EXPECT_EQ(s.read(buf, 10), 3u);
    s.close();
    EXPECT_FALSE(s.isOpen());
    s.close();  // twice: nothing

    xMemoryInStream empty;
    EXPECT_FALSE(empty.isOpen());
    EXPECT_EQ(empty.read(buf, 1), 0u);
    EXPECT_TRUE(empty.eof());
}

TEST(MemoryStream, DataBufferStreams) {
    xDataBufferPtrStream none(nullptr, true, "name");
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(none.name, "");
    EXPECT_EQ(none.dataBuffer(), nullptr);

    xDataBuffer emptyBuf;
    xDataBufferPtrStream overEmpty(&emptyBuf, false, "e");
    EXPECT_FALSE(overEmpty.isOpen());
    EXPECT_EQ(overEmpty.dataBuffer(), &emptyBuf);

    auto* owned = new xDataBuffer;
    owned->append("hello", 5);
    {
        xDataBufferPtrStream s(owned, true, "h");  // deletes the buffer at the end
        EXPECT_TRUE(s.isOpen());
        EXPECT_EQ(s.name, "h");
        EXPECT_EQ(s.size, 5u);
        xDataBuffer all;
        EXPECT_EQ(s.readToBuffer(all), 5u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(all.data()), all.size), "hello");
        EXPECT_EQ(s.readToBuffer(all), 0u);  // at its size: nothing appended
        EXPECT_EQ(all.size, 5u);
    }

    xDataBufferStream ds(4, "entry");
    ASSERT_TRUE(ds.isOpen());
    ASSERT_NE(ds.dataBuffer(), nullptr);
    EXPECT_EQ(ds.dataBuffer()->size, 4u);
    std::memcpy(ds.dataBuffer()->data(), "wxyz", 4);  // the maker fills it
    char buf[8];
    EXPECT_EQ(ds.read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "wxyz");
    xDataBufferStream zero(0, "z");
    EXPECT_FALSE(zero.isOpen());
}

TEST(FileStreams, GbkNamesThroughEveryOpener) {
    TempFolder tmp;
    const std::string path = tmp.path(kZhGbk + "\\" + kZhGbk + ".dat");
    fs::create_directory(tmp.os(kZhUtf8));
    writeOsFile(tmp.os(kZhUtf8 + "/" + kZhUtf8 + ".dat"), std::string("0123456789", 10));

    for (int handle = 0; handle < 2; ++handle) {
        SCOPED_TRACE(handle ? "file handle" : "file stream");
        xInStreamPtr s = handle ? makeFileHandleInStream(path) : makeFileStreamInStream(path);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->isOpen());
        EXPECT_EQ(s->name, path);
        EXPECT_EQ(s->size, 10u);
        EXPECT_FALSE(anyInheritableDescriptorOn(tmp.os(kZhUtf8 + "/" + kZhUtf8 + ".dat")));
        char buf[16];
        EXPECT_EQ(s->read(buf, 4), 4u);
        EXPECT_EQ(s->tell(), 4u);
        s->skip(2);
        EXPECT_EQ(s->read(buf, 2), 2u);
        EXPECT_EQ(std::string(buf, 2), "67");
        s->seek(1);
        xDataBuffer rest;
        rest.append(">", 1);
        EXPECT_EQ(s->readToBuffer(rest), 9u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rest.data()), rest.size), ">123456789");
        EXPECT_EQ(s->read(buf, 1), 0u);
        EXPECT_TRUE(s->eof());
        s->close();
        EXPECT_FALSE(s->isOpen());
        s->close();
        EXPECT_EQ(s->read(buf, 1), 0u);  // harmless after close
    }

    for (int handle = 0; handle < 2; ++handle) {
        SCOPED_TRACE(handle ? "file handle" : "file stream");
        const std::string out = tmp.path(kZhGbk + "\\out" + std::to_string(handle));
        xOutStreamPtr s = handle ? makeFileHandleOutStream(out) : makeFileStreamOutStream(out);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->write("ab", 2), 2u);
        EXPECT_EQ(s->write(nullptr, 2), 0u);
        EXPECT_EQ(s->write("ab", 0), 0u);
        EXPECT_EQ(writeCString(*s, ""), 1u);  // just the NUL
        EXPECT_EQ(writeCString(*s, nullptr), 0u);
        EXPECT_EQ(writeStdString(*s, std::string("cd")), 3u);
        EXPECT_TRUE(s->flush());
        s->close();
        EXPECT_FALSE(s->isOpen());
        EXPECT_EQ(s->write("x", 1), 0u);
        EXPECT_EQ(readOsFile(tmp.os(kZhUtf8 + "/out" + std::to_string(handle))), std::string("ab\0cd\0", 6));
    }
}

TEST(FileStreams, OpenFailures) {
    TempFolder tmp;
    fs::create_directory(tmp.os("dir"));
    for (auto opener : {openFileHandleInStream, openFileStreamInStream}) {
        EXPECT_EQ(opener(tmp.path("missing")), nullptr);
        EXPECT_EQ(opener(tmp.path("dir")), nullptr);  // a folder is no file
    }
    // No folders are made by the file-handle output opener.
    EXPECT_EQ(openFileHandleOutStream(tmp.path("no\\such\\file")), nullptr);
    EXPECT_FALSE(fs::exists(tmp.os("no")));
    EXPECT_EQ(openFileStreamOutStream(tmp.path("dir")), nullptr);

    // A name over 259 characters is refused, not cut to the name of another file.
    const std::string longName = tmp.path(std::string(300, 'n'));
    const std::string cut = longName.substr(0, 259);
    writeOsFile(plat::toOsPath(cut), "other file");
    EXPECT_EQ(openFileHandleInStream(longName), nullptr);
    EXPECT_EQ(openFileHandleOutStream(longName), nullptr);
    EXPECT_EQ(readOsFile(plat::toOsPath(cut)), "other file");
}

TEST(FileStreams, OutputStreamCreatesFolders) {
    TempFolder tmp;
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.os());
    {
        xOutStreamPtr s = makeFileStreamOutStream("a\\b\\c.txt");  // relative, neither folder there
        ASSERT_TRUE(s);
        writeStdString(*s, "x");
    }
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(tmp.os("a/b")));
    EXPECT_EQ(readOsFile(tmp.os("a/b/c.txt")), std::string("x\0", 2));

    xOutStreamPtr deep = makeFileStreamOutStream(tmp.path(kZhGbk + "\\" + kZhGbk + "\\f"));
    ASSERT_TRUE(deep);
    deep->close();
    EXPECT_TRUE(fs::exists(tmp.os(kZhUtf8 + "/" + kZhUtf8 + "/f")));
}

TEST(FileStreams, ReadToBufferKeepsOnlyBytesRead) {
    TempFolder tmp;
    writeOsFile(tmp.os("f"), std::string(100, 'q'));
    xInStreamPtr s = makeFileStreamInStream(tmp.path("f"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size, 100u);
    fs::resize_file(tmp.os("f"), 40);  // the file shrinks after it was measured
    xDataBuffer buf;
    buf.append("<", 1);
    EXPECT_EQ(s->readToBuffer(buf), 40u);
    EXPECT_EQ(buf.size, 41u);

    // The same through a stream whose size claims more than its block holds.
    xMemoryInStream m(10, true);
    std::memset(const_cast<uint8_t*>(m.begin()), 'm', 10);
    m.size = 30;
    xDataBuffer mb;
    EXPECT_EQ(m.readToBuffer(mb), 10u);
    EXPECT_EQ(mb.size, 10u);
}

// A file counts as written once flush and close said so. Under a file-size limit of 16
// bytes (SIGXFSZ ignored: the write fails with EFBIG, as on a full disk), a write of 100
// bytes is taken into the stream's buffer and fails only when the buffer goes to the
// file: flush and close must tell, for both kinds of file output stream.
TEST(FileStreams, ShortWriteFailingInTheBufferIsReported) {
    TempFolder t;
    const struct Case {
        const char* what;
        xOutStream* (*open)(const std::string&);
        bool flushFirst;  // flush before close, else close alone
    } cases[] = {
        {"file stream, flush", openFileStreamOutStream, true},
        {"file stream, close", openFileStreamOutStream, false},
        {"file handle, flush", openFileHandleOutStream, true},
        {"file handle, close", openFileHandleOutStream, false},
    };
    const std::string body(100, 'x');
    for (const Case& c : cases) {
        const std::string path = t.path("out.bin");
        const std::string report = testsupport::runInChild([&]() -> std::string {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit";
            std::unique_ptr<xOutStream> out(c.open(path));
            if (!out || !out->isOpen()) return "not opened";
            std::string r;
            if (out->write(body.data(), uint32_t(body.size())) != body.size()) r += "the buffered write failed at once; ";
            if (c.flushFirst && out->flush()) r += "flush said written; ";
            if (out->close()) r += "close said written; ";
            if (out->flush()) r += "flush after close said written; ";
            return r;
        });
        EXPECT_EQ(report, "") << c.what;

        // Without the limit the same write is whole, and both say so.
        std::unique_ptr<xOutStream> out(c.open(path));
        ASSERT_TRUE(out && out->isOpen()) << c.what;
        EXPECT_EQ(out->write(body.data(), uint32_t(body.size())), body.size()) << c.what;
        if (c.flushFirst) {
            EXPECT_TRUE(out->flush()) << c.what;
        }
        EXPECT_TRUE(out->close()) << c.what;
        EXPECT_EQ(fs::file_size(t.os("out.bin")), body.size()) << c.what;
    }
}
