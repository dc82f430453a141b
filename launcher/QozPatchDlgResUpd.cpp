// The launcher dialog's state 4 (operator choice, login, full resource updates) and
// state 5 (the hand-over of the login to the background process).
#include <cerrno>
#include <cstring>

#include "dovo/config/xConfig.h"
#include "dovo/xArchive.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xPack.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "launcher/DaemonLaunchInfo.h"
#include "launcher/QozPatchDlg.h"
#include "platform/os.h"
#include "platform/os_replace.h"

namespace {

xLogger* logger() { return xLogger::instance(); }

const char* const kSourceName = ".\\QozPatchDlgResUpd";
const char* const kResVersionFile = "resVer.md5";

}  // namespace

// ---- entering state 4 ------------------------------------------------------------------------

void CQozPatchDlg::enterResUpd() {
    // The configuration is read before its intranet flag is looked at: on a start that
    // skipped the self-update nothing has read it yet, and the button would stay hidden.
    readPreUpdXml(preUpd_, view_);
    if (preUpd_.inner) view_->showEnterGame(true);
    repackPictures();
    fillOperatorCombo();
    xConfig& config = xConfig::instance();
    selectOperatorByName(config.curOperatorName(), config.curResAddr());
}

// Pictures of an earlier layout (".phd" files in "data\pic") go into a package of the
// same name beside them ("x.phd" into "x.spk", where the file-access service finds it
// as the package named after the file); the ".phd" file goes once the package is stored.
void CQozPatchDlg::repackPictures() {
    xFolderArchive folder;
    if (!folder.open(resPath("data\\pic\\"))) return;
    for (xFileDir& entry : folder.entries()) {
        if (entry.isFolder()) continue;
        std::string extension = extensionOf(entry.name);
        toLower(extension);
        if (extension != ".phd") continue;
        const std::string path = entry.fullPath();
        xInStreamPtr in = makeFileStreamInStream(path);
        if (!in || !in->isOpen()) {
            logger()->log(GBK_FORMAT("打开phd输入流失败：%s"), path.c_str());
            continue;
        }
        logger()->log(GBK_FORMAT("打开phd输入流成功：%s"), path.c_str());
        in->name = entry.name;  // the entry keeps the plain file name
        xZipPacker packer;
        packer.beginPack(0);
        packer.setUnpackFlag(0);
        packer.setRelativeFlag(1);
        packer.addStream(in);
        in->close();
        if (packer.endPack() == 0) {
            logger()->log(GBK_FORMAT("对phd进行重打包失败：%s"), path.c_str());
            continue;
        }
        logger()->log(GBK_FORMAT("对phd进行重打包成功：%s"), path.c_str());
        std::string package = path;
        stripExtension(package);
        package += ".spk";
        if (plat::replaceFile(package, packer.data().data_, packer.data().size) != plat::ReplaceResult::ok)
            continue;
        if (deleteFile(path)) logger()->log(GBK_FORMAT("删除phd文件：%s"), path.c_str());
        else logger()->log(GBK_FORMAT("删除phd文件失败：%s"), path.c_str());
    }
}

void CQozPatchDlg::fillOperatorCombo() {
    xConfig& config = xConfig::instance();
    config.curOperator();
    view_->clearServers();
    operators_ = config.operators();
    for (const OperatorEntry& op : operators_) view_->addServer(op.title);
}

bool CQozPatchDlg::selectOperatorByName(const std::string& name, const std::string& resAddr) {
    for (size_t row = 0; row < operators_.size(); ++row) {
        if (operators_[row].name != name) continue;
        chosenResAddr_ = resAddr;
        view_->selectServer(int(row));
        selectOperatorByIndex(int(row), chosenResAddr_);
        return true;
    }
    // No dead end: the first operator, or the login page of "bin\preUpd.xml" when
    // there is none.
    if (!operators_.empty()) {
        logger()->log(GBK_FORMAT("没有名为%s的运营商，选择第一个运营商：%s"), name.c_str(),
                      operators_[0].name.c_str());
        chosenResAddr_.clear();
        view_->selectServer(0);
        selectOperatorByIndex(0, chosenResAddr_);
    } else {
        logger()->log(GBK_FORMAT("没有可选的运营商，使用preUpd.xml的登录页面：%s"), name.c_str());
        selectOperator(name, resAddr);
    }
    return true;
}

void CQozPatchDlg::selectOperatorByIndex(int row, const std::string& resAddr) {
    const std::string name = (row >= 0 && size_t(row) < operators_.size())
                                 ? operators_[size_t(row)].name
                                 : xConfig::instance().curOperatorName();
    selectOperator(name, resAddr);
}

