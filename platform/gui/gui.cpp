// The window layer over GTK 3 / WebKit2GTK 4.1. See gui.h.
#include "platform/gui/gui.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/os.h"
#include "platform/os_replace.h"

namespace gui {

namespace {

// Set only after gtk_init_check succeeds and never cleared; init() returns at once while it holds,
// and showBox tests it before touching any widget.
bool g_inited = false;
// Only the first exception caught is kept (guard stores one only while this is empty);
// rethrowPending empties it before throwing, so each stored exception surfaces once.
std::exception_ptr g_pending;            // kept by guard(), rethrown by runModal
// Pushed by runModal and showBox, popped in reverse order, so the back is always the loop running
// deepest; postQuit quits the back one, endAllLoops quits them all.
std::vector<GMainLoop*> g_loops;         // running modal loops, innermost last
// Set by postQuit when no modal loop is running; the next runModal takes it, clears it and returns
// without showing its window.
bool g_quitPending = false;
// When set, messageBox and messageBoxUtf8 hand their text here instead of opening a dialog, always
// in the program's code page.
std::function<void(const std::string&, const std::string&, Icon)> g_boxHook;

// GTK and Pango take UTF-8 while the program's strings are in its own code page: text is converted
// here on its way into a widget and by gbk() on its way out.
std::string utf8(const std::string& gbk) { return plat::gbkToUtf8(gbk); }
// A null from GTK (an empty widget) gives an empty string, so the converter never sees a null
// pointer.
std::string gbk(const char* utf8Text) { return utf8Text ? plat::utf8ToGbk(utf8Text) : std::string(); }

// Quits every running loop, not just the innermost, so an exception caught deep in nested modal
// runs unwinds through all of them.
void endAllLoops() {
    for (GMainLoop* l : g_loops) g_main_loop_quit(l);
}

void rethrowPending() {
    if (g_pending) {
        // Cleared before rethrowing: when this runModal was called from a guarded callback of an
        // outer loop, guard catches the exception again, stores it anew and ends the remaining
        // loops, so it climbs one modal level at a time.
        std::exception_ptr e = g_pending;
        g_pending = nullptr;
        std::rethrow_exception(e);
    }
}

// Heap-held owner of a callback for a GLib timeout source; once picks a one-shot or a repeating
// source, and freeCallback deletes it when GLib removes the source.
struct Callback {
    std::function<void()> f;
    bool once;
};

// The callback runs through guard, so no exception crosses GLib's C frames; returning
// G_SOURCE_REMOVE for a one-shot makes GLib drop the source and call freeCallback.
gboolean onSource(gpointer data) {
    auto* cb = static_cast<Callback*>(data);
    guard(cb->f);
    return cb->once ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void freeCallback(gpointer data) { delete static_cast<Callback*>(data); }

// ColorRef keeps red in the low byte, green in the next and blue in the third, the top byte being
// ignored: 0x00336699 gives red 0x99/255 = 0.6, green 0x66/255 = 0.4, blue 0x33/255 = 0.2.
void setRgb(cairo_t* cr, ColorRef c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
}

}  // namespace

// Idempotent once it has succeeded; a failure is remembered below so later calls return false
// without trying again.
bool init() {
    if (g_inited) return true;
    // A display that could not be opened is not tried again: GTK would only warn that
    // its locale setting came too late.
    static bool failed = false;
    if (failed) return false;
    // The program formats and parses numbers itself (logs, configuration): keep the C
    // rules for them; only the character type follows the user's locale.
    gtk_disable_setlocale();
    setlocale(LC_CTYPE, "");
    // No command-line arguments are passed, so GTK parses no options; false means no display could
    // be opened.
    if (!gtk_init_check(nullptr, nullptr)) {
        failed = true;
        return false;
    }
    g_inited = true;
    // Controls take exactly the pixel size they are given, however small, as the
    // windows' fixed layouts expect: no theme minimum sizes or paddings beyond a few pixels.
    GtkCssProvider* css = gtk_css_provider_new();
    // Applies to every button and entry on the default screen, at application priority so it
    // outranks the theme's own rules.
    gtk_css_provider_load_from_data(css,
                                    "button, entry { min-height: 0; min-width: 0; padding: 0 4px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider; only the local one is dropped.
    g_object_unref(css);
    return true;
}

bool initialised() { return g_inited; }

// An empty function does nothing. Any exception of any type is stored (the first only) and every
// modal loop asked to quit; nothing propagates to the caller, so the code after guard goes on
// running even after a throw.
void guard(const std::function<void()>& f) {
    if (!f) return;
    try {
        f();
    } catch (...) {
        if (!g_pending) g_pending = std::current_exception();
        endAllLoops();
    }
}

// A repeating timer every ms milliseconds at default priority; the returned GLib source id is what
// removeTimer takes, and the callback is deleted when the source is removed.
unsigned addTimer(unsigned ms, std::function<void()> f) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, onSource, new Callback{std::move(f), false},
                              freeCallback);
}

void removeTimer(unsigned id) {
    // GLib never hands out source id 0, so an id of 0 stands for a timer never added and is
    // skipped.
    if (id) g_source_remove(id);
}

// One-shot and without an id, so it cannot be cancelled; ms = 0 runs it at the next iteration of
// the main context. A callback that may outlive its target must check liveness itself, as
// onLayoutAllocate does.
void runLater(unsigned ms, std::function<void()> f) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, onSource, new Callback{std::move(f), true},
                       freeCallback);
}

void pump(unsigned ms) {
    // The predicate is always false, so this dispatches events for the whole ms and returns only
    // at the deadline.
    pumpUntil([] { return false; }, ms);
}

// Iterates the default main context directly, so it also works when no modal loop is running.
// Pending events are dispatched without blocking, the predicate checked after each, and the thread
// sleeps 2 ms when nothing is pending. With ms = 0 the deadline is now, so one test of pred()
// decides the result.
bool pumpUntil(const std::function<bool()>& pred, unsigned ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (!pred()) {
        // The predicate is tested once more at the deadline, so one that became true during the
        // last sleep still counts as met.
        if (g_get_monotonic_time() >= end) return pred();
        while (g_main_context_iteration(nullptr, FALSE)) {
            if (pred()) return true;
        }
        // The short sleep keeps an idle wait from spinning the CPU; the deadline is thus met only
        // to about 2 ms plus the time spent dispatching.
        g_usleep(2000);
    }
    return true;
}

