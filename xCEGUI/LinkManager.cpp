/*
 * Keeps one LinkRecord per distinct link data, at most kMaxRecords of them, in a std::map.
 * Alongside it are a list of key pointers in least-recently-drawn order and an index from each
 * window to the records holding its areas. updateLink creates or refreshes a record on every link
 * draw, and drops the least recent unheld record when the map is full. The manager subscribes to
 * the window manager's destroyed-window event and uses the window index to drop that window's
 * areas. The constructor registers the single instance in a file-level pointer, the destructor
 * clears it, and modify pins its record against dropping while its callback runs.
 */
#include "xCEGUI/LinkManager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "xCEGUI/GuiValues.h"

namespace xcegui {

const CEGUI::String LinkManager::EventNamespace("LinkManager");
const CEGUI::String LinkManager::EventLinkActive("LinkActive");
const CEGUI::String LinkManager::EventLinkLeftActive("LinkLeftActive");
const CEGUI::String LinkManager::EventLinkRightActive("LinkRightActive");
const CEGUI::String LinkManager::EventLinkLeftDouble("LinkLeftDouble");
const CEGUI::String LinkManager::EventLinkInactive("LinkInactive");

namespace {
LinkManager* g_linkManager = nullptr;
} // namespace

void LinkRecord::setLink(const CEGUI::String& data, int32_t type) {
    linkData = data;
    linkType = type;
    // Only blinking links start with a state colour. Other types keep the default, which is shown
    // only once state is set above 0.
    if (type == 3) stateColour = CEGUI::Colour(0.0f, 1.0f, 0.0f, 1.0f);
}

void LinkRecord::addArea(CEGUI::Window* owner, const CEGUI::Rectf& area) {
    // A count outside 0..kMaxAreas leaves the record untouched rather than writing past the
    // arrays.
    if (areaCount < 0 || areaCount > kMaxAreas) return;
    // Example: with 256 areas held, entries 1..255 move to 0..254, the count drops to 255, and the
    // new area goes into slot 255.
    if (areaCount == kMaxAreas) {
        // Full: the oldest area goes, the others keep their order.
        std::move(areas.begin() + 1, areas.end(), areas.begin());
        std::move(areaOwners.begin() + 1, areaOwners.end(), areaOwners.begin());
        --areaCount;
    }
    areas[size_t(areaCount)] = area;
    areaOwners[size_t(areaCount)] = owner;
    ++areaCount;
}

void LinkRecord::dropOwner(const CEGUI::Window* owner) {
    int32_t kept = 0;
    // Compacts in place: kept areas slide down over dropped ones. The loop after it resets the
    // freed tail, so no stale window pointer remains there.
    for (int32_t i = 0; i < areaCount && i < kMaxAreas; ++i) {
        if (areaOwners[size_t(i)] == owner) continue;
        areas[size_t(kept)] = areas[size_t(i)];
        areaOwners[size_t(kept)] = areaOwners[size_t(i)];
        ++kept;
    }
    for (int32_t i = kept; i < areaCount && i < kMaxAreas; ++i) {
        areas[size_t(i)] = CEGUI::Rectf();
        areaOwners[size_t(i)] = nullptr;
    }
    areaCount = kept;
}

void LinkRecord::updateBlink() {
    if (linkType != 3) return;
    const float t = runningTime() * 4.0f;
    // Truncation towards zero; a time too large for an int counts as even.
    const long long n = std::isfinite(t) && std::fabs(t) < 9e18f ? (long long)t : 0;
    stateColour = (n % 2 != 0) ? CEGUI::Colour(1.0f, 0.0f, 0.0f, 1.0f)
                               : CEGUI::Colour(1.0f, 1.0f, 0.0f, 1.0f);
}

LinkManager::LinkManager() {
    // A second manager is refused before it touches the global pointer, so the first one stays
    // registered.
    if (g_linkManager) throw std::logic_error("LinkManager exists already");
    g_linkManager = this;
    watchWindows();
}

// If the window manager was replaced or destroyed, the connection is not touched, because its
// event set belonged to that earlier manager.
LinkManager::~LinkManager() {
    // The connection is only touched while the window manager it belongs to lives.
    if (d_watched && CEGUI::WindowManager::getSingletonPtr() == d_watched) d_watch->disconnect();
    if (g_linkManager == this) g_linkManager = nullptr;
}

void LinkManager::watchWindows() {
    CEGUI::WindowManager* wm = CEGUI::WindowManager::getSingletonPtr();
    // Also called on each updateLink. It subscribes once per window manager, and again when a
    // different one appears.
    if (!wm || wm == d_watched) return;
    d_watch = wm->subscribeEvent(CEGUI::WindowManager::EventWindowDestroyed,
                                 CEGUI::Event::Subscriber(&LinkManager::windowDestroyed, this));
    d_watched = wm;
}

bool LinkManager::windowDestroyed(const CEGUI::EventArgs& args) {
    onWindowDestroyed(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    // Returning false leaves the event unhandled, so other subscribers still receive it.
    return false;
}

void LinkManager::onWindowDestroyed(const CEGUI::Window* window) {
    const auto listed = d_byOwner.find(window);
    if (listed == d_byOwner.end()) return;
    for (Entry* entry : listed->second) {
        entry->record.dropOwner(window);
        // Removes the window from each entry's owner list, because the d_byOwner entry for it is
        // erased just below.
        std::erase(entry->owners, window);
    }
    d_byOwner.erase(listed);
}

void LinkManager::listOwner(Entry& entry, const CEGUI::Window* owner) {
    // Null owners and duplicates are skipped, so a window appears once per entry and in d_byOwner
    // once per entry.
    if (!owner || std::find(entry.owners.begin(), entry.owners.end(), owner) != entry.owners.end()) return;
    entry.owners.push_back(owner);
    d_byOwner[owner].insert(&entry);
}

void LinkManager::dropLeastRecent() {
    auto pos = d_useOrder.begin();
    auto it = d_records.end();
    // Walks from the least recent end, skipping records held by a running modify. It stops at the
    // first unheld record, or at a key that has no record.
    for (; pos != d_useOrder.end(); ++pos) {
        it = d_records.find(**pos);
        if (it == d_records.end() ||
            std::find(d_held.begin(), d_held.end(), &it->second) == d_held.end())
            break;
    }
    // When every record is held, nothing is dropped, and the insert that follows takes the map
    // past kMaxRecords.
    if (pos == d_useOrder.end()) return;
    d_useOrder.erase(pos);
    if (it == d_records.end()) return;
    // The per-window sets hold raw Entry pointers, so the entry leaves each set before the map
    // node goes. A set left empty is removed so d_byOwner does not keep dead windows.
    for (const CEGUI::Window* owner : it->second.owners) {
        const auto listed = d_byOwner.find(owner);
        if (listed == d_byOwner.end()) continue;
        listed->second.erase(&it->second);
        if (listed->second.empty()) d_byOwner.erase(listed);
    }
    // The list node that pointed at this key was erased above, so no key pointer outlives the map
    // node.
    d_records.erase(it);
}

LinkManager* LinkManager::getSingleton() { return g_linkManager; }

LinkRecord* LinkManager::updateLink(CEGUI::Window* owner, const CEGUI::String& data,
                                    int32_t type, const CEGUI::Rectf& area, bool) {
    watchWindows();
    auto it = d_records.find(data);
    if (it == d_records.end()) {
        if (d_records.size() >= kMaxRecords) dropLeastRecent();
        // The list stores a pointer to the map's key; std::map nodes do not move, so the pointer
        // stays valid as long as the record does.
        it = d_records.try_emplace(data).first;
        it->second.record.setLink(data, type);
        it->second.usePos = d_useOrder.insert(d_useOrder.end(), &it->first);
    } else {
        // splice moves the node to the most recent end without invalidating the stored usePos
        // iterator.
        d_useOrder.splice(d_useOrder.end(), d_useOrder, it->second.usePos);
    }
    Entry& entry = it->second;
    // Every draw adds its area, so a link drawn each frame fills the area array and then keeps
    // rotating through it.
    entry.record.addArea(owner, area);
    listOwner(entry, owner);
    return &entry.record;
}

std::optional<LinkRecord> LinkManager::find(const CEGUI::String& data) const {
    auto it = d_records.find(data);
    if (it == d_records.end()) return std::nullopt;
    // Returns a copy, so a later drop cannot invalidate what the caller holds.
    return it->second.record;
}

bool LinkManager::modify(const CEGUI::String& data, const std::function<void(LinkRecord&)>& change) {
    auto it = d_records.find(data);
    if (it == d_records.end()) return false;
    // change may draw links (updateLink) and so drop records: this one is held until it
    // returns, so `entry` stays valid whatever change does.
    Entry& entry = it->second;
    d_held.push_back(&entry);
    struct Hold {
        std::vector<const Entry*>& held;
        // Runs on every exit from modify, including when change throws, so d_held always matches
        // the nested modify calls still running.
        ~Hold() { held.pop_back(); }
    } hold{d_held};
    change(entry.record);
    // Areas the change added go with their windows too.
    for (int32_t i = 0; i < entry.record.areaCount && i < LinkRecord::kMaxAreas; ++i)
        listOwner(entry, entry.record.areaOwners[size_t(i)]);
    return true;
}

} // namespace xcegui
