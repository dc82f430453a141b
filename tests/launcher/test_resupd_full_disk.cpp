// The resource update on a disk with no room at all: whichever of its writes finds none
// (the version list, the version file, a package file, an entry or its folder, the
// commit), the update fails, the window says the disk is full (never to check the
// network), and the log names the file and the system's reason.
#include "zone_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/os_replace.h"
#include "support/child.h"
#include "support/http_server.h"

using namespace lt;

namespace {

namespace fs = std::filesystem;

// Where the write that finds no room goes.
enum class Place { VersionList, VersionFile, PackageFile, Entry, EntryFolder, Commit };

struct FullDiskCase {
    const char* name;
    Place place;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

std::string fullDiskCaseName(const ::testing::TestParamInfo<FullDiskCase>& param) { return param.param.name; }

int renameNoRoom(const char* from, const char* to) {
    if (std::strstr(to, "/sub/")) {
        errno = ENOSPC;  // a folder that cannot grow to hold the new name
        return -1;
    }
    return ::rename(from, to);
}

// Mounts a private tmpfs at osFolder (made when missing); its options say how large.
std::string mountTmpfs(const std::string& osFolder, const char* options) {
    fs::create_directories(osFolder);
    if (mount("qoz-full-disk", osFolder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
        return "mount " + osFolder + ": " + std::strerror(errno);
    return "";
}

// Takes every byte of the file system of osFolder (blocks), or every inode (files).
std::string fill(const std::string& osFolder, bool inodes) {
    if (inodes) {
        for (int i = 0;; ++i) {
            const std::string name = osFolder + "/filler" + std::to_string(i);
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return errno == ENOSPC ? "" : "filler: " + std::string(std::strerror(errno));
            close(fd);
        }
    }
    const int fd = open((osFolder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    return fd >= 0 && close(fd) == 0 ? "" : "filler";
}

class ResUpdFullDiskTest : public ZoneServerTest, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    // The game folder on a private tmpfs of its own, its files as they were; the log
    // opened again there.
    std::string gameFolderOnTmpfs(const char* options) {
        std::map<fs::path, std::string> files;
        std::vector<fs::path> folders;
        for (const auto& e : fs::recursive_directory_iterator(dir.os())) {
            const fs::path relative = fs::relative(e.path(), dir.os());
            if (e.is_directory()) folders.push_back(relative);
            else if (e.is_regular_file()) files[relative] = readOsFile(e.path().string());
        }
        if (const std::string error = mountTmpfs(dir.os(), options); !error.empty()) return error;
        for (const fs::path& folder : folders) fs::create_directories(fs::path(dir.os()) / folder);
        for (const auto& [relative, bytes] : files) {
            std::ofstream out(fs::path(dir.os()) / relative, std::ios::binary);
            out << bytes;
        }
        xLogger::instance()->open(dir.path("QozPatch.log").c_str());
        return "";
    }
};

TEST_P(ResUpdFullDiskTest, WriteThatFindsNoRoomIsToldAsAFullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const Place place = GetParam().place;
    Zone zone;
    const ZonePackage whole = textPackage("keep.spk", "kept whole", 0);
    switch (place) {
    case Place::VersionList: zone.packages = {textPackage("a.spk", "a")}; break;
    case Place::VersionFile: zone.packages = {whole}; break;  // up to date: nothing else is written
    case Place::PackageFile: zone.packages = {textPackage("sub\\keep.spk", "kept whole", 0)}; break;
    case Place::Entry: zone.packages = {textPackage("sub\\pkg.spk", "an entry")}; break;
    case Place::EntryFolder:  // its entry goes to a folder named after it, not made yet
        zone.packages = {{"sub\\pkg.spk", packImage({{"pkg.txt", "an entry"}}, 1, 0)}};
        break;
    case Place::Commit: zone.packages = {textPackage("sub\\pkg.spk", "an entry")}; break;
    }
    serve(zone);
    // The file the log names.
    std::string logged;
    switch (place) {
    case Place::VersionList: logged = G("向输出流输出数据失败【") + dir.path("temp\\vlist.v") + G("】"); break;
    case Place::VersionFile: logged = G("保存资源版本文件失败：") + dir.path("resVer.md5"); break;
    case Place::PackageFile: logged = G("保存文件包失败：") + dir.path("sub\\keep.spk"); break;
    case Place::Entry:
    case Place::Commit: logged = G("向输出流输出数据失败【") + dir.path("sub\\pkg.txt") + G("】"); break;
    case Place::EntryFolder: logged = G("创建文件夹【") + dir.path("sub\\pkg\\") + G("】失败"); break;
    }
    logged += G("：") + std::strerror(ENOSPC);

    const std::string error = testsupport::runInChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        std::string setup;
        switch (place) {
        case Place::VersionList:
            setup = mountTmpfs(dir.os("temp"), "size=256k");
            if (setup.empty()) setup = fill(dir.os("temp"), false);
            break;
        case Place::VersionFile:
            // No file can be made in the game folder (its log still grows); the list has
            // room in a folder of its own.
            setup = gameFolderOnTmpfs("size=16m,nr_inodes=256");
            if (setup.empty()) setup = mountTmpfs(dir.os("temp"), "size=1m");
            if (setup.empty()) put("keep.spk", whole.image);
            if (setup.empty()) setup = fill(dir.os(), true);
            break;
        case Place::PackageFile:
        case Place::Entry:
            setup = mountTmpfs(dir.os("sub"), "size=256k");
            if (setup.empty()) setup = fill(dir.os("sub"), false);
            break;
        case Place::EntryFolder:
            setup = mountTmpfs(dir.os("sub"), "size=1m,nr_inodes=64");
            if (setup.empty()) setup = fill(dir.os("sub"), true);
            break;
        case Place::Commit: {
            plat::CommitSeams seams;
            seams.rename = renameNoRoom;
            plat::setCommitSeams(seams);
            break;
        }
        }
        if (!setup.empty()) return setup;

        std::string report;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) report += what + "; ";
        };
        CQozPatchDlg dlg(&view, time);
        if (!dlg.onInitDialog()) return "onInitDialog";
        const std::string fullText = G("资源更新失败，磁盘空间不足，请清理磁盘后再试");
        const std::string doneText = G("当前区资源更新完成...");
        tickUntil(dlg, [&] { return view.sawStatus(fullText) || view.sawStatus(doneText); }, 20000);
        check(view.sawStatus(fullText), "the window did not say the disk is full");
        check(!view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试")), "blamed on the network");
        check(!view.sawStatus(doneText) && !dlg.lastUpdateOk(), "reported as complete");
        check(dlg.updater().diskFull() || place == Place::VersionFile, "no full disk noted");
        check(logHas(logged), "the log does not name the file and the reason");
        for (int i = 0; i < 5; ++i) dlg.tick();
        check(dlg.requestedState() == CQozPatchDlg::kResUpdate, "handed over");
        if (place != Place::VersionFile) check(!exists("resVer.md5"), "resVer.md5 written");
        return report;
    });
    EXPECT_EQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(Places, ResUpdFullDiskTest,
                         ::testing::Values(FullDiskCase{"VersionList", Place::VersionList},
                                           FullDiskCase{"VersionFile", Place::VersionFile},
                                           FullDiskCase{"PackageFile", Place::PackageFile},
                                           FullDiskCase{"Entry", Place::Entry},
                                           FullDiskCase{"EntryFolder", Place::EntryFolder},
                                           FullDiskCase{"Commit", Place::Commit}),
                         fullDiskCaseName);

} // namespace
