// Files for secrets: owner-only mode, emptied on open, only regular files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/privateFile.h"
#include "support/temp_folder.h"

namespace {

// Uses lstat, so a link reports its own mode and not its target's; the 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type, so a failed lstat yields 0.
mode_t modeOf(const std::string& os) {
    struct stat st {};
    EXPECT_EQ(lstat(os.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Reads the whole file in binary; a file that cannot be opened reads as an empty string.
std::string readAll(const std::string& os) {
    std::ifstream in(os, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PrivateFile, CreatedAndReopenedReadableByTheOwnerOnly) {
    TempFolder dir;
    FILE* f = plat::openPrivateFile(dir.path("token.tmp"));
    ASSERT_NE(f, nullptr);
    fputs("secret", f);
    fclose(f);
    EXPECT_EQ(modeOf(dir.os("token.tmp")), 0600u);
    EXPECT_EQ(readAll(dir.os("token.tmp")), "secret");

    // An existing file open to others is emptied and closed to them.
    chmod(dir.os("token.tmp").c_str(), 0666);
    f = plat::openPrivateFile(dir.path("token.tmp"));
    ASSERT_NE(f, nullptr);
    fputs("s2", f);
    fclose(f);
    EXPECT_EQ(modeOf(dir.os("token.tmp")), 0600u);
    EXPECT_EQ(readAll(dir.os("token.tmp")), "s2");
}

TEST(PrivateFile, OnlyRegularFilesAreOpened) {
    TempFolder dir;
    std::filesystem::create_directory(dir.os("folder"));
    EXPECT_EQ(plat::openPrivateFile(dir.path("folder")), nullptr);

    std::ofstream(dir.os("elsewhere")) << "keep";
    std::filesystem::create_symlink(dir.os("elsewhere"), dir.os("link"));
    // The link targets a regular file, yet nothing opens, and the check below shows the target was
    // not emptied through it.
    EXPECT_EQ(plat::openPrivateFile(dir.path("link")), nullptr);
    EXPECT_EQ(readAll(dir.os("elsewhere")), "keep");

    // A FIFO without a reader neither blocks nor opens.
    ASSERT_EQ(mkfifo(dir.os("fifo").c_str(), 0600), 0);
    EXPECT_EQ(plat::openPrivateFile(dir.path("fifo")), nullptr);

    // A path whose folder does not exist opens nothing, and neither does an empty path.
    EXPECT_EQ(plat::openPrivateFile(dir.path("missing\\x.tmp")), nullptr);
    EXPECT_EQ(plat::openPrivateFile(""), nullptr);
}

}  // namespace
