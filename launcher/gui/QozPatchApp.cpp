// Start-up and the process modes.
#include "launcher/gui/QozPatchApp.h"

#include <CEGUI/Exceptions.h>

#include <cstdio>
#include <stdexcept>

#include "dovo/config/CmdLine.h"
#include "dovo/transfer/xSharedMemory.h"
#include "dovo/xArchive.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xPack.h"
#include "dovo/xStream.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "launcher/InstallReport.h"
#include "launcher/gui/QozBgDlg.h"
#include "launcher/gui/WebBrowserDlg.h"
#include "platform/gui/gui.h"
#include "platform/os.h"
#include "platform/os_replace.h"

bool isOuterCallWithoutUser(const std::string& url) {
    const size_t q = url.find('?');
    if (url.size() < 3 || q == std::string::npos || q + 2 >= url.size()) return false;
    for (const std::string& piece : split(url.substr(q + 1), "&")) {
        std::vector<std::string> parts = split(piece, "=");
        if (parts.size() != 2) continue;
        std::string key = parts[0], value = parts[1];
        trim(key);
        trim(value);
        toLower(key);
        if (key != "user") continue;
        for (char c : value) {
            if (c < '0' || c > '9') return false;
        }
        return true;  // all digits, or blank
    }
    return false;
}

void unpackResPackages() {
    xFolderArchive res;
    if (!res.open(resPath("res"))) return;
    // Only the files directly in "res"; a copy, since extraction may add files there.
    const std::vector<xFileDir> entries = res.entries();
    for (const xFileDir& entry : entries) {
        if (entry.isFolder()) continue;
        const std::string path = entry.fullPath();
        if (extensionOf(path) != ".spk") continue;
        upgradePack(path, false);
        xInStreamPtr stream = makeFileStreamInStream(path);
        if (!stream) continue;
        xUnPack unpack;
        unpack.loadStream(stream);
        unpack.unpackTo(entry.name, folderOf(path), true);
    }
}

bool CQozPatchApp::refuseUnheldGameFolder() {
    const std::string folder = xFileSystem::instance().unheldGameFolder();
    if (folder.empty()) return false;
    // Every file of the game is named in code page 936: a folder whose name it cannot
    // hold would be reached through another name (or none). Nothing is written, and the
    // player is told where the game lies and what to do.
    exitCode_ = 1;
    const std::string text =
        "游戏目录的路径含有GBK编码（代码页936）无法表示的字符，启动器无法使用它：\n" + folder +
        "\n请把游戏移到路径只含英文字母、数字和中文的目录下，再从那里启动。\n"
        "The game folder's path holds characters that code page 936 (GBK) cannot hold: " +
        folder + "\nMove the game to a folder whose path holds only ASCII letters, digits and Chinese, "
        "and start it from there.";
    std::fprintf(stderr, "%s\n", plat::utf8ToConsole("QozPatch: " + text).c_str());
    std::fflush(stderr);
    showStartError(text);
    return true;
}

void CQozPatchApp::showStartError(const std::string& utf8Text) {
    // Without a display, standard error above is all there is.
    if (gui::init()) gui::messageBoxUtf8(utf8Text, "Brennic系统提示", gui::Icon::Error);
}

void CQozPatchApp::openLog(const char* name) {
    // A game folder that is not there yet (a first start) is made first, so that the
    // log has a place.
    makeFolders(xFileSystem::instance().gameFolder());
    const std::string path = resPath(name);
    if (!xLogger::instance()->open(path.c_str())) {
        std::fprintf(stderr, "%s\n",
                     plat::gbkToConsole("QozPatch: cannot open the log file " + path).c_str());
        std::fflush(stderr);
    }
}

bool CQozPatchApp::InitInstance() {
    if (refuseUnheldGameFolder()) return false;
    // What escapes the modes' own handlers (the report, the outer-call test, opening a
    // log) ends here instead of in std::terminate.
    try {
        runProcessMode();
    } catch (const std::exception& e) {
        exitCode_ = 1;
        xLogger::instance()->log("%s", e.what());
        std::fprintf(stderr, "QozPatch: %s\n", plat::gbkToConsole(e.what()).c_str());
    } catch (...) {
        exitCode_ = 1;
        xLogger::instance()->log("unknown exception");
        std::fprintf(stderr, "QozPatch: unknown exception\n");
    }
    return false;
}

