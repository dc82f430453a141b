// The popup page window: a small stand-alone browser with an address line ("地址：",
// an edit field and "Go!") over the page.
#pragma once
#include <memory>
#include <string>

#include "launcher/gui/Explorer.h"
#include "platform/gui/gui.h"

class WebBrowserDlg {
public:
    WebBrowserDlg();
    ~WebBrowserDlg();
    WebBrowserDlg(const WebBrowserDlg&) = delete;
    WebBrowserDlg& operator=(const WebBrowserDlg&) = delete;

    // Opens the display and the window, navigates to the "TarvexPopupWebPage" address,
    // and runs until the window is closed (close box or Escape).
    void DoModal();

    // The steps of DoModal, for tests that drive the window themselves.
    void create();
    void OnInitDialog();
    // Places the controls for a client area of w x h pixels (at least 140 x 70).
    void layout(int w, int h);
    void navigate(const std::string& url);
    void OnBnClickedGo();
    void OnBeforeNavigate2(const std::string& url);

    gui::Window* window() { return window_.get(); }
    CExplorer1& browser() { return *browser_; }
    gui::Label& label() { return *label_; }
    gui::Button& goButton() { return *go_; }
    gui::Entry& edit() { return *edit_; }

private:
    std::unique_ptr<gui::Window> window_;
    std::unique_ptr<CExplorer1> browser_;
    std::unique_ptr<gui::Label> label_;
    std::unique_ptr<gui::Button> go_;
    std::unique_ptr<gui::Entry> edit_;
};
