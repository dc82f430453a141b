// One headless GUI system per test process: the NullRenderer, the TaharezLook data of
// the installed package, and the rich-text widgets registered.
#pragma once

#include <CEGUI/CEGUI.h>

namespace xtest {

CEGUI::GUIContext& gui();
CEGUI::Window& root();

// Creates a window of the given type under the root, sized and placed in pixels.
template <class W = CEGUI::Window>
W& makeWindow(const CEGUI::String& type, float x, float y, float w, float h) {
    CEGUI::Window& parent = root();  // starts the system on first use
    CEGUI::Window* wnd = CEGUI::WindowManager::getSingleton().createWindow(type);
    parent.addChild(wnd);
    wnd->setArea(CEGUI::URect(cegui_absdim(x), cegui_absdim(y), cegui_absdim(x + w),
                              cegui_absdim(y + h)));
    return *static_cast<W*>(wnd);
}

// Destroys every child of the root (each test's windows).
void clearRoot();

// A BasicImage of the given pixel size on a texture of its own, not scaled.
CEGUI::BasicImage& makeImage(const CEGUI::String& name, float width, float height);

// Counts the firings of one event on one window.
class EventCounter {
public:
    EventCounter(CEGUI::Window& w, const CEGUI::String& event);
    ~EventCounter();
    int count() const { return d_count; }

private:
    bool onEvent(const CEGUI::EventArgs&) { ++d_count; return false; }
    int d_count = 0;
    CEGUI::Event::Connection d_connection;
};

}  // namespace xtest
