// Writes the demo data of the launcher: the tree the update server serves and a game
// folder that needs one update of the updater (the game shell) and of the zone.
//
//   demo_tree SITE GAME PORT [--shell FILE] [--daemon FILE] [--packages N] [--size BYTES]
//             [--version TEXT]
//
// SITE (serve it with `update_server --root SITE --port PORT`):
//   cfg/rootAddress.xml          the root address file (const address: /cfg/,
//                                updater address: /upd/, one operator "op1" whose
//                                resources are at /res/ and login page at /login)
//   upd/updater/preUpd.xml       the updater configuration: the shell "Brennic.exe"
//                                comes from "updater\Brennic.spk"
//   upd/updater/vlist.v          the updater's version list
//   upd/updater/Brennic.spk      the game shell (FILE of --shell, e.g. brennic_shell)
//   res/resVer.md5, res/vlist.spk, res/data/demoN.spk   the zone; its version digest
//                                is the MD5 of TEXT of --version (default "demo zone 1")
// GAME: bin/rootAddress.xml, bin/preUpd.xml, operator/op1/, an outdated Brennic.exe,
//   bin/QozDaemon.dat (a copy of FILE of --daemon, e.g. daemon_standin).
// Paths are system paths. Texts in the XML files are code
// page 936. Each file is written whole or not at all: on a full disk the tool fails and
// every file of an earlier tree is whole, the one it had or the new one. A temporary
// being written is removed when SIGINT, SIGTERM or SIGHUP ends the tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "platform/os.h"
#include "platform/os_replace.h"
#include "tools/tool_args.h"

namespace fs = std::filesystem;

namespace {

const ToolArgs args("demo_tree",
                    "usage: demo_tree SITE GAME PORT [--shell FILE] [--daemon FILE] "
                    "[--packages N] [--size BYTES] [--version TEXT]\n");

[[noreturn]] void usage(const char* why) { args.fail(why); }

// A file or folder that cannot be read or written ends the tool with status 1.
[[noreturn]] void failed(const std::string& what, const std::string& path, int error) {
    std::fprintf(stderr, "demo_tree: cannot %s %s: %s\n", what.c_str(), path.c_str(), std::strerror(error));
    std::exit(1);
}

std::string readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failed("read", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) failed("read", path, errno);
    if (S_ISDIR(st.st_mode)) failed("read", path, EISDIR);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed("read", path, errno);
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

void makeFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) failed("make the folder", folder.string(), ec.value());
}

// Writes the file whole or not at all (a temporary beside it renamed over it, the
// launcher's replace step), so that a full disk never leaves a file cut short. An
// existing file keeps its mode, a new one gets 0644; a program is made runnable.
void writeFile(const fs::path& path, const std::string& bytes, bool program = false) {
    makeFolders(path.parent_path());
    errno = 0;
    if (plat::replaceSystemFile(path.string(), bytes.data(), bytes.size()) != plat::ReplaceResult::ok)
        failed("write", path.string(), errno ? errno : EIO);
    if (program && ::chmod(path.c_str(), 0777 & ~currentUmask()) != 0) failed("write", path.string(), errno);
}

std::string pack(const std::string& entry, const std::string& bytes, uint16_t unpackFlag) {
    xZipPacker p;
    p.beginPack(0);
    p.setRelativeFlag(1);
    p.setUnpackFlag(unpackFlag);
    p.addFile(entry, bytes.data(), uint32_t(bytes.size()));
    if (p.endPack() == 0) usage("cannot pack");
    return std::string(reinterpret_cast<const char*>(p.data().data_), p.data().size);
}

// The digest in a package image's header; an image without a whole header stops the tool.
xMD5Digest headerMd5(const std::string& image) {
    const xMD5Digest digest = readPackMD5(image.data(), image.size());
    if (digest.isZero()) usage("not a package image");
    return digest;
}

std::string vlist(const xVersionEntries& entries) {
    std::string b;
    if (!writeVersionList(entries, b)) usage("a name no version list may hold");
    return b;
}

