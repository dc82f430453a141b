// A zone's resources as a resource server offers them: packages, their version list
// ("vlist.v" inside "vlist.spk") and the version digest "resVer.md5".
#pragma once
#include <map>
#include <string>
#include <vector>

#include "launcher_fixture.h"
#include "platform/os_replace.h"
#include "support/http_server.h"

namespace lt {

struct ZonePackage {
    std::string name;   // resource name, e.g. "data\\a.spk"
    std::string image;  // the package bytes
};

struct Zone {
    std::vector<ZonePackage> packages;
    xMD5Digest version = xMD5::of("zone version 1", 14);

    // The files of the zone by their server path ("vlist.spk", "data/a.spk" ...).
    std::map<std::string, std::string> files() const {
        std::map<std::string, xMD5Digest> list;
        std::map<std::string, std::string> out;
        for (const ZonePackage& p : packages) {
            list[p.name] = headerMd5(p.image);
            std::string path = p.name;
            for (char& c : path)
                if (c == '\\') c = '/';
            out[path] = p.image;
        }
        out["vlist.spk"] = packImage({{"vlist.v", vlistBytes(list)}});
        out["resVer.md5"] = digestBytes(version);
        return out;
    }
};

// A package of one text file named after the package ("a.spk" holds "a.txt").
inline ZonePackage textPackage(const std::string& name, const std::string& text, uint16_t unpackFlag = 1) {
    std::string stem = fileNameOf(name);
    stripExtension(stem);
    return {name, packImage({{stem + ".txt", text}}, unpackFlag)};
}

// A game folder whose one operator's resources come from a real HTTP server on
// 127.0.0.1 (below "res/"); the commit's seams a test sets are reset at its end.
class ZoneServerTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        writeRootAddress("http://127.0.0.1:1/", "http://127.0.0.1:1/updater/",
                         {{"op1", "One", server.url("res/"), "http://login.example/login"}});
        writePreUpd("inner=\"false\" addr=\"http://127.0.0.1:1/updater/\"");
    }
    ~ZoneServerTest() override { plat::setCommitSeams(plat::CommitSeams()); }

    void serve(const Zone& zone) {
        for (const auto& [path, bytes] : zone.files()) server.putFile("res/" + path, bytes);
    }

    qoztest::HttpTestServer server;
};

// One full update (digest, version list, packages) from resAddr by an updater of the
// test's own, ticked until it stops (at most 20 s of real time).
inline void runUpdaterToItsEnd(xVlistUpdater& updater, const std::string& resAddr) {
    updater.setResAddr(resAddr);
    updater.setDigestFileName("resVer.md5");
    updater.setPackageName("vlist");
    updater.requestRestart();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (updater.tick() != xVlistUpdater::kStopped && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(updater.state(), xVlistUpdater::kStopped);
}

} // namespace lt
