// The launcher dialog's state 2 (the self-update of the updater's own files) and state 3
// (starting the game shell again), with the local files they own: "bin\preUpd.xml",
// "bin\excludes.xml" and the backups of "bin\rootAddress.xml" and "bin\preUpd.xml".
#include <algorithm>
#include <tinyxml.h>

#include "dovo/config/CmdLine.h"
#include "dovo/config/FontConfig.h"
#include "dovo/config/xConfig.h"
#include "dovo/xArchive.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xPack.h"
#include "dovo/xSafeName.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "dovo/xXml.h"
#include "launcher/QozPatchDlg.h"
#include "platform/os.h"
#include "platform/os_mode.h"
#include "platform/os_replace.h"

namespace {

xLogger* logger() { return xLogger::instance(); }

const char* const kSourceName = ".\\QozPatchDlgSelfUpd";
const char* const kRootAddressFile = "bin\\rootAddress.xml";
const char* const kPreUpdFile = "bin\\preUpd.xml";
const char* const kShellName = "Brennic.exe";
// A shell file of this size or smaller counts as invalid in enterStartShell and is rebuilt from
// its package.
const uint32_t kShellMinSize = 0x5000;
// Bound on the body of a configuration file fetched here (a few KiB in practice).
const uint32_t kConfigFileLimit = 1u << 20;

// Valid only when the file parses and its root has both a const child and an updater child
// carrying an addr attribute; value is scratch, and only whether the attributes are there counts.
bool rootAddressValid(const std::string& relative) {
    xXmlReader reader;
    if (!reader.load(openResInStream(relative)) || !reader.root()) return false;
    std::string value;
    return getXmlAttr(firstChild(reader.root(), "const"), "addr", value) &&
           getXmlAttr(firstChild(reader.root(), "updater"), "addr", value);
}

// Valid when the file parses and its root has a preUpd child; none of that child's attributes are
// checked here.
bool preUpdValid(const std::string& relative) {
    xXmlReader reader;
    return reader.load(openResInStream(relative)) && reader.root() &&
           firstChild(reader.root(), "preUpd") != nullptr;
}

// A file that passes its check is copied over its backup; one that fails gets the backup copied
// back over it, so a broken file is replaced by the last copy that passed before anything reads
// it.
void backupOne(const char* logText, const std::string& relative, const std::string& backupRelative,
               bool (*valid)(const std::string&)) {
    logger()->log(logText);
    if (valid(relative)) copyFile(resPath(relative), resPath(backupRelative));
    else copyFile(resPath(backupRelative), resPath(relative));
}

// The attribute's text, or the empty string value starts with when getXmlAttr leaves it untouched.
std::string readAttr(TiXmlElement* element, const char* name) {
    std::string value;
    getXmlAttr(element, name, value);
    return value;
}

void normaliseAndTrim(std::string& path) {
    normalisePathInPlace(path, true);
    trim(path, true, true);
}

// Writes a program the launcher starts: replaced as a whole, then made executable.
bool writeProgram(const std::string& path, const void* data, uint32_t size) {
    // makeExecutable runs only after replaceFile reports ok; any other result returns false first.
    if (plat::replaceFile(path, data, size) != plat::ReplaceResult::ok) return false;
    plat::makeExecutable(path);
    return true;
}

}  // namespace

// ---- local files ---------------------------------------------------------------------------

void backupUpdaterFiles() {
    // rootAddress.xml goes through its check and copy first, then preUpd.xml.
    backupOne(GBK_TEXT("备份rootAddress.xml").c_str(), kRootAddressFile, "bin\\rootAddress_backup.xml",
              &rootAddressValid);
    backupOne(GBK_TEXT("备份preUpd.xml").c_str(), kPreUpdFile, "bin\\preUpd_backup.xml", &preUpdValid);
}

