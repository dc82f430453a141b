// "an" images named by other players' text. A load the library fails throws inside it,
// and it logs the exception with a backtrace of some kilobytes; its codec ends the
// process on an empty file and decodes an image of any size whole. A peer naming files
// that are not there or are no images must not reach the library at all, a file of too
// many pixels must not be decoded, and the log and what the parser keeps stay bounded
// however many names peers send.
#include "rich_editbox_fixture.h"
#include "xCEGUI/image_files.h"
#include "xCEGUI/rendered_string_dump.h"

#include "support/child.h"
#include "xCEGUI/ImageHeader.h"
#include "xCEGUI/LogOnce.h"
#include "xCEGUI/TextDrawing.h"
#include "xCEGUI/elements/xUntrustedMarkup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using imagefiles::bigEndian32;
using imagefiles::pngChunk;

// A PNG signature and header chunk of an 8-bit RGB image.
std::string pngHeader(std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1A\n", 8) +
           pngChunk("IHDR", bigEndian32(w) + bigEndian32(h) + std::string("\x08\x02\x00\x00\x00", 5));
}

// A whole PNG of w x h black RGB pixels. Its rows are deflated one by one, runs only:
// the 20000 x 20000 one takes about a megabyte and a second.
std::string blackPng(std::uint32_t w, std::uint32_t h) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE);
    const std::string row(1 + size_t(w) * 3, '\0');  // filter byte, pixels
    std::string idat;
    char out[1 << 16];
    for (std::uint32_t y = 0; y <= h; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = y < h ? uInt(row.size()) : 0;
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            idat.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return pngHeader(w, h) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}

// A TGA header: true colour of `type` (2 uncompressed, 10 run-length), 32 bits.
std::string tgaHeader(int type, int w, int h) {
    std::string d(18, '\0');
    d[2] = char(type);
    d[12] = char(w & 0xFF), d[13] = char(w >> 8);
    d[14] = char(h & 0xFF), d[15] = char(h >> 8);
    d[16] = 32;
    d[17] = 0x28;
    return d;
}