void CQozPatchDlg::selectOperator(std::string name, std::string resAddr) {
    xConfig& config = xConfig::instance();
    if (name.empty()) name = config.curOperatorName();
    const OperatorEntry& entry = config.findOperator(name);
    std::string title = entry.title;
    if (resAddr.empty()) resAddr = entry.resAddr;
    if (title.empty()) title = name;
    logger()->log("try select operator:%s; resource address:%s", name.c_str(), resAddr.c_str());
    config.curOperatorName() = name;
    config.curResAddr() = resAddr;
    showBrowser(false);
    navigateBrowser(loginPageUrl());
    fullUpdateRetries_ = 0;
    startFullUpdate();
    windowText_ = GBK_TEXT("Brennic—") + title;
}

void CQozPatchDlg::startFullUpdate() {
    xConfig& config = xConfig::instance();
    logger()->log(GBK_FORMAT("开始一遍全区更新：%s; %s"), config.curOperatorName().c_str(),
                  config.curResAddr().c_str());
    windowText_ = GBK_TEXT("Brennic——") + config.curOperatorName();
    // A run still going ends here; it is replaced, not reported.
    replacingRun_ = true;
    updater_.stop();
    replacingRun_ = false;
    retryPending_ = false;
    lastUpdateOk_ = false;
    daemonHoldsResources_ = false;
    newResVersion_ = xMD5Digest();
    updater_.setResAddr(config.curResAddr());
    updater_.setDigestFileName(kResVersionFile);
    updater_.setPackageName("vlist.spk");
    updater_.setFileListener(makeListener(this, &CQozPatchDlg::onResFileDone));
    updater_.setFinishListener(makeListener(this, &CQozPatchDlg::onResUpdFinished));
    updater_.setMaxConnections(5);
    updater_.requestRestart();
    setStatusText(GBK_TEXT("比对资源..."));
}

xMD5Digest CQozPatchDlg::readRunningResVersion() {
    std::string name = resPath("QozGlobalCtx.ctx");
    toObjectName(name);
    xClientSynCtx context;
    xMD5Digest running;
    if (context.open(name)) {
        xInStreamPtr in = makeFileStreamInStream(resPath(kResVersionFile));
        uint8_t bytes[16];
        if (in && in->isOpen() && in->read(bytes, 16) == 16) running = xMD5Digest(bytes);
        context.close();
    }
    return running;
}

bool CQozPatchDlg::onResFileDone(xDownload::ResInfo* info) {
    const xMD5Digest running = readRunningResVersion();
    xMD5Digest fresh;
    if (info && info->state == xDownload::kDone && info->buffer && info->buffer->size >= 16)
        fresh = xMD5Digest(info->buffer->data_);
    if (!running.isZero()) {
        // A background process uses the resources: nothing is fetched under it.
        versionMatch_ = running == fresh;
        daemonHoldsResources_ = true;
        return false;
    }
    // The digest names the version this update brings; it is written once the update
    // has completed.
    newResVersion_ = fresh;
    versionMatch_ = true;
    return true;
}

void CQozPatchDlg::onResUpdFinished() {
    if (replacingRun_) return;
    // Complete: the version list was read and every package it named has ended well,
    // or a background process holds the resources and nothing was to be fetched.
    const bool complete = updater_.vlistArrived() && updater_.pending().empty() && updater_.failed().empty();
    bool failed = !daemonHoldsResources_ && !complete;
    bool diskFull = updater_.diskFull();
    if (!failed && !daemonHoldsResources_) {
        // The version file is the update's last write; one that finds no room fails the
        // update as any other would.
        const std::string path = resPath(kResVersionFile);
        errno = 0;
        if (plat::replaceFile(path, newResVersion_.bytes, 16) != plat::ReplaceResult::ok) {
            const int error = errno;
            logger()->log(GBK_FORMAT("保存资源版本文件失败：%s%s"), path.c_str(), failureReasonText(error).c_str());
            if (isNoRoom(error)) failed = diskFull = true;
        }
    }
    if (failed) {
        lastUpdateOk_ = false;
        logger()->log(GBK_FORMAT("一次服务区资源更新失败：失败%d个文件"), int(updater_.failed().size()));
        if (fullUpdateRetries_ < kFullUpdateRetries) {
            ++fullUpdateRetries_;
            retryPending_ = true;  // the next tick runs the update again
            return;
        }
        // A file that could not be written for lack of room is no fault of the network.
        if (diskFull)
            statusf("%s", GBK_TEXT("资源更新失败，磁盘空间不足，请清理磁盘后再试").c_str());
        else
            statusf("%s", GBK_TEXT("资源更新失败，请检查网络后重新选择服务器再试").c_str());
        return;
    }
    lastUpdateOk_ = true;
    setStatusText(GBK_TEXT("当前区资源更新完成..."));
    setProgress1(100);
    setProgress2(100);
    xConfig::instance().saveOperatorIndex();
    logger()->log(GBK_TEXT("一次服务区资源更新完成...").c_str());
    logger()->log(GBK_FORMAT("平均下载速度：%.0f"), double(updater_.getAverageSpeed()) / 1024.0);
}