// loaded is set before anything can throw, so a failed read still counts as done: later calls
// return the record as it stands until reloadPreUpd clears the flag. The backups run first, so a
// broken preUpd.xml is restored from its backup before it is parsed; a file that still fails
// throws xException.
PreUpdCfg& readPreUpdXml(PreUpdCfg& cfg, launcher::IPatchDlgView* view) {
    if (cfg.loaded) return cfg;
    cfg.loaded = true;
    backupUpdaterFiles();
    logger()->log(GBK_TEXT("读取preUpd.xml...").c_str());

    const std::string path = resPath(kPreUpdFile);
    xXmlReader reader;
    if (!reader.load(openResInStream(kPreUpdFile)))
        throw xException(1, GBK_TEXT("解析配置文件【") + path + GBK_TEXT("】失败！"), "[unknown]", kSourceName, __LINE__);
    TiXmlElement* root = reader.root();
    if (!root)
        throw xException(1, GBK_TEXT("解析配置文件【") + path + GBK_TEXT("】失败: 没有root！"), "[unknown]",
                         kSourceName, __LINE__);
    TiXmlElement* pre = firstChild(root, "preUpd");
    if (!pre)
        throw xException(1, GBK_TEXT("解析配置文件【") + path + GBK_TEXT("】preUpd节点失败！"), "[unknown]",
                         kSourceName, __LINE__);

    getXmlBoolAttr(pre, "inner", cfg.inner);
    // An inner configuration hides the browser when a view is given; a null view only skips this.
    if (cfg.inner && view) view->setBrowserVisible(false);
    getXmlAttr(pre, "addr", cfg.addr);
    getXmlAttr(pre, "vlist", cfg.vlist);
    getXmlAttr(pre, "shell", cfg.shell);
    getXmlAttr(pre, "page", cfg.page);

    // Addresses already in the root address configuration win: with constAddr and updaterAddr both
    // set, cfg.addr becomes updaterAddr. If either is empty, both are overwritten with preUpd's
    // addr, e.g. addr x with an empty constAddr gives constAddr = updaterAddr = x.
    RootAddressCfg& rootCfg = xConfig::instance().rootAddress();
    if (!rootCfg.constAddr.empty() && !rootCfg.updaterAddr.empty()) {
        cfg.addr = rootCfg.updaterAddr;
    } else {
        rootCfg.constAddr = cfg.addr;
        rootCfg.updaterAddr = cfg.addr;
    }
    if (cfg.page.empty()) cfg.page = resPath("bin\\loadPage.mht");
    // vlist and shell get the same normalising as the flist paths, so the later equality tests
    // against download names and dstPath compare like forms.
    normaliseAndTrim(cfg.vlist);
    normaliseAndTrim(cfg.shell);

    // The page element is optional; when it is missing, these fields keep what they held.
    if (TiXmlElement* page = firstChild(root, "page")) {
        getXmlAttr(page, "reg", cfg.reg);
        getXmlAttr(page, "login", cfg.login);
        getXmlAttr(page, "wait", cfg.wait);
        getXmlAttr(page, "resAddr", cfg.resAddr);
    }
    if (TiXmlElement* flist = firstChild(root, "flist")) {
        // Each file element maps its srcPath (the name it is downloaded under) to its dstPath; an
        // entry with either path empty after trimming is skipped without a log line.
        for (TiXmlElement* file = flist->FirstChildElement("file"); file;
             file = file->NextSiblingElement("file")) {
            std::string dst = readAttr(file, "dstPath");
            std::string src = readAttr(file, "srcPath");
            normaliseAndTrim(dst);
            normaliseAndTrim(src);
            if (dst.empty() || src.empty()) continue;
            // Both name places inside the game folder (the package is fetched under
            // srcPath's name and written beside dstPath).
            if (!isSafeRelativeName(dst) || !isSafeRelativeName(src)) {
                logger()->log(GBK_FORMAT("拒绝游戏目录以外的更新文件：%s -> %s"), src.c_str(), dst.c_str());
                continue;
            }
            cfg.flist.emplace(src, dst);
        }
        logger()->log(GBK_TEXT("读取preUpd.xml结束").c_str());
    }
    return cfg;
}

