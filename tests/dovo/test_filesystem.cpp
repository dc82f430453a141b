/*
 * Checks how resource paths resolve against the game folder and where a resource is read from. The
 * folder comes from the setter, then from QOZ_GAME_FOLDER, then from two levels above the
 * executable. A name is looked up first as a loose file on disk, then in a package named after the
 * file, then in a package named after its folder. Output streams create missing folders, and
 * combinePath folds "." and ".." parts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "dovo/xFileSystem.h"
#include "dovo/xPack.h"
#include "support/pack_fixture.h"
#include "support/temp_folder.h"

using namespace packfix;
namespace fs = std::filesystem;

namespace {

// Sizes the string to the stream's declared size, then shrinks it to the count actually read, so a
// short read gives a shorter string rather than trailing zero bytes.
std::string readAll(const xInStreamPtr& s) {
    std::string out(s->size, '\0');
    out.resize(s->read(out.data(), s->size));
    return out;
}

// Each test gets its own empty temporary game folder. TearDown sets the folder back to "" so tests
// without this fixture fall back to the environment or the executable's location.
class GameFolder : public ::testing::Test {
protected:
    TempFolder t;
    void SetUp() override { xFileSystem::instance().setGameFolder(t.path()); }
    void TearDown() override { xFileSystem::instance().setGameFolder(""); }
};

} // namespace

TEST_F(GameFolder, ResPathForms) {
    const std::string g = t.path();
    // In these cases spaces are trimmed, forward and doubled slashes become single backslashes,
    // ".." drops the part before it, and a last part without a dot gets a trailing backslash. The
    // empty name gives the folder itself, which already ends in a backslash.
    const struct Case {
        const char* relative;
        std::string full;
    } cases[] = {
        {"bin\\rootAddress.xml", g + "bin\\rootAddress.xml"},
        {"res", g + "res\\"},
        {" data/gui//fonts ", g + "data\\gui\\fonts\\"},
        {"data\\gui\\x.imageset", g + "data\\gui\\x.imageset"},
        {"bin\\..\\res\\a.txt", g + "res\\a.txt"},
        {"", g},
    };
    for (const Case& c : cases) EXPECT_EQ(resPath(c.relative), c.full) << c.relative;
}

TEST(xFileSystem, DefaultGameFolderIsAboveTheExecutable) {
    // The setter is cleared first; otherwise a folder left by an earlier test would be used
    // instead.
    xFileSystem::instance().setGameFolder("");
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    const std::string game = fs::path(exe).parent_path().parent_path().string();
    const char* env = getenv("QOZ_GAME_FOLDER");
    if (env && *env) GTEST_SKIP() << "QOZ_GAME_FOLDER is set";
    EXPECT_EQ(resPath("bin\\a.xml"), plat::fromOsPath(game) + "\\bin\\a.xml");
}

TEST(xFileSystem, GameFolderFromEnvironment) {
    TempFolder t;
    xFileSystem::instance().setGameFolder("");
    // The old value is saved so the environment can be put back at the end for later tests.
    const char* old = getenv("QOZ_GAME_FOLDER");
    const std::string saved = old ? old : "";
    setenv("QOZ_GAME_FOLDER", t.os().c_str(), 1);
    EXPECT_EQ(resPath("bin\\a.xml"), t.path("bin\\a.xml"));
    // The setter wins over the environment.
    xFileSystem::instance().setGameFolder("Z:\\elsewhere");
    EXPECT_EQ(resPath("a.xml"), "Z:\\elsewhere\\a.xml");
    xFileSystem::instance().setGameFolder("");
    if (old) setenv("QOZ_GAME_FOLDER", saved.c_str(), 1);
    else unsetenv("QOZ_GAME_FOLDER");
}

TEST_F(GameFolder, DiskFirstThenFilePackageThenFolderPackage) {
    fs::create_directories(t.os("data/gui"));
    writeOs(t.os("data/gui/x.imageset"), std::string("from disk"));
    writeOs(t.os("data/gui/x.spk"), pack({{"x.imageset", "from file package"}, {"Y.txt", "y in file package"}}));
    writeOs(t.os("data/gui.spk"),
            pack({{"x.imageset", "from folder package"}, {"z.txt", "z in folder package"},
                  {"y.txt", "y in folder package"}, {"empty.txt", ""}}));

    // The loose file wins while it exists. Once it is removed, x.spk, the package named after the
    // file, is used ahead of gui.spk.
    EXPECT_EQ(readAll(openResInStream("data\\gui\\x.imageset")), "from disk");
    fs::remove(t.os("data/gui/x.imageset"));
    xInStreamPtr s = openResInStream("data\\gui\\x.imageset");
    ASSERT_TRUE(s);
    EXPECT_EQ(readAll(s), "from file package");
    // The stream's name is the entry's name inside the package, not the full resource path.
    EXPECT_EQ(s->name, "x.imageset");
    // The package named after the file is not named after y.txt: the folder's is used.
    EXPECT_EQ(readAll(openResInStream("data\\gui\\y.txt")), "y in folder package");
    // Forward slashes and a different letter case still find z.txt in the folder package.
    EXPECT_EQ(readAll(openResInStream("data/gui/Z.TXT")), "z in folder package");
    // An empty packed file, and a file that is nowhere, read as missing.
    EXPECT_FALSE(openResInStream("data\\gui\\empty.txt"));
    EXPECT_FALSE(openResInStream("data\\gui\\none.txt"));
}

TEST_F(GameFolder, OutStreamCreatesFolders) {
    {
        // The inner block ends the stream before the file is read back from disk.
        xOutStreamPtr out = openResOutStream("user\\new\\cfg.xml");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->write("<a/>", 4), 4u);
    }
    EXPECT_EQ(readOs(t.os("user/new/cfg.xml")), "<a/>");
}

TEST(xFileSystem, CombinePath) {
    EXPECT_EQ(combinePath("Z:\\g\\bin\\", "..\\res\\"), "Z:\\g\\res\\");
    // Each ".." removes one part, but never the drive root: from Z:\g\bin three steps go g\bin, g,
    // root, root, giving Z:\x.txt.
    EXPECT_EQ(combinePath("Z:\\g\\bin", "..\\..\\..\\x.txt"), "Z:\\x.txt");
    EXPECT_EQ(combinePath("Z:\\g\\", ".\\a\\.\\b.txt"), "Z:\\g\\a\\b.txt");
    EXPECT_EQ(combinePath("Z:\\", ""), "Z:\\");
    // A GBK character whose second byte is 0x5C stays whole.
    EXPECT_EQ(combinePath("Z:\\g\\", "\xD5\x5C\\a"), "Z:\\g\\\xD5\x5C\\a");
}
