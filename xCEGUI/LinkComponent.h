// The link piece of rich text: a text piece that carries link data, a link type (1 to
// 10, one per link tag of the markup) and the window that shows it. When drawn it tests
// whether the mouse cursor is over it, registers its area with the LinkManager, picks
// its colours from its type, hover state and registry record, and draws its text
// outlined (underlined for types 1 to 10). It is one caret unit and never split by
// formatters.
#pragma once

#include <CEGUI/CEGUI.h>

#include "xCEGUI/LinkManager.h"
#include "xCEGUI/RichTextComponent.h"

namespace xcegui {

// Told of every link piece drawn while it is set (see setLinkDrawObserver): a window
// that caches what it drew learns where its links are and whether each was drawn
// hovered, so it can redraw when the cursor enters or leaves one.
class LinkDrawObserver {
public:
    virtual ~LinkDrawObserver() = default;
    // area: where the link was drawn, in the owner window's coordinates (those the
    // cursor is converted to for the hover test).
    virtual void linkDrawn(const CEGUI::Window* owner, const CEGUI::Rectf& area, bool hovered) = 0;
};

// Sets the observer of link draws (null for none); returns the one set before.
LinkDrawObserver* setLinkDrawObserver(LinkDrawObserver* observer);

class RenderedStringLinkComponent : public RichTextComponent {
public:
    RenderedStringLinkComponent() = default;
    RenderedStringLinkComponent(const CEGUI::String& text, const CEGUI::String& fontName)
        : RichTextComponent(text, fontName) {}

    void setLinkData(const CEGUI::String& data) { d_linkData = data; }
    const CEGUI::String& getLinkData() const { return d_linkData; }
    void setLinkType(int type) { d_linkType = type; }
    int getLinkType() const { return d_linkType; }
    void setOwnerWindow(CEGUI::Window* owner) { d_owner = owner; }
    CEGUI::Window* getOwnerWindow() const { return d_owner; }

    // Draws in the link's colours; the caller's modulating colours are not applied.
    // A link whose owner window is gone, or drawn while no LinkManager exists, is drawn
    // in its type colours, not hovered and not registered.
    void draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer,
              const CEGUI::Vector2f& position, const CEGUI::ColourRect* modColours,
              const CEGUI::Rectf* clipRect, float verticalSpace, float spaceExtra) const override;
    bool canSplit() const override { return false; }
    RenderedStringLinkComponent* split(const CEGUI::Window* ref, float splitPoint,
                                       bool firstComponent) override;
    RenderedStringLinkComponent* clone() const override {
        return new RenderedStringLinkComponent(*this);
    }

    // One caret unit: 0 before the link, 1 after it.
    size_t getIndexAtPoint(const CEGUI::Window* ref, const CEGUI::Vector2f& point) const override;
    size_t getCharacterCount() const override { return 1; }
    float getTextExtentAt(const CEGUI::Window* ref, size_t n) const override;

    // Colours by hover state, type and record (null: state 0).
    CEGUI::ColourRect selectColours(const LinkRecord* record, bool hovered) const;

private:
    bool ownerAlive() const;

    CEGUI::String d_linkData;
    int d_linkType = 1;
    CEGUI::Window* d_owner = nullptr;
};

} // namespace xcegui