PreUpdCfg& CQozPatchDlg::preUpd() {
    // The page addresses are asked for from browser events: a configuration that cannot
    // be read is logged there and the record used as it stands.
    try {
        return readPreUpdXml(preUpd_, view_);
    } catch (const xException& e) {
        logger()->log("%s", e.what());
        return preUpd_;
    }
}

// Forces a fresh read: clears loaded and the file list, so no entry of the previous read stays,
// and resets the root address configuration before readPreUpdXml consults it. Exceptions from the
// read reach the caller.
void CQozPatchDlg::reloadPreUpd() {
    preUpd_.loaded = false;
    preUpd_.flist.clear();
    xConfig::instance().rootAddressCfg.reset();
    readPreUpdXml(preUpd_, view_);
}

bool CQozPatchDlg::ensureExcludes() {
    // Loads the exclude list only while it is empty; the result is always true.
    if (excludes_.empty()) xVlistUpdater::loadExcludes(excludes_);
    return true;
}

// ---- the ways in -------------------------------------------------------------------------

void CQozPatchDlg::enterSelfUpd() {
    setStatusText(GBK_TEXT("扫描游戏更新器..."));
    beginSelfUpd();
}

void CQozPatchDlg::beginSelfUpd() {
    // The backups run before either path, so both configuration files are checked at the start;
    // reRunFlag records whether this launcher was started by a restart.
    backupUpdaterFiles();
    reRunFlag = CmdLine::instance().reRun;
    // The outer call is tried first; when it declines, the page-call path runs.
    if (!startFromOuterCall()) startFromPageCall();
}

bool CQozPatchDlg::isOuterCall() const { return CmdLine::instance().hasOption("url"); }

void CQozPatchDlg::waitForPredecessor() {
    // Waits, at most predecessorWaitMs, and only for a positive parent process id that is not this
    // process.
    const int32_t parent = CmdLine::instance().parentProcessId;
    if (parent > 0 && uint32_t(parent) != plat::currentProcessId())
        plat::waitProcessEnd(uint32_t(parent), time_.predecessorWaitMs);
}

bool CQozPatchDlg::startFromOuterCall() {
    CmdLine& cmd = CmdLine::instance();
    if (cmd.getOption("-url").empty()) return false;
    logger()->log("start from outer call");
    if (cmd.reRun) waitForPredecessor();
    // innerParam_selfUpdate set to false skips the self-update for the resource update. Otherwise
    // the option is set to false before the self-update starts, so the option records that it has
    // run.
    if (cmd.getOption("innerParam_selfUpdate") == "false") {
        requestedState_ = kResUpdate;
    } else {
        cmd.setOption("innerParam_selfUpdate", "false");
        startSelfUpdate();
    }
    return true;
}

bool CQozPatchDlg::startFromPageCall() {
    logger()->log("start from page call");
    // A page call self-updates only when started by a restart, after waiting for the launcher that
    // restarted it; a first start goes straight to the resource update.
    if (CmdLine::instance().reRun) {
        waitForPredecessor();
        startSelfUpdate();
    } else {
        requestedState_ = kResUpdate;
    }
    return true;
}

// ---- fetch steps -----------------------------------------------------------------------------

void CQozPatchDlg::startSelfUpdate() {
    // First of the two fetch steps: rootAddress.xml from constAddr. replacedUpdaterFile_ is
    // cleared so only files replaced in this run decide whether the shell is restarted.
    replacedUpdaterFile_ = false;
    startSelfFetch(GBK_TEXT("更新根地址配置文件..."), GBK_TEXT("下载文件rootAddress.xml"),
                   &RootAddressCfg::constAddr, "rootAddress.xml",
                   "try load rootAddress.xml");
}

