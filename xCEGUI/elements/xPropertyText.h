// Property texts of the rich-text widgets and a small base for their property classes.
//
// The widgets write their settings in one fixed form: booleans as "True"/"False",
// floats through "%f", counts as unsigned decimal numbers. The library's own
// PropertyHelper writes "true"/"false" and short float forms, so the widgets' property
// classes format their values here instead.
#pragma once

#include <CEGUI/Property.h>
#include <CEGUI/String.h>

#include <cstddef>

namespace xcegui {

CEGUI::String boolText(bool value);
// "True" and "true" are true; every other text is false.
bool boolFromText(const CEGUI::String& text);

CEGUI::String floatText(float value);  // "%f"
// A float read with "%g"; unreadable text gives 0.
float floatFromText(const CEGUI::String& text);

CEGUI::String countText(std::size_t value);
// An unsigned decimal count; unreadable text gives 0, a value beyond size_t saturates.
std::size_t countFromText(const CEGUI::String& text);

// Image texts: 0.8 names images "Set/Name"; the older "set:Set image:Name" form is
// read as well. An empty text, or one naming no defined image, gives null.
const CEGUI::Image* imageFromText(const CEGUI::String& text);
CEGUI::String imageText(const CEGUI::Image* image);

// Base of a property of one widget class W, read and written through the two
// member functions read/write of the concrete property class P.
template <class P, class W>
class WidgetProperty : public CEGUI::Property {
public:
    WidgetProperty(const CEGUI::String& name, const CEGUI::String& help,
                   const CEGUI::String& defaultValue, const CEGUI::String& origin)
        : CEGUI::Property(name, help, defaultValue, true, "String", origin) {}

    CEGUI::String get(const CEGUI::PropertyReceiver* receiver) const override {
        return static_cast<const P*>(this)->read(*static_cast<const W*>(receiver));
    }
    void set(CEGUI::PropertyReceiver* receiver, const CEGUI::String& value) override {
        static_cast<const P*>(this)->write(*static_cast<W*>(receiver), value);
    }
    CEGUI::Property* clone() const override {
        return new P(static_cast<const P&>(*this));
    }
};

}  // namespace xcegui
