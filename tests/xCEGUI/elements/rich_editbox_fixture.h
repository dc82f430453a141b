// Fixture of the rich edit box tests: a TaharezLook rich edit box in the exact font,
// with helpers to type, press keys, and read the quads it draws.
#pragma once

#include "elements_fixture.h"

#include "xCEGUI/elements/CEGUIRichEditbox.h"
#include "xCEGUI/elements/FalagardRichEditbox.h"

#include <CEGUI/widgets/Scrollbar.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace xtest {

class RichEditboxTest : public ElementsTest {
protected:
    static constexpr float kLeft = 10.0f, kTop = 10.0f;

    void SetUp() override {
        ElementsTest::SetUp();
        box = &makeWindow<CEGUI::RichEditbox>("TaharezLook/RichEditbox", kLeft, kTop, 300, 200);
        box->setFont(&h().font());
    }

    CEGUI::FalagardRichEditbox& r() { return *static_cast<CEGUI::FalagardRichEditbox*>(box->getWindowRenderer()); }

    void type(const std::string& text) {
        for (char c : text) gui().injectChar(static_cast<unsigned char>(c));
    }
    void key(CEGUI::Key::Scan k) {
        gui().injectKeyDown(k);
        gui().injectKeyUp(k);
    }
    void shiftKey(CEGUI::Key::Scan k) {
        gui().injectKeyDown(CEGUI::Key::LeftShift);
        key(k);
        gui().injectKeyUp(CEGUI::Key::LeftShift);
    }

    // Draws the GUI and returns the quads of the edit box (window coordinates); with
    // redraw false, the quads the box holds from the last frame.
    std::vector<cegui_harness::Quad> quads(bool redraw = true) {
        if (redraw) {
            gui().markAsDirty();
            gui().draw();
        }
        auto* buf = dynamic_cast<cegui_harness::RecordingGeometryBuffer*>(&box->getGeometryBuffer());
        return buf ? buf->quads() : std::vector<cegui_harness::Quad>{};
    }
    std::vector<cegui_harness::Quad> quadsOf(const std::string& image) {
        std::vector<cegui_harness::Quad> out;
        for (const auto& q : quads())
            if (q.imageName() == image) out.push_back(q);
        return out;
    }
    // The glyphs the box draws, top to bottom and left to right, in the box's
    // coordinates. Each glyph is drawn with four outline copies around it, so a glyph
    // is a quad with copies of its image one pixel above and below it.
    struct Glyph {
        char c;
        CEGUI::Rectf rect;
        CEGUI::Colour colour;  // top-left
    };
    std::vector<Glyph> glyphs(bool redraw = true) {
        std::map<std::pair<float, float>, Glyph> found;  // by (y, x)
        std::set<std::tuple<std::string, float, float>> at;
        const auto all = quads(redraw);
        for (const auto& q : all) at.insert({q.imageName(), q.x(), q.y()});
        for (const auto& q : all) {
            const std::string name = q.imageName();
            if (name.rfind("ExactFont/", 0) != 0) continue;
            if (at.count({name, q.x(), q.y() - 1}) && at.count({name, q.x(), q.y() + 1}))
                found[{q.y(), q.x()}] = Glyph{char(std::stoi(name.substr(10))), q.rect, q.topLeft};
        }
        std::vector<Glyph> out;
        for (const auto& g : found) out.push_back(g.second);
        return out;
    }
    std::string drawnText() {
        std::string out;
        for (const Glyph& g : glyphs()) out += g.c;
        return out;
    }
    // Clicks the centre of the first drawn glyph c (a single click, never joined to an
    // earlier one into a double or triple click); false when none is drawn.
    bool clickGlyph(char c) {
        gui().setMouseButtonMultiClickTimeout(1e-6f);
        gui().setMouseButtonMultiClickTolerance(CEGUI::Sizef(0.0f, 0.0f));
        for (const Glyph& g : glyphs())
            if (g.c == c) {
                const CEGUI::Vector2f centre = g.rect.getPosition() + CEGUI::Vector2f(g.rect.getWidth() / 2,
                                                                                      g.rect.getHeight() / 2);
                gui().injectMousePosition(kLeft + centre.d_x, kTop + centre.d_y);
                gui().injectMouseButtonDown(CEGUI::LeftButton);
                gui().injectMouseButtonUp(CEGUI::LeftButton);
                return true;
            }
        return false;
    }

    // Screen position of a point given relative to the text's top-left.
    CEGUI::Vector2f screenAt(float x, float y) {
        const CEGUI::Vector2f o = r().getTextOrigin();
        return CEGUI::Vector2f(kLeft + o.d_x + x, kTop + o.d_y + y);
    }
    void mouseTo(float textX, float textY) {
        const CEGUI::Vector2f p = screenAt(textX, textY);
        gui().injectMousePosition(p.d_x, p.d_y);
    }

    CEGUI::RichEditbox* box = nullptr;
};

// Records the names of events in the order they fire.
class EventLog {
public:
    void watch(CEGUI::Window& w, const CEGUI::String& event) {
        d_connections.push_back(w.subscribeEvent(event, [this, event](const CEGUI::EventArgs&) {
            d_names.push_back(event.c_str());
            return false;
        }));
    }
    ~EventLog() {
        for (auto& c : d_connections) c->disconnect();
    }
    const std::vector<std::string>& names() const { return d_names; }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& s : d_names) n += s == name;
        return n;
    }
    void clear() { d_names.clear(); }

private:
    std::vector<std::string> d_names;
    std::vector<CEGUI::Event::Connection> d_connections;
};

}  // namespace xtest
