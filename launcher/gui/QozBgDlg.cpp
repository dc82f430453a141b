// The background window: title picture, window drag, centring.
#include "launcher/gui/QozBgDlg.h"

#include <stdexcept>

#include "dovo/config/xConfig.h"
#include "dovo/xLogger.h"
#include "dovo/xText.h"
#include "launcher/gui/QozPatchDlgWnd.h"
#include "launcher/gui/SkinControls.h"

CQozBgDlg::CQozBgDlg() = default;

CQozBgDlg::~CQozBgDlg() { OnDestroy(); }

void CQozBgDlg::centredOrigin(int sw, int sh, int& x, int& y) {
    x = (sw - kWidth) / 2;
    y = (sh - kHeight) / 2;
}

std::string CQozBgDlg::titleImagePath(const std::string& operatorName) {
    return operatorName == "zivoz" ? "res\\title_zivoz.png" : "res\\title.png";
}

void CQozBgDlg::createWindow() {
    if (!gui::init()) throw std::runtime_error("cannot open the display");
    gui::Window::Options o;
    o.title = GBK_TEXT("Brennic-登录器");
    o.width = kWidth;
    o.height = kHeight;
    o.decorated = false;
    o.resizable = false;
    o.alpha = true;
    o.dragAnywhere = true;
    window_ = std::make_unique<gui::Window>(o);
    window_->onPaint = [this](gui::Painter& p, int, int) {
        if (title_.loaded())
            p.drawImage(title_, {0, 0, kWidth, kHeight}, {0, 0, title_.width(), title_.height()});
        else
            // Without its picture the window would be see-through (black where the screen
            // has no alpha), and the status line's black text unreadable on it: a plain
            // opaque face instead.
            p.fillRect({0, 0, kWidth, kHeight}, kPlainFace);
    };
    // The window manager's close and Escape both cancel the run, as a dialog's cancel
    // does; the close button ends it too.
    window_->onCloseRequest = [this] { OnCancel(); };
    window_->onEscape = [this] { OnCancel(); };
}

void CQozBgDlg::OnCancel() {
    if (dialog_) dialog_->OnClose();
    window_->endModal();
}

bool CQozBgDlg::OnCreate() {
    if (!window_) createWindow();
    dialog_ = std::make_unique<CQozPatchDlgWnd>(*this);
    return dialog_->create();
}

void CQozBgDlg::OnInitDialog() { initLayeredSkin(); }

void CQozBgDlg::warn(const std::string& reason) {
    const std::string text = GBK_TEXT("创建登录界面皮肤失败\n【失败原因：") + reason;
    xLogger::instance()->log(text.c_str());
    gui::messageBox(text, GBK_TEXT("Brennic系统提示"), gui::Icon::Warning, window_.get());
}

void CQozBgDlg::initLayeredSkin() {
    // Centre on the screen (a screen narrower than the window gives a negative place).
    int sw = 0, sh = 0, x = 0, y = 0;
    gui::Window::screenSize(sw, sh);
    centredOrigin(sw, sh, x, y);
    window_->move(x, y);
    const std::string path = toSkinImagePath(titleImagePath(xConfig::instance().curOperatorName()).c_str());
    if (!title_.load(path)) {
        // The status the picture's drawing gives for an image that did not load.
        warn("graph.DrawImage failed; Error code:2" + GBK_TEXT("】"));
    }
    window_->redraw();
}

void CQozBgDlg::OnDestroy() {
    dialog_.reset();
    window_.reset();
}

void CQozBgDlg::DoModal() {
    struct Destroy {
        CQozBgDlg* d;
        ~Destroy() { d->OnDestroy(); }
    } destroy{this};
    // A refused dialog has posted the quit: the run below returns at once, unshown.
    if (OnCreate()) OnInitDialog();
    window_->runModal();
}
