// Shared pieces of the launcher tests: a virtual clock, a view that records what the
// dialog asks of its windows, package and version-list builders, and a fixture that
// points the process-wide singletons at a temporary game folder.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dovo/config/CmdLine.h"
#include "dovo/config/FontConfig.h"
#include "dovo/config/xConfig.h"
#include "dovo/transfer/xClock.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "dovo/xString.h"
#include "launcher/LauncherGlobals.h"
#include "launcher/PatchDlgView.h"
#include "launcher/QozPatchDlg.h"
#include "platform/os.h"
#include "support/temp_folder.h"

namespace lt {

// A text of the program (GBK) spelled in UTF-8.
inline std::string G(const char* utf8) { return plat::utf8ToGbk(utf8); }

// A clock whose time moves only when advance() is called, by the fixture's sleep or by tickUntil.
// It starts at 100000 ms, and the uint32_t count wraps on overflow.
class ManualClock : public xClock {
public:
    uint32_t tickCount() override { return now; }
    void advance(uint32_t ms) { now += ms; }
    uint32_t now = 100000;
};

// A view with no window. Each call the dialog makes is stored in a public field, and each query
// answers from a field the test sets beforehand.
class RecordingView : public launcher::IPatchDlgView {
public:
    void setStatusText(const std::string& text) override { statuses.push_back(text); }
    void setProgress1(int percent) override { progress1.push_back(percent); }
    void setProgress2(int percent) override { progress2.push_back(percent); }
    void showBrowser(bool show) override { browserShown = show; }
    void setBrowserVisible(bool visible) override { browserVisible = visible; }
    void navigateBrowser(const std::string& url) override { navigations.push_back(url); }
    void focusBrowser() override { ++focused; }
    bool hasDocument() override { return hasDoc; }
    // Fails without a document or when saveWorks is false. Otherwise it gives true only if every
    // byte was written and the file closed without error.
    bool saveDocument(const std::string& path) override {
        if (!hasDoc || !saveWorks) return false;
        // As the window saves it: a write that does not reach the file (a full disk) fails.
        FILE* f = plat::openFile(path, "wb");
        if (!f) return false;
        const bool written = std::fwrite(document.data(), 1, document.size(), f) == document.size();
        // fclose runs before written is checked, so the file is closed even after a short write.
        return std::fclose(f) == 0 && written;
    }
    void showEnterGame(bool show) override { enterGameShown = show; }
    void clearServers() override { servers.clear(); }
    void addServer(const std::string& title) override { servers.push_back(title); }
    void selectServer(int row) override { selected = row; }
    // Gives the row last passed to selectServer, or -1 before any such call.
    int selectedServer() override { return selected; }
    void postQuit() override { ++quits; }
    // Only the text and caption are kept and the icon is dropped. The call returns at once, so the
    // dialog goes on as if the box had been answered.
    void messageBox(const std::string& text, const std::string& caption, launcher::MsgIcon) override {
        boxes.push_back({text, caption});
    }

    // Matches the exact text against every status set so far, not only the last one.
    bool sawStatus(const std::string& text) const {
        for (const std::string& s : statuses)
            if (s == text) return true;
        return false;
    }
    const std::string& lastStatus() const {
        // A static empty string, so the returned reference stays valid when there are no statuses.
        static const std::string none;
        return statuses.empty() ? none : statuses.back();
    }

