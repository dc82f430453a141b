// Test helper: a rendered string as a short text, line by line, so tables of markup
// can state the pieces they expect. Pieces: T(text) outlined text, S(text) stock text,
// L<type>(data|text) link, I(image name), W widget; lines are joined by " / ".
#pragma once

#include <CEGUI/CEGUI.h>

#include <string>

#include "xCEGUI/LinkComponent.h"
#include "xCEGUI/RichTextComponent.h"

namespace dump {

struct Fields : CEGUI::RenderedString {
    static constexpr auto components = &Fields::d_components;
    static constexpr auto lines = &Fields::d_lines;
};

inline const CEGUI::RenderedStringComponent& piece(const CEGUI::RenderedString& rs, size_t i) {
    return *(rs.*Fields::components)[i];
}

inline std::string describe(const CEGUI::RenderedStringComponent& p) {
    if (auto* l = dynamic_cast<const xcegui::RenderedStringLinkComponent*>(&p))
        return "L" + std::to_string(l->getLinkType()) + "(" + l->getLinkData().c_str() + "|" +
               l->getText().c_str() + ")";
    if (auto* t = dynamic_cast<const xcegui::RichTextComponent*>(&p))
        return std::string("T(") + t->getText().c_str() + ")";
    if (auto* t = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&p))
        return std::string("S(") + t->getText().c_str() + ")";
    if (auto* i = dynamic_cast<const CEGUI::RenderedStringImageComponent*>(&p))
        return std::string("I(") + (i->getImage() ? i->getImage()->getName().c_str() : "") + ")";
    if (dynamic_cast<const CEGUI::RenderedStringWidgetComponent*>(&p)) return "W";
    return "?";
}

inline std::string describe(const CEGUI::RenderedString& rs) {
    std::string out;
    const auto& lines = rs.*Fields::lines;
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l) out += " / ";
        for (size_t i = lines[l].first; i < lines[l].first + lines[l].second; ++i) {
            if (i > lines[l].first) out += " ";
            out += describe(piece(rs, i));
        }
    }
    return out;
}

} // namespace dump
