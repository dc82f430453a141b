// The launcher dialog's windows as its logic sees them.
//
// CQozPatchDlg (the state machine, the login page, the resource update, the
// hand-over and the self-update) reaches its controls, the embedded browser and
// message boxes only through IPatchDlgView. The GTK dialog implements it; tests
// put a recording view in its place, so the logic runs without a display.
//
// The other direction: the GTK dialog forwards its window events (timer,
// browser events, button and combo-box notifications) to IPatchDlgEvents,
// which CQozPatchDlg implements.
//
// Every text crossing this interface is code page 936 (GBK), as everywhere
// inside the program; the GTK side converts at its boundary.
#pragma once

#include <string>
#include <vector>

namespace launcher {

enum class MsgIcon { Error, Warning, Information };

class IPatchDlgView {
public:
    virtual ~IPatchDlgView() = default;

    // Status line (control 1026): shows the text and repaints.
    virtual void setStatusText(const std::string& text) = 0;
    // File bar (1002) and overall bar (1008); the value is already 0..100.
    virtual void setProgress1(int percent) = 0;
    virtual void setProgress2(int percent) = 0;

    // Browser (1017): shown at (252, 144), height 265, or parked at (2520, 1440).
    virtual void showBrowser(bool show) = 0;
    // ShowWindow(SW_HIDE) / SW_SHOW of the browser control itself.
    virtual void setBrowserVisible(bool visible) = 0;
    virtual void navigateBrowser(const std::string& url) = 0;
    virtual void focusBrowser() = 0;
    // The document of the last finished load: false when there is none.
    virtual bool hasDocument() = 0;
    // Writes the loaded page's text as the page has it (GBK; a page in another
    // charset is converted to GBK) to the file at the given full path.
    // False when there is no document or the write failed.
    virtual bool saveDocument(const std::string& path) = 0;

    // "进入游戏" button (1028).
    virtual void showEnterGame(bool show) = 0;
    // Server combo box (1022).
    virtual void clearServers() = 0;
    virtual void addServer(const std::string& title) = 0;
    virtual void selectServer(int row) = 0;   // -1: no selection
    virtual int selectedServer() = 0;         // -1: no selection

    // Ends the modal run of the background window (PostQuitMessage(0)).
    virtual void postQuit() = 0;
    // A modal message box without owner; text and caption are plain text.
    virtual void messageBox(const std::string& text, const std::string& caption, MsgIcon icon) = 0;
};

class IPatchDlgEvents {
public:
    virtual ~IPatchDlgEvents() = default;

    // After the dialog's windows and skin exist. False: another launcher
    // runs; the view then posts the quit and shows nothing.
    virtual bool onInitDialog() = 0;
    // Timer id 1, every 50 ms.
    virtual void onTimer(int id) = 0;
    virtual void onBeforeNavigate2(const std::string& url) = 0;
    virtual void onNavigateComplete2(const std::string& url) = 0;
    // A load finished (not after a failed load); the view has the page text
    // ready before it calls this.
    virtual void onDocumentComplete() = 0;
    // A load failed, or the main resource answered with an HTTP status >= 400.
    virtual void onNavigateError() = 0;
    virtual void onEnterGame() = 0;          // BN_CLICKED of 1028
    virtual void onServerChanged() = 0;      // CBN_SELCHANGE of 1022
    virtual void onClose() = 0;              // WM_CLOSE of the dialog
};

}  // namespace launcher