    std::vector<std::string> statuses;
    std::vector<int> progress1, progress2;
    bool browserShown = false;
    // Starts true, unlike browserShown, until the dialog sets it.
    bool browserVisible = true;
    std::vector<std::string> navigations;
    int focused = 0;
    bool hasDoc = false;
    bool saveWorks = true;
    std::string document;
    bool enterGameShown = false;
    std::vector<std::string> servers;
    int selected = -1;
    int quits = 0;
    struct Box {
        std::string text, caption;
    };
    std::vector<Box> boxes;
};

// ---- server-side files ----------------------------------------------------------------------

inline std::string packImage(const std::vector<std::pair<std::string, std::string>>& files,
                             uint16_t unpackFlag = 1, uint16_t relativeFlag = 1) {
    // Packs the files in order, with the given flags (both default to 1), and returns a copy of
    // the packer's finished bytes.
    xZipPacker p;
    p.beginPack(0);
    p.setRelativeFlag(relativeFlag);
    p.setUnpackFlag(unpackFlag);
    for (const auto& [name, bytes] : files) p.addFile(name, bytes.data(), uint32_t(bytes.size()));
    p.endPack();
    return std::string(reinterpret_cast<const char*>(p.data().data_), p.data().size);
}

inline xMD5Digest headerMd5(const std::string& image) {
    // The digest is read from offset 4, which needs at least 4 + 16 = 20 bytes. Shorter images
    // give a default-constructed digest.
    return image.size() >= 20 ? xMD5Digest(image.data() + 4) : xMD5Digest();
}

// The bytes of a "vlist.v" file.
inline std::string vlistBytes(const std::map<std::string, xMD5Digest>& entries) {
    // Layout: the entry count, then for each entry its name length, the name bytes and 16 digest
    // bytes. Entries come in name order because they are in a std::map. For example, one entry
    // named "a" makes 4 + 4 + 1 + 16 = 25 bytes.
    std::string b;
    auto put32 = [&](uint32_t v) {
        // Little-endian, low byte first: 0x01020304 becomes the bytes 04 03 02 01.
        for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
    };
    put32(uint32_t(entries.size()));
    for (const auto& [name, digest] : entries) {
        put32(uint32_t(name.size()));
        b += name;
        b.append(reinterpret_cast<const char*>(digest.bytes), 16);
    }
    return b;
}

// The digest's 16 raw bytes, with no hex spelling.
inline std::string digestBytes(const xMD5Digest& d) { return std::string(reinterpret_cast<const char*>(d.bytes), 16); }

// ---- the game folder --------------------------------------------------------------------------

class LauncherTest : public ::testing::Test {
protected:
    // Points the process-wide singletons at the temporary folder and opens the log there. It wires
    // LauncherTime to the manual clock, so a sleep advances virtual time instead of waiting. A
    // wait such as predecessorWaitMs of 5000 then passes without real delay.
    void SetUp() override {
        xFileSystem::instance().setGameFolder(dir.path());
        xConfig::instance().reset();
        CmdLine::instance().reset();
        CmdLine::instance().parsed = true;
        FontConfig::instance().reset();
        reRunFlag = false;
        xLogger::instance()->open(dir.path("QozPatch.log").c_str());
        time.clock = &clock;
        time.sleep = [this](uint32_t ms) { clock.advance(ms); };
        time.contextLockWaitMs = 2000;
        time.replyWaitMs = 2000;
        time.predecessorWaitMs = 5000;
    }
    void TearDown() override {
        // The logger is destroyed first, so the log file is closed before the folder it lives in
        // is released.
        xLogger::destroy();
        instanceMutex.close();
        xConfig::instance().reset();
        CmdLine::instance().reset();
        FontConfig::instance().reset();
        xFileSystem::instance().setGameFolder("");
    }

