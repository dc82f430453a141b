// The launcher dialog's windows: the skinned controls, the embedded browser, the
// server combo box and the enter-game button laid over the background window, and
// the dialog's 50 ms timer. What the dialog does with them lives behind
// IPatchDlgEvents (the dialog's logic); this class is its IPatchDlgView.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "launcher/gui/Explorer.h"
#include "launcher/PatchDlgView.h"
#include "launcher/gui/SkinControls.h"
#include "platform/gui/gui.h"

class CQozBgDlg;

namespace launcher {

// Makes the dialog's logic for its view. The launcher installs its own; without one
// the dialog runs a logic that only lets the window open.
using PatchDlgLogicFactory = std::function<std::unique_ptr<IPatchDlgEvents>(IPatchDlgView&)>;
void setPatchDlgLogicFactory(PatchDlgLogicFactory factory);
std::unique_ptr<IPatchDlgEvents> makePatchDlgLogic(IPatchDlgView& view);

// Dialog units of the dialog's template to pixels (the base units that put the
// server combo box's template place (440, 88) at (660, 143)), rounded like MulDiv.
int dluToPixelsX(int x);
int dluToPixelsY(int y);

}  // namespace launcher

class CQozPatchDlgWnd : public launcher::IPatchDlgView {
public:
    static constexpr gui::ColorRef kKeyColour = 0xFFFEFF;
    static constexpr int kTimerId = 1;
    static constexpr int kTimerMs = 50;

    explicit CQozPatchDlgWnd(CQozBgDlg& parent);
    ~CQozPatchDlgWnd() override;

    // Creates the controls (DoDataExchange's binding), lays them out, loads the skin and
    // gives the logic its OnInitDialog; starts the timer when that succeeds. False when
    // the logic refused (another launcher runs): the quit is posted, nothing is shown.
    bool create();
    void DoDataExchange();
    void initSkinLayout();
    void loadSkin();

    // IPatchDlgView
    void setStatusText(const std::string& text) override;
    void setProgress1(int percent) override;
    void setProgress2(int percent) override;
    void showBrowser(bool show) override;
    void setBrowserVisible(bool visible) override;
    void navigateBrowser(const std::string& url) override;
    void focusBrowser() override;
    bool hasDocument() override;
    bool saveDocument(const std::string& path) override;
    void showEnterGame(bool show) override;
    void clearServers() override;
    void addServer(const std::string& title) override;
    void selectServer(int row) override;
    int selectedServer() override;
    void postQuit() override;
    void messageBox(const std::string& text, const std::string& caption,
                    launcher::MsgIcon icon) override;

    void OnBnClickedClose();
    void OnBnClickedMinimize();
    void OnClose();

    launcher::IPatchDlgEvents* logic() { return logic_.get(); }

    // The controls, in their binding order (ids 1002, 1008, 1017, 1020, 1021, 1019,
    // 1026, 1027, 1022, 1028).
    CMySkinProgress progress1;     // 1002 file bar
    CMySkinProgress progress2;     // 1008 overall bar
    CExplorer1 browser;            // 1017
    CMyImageButton closeButton;    // 1020
    CMyImageButton minButton;      // 1021
    CMyImageButton headButton;     // 1019
    CMyImageButton statusLine;     // 1026
    CMyStatic staticText;          // 1027
    gui::ComboBox serverCombo;     // 1022
    gui::Button enterGameButton;   // 1028

private:
    CQozBgDlg& parent_;
    std::unique_ptr<launcher::IPatchDlgEvents> logic_;
    unsigned timer_ = 0;
    bool selecting_ = false;  // a selection made by the program sends no change
    bool created_ = false;
};