// Ends only the innermost modal loop; with none running the quit is remembered for the next
// runModal.
void postQuit() {
    if (!g_loops.empty())
        g_main_loop_quit(g_loops.back());
    else
        g_quitPending = true;
}

bool quitPending() { return g_quitPending; }

// ---- Image, Painter ----------------------------------------------------------------------

Image::~Image() { reset(); }

void Image::reset() {
    // Drops the reference this image holds on the pixbuf; size goes back to 0 x 0 so loaded()
    // reports nothing.
    if (pixbuf_) g_object_unref(G_OBJECT(pixbuf_));
    pixbuf_ = nullptr;
    w_ = h_ = 0;
}

// reset() runs first, so any failure leaves the image empty rather than holding the old picture. A
// path that has no OS form or is not a regular file is refused before the pixbuf loader sees it;
// decoding errors are discarded.
bool Image::load(const std::string& path) {
    reset();
    const std::string os = plat::toOsPath(path);
    if (os.empty() || !plat::isRegularFile(path)) return false;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(os.c_str(), nullptr);
    if (!p) return false;
    pixbuf_ = p;
    w_ = gdk_pixbuf_get_width(p);
    h_ = gdk_pixbuf_get_height(p);
    return true;
}

// Maps the src rectangle of the image onto dst, scaling each axis on its own: a 10 x 10 source
// drawn into a 20 x 30 target scales x by 2 and y by 3. The clip keeps the rest of the pixbuf off
// the target and nearest filtering keeps scaled pixels sharp.
void Painter::drawImage(const Image& image, const Rect& dst, const Rect& src) {
    if (!image.loaded() || dst.w <= 0 || dst.h <= 0 || src.w <= 0 || src.h <= 0) return;
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    cairo_save(cr);
    cairo_rectangle(cr, dst.x, dst.y, dst.w, dst.h);
    cairo_clip(cr);
    cairo_translate(cr, dst.x, dst.y);
    cairo_scale(cr, double(dst.w) / src.w, double(dst.h) / src.h);
    // The offset -src.x, -src.y moves the pixbuf so that the source rectangle's corner sits at the
    // translated origin, i.e. at dst's corner.
    gdk_cairo_set_source_pixbuf(cr, static_cast<GdkPixbuf*>(image.pixbuf()), -src.x, -src.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // In source units after the scale, so this rectangle covers dst exactly.
    cairo_rectangle(cr, 0, 0, src.w, src.h);
    cairo_fill(cr);
    cairo_restore(cr);
}

void Painter::fillRect(const Rect& r, ColorRef colour) {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    setRgb(cr, colour);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

// The caller owns the returned layout and must unref it. Bold works on a copy of the widget's font
// description, so the widget's own font is left as it was.
void* Painter::layoutFor(const std::string& text, bool bold) {
    PangoLayout* l = gtk_widget_create_pango_layout(GTK_WIDGET(widget_), utf8(text).c_str());
    if (bold) {
        const PangoFontDescription* base = pango_context_get_font_description(pango_layout_get_context(l));
        PangoFontDescription* d = base ? pango_font_description_copy(base) : pango_font_description_new();
        pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(l, d);
        pango_font_description_free(d);
    }
    return l;
}

void Painter::textSize(const std::string& text, bool bold, int& cx, int& cy) {
    PangoLayout* l = static_cast<PangoLayout*>(layoutFor(text, bold));
    pango_layout_get_pixel_size(l, &cx, &cy);
    g_object_unref(l);
}

// Centring uses integer division of the free space; text wider or taller than r gives a negative
// offset and spills over both sides equally, as nothing is clipped.
void Painter::drawText(const std::string& text, const Rect& r, ColorRef colour, bool bold,
                       bool hcentre, bool vcentre) {
    PangoLayout* l = static_cast<PangoLayout*>(layoutFor(text, bold));
    int cx = 0, cy = 0;
    pango_layout_get_pixel_size(l, &cx, &cy);
    const int x = hcentre ? r.x + (r.w - cx) / 2 : r.x;
    const int y = vcentre ? r.y + (r.h - cy) / 2 : r.y;
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    // Save and restore keep this colour and position from reaching later drawing on the same
    // context.
    cairo_save(cr);
    setRgb(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, l);
    cairo_restore(cr);
    g_object_unref(l);
}

// ---- Widget, Layout ----------------------------------------------------------------------

Widget::~Widget() {
    if (w_) {
        GtkWidget* w = GTK_WIDGET(w_);
        // The derived parts (and their callbacks) are gone already: no signal may reach
        // them while the widget is taken down.
        g_signal_handlers_disconnect_by_data(w, this);
        // Cleared before the destroy, so code reached while GTK takes the widget down finds it
        // gone and visible(), enabled() and the rest do nothing.
        w_ = nullptr;
        gtk_widget_destroy(w);
        // Drops the reference taken by adopt's ref_sink; the destroy alone would not free a widget
        // this object still holds.
        g_object_unref(w);
    }
}

void Widget::adopt(void* gtkWidget) {
    w_ = gtkWidget;
    // Sinking the floating reference makes this object own one reference whether or not a
    // container later holds another; the destructor releases it.
    g_object_ref_sink(G_OBJECT(w_));
    gtk_widget_show(GTK_WIDGET(w_));  // visible from the start, like a template's controls
}

void Widget::show(bool v) {
    if (w_) gtk_widget_set_visible(GTK_WIDGET(w_), v);
}
bool Widget::visible() const { return w_ && gtk_widget_get_visible(GTK_WIDGET(w_)); }
void Widget::enable(bool e) {
    if (w_) gtk_widget_set_sensitive(GTK_WIDGET(w_), e);
}
bool Widget::enabled() const { return w_ && gtk_widget_get_sensitive(GTK_WIDGET(w_)); }

// The position is recorded even for a widget not yet put into a layout; only one with a parent
// moves on screen.
void Widget::move(int x, int y) {
    rect_.x = x;
    rect_.y = y;
    if (parent_) parent_->moveChild(*this, x, y);
}

void Widget::resize(int w, int h) {
    rect_.w = w;
    rect_.h = h;
    // Negative sizes reach GTK as 0, while rect_ keeps the value given.
    if (w_) gtk_widget_set_size_request(GTK_WIDGET(w_), w < 0 ? 0 : w, h < 0 ? 0 : h);
}

// Shrinks the shown size without changing rect_, clamped to 0 and to rect_'s size: with rect_ 100
// x 20, clipSize(150, 10) requests 100 x 10.
void Widget::clipSize(int w, int h) {
    const int cw = std::max(0, std::min(w, rect_.w)), ch = std::max(0, std::min(h, rect_.h));
    if (w_) gtk_widget_set_size_request(GTK_WIDGET(w_), cw, ch);
}

Rect Widget::allocation() const {
    // What GTK assigned in its last layout pass, which can differ from rect_; an empty rectangle
    // when there is no widget.
    if (!w_) return Rect();
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w_), &a);
    return Rect{a.x, a.y, a.width, a.height};
}

