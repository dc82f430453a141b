// The popup page window.
#include "launcher/gui/WebBrowserDlg.h"

#include <stdexcept>

#include "dovo/config/CmdLine.h"
#include "dovo/xText.h"
#include "launcher/gui/QozPatchDlgWnd.h"

WebBrowserDlg::WebBrowserDlg() = default;

WebBrowserDlg::~WebBrowserDlg() {
    edit_.reset();
    go_.reset();
    label_.reset();
    browser_.reset();
    window_.reset();
}

void WebBrowserDlg::create() {
    if (!gui::init()) throw std::runtime_error("cannot open the display");
    gui::Window::Options o;
    o.title = GBK_TEXT("Brennic-安全浏览器");
    o.width = launcher::dluToPixelsX(627);
    o.height = launcher::dluToPixelsY(366);
    o.centred = true;
    window_ = std::make_unique<gui::Window>(o);
    window_->onEscape = [this] { window_->endModal(); };
    gui::Layout& d = window_->content();
    browser_ = std::make_unique<CExplorer1>();
    browser_->setShowsErrorPages(true);  // a page that fails shows the browser's own error display
    label_ = std::make_unique<gui::Label>();
    go_ = std::make_unique<gui::Button>("Go!");
    edit_ = std::make_unique<gui::Entry>();
    d.put(*browser_, 0, 20);
    d.put(*label_, 0, 0);
    d.put(*edit_, 40, 0);
    d.put(*go_, o.width - 50, 0);
    label_->setText(GBK_TEXT("地址："));
    go_->onClick = [this] { OnBnClickedGo(); };
    edit_->onActivate = [this] { OnBnClickedGo(); };  // Enter presses the default button
    browser_->onBeforeNavigate = [this](const std::string& u) { OnBeforeNavigate2(u); };
    d.onResize = [this](int w, int h) { layout(w, h); };
}

void WebBrowserDlg::OnInitDialog() {
    layout(launcher::dluToPixelsX(627), launcher::dluToPixelsY(366));
    navigate(CmdLine::instance().getOption("TarvexPopupWebPage"));
}

void WebBrowserDlg::layout(int w, int h) {
    const int clientW = w, clientH = h;
    if (w < 140) w = 140;
    if (h < 70) h = 70;
    const int W = w, H = h - 20;
    window_->content().setSize(w, h);
    label_->place({0, 0, 40, 20});
    edit_->place({40, 0, W - 90, 20});
    go_->place({W - 50, 0, 50, 20});
    browser_->place({0, 20, W, H});
    // A client area below the minimum cuts the browser: the web view is laid out only
    // over the part the window shows, so that its page starts right below the address
    // line (reaching past the window, it would leave its top rows unpainted).
    browser_->clipSize(clientW, clientH - 20);
}

void WebBrowserDlg::navigate(const std::string& url) { browser_->Navigate(url); }

void WebBrowserDlg::OnBnClickedGo() { navigate(edit_->text()); }

void WebBrowserDlg::OnBeforeNavigate2(const std::string& url) {
    // The address as a 512-byte buffer holds it: at most 511 bytes, never half a
    // double-byte character.
    size_t n = 0;
    while (n < url.size()) {
        const size_t step = (unsigned char)url[n] >= 0x81 && n + 1 < url.size() ? 2 : 1;
        if (n + step > 511) break;
        n += step;
    }
    const std::string text = url.substr(0, n);
    if (text != "about:blank") edit_->setText(text);
}

void WebBrowserDlg::DoModal() {
    create();
    OnInitDialog();
    window_->runModal();
}
