// The launcher dialog's logic: the numbered state machine ticked every 50 ms (self-update,
// shell restart, login and resource update, hand-over, quit), the login page in the
// embedded browser and the login block taken out of it, the resource update, the
// hand-over to the background process and the self-update.
//
// It reaches its windows only through launcher::IPatchDlgView and receives their events
// through launcher::IPatchDlgEvents, so it runs without a display (tests give it a
// recording view). Listeners and event handlers only set flags, store texts or request
// a state; the next tick acts on them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dovo/config/PlatformAuthInfo.h"
#include "dovo/config/RootAddress.h"
#include "dovo/transfer/xClock.h"
#include "dovo/transfer/xDownload.h"
#include "dovo/transfer/xSharedMemory.h"
#include "dovo/xCore.h"
#include "dovo/xPipe.h"
#include "launcher/LauncherGlobals.h"
#include "launcher/PatchDlgView.h"
#include "launcher/xVlistUpdater.h"

// The contents of "bin\preUpd.xml" as last read.
struct PreUpdCfg {
    std::string addr;     // updater server address (reconciled with the root address file)
    std::string vlist;    // server-relative name of the updater's version list
    std::string shell;    // dstPath of the flist entry that carries the game shell
    std::string page;     // local page file
    std::string reg;      // registration page when no operator is configured
    std::string login;    // login page when no operator is configured
    std::string wait;
    std::string resAddr;
    bool inner = false;   // intranet: no login page, the player enters with a button
    std::map<std::string, std::string> flist;  // srcPath -> dstPath
    bool loaded = false;
};

// Reads "bin\preUpd.xml" into the record once per reload (after backing up or restoring
// the updater files); throws xException when the file cannot be used.
PreUpdCfg& readPreUpdXml(PreUpdCfg& cfg, launcher::IPatchDlgView* view);
// Backs up the valid "bin\rootAddress.xml" and "bin\preUpd.xml", or restores an invalid
// one from its backup.
void backupUpdaterFiles();

class CQozPatchDlg : public launcher::IPatchDlgEvents {
public:
    enum StateId { kNone = 0, kSelfUpdate = 2, kStartShell = 3, kResUpdate = 4, kStartDaemon = 5, kQuit = 6 };
    // How many times a full update that left packages failed is run again before the
    // player is told.
    static constexpr int kFullUpdateRetries = 2;

    explicit CQozPatchDlg(launcher::IPatchDlgView* view, const LauncherTime& time = LauncherTime());
    ~CQozPatchDlg() override;
    CQozPatchDlg(const CQozPatchDlg&) = delete;
    CQozPatchDlg& operator=(const CQozPatchDlg&) = delete;

    // ---- window events ----
    bool onInitDialog() override;
    void onTimer(int id) override;
    void onBeforeNavigate2(const std::string& url) override;
    void onNavigateComplete2(const std::string& url) override;
    void onDocumentComplete() override;
    void onNavigateError() override;
    void onEnterGame() override;
    void onServerChanged() override;
    void onClose() override;

    // ---- state machine ----
    void tick();
    void changeState(int oldState, int newState);
    void resetStates();
    void requestInitialState();
    void requestState(int state) { requestedState_ = state; }
    int currentState() const { return currentState_; }
    int requestedState() const { return requestedState_; }

    // ---- what the windows show ----
    void setStatusText(const std::string& text);
    void statusf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setProgress1(int percent);
    void setProgress2(int percent);
    void showBrowser(bool show);
    void navigateBrowser(const std::string& address);
    std::string loginPageUrl();
    std::string regPageUrl();
    const std::string& windowText() const { return windowText_; }

    // ---- login page ----
    // A page counts as the operator's login answer when it comes from the host of the
    // login or registration page in use and its address carries the login marker (or
    // is one of the login site's fixed addresses).
    bool isLoginPage(const std::string& address);
    // Takes the login block out of a page text; true when a valid login replaced the
    // dialog's login.
    bool takeLoginBlock(const std::string& page);
    const PlatformAuthInfo& login() const { return login_; }
    const std::string& lastNavigation() const { return lastNavigation_; }
    int reloadCount() const { return reloadCount_; }
    const std::string& pendingReload() const { return pendingReload_; }

    // ---- resource update (state 4) ----
    void enterResUpd();
    void repackPictures();
    void fillOperatorCombo();
    bool selectOperatorByName(const std::string& name, const std::string& resAddr);
    void selectOperatorByIndex(int row, const std::string& resAddr);
    void selectOperator(std::string name, std::string resAddr);
    void startFullUpdate();
    bool onResFileDone(xDownload::ResInfo* info);
    void onResUpdFinished();
    xMD5Digest readRunningResVersion();
    void resUpdTick();
    xVlistUpdater& updater() { return updater_; }
    bool versionMatch() const { return versionMatch_; }
    bool firstPass() const { return firstPass_; }
    bool lastUpdateOk() const { return lastUpdateOk_; }
    const std::vector<OperatorEntry>& operatorList() const { return operators_; }

    // ---- hand-over (state 5) ----
    bool enterStartDaemon();
    xPipe* daemonPipe() const { return pipe_.get(); }

    // ---- self-update (states 2 and 3) ----
    void enterSelfUpd();
    void beginSelfUpd();
    bool isOuterCall() const;
    bool startFromOuterCall();
    bool startFromPageCall();
    void startSelfUpdate();
    void selfUpdTick();
    void onSelfUpdStep();
    void startSelfFetch(const std::string& readingText, const std::string& fetchText,
                        std::string RootAddressCfg::*address, const char* name, const char* logLine);
    void onSelfUpdDownload(xDownload::ResInfo* info);
    void detectUpdaterFiles(const xDataBuffer& data);
    bool saveRootAddress(const xDataBuffer& data);
    void reloadPreUpd();
    PreUpdCfg& preUpd();
    void leaveSelfUpd();
    void enterStartShell();
    uint32_t selfUpdTotal() const { return total_; }
    bool replacedUpdaterFile() const { return replacedUpdaterFile_; }
    xDownload* selfUpdDownloader() const { return selfDownloader_.get(); }

private:
    void waitForPredecessor();
    void failHandOver(const std::string& message, int line);
    bool ensureExcludes();

    launcher::IPatchDlgView* view_;
    LauncherTime time_;

    int currentState_ = kNone;
    int requestedState_ = kNone;

    std::string pendingReload_;
    xClockTimer reloadTimer_;
    int reloadCount_ = 0;
    std::string lastNavigation_;

    xClientSynCtx context_;
    std::unique_ptr<xPipe> pipe_;

    PlatformAuthInfo login_;
    xClockTimer loginTimer_;

    xVlistUpdater updater_;
    bool versionMatch_ = false;
    bool firstPass_ = false;
    // Outcome of the last full update and the bounded re-runs after a failed one.
    bool lastUpdateOk_ = false;
    bool daemonHoldsResources_ = false;
    bool retryPending_ = false;
    bool replacingRun_ = false;
    int fullUpdateRetries_ = 0;
    xMD5Digest newResVersion_;

    xDownloadPtr selfDownloader_;
    bool stepFlag_ = false;
    PreUpdCfg preUpd_;
    uint32_t total_ = 0;
    std::set<std::string> excludes_;
    std::map<std::string, xMD5Digest> flistDigests_;
    bool replacedUpdaterFile_ = false;

    std::vector<OperatorEntry> operators_;
    std::string chosenResAddr_;
    bool enterGameRequest_ = false;
    std::string windowText_;
};