void Widget::redraw() {
    if (w_) gtk_widget_queue_draw(GTK_WIDGET(w_));
}

void Widget::focus() {
    if (w_) gtk_widget_grab_focus(GTK_WIDGET(w_));
}

void Widget::raise() {
    // Only a widget with a GdkWindow of its own that is already realized can be restacked; for any
    // other this does nothing.
    if (w_ && gtk_widget_get_has_window(GTK_WIDGET(w_)) && gtk_widget_get_realized(GTK_WIDGET(w_)))
        gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(w_)));
}

void Widget::lower() {
    if (w_ && gtk_widget_get_has_window(GTK_WIDGET(w_)) && gtk_widget_get_realized(GTK_WIDGET(w_)))
        gdk_window_lower(gtk_widget_get_window(GTK_WIDGET(w_)));
}

namespace {
// GTK emits size-allocate on every layout pass, including passes that keep the size; the last size
// is stored on the widget itself (freed with it) and only a change is passed on. It starts at -1,
// -1 so the first allocation always counts.
void onLayoutAllocate(GtkWidget* widget, GdkRectangle* a, gpointer data) {
    auto* l = static_cast<Layout*>(data);
    if (!l->onResize) return;
    // Children placed during an allocation keep their old allocation until the next
    // pass: lay them out right after this one.
    const int w = a->width, h = a->height;
    int* last = static_cast<int*>(g_object_get_data(G_OBJECT(widget), "qoz-last-size"));
    if (!last) {
        last = new int[2]{-1, -1};
        g_object_set_data_full(G_OBJECT(widget), "qoz-last-size", last,
                               [](gpointer p) { delete[] static_cast<int*>(p); });
    }
    if (last[0] == w && last[1] == h) return;
    last[0] = w;
    last[1] = h;
    // If the Layout is destroyed before the deferred call runs, the expired pointer makes the call
    // a no-op instead of touching freed memory.
    std::weak_ptr<bool> alive = l->alive();
    // Reports the size seen at this allocation; a later change schedules its own call, so the last
    // one to run carries the newest size.
    runLater(0, [l, w, h, alive] {
        if (!alive.expired() && l->onResize) l->onResize(w, h);
    });
}
}  // namespace

Layout::Layout() {
    adopt(gtk_layout_new(nullptr, nullptr));
    // App-paintable: the theme does not paint a background, so what the window draws behind the
    // layout shows through.
    gtk_widget_set_app_paintable(GTK_WIDGET(w_), TRUE);
    g_signal_connect(w_, "size-allocate", G_CALLBACK(onLayoutAllocate), this);
}

void Layout::setSize(int w, int h) {
    gtk_layout_set_size(GTK_LAYOUT(w_), guint(w), guint(h));
}

void Layout::put(Widget& child, int x, int y) {
    // The parent is recorded so that later calls to move go through moveChild; the child must
    // already hold its GTK widget.
    child.parent_ = this;
    child.rect_.x = x;
    child.rect_.y = y;
    gtk_layout_put(GTK_LAYOUT(w_), GTK_WIDGET(child.w_), x, y);
}

void Layout::moveChild(Widget& child, int x, int y) {
    gtk_layout_move(GTK_LAYOUT(w_), GTK_WIDGET(child.w_), x, y);
}

// ---- Canvas ---------------------------------------------------------------------------------

namespace {
// Returning TRUE stops other draw handlers; the Painter wraps this draw's cairo context and is
// valid only during the call.
gboolean canvasDraw(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* c = static_cast<Canvas*>(data);
    if (c->onPaint) {
        Painter p(cr, w);
        guard([&] { c->onPaint(p, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)); });
    }
    return TRUE;
}
gboolean canvasCrossing(GtkWidget*, GdkEventCrossing* e, gpointer data) {
    auto* c = static_cast<Canvas*>(data);
    // Crossings caused by grabs are consumed silently, so onEnter and onLeave fire only for real
    // pointer movement and the end of a grab.
    if (e->mode != GDK_CROSSING_NORMAL && e->mode != GDK_CROSSING_UNGRAB) return TRUE;
    guard(e->type == GDK_ENTER_NOTIFY ? c->onEnter : c->onLeave);
    return TRUE;
}
gboolean canvasButton(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* c = static_cast<Canvas*>(data);
    // Only the left button reaches the callbacks; other buttons are consumed without any.
    if (e->button != 1) return TRUE;
    if (e->type == GDK_BUTTON_PRESS) guard(c->onPress);
    else if (e->type == GDK_BUTTON_RELEASE) guard(c->onRelease);
    // Double and triple clicks arrive as extra presses already.
    return TRUE;
}
}  // namespace

