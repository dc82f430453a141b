// The launcher's small window layer over GTK 3, WebKit2GTK 4.1, cairo and Pango. Every
// GTK, GDK, WebKit, cairo and Pango call of the program lives in platform/gui; the
// launcher's windows are built from the classes below.
//
// Texts cross this interface in code page 936 (GBK), as everywhere in the program,
// except page addresses, which the browser reports as it has them (converted to GBK
// too). Image paths are program paths (GBK, backslashes).
//
// Callbacks: every callback the layer runs for its user goes through guard(): an
// exception thrown there never unwinds through GLib's C frames; it is kept, every
// running modal loop is ended, and runModal rethrows it once its loop has returned.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gui {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// A colour as Windows keeps it: 0x00BBGGRR.
using ColorRef = uint32_t;

// Opens the display once (GTK initialisation). False when no display can be opened;
// nothing else in this layer works then. Modes that need no window never call it.
bool init();
bool initialised();

// Runs f; an exception it throws is kept and every modal loop is ended (see above).
void guard(const std::function<void()>& f);

// ---- timers and loops ------------------------------------------------------------------
// Calls f every ms milliseconds on the GUI thread until removeTimer. Returns an id.
unsigned addTimer(unsigned ms, std::function<void()> f);
void removeTimer(unsigned id);
// Calls f once after ms milliseconds.
void runLater(unsigned ms, std::function<void()> f);
// Runs pending events for about ms milliseconds (tests).
void pump(unsigned ms);
// Runs events until pred() holds or ms milliseconds pass; returns pred().
bool pumpUntil(const std::function<bool()>& pred, unsigned ms);
// Ends the innermost running modal loop (a message box's too, which passes the quit on);
// with none running, the next runModal returns at once (a quit posted before the loop
// runs is not lost).
void postQuit();
bool quitPending();

// ---- images and painting ---------------------------------------------------------------
class Image {
public:
    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    // PNG (or any format gdk-pixbuf reads) with alpha. A file that does not load gives a
    // 0 x 0 image and false.
    bool load(const std::string& path);
    void reset();
    int width() const { return w_; }
    int height() const { return h_; }
    bool loaded() const { return pixbuf_ != nullptr; }
    void* pixbuf() const { return pixbuf_; }
private:
    void* pixbuf_ = nullptr;
    int w_ = 0, h_ = 0;
};

// Drawing on a widget during its paint callback (a cairo context).
class Painter {
public:
    Painter(void* cairo, void* widget) : cr_(cairo), widget_(widget) {}
    // Draws the src rectangle of the image into dst (scaled when the sizes differ).
    void drawImage(const Image& image, const Rect& dst, const Rect& src);
    void fillRect(const Rect& r, ColorRef colour);
    // Size of a text in the widget's font (bold: weight 700).
    void textSize(const std::string& gbk, bool bold, int& cx, int& cy);
    // Draws a single line into r: centred horizontally (and vertically when vcentre),
    // else from r's left/top.
    void drawText(const std::string& gbk, const Rect& r, ColorRef colour, bool bold,
                  bool hcentre, bool vcentre);
private:
    void* layoutFor(const std::string& gbk, bool bold);
    void* cr_;
    void* widget_;
};

// ---- widgets ---------------------------------------------------------------------------
class Layout;

class Widget {
public:
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    bool exists() const { return w_ != nullptr; }
    void show(bool visible);
    bool visible() const;
    void enable(bool enabled);
    bool enabled() const;
    // Place in the parent layout (pixels of its client area) and size.
    void move(int x, int y);
    void resize(int w, int h);
    void place(const Rect& r) { move(r.x, r.y), resize(r.w, r.h); }
    Rect rect() const { return rect_; }
    // The toolkit size at most w × h while rect() stays as placed: for a control that
    // the window's client area cuts, so that the toolkit never lays it out past the
    // visible part (a web view reaching past it leaves as many rows of its top unpainted
    // as it reaches past the bottom). Undone by the next resize or place.
    void clipSize(int w, int h);
    // Where the toolkit really put it (relative to the parent layout) and its size.
    Rect allocation() const;
    void redraw();
    void focus();
    // Z-order among the siblings that own a window of their own (web view, canvas).
    void raise();
    void lower();
    void* handle() const { return w_; }

protected:
    Widget() = default;
    void adopt(void* gtkWidget);   // takes a floating reference
    void* w_ = nullptr;
    Layout* parent_ = nullptr;
    Rect rect_;
    friend class Layout;
};

// A fixed-position container of a fixed size; children keep the place they are given,
// even far outside (they never grow the container).
class Layout : public Widget {
public:
    Layout();
    void setSize(int w, int h);
    void put(Widget& child, int x, int y);
    void moveChild(Widget& child, int x, int y);
    // Called (right after the allocation) with the layout's new size whenever it
    // changes.
    std::function<void(int w, int h)> onResize;
    std::weak_ptr<bool> alive() const { return alive_; }
private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A widget that draws itself; optionally a button (press/release/enter/leave).
class Canvas : public Widget {
public:
    // interactive: receives pointer events (a press is handled and never starts a
    // window drag); otherwise presses pass through to what lies below.
    explicit Canvas(bool interactive);
    std::function<void(Painter&, int w, int h)> onPaint;
    std::function<void()> onEnter, onLeave;
    std::function<void()> onPress, onRelease;  // left button; a double click is a second press
    void setHandCursor();
};

class Label : public Widget {
public:
    Label();
    void setText(const std::string& gbk);
    std::string text() const;
};

class Button : public Widget {
public:
    explicit Button(const std::string& gbk);
    void setText(const std::string& gbk);
    void click();
    std::function<void()> onClick;
};

class Entry : public Widget {
public:
    Entry();
    void setText(const std::string& gbk);
    std::string text() const;
    std::function<void()> onActivate;  // Enter
};

class ComboBox : public Widget {
public:
    ComboBox();
    void clear();
    void add(const std::string& gbk);
    void select(int row);     // -1: none
    int selected() const;     // -1: none
    int count() const;
    std::function<void()> onChanged;  // by the user or by select()
};

// An embedded browser. Cookies and the web cache persist in one data folder per user
// ($XDG_DATA_HOME/QozPatch/web, $XDG_CACHE_HOME/QozPatch/web), shared by every view.
class WebView : public Widget {
public:
    WebView();
    ~WebView() override;
    void navigate(const std::string& url);
    std::string uri() const;
    // Text of the last finished page as GBK (a page in another charset is converted).
    bool hasDocument() const { return hasDocument_; }
    const std::string& documentText() const { return document_; }
    void hideScrollbars();

