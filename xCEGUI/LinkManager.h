// The process-wide link registry: one LinkRecord per distinct link data, with the areas
// where link pieces of that data were drawn, so the host can find the link under a
// click; it also drives the blinking colour of type-3 links. The host creates and
// destroys the one LinkManager; link pieces only read its pointer.
#pragma once

#include <CEGUI/CEGUI.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace xcegui {

struct LinkRecord {
    static constexpr int kMaxAreas = 256;

    CEGUI::String linkData;
    int32_t linkType = 0;
    // Below 0 forces white, 0 leaves the type colours, above 0 selects stateColour.
    int32_t state = 0;
    CEGUI::Colour stateColour{CEGUI::argb_t(0x00000001)};
    std::array<CEGUI::Rectf, kMaxAreas> areas{};
    std::array<CEGUI::Window*, kMaxAreas> areaOwners{};
    int32_t areaCount = 0;  // 0..kMaxAreas

    // Sets data and type; type 3 also sets the state colour to opaque green.
    void setLink(const CEGUI::String& data, int32_t type);
    // Keeps the area and its owner while fewer than kMaxAreas are held; later ones are dropped.
    void addArea(CEGUI::Window* owner, const CEGUI::Rectf& area);
    // Drops the areas of `owner`, keeping the others in their order.
    void dropOwner(const CEGUI::Window* owner);
    // Type 3 only: opaque red in odd and opaque yellow in even quarter seconds of the
    // running time.
    void updateBlink();
};

class LinkManager {
public:
    static const CEGUI::String EventNamespace;        // "LinkManager"
    static const CEGUI::String EventLinkActive;       // "LinkActive"
    static const CEGUI::String EventLinkLeftActive;   // "LinkLeftActive"
    static const CEGUI::String EventLinkRightActive;  // "LinkRightActive"
    static const CEGUI::String EventLinkLeftDouble;   // "LinkLeftDouble"
    static const CEGUI::String EventLinkInactive;     // "LinkInactive"

    // Records kept at most: drawing a new link data beyond this many drops the record
    // drawn least recently.
    static constexpr size_t kMaxRecords = 1024;

    LinkManager();   // throws std::logic_error when one exists already
    ~LinkManager();
    LinkManager(const LinkManager&) = delete;
    LinkManager& operator=(const LinkManager&) = delete;

    // The registry, or null when the host has not created it.
    static LinkManager* getSingleton();

    // The record of `data` (created with `type` on the first draw; an existing record
    // keeps its type), with the area added. The hovered flag is not stored. The pointer
    // is valid until the next updateLink (which may drop the record when full).
    LinkRecord* updateLink(CEGUI::Window* owner, const CEGUI::String& data, int32_t type,
                           const CEGUI::Rectf& area, bool hovered);
    // A copy of the record of `data`, or none: the registry may drop a record at any
    // later draw, so it hands out no pointer into itself.
    std::optional<LinkRecord> find(const CEGUI::String& data) const;
    // Calls change on the record of `data` in place (to set its state or state colour);
    // false when there is none.
    bool modify(const CEGUI::String& data, const std::function<void(LinkRecord&)>& change);
    size_t recordCount() const { return d_records.size(); }

    // Areas drawn for a window are dropped when that window is destroyed (the registry
    // watches the library's window manager from the first draw on, or from its creation
    // when the window manager exists then).
    void onWindowDestroyed(const CEGUI::Window* window);

private:
    void watchWindows();
    bool windowDestroyed(const CEGUI::EventArgs& args);

    struct Entry {
        LinkRecord record;
        uint64_t lastUse = 0;
    };
    std::map<CEGUI::String, Entry> d_records;
    uint64_t d_useClock = 0;
    // The window manager watched for destroyed windows, and the subscription.
    CEGUI::WindowManager* d_watched = nullptr;
    CEGUI::Event::Connection d_watch;
};

} // namespace xcegui