void CQozPatchDlg::onSelfUpdStep() {
    // Second step: preUpd.xml from updaterAddr. It runs from selfUpdTick once the rootAddress.xml
    // result has set stepFlag_.
    startSelfFetch(GBK_TEXT("读取更新配置..."), GBK_TEXT("下载preUpd.xml文件..."),
                   &RootAddressCfg::updaterAddr, "updater\\preUpd.xml",
                   "try load preUpd.xml");
}

// One fetch step of the self-update: the previous step's downloader goes, the updater
// configuration is read again (a failure is shown and the step goes on with what it
// has), and a new downloader fetches one file from the address the reloaded root
// address configuration names.
void CQozPatchDlg::startSelfFetch(const std::string& readingText, const std::string& fetchText,
                                  std::string RootAddressCfg::*address, const char* name, const char* logLine) {
    // The rootAddress.xml listener only sets stepFlag_, so this step runs from selfUpdTick after
    // update() has returned, not inside a callback of the downloader this reset destroys.
    selfDownloader_.reset();
    try {
        setStatusText(readingText);
        reloadPreUpd();
        showBrowser(false);
    } catch (const xException& e) {
        view_->messageBox(e.what(), GBK_TEXT("dOvo异常"), launcher::MsgIcon::Error);
    }
    setStatusText(fetchText);
    selfDownloader_.reset(createDownloader(0, time_.downloadClock));
    // The member pointer picks the address: constAddr for rootAddress.xml, updaterAddr for
    // preUpd.xml. It is read after reloadPreUpd, so the configuration just read applies.
    selfDownloader_->setBaseUrl(xConfig::instance().rootAddressCfg.*address);
    selfDownloader_->setListener(makeListener(this, &CQozPatchDlg::onSelfUpdDownload));
    selfDownloader_->setMaxConnections(3);
    selfDownloader_->init();
    selfDownloader_->addDownload(2, name, xMD5Digest(), "");
    logger()->log(logLine);
    // A configuration file is never fetched without its bound: when it cannot be set,
    // the step goes on as after a failed download of the file.
    if (!selfDownloader_->setBodyLimit(name, kConfigFileLimit)) {
        // The failed result goes to the same listener at once; the empty buffer lives only through
        // that call, and the failure paths keep nothing of it.
        selfDownloader_->cancel(name);
        xDataBuffer nothing;
        xDownload::ResInfo failed;
        failed.name = name;
        failed.state = xDownload::kFailed;
        failed.buffer = &nothing;
        onSelfUpdDownload(&failed);
    }
}

void CQozPatchDlg::selfUpdTick() {
    // update() drives the listener; the step flag is taken at most once per tick and cleared
    // before the step runs.
    if (selfDownloader_) selfDownloader_->update();
    if (stepFlag_) {
        stepFlag_ = false;
        onSelfUpdStep();
    }
}

void CQozPatchDlg::leaveSelfUpd() {
    logger()->log(GBK_TEXT("自我更新状态结束").c_str());
    selfDownloader_.reset();
}

bool CQozPatchDlg::saveRootAddress(const xDataBuffer& data) {
    const std::string path = resPath(kRootAddressFile);
    logger()->log(GBK_TEXT("更新本地rootAddress.xml文件").c_str());
    const plat::ReplaceResult result = plat::replaceFile(path, data.data_, data.size);
    // cannotOpen returns false with no log line; any other failure is logged; neither reloads the
    // configuration.
    if (result == plat::ReplaceResult::cannotOpen) return false;
    if (result != plat::ReplaceResult::ok) {
        logger()->log(GBK_TEXT("保存本地rootAddress.xml文件失败").c_str());
        return false;
    }
    logger()->log(GBK_TEXT("更新本地rootAddress.xml文件成功").c_str());
    // The new addresses take effect at once through a fresh read; an exception from it reaches the
    // listener, which logs it.
    reloadPreUpd();
    return true;
}

// ---- the download listener -------------------------------------------------------------------