    // A navigation is about to start (the target address); never cancelled.
    std::function<void(const std::string&)> onBeforeNavigate;
    // A load was committed (the address now shown).
    std::function<void(const std::string&)> onCommitted;
    // A load finished; the page text is ready.
    std::function<void()> onDocumentComplete;
    // A load failed (network, not a cancel; an address the engine refuses to fetch, for
    // which it shows an empty page instead) or the main resource had status >= 400.
    std::function<void()> onNavigateError;
    // Whether a failed load shows the engine's own error page (off: the view stays as
    // it was, for an owner that says what happened itself).
    void setShowsErrorPages(bool on) { errorPages_ = on; }
    bool showsErrorPages() const { return errorPages_; }

    // Internal (signal trampolines).
    void policy(const std::string& uri);
    void response(int status);
    void loadEvent(int event);
    void failed();
    void pageData(const std::string& bytes, const std::string& charset);
    void requested(const std::string& utf8Uri);
private:
    bool refusedByTheEngine(const char* committedUri) const;
    std::string requested_;  // the address of the last main-frame navigation (UTF-8)
    bool errorPages_ = false;
    bool hasDocument_ = false;
    std::string document_;
    bool failed_ = false;
    int status_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<bool> alive_;
};

// A top-level window holding one Layout that fills it.
class Window {
public:
    struct Options {
        std::string title;    // GBK
        int width = 0, height = 0;
        bool decorated = true;
        bool resizable = true;
        bool alpha = false;   // per-pixel alpha where the screen supports it
        bool dragAnywhere = false;  // an unhandled press starts a window drag
        bool centred = false;       // placed in the middle of the screen when shown
    };
    explicit Window(const Options& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Layout& content() { return content_; }
    // Painted under the content (the window's own background).
    std::function<void(Painter&, int w, int h)> onPaint;
    // The window is asked to close (window manager, Alt+F4). Default: end the modal run.
    std::function<void()> onCloseRequest;
    // Escape pressed.
    std::function<void()> onEscape;

    // Shows the window and runs a nested loop until postQuit or endModal; then hides it.
    // Rethrows an exception that a callback kept.
    void runModal();
    void endModal();
    void show();
    void hide();
    void move(int x, int y);
    void position(int& x, int& y) const;
    void size(int& w, int& h) const;
    void resize(int w, int h);
    void minimise();
    bool minimised() const;
    void redraw();
    bool shown() const;
    // Screen size (the monitor's geometry).
    static void screenSize(int& w, int& h);
    // Saves what the window shows (with alpha where the window has it) as PNG.
    bool saveScreenshot(const std::string& osPath) const;
    unsigned long xid() const;
    void* handle() const { return win_; }

private:
    void* win_ = nullptr;
    Layout content_;
    void* loop_ = nullptr;
    bool endRequested_ = false;
};

// ---- message boxes ------------------------------------------------------------------
enum class Icon { Error, Warning, Information };
// A modal message box with one OK button; text and caption are plain text (GBK).
// Without a display it writes caption and text to standard error. A quit posted while
// the box is up closes it and is passed on to the modal run below it.
void messageBox(const std::string& text, const std::string& caption, Icon icon,
                Window* owner = nullptr);
// The same for texts in UTF-8 (a text that names what code page 936 cannot hold).
void messageBoxUtf8(const std::string& text, const std::string& caption, Icon icon);
// Tests: replace message boxes by a function (null restores them).
void setMessageBoxHook(std::function<void(const std::string& text, const std::string& caption,
                                          Icon icon)> hook);

// An offscreen picture with alpha that the program draws itself (tools); needs no
// display. Colours are 0xAARRGGBB.
class Picture {
public:
    Picture(int w, int h);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    void clear();  // fully transparent
    void fill(const Rect& r, uint32_t argb, double radius = 0);
    void gradient(const Rect& r, uint32_t topArgb, uint32_t bottomArgb, double radius = 0);
    void frame(const Rect& r, uint32_t argb, double width, double radius = 0);
    void line(double x0, double y0, double x1, double y1, uint32_t argb, double width);
    // A line of text (GBK) at (x, y) (its top-left corner), px pixels high.
    void text(const std::string& gbk, int x, int y, int px, uint32_t argb, bool bold);
    // Writes the picture as a PNG file (a system path) whole or not at all: through a
    // temporary beside it renamed over it. False with errno set when that failed.
    bool savePng(const std::string& osPath) const;
private:
    void* surface_;
    void* cr_;
};

// Pixel of a saved PNG (tests and tools): false when out of range or unreadable.
bool readPngPixel(const std::string& osPath, int x, int y, uint8_t rgba[4]);
// All pixels of a saved PNG as RGBA rows; false when unreadable.
bool readPngPixels(const std::string& osPath, int& w, int& h, std::vector<uint8_t>& rgba);

}  // namespace gui
