// Fixture of the widget tests: the headless harness with TaharezLook, the rich-text
// widgets registered, and a root window filling the display.
#pragma once

#include "cegui_harness.h"

#include "xCEGUI/elements/xElements.h"

#include <fstream>
#include <string>

namespace xtest {

class ElementsTest : public cegui_harness::HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        h().loadTaharezLook();
        xcegui::registerElements();
        xcegui::registerTaharezLookMappings();
        d_root = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "root");
        gui().setRootWindow(d_root);
    }

    CEGUI::GUIContext& gui() { return h().context(); }
    CEGUI::Window& root() { return *d_root; }

    // A window of the given type under the root, placed and sized in pixels.
    template <class W = CEGUI::Window>
    W& makeWindow(const CEGUI::String& type, float x, float y, float w, float hgt) {
        CEGUI::Window* wnd = CEGUI::WindowManager::getSingleton().createWindow(type);
        d_root->addChild(wnd);
        wnd->setArea(CEGUI::URect(cegui_absdim(x), cegui_absdim(y), cegui_absdim(x + w),
                                  cegui_absdim(y + hgt)));
        return *static_cast<W*>(wnd);
    }

    void pulse(float seconds) { gui().injectTimePulse(seconds); }

    // Lines of the library's log that contain `word` (a library exception is logged
    // with a backtrace whose lines do not).
    size_t logLinesWith(const std::string& word) {
        std::ifstream in(h().fileFolder() + "/CEGUI.log");
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(word) != std::string::npos;
        return n;
    }

private:
    CEGUI::Window* d_root = nullptr;
};

// Counts the firings of one event on one window.
class EventCounter {
public:
    EventCounter(CEGUI::Window& w, const CEGUI::String& event)
        : d_connection(w.subscribeEvent(event, CEGUI::Event::Subscriber(&EventCounter::onEvent, this))) {}
    ~EventCounter() { d_connection->disconnect(); }
    int count() const { return d_count; }

private:
    bool onEvent(const CEGUI::EventArgs&) {
        ++d_count;
        return false;
    }
    int d_count = 0;
    CEGUI::Event::Connection d_connection;
};

}  // namespace xtest