void CQozPatchDlg::resUpdTick() {
    const int state = updater_.tick();
    xVlistUpdater::ProgressNote& note = updater_.note();
    if (!note.name.empty()) {
        setStatusText(note.name);
        setProgress1(note.percent);
        const uint32_t done = uint32_t(updater_.done().size() + updater_.failed().size());
        const uint32_t all = uint32_t(updater_.pending().size()) + done;
        const int overall = all ? int(done * 100u / all) : 100;
        setProgress2(overall);
        logger()->log(GBK_FORMAT("res upd: %s【%d/%d】"), note.name.c_str(), note.percent, overall);
        note.name.clear();
        note.percent = 100;
        note.timer.reset();
    }
    if (login_.isValid()) showBrowser(false);
    if (state != xVlistUpdater::kStopped) return;
    if (retryPending_) {
        logger()->log(GBK_FORMAT("资源更新有失败的文件，重新更新（第%d次）"), fullUpdateRetries_);
        startFullUpdate();
        return;
    }
    if (preUpd_.inner && enterGameRequest_) {
        statusf("%s", GBK_TEXT("进入内网游戏...").c_str());
        requestedState_ = kStartDaemon;
        return;
    }
    if (!login_.isValid()) return;
    if (loginTimer_.seconds() > 1680.0f) {
        const float seconds = loginTimer_.seconds();
        login_.clear();
        updater_.release();
        enterResUpd();
        setStatusText(GBK_TEXT("登录超时，请重新登录..."));
        logger()->log(GBK_FORMAT("登录超时【%f】，需要重新登录..."), double(seconds));
        return;
    }
    xConfig& config = xConfig::instance();
    if (!firstPass_) {
        firstPass_ = true;
        config.curOperatorName() = login_.channel;
        config.curResAddr() = login_.cdn_url;
        fullUpdateRetries_ = 0;
        startFullUpdate();
        return;
    }
    // A failed update keeps the player here: the failure text stands, and choosing a
    // server runs the update again.
    if (!lastUpdateOk_) return;
    if (versionMatch_) {
        logger()->log(GBK_TEXT("登录完成，资源更新完成，开启后台进程...").c_str());
        setStatusText(GBK_TEXT("登录完成，资源更新完成，开始游戏..."));
        requestedState_ = kStartDaemon;
    } else {
        logger()->log(GBK_TEXT("登录完成，但现在是多开且目标服务器版本与当前正在运行服务器版本不一致，不能开启后台进程...").c_str());
        login_.clear();
        setStatusText(GBK_TEXT("注意：一个客户端不能同时登陆不同的游戏区，请退出所有账号再登陆"));
    }
}

// ---- state 5: the hand-over -----------------------------------------------------------------

void CQozPatchDlg::failHandOver(const std::string& message, int line) {
    throw xException(1, message, "[unknown]", kSourceName, line);
}