void CQozPatchDlg::onSelfUpdDownload(xDownload::ResInfo* info) {
    // A result without a buffer is ignored entirely.
    if (!info || !info->buffer) return;
    const std::string name = info->name;
    const xDataBuffer& received = *info->buffer;

    if (info->state == xDownload::kLoading) {
        int percent = 1;
        // Progress comes from the pack header's totalSize once a header's worth of bytes has
        // arrived, and is 1 before that. A total of 0 counts as 1, and the clamp keeps 1..100:
        // 3000 of 12000 bytes gives 25.
        if (received.size >= kPackHeaderSize) {
            uint32_t total = PackHeader::from(received.data_).totalSize;
            if (total == 0) total = 1;
            percent = int(clampValue(float(double(received.size) / double(total) * 100.0), 1, 100));
        }
        if (name == "updater\\msyh.spk")
            setStatusText(GBK_TEXT("您的系统缺乏游戏运行所必须的字体文件,正在为您下载,请稍后..."));
        else
            setStatusText(GBK_TEXT("正在下载资源") + name + "....");
        setProgress1(percent);
        return;
    }

    // Every state other than kLoading and kDone counts as a failure below.
    const bool ok = info->state == xDownload::kDone;
    if (name == "rootAddress.xml") {
        if (ok) {
            statusf("%s", (GBK_TEXT("更新文件 ") + name + GBK_TEXT(" 成功")).c_str());
            setStatusText(GBK_TEXT("重新更新配置..."));
            try {
                saveRootAddress(received);
            } catch (const xException& e) {
                logger()->log("%s", e.what());
            }
        } else {
            logger()->log("%s", (GBK_TEXT("更新文件 ") + name + GBK_TEXT(" 失败！")).c_str());
            setStatusText(GBK_TEXT("严重错误：更新文件 ") + name + GBK_TEXT(" 失败！请联系GM"));
        }
        // Set on success and on failure, so preUpd.xml is fetched next either way.
        stepFlag_ = true;
        return;
    }
    if (name == "updater\\preUpd.xml") {
        if (ok) {
            logger()->log("download preUpd.xml success");
            // The file is read again only when it was saved; otherwise vlist keeps the name from
            // the earlier read.
            if (plat::replaceFile(resPath(kPreUpdFile), received.data_, received.size) == plat::ReplaceResult::ok) {
                logger()->log("save preUpd.xml success");
                try {
                    reloadPreUpd();
                } catch (const xException& e) {
                    logger()->log("%s", e.what());
                }
            }
            setStatusText(GBK_TEXT("preUpd.xml成功，开始下载文件列表信息..."));
            // The vlist is queued on the same downloader whether preUpd.xml arrived or not.
            selfDownloader_->addDownload(2, preUpd_.vlist, xMD5Digest(), "");
        } else {
            setStatusText(GBK_TEXT("preUpd.xml失败，开始下载文件列表信息..."));
            selfDownloader_->addDownload(2, preUpd_.vlist, xMD5Digest(), "");
            logger()->log("download preUpd.xml failed");
        }
        return;
    }
    if (name == preUpd_.vlist) {
        // A vlist that arrived queues the updater files that differ; a failed one skips the rest
        // of the self-update for the resource update.
        if (ok) {
            setStatusText(GBK_TEXT("比对md5码..."));
            logger()->log("download vlist success: %s", preUpd_.vlist.c_str());
            detectUpdaterFiles(received);
        } else {
            setStatusText(preUpd_.vlist + GBK_TEXT("下载失败，开始更新资源..."));
            requestedState_ = kResUpdate;
            logger()->log("download vlist failed: %s", preUpd_.vlist.c_str());
        }
        return;
    }

    // One of the listed files.
    const std::string line = GBK_TEXT("更新文件 ") + name + (ok ? GBK_TEXT(" 成功") : GBK_TEXT(" 失败！"));
    statusf("%s", line.c_str());
    // Names missing from the file list get only the status line; they change neither the list nor
    // the progress.
    auto entry = preUpd_.flist.find(name);
    if (entry == preUpd_.flist.end()) return;
    const std::string dstPath = entry->second;
    if (ok) {
        // The package goes beside the destination, under the destination's name with the extension
        // .spk; resPath is applied first, so target is a full path.
        std::string target = resPath(dstPath);
        stripExtension(target);
        target += ".spk";
        const auto expected = flistDigests_.find(name);
        // Intact means the pack image passes isPackImageIntact and, when detectUpdaterFiles
        // recorded a nonzero digest, the md5 stored at kPackMd5Offset equals it. A package failing
        // this is never unpacked.
        const bool intact = isPackImageIntact(received.data_, received.size) &&
                            (expected == flistDigests_.end() || expected->second.isZero() ||
                             xMD5Digest(received.data_ + kPackMd5Offset) == expected->second);
        xUnPack unpacker;
        uint32_t written = 0;
        if (!intact) {
            logger()->log(GBK_FORMAT("%s下载成功，但是md5码不正确"), name.c_str());
        } else if (unpacker.setBuffer(received)) {
            written = unpacker.unpackTo(fileNameOf(target), folderOf(target), false);
        }
        // Only a nonzero count from unpackTo counts as a replaced file and arms the shell restart.
        if (written > 0) {
            replacedUpdaterFile_ = true;
            logger()->log("explode spk success:%s", fileNameOf(target).c_str());
        } else {
            logger()->log("explode spk failed:%s error:%s", fileNameOf(target).c_str(), unpacker.error().c_str());
        }

        // When the destination is the configured shell, the program is read out of the .spk just
        // written. Its entry name is the download's file name with its extension swapped for the
        // destination's. It is written as kShellName in the destination's folder, not over dstPath
        // itself.
        if (written > 0 && dstPath == preUpd_.shell) {
            logger()->log(GBK_FORMAT("处理shell的更新：%s"), dstPath.c_str());
            std::string pureName = fileNameOf(name);
            stripExtension(pureName);
            pureName += extensionOf(dstPath);
            logger()->log("shell pureName: %s", pureName.c_str());
            if (pathExists(target)) {
                logger()->log(GBK_FORMAT("使用新文件替换shell：%s"), target.c_str());
                xZipArchive archive;
                std::unique_ptr<xInStream> in;
                if (archive.open(target)) in.reset(archive.openFile(pureName));
                if (in) {
                    logger()->log(GBK_FORMAT("从%s读取shell文件%s成功"), target.c_str(), pureName.c_str());
                    xDataBuffer bytes;
                    in->readToBuffer(bytes);
                    const std::string shellPath = folderOf(resPath(dstPath)) + kShellName;
                    logger()->log(GBK_FORMAT("确定shell文件路径：%s"), shellPath.c_str());
                    if (writeProgram(shellPath, bytes.data_, bytes.size)) {
                        logger()->log(GBK_FORMAT("打开shell输出流成功：%s"), shellPath.c_str());
                        logger()->log(GBK_FORMAT("向shell输出流输入数据成功：%d"), int(bytes.size));
                    } else {
                        logger()->log(GBK_TEXT("向shell输出流输入数据失败").c_str());
                    }
                }
            } else {
                logger()->log(GBK_FORMAT("试图替换shell，但是源文件不存在：%s"), target.c_str());
            }
        }
    }
    // The entry is removed whether the file succeeded or not, so one failed file never holds up
    // the end of the state.
    preUpd_.flist.erase(name);
    const uint32_t left = uint32_t(preUpd_.flist.size());
    // With total_ files queued and left still open, the value is 100 - (min(total_, left) + 1) *
    // 100 / (total_ + 1) in integer steps. For total_ 4, left 3 gives 20 and left 0 gives 80; min
    // caps it at 0 when left exceeds total_.
    setProgress2(int(100 - (std::min(total_, left) + 1) * 100 / (total_ + 1)));
    if (preUpd_.flist.empty()) {
        // The shell is started again only when a file was really replaced, and only
        // once per launch chain: a launcher started by that restart goes on instead.
        if (replacedUpdaterFile_ && !CmdLine::instance().reRun) {
            logger()->log(GBK_TEXT("更新器更新完毕，重新启动外壳程序").c_str());
            time_.pause(1000);
            requestedState_ = kStartShell;
        } else {
            logger()->log(GBK_TEXT("更新器更新完毕，不需要重新启动外壳程序，进入普通资源更新界面").c_str());
            requestedState_ = kResUpdate;
        }
    }
}

