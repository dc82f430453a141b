/*
 * Implements a chat tip that waits a hover delay over a target window, then sizes itself to its
 * text, places itself beside the mouse cursor, fades in by alpha, stays, fades out and hides.
 * setTargetWindow subscribes to the target's mouse-move and destruction events: mouse moves
 * restart the wait through resetTimer, and destruction clears the target. updateSelf runs on every
 * pulse because the update mode is set to always. It moves the state from Inactive through FadeIn,
 * Shown and FadeOut and back, and activate and deactivate do the showing, hiding and event firing.
 * The text is measured by an attached ChattipWindowRenderer, and is read with one of two owned
 * parsers that take over the settings of the parser the window would otherwise use.
 */
#include "xCEGUI/elements/CEGUIChattip.h"

#include "xCEGUI/elements/xPropertyText.h"

#include <CEGUI/CoordConverter.h>
#include <CEGUI/Exceptions.h>
#include <CEGUI/GUIContext.h>
#include <CEGUI/Image.h>
#include <CEGUI/MouseCursor.h>
#include <CEGUI/RenderedString.h>
#include <CEGUI/System.h>
#include <CEGUI/falagard/WidgetLookFeel.h>
#include <CEGUI/falagard/WidgetLookManager.h>

#include <algorithm>

namespace CEGUI {

const String Chattip::WidgetTypeName("CEGUI/Chattip");
const String Chattip::EventNamespace("Chattip");
const String Chattip::EventHoverTimeChanged("HoverTimeChanged");
const String Chattip::EventDisplayTimeChanged("DisplayTimeChanged");
const String Chattip::EventFadeTimeChanged("FadeTimeChanged");
const String Chattip::EventChattipActive("ChattipActive");
const String Chattip::EventChattipInactive("ChattipInactive");

namespace ChattipProperties {

// Exposes the hover delay as a float text property; its default text matches the 0.4 seconds set
// by the constructor.
class HoverTime : public xcegui::WidgetProperty<HoverTime, Chattip> {
public:
    HoverTime()
        : WidgetProperty("HoverTime",
                         "Property to get/set the hover timeout value in seconds.  Value is a float.",
                         "0.400000", "Chattip") {}
    String read(const Chattip& w) const { return xcegui::floatText(w.getHoverTime()); }
    void write(Chattip& w, const String& v) const { w.setHoverTime(xcegui::floatFromText(v)); }
};

class DisplayTime : public xcegui::WidgetProperty<DisplayTime, Chattip> {
public:
    DisplayTime()
        : WidgetProperty("DisplayTime",
                         "Property to get/set the display timeout value in seconds.  Value is a float.",
                         "7.500000", "Chattip") {}
    String read(const Chattip& w) const { return xcegui::floatText(w.getDisplayTime()); }
    void write(Chattip& w, const String& v) const { w.setDisplayTime(xcegui::floatFromText(v)); }
};

class FadeTime : public xcegui::WidgetProperty<FadeTime, Chattip> {
public:
    FadeTime()
        : WidgetProperty("FadeTime",
                         "Property to get/set duration of the fade effect in seconds.  Value is a float.",
                         "0.330000", "Chattip") {}
    String read(const Chattip& w) const { return xcegui::floatText(w.getFadeTime()); }
    void write(Chattip& w, const String& v) const { w.setFadeTime(xcegui::floatFromText(v)); }
};

}  // namespace ChattipProperties

namespace {
// One static object per property, shared by every Chattip; each constructor registers their
// addresses, so these objects must outlive all tips.
ChattipProperties::HoverTime hoverTimeProperty;
ChattipProperties::DisplayTime displayTimeProperty;
ChattipProperties::FadeTime fadeTimeProperty;
}  // namespace

ChattipWindowRenderer::ChattipWindowRenderer(const String& name)
    : WindowRenderer(name, Chattip::EventNamespace) {}

Chattip::Chattip(const String& type, const String& name)
    : Window(type, name), d_hoverTime(0.4f), d_displayTime(7.5f), d_fadeTime(0.33f) {
    addProperty(&hoverTimeProperty);
    addProperty(&displayTimeProperty);
    addProperty(&fadeTimeProperty);
    // The tip must keep counting while it is hidden.
    setUpdateMode(WUM_ALWAYS);
    // Neither clipped to nor destroyed with a parent, so the tip can be drawn anywhere on the
    // screen; always-on-top keeps it above the target it belongs to.
    setClippedByParent(false);
    setDestroyedByParent(false);
    setAlwaysOnTop(true);
    // Starts hidden in the Inactive state; it only becomes visible through activate.
    hide();
}

// Drops both target subscriptions so the target can no longer call back into a destroyed tip.
Chattip::~Chattip() { disconnectTarget(); }

void Chattip::setHoverTime(float seconds) {
    // The comparison is exact, so writing the same value fires no change event.
    if (d_hoverTime == seconds) return;
    d_hoverTime = seconds;
    WindowEventArgs args(this);
    onHoverTimeChanged(args);
}

void Chattip::setDisplayTime(float seconds) {
    if (d_displayTime == seconds) return;
    d_displayTime = seconds;
    WindowEventArgs args(this);
    onDisplayTimeChanged(args);
}

void Chattip::setFadeTime(float seconds) {
    if (d_fadeTime == seconds) return;
    d_fadeTime = seconds;
    WindowEventArgs args(this);
    onFadeTimeChanged(args);
}

// Disconnects only live connections and then replaces both with empty ones, so a second call does
// nothing.
void Chattip::disconnectTarget() {
    if (d_targetMove.isValid()) d_targetMove->disconnect();
    if (d_targetGone.isValid()) d_targetGone->disconnect();
    d_targetMove = Event::Connection();
    d_targetGone = Event::Connection();
}

void Chattip::setTargetWindow(Window* target) {
    // Setting the same target again only restarts the wait, and resetTimer skips even that while
    // the tip is showing.
    if (target == d_target) {
        resetTimer();
        return;
    }
    disconnectTarget();
    // A tip showing for the old target is hidden first, which fires ChattipInactive before the
    // target changes.
    if (isActive()) deactivate();
    d_target = target;
    d_elapsed = 0.0f;
    // A null target leaves the tip not waiting, so updateSelf never activates it.
    d_waiting = target != nullptr;
    if (target) {
        // The connections are kept so that disconnectTarget can drop them on the next change or in
        // the destructor.
        d_targetMove = target->subscribeEvent(
            Window::EventMouseMove, Event::Subscriber(&Chattip::onTargetMouseMove, this));
        d_targetGone = target->subscribeEvent(
            Window::EventDestructionStarted, Event::Subscriber(&Chattip::onTargetDestroyed, this));
    }
}

void Chattip::resetTimer() {
    // No effect while the tip is showing or has no target, so a mouse move over the target during
    // display does not lengthen the display.
    if (isActive() || !d_target) return;
    d_elapsed = 0.0f;
    d_waiting = true;
}

bool Chattip::onTargetMouseMove(const EventArgs&) {
    resetTimer();
    return false;
}

bool Chattip::onTargetDestroyed(const EventArgs&) {
    // Called while the target fires this very event: its slot must not be
    // disconnected now (the target's event set drops it with the target).
    d_targetGone = Event::Connection();
    setTargetWindow(nullptr);
    return false;
}

// Returns one of the tip's own parsers in place of the one the window would use. A
// RichStringParser's font, colours and owner are copied into d_richParser. A
// BasicRenderedStringParser's font and colours are copied into d_basicParser, with this tip as its
// owner. Both members are mutable because this is a const override.
RenderedStringParser& Chattip::getRenderedStringParser() const {
    RenderedStringParser& chosen = Window::getRenderedStringParser();
    // The chosen parser is already one of the tip's own, so it is returned without copying its
    // settings onto itself.
    if (&chosen == &d_basicParser || &chosen == &d_richParser) return chosen;
    if (auto* rich = dynamic_cast<xcegui::RichStringParser*>(&chosen)) {
        d_richParser.setInitialFontName(rich->getInitialFontName());
        d_richParser.setInitialColours(rich->getInitialColours());
        // The rich twin keeps the original parser's owner window, whereas the basic twin below is
        // owned by the tip.
        d_richParser.setOwnerWindow(rich->getOwnerWindow());
        return d_richParser;
    }
    if (auto* basic = dynamic_cast<BasicRenderedStringParser*>(&chosen)) {
        d_basicParser.setInitialFontName(basic->getInitialFontName());
        d_basicParser.setInitialColours(basic->getInitialColours());
        d_basicParser.setOwnerWindow(this);
        return d_basicParser;
    }
    // Plain text (parsing off) or a parser of the application's own.
    return chosen;
}

// Asks an attached ChattipWindowRenderer first. Without one, it measures the rendered string: the
// width is the widest line and the height is the sum of the line heights. For example, lines of
// 40x12 and 65x12 give 65x24, and an empty string gives 0x0.
Sizef Chattip::getTextSize() const {
    if (const auto* r = dynamic_cast<const ChattipWindowRenderer*>(getWindowRenderer()))
        return r->getTextSize();
    const RenderedString& rs = getRenderedString();
    Sizef size(0.0f, 0.0f);
    for (size_t line = 0; line < rs.getLineCount(); ++line) {
        const Sizef ls = rs.getPixelSize(this, line);
        size.d_width = std::max(size.d_width, ls.d_width);
        size.d_height += ls.d_height;
    }
    return size;
}

void Chattip::sizeSelf() {
    Sizef size = getTextSize();
    // The frame around the text is what the look leaves between the window's edges
    // and its text area.
    if (!getLookNFeel().empty()) {
        const WidgetLookFeel& look = WidgetLookManager::getSingleton().getWidgetLook(getLookNFeel());
        if (look.isNamedAreaDefined("TextArea")) {
            // The frame is the window's current pixel size minus the TextArea's pixel size. For
            // example, a 100x40 window with an 88x30 text area adds 12x10 to the text size.
            // Without a look or a TextArea, the window is sized to the bare text.
            const Rectf area = look.getNamedArea("TextArea").getArea().getPixelRect(*this);
            const Sizef px = getPixelSize();
            size.d_width += px.d_width - area.getWidth();
            size.d_height += px.d_height - area.getHeight();
        }
    }
    // Absolute dimensions, so the size does not follow the parent's size.
    setSize(USize(cegui_absdim(size.d_width), cegui_absdim(size.d_height)));
}

// The tip's top-left corner goes to the cursor position offset by the cursor image's rendered
// size, which puts it below and to the right of the pointer image.
void Chattip::positionSelf() {
    const MouseCursor& cursor = getGUIContext().getMouseCursor();
    const Rectf screen(Vector2f(0, 0), getRootContainerSize());
    const Sizef tip = getPixelSize();
    const Image* pointer = cursor.getImage();
    const Sizef below = pointer ? pointer->getRenderedSize() : Sizef(0, 0);
    Vector2f pos = cursor.getPosition();
    float x = pos.d_x + below.d_width;
    float y = pos.d_y + below.d_height;
    // Kept on the screen: flipped to the left of / above the cursor when it would not fit.
    if (x + tip.d_width > screen.right()) x = pos.d_x - tip.d_width;
    if (y + tip.d_height > screen.bottom()) y = pos.d_y - tip.d_height;
    // Keeps the tip from starting left of or above the screen after a flip; a tip larger than the
    // screen can still overflow right or bottom.
    x = std::max(0.0f, x);
    y = std::max(0.0f, y);
    // Parent-relative position.
    if (const Window* parent = getParent()) {
        // The cursor position is in screen pixels while setPosition is relative to the parent, so
        // the parent's unclipped outer rectangle origin is subtracted.
        const Rectf pr = parent->getUnclippedOuterRect().get();
        x -= pr.left();
        y -= pr.top();
    }
    setPosition(UVector2(cegui_absdim(x), cegui_absdim(y)));
}

// Sizes before positioning, because positionSelf reads the pixel size to decide whether to flip.
// With a positive fade time it starts transparent in FadeIn, otherwise opaque in Shown. d_elapsed
// restarts, so from here it counts the time since showing.
void Chattip::activate() {
    sizeSelf();
    positionSelf();
    d_state = d_fadeTime > 0.0f ? State::FadeIn : State::Shown;
    d_elapsed = 0.0f;
    d_waiting = false;
    setAlpha(d_fadeTime > 0.0f ? 0.0f : 1.0f);
    show();
    WindowEventArgs args(this);
    onChattipActive(args);
}

// Clearing d_waiting means the tip will not show again until resetTimer or a new target restarts
// the wait.
void Chattip::deactivate() {
    d_state = State::Inactive;
    d_elapsed = 0.0f;
    d_waiting = false;
    hide();
    WindowEventArgs args(this);
    onChattipInactive(args);
}

void Chattip::updateSelf(float elapsed) {
    Window::updateSelf(elapsed);
    if (d_state == State::Inactive) {
        // The addition only happens when there is a target and the tip is waiting, because of
        // short-circuit evaluation. With a hover time of 0.4 and pulses of 0.25, the second pulse
        // reaches 0.5 and activates.
        if (d_target && d_waiting && (d_elapsed += elapsed) >= d_hoverTime) activate();
        return;
    }
    // Active: d_elapsed is the time since the tip showed. Fade in over the fade time,
    // stay the display time, fade out over the fade time.
    d_elapsed += elapsed;
    // A negative fade time counts as zero.
    const float fade = std::max(0.0f, d_fadeTime);
    const float shownUntil = fade + d_displayTime;
    // With fade 0.33 and display 7.5, alpha rises from 0 to 0.33, stays 1 until 7.83, falls until
    // 8.16 and then deactivates. A display time of zero or less never reaches this branch, so the
    // tip stays opaque until its target changes.
    if (d_displayTime > 0.0f && d_elapsed >= shownUntil + fade) {
        deactivate();
    } else if (d_elapsed < fade) {
        d_state = State::FadeIn;
        setAlpha(d_elapsed / fade);
    } else if (d_displayTime <= 0.0f || d_elapsed < shownUntil) {
        d_state = State::Shown;
        setAlpha(1.0f);
    } else {
        d_state = State::FadeOut;
        // Reached only when the fade is positive, so the division is defined; alpha falls from 1
        // towards 0 across the fade.
        setAlpha(1.0f - (d_elapsed - shownUntil) / fade);
    }
}

// Only a showing tip is resized and repositioned; an inactive tip is sized again at activate.
void Chattip::onTextChanged(WindowEventArgs& e) {
    Window::onTextChanged(e);
    if (isActive()) {
        sizeSelf();
        positionSelf();
    }
}

// Only ChattipWindowRenderer subclasses may be attached to the tip.
bool Chattip::validateWindowRenderer(const WindowRenderer* renderer) const {
    return dynamic_cast<const ChattipWindowRenderer*>(renderer) != nullptr;
}

// Each change and state event is fired under the "Chattip" event namespace.
void Chattip::onHoverTimeChanged(WindowEventArgs& e) {
    fireEvent(EventHoverTimeChanged, e, EventNamespace);
}
void Chattip::onDisplayTimeChanged(WindowEventArgs& e) {
    fireEvent(EventDisplayTimeChanged, e, EventNamespace);
}
void Chattip::onFadeTimeChanged(WindowEventArgs& e) {
    fireEvent(EventFadeTimeChanged, e, EventNamespace);
}
void Chattip::onChattipActive(WindowEventArgs& e) {
    fireEvent(EventChattipActive, e, EventNamespace);
}
void Chattip::onChattipInactive(WindowEventArgs& e) {
    fireEvent(EventChattipInactive, e, EventNamespace);
}

const String FalagardChattip::TypeName("Falagard/Chattip");

FalagardChattip::FalagardChattip(const String& type) : ChattipWindowRenderer(type) {}

// Draws "Disabled" imagery when the window or any ancestor is disabled, and "Enabled" otherwise; a
// look lacking that state draws nothing.
void FalagardChattip::render() {
    const WidgetLookFeel& look = getLookNFeel();
    const String state = d_window->isEffectiveDisabled() ? "Disabled" : "Enabled";
    if (look.isStateImageryPresent(state)) look.getStateImagery(state).render(*d_window);
}

// Same measure as the fallback in Chattip::getTextSize: the widest line by the summed line
// heights.
Sizef FalagardChattip::getTextSize() const {
    const RenderedString& rs = d_window->getRenderedString();
    Sizef size(0.0f, 0.0f);
    for (size_t line = 0; line < rs.getLineCount(); ++line) {
        const Sizef ls = rs.getPixelSize(d_window, line);
        size.d_width = std::max(size.d_width, ls.d_width);
        size.d_height += ls.d_height;
    }
    return size;
}

}  // namespace CEGUI
