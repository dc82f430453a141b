// The skinned controls of the launcher dialog.
#include "launcher/gui/SkinControls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dovo/xFileSystem.h"
#include "dovo/xString.h"

std::string toSkinImagePath(const char* relative) {
    if (!relative) return std::string();
    const std::string full = resPath(relative);
    std::u16string wide;
    if (!plat::toUtf16(plat::CodePage::Gbk, full.data(), full.size(), wide)) return std::string();
    if (wide.size() > 255) wide.resize(255);  // a 256-unit buffer
    const size_t nul = wide.find(u'\0');
    if (nul != std::u16string::npos) wide.resize(nul);
    std::string out;
    plat::fromUtf16(plat::CodePage::Gbk, wide.data(), wide.size(), out);
    return out;
}

// ---- CMyImageButton ------------------------------------------------------------------------

CMyImageButton::CMyImageButton() : gui::Canvas(true) {
    onPaint = [this](gui::Painter& p, int w, int h) { paint(p, w, h); };
    onEnter = [this] {
        hover_ = true;
        redraw();
    };
    onLeave = [this] {
        hover_ = false;
        redraw();
    };
    onPress = [this] {
        pressed_ = true;
        redraw();
    };
    onRelease = [this] {
        const bool click = pressed_ && hover_;
        pressed_ = false;
        redraw();
        if (click && onClicked) onClicked();
    };
    setHandCursor();
}

const char* CMyImageButton::imageFor(int kind, State state) {
    static const char* const table[3][3] = {
        {"res\\Closept2.png", "res\\Closegl.png", "res\\Closedx.png"},
        {"res\\Minpt2.png", "res\\Mingl.png", "res\\Mindx.png"},
        {"res\\Headpt.png", "res\\Headgl.png", "res\\Headdx.png"},
    };
    if (kind < 0 || kind > 2) return "res\\Textbg.png";
    return table[kind][state == State::Normal ? 0 : state == State::Hover ? 1 : 2];
}

CMyImageButton::State CMyImageButton::state() const {
    // Pressed while the button is held and the pointer is over it, as a push button shows.
    if (pressed_ && hover_) return State::Pressed;
    return hover_ ? State::Hover : State::Normal;
}

void CMyImageButton::setImage(const std::string& path, int k) {
    kind = k;
    image_.load(path);  // an unreadable file gives a 0 x 0 picture
    hasImage_ = true;
    imageWidth = image_.width();
    imageHeight = image_.height();
    const gui::Rect r = rect();
    // A picture that did not load leaves the control where the layout put it, at its
    // size, so the status line still shows its text and the close button still takes
    // a click at its place.
    if (image_.loaded()) resize(imageWidth, imageHeight);
    move(r.x, r.y);
    controlWidth = rect().w;
    controlHeight = rect().h;
    redraw();
}

void CMyImageButton::setText(const std::string& text, gui::ColorRef colour) {
    textFlag = true;
    caption = text;
    textColour = colour;
}

void CMyImageButton::setWindowText(const std::string& text) {
    windowText_ = text;
    redraw();
}

void CMyImageButton::paint(gui::Painter& p, int w, int h) {
    if (!hasImage_) return;
    const char* file = imageFor(kind, state());
    currentPath_ = toSkinImagePath(file);
    image_.load(currentPath_);
    p.drawImage(image_, {0, 0, imageWidth, controlHeight}, {0, 0, imageWidth, controlHeight});
    const gui::Rect item{0, 0, w, h};
    if (textFlag && !caption.empty()) {
        int cx = 0, cy = 0;
        p.textSize(caption, false, cx, cy);
        const int mx = (item.x + item.x + item.w) / 2, my = (item.y + item.y + item.h) / 2;
        const int x0 = mx - cx / 2, y0 = my - cy / 2;
        p.drawText(caption, {x0, y0 - 2, cx, cy + 2}, textColour, false, true, false);
    } else if (!windowText_.empty()) {
        // The status line: its window text in black on the transparent background.
        p.drawText(windowText_, item, 0x000000, false, true, true);
    }
}

// ---- CMySkinProgress -----------------------------------------------------------------------

CMySkinProgress::CMySkinProgress() : gui::Canvas(false) {
    onPaint = [this](gui::Painter& p, int w, int h) { paint(p, w, h); };
}

bool CMySkinProgress::setImage(const std::string& path) {
    image_.load(path);  // the object exists even when the file does not load
    hasImage_ = true;
    imageWidth_ = image_.width();
    imageHeight_ = image_.height();
    const gui::Rect r = rect();
    // Without its picture the bar keeps the layout's place and size, where its
    // percentage is still written.
    if (image_.loaded()) resize(imageWidth_, imageHeight_);
    move(r.x, r.y);
    redraw();
    return true;
}

void CMySkinProgress::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    range_ = std::abs(upper - lower);
    if (range_ == 0) range_ = 1;
}

void CMySkinProgress::SetStep(int step) { step_ = step; }

void CMySkinProgress::SetPos(int position) {
    redraw();
    if (position < lower_) position = lower_;
    if (position > upper_) position = upper_;
    pos_ = position;
}

void CMySkinProgress::fillFor(int clientWidth, int& percent, int& fillWidth) const {
    percent = int((std::abs(lower_) + pos_) * (100.0 / range_));
    const int right = clientWidth;
    const int fill = int(float(double(right) / 100 * percent));
    const int r = fill > right ? right - 1 : fill;
    fillWidth = r > 0 ? r : 0;
}

void CMySkinProgress::paint(gui::Painter& p, int w, int h) {
    // The client rectangle less one pixel at the top and at the bottom.
    const gui::Rect r{0, 1, w, h - 2};
    int percent = 0, fill = 0;
    fillFor(w, percent, fill);
    lastPercent_ = percent;
    lastFill_ = fill;
    if (fill > 0 && r.h > 0 && hasImage_)
        p.drawImage(image_, {r.x, r.y - 1, fill, imageHeight_}, {0, 0, fill, imageHeight_ - 1});
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    const int textWidth = image_.loaded() ? imageWidth_ : w, textHeight = image_.loaded() ? imageHeight_ : h;
    p.drawText(text, {r.x, -3, textWidth - r.x, textHeight + 3}, 0x000000, true, true, true);
}