void CQozPatchApp::runProcessMode() {
    // The command line's first parse, as CmdLine::ensureParsed makes it, but the
    // launch-parameter file is written once the mode is known: a second launcher must
    // not overwrite the parameters of the one that runs.
    CmdLine& cmd = CmdLine::instance();
    if (!cmd.parsed) {
        cmd.parsed = true;
        xLogger::instance()->log(GBK_TEXT("解析命令行参数...").c_str());
        cmd.parseProcessCmdLine(plat::ownCommandLine().c_str());
        paramsPending_ = true;
    }
    if (cmd.hasOption("TarvexPopupWebPage")) {
        writeLaunchParams();
        runWebBrowserProcess();
    } else {
        runPatcherProcess();
    }
}

void CQozPatchApp::writeLaunchParams() {
    if (!paramsPending_) return;
    paramsPending_ = false;
    // Written for the game's other programs; the launcher itself never reads it back.
    CmdLine::instance().saveParams(resPath(launchParamsPath));
}

template <class F>
void CQozPatchApp::guarded(F&& body) {
    try {
        body();
    } catch (const xException& e) {
        exitCode_ = 1;
        showError(e.what(), GBK_TEXT("dOvo异常"));
    } catch (const CEGUI::Exception& e) {
        exitCode_ = 1;
        showError(stringToAnsi(e.getMessage()), GBK_TEXT("CEGUI 界面异常"));
    } catch (const std::exception& e) {
        exitCode_ = 1;
        showError(e.what(), GBK_TEXT("std 异常"));
    } catch (...) {
        exitCode_ = 1;
        showError("??", GBK_TEXT("未知异常"));
    }
}

void CQozPatchApp::runWebBrowserProcess() {
    openLog("QozWebBrowser.log");
    guarded([this] {
        xLogger::instance()->log("QozWebBrowser Start...");
        runWebBrowserDialog();
        xLogger::instance()->log("QozWebBrowser End.");
    });
    xLogger::destroy();
}

void CQozPatchApp::runPatcherProcess() {
    if (CmdLine::instance().installMarker || CmdLine::instance().uninstallMarker) writeLaunchParams();
    if (sendReport()) {
        openLog("InstallInfo.sta");
        xLogger::instance()->log(GBK_TEXT("发送安装|卸载消息完成").c_str());
        xLogger::destroy();
        return;
    }
    CmdLine& cmd = CmdLine::instance();
    if (cmd.hasOption("url") && isOuterCallWithoutUser(cmd.getOption("url"))) {
        writeLaunchParams();
        xLogger::instance()->log(GBK_TEXT("外部调用用户参数无效，启动shell，进入登陆页面").c_str());
        runProcess(resPath("Brennic.exe"), "");
        return;
    }

    // One launcher per game folder, decided before anything is written: a second one
    // would truncate the first one's log and unpack over the files it is using. A
    // launcher restarted by its predecessor waits (bounded) for it to let go first.
    std::string name = resPath("QozPatcher");
    toObjectName(name);
    if (instanceMutex.create(name) && !instanceMutex.wait(cmd.reRun ? predecessorWaitMs : 0)) {
        xLogger::instance()->log("another launcher runs: quit");
        instanceMutex.close();
        return;
    }

    writeLaunchParams();
    openLog("QozPatch.log");
    guarded([this] {
        unpackPackages();
        xLogger::instance()->log("QozPatch Start...");
        runLauncherDialog();
        xLogger::instance()->log("QozPatch End.");
    });
    xLogger::destroy();
    if (reRunFlag) {
        const std::string log = resPath("QozPatch.log");
        xInStreamPtr in = makeFileHandleInStream(log);
        if (in) {
            xDataBuffer bytes;
            in->readToBuffer(bytes);
            in.release();
            // The copy replaces the earlier one only once it was written whole.
            plat::replaceFile(log + ".log", bytes.data_, bytes.size);
        }
    }
    instanceMutex.close();
}

bool CQozPatchApp::sendReport() { return reportInstallState(); }

void CQozPatchApp::runWebBrowserDialog() {
    WebBrowserDlg dlg;
    dlg.DoModal();
}

void CQozPatchApp::runLauncherDialog() {
    CQozBgDlg dlg;
    dlg.DoModal();
}

void CQozPatchApp::showError(const std::string& text, const std::string& caption) {
    gui::messageBox(text, caption, gui::Icon::Error);
}
