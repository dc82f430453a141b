// The package and version-list builder in tools/ makes files that the readers accept.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <spawn.h>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "platform/os.h"
#include "support/pack_fixture.h"
#include "support/temp_folder.h"

using namespace packfix;

namespace {

// Runs spkbuild with the arguments (system paths, no blanks) and returns its exit code.
int spkbuild(const std::string& args) {
    const std::string exe = plat::fromOsPath(std::string(QOZ_TOOLS_DIR) + "/spkbuild");
    const uint32_t pid = plat::startProcess("\"" + exe + "\" " + args);
    if (!pid || !plat::waitProcessEnd(pid, 10000)) return -1;
    plat::reapChildren();
    int status = 0;
    if (!plat::childExitStatus(pid, status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs spkbuild with arguments as the system passes them (UTF-8), its exit code.
int spkbuildArgs(const std::vector<std::string>& args) {
    const std::string exe = std::string(QOZ_TOOLS_DIR) + "/spkbuild";
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(SpkBuild, PackageAndVersionListReadBack) {
    TempFolder t;
    writeOs(t.os("a.txt"), std::string("alpha"));
    writeOs(t.os("b.bin"), std::string(""));
    ASSERT_EQ(spkbuild("pack " + t.os("p.spk") + " -r 0 -u 1 " + t.os("a.txt") + " " + t.os("b.bin")), 0);
    ASSERT_EQ(spkbuild("old " + t.os("old.spk") + " -r 1 -u 0 " + t.os("a.txt")), 0);
    ASSERT_EQ(spkbuild("vlist " + t.os("vlist.v") + " res\\p.spk=" + t.os("p.spk") +
                       " x.spk=00112233445566778899AABBCCDDEEFF"),
              0);

    xUnPack u;
    ASSERT_NE(u.loadStream(makeFileStreamInStream(t.path("p.spk"))), nullptr) << u.error();
    EXPECT_EQ(u.header()->relativeFlag, 0);
    u.loadIndex();
    ASSERT_EQ(u.entries().size(), 2u);
    xDataBuffer out;
    ASSERT_NE(u.extract(out, 0), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data_), out.size), "alpha");

    xMD5Version list;
    ASSERT_TRUE(list.load(makeFileStreamInStream(t.path("vlist.v"))));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list["res\\p.spk"], readPackMD5(makeFileStreamInStream(t.path("p.spk"))));
    EXPECT_EQ(md5ToHex(list["x.spk"]), "00112233445566778899AABBCCDDEEFF");

    ASSERT_TRUE(upgradePack(t.path("old.spk"), false));
    ASSERT_NE(u.loadStream(makeFileStreamInStream(t.path("old.spk"))), nullptr) << u.error();
    EXPECT_EQ(u.header()->relativeFlag, 1);
    EXPECT_EQ(u.header()->unpackFlag, 0);

    EXPECT_NE(spkbuild("pack " + t.os("q.spk") + " " + t.os("missing.txt")), 0);
    // A list the launcher would refuse to read is not written.
    EXPECT_NE(spkbuildArgs({"vlist", t.os("bad.v"), "..\\x.spk=00112233445566778899AABBCCDDEEFF"}), 0);
    EXPECT_FALSE(std::filesystem::exists(t.os("bad.v")));
}

// Names come from the command line in UTF-8 and are stored as the program reads them,
// in code page 936.
TEST(SpkBuild, NamesAreStoredInCodePage936) {
    TempFolder t;
    writeOs(t.os("界面.xml"), std::string("<ui/>"));
    ASSERT_EQ(spkbuildArgs({"pack", t.os("p.spk"), t.os("界面.xml")}), 0);
    ASSERT_EQ(spkbuildArgs({"vlist", t.os("vlist.v"), "资源\\p.spk=" + t.os("p.spk")}), 0);

    xUnPack u;
    ASSERT_NE(u.loadStream(makeFileStreamInStream(t.path("p.spk"))), nullptr) << u.error();
    u.loadIndex();
    ASSERT_EQ(u.entries().size(), 1u);
    EXPECT_EQ(std::string(u.entries()[0].name), G("界面.xml"));
    ASSERT_EQ(u.unpackTo("p.spk", t.path("out"), true), 1u) << u.error();
    EXPECT_EQ(readOs(t.os("out/界面.xml")), "<ui/>");

    xMD5Version list;
    ASSERT_TRUE(list.load(makeFileStreamInStream(t.path("vlist.v"))));
    EXPECT_EQ(list.count(G("资源\\p.spk")), 1u);

    // A name the code page cannot hold is refused, not stored garbled.
    writeOs(t.os("😀.txt"), std::string("x"));
    EXPECT_NE(spkbuildArgs({"pack", t.os("q.spk"), t.os("😀.txt")}), 0);
}