// Reads the vlist into versions, then trims preUpd_.flist to the entries to fetch. In order: an
// excluded dstPath drops, the font package drops when a default font file is configured, and a
// name missing from the vlist drops. A missing local file keeps its entry. Otherwise the local
// file is packed in memory and kept only when packing fails or the packer's md5 differs from the
// vlist's. Kept entries are queued and counted into total_.
void CQozPatchDlg::detectUpdaterFiles(const xDataBuffer& data) {
    logger()->log(GBK_TEXT("开始检测需要更新的文件...").c_str());
    xMD5Version versions;
    {
        xDataBufferPtrStream in(const_cast<xDataBuffer*>(&data), false, "vlist");
        versions.load(&in);
    }
    ensureExcludes();
    flistDigests_.clear();
    for (auto it = preUpd_.flist.begin(); it != preUpd_.flist.end();) {
        const std::string& src = it->first;
        const std::string& dst = it->second;
        bool keep = false;
        // The vlist is looked up here by the bare file name of srcPath.
        const std::string n = fileNameOf(src);
        if (xVlistUpdater::isExcluded(excludes_, dst)) {
            logger()->log(GBK_FORMAT("排除文件：%s"), dst.c_str());
        } else if (src == "updater\\msyh.spk" && !FontConfig::instance().defaultFontFile().empty()) {
            logger()->log(GBK_FORMAT("不需要下载字体文件：%s"), dst.c_str());
        } else if (!versions.count(n)) {
            logger()->log(GBK_FORMAT("更新列表里没有该文件：%s"), n.c_str());
        } else {
            xInStreamPtr in = makeFileStreamInStream(resPath(dst));
            if (!in || !in->isOpen()) {
                logger()->log(GBK_FORMAT("此文件已经不存在了,需要下载：%s"), dst.c_str());
                keep = true;
            } else {
                xDataBuffer bytes;
                in->readToBuffer(bytes);
                // The local file is packed under the entry name the downloaded package would carry
                // (the same rule as the shell's pureName), so both digests are taken over entries
                // of the same name.
                std::string entryName = n;
                stripExtension(entryName);
                entryName += extensionOf(dst);
                xZipPacker packer;
                packer.beginPack(0);
                packer.setUnpackFlag(0);
                packer.setRelativeFlag(1);
                packer.addFile(entryName, bytes.data_, bytes.size);
                if (packer.endPack() == 0) {
                    logger()->log(GBK_FORMAT("压缩不成功,需要更新：%s"), dst.c_str());
                    keep = true;
                } else if (packer.md5() != versions[n]) {
                    logger()->log(GBK_FORMAT("md5码不一致,需要更新：%s"), dst.c_str());
                    keep = true;
                } else {
                    logger()->log(GBK_FORMAT("md5一致,不需要更新：%s"), dst.c_str());
                }
            }
        }
        // erase returns the next position, so kept and dropped entries both advance exactly once.
        it = keep ? std::next(it) : preUpd_.flist.erase(it);
    }
    // Nothing to fetch: the resource update follows at once, and total_ keeps its earlier value.
    if (preUpd_.flist.empty()) {
        logger()->log(GBK_TEXT("更新器不需更新，直接进入普通资源更新界面").c_str());
        requestedState_ = kResUpdate;
        return;
    }
    for (const auto& [src, dst] : preUpd_.flist) {
        // Here the digest is looked up by the full srcPath; an entry not found is queued with a
        // default xMD5Digest, and flistDigests_ keeps what was queued for the listener's check.
        auto found = versions.find(src);
        const xMD5Digest digest = found == versions.end() ? xMD5Digest() : found->second;
        flistDigests_[src] = digest;
        selfDownloader_->addDownload(2, src, digest, "");
    }
    // total_ is the count queued and the base of the second progress bar.
    total_ = uint32_t(preUpd_.flist.size());
    logger()->log(GBK_FORMAT("更新更新器需要更新的资源数：%d"), int(total_));
}