Canvas::Canvas(bool interactive) {
    adopt(gtk_drawing_area_new());
    GtkWidget* w = GTK_WIDGET(w_);
    g_signal_connect(w, "draw", G_CALLBACK(canvasDraw), this);
    if (interactive) {
        // Without these masks a drawing area receives no pointer events at all, so a
        // non-interactive canvas only paints.
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_POINTER_MOTION_MASK);
        g_signal_connect(w, "enter-notify-event", G_CALLBACK(canvasCrossing), this);
        g_signal_connect(w, "leave-notify-event", G_CALLBACK(canvasCrossing), this);
        g_signal_connect(w, "button-press-event", G_CALLBACK(canvasButton), this);
        g_signal_connect(w, "button-release-event", G_CALLBACK(canvasButton), this);
    }
}

namespace {
void setHand(GtkWidget* w, gpointer) {
    // The named "pointer" cursor is preferred, with the older hand shape when the theme lacks it;
    // the GdkWindow keeps its own reference, so the local one is released.
    GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(w), "pointer");
    if (!c) c = gdk_cursor_new_for_display(gtk_widget_get_display(w), GDK_HAND2);
    gdk_window_set_cursor(gtk_widget_get_window(w), c);
    if (c) g_object_unref(c);
}
}  // namespace

void Canvas::setHandCursor() {
    GtkWidget* w = GTK_WIDGET(w_);
    // Before realization there is no GdkWindow to set a cursor on, so it is set from the realize
    // signal; that handler stays connected, so each later realize sets it again.
    if (gtk_widget_get_realized(w)) setHand(w, nullptr);
    else g_signal_connect(w, "realize", G_CALLBACK(setHand), nullptr);
}

// ---- Label, Button, Entry, ComboBox ----------------------------------------------------------

Label::Label() { adopt(gtk_label_new("")); }
void Label::setText(const std::string& t) {
    gtk_label_set_text(GTK_LABEL(w_), utf8(t).c_str());
    // The old text's pixels belong to the parent: repaint what lies under it.
    if (parent_) parent_->redraw();
}
// Read back from GTK and converted to the program's code page.
std::string Label::text() const { return gbk(gtk_label_get_text(GTK_LABEL(w_))); }

namespace {
// Each control signal runs its callback through guard, so an exception in it ends the modal loops
// instead of crossing GTK.
void buttonClicked(GtkButton*, gpointer data) { guard(static_cast<Button*>(data)->onClick); }
void entryActivate(GtkEntry*, gpointer data) { guard(static_cast<Entry*>(data)->onActivate); }
void comboChanged(GtkComboBox*, gpointer data) { guard(static_cast<ComboBox*>(data)->onChanged); }
}  // namespace

Button::Button(const std::string& t) {
    adopt(gtk_button_new_with_label(utf8(t).c_str()));
    g_signal_connect(w_, "clicked", G_CALLBACK(buttonClicked), this);
}
void Button::setText(const std::string& t) { gtk_button_set_label(GTK_BUTTON(w_), utf8(t).c_str()); }
// Emits clicked, so onClick runs exactly as for a click by the user.
void Button::click() { gtk_button_clicked(GTK_BUTTON(w_)); }

Entry::Entry() {
    adopt(gtk_entry_new());
    gtk_entry_set_width_chars(GTK_ENTRY(w_), 0);  // no minimum width of its own
    g_signal_connect(w_, "activate", G_CALLBACK(entryActivate), this);
}
void Entry::setText(const std::string& t) { gtk_entry_set_text(GTK_ENTRY(w_), utf8(t).c_str()); }
std::string Entry::text() const { return gbk(gtk_entry_get_text(GTK_ENTRY(w_))); }

ComboBox::ComboBox() {
    adopt(gtk_combo_box_text_new());
    g_signal_connect(w_, "changed", G_CALLBACK(comboChanged), this);
}
void ComboBox::clear() { gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w_)); }
void ComboBox::add(const std::string& t) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w_), utf8(t).c_str());
}
// Row -1 leaves no row selected, and selected() then returns -1.
void ComboBox::select(int row) { gtk_combo_box_set_active(GTK_COMBO_BOX(w_), row); }
int ComboBox::selected() const { return gtk_combo_box_get_active(GTK_COMBO_BOX(w_)); }
int ComboBox::count() const {
    GtkTreeModel* m = gtk_combo_box_get_model(GTK_COMBO_BOX(w_));
    // A combo without a model counts as empty.
    return m ? gtk_tree_model_iter_n_children(m, nullptr) : 0;
}

// ---- WebView -----------------------------------------------------------------------------------

namespace {

// Made once and shared by every WebView, so cookies and site storage are common to all; it is
// never freed. Data and cache folders lie under the user's data and cache directories, and cookies
// persist in an SQLite file in the data folder.
WebKitWebContext* webContext() {
    static WebKitWebContext* ctx = nullptr;
    if (!ctx) {
        gchar* data = g_build_filename(g_get_user_data_dir(), "QozPatch", "web", nullptr);
        gchar* cache = g_build_filename(g_get_user_cache_dir(), "QozPatch", "web", nullptr);
        WebKitWebsiteDataManager* m = webkit_website_data_manager_new(
            "base-data-directory", data, "base-cache-directory", cache, nullptr);
        ctx = webkit_web_context_new_with_website_data_manager(m);
        gchar* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(m), cookies,
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free(cookies);
        // The context keeps its own reference to the data manager; the local reference and the
        // path strings are freed.
        g_object_unref(m);
        g_free(data);
        g_free(cache);
    }
    return ctx;
}

// Navigation actions record the requested address (later compared by refusedByTheEngine);
// new-window actions only reach the policy hook. For responses only the main frame's main resource
// records its HTTP status, 0 when there is no response. Returning FALSE leaves every decision to
// the engine, whatever the hook does.
gboolean wvPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                  gpointer data) {
    auto* v = static_cast<WebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        WebKitURIRequest* r = webkit_navigation_action_get_request(a);
        const char* uri = r ? webkit_uri_request_get_uri(r) : nullptr;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) v->requested(uri ? uri : "");
        v->policy(uri ? uri : "");
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
        if (webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
            WebKitURIResponse* resp = webkit_response_policy_decision_get_response(rd);
            v->response(resp ? int(webkit_uri_response_get_status_code(resp)) : 0);
        }
    }
    return FALSE;  // the default decision: go on
}

void wvLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer data) {
    static_cast<WebView*>(data)->loadEvent(int(e));
}

gboolean wvLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    // Cancellation and interruption by a policy change mean a load was replaced by another, so
    // they are not reported as failures.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;  // a load replaced by another: no error
    auto* v = static_cast<WebView*>(data);
    v->failed();
    return v->showsErrorPages() ? FALSE : TRUE;  // FALSE: the engine shows its error page
}

// Takes the lower-cased Content-Type header and returns what follows "charset=" up to a semicolon,
// blank or quote: "text/html; charset=GB2312; x" gives "gb2312". No header or no charset gives an
// empty string.
std::string charsetOf(WebKitURIResponse* resp) {
    std::string ct;
    if (SoupMessageHeaders* h = resp ? webkit_uri_response_get_http_headers(resp) : nullptr) {
        if (const char* v = soup_message_headers_get_one(h, "Content-Type")) ct = v;
    }
    for (char& c : ct) c = char(g_ascii_tolower(c));
    const size_t p = ct.find("charset=");
    if (p == std::string::npos) return std::string();
    std::string cs = ct.substr(p + 8);
    const size_t end = cs.find_first_of("; \"");
    cs = cs.substr(cs[0] == '"' ? 1 : 0, end == std::string::npos ? std::string::npos : end);
    if (!cs.empty() && cs.back() == '"') cs.pop_back();
    return cs;
}

// Travels with an asynchronous data fetch: the liveness flag and the load generation let the
// completion drop its result when the view is gone or a newer load has started.
struct DataRequest {
    std::shared_ptr<bool> alive;
    WebView* view;
    unsigned generation;
    std::string charset;
};

}  // namespace

// alive_ is shared with every pending data request so they can tell when the view has been
// destroyed.
WebView::WebView() : alive_(std::make_shared<bool>(true)) {
    adopt(webkit_web_view_new_with_context(webContext()));
    g_signal_connect(w_, "decide-policy", G_CALLBACK(wvPolicy), this);
    g_signal_connect(w_, "load-changed", G_CALLBACK(wvLoadChanged), this);
    g_signal_connect(w_, "load-failed", G_CALLBACK(wvLoadFailed), this);
}

WebView::~WebView() {
    *alive_ = false;
    if (w_) g_signal_handlers_disconnect_by_data(w_, this);
}

void WebView::navigate(const std::string& url) {
    // The UTF-8 address is stored before the load starts: refusedByTheEngine and the replacement
    // error page read it.
    requested_ = utf8(url);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w_), requested_.c_str());
}

void WebView::requested(const std::string& utf8Uri) { requested_ = utf8Uri; }

// Only an http or https request (prefix matched without regard to case) whose committed address is
// "about:blank" counts as refused.
bool WebView::refusedByTheEngine(const char* committedUri) const {
    // The engine does not fetch from some ports (1, 25, ...) and commits an empty page in
    // place of the address, without any failure of its own.
    if (!committedUri || std::strcmp(committedUri, "about:blank") != 0) return false;
    return g_ascii_strncasecmp(requested_.c_str(), "http://", 7) == 0 ||
           g_ascii_strncasecmp(requested_.c_str(), "https://", 8) == 0;
}

std::string WebView::uri() const {
    return gbk(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w_)));
}

void WebView::hideScrollbars() {
    // The engine draws the page's scroll bars itself: a user style sheet hides them in
    // every frame (the page still scrolls with the wheel and the keyboard).
    WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(w_));
    WebKitUserStyleSheet* css = webkit_user_style_sheet_new(
        "::-webkit-scrollbar { display: none; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(m, css);
    webkit_user_style_sheet_unref(css);
}

void WebView::policy(const std::string& uri) {
    // Converted to the program's code page before the hook sees it; the hook runs through guard
    // and cannot veto, as wvPolicy always returns the default decision.
    const std::string u = gbk(uri.c_str());
    guard([&] { if (onBeforeNavigate) onBeforeNavigate(u); });
}

void WebView::response(int status) { status_ = status; }

void WebView::failed() {
    // The flag keeps the later LOAD_FINISHED from delivering a document for this load.
    failed_ = true;
    guard(onNavigateError);
}

void WebView::loadEvent(int event) {
    switch (WebKitLoadEvent(event)) {
    case WEBKIT_LOAD_STARTED:
        // Each new load resets its failure and status and bumps the generation, so page data
        // fetched for an earlier load is dropped on arrival.
        failed_ = false;
        status_ = 0;
        ++generation_;
        break;
    case WEBKIT_LOAD_COMMITTED: {
        if (refusedByTheEngine(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w_)))) {
            failed();  // as a failed load: no committed address, no document
            // The engine has no error page of its own for this: a view that shows error
            // pages says it in the same plain way, in place of the empty page.
            if (errorPages_) {
                gchar* text = g_markup_escape_text(requested_.c_str(), -1);
                const std::string html =
                    "<html><body><p>The browser does not fetch from this address's port: " +
                    std::string(text) + "</p></body></html>";
                g_free(text);
                webkit_web_view_load_alternate_html(WEBKIT_WEB_VIEW(w_), html.c_str(), requested_.c_str(), nullptr);
            }
            break;
        }
        // The committed address is handed on in the program's code page.
        const std::string u = uri();
        guard([&] { if (onCommitted) onCommitted(u); });
        break;
    }
    case WEBKIT_LOAD_FINISHED: {
        // A load already reported as failed reports nothing more.
        if (failed_) break;
        // An HTTP error status recorded by the response decision ends the load as an error without
        // a document: a 404 runs onNavigateError and leaves document_ as it was.
        if (status_ >= 400) {
            guard(onNavigateError);
            break;
        }
        WebKitWebResource* res = webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(w_));
        // With no main resource an empty document is delivered at once.
        if (!res) {
            pageData(std::string(), std::string());
            break;
        }
        // Freed in the completion by the unique_ptr, on every path.
        auto* req = new DataRequest{alive_, this, generation_, charsetOf(webkit_web_resource_get_response(res))};
        webkit_web_resource_get_data(
            res, nullptr,
            [](GObject* src, GAsyncResult* result, gpointer data) {
                std::unique_ptr<DataRequest> r(static_cast<DataRequest*>(data));
                gsize n = 0;
                guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(src), result, &n, nullptr);
                std::string text = bytes ? std::string(reinterpret_cast<char*>(bytes), n) : std::string();
                g_free(bytes);
                // The view is touched only after the liveness flag says it still exists, and only
                // when no newer load has begun.
                if (*r->alive && r->generation == r->view->generation_) r->view->pageData(text, r->charset);
            },
            req);
        break;
    }
    default:
        break;
    }
}

