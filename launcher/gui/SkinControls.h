// The launcher dialog's skinned controls: an image button with normal, hover and
// pressed pictures, a progress bar painted from a picture with its percentage over it,
// and a static text that lets the skin under it show.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/gui.h"

// A resource path ("res\Closept2.png") made full with resPath for the image loader,
// cut to 255 UTF-16 units like the fixed buffer it is made in. A null path gives "".
std::string toSkinImagePath(const char* relative);

class CMyImageButton : public gui::Canvas {
public:
    enum Kind { Close = 0, Minimise = 1, Head = 2, Text = 3 };
    enum class State { Normal, Hover, Pressed };

    CMyImageButton();
    // Loads the (normal) image and sizes the control to it, keeping its top-left corner.
    void setImage(const std::string& path, int kind);
    void setText(const std::string& caption, gui::ColorRef colour);
    // The status line's text (the window text of a text-kind button).
    void setWindowText(const std::string& text);
    const std::string& windowText() const { return windowText_; }

    // The file the button draws in its present state.
    static const char* imageFor(int kind, State state);
    State state() const;
    const std::string& currentImagePath() const { return currentPath_; }
    bool hovered() const { return hover_; }

    std::function<void()> onClicked;

    int controlWidth = 0, controlHeight = 0;
    int imageWidth = 0, imageHeight = 0;
    int kind = Text;
    gui::ColorRef textColour = 0x7DDEF0;
    bool textFlag = false;
    std::string caption;

private:
    void paint(gui::Painter& p, int w, int h);
    gui::Image image_;
    bool hasImage_ = false;
    bool hover_ = false;
    bool pressed_ = false;
    std::string windowText_;
    std::string currentPath_;
};

class CMySkinProgress : public gui::Canvas {
public:
    CMySkinProgress();
    bool setImage(const std::string& path);
    void SetRange(int lower, int upper);
    void SetStep(int step);
    void SetPos(int position);
    int GetPos() const { return pos_; }
    // What a paint of a control of this width draws: the percentage and the width of
    // the picture's part (0: none). Exposed for tests.
    void fillFor(int clientWidth, int& percent, int& fillWidth) const;
    int lastPercent() const { return lastPercent_; }
    int lastFill() const { return lastFill_; }
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    int range() const { return range_; }

private:
    void paint(gui::Painter& p, int w, int h);
    int lower_ = 0, upper_ = 100, range_ = 100, step_ = 10, pos_ = 0;
    int imageWidth_ = 0, imageHeight_ = 0;
    gui::Image image_;
    bool hasImage_ = false;
    int lastPercent_ = -1, lastFill_ = -1;
};

// A static text; the skin under it shows through, and a new text repaints what the old
// one covered.
class CMyStatic : public gui::Label {
public:
    void setText(const char* text) { gui::Label::setText(text ? text : ""); }
};