int run(int argc, char** argv) {
    args.helpIfAsked(argc, argv);
    if (argc < 4) usage("missing arguments: SITE, GAME and PORT are required");
    const fs::path site = argv[1], game = argv[2];
    const std::string port = std::to_string(args.port(argv[3], "PORT", false));
    std::string shellFile, daemonFile, versionText = "demo zone 1";
    int packages = 6;
    uint32_t size = 256 * 1024;
    const std::vector<std::string> list(argv, argv + argc);
    for (size_t i = 4; i < list.size(); ++i) {
        const std::string& a = list[i];
        const std::string& v = args.value(list, i);
        if (a == "--shell") shellFile = v;
        else if (a == "--daemon") daemonFile = v;
        else if (a == "--packages") packages = int(args.number(v, a, 0, 1000));
        else if (a == "--version") versionText = v;
        else if (a == "--size") size = uint32_t(args.number(v, a, 0, 256u << 20));
        else usage(("unknown option " + a).c_str());
    }
    // SITE and GAME are folders (made when missing): nothing is written when one is not.
    for (const fs::path& folder : {site, game}) {
        std::error_code ec;
        if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) failed("use as a folder", folder.string(), ENOTDIR);
    }
    const std::string base = "http://127.0.0.1:" + port + "/";
    const std::string title = plat::utf8ToGbk("演示服");

    const std::string root = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Config>\n"
                             "  <const addr=\"" + base + "cfg/\"/>\n  <updater addr=\"" + base + "upd/\"/>\n"
                             "  <installServer ip=\"127.0.0.1\" port=\"1\"/>\n  <operators>\n"
                             "    <operator name=\"op1\" title=\"" + title + "\" resAddr=\"" + base +
                             "res/\" loginPage=\"" + base + "login\" regPage=\"" + base + "reg\"/>\n"
                             "  </operators>\n</Config>\n";
    const std::string preUpd = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Config>\n"
                               "  <preUpd inner=\"false\" addr=\"" + base + "upd/\" vlist=\"updater\\vlist.v\" "
                               "shell=\"Brennic.exe\"/>\n  <page reg=\"" + base + "reg\" login=\"" + base +
                               "login\"/>\n  <flist>\n    <file srcPath=\"updater\\Brennic.spk\" "
                               "dstPath=\"Brennic.exe\"/>\n  </flist>\n</Config>\n";

    // The inputs are read before anything is written.
    const std::string shell = shellFile.empty() ? std::string("demo shell\n") : readFile(shellFile);
    const std::string daemonBytes = daemonFile.empty() ? std::string() : readFile(daemonFile);

    // The updater: the shell, its package and the digest of what it packs to locally.
    writeFile(site / "cfg/rootAddress.xml", root);
    writeFile(site / "upd/updater/preUpd.xml", preUpd);
    writeFile(site / "upd/updater/Brennic.spk", pack("Brennic.exe", shell, 0));
    writeFile(site / "upd/updater/vlist.v", vlist({{"Brennic.spk", headerMd5(pack("Brennic.exe", shell, 0))}}));

    // The zone.
    xVersionEntries zone;
    for (int i = 0; i < packages; ++i) {
        std::string body(size, '\0');
        for (uint32_t k = 0; k < size; ++k) body[k] = char((k * 131u + uint32_t(i) * 7u + (k >> 9)) & 0xFF);
        const std::string name = "demo" + std::to_string(i);
        const std::string image = pack(name + ".dat", body, 1);
        writeFile(site / "res/data" / (name + ".spk"), image);
        zone.emplace_back("data\\" + name + ".spk", headerMd5(image));
    }
    writeFile(site / "res/vlist.spk", pack("vlist.v", vlist(zone), 1));
    const xMD5Digest version = xMD5::of(versionText.data(), uint32_t(versionText.size()));
    writeFile(site / "res/resVer.md5", std::string(reinterpret_cast<const char*>(version.bytes), 16));

    // The game folder, one version behind.
    writeFile(game / "bin/rootAddress.xml", root);
    writeFile(game / "bin/preUpd.xml", preUpd);
    writeFile(game / "Brennic.exe", "outdated shell\n");
    makeFolders(game / "operator/op1");
    if (!daemonFile.empty()) {
        // A running copy keeps its file: the new one is renamed over its name.
        writeFile(game / "bin/QozDaemon.dat", daemonBytes, true);
    }
    std::printf("site %s\ngame %s\nserver %s\n", site.c_str(), game.c_str(), base.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    plat::removeTemporariesOnSignal();
    return runOrSayWhy("demo_tree", [&] { return run(argc, argv); });
}
