// The background window: one undecorated 900 x 539 top-level window painting the title
// picture (per-pixel alpha where the screen has it), carrying the window drag, and
// holding the launcher dialog's controls over it. The launcher dialog and the
// background share this one top-level window, so they always move together.
#pragma once
#include <memory>
#include <string>

#include "platform/gui/gui.h"

class CQozPatchDlgWnd;

class CQozBgDlg {
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 539;
    // What the window shows where its title picture did not load (a dialog's face).
    static constexpr gui::ColorRef kPlainFace = 0xF0F0F0;

    CQozBgDlg();
    ~CQozBgDlg();
    CQozBgDlg(const CQozBgDlg&) = delete;
    CQozBgDlg& operator=(const CQozBgDlg&) = delete;

    // Opens the display, creates the windows and runs them modally until the quit is
    // posted or the window is closed. Throws when there is no display, and rethrows what
    // a window callback threw.
    void DoModal();

    // The steps of DoModal, for tests that drive the windows themselves.
    bool OnCreate();         // creates the launcher dialog; false: it asked to quit
    void OnInitDialog();     // draws the title picture and centres the window
    void initLayeredSkin();
    void OnDestroy();
    // The window manager's close or Escape: the launcher dialog closes, the run ends.
    void OnCancel();

    // Where the window goes on a screen of sw x sh pixels: centred, the halves truncated
    // toward zero (a screen narrower than the window gives a negative place).
    static void centredOrigin(int sw, int sh, int& x, int& y);
    // The title picture's resource path for the current operator.
    static std::string titleImagePath(const std::string& operatorName);

    gui::Window* window() { return window_.get(); }
    CQozPatchDlgWnd* dialog() { return dialog_.get(); }
    const gui::Image& title() const { return title_; }

private:
    void createWindow();
    void warn(const std::string& reason);
    std::unique_ptr<gui::Window> window_;
    std::unique_ptr<CQozPatchDlgWnd> dialog_;
    gui::Image title_;
};