bool CQozPatchDlg::enterStartDaemon() {
    statusf("%s", GBK_TEXT("开启后台进程...").c_str());
    statusf("%s", GBK_TEXT("检测是否开启过后台进程...").c_str());
    updater_.release();
    if (context_.isValid()) failHandOver(GBK_TEXT("后台进程已经开启过"), __LINE__);

    std::string contextName = resPath("QozGlobalCtx.ctx");
    toObjectName(contextName);
    const std::string program = resPath("bin\\QozDaemon.dat");
    statusf(GBK_FORMAT("尝试打开共享上下文：%s..."), contextName.c_str());
    if (!context_.open(contextName)) {
        statusf("%s", GBK_TEXT("没有运行过后台进程，尝试启动后台进程...").c_str());
        if (runProcess(program, "") == 0) {
            statusf("%s", GBK_TEXT("打开后台进程失败").c_str());
            failHandOver(GBK_TEXT("开启后台进程【") + program + GBK_TEXT("】失败，请更新客户端"), __LINE__);
        }
        statusf("%s", GBK_TEXT("打开后台进程成功").c_str());
        xClockTimer timer(time_.timerClock());
        while (timer.seconds() < 10.0f) {
            if (context_.open(contextName)) break;
            statusf("%s", GBK_TEXT("等待一次后台进程创建上下文").c_str());
            time_.pause(300);
        }
        if (!context_.isValid()) {
            statusf("%s", GBK_TEXT("等待10秒，后台进程创建上下文失败").c_str());
            failHandOver(GBK_TEXT("与后台进程【") + program + GBK_TEXT("】连接超时，请重新更新客户端"), __LINE__);
        }
        statusf("%s", GBK_TEXT("成功等待后台的上下文创建").c_str());
    }

    statusf("%s", GBK_TEXT("尝试锁住共享上下文...").c_str());
    // A bounded wait: a lock that returns false before its time is up was left by a
    // holder that died, and is held now; one that ran out of time is not held.
    const uint32_t lockStart = plat::tickCount();
    const bool locked = context_.lock(time_.contextLockWaitMs);
    if (!locked && plat::tickCount() - lockStart >= time_.contextLockWaitMs) {
        statusf("%s", GBK_TEXT("通知后台进程失败").c_str());
        failHandOver(GBK_TEXT("通知后台进程【") + program + GBK_TEXT("】失败"), __LINE__);
    }
    struct Unlock {
        xClientSynCtx& context;
        ~Unlock() { context.unlock(); }
    } unlockAtEnd{context_};
    statusf("%s", GBK_TEXT("成功锁定共享上下文").c_str());

    const uint32_t self = plat::currentProcessId();
    if (!context_.postMessage(1, &self, sizeof(self))) {
        statusf("%s", GBK_TEXT("通知后台进程失败").c_str());
        failHandOver(GBK_TEXT("通知后台进程【") + program + GBK_TEXT("】失败"), __LINE__);
    }
    statusf("%s", GBK_TEXT("通知后台进程成功").c_str());
    statusf("%s", GBK_TEXT("尝试接收后台进程的反馈数据...").c_str());
    if (!context_.wait(time_.replyWaitMs)) {
        statusf("%s", GBK_TEXT("接收后台进程反馈信息失败").c_str());
        failHandOver(GBK_TEXT("等待后台进程【") + program + GBK_TEXT("】送回消息失败"), __LINE__);
    }
    statusf("%s", GBK_TEXT("接收后台进程反馈信息成功").c_str());

    const int reply = context_.getMessageId();
    if (reply == 2) {
        statusf("%s", GBK_TEXT("反馈信息的类型正确").c_str());
        // The pipe name must end within the reply's own length.
        const uint8_t* data = context_.getMessageData();
        const uint32_t length = context_.getMessageLength();
        const void* nul = data ? std::memchr(data, 0, length) : nullptr;
        const std::string pipeName =
            nul ? std::string(reinterpret_cast<const char*>(data), static_cast<const uint8_t*>(nul) - data)
                : std::string();
        const std::string badPipe = GBK_TEXT("后台进程【") + program + GBK_TEXT("】送回管道信息有误");
        if (pipeName.empty()) {
            statusf("%s", GBK_TEXT("反馈信息中的命名管道名称为空").c_str());
            failHandOver(badPipe, __LINE__);
        }
        statusf(GBK_FORMAT("尝试连接到命名管道 %s ..."), pipeName.c_str());
        std::unique_ptr<xPipe> pipe(createPipe());
        if (!pipe->open(pipeName, false)) {
            statusf(GBK_FORMAT("连接到命名管道 %s 失败"), pipeName.c_str());
            failHandOver(badPipe, __LINE__);
        }
        statusf(GBK_FORMAT("连接到命名管道 %s 成功"), pipeName.c_str());
        pipe_ = std::move(pipe);

        xConfig& config = xConfig::instance();
        DaemonLaunchInfo record;
        record.fill(login_, config.curResAddr().c_str());
        if (sendPipeFrame(pipe_.get(), &record, sizeof(record)) != sizeof(record)) {
            statusf("%s", GBK_TEXT("向后台进程发送登录信息失败").c_str());
            failHandOver(GBK_TEXT("向后台进程【") + program + GBK_TEXT("】发送登录信息失败"), __LINE__);
        }
        statusf("%s", "start daemon over");
        config.curZone() = login_.server_name;
        config.saveOperatorIndex();
        requestedState_ = kQuit;
        return true;
    }
    if (reply == 3) {
        statusf("%s", GBK_TEXT("收到一个要求直接退出的反馈").c_str());
        view_->postQuit();
        return true;
    }
    statusf(GBK_FORMAT("收到未知的反馈信类型：%d"), reply);
    failHandOver(GBK_TEXT("后台进程【") + program + GBK_TEXT("】送回消息有误"), __LINE__);
    return false;
}