// Brings the page into the program's code page: GB-family charsets pass as they are; any other
// named charset except UTF-8 is converted with '?' for characters that have no match, and the raw
// bytes kept when conversion fails; otherwise valid UTF-8 is converted and anything else kept raw.
void WebView::pageData(const std::string& bytes, const std::string& charset) {
    std::string text;
    const bool gbFamily = charset == "gbk" || charset == "gb2312" || charset == "gb18030" ||
                          charset == "x-gbk" || charset == "cp936";
    if (gbFamily) {
        text = bytes;
    } else if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
        gsize n = 0;
        gchar* conv = g_convert_with_fallback(bytes.data(), gssize(bytes.size()), "GBK",
                                              charset.c_str(), "?", nullptr, &n, nullptr);
        text = conv ? std::string(conv, n) : bytes;
        g_free(conv);
    } else if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
        text = plat::utf8ToGbk(bytes);
    } else {
        text = bytes;  // no charset and not UTF-8: taken as the system's own code page
    }
    document_ = std::move(text);
    // The flag is set before onDocumentComplete runs, so the callback already sees the new
    // document.
    hasDocument_ = true;
    guard(onDocumentComplete);
}

// ---- Window --------------------------------------------------------------------------------------

namespace {
gboolean windowDraw(GtkWidget* w, cairo_t* cr, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // The window's own picture replaces the theme background (transparent where the
    // picture is, when the screen has per-pixel alpha).
    if (gtk_widget_get_app_paintable(w)) {
        cairo_save(cr);
        // The SOURCE operator replaces pixels rather than blending, so the cleared area is fully
        // transparent instead of keeping the earlier frame.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (win->onPaint) {
        Painter p(cr, w);
        guard([&] { win->onPaint(p, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)); });
    }
    return FALSE;  // the children draw next
}
gboolean windowDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // With onCloseRequest set the callback decides what closing means; otherwise the window's
    // modal run ends.
    if (win->onCloseRequest) guard(win->onCloseRequest);
    else win->endModal();
    return TRUE;  // the window stays; its owner destroys it
}
gboolean windowPress(GtkWidget* w, GdkEventButton* e, gpointer) {
    // A left press that no child took starts a window-manager move from the pointer's screen
    // position; double-click events have another type and are not matched.
    if (e->type == GDK_BUTTON_PRESS && e->button == 1) {
        gtk_window_begin_move_drag(GTK_WINDOW(w), int(e->button), int(e->x_root), int(e->y_root), e->time);
        return TRUE;
    }
    return FALSE;
}
gboolean windowKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // Escape is taken only when onEscape is set; returning FALSE otherwise lets GTK handle the key
    // as usual.
    if (e->keyval == GDK_KEY_Escape && win->onEscape) {
        guard(win->onEscape);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

Window::Window(const Options& o) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The toplevel's floating reference is sunk so this object owns it; the destructor releases it
    // after destroying the window.
    g_object_ref_sink(w);
    win_ = w;
    gtk_window_set_title(GTK_WINDOW(w), utf8(o.title).c_str());
    gtk_window_set_decorated(GTK_WINDOW(w), o.decorated);
    gtk_window_set_resizable(GTK_WINDOW(w), o.resizable);
    if (o.centred) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    // The size is applied only when both sides are positive; a fixed-size window also gets a size
    // request so it cannot be made smaller.
    if (o.width > 0 && o.height > 0) {
        gtk_window_set_default_size(GTK_WINDOW(w), o.width, o.height);
        if (!o.resizable) gtk_widget_set_size_request(w, o.width, o.height);
    }
    // A window that paints its own picture; the others keep the theme's background.
    gtk_widget_set_app_paintable(w, o.alpha);
    if (o.alpha) {
        GdkScreen* s = gtk_widget_get_screen(w);
        GdkVisual* v = gdk_screen_get_rgba_visual(s);
        // The RGBA visual is used only on a compositing screen.
        if (v && gdk_screen_is_composited(s)) gtk_widget_set_visual(w, v);
    }
    g_signal_connect(w, "draw", G_CALLBACK(windowDraw), this);
    g_signal_connect(w, "delete-event", G_CALLBACK(windowDelete), this);
    g_signal_connect(w, "key-press-event", G_CALLBACK(windowKey), this);
    if (o.dragAnywhere) {
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
        // The content layout gets press events too, so presses on its empty area can reach the
        // window's drag handler.
        gtk_widget_add_events(GTK_WIDGET(content_.handle()), GDK_BUTTON_PRESS_MASK);
        g_signal_connect(w, "button-press-event", G_CALLBACK(windowPress), this);
    }
    if (o.width > 0 && o.height > 0) content_.setSize(o.width, o.height);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(content_.handle()));
}

Window::~Window() {
    // A window destroyed while its modal run is up ends that loop first; its signals are
    // disconnected before the destroy so none reach this half-destroyed object.
    if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
    GtkWidget* w = GTK_WIDGET(win_);
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_destroy(w);
    g_object_unref(w);
}

