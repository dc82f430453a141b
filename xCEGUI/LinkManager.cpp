#include "xCEGUI/LinkManager.h"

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
    if (type == 3) stateColour = CEGUI::Colour(0.0f, 1.0f, 0.0f, 1.0f);
}

void LinkRecord::addArea(CEGUI::Window* owner, const CEGUI::Rectf& area) {
    if (areaCount < 0 || areaCount >= kMaxAreas) return;
    areas[size_t(areaCount)] = area;
    areaOwners[size_t(areaCount)] = owner;
    ++areaCount;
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
    if (g_linkManager) throw std::logic_error("LinkManager exists already");
    g_linkManager = this;
}

LinkManager::~LinkManager() {
    if (g_linkManager == this) g_linkManager = nullptr;
}

LinkManager* LinkManager::getSingleton() { return g_linkManager; }

LinkRecord* LinkManager::updateLink(CEGUI::Window* owner, const CEGUI::String& data,
                                    int32_t type, const CEGUI::Rectf& area, bool) {
    auto it = d_records.find(data);
    if (it == d_records.end()) {
        if (d_records.size() >= kMaxRecords) {
            auto oldest = d_records.begin();
            for (auto i = d_records.begin(); i != d_records.end(); ++i)
                if (i->second.lastUse < oldest->second.lastUse) oldest = i;
            d_records.erase(oldest);
        }
        it = d_records.emplace(data, Entry{}).first;
        it->second.record.setLink(data, type);
    }
    it->second.lastUse = ++d_useClock;
    it->second.record.addArea(owner, area);
    return &it->second.record;
}

LinkRecord* LinkManager::find(const CEGUI::String& data) {
    auto it = d_records.find(data);
    return it == d_records.end() ? nullptr : &it->second.record;
}

} // namespace xcegui
