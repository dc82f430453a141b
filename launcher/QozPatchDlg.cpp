// The launcher dialog: life cycle, the state machine and its tick, the login page.
#include "launcher/QozPatchDlg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dovo/config/CmdLine.h"
#include "dovo/config/xConfig.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xString.h"
#include "dovo/xText.h"

namespace {

xLogger* logger() { return xLogger::instance(); }

// The login page embeds its data between these two tags. An address containing the marker counts
// as a login page.
const char* const kLoginBlockOpen = "<vx_vx_vx>";
const char* const kLoginBlockClose = "</vx_vx_vx>";
const char* const kLoginMarker = "_for_tarvex_pc_client";

// The host of an address ("http://user@Host:80/x" gives "host"); empty when the text
// has no scheme.
std::string hostOf(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) return std::string();
    size_t start = scheme + 3;
    size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        authority = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) authority.erase(colon);
    }
    toLower(authority);
    return authority;
}

bool isHttpAddress(const std::string& address) {
    std::string lower = address.substr(0, 8);
    toLower(lower);
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

// All three take the clock when the dialog is built. When LauncherTime has none, that is the
// system clock; the download clock may stay null.
CQozPatchDlg::CQozPatchDlg(launcher::IPatchDlgView* view, const LauncherTime& time)
    : view_(view),
      time_(time),
      reloadTimer_(time.timerClock()),
      loginTimer_(time.timerClock()),
      updater_(&time.timerClock(), time.downloadClock) {}

CQozPatchDlg::~CQozPatchDlg() {
    logger()->log("QozPatch Destroy...");
    // Releases the single-instance lock taken in onInitDialog.
    instanceMutex.unlock();
    instanceMutex.close();
    logger()->log("QozPatch Destroy over");
}

// ---- window events ------------------------------------------------------------------------

bool CQozPatchDlg::onInitDialog() {
    logger()->log("Create Mutex...");
    std::string name = resPath("QozPatcher");
    toObjectName(name);
    // Another launcher holds the name: false, and the view posts the quit (it may not
    // be posted twice, or an enclosing loop would end too).
    if (instanceMutex.create(name) && !instanceMutex.tryLock()) return false;
    logger()->log("Create Mutex over");

    // Files of an earlier layout.
    deleteFolder(resPath("operator\\rorivo\\"));
    deleteFile(resPath("operator\\rorivo.spk"));
    deleteFile(resPath("bin\\zovedavari.gomap"));

    logger()->log("Init...");
    // Nothing is entered here. The requested self-update is taken up by the first tick, so
    // enterSelfUpd runs on the timer.
    resetStates();
    requestInitialState();
    logger()->log("init over");
    return true;
}

void CQozPatchDlg::onTimer(int id) {
    // Only timer 1 drives the machine; other ids are ignored.
    if (id == 1) tick();
}

// Both navigation events overwrite this, so onDocumentComplete checks the latest address, cut to
// 511 characters.
void CQozPatchDlg::onBeforeNavigate2(const std::string& url) { lastNavigation_ = url.substr(0, 511); }

void CQozPatchDlg::onNavigateComplete2(const std::string& url) { lastNavigation_ = url.substr(0, 511); }

void CQozPatchDlg::onEnterGame() {
    // Honoured only when preUpd_.inner is set. The click itself only records the request.
    if (preUpd_.inner) enterGameRequest_ = true;
}

void CQozPatchDlg::onServerChanged() {
    chosenResAddr_.clear();
    // The address is cleared first, so a row of -1 leaves it empty. Unlike the button, a server
    // change always sets the enter-game request.
    selectOperatorByIndex(view_->selectedServer(), chosenResAddr_);
    view_->focusBrowser();
    enterGameRequest_ = true;
}

void CQozPatchDlg::onClose() {
    // The windows go with the background window; the logic has nothing of its own to
    // tear down before the destructor.
    logger()->log("destroy all");
    logger()->log("destroy all over");
}

// ---- state machine --------------------------------------------------------------------------

void CQozPatchDlg::resetStates() {
    // Current and requested state are both kNone, so nothing changes until requestInitialState
    // asks for another state.
    currentState_ = kNone;
    requestedState_ = kNone;
    reloadCount_ = 0;
    selfDownloader_ = nullptr;
    stepFlag_ = false;
    view_->showEnterGame(false);
    versionMatch_ = false;
    firstPass_ = false;
}

void CQozPatchDlg::requestInitialState() { requestedState_ = kSelfUpdate; }

void CQozPatchDlg::tick() {
    if (requestedState_ != currentState_) {
        const int old = currentState_;
        // currentState_ is set before changeState runs. A request made inside an enter function
        // therefore takes effect on the next tick, 50 ms later.
        currentState_ = requestedState_;
        changeState(old, currentState_);
    }
    // onNavigateError reset the timer, so the reload starts on the first tick after 1.5 s. The
    // first failure raises reloadCount_ to 1, and the status names attempt 2.
    if (!pendingReload_.empty() && reloadTimer_.seconds() > 1.5f) {
        reloadTimer_.reset();
        showBrowser(false);
        navigateBrowser(pendingReload_);
        statusf("%s", (GBK_TEXT("加载登录页面失败，尝试第") + std::to_string(reloadCount_ + 1) +
                       GBK_TEXT("次加载，请稍等...")).c_str());
        pendingReload_.clear();
    }
    // Only self-update and resource update have work every tick; the other states act only on
    // entry.
    if (currentState_ == kSelfUpdate) selfUpdTick();
    else if (currentState_ == kResUpdate) resUpdTick();
}

void CQozPatchDlg::changeState(int oldState, int newState) {
    // Only self-update has a leave step; leaving the resource update just logs.
    if (oldState == kSelfUpdate) leaveSelfUpd();
    else if (oldState == kResUpdate) logger()->log("leave res upd");

    switch (newState) {
    case kSelfUpdate:
        logger()->log("enter slfupd");
        enterSelfUpd();
        break;
    case kStartShell:
        logger()->log("enter startshell");
        enterStartShell();
        break;
    case kResUpdate:
        logger()->log("enter resupd");
        enterResUpd();
        break;
    case kStartDaemon:
        logger()->log("enter start daemon");
        enterStartDaemon();
        break;
    case kQuit:
        logger()->log("enter quit");
        // changeState runs only when the state changes, so the quit is posted once per entry into
        // kQuit.
        view_->postQuit();
        break;
    default:
        break;
    }
}

// ---- what the windows show ------------------------------------------------------------------

void CQozPatchDlg::setStatusText(const std::string& text) { view_->setStatusText(text); }

void CQozPatchDlg::statusf(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 bytes is cut; the same text goes to the log and the status line.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    logger()->log(buffer);
    setStatusText(buffer);
}

// Values are clamped here, so a view always receives 0..100; for example, 130 shows as 100.
void CQozPatchDlg::setProgress1(int percent) { view_->setProgress1(clamp(percent, 0, 100)); }
void CQozPatchDlg::setProgress2(int percent) { view_->setProgress2(clamp(percent, 0, 100)); }
void CQozPatchDlg::showBrowser(bool show) { view_->showBrowser(show); }
void CQozPatchDlg::navigateBrowser(const std::string& address) { view_->navigateBrowser(address); }

std::string CQozPatchDlg::loginPageUrl() {
    // For an outer call, the command line's "url" option serves as both the login and the
    // registration page.
    if (isOuterCall()) return CmdLine::instance().getOption("url");
    const OperatorEntry& op = xConfig::instance().curOperator();
    // An operator equal to the empty entry by name falls back to the pages of preUpd.
    if (op.name == emptyOperatorEntry.name) return preUpd().login;
    return op.loginPage;
}

std::string CQozPatchDlg::regPageUrl() {
    if (isOuterCall()) return CmdLine::instance().getOption("url");
    const OperatorEntry& op = xConfig::instance().curOperator();
    if (op.name == emptyOperatorEntry.name) return preUpd().reg;
    return op.regPage;
}

// ---- login page -----------------------------------------------------------------------------

bool CQozPatchDlg::isLoginPage(const std::string& address) {
    const std::string host = hostOf(address);
    if (host.empty()) return false;
    if (host != hostOf(loginPageUrl()) && host != hostOf(regPageUrl())) return false;
    if (address.find(kLoginMarker) != std::string::npos) return true;
    // The login site's fixed answer pages: the operator's waiting page and the one of
    // "bin\preUpd.xml".
    const OperatorEntry& op = xConfig::instance().curOperator();
    for (const std::string& fixed : {op.waitPage, preUpd_.wait})
        if (!fixed.empty() && fixed != op.loginPage && address == fixed) return true;
    return false;
}

bool CQozPatchDlg::takeLoginBlock(const std::string& page) {
    // The block is the text between the first open tag and the next close tag after it. A missing
    // tag gives false and changes nothing.
    const size_t open = page.find(kLoginBlockOpen);
    if (open == std::string::npos) return false;
    const size_t start = open + std::strlen(kLoginBlockOpen);
    const size_t close = page.find(kLoginBlockClose, start);
    if (close == std::string::npos) return false;
    const std::string block = page.substr(start, close - start);

    PlatformAuthInfo candidate;
    // Only a field check first. login_ is replaced after both this and the full parse pass, so a
    // bad block keeps the earlier login.
    candidate.parseFields(block);
    if (!candidate.isValid() || !isHttpAddress(candidate.cdn_url)) {
        logger()->log(GBK_TEXT("登录信息无效，保留原登录信息").c_str());
        return false;
    }
    if (!candidate.parse(block)) return false;  // logs and keeps the raw text
    login_ = candidate;

    xConfig& config = xConfig::instance();
    xLoginInfo& node = config.loginInfo();
    node.oper = login_.channel;
    node.name = login_.user;
    node.addr = login_.cdn_url;
    // A failed save is only logged. The current operator and address are still set, and the
    // operator index is still saved.
    if (!config.save()) logger()->log(GBK_FORMAT("保存用户配置文件失败：%s"), resPath(config.fileName).c_str());
    config.curOperatorName() = login_.channel;
    config.curResAddr() = login_.cdn_url;
    config.saveOperatorIndex();
    loginTimer_.reset();
    showBrowser(true);
    logger()->log("parse login info right");
    return true;
}

void CQozPatchDlg::onDocumentComplete() {
    // With no document, nothing is shown or read.
    if (!view_->hasDocument()) {
        logger()->log("page loaded, but null doc");
        return;
    }
    // The browser is shown for every finished page, login page or not.
    showBrowser(true);
    if (!isLoginPage(lastNavigation_)) {
        logger()->log("normal url:%s", lastNavigation_.c_str());
        return;
    }
    logger()->log("login url:%s", lastNavigation_.c_str());
    logger()->log("query doc success");

    // The page goes through a file of the game folder, which is removed on every path
    // (a save that failed on a full disk may have left it empty).
    const std::string path = resPath("tmp.tmp");
    if (!view_->saveDocument(path)) {
        logger()->log("save html tmp out failed:%s", path.c_str());
        deleteFile(path);
        return;
    }
    {
        // The stream lives in this block, so it is closed and released before the file is deleted
        // below.
        xInStreamPtr in = makeFileStreamInStream(path);
        if (!in || !in->isOpen()) {
            logger()->log("open html tmp out failed:%s", path.c_str());
        } else {
            logger()->log("open html tmp out sucess:%s", path.c_str());
            xDataBuffer bytes;
            in->readToBuffer(bytes);
            // The saved bytes are used as they are (GBK), with no conversion.
            const std::string page(reinterpret_cast<const char*>(bytes.data_), bytes.size);
            takeLoginBlock(page);
            in->close();
        }
    }
    deleteFile(path);
}

void CQozPatchDlg::onNavigateError() {
    logger()->log("load login page failed");
    showBrowser(true);
    // reloadCount_ is reset only in resetStates, so at most three retries follow the first
    // failure. A fourth failure only shows the network message.
    if (reloadCount_ >= 3) {
        statusf("%s", GBK_TEXT("加载登录页面失败，请检查您的网络是否正常").c_str());
        return;
    }
    ++reloadCount_;
    // Without a saved user name the registration page is retried; otherwise the login page.
    pendingReload_ = xConfig::instance().loginInfo().name.empty() ? regPageUrl() : loginPageUrl();
    // Restarts the wait that tick measures before the retry, 1.5 s.
    reloadTimer_.reset();
    setStatusText(GBK_TEXT("加载登录页面失败，请等待游戏重新加载..."));
}