void Window::show() { gtk_widget_show(GTK_WIDGET(win_)); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(win_)); }
bool Window::shown() const { return gtk_widget_get_visible(GTK_WIDGET(win_)); }

void Window::runModal() {
    // A quit posted while no loop ran is consumed here: the window is never shown and any stored
    // exception is rethrown.
    if (g_quitPending) {
        g_quitPending = false;
        rethrowPending();
        return;
    }
    // Cleared before show(), so an endModal made while the window is being shown stops the loop
    // from being entered.
    endRequested_ = false;
    show();
    // A fresh loop per call lets modal runs nest, each on the shared default context; the loop is
    // not run at all when an exception is already pending.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    g_loops.push_back(loop);
    if (!g_pending && !endRequested_) g_main_loop_run(loop);
    g_loops.pop_back();
    loop_ = nullptr;
    g_main_loop_unref(loop);
    hide();
    rethrowPending();
}

void Window::endModal() {
    // runModal clears this flag when it begins, so only calls made during showing and during the
    // run take effect; the loop is quit at once when running.
    endRequested_ = true;
    if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

void Window::move(int x, int y) { gtk_window_move(GTK_WINDOW(win_), x, y); }

void Window::position(int& x, int& y) const {
    x = y = 0;
    // Once realized the root origin includes the decoration frame; before that GTK reports its own
    // idea of the position.
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
    if (g) gdk_window_get_root_origin(g, &x, &y);
    else gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
}

void Window::size(int& w, int& h) const { gtk_window_get_size(GTK_WINDOW(win_), &w, &h); }
void Window::resize(int w, int h) { gtk_window_resize(GTK_WINDOW(win_), w, h); }
void Window::minimise() { gtk_window_iconify(GTK_WINDOW(win_)); }

bool Window::minimised() const {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}

void Window::redraw() { gtk_widget_queue_draw(GTK_WIDGET(win_)); }

// The primary monitor, else the first one; 0 x 0 when there is no display or monitor.
void Window::screenSize(int& w, int& h) {
    w = h = 0;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    w = r.width;
    h = r.height;
}

// The path is already in OS form; the window's current pixels are read back, so an unrealized
// window yields false.
bool Window::saveScreenshot(const std::string& osPath) const {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
    if (!g) return false;
    GdkPixbuf* p = gdk_pixbuf_get_from_window(g, 0, 0, gdk_window_get_width(g), gdk_window_get_height(g));
    if (!p) return false;
    const bool ok = gdk_pixbuf_save(p, osPath.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
    return ok;
}

unsigned long Window::xid() const {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
    // 0 when the window has no GdkWindow yet.
    return g ? gdk_x11_window_get_xid(g) : 0;
}

// ---- message boxes ---------------------------------------------------------------------------

void setMessageBoxHook(std::function<void(const std::string&, const std::string&, Icon)> hook) {
    // Passing an empty function turns the hook off, and boxes open as dialogs again.
    g_boxHook = std::move(hook);
}

namespace {

void showBox(const std::string& utf8Text, const std::string& utf8Caption, Icon icon, Window* owner) {
    // Without a display the box becomes one "caption: text" line on standard error, flushed at
    // once.
    if (!g_inited && !init()) {
        std::fprintf(stderr, "%s\n", plat::utf8ToConsole(utf8Caption + ": " + utf8Text).c_str());
        std::fflush(stderr);
        return;
    }
    const GtkMessageType type = icon == Icon::Error     ? GTK_MESSAGE_ERROR
                                : icon == Icon::Warning ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
    GtkWidget* d = gtk_message_dialog_new(owner ? GTK_WINDOW(owner->handle()) : nullptr,
                                          GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                          utf8Text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), utf8Caption.c_str());
    // The box runs a modal loop of its own among the others, so that a quit posted
    // while it is up (the work goes on under it) ends it as it ends any modal run; the
    // quit is then passed on to the loop below, as it was meant for that one.
    struct BoxRun {
        GMainLoop* loop;
        bool answered;
    } run{g_main_loop_new(nullptr, FALSE), false};
    // Any response, including the dialog's own close, counts as an answer.
    auto onResponse = +[](GtkDialog*, gint, gpointer data) {
        auto* r = static_cast<BoxRun*>(data);
        r->answered = true;
        g_main_loop_quit(r->loop);
    };
    auto onUnmap = +[](GtkWidget*, gpointer data) {
        auto* r = static_cast<BoxRun*>(data);
        r->answered = true;  // taken away by someone else: over as if answered
        g_main_loop_quit(r->loop);
    };
    const gulong handler = g_signal_connect(d, "response", G_CALLBACK(onResponse), &run);
    const gulong unmapHandler = g_signal_connect(d, "unmap", G_CALLBACK(onUnmap), &run);
    gtk_window_present(GTK_WINDOW(d));
    g_loops.push_back(run.loop);
    // With an exception pending the loop is not run and the box goes away at once.
    if (!g_pending) g_main_loop_run(run.loop);
    g_loops.pop_back();
    // Disconnected before the destroy, which unmaps the dialog: onUnmap would otherwise quit a
    // loop already unreferenced below.
    g_signal_handler_disconnect(d, handler);
    g_signal_handler_disconnect(d, unmapHandler);
    g_main_loop_unref(run.loop);
    gtk_widget_destroy(d);
    // Not answered and no exception means a postQuit ended this box's loop; it is passed on to the
    // loop below, or remembered when none runs.
    if (!run.answered && !g_pending) postQuit();
}

}  // namespace

// The text is in the program's code page; the hook receives it unchanged, a dialog gets it
// converted to UTF-8.
void messageBox(const std::string& text, const std::string& caption, Icon icon, Window* owner) {
    if (g_boxHook) {
        g_boxHook(text, caption, icon);
        return;
    }
    showBox(utf8(text), utf8(caption), icon, owner);
}

// The hook gets the text converted to the program's code page, so it always sees one encoding;
// this form has no owner window.
void messageBoxUtf8(const std::string& text, const std::string& caption, Icon icon) {
    if (g_boxHook) {
        g_boxHook(plat::utf8ToGbk(text), plat::utf8ToGbk(caption), icon);
        return;
    }
    showBox(text, caption, icon, nullptr);
}

// ---- Picture ------------------------------------------------------------------------------------

namespace {
// The top byte is alpha, then red, green and blue: 0x80FF0000 gives full red at alpha 0x80/255,
// about 0.5.
void setArgb(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}
void pathRect(cairo_t* cr, const Rect& r, double radius) {
    // A radius of 0 or less draws square corners; otherwise four quarter arcs run clockwise from
    // the top-right corner.
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        return;
    }
    const double x = r.x, y = r.y, w = r.w, h = r.h, k = radius;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - k, y + k, k, -G_PI / 2, 0);
    cairo_arc(cr, x + w - k, y + h - k, k, 0, G_PI / 2);
    cairo_arc(cr, x + k, y + h - k, k, G_PI / 2, G_PI);
    cairo_arc(cr, x + k, y + k, k, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}
}  // namespace