// ---- state 3: the game shell -----------------------------------------------------------------

void CQozPatchDlg::enterStartShell() {
    // The shell counts as valid when it opens and is larger than kShellMinSize bytes. Otherwise it
    // is rebuilt from the first entry of Brennic.spk, once the package's image passes
    // isPackImageIntact.
    const std::string shell = resPath(kShellName);
    bool valid = false;
    {
        xInStreamPtr in = makeFileStreamInStream(shell);
        if (in && in->isOpen()) {
            valid = in->size > kShellMinSize;
            if (!valid) logger()->log(GBK_FORMAT("shell存在但无效：%s"), shell.c_str());
        } else {
            logger()->log(GBK_FORMAT("shell不存在：%s"), shell.c_str());
        }
    }
    if (!valid) {
        const std::string packagePath = resPath("Brennic.spk");
        xInStreamPtr in = makeFileStreamInStream(packagePath);
        if (!in || !in->isOpen()) {
            logger()->log(GBK_FORMAT("严重错误：shell文件不存在，连它的临时压缩包也没有，游戏无法启动：%s"),
                          packagePath.c_str());
        } else {
            logger()->log(GBK_TEXT("从shell包中抽取shell可执行文件...").c_str());
            xUnPack unpacker;
            if (!unpacker.loadStream(in) || !isPackImageIntact(unpacker.image().data_, unpacker.image().size)) {
                logger()->log(GBK_FORMAT("读取shell临时压缩包失败：%s"), in->name.c_str());
            } else {
                logger()->log(GBK_FORMAT("读取shell临时压缩包成功：%s"), in->name.c_str());
                xDataBuffer bytes;
                if (!unpacker.extract(bytes, 0)) {
                    logger()->log(GBK_FORMAT("从shell压缩包中抽取shell可执行文件失败：%s"), in->name.c_str());
                } else {
                    logger()->log(GBK_FORMAT("从shell压缩包中抽取shell可执行文件成功：大小 %d ; 压缩包名 %s"),
                                  int(bytes.size), in->name.c_str());
                    switch (plat::replaceFile(shell, bytes.data_, bytes.size)) {
                    case plat::ReplaceResult::ok:
                        logger()->log(GBK_FORMAT("向shell输出流中输出数据成功：%s"), shell.c_str());
                        break;
                    case plat::ReplaceResult::cannotOpen:
                        logger()->log(GBK_FORMAT("打开shell输出流失败：%s"), shell.c_str());
                        break;
                    case plat::ReplaceResult::shortWrite:
                        logger()->log(GBK_FORMAT("向shell输出流中输出数据失败：%s"), shell.c_str());
                        break;
                    }
                }
            }
        }
    }
    // Made executable whether or not it was just rewritten.
    if (pathExists(shell)) plat::makeExecutable(shell);

    const std::string pid = std::to_string(plat::currentProcessId());
    CmdLine& cmd = CmdLine::instance();
    // The shell is started with reRunWords, this process's id and the original arguments, and the
    // reRun option now holds that id; the dialog quits whether or not the start succeeded.
    cmd.setOption("reRun", pid);
    const std::string arguments = std::string(reRunWords) + pid + " " + cmd.args;
    logger()->log(GBK_FORMAT("启动shell：%s"), arguments.c_str());
    runProcess(shell, arguments);
    requestedState_ = kQuit;
}
