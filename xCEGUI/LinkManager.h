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
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    // Adds the area and its owner after the others; when kMaxAreas are held the oldest
    // goes, so the record always holds where the link was drawn last.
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
    // Calls change on the record of `data` in place (to set its state or state colour,
    // or areas); false when there is none. The record stays while change runs, even when
    // change draws links into a full registry (the next least recently drawn one goes).
    bool modify(const CEGUI::String& data, const std::function<void(LinkRecord&)>& change);
    size_t recordCount() const { return d_records.size(); }

    // Areas drawn for a window are dropped when that window is destroyed (the registry
    // watches the library's window manager from the first draw on, or from its creation
    // when the window manager exists then). Only the records holding areas of that
    // window are visited.
    void onWindowDestroyed(const CEGUI::Window* window);

private:
    void watchWindows();
    bool windowDestroyed(const CEGUI::EventArgs& args);

    struct Entry {
        LinkRecord record;
        // Place in d_useOrder, and the windows this record is listed under in d_byOwner
        // (every owner of its areas, perhaps a few whose areas went since).
        std::list<const CEGUI::String*>::iterator usePos;
        std::vector<const CEGUI::Window*> owners;
    };
    // Lists the entry under `owner` (null is never listed).
    void listOwner(Entry& entry, const CEGUI::Window* owner);
    // Drops the least recently drawn record that no running modify holds.
    void dropLeastRecent();

    std::map<CEGUI::String, Entry> d_records;
    // Keys of d_records, least recently drawn first: dropping one costs the same
    // however full the registry is.
    std::list<const CEGUI::String*> d_useOrder;
    // The records holding areas of each window.
    std::unordered_map<const CEGUI::Window*, std::unordered_set<Entry*>> d_byOwner;
    // Records whose modify is running (nested calls add more), kept from being dropped.
    std::vector<const Entry*> d_held;
    // The window manager watched for destroyed windows, and the subscription.
    CEGUI::WindowManager* d_watched = nullptr;
    CEGUI::Event::Connection d_watch;
};

} // namespace xcegui
