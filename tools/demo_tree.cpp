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
// Paths are system paths. Texts in the XML files are code page 936.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "platform/os.h"
#include "tools/tool_args.h"

namespace fs = std::filesystem;

namespace {

const ToolArgs args("demo_tree",
                    "usage: demo_tree SITE GAME PORT [--shell FILE] [--daemon FILE] "
                    "[--packages N] [--size BYTES] [--version TEXT]\n");

[[noreturn]] void usage(const char* why) { args.fail(why); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage(("cannot read " + path).c_str());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) usage(("cannot write " + path.string()).c_str());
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

} // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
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

    // The updater: the shell, its package and the digest of what it packs to locally.
    const std::string shell = shellFile.empty() ? std::string("demo shell\n") : readFile(shellFile);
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
    fs::create_directories(game / "operator/op1");
    if (!daemonFile.empty()) {
        fs::copy_file(daemonFile, game / "bin/QozDaemon.dat", fs::copy_options::overwrite_existing);
        fs::permissions(game / "bin/QozDaemon.dat", fs::perms::owner_exec | fs::perms::group_exec,
                        fs::perm_options::add);
    }
    std::printf("site %s\ngame %s\nserver %s\n", site.c_str(), game.c_str(), base.c_str());
    return 0;
}
