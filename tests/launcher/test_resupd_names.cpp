// Names of the version list that the resource update cannot keep are refused before
// anything is fetched for them; the others are saved under the name they are checked
// by at the next update.
#include "zone_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/http_server.h"

using namespace lt;

namespace {

class ResUpdNamesTest : public LauncherTest {
protected:
    void serve(const Zone& zone) {
        for (const auto& [path, bytes] : zone.files()) server.putFile("res/" + path, bytes);
    }

    // One full update (digest, version list, packages) by an updater of its own.
    void runUpdate(xVlistUpdater& updater) {
        runUpdaterToItsEnd(updater, server.url("res/"));
    }

    // The requests for anything but the digest and the version list.
    std::vector<std::string> packageRequests() const {
        std::vector<std::string> out;
        for (const std::string& target : server.targets())
            if (target.rfind("/res/resVer.md5", 0) != 0 && target.rfind("/res/vlist.spk", 0) != 0)
                out.push_back(target);
        return out;
    }

    qoztest::HttpTestServer server;
};

// Names whose entries would land outside the game folder or in the package's own folder
// named "." or "..", and names of no file: none is requested from the server (their
// relative flag is not known before a fetch); each counts failed and is logged, and the
// rest of the list comes in.
TEST_F(ResUpdNamesTest, NamesThatCannotBeKeptAreRefusedBeforeAnyFetch) {
    const std::string game = dir.path("game\\");
    ASSERT_TRUE(makeFolders(game));
    xFileSystem::instance().setGameFolder(game);
    // (A name with a ".." part or not relative stops the version list itself.)
    const std::string outside = G("拒绝游戏目录以外的资源名："), noFile = G("拒绝不是文件的资源名："),
                      dotFolder = G("拒绝不能作为文件夹名的资源名：");
    const struct {
        std::string name, log;
    } refused[] = {
        // Inside the game folder, but a folder named after the package would be "." or "..".
        {"..spk", dotFolder}, {"...spk", dotFolder}, {" .. .spk", dotFolder}, {"sub\\..spk", dotFolder},
        // No file to keep the package in.
        {"noextension", noFile}, {"folder\\", noFile},
    };
    Zone zone;
    zone.packages = {textPackage("ok.spk", "fine")};
    for (const auto& r : refused) zone.packages.push_back({r.name, packImage({{"escape.txt", "out"}}, 1, 0)});
    serve(zone);
    xVlistUpdater updater(&clock);
    runUpdate(updater);

    const std::vector<std::string> requests = packageRequests();
    ASSERT_EQ(requests.size(), 1u) << (requests.empty() ? std::string("no request") : requests.back());
    EXPECT_EQ(requests[0].rfind("/res/ok.spk?", 0), 0u) << requests[0];
    EXPECT_EQ(updater.done().size(), 1u);
    EXPECT_EQ(updater.failed().size(), std::size(refused));
    for (const auto& r : refused) {
        EXPECT_EQ(updater.failed().count(r.name), 1u) << r.name;
        EXPECT_TRUE(logHas(r.log + r.name)) << r.name;
        // Each is logged for what is wrong with it, not as another kind of name.
        for (const std::string* other : {&outside, &noFile, &dotFolder})
            if (*other != r.log) {
                EXPECT_FALSE(logHas(*other + r.name)) << r.name;
            }
    }
    EXPECT_EQ(readOsFile(dir.os("game/ok.txt")), "fine");
    EXPECT_FALSE(std::filesystem::exists(dir.os("escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.os("game/escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.os("game/noextension")));
    EXPECT_FALSE(std::filesystem::exists(dir.os("game/folder")));
}

// Names written with blanks around their parts, doubled or forward separators: each
// package is saved under the name the next update checks it by, so a second full update
// of the same list fetches nothing, with either relative flag.
TEST_F(ResUpdNamesTest, SecondUpdateOfTheSameListFetchesNothing) {
    struct Case {
        const char* name;
        uint16_t relative;
        const char* entry;  // its one entry's name
        const char* path;   // where that lands, below the game folder
    } cases[] = {
        {" lead.spk", 1, "lead.txt", "lead.txt"},
        {"trail .spk ", 1, "trail.txt", "trail.txt"},
        {"sub\\ pad .spk", 1, "pad.txt", "sub/pad.txt"},
        {"sub2\\\\double.spk", 1, "double.txt", "sub2/double.txt"},
        {"sub3/forward.spk", 1, "forward.txt", "sub3/forward.txt"},
        {" named.spk", 0, "named.txt", "named/named.txt"},
        {"sub4\\ inner .spk", 0, "inner.txt", "sub4/inner /inner.txt"},
    };
    Zone zone;
    for (const Case& c : cases)
        zone.packages.push_back({c.name, packImage({{c.entry, std::string("text of ") + c.name}}, 1, c.relative)});
    serve(zone);
    {
        xVlistUpdater first(&clock);
        runUpdate(first);
        EXPECT_EQ(first.done().size(), std::size(cases));
        EXPECT_TRUE(first.failed().empty());
    }
    for (const Case& c : cases) EXPECT_EQ(readOsFile(dir.os(c.path)), std::string("text of ") + c.name) << c.name;
    const size_t fetched = packageRequests().size();
    EXPECT_EQ(fetched, std::size(cases));

    xVlistUpdater second(&clock);
    runUpdate(second);
    EXPECT_EQ(packageRequests().size(), fetched);
    EXPECT_TRUE(second.done().empty());
    EXPECT_TRUE(second.failed().empty());
}

} // namespace