    // Writes a file of the game folder (relative program path, GBK) with these bytes.
    void put(const std::string& relative, const std::string& bytes) {
        // Makes the file's folders first, so nested paths such as "bin\rootAddress.xml" need no
        // setup.
        const std::string path = dir.path(relative);
        makeFolders(folderOf(path));
        FILE* f = plat::openFile(path, "wb");
        // A failed ASSERT here ends only this helper, and the calling test goes on.
        ASSERT_NE(f, nullptr) << relative;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string get(const std::string& relative) { return readOsFile(plat::toOsPath(dir.path(relative))); }
    bool exists(const std::string& relative) { return plat::pathExists(dir.path(relative)); }
    std::string logText() {
        xLogger::instance();  // entries are written at once; nothing to flush
        return get("QozPatch.log");
    }
    // The text must be GBK, since the log's raw bytes are searched.
    bool logHas(const std::string& gbk) { return logText().find(gbk) != std::string::npos; }

    // "bin\rootAddress.xml" with the given addresses and operators (name, title, resAddr,
    // loginPage), each installed (its folder under "operator").
    void writeRootAddress(const std::string& constAddr, const std::string& updaterAddr,
                          const std::vector<std::vector<std::string>>& operators) {
        // Each operator needs at least four strings, in the order name, title, resAddr, loginPage.
        // Values go into the attributes as they are, with no escaping.
        std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Config>\n";
        xml += "<const addr=\"" + constAddr + "\"/>\n<updater addr=\"" + updaterAddr + "\"/>\n";
        xml += "<installServer ip=\"127.0.0.1\" port=\"1\"/>\n<operators>\n";
        for (const auto& op : operators) {
            xml += "<operator name=\"" + op[0] + "\" title=\"" + op[1] + "\" resAddr=\"" + op[2] +
                   "\" loginPage=\"" + op[3] + "\"/>\n";
            // The folder is made so that the operator counts as installed.
            makeFolders(dir.path("operator\\" + op[0] + "\\"));
        }
        xml += "</operators>\n</Config>\n";
        put("bin\\rootAddress.xml", xml);
    }
    // "bin\preUpd.xml" with the preUpd attributes, page addresses and flist entries.
    void writePreUpd(const std::string& preUpdAttrs, const std::string& pageAttrs = "",
                     const std::vector<std::pair<std::string, std::string>>& flist = {}) {
        // preUpdAttrs is raw attribute text. The page element and the flist block are written only
        // when they are non-empty.
        std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Config>\n<preUpd " + preUpdAttrs + "/>\n";
        if (!pageAttrs.empty()) xml += "<page " + pageAttrs + "/>\n";
        if (!flist.empty()) {
            xml += "<flist>\n";
            for (const auto& [src, dst] : flist)
                xml += "<file srcPath=\"" + src + "\" dstPath=\"" + dst + "\"/>\n";
            xml += "</flist>\n";
        }
        xml += "</Config>\n";
        put("bin\\preUpd.xml", xml);
    }

    // Ticks the dialog (50 virtual ms each) until done() or about `ms` of real time.
    bool tickUntil(CQozPatchDlg& dlg, const std::function<bool()>& done, int ms = 10000) {
        // Each round checks done() first, then ticks timer 1, then advances the clock 50 virtual
        // ms and sleeps 2 real ms. The default of 10000 real ms allows at most about 5000 rounds,
        // which is up to about 250000 virtual ms. done() is checked once more after the deadline.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            dlg.onTimer(1);
            clock.advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    // Ticks the dialog until the zone update ended, either way (its status says so).
    bool tickUntilUpdateEnds(CQozPatchDlg& dlg, int ms = 20000) {
        // Ends on the first of the three end statuses seen at any point, whether a network
        // failure, a full disk or success. Each is spelled in UTF-8 and converted to GBK to match
        // the view.
        return tickUntil(dlg, [&] {
            return view.sawStatus(G("资源更新失败，请检查网络后重新选择服务器再试")) ||
                   view.sawStatus(G("资源更新失败，磁盘空间不足，请清理磁盘后再试")) ||
                   view.sawStatus(G("当前区资源更新完成..."));
        }, ms);
    }

    // The game folder that SetUp hands to the file system and the logger.
    TempFolder dir;
    ManualClock clock;
    RecordingView view;
    LauncherTime time;
};

// A valid login block (the text between the tags) for a channel and resource address.
inline std::string loginBlock(const std::string& channel, const std::string& cdn,
                              const std::string& user = "alice",
                              const std::string& hosts = "10.0.0.1:7000|10.0.0.2:7001",
                              const std::string& data = "tok|123456789012|42") {
    // Each key=value pair sits on its own line, and the block both starts and ends with a newline.
    // Hosts are separated by '|'.
    return "\nchannel=" + channel + "\ncdn_url=" + cdn + "\nserver_name=zone7\nuser=" + user +
           "\nhost_list=" + hosts + "\ndata=" + data + "\n";
}

inline std::string loginPage(const std::string& block) {
    // Puts the block between the vx_vx_vx tags inside a small page, after the word "welcome".
    return "<html><body>welcome<vx_vx_vx>" + block + "</vx_vx_vx></body></html>";
}

} // namespace lt
