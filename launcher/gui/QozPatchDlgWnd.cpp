// The launcher dialog's windows (skin side): controls, layout, skin, timer, and the
// forwarding of window events to the dialog's logic.
#include "launcher/gui/QozPatchDlgWnd.h"

#include <cstdio>

#include "dovo/xLogger.h"
#include "dovo/xText.h"
#include "launcher/gui/QozBgDlg.h"
#include "platform/os.h"

namespace launcher {

namespace {

// A function-local static, so the factory exists on first use whatever the order of static
// start-up; it stays empty until setPatchDlgLogicFactory fills it.
PatchDlgLogicFactory& factory() {
    static PatchDlgLogicFactory f;
    return f;
}

// Until the launcher installs its logic: the window opens and nothing else happens.
class PlaceholderLogic : public IPatchDlgEvents {
public:
    // Returning true lets create start the timer instead of posting a quit.
    bool onInitDialog() override { return true; }
    void onTimer(int) override {}
    void onBeforeNavigate2(const std::string&) override {}
    void onNavigateComplete2(const std::string&) override {}
    void onDocumentComplete() override {}
    void onNavigateError() override {}
    void onEnterGame() override {}
    void onServerChanged() override {}
    void onClose() override {}
};

// MulDiv: a * b / c rounded half away from zero.
int mulDiv(int a, int b, int c) {
    // The product is taken in 64 bits so that a large a * b cannot overflow int. Half of c is
    // added before dividing to round: mulDiv(440, 6, 4) = (2640 + 2) / 4 = 660, and a negative
    // product rounds away from zero, so -10 / 4 gives -3.
    const long long p = (long long)a * b;
    return int(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

// Horizontal and vertical dialog base units of the template's font.
constexpr int kBaseX = 6, kBaseY = 13;

}  // namespace

// Replaces any earlier factory; an empty function brings back the placeholder logic.
void setPatchDlgLogicFactory(PatchDlgLogicFactory f) { factory() = std::move(f); }

// Falls back to the placeholder both when no factory is set and when the factory returns null, so
// the dialog always gets a logic.
std::unique_ptr<IPatchDlgEvents> makePatchDlgLogic(IPatchDlgView& view) {
    if (factory()) {
        if (auto logic = factory()(view)) return logic;
    }
    return std::make_unique<PlaceholderLogic>();
}

// With base unit 6 over 4, x = 275 gives (1650 + 2) / 4 = 413 pixels.
int dluToPixelsX(int x) { return mulDiv(x, kBaseX, 4); }
// With base unit 13 over 8, y = 148 gives (1924 + 4) / 8 = 241 pixels.
int dluToPixelsY(int y) { return mulDiv(y, kBaseY, 8); }

}  // namespace launcher

namespace {
// Template places (pixels) of the controls that the layout moves later.
constexpr int kBrowserWidth = 546;
}  // namespace

// The parent is held by reference and must outlive this object, since parent_.window() is used
// until the close and minimise clicks.
CQozPatchDlgWnd::CQozPatchDlgWnd(CQozBgDlg& parent)
    : enterGameButton(GBK_TEXT("进入游戏")), parent_(parent) {}

// The timer goes first: its callback calls logic_, which must not be destroyed while the timer can
// still fire.
CQozPatchDlgWnd::~CQozPatchDlgWnd() {
    gui::removeTimer(timer_);
    timer_ = 0;
    logic_.reset();
}

// The event lambdas call logic_ without a null test, so logic_ must be set before any event can
// arrive; create makes it before calling this.
void CQozPatchDlgWnd::DoDataExchange() {
    gui::Layout& d = parent_.window()->content();
    // The browser first: it lies at the bottom of the z-order.
    d.put(browser, 252, 144);
    browser.resize(kBrowserWidth, 265);
    d.put(staticText, 805, 144);
    d.put(progress1, 260, 425);
    d.put(progress2, 260, 439);
    d.put(statusLine, 260, 411);
    d.put(headButton, 660, 143);
    d.put(minButton, 765, 126);
    d.put(closeButton, 785, 126);
    using launcher::dluToPixelsX;
    using launcher::dluToPixelsY;
    d.put(enterGameButton, dluToPixelsX(275), dluToPixelsY(148));
    enterGameButton.resize(dluToPixelsX(152), dluToPixelsY(38));
    d.put(serverCombo, dluToPixelsX(440), dluToPixelsY(88));
    serverCombo.resize(dluToPixelsX(96), -1);

    closeButton.onClicked = [this] { OnBnClickedClose(); };
    minButton.onClicked = [this] { OnBnClickedMinimize(); };
    browser.onBeforeNavigate = [this](const std::string& u) { logic_->onBeforeNavigate2(u); };
    browser.onCommitted = [this](const std::string& u) { logic_->onNavigateComplete2(u); };
    browser.onDocumentComplete = [this] { logic_->onDocumentComplete(); };
    browser.onNavigateError = [this] { logic_->onNavigateError(); };
    enterGameButton.onClick = [this] { logic_->onEnterGame(); };
    // selecting_ is true while clearServers or selectServer run, so changes made by the program do
    // not reach the logic as a server change.
    serverCombo.onChanged = [this] {
        if (!selecting_) logic_->onServerChanged();
    };
}

bool CQozPatchDlgWnd::create() {
    // The logic is made before the controls are bound, because their callbacks go to it; a logic
    // already set is kept.
    if (!logic_) logic_ = launcher::makePatchDlgLogic(*this);
    DoDataExchange();
    initSkinLayout();
    loadSkin();
    created_ = true;
    // When the logic refuses, no timer is started and the quit is posted, so the modal run ends.
    if (!logic_->onInitDialog()) {
        gui::postQuit();
        return false;
    }
    // Every kTimerMs (50) ms the logic gets onTimer with kTimerId.
    timer_ = gui::addTimer(kTimerMs, [this] { logic_->onTimer(kTimerId); });
    return true;
}

void CQozPatchDlgWnd::initSkinLayout() {
    xLogger::instance()->log(GBK_TEXT("初始化gdi皮肤效果...").c_str());
    // The dialog covers the background window at (0, 0), 900 x 539.
    parent_.window()->content().setSize(CQozBgDlg::kWidth, CQozBgDlg::kHeight);
    const gui::Rect b = browser.rect();
    // Keeps the width that DoDataExchange gave (546) and sets the height back to 265.
    browser.place({252, 144, b.w, 265});
    // Lowered again after the move so it stays at the bottom of the z-order, under the other
    // controls.
    browser.lower();
    staticText.place({805, 144, 30, 283});
    progress1.place({260, 425, 538, 11});
    progress2.place({260, 439, 538, 11});
    minButton.place({765, 126, 21, 11});
    closeButton.place({785, 126, 27, 23});
    headButton.place({660, 143, 146, 25});
    statusLine.place({260, 411, 359, 14});
    // Pixels in the key colour 0xFFFEFF are transparent: the dialog paints no background
    // of its own, so the background window's picture shows, and presses there reach it.
}

void CQozPatchDlgWnd::loadSkin() {
    xLogger::instance()->log(GBK_TEXT("读取皮肤配置...").c_str());
    closeButton.setImage(toSkinImagePath("res\\Closept2.png"), CMyImageButton::Close);
    minButton.setImage(toSkinImagePath("res\\Minpt2.png"), CMyImageButton::Minimise);
    headButton.setImage(toSkinImagePath("res\\Headpt.png"), CMyImageButton::Head);
    statusLine.setImage(toSkinImagePath("res\\Textbg.png"), CMyImageButton::Text);
    headButton.setText("Brennic", 0x7DDEF0);
    headButton.show(false);
    headButton.enable(false);
    serverCombo.raise();
    // Both bars run from 0 to 100, so a position is its percentage directly.
    for (CMySkinProgress* bar : {&progress1, &progress2}) {
        bar->setImage(toSkinImagePath("res\\Progress.png"));
        bar->SetRange(0, 100);
        bar->SetStep(1);
    }
    browser.hideScrollbars();
}

void CQozPatchDlgWnd::setStatusText(const std::string& text) { statusLine.setWindowText(text); }

void CQozPatchDlgWnd::setProgress1(int percent) {
    // Clamped to 0 to 100: 130 gives 100 and -5 gives 0.
    progress1.SetPos(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

void CQozPatchDlgWnd::setProgress2(int percent) {
    progress2.SetPos(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

void CQozPatchDlgWnd::showBrowser(bool show) {
    const gui::Rect r = browser.rect();
    // Hiding moves the browser to (2520, 1440), off the dialog, while it keeps its width and stays
    // shown; setBrowserVisible is what changes its visibility.
    browser.place(show ? gui::Rect{252, 144, r.w, 265} : gui::Rect{2520, 1440, r.w, 265});
    browser.lower();
}

void CQozPatchDlgWnd::setBrowserVisible(bool visible) { browser.show(visible); }
void CQozPatchDlgWnd::navigateBrowser(const std::string& url) { browser.Navigate(url); }
void CQozPatchDlgWnd::focusBrowser() { browser.focus(); }
bool CQozPatchDlgWnd::hasDocument() { return browser.get_Document(); }

// False when there is no document, the file cannot be opened, the write is short or the close
// fails; once opened, the file is always closed.
bool CQozPatchDlgWnd::saveDocument(const std::string& path) {
    if (!browser.hasDocument()) return false;
    FILE* f = plat::openFile(path, "wb");
    if (!f) return false;
    const std::string& text = browser.documentText();
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

void CQozPatchDlgWnd::showEnterGame(bool show) { enterGameButton.show(show); }
void CQozPatchDlgWnd::clearServers() {
    selecting_ = true;
    serverCombo.clear();
    selecting_ = false;
}
void CQozPatchDlgWnd::addServer(const std::string& title) { serverCombo.add(title); }
void CQozPatchDlgWnd::selectServer(int row) {
    selecting_ = true;
    serverCombo.select(row);
    selecting_ = false;
}
int CQozPatchDlgWnd::selectedServer() { return serverCombo.selected(); }
void CQozPatchDlgWnd::postQuit() { gui::postQuit(); }

void CQozPatchDlgWnd::messageBox(const std::string& text, const std::string& caption,
                                 launcher::MsgIcon icon) {
    // Any icon other than Error or Warning shows as Information.
    gui::messageBox(text, caption,
                    icon == launcher::MsgIcon::Error     ? gui::Icon::Error
                    : icon == launcher::MsgIcon::Warning ? gui::Icon::Warning
                                                         : gui::Icon::Information);
}

// Both click handlers do nothing when the parent has no window.
void CQozPatchDlgWnd::OnBnClickedClose() {
    // Closing the background window ends its modal run as a cancel.
    if (parent_.window()) parent_.window()->endModal();
}

void CQozPatchDlgWnd::OnBnClickedMinimize() {
    if (parent_.window()) parent_.window()->minimise();
}

// Forwards only once a logic exists, so a close before create does nothing.
void CQozPatchDlgWnd::OnClose() {
    if (logic_) logic_->onClose();
}