Picture::Picture(int w, int h) {
    // A transparent 32-bit surface with alpha, drawn on through one cairo context kept for the
    // picture's life.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr_ = cairo_create(static_cast<cairo_surface_t*>(surface_));
}

Picture::~Picture() {
    cairo_destroy(static_cast<cairo_t*>(cr_));
    cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
}

void Picture::clear() {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    cairo_save(cr);
    // CLEAR sets every pixel fully transparent whatever the source, so the picture starts over
    // from nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Picture::fill(const Rect& r, uint32_t argb, double radius) {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    setArgb(cr, argb);
    pathRect(cr, r, radius);
    cairo_fill(cr);
}

void Picture::gradient(const Rect& r, uint32_t top, uint32_t bottom, double radius) {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    // Vertical only: top at r.y, bottom at r.y + r.h, in the same byte layout as setArgb.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, r.y, 0, r.y + r.h);
    for (auto [at, c] : {std::pair<double, uint32_t>{0.0, top}, {1.0, bottom}})
        cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                          (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
    cairo_set_source(cr, p);
    pathRect(cr, r, radius);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

void Picture::frame(const Rect& r, uint32_t argb, double width, double radius) {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    setArgb(cr, argb);
    // The stroke is centred on the path, so a frame of width 2 spreads one pixel on each side of
    // r's edge.
    cairo_set_line_width(cr, width);
    pathRect(cr, {r.x, r.y, r.w, r.h}, radius);
    cairo_stroke(cr);
}

void Picture::line(double x0, double y0, double x1, double y1, uint32_t argb, double width) {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    setArgb(cr, argb);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void Picture::text(const std::string& t, int x, int y, int px, uint32_t argb, bool bold) {
    cairo_t* cr = static_cast<cairo_t*>(cr_);
    PangoLayout* l = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("WenQuanYi Zen Hei, Sans");
    // An absolute pixel size, independent of screen resolution; x, y is the top-left corner of the
    // laid-out text.
    pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(l, d);
    pango_layout_set_text(l, utf8(t).c_str(), -1);
    setArgb(cr, argb);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, l);
    pango_font_description_free(d);
    g_object_unref(l);
}

bool Picture::savePng(const std::string& osPath) const {
    // Encoded in memory first, then written through the replace step: a full disk
    // leaves the earlier picture as it was, never a picture cut short.
    std::string png;
    // Called by cairo for each chunk of encoded bytes; an allocation failure becomes an error
    // status, since an exception must not unwind through cairo's C code.
    auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        try {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        } catch (...) {  // nothing may unwind through cairo
            return CAIRO_STATUS_NO_MEMORY;
        }
    };
    const cairo_status_t encoded =
        cairo_surface_write_to_png_stream(static_cast<cairo_surface_t*>(surface_), append, &png);
    if (encoded != CAIRO_STATUS_SUCCESS) {
        // Callers read errno: no memory becomes ENOMEM, any other encoder failure EIO.
        errno = encoded == CAIRO_STATUS_NO_MEMORY ? ENOMEM : EIO;
        return false;
    }
    // Cleared first, so a write failure that sets no errno of its own is still reported as EIO.
    errno = 0;
    if (plat::replaceSystemFile(osPath, png.data(), png.size()) == plat::ReplaceResult::ok) return true;
    if (errno == 0) errno = EIO;
    return false;
}

// Copies up to four channels of each pixel into a tight RGBA buffer; channels the file lacks keep
// the 255 of the fill, so a three-channel image comes out opaque.
bool readPngPixels(const std::string& osPath, int& w, int& h, std::vector<uint8_t>& rgba) {
    GdkPixbuf* p = gdk_pixbuf_new_from_file(osPath.c_str(), nullptr);
    if (!p) return false;
    w = gdk_pixbuf_get_width(p);
    h = gdk_pixbuf_get_height(p);
    const int n = gdk_pixbuf_get_n_channels(p);
    rgba.assign(size_t(w) * h * 4, 255);
    for (int y = 0; y < h; ++y) {
        // Rows are addressed through the rowstride, which can exceed w times the channel count.
        const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n && c < 4; ++c) rgba[(size_t(y) * w + x) * 4 + c] = row[x * n + c];
    }
    g_object_unref(p);
    return true;
}

bool readPngPixel(const std::string& osPath, int x, int y, uint8_t rgba[4]) {
    GdkPixbuf* p = gdk_pixbuf_new_from_file(osPath.c_str(), nullptr);
    if (!p) return false;
    bool ok = false;
    // A position outside the image or samples of other than 8 bits give false and leave rgba
    // untouched; three-channel pixels report alpha 255.
    if (x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(p) && y < gdk_pixbuf_get_height(p) &&
        gdk_pixbuf_get_bits_per_sample(p) == 8) {
        const int n = gdk_pixbuf_get_n_channels(p);
        const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * n;
        rgba[0] = px[0];
        rgba[1] = px[1];
        rgba[2] = px[2];
        rgba[3] = n == 4 ? px[3] : 255;
        ok = true;
    }
    g_object_unref(p);
    return ok;
}

}  // namespace gui
