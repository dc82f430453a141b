// xUnPack::unpackTo over files already in place (a package unpacked again at every
// start): an entry whose bytes the regular file at its place holds is left as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dovo/xPack.h"
#include "support/pack_fixture.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace packfix;

namespace {

struct stat statOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st;
}

} // namespace

// What is at an entry's place decides: the same bytes in a regular file stay that file
// (inode, mode, time); other bytes (of the same size or not), a symbolic link to the
// same bytes and no file at all get the entry's bytes in a file of their own. Every
// entry counts as written, and nothing is left beside them.
TEST(UnpackInPlace, EntryAlreadyInPlaceIsLeftAsItIs) {
    struct Case {
        const char* what;
        const char* before;  // bytes of a file at the place, or null
        bool link;           // a symbolic link to a file of those bytes
        bool kept;           // the same file afterwards
    } cases[] = {
        {"same bytes", "entry bytes", false, true},
        {"other bytes of that size", "entry bytez", false, false},
        {"other size", "entry", false, false},
        {"a link to the same bytes", "entry bytes", true, false},
        {"no file", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t, outside;
        const std::string place = t.os("a.txt");
        if (c.before && c.link) {
            writeOs(outside.os("real.txt"), std::string(c.before));
            fs::create_symlink(outside.os("real.txt"), place);
        } else if (c.before) {
            writeOs(place, std::string(c.before));
            ASSERT_EQ(chmod(place.c_str(), 0640), 0);
            const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimes(place.c_str(), times), 0);
        }
        const struct stat before = statOf(place);
        xUnPack u;
        const std::vector<uint8_t> image = pack({{"a.txt", "entry bytes"}, {"b.txt", "other"}});
        ASSERT_NE(u.setData(image.data(), uint32_t(image.size())), nullptr);
        EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 2u) << u.error();
        EXPECT_EQ(readOs(place), "entry bytes");
        EXPECT_EQ(readOs(t.os("b.txt")), "other");
        const struct stat after = statOf(place);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        if (c.kept) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
        } else {
            EXPECT_TRUE(after.st_ino != before.st_ino || after.st_mtim.tv_sec != 1000000000);
        }
        // A file replaced keeps the permission bits of a regular file it replaced.
        if (c.before && !c.link) {
            EXPECT_EQ(after.st_mode & 07777, 0640u);
        }
        if (c.link) {
            EXPECT_EQ(readOs(outside.os("real.txt")), c.before);
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t.os())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    }
}

// An entry named twice whose last copy is what the place holds leaves the file as it
// is; one whose last copy differs replaces it, also when an earlier copy matched.
TEST(UnpackInPlace, EntryNamedTwiceKeepsItsLastCopy) {
    struct Case {
        const char* first;
        const char* last;
        bool kept;
    } cases[] = {{"other", "on disk", true}, {"on disk", "other", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        TempFolder t;
        writeOs(t.os("a.txt"), std::string("on disk"));
        const ino_t before = statOf(t.os("a.txt")).st_ino;
        xUnPack u;
        const std::vector<uint8_t> image = pack({{"a.txt", c.first}, {"a.txt", c.last}});
        ASSERT_NE(u.setData(image.data(), uint32_t(image.size())), nullptr);
        EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 1u) << u.error();
        EXPECT_EQ(readOs(t.os("a.txt")), c.last);
        EXPECT_EQ(statOf(t.os("a.txt")).st_ino == before, c.kept);
        EXPECT_EQ(std::distance(fs::directory_iterator(t.os()), fs::directory_iterator()), 1);
    }
}

// A package whose entries are all in place writes nothing, yet the folder's temporaries
// of a dead process go as before a write there: an old file a killed commit moved aside
// goes back to its empty name, the rest is removed.
TEST(UnpackInPlace, NothingToWriteStillSweepsTheFolder) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    TempFolder t;
    writeOs(t.os("a.txt"), std::string("in place"));
    const std::string stale = ".qoz-new." + std::to_string(dead) + ".";
    writeOs(t.os(stale + "was.c.txt"), std::string("old c"));
    writeOs(t.os(stale + "Ab12Cd"), std::string("half"));
    xUnPack u;
    const std::vector<uint8_t> image = pack({{"a.txt", "in place"}});
    ASSERT_NE(u.setData(image.data(), uint32_t(image.size())), nullptr);
    EXPECT_EQ(u.unpackTo("p.spk", t.path(), true), 1u) << u.error();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.os())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(readOs(t.os("c.txt")), "old c");
}
