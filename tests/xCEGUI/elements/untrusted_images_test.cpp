// "an" images named by other players' text. A load the library fails throws inside it,
// and it logs the exception with a backtrace of some kilobytes: a peer naming fresh
// files that are not there must not reach the library at all, files that are there but
// are no images reach it a bounded number of times, and the log and what the parser
// keeps stay bounded however many names peers send.
#include "elements_fixture.h"
#include "xCEGUI/rendered_string_dump.h"

#include "xCEGUI/LogOnce.h"
#include "xCEGUI/TextDrawing.h"
#include "xCEGUI/elements/xUntrustedMarkup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class UntrustedImages : public xtest::ElementsTest {
protected:
    void SetUp() override {
        ElementsTest::SetUp();
        // The image files of the global image set come from the test folder.
        CEGUI::ImageManager::setImagesetDefaultResourceGroup("qoztest");
    }
    std::uintmax_t logBytes() { return std::filesystem::file_size(h().fileFolder() + "/CEGUI.log"); }
    // Exceptions the library logged (each with its backtrace).
    size_t libraryExceptions() { return logLinesWith("Exception in function"); }
    // The image pieces of a parse: how many there are, and how many show an image.
    std::pair<size_t, size_t> images(const CEGUI::String& text) {
        const CEGUI::RenderedString rs = parser.parse(text, &h().font(), nullptr, nullptr);
        size_t pieces = 0, shown = 0;
        for (size_t i = 0; i < rs.getComponentCount(); ++i) {
            const auto* piece = dynamic_cast<const CEGUI::RenderedStringImageComponent*>(&dump::piece(rs, i));
            if (!piece) continue;
            ++pieces;
            shown += piece->getImage() != nullptr;
        }
        return {pieces, shown};
    }
    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(h().fileFolder() + "/" + name, std::ios::binary) << bytes;
    }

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
// found by the next parse. Tests may run as root, who reads a file of mode 000: then
// the library can read it too, and it shows.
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
    EXPECT_EQ(images("a[an='missing.tga']b"), std::make_pair(size_t(1), size_t(1)));
}

// Files that are there but are no images: the library is asked for each once, and for
// at most kMaxFailedImageFiles of them; an image named among them shows.
TEST_F(UntrustedImages, FilesThatAreNoImagesAreTriedOnceAndABoundedNumberOfThem) {
    const size_t bound = xcegui::UntrustedRichStringParser::kMaxFailedImageFiles;
    h().writeTga("good.tga");
    std::string text = "[an='good.tga']";
    for (size_t i = 0; i < bound + 40; ++i) {
        writeFile("bad" + std::to_string(i) + ".tga", "not an image");
        text += "[an='bad" + std::to_string(i) + ".tga']";
    }
    EXPECT_EQ(images(text), std::make_pair(bound + 41, size_t(1)));
    EXPECT_EQ(libraryExceptions(), bound);
    const auto before = logBytes();
    EXPECT_EQ(images(text + "x"), std::make_pair(bound + 41, size_t(1)));
    EXPECT_EQ(logBytes(), before);
}

}  // namespace
