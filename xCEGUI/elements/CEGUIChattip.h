// Chat tooltip: a tip window for chat text with the library tooltip's three timings.
//
// Behaviour over time (driven by the context's time pulses through Window::update):
// once a target window is set, the tip waits the hover time (a mouse move over the
// target starts the wait again), then positions itself at the mouse cursor, shows,
// fires "ChattipActive" and fades in over the fade time; it stays the display time
// (0: until the target changes), fades out over the fade time, hides and fires
// "ChattipInactive". It then waits for a new target or a new mouse move over the
// target before it shows again.
//
// Its text may come from other players: whichever markup the window would read it
// with, the library's own or the rich one (a RichStringParser given as its custom or
// the system's default parser), the tip reads it with an untrusted-markup twin of that
// parser (xUntrustedMarkup.h) with the same initial font, colours and owner, so no text
// keeps it from showing.
#pragma once

#include "xCEGUI/elements/xUntrustedMarkup.h"

#include <CEGUI/Event.h>
#include <CEGUI/Window.h>
#include <CEGUI/WindowRenderer.h>

namespace CEGUI {

// Base of the chat tip's window renderers: the size of the text as drawn.
class ChattipWindowRenderer : public WindowRenderer {
public:
    explicit ChattipWindowRenderer(const String& name);
    virtual Sizef getTextSize() const = 0;
};

class Chattip : public Window {
public:
    static const String WidgetTypeName;  // "CEGUI/Chattip"
    static const String EventNamespace;  // "Chattip"
    static const String EventHoverTimeChanged;
    static const String EventDisplayTimeChanged;
    static const String EventFadeTimeChanged;
    static const String EventChattipActive;
    static const String EventChattipInactive;

    Chattip(const String& type, const String& name);
    ~Chattip() override;

    float getHoverTime() const { return d_hoverTime; }
    float getDisplayTime() const { return d_displayTime; }
    float getFadeTime() const { return d_fadeTime; }
    void setHoverTime(float seconds);
    void setDisplayTime(float seconds);
    void setFadeTime(float seconds);

    // The window the tip belongs to; null deactivates the tip.
    void setTargetWindow(Window* target);
    const Window* getTargetWindow() const { return d_target; }
    // Starts the hover wait again (a mouse move over the target does this).
    void resetTimer();
    bool isActive() const { return d_state != State::Inactive; }

    void positionSelf();
    void sizeSelf();
    Sizef getTextSize() const;

    RenderedStringParser& getRenderedStringParser() const override;

protected:
    virtual void onHoverTimeChanged(WindowEventArgs& e);
    virtual void onDisplayTimeChanged(WindowEventArgs& e);
    virtual void onFadeTimeChanged(WindowEventArgs& e);
    virtual void onChattipActive(WindowEventArgs& e);
    virtual void onChattipInactive(WindowEventArgs& e);

    void updateSelf(float elapsed) override;
    void onTextChanged(WindowEventArgs& e) override;
    bool validateWindowRenderer(const WindowRenderer* renderer) const override;

    // Laid out as the library tooltip's timings.
    float d_hoverTime;
    float d_displayTime;
    float d_fadeTime;

private:
    enum class State { Inactive, FadeIn, Shown, FadeOut };
    void activate();
    void deactivate();
    void disconnectTarget();
    bool onTargetMouseMove(const EventArgs&);
    bool onTargetDestroyed(const EventArgs&);

    State d_state = State::Inactive;
    float d_elapsed = 0.0f;
    bool d_waiting = false;  // counting the hover time towards showing
    Window* d_target = nullptr;
    Event::Connection d_targetMove;
    Event::Connection d_targetGone;
    mutable xcegui::UntrustedBasicStringParser d_basicParser{"Chattip"};
    mutable xcegui::UntrustedRichStringParser d_richParser{"Chattip"};
};

// The renderer "Falagard/Chattip": draws the look's "Enabled" or "Disabled" state
// imagery; the text size is the window's rendered string's extent.
class FalagardChattip : public ChattipWindowRenderer {
public:
    static const String TypeName;  // "Falagard/Chattip"
    explicit FalagardChattip(const String& type);
    void render() override;
    Sizef getTextSize() const override;
};

}  // namespace CEGUI