// Counts the opens of files and folders in a folder (inotify): a name is looked up
// when the file or folder it names is opened.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& folder) : d_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(d_fd, folder.c_str(), IN_OPEN);
    }
    ~OpenCounter() { ::close(d_fd); }
    // Opens since the last call.
    size_t take() {
        size_t n = 0;
        alignas(inotify_event) char buf[1 << 16];
        for (ssize_t got; (got = ::read(d_fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++n;
        return n;
    }

private:
    int d_fd;
};

// A figure of /proc/self/status in kB ("VmRSS": resident now, "VmHWM": the peak).
long statusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Makes the peak resident size the resident size now (the peak a forked child starts
// with is its parent's).
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

class UntrustedImages : public xtest::RichEditboxTest {
protected:
    void SetUp() override {
        RichEditboxTest::SetUp();
        // The image files of the global image set come from the test folder.
        CEGUI::ImageManager::setImagesetDefaultResourceGroup("qoztest");
        parser.setClock([this] { return now; });
    }
    std::uintmax_t logBytes() { return std::filesystem::file_size(h().fileFolder() + "/CEGUI.log"); }
    // Exceptions the library logged (each with its backtrace).
    size_t libraryExceptions() { return logLinesWith("Exception in function"); }
    // The image pieces of a parse: how many there are, and how many show an image.
    std::pair<size_t, size_t> images(const CEGUI::String& text, xcegui::UntrustedRichStringParser& p) {
        const CEGUI::RenderedString rs = p.parse(text, &h().font(), nullptr, nullptr);
        size_t pieces = 0, shown = 0;
        for (size_t i = 0; i < rs.getComponentCount(); ++i) {
            const auto* piece = dynamic_cast<const CEGUI::RenderedStringImageComponent*>(&dump::piece(rs, i));
            if (!piece) continue;
            ++pieces;
            shown += piece->getImage() != nullptr;
        }
        return {pieces, shown};
    }
    std::pair<size_t, size_t> images(const CEGUI::String& text) { return images(text, parser); }
    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(h().fileFolder() + "/" + name, std::ios::binary) << bytes;
    }

    double now = 100.0;  // the parser's clock, in seconds
    xcegui::UntrustedRichStringParser parser{"Peer"};
};

// Chat messages of 200 names each, none named before, ten of them: what each kind adds
// to the log stays within the parser's bound of logged messages (of at most a few
// hundred bytes each), and the library is never asked to load one.
TEST_F(UntrustedImages, FreshNamesOfNoFileAddABoundedLogAndNoLibraryException) {
    const std::string longName(300, 'n');
    const struct {
        const char* kind;
        std::string prefix;
    } cases[] = {{"missing", ""}, {"refused", "sub/"}, {"longer than a file name", longName}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        xcegui::UntrustedRichStringParser fresh{"Peer"};
        const auto before = logBytes();
        for (int m = 0; m < 10; ++m) {
            std::string text;
            for (int i = 0; i < 200; ++i)
                text += "[an='" + c.prefix + "m" + std::to_string(m) + "_" + std::to_string(i) + ".tga']";
            const CEGUI::RenderedString rs = fresh.parse(text, &h().font(), nullptr, nullptr);
            ASSERT_EQ(rs.getComponentCount(), 200u);  // an empty piece each
        }
        EXPECT_EQ(libraryExceptions(), 0u);
        EXPECT_LE(logBytes() - before, xcegui::LogOnce::kMaxLogged * 320 + 2048);
    }
}

// Files the library could not open: none is given to it. A file that arrives later is
// found by a parse once the names that showed nothing are looked up again. Tests may
// run as root, who reads a file of mode 000: then the library can read it too, and it
// shows.
TEST_F(UntrustedImages, FilesThatCannotBeOpenedAreNotGivenToTheLibrary) {
    const std::string folder = h().fileFolder();
    std::filesystem::create_directory(folder + "/folder.tga");
    ASSERT_EQ(::mkfifo((folder + "/fifo.tga").c_str(), 0600), 0);  // opening it would wait for a writer
    h().writeTga("locked.tga");
    ASSERT_EQ(::chmod((folder + "/locked.tga").c_str(), 0), 0);
    const int fd = ::open((folder + "/locked.tga").c_str(), O_RDONLY);
    const bool lockedReadable = fd >= 0;
    if (fd >= 0) ::close(fd);

    const struct {
        const char* name;
        bool shown;
    } cases[] = {{"missing.tga", false}, {"folder.tga", false}, {"fifo.tga", false}, {"locked.tga", lockedReadable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(images(CEGUI::String("a[an='") + c.name + "']b"), std::make_pair(size_t(1), size_t(c.shown)));
        EXPECT_EQ(libraryExceptions(), 0u);
    }
    h().writeTga("missing.tga", 3, 3);
    now += xcegui::UntrustedRichStringParser::kRecheckSeconds;
    EXPECT_EQ(images("a[an='missing.tga']b"), std::make_pair(size_t(1), size_t(1)));
}

// Files whose bytes are no image the codec may be given: the parse (in a child
// process: the codec ends the process on an empty file) shows nothing for each, logs
// the name and the reason once, and the library logs no exception.
TEST_F(UntrustedImages, FilesRefusedByTheirHeaderAreNotGivenToTheLibrary) {
    const std::string jpegStart("\xFF\xD8", 2);
    const std::string frameOf5000x5000("\xFF\xC0\x00\x11\x08\x13\x88\x13\x88\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19);
    // An 8 x 8 grey frame and a scan of it, whose data the file cuts short: the codec's
    // reader then starts over from the file's first byte, for ever.
    const std::string scan = jpegStart + std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13) +
                             std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\x56", 13);
    std::string runPastTheImage = tgaHeader(10, 2, 2);
    runPastTheImage += std::string("\x84\x01\x02\x03\x04", 5);  // a run of 5 pixels of 4
    // Files the image fuzzer found: grey JPEGs whose headers are whole but whose data the
    // decoder reports as broken (the codec's reader then jumps into a stack frame that
    // has ended), and a PNG whose text chunk claims over a gigabyte.
    const auto found = [](const char* name) {
        std::ifstream in(std::string(QOZ_SOURCE_DIR) + "/fuzz/corpus/fuzz_image_file/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty.tga", "", "the file is empty"},
        {"short.tga", "GIF8", "the file is too short for the header of an image"},
        {"text.tga", "This is no image; it is only a text file.", "the file is no PNG, JPEG or TGA image"},
        {"cutheader.png", pngHeader(4, 4).substr(0, 20), "the file is too short for its header"},
        {"wide.png", pngHeader(16385, 1), "the image is wider or higher than 16384 pixels"},
        {"high.png", pngHeader(1, 16385), "the image is wider or higher than 16384 pixels"},
        {"many.png", pngHeader(8192, 2049), "the image has more than 4096 x 4096 pixels"},
        {"nosize.png", pngHeader(0, 4), "its header gives no size"},
        {"cut.tga", tgaHeader(2, 4, 4) + std::string(63, '\x7F'), "its pixel data is cut short"},
        {"runs.tga", runPastTheImage, "a run of its pixel data runs past the image"},
        {"large.tga", tgaHeader(2, 4097, 4097) + std::string(20000, '\x7F'), "the image has more than 4096 x 4096 pixels"},
        {"wide.tga", tgaHeader(2, 16385, 1) + std::string(65540, '\x7F'), "the image is wider or higher than 16384 pixels"},
        {"cut.jpg", jpegStart + "\xFF\xE0\x00\x10JFIF", "the file is too short for its header"},
        {"large.jpg", jpegStart + frameOf5000x5000, "the image has more than 4096 x 4096 pixels"},
        {"noscan.jpg", jpegStart + "\xFF\xD9", "it has no frame before its first scan"},
        {"cutscan.jpg", scan, "its data is cut short"},
        {"longsegment.jpg", scan + "\xFF\xE1\x00\x40\x00\xFF\xD9", "a marker segment runs past the end of the file"},
        {"big.tga", "", "the file is larger than 65 MiB"},  // sparse, never read
        {"error_marker.jpg", found("error_marker.jpg"), "its data does not decode"},
        {"damaged_tables.jpg", found("damaged_tables.jpg"), "its data does not decode"},
        {"damaged_huffman.jpg", found("damaged_huffman.jpg"), "its data does not decode"},
        {"chunk_past_end.png", found("chunk_past_end.png"), "a chunk runs past the end of the file"},
        {"no_end.png", pngHeader(4, 4) + pngChunk("IDAT", "x"), "its data is cut short"},
        // JPEGs whose scan lost its last bytes before the end marker: the decoder warns
        // and would fill in the rest.
        {"short_scan.jpg", [&] {
             const std::string grey = found("grey.jpg");
             return grey.substr(0, grey.size() - 8) + "\xFF\xD9";
         }(), "its data is cut short"},
        {"short_progressive.jpg", [&] {
             const std::string whole = imagefiles::jpeg(64, 48, {.progressive = true});
             return whole.substr(0, whole.size() - 40) + "\xFF\xD9";
         }(), "its data is cut short"},
        // A JPEG whose scan holds 32 one bits in a row midway, no Huffman code: the
        // decoder warns and would lose the rest of the scan.
        {"bad_code.jpg", [] {
             std::string j = imagefiles::jpeg(64, 48);
             const size_t data = j.find("\xFF\xDA") + 2 + 12;  // past the scan's header (3 components)
             for (size_t i = 0; i < 4; ++i) j.replace(data + 8 + 2 * i, 2, "\xFF\x00", 2);
             return j;
         }(), "its data is damaged"},
        // A PNG whose image data was cut, the end chunk put back after it.
        {"short_idat.png", [] {
             const std::string whole = imagefiles::png(64, 48);
             const size_t idat = whole.find("IDAT") - 4;
             return whole.substr(0, idat) + imagefiles::pngChunk("IDAT", whole.substr(idat + 8, 40)) +
                    imagefiles::pngChunk("IEND", "");
         }(), "the file did not decode"},
    };
    for (const auto& c : cases) writeFile(c.name, c.bytes);
    std::filesystem::resize_file(h().fileFolder() + "/big.tga", xcegui::kMaxImageFileBytes + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = testsupport::runInChild([&]() -> std::string {
            const CEGUI::String text = CEGUI::String("a[an='") + c.name + "']b";
            if (images(text) != std::make_pair(size_t(1), size_t(0))) return "not one empty piece";
            if (images(text + "c") != std::make_pair(size_t(1), size_t(0))) return "not one empty piece again";
            const std::string line = std::string("Peer: image '") + c.name + "' cannot be shown (" + c.reason + ")";
            if (logLinesWith(line) != 1) return "the log does not say '" + line + "' once";
            if (libraryExceptions() != 0) return "the library logged an exception";
            return "";
        });
        EXPECT_EQ(error, "");
    }
}

// A read-only box (a peer's message) naming an empty file: the text around it shows,
// and the process goes on.
TEST_F(UntrustedImages, AnEmptyFileInAReadOnlyBoxShowsNothingForIt) {
    writeFile("empty.tga", "");
    const std::string error = testsupport::runInChild([&]() -> std::string {
        box->setReadOnly(true);
        box->setText("a[an='empty.tga']b");
        h().drawFrame();
        return drawnText() == "ab" ? "" : "drawn: " + drawnText();
    });
    EXPECT_EQ(error, "");
}

// An image of more pixels than the bound is refused from its header, and the process
// does not grow by what the image would take: a 20000 x 20000 one (a megabyte of file)
// takes more than 1 GB decoded. Images of the bound's width or height show.
TEST_F(UntrustedImages, AnImageOfTooManyPixelsIsRefusedFromItsHeader) {
    writeFile("huge.png", blackPng(20000, 20000));
    writeFile("widest.png", blackPng(xcegui::kMaxImageSide, 1));
    writeFile("highest.png", blackPng(1, xcegui::kMaxImageSide));
    const std::string error = testsupport::runInChild([&]() -> std::string {
        resetPeakResident();
        const long before = statusKb("VmRSS");
        const auto shown = images("a[an='huge.png']b");
        const long peak = statusKb("VmHWM");
        if (before <= 0 || peak <= 0) return "no resident sizes";
        // Under 400 MB (or, where the test process alone holds more, as a sanitizer's
        // may, no more than 64 MB above what it held).
        if (peak > std::max(400L * 1024, before + 64 * 1024))
            return "the process grew from " + std::to_string(before / 1024) + " MB to " + std::to_string(peak / 1024) + " MB";
        if (shown != std::make_pair(size_t(1), size_t(0))) return "the huge image shows";
        if (logLinesWith("Peer: image 'huge.png' cannot be shown (the image has more than 4096 x 4096 pixels)") != 1)
            return "the refusal is not logged";
        return "";
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(images("[an='widest.png'][an='highest.png']"), std::make_pair(size_t(2), size_t(2)));
    EXPECT_EQ(CEGUI::ImageManager::getSingleton().get("__qoz_globalImageset__/widest.png").getRenderedSize(),
              CEGUI::Sizef(float(xcegui::kMaxImageSide), 1));
}

// Image files as common tools write them: each shows at its header's size through a
// peer's "an" tag and through the trusted getGlobalImage alike, and one of too many
// pixels or too long a side is refused by both with the same reason. Long strips (a
// row of animation frames) within the bound of pixels show; JPEGs with warnings the
// decoder steps over without losing pixels show.
TEST_F(UntrustedImages, ImageFilesShowAtTheirHeadersSizeThroughBothPaths) {
    using imagefiles::jpeg, imagefiles::png, imagefiles::tga, imagefiles::PngKind;
    // A JPEG of the encoder's layout: the start of image, the 18 bytes of its JFIF
    // segment (the version at 11 and 12), then its tables.
    const auto jpegWith = [](const std::function<void(std::string&)>& change) {
        std::string j = jpeg(64, 48);
        EXPECT_EQ(j.substr(0, 4), "\xFF\xD8\xFF\xE0");
        EXPECT_EQ(j.substr(20, 2), "\xFF\xDB");
        change(j);
        return j;
    };
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        std::uint32_t width, height;
        const char* refusal = nullptr;
    } cases[] = {
        {"strip.jpg", [&] { return jpeg(8192, 64); }, 8192, 64},
        {"strip.png", [&] { return png(8192, 64); }, 8192, 64},
        {"strip.tga", [&] { return tga(8192, 64, 32, false); }, 8192, 64},
        {"column.png", [&] { return png(64, 8192); }, 64, 8192},
        {"past4096.png", [&] { return png(4097, 16); }, 4097, 16},
        {"longest.png", [&] { return png(16384, 4); }, 16384, 4},
        {"most.png", [&] { return png(4096, 4096); }, 4096, 4096},
        {"most.jpg", [&] { return jpeg(4096, 4096); }, 4096, 4096},
        {"toomany.png", [&] { return png(4096, 4097); }, 4096, 4097, "the image has more than 4096 x 4096 pixels"},
        {"toomany.jpg", [&] { return jpeg(4097, 4096); }, 4097, 4096, "the image has more than 4096 x 4096 pixels"},
        {"toolong.png", [&] { return png(16385, 2); }, 16385, 2, "the image is wider or higher than 16384 pixels"},
        {"baseline.jpg", [&] { return jpeg(301, 199); }, 301, 199},
        {"progressive.jpg", [&] { return jpeg(301, 199, {.progressive = true}); }, 301, 199},
        {"grey.jpg", [&] { return jpeg(301, 199, {.components = 1}); }, 301, 199},
        {"grey_progressive.jpg", [&] { return jpeg(64, 48, {.components = 1, .progressive = true}); }, 64, 48},
        {"arithmetic.jpg", [&] { return jpeg(301, 199, {.arithmetic = true}); }, 301, 199},
        {"arithmetic_progressive.jpg", [&] { return jpeg(64, 48, {.progressive = true, .arithmetic = true}); }, 64, 48},
        {"stray_before_tables.jpg", [&] { return jpegWith([](std::string& j) { j.insert(20, 1, '\x5A'); }); }, 64, 48},
        {"stray_before_end.jpg", [&] { return jpegWith([](std::string& j) { j.insert(j.size() - 2, 1, '\x5A'); }); }, 64, 48},
        {"jfif201.jpg", [&] { return jpegWith([](std::string& j) { j[11] = 2, j[12] = 1; }); }, 64, 48},
        {"tga16.tga", [&] { return tga(33, 17, 16, false); }, 33, 17},
        {"tga24.tga", [&] { return tga(33, 17, 24, false); }, 33, 17},
        {"tga32.tga", [&] { return tga(33, 17, 32, false); }, 33, 17},
        {"rle16.tga", [&] { return tga(300, 17, 16, true); }, 300, 17},
        {"rle24.tga", [&] { return tga(300, 17, 24, true); }, 300, 17},
        {"rle32.tga", [&] { return tga(300, 17, 32, true); }, 300, 17},
        {"palette.png", [&] { return png(33, 17, PngKind::Palette); }, 33, 17},
        {"deep.png", [&] { return png(33, 17, PngKind::Rgb16); }, 33, 17},
        {"alpha.png", [&] { return png(33, 17, PngKind::Rgba); }, 33, 17},
    };
    size_t thrown = 0;  // file exceptions of getGlobalImage, which the library logs
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        writeFile(std::string("peer_") + c.name, bytes);
        writeFile(std::string("own_") + c.name, bytes);
        const CEGUI::Sizef size(float(c.width), float(c.height));
        const int decoded = h().renderer().texturesDecoded();

        EXPECT_EQ(images(CEGUI::String("[an='peer_") + c.name + "']"), std::make_pair(size_t(1), size_t(!c.refusal)));
        if (c.refusal) {
            EXPECT_EQ(logLinesWith(std::string("Peer: image 'peer_") + c.name + "' cannot be shown (" + c.refusal + ")"), 1u);
            try {
                ++thrown;
                xcegui::getGlobalImage(std::string("own_") + c.name);
                ADD_FAILURE() << "no exception";
            } catch (const CEGUI::FileIOException& e) {
                EXPECT_NE(std::string(e.getMessage().c_str()).find(c.refusal), std::string::npos) << e.getMessage();
            }
            EXPECT_EQ(h().renderer().texturesDecoded(), decoded);
            continue;
        }
        const CEGUI::Image* peer = xcegui::findGlobalImage(std::string("peer_") + c.name);
        EXPECT_TRUE(peer && peer->getRenderedSize() == size);
        try {
            const CEGUI::Image* own = xcegui::getGlobalImage(std::string("own_") + c.name);
            EXPECT_TRUE(own && own->getRenderedSize() == size);
        } catch (const CEGUI::FileIOException& e) {
            ++thrown;
            ADD_FAILURE() << e.getMessage();
        }
        EXPECT_EQ(h().renderer().texturesDecoded(), decoded + 2);
    }
    EXPECT_EQ(libraryExceptions(), thrown);
}

// A JPEG decoded here gives the renderer the pixels the library's codec gives it for
// the same file: RGB, rows from the top, each from the left; a grey one grey in all
// three colours.
TEST_F(UntrustedImages, AJpegGivesTheRendererThePixelsTheCodecGives) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"colour.jpg", imagefiles::jpeg(40, 24)},
        {"grey.jpg", imagefiles::jpeg(40, 24, {.components = 1})},
        {"progressive.jpg", imagefiles::jpeg(37, 21, {.progressive = true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The codec's pixels, from a texture of the test's own.
        CEGUI::RawDataContainer raw;
        raw.setData(reinterpret_cast<CEGUI::uint8*>(const_cast<char*>(c.bytes.data())));
        raw.setSize(c.bytes.size());
        CEGUI::Texture& byCodec = h().renderer().createTexture(std::string("codec_") + c.name);
        const bool decoded = CEGUI::System::getSingleton().getImageCodec().load(raw, &byCodec) != nullptr;
        raw.setData(nullptr);
        ASSERT_TRUE(decoded);
        const cegui_harness::LoadedPixels expected = h().renderer().lastPixels();

        writeFile(c.name, c.bytes);
        ASSERT_NE(xcegui::getGlobalImage(c.name), nullptr);
        const cegui_harness::LoadedPixels& got = h().renderer().lastPixels();
        EXPECT_EQ(got.format, expected.format);
        EXPECT_EQ(got.size, expected.size);
        ASSERT_FALSE(got.bytes.empty());
        EXPECT_TRUE(got.bytes == expected.bytes);
    }
}

// Files that are there but are no images, more than the log's bound of them: none is
// given to the library, and a valid image named after them shows, in the same text,
// alone, and in a later text of the same parser. The next parse of the same text logs
// nothing.
TEST_F(UntrustedImages, AValidImageShowsAfterAnyNumberOfFilesThatAreNoImages) {
    std::string text;
    for (int i = 0; i < 70; ++i) {
        writeFile("bad" + std::to_string(i) + ".tga", "This is no image; it is only a text file.");
        text += "[an='bad" + std::to_string(i) + ".tga']";
    }
    h().writeTga("good.tga");
    h().writeTga("later.tga");
    text += "[an='good.tga']";
    EXPECT_EQ(images(text), std::make_pair(size_t(71), size_t(1)));
    EXPECT_EQ(images("[an='good.tga']"), std::make_pair(size_t(1), size_t(1)));
    EXPECT_EQ(images("x[an='later.tga']"), std::make_pair(size_t(1), size_t(1)));
    EXPECT_EQ(libraryExceptions(), 0u);
    const auto before = logBytes();
    EXPECT_EQ(images(text + "x"), std::make_pair(size_t(71), size_t(1)));
    EXPECT_EQ(logBytes(), before);
}

// A name that showed nothing is not looked up again on every parse (the box parses its
// text on every key), but once the recheck time passed: a file that arrives meanwhile
// shows then. The names kept for that are bounded.
TEST_F(UntrustedImages, ANameThatShowedNothingIsLookedUpAgainAfterTheRecheckTime) {
    OpenCounter opens(h().fileFolder());
    std::filesystem::create_directory(h().fileFolder() + "/folder.tga");  // opened when looked up
    EXPECT_EQ(images("[an='late.tga'][an='folder.tga']"), std::make_pair(size_t(2), size_t(0)));
    EXPECT_EQ(opens.take(), 1u);
    h().writeTga("late.tga");
    opens.take();
    now += xcegui::UntrustedRichStringParser::kRecheckSeconds / 2;
    EXPECT_EQ(images("[an='late.tga'][an='folder.tga']x"), std::make_pair(size_t(2), size_t(0)));
    EXPECT_EQ(opens.take(), 0u);
    now += xcegui::UntrustedRichStringParser::kRecheckSeconds / 2;
    EXPECT_EQ(images("[an='late.tga'][an='folder.tga']y"), std::make_pair(size_t(2), size_t(1)));
    EXPECT_EQ(opens.take(), 2u);

    // Past the bound of names kept, the names are looked up on every parse.
    const size_t bound = xcegui::UntrustedRichStringParser::kMaxUnshownNames;
    std::string many;
    for (size_t i = 0; i < bound; ++i) many += "[an='m" + std::to_string(i) + ".tga']";
    now += xcegui::UntrustedRichStringParser::kRecheckSeconds;
    images(many + "[an='folder.tga']");
    EXPECT_EQ(opens.take(), 1u);
    images(many + "[an='folder.tga']x");
    EXPECT_EQ(opens.take(), 1u);
}

// Keys typed into an editable box whose text names folders (names of no image file):
// a key does not look every name up again. The box's parser runs on the steady clock,
// so the names may be looked up once more per second the keys took.
TEST_F(UntrustedImages, AKeyInABoxDoesNotLookEveryNameUpAgain) {
    const int names = 50, keys = 10;
    std::string text;
    for (int i = 0; i < names; ++i) {
        std::filesystem::create_directory(h().fileFolder() + "/f" + std::to_string(i) + ".tga");
        text += "[an='f" + std::to_string(i) + ".tga']";
    }
    box->activate();
    box->setText(text);
    box->setCaratIndex(box->getText().length() - 1);
    OpenCounter opens(h().fileFolder());
    const auto start = std::chrono::steady_clock::now();
    type(std::string(keys, 'x'));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(box->getText(), text + std::string(keys, 'x') + "\n");
    EXPECT_LE(opens.take(), size_t(names) * size_t(seconds.count() + 1));
}

}  // namespace
