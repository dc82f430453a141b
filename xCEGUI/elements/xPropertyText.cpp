/*
 * Converts the rich-text widgets' property values to and from text; each pair of functions is
 * independent, and only the image pair consults the library's image manager singleton.
 */
#include "xCEGUI/elements/xPropertyText.h"

#include <CEGUI/Image.h>
#include <CEGUI/ImageManager.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace xcegui {

CEGUI::String boolText(bool value) { return value ? "True" : "False"; }

bool boolFromText(const CEGUI::String& text) { return text == "True" || text == "true"; }

CEGUI::String floatText(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    return buf;
}

float floatFromText(const CEGUI::String& text) {
    float value = 0.0f;
    // Leading blanks are skipped and trailing text is ignored, so "1.5px" reads as 1.5.
    if (std::sscanf(text.c_str(), " %g", &value) != 1) return 0.0f;
    return value;
}

CEGUI::String countText(std::size_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zu", value);
    return buf;
}

std::size_t countFromText(const CEGUI::String& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    // A leading sign is refused here, so "-1" gives 0 instead of strtoull's wrapped value.
    if (*s < '0' || *s > '9') return 0;
    // Cleared first so that an ERANGE seen below comes from this call only.
    errno = 0;
    const unsigned long long v = std::strtoull(s, nullptr, 10);
    if (errno == ERANGE || v > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

const CEGUI::Image* imageFromText(const CEGUI::String& text) {
    CEGUI::String name = text;
    // The older form "set:X image:Y" names the image X/Y.
    if (text.compare(0, 4, "set:") == 0) {
        const CEGUI::String::size_type img = text.find(" image:");
        if (img == CEGUI::String::npos) return nullptr;
        // "set:A image:B" becomes "A/B": the 4 skips "set:" and the 7 skips " image:".
        name = text.substr(4, img - 4) + "/" + text.substr(img + 7);
    }
    if (name.empty()) return nullptr;
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    return images.isDefined(name) ? &images.get(name) : nullptr;
}

CEGUI::String imageText(const CEGUI::Image* image) {
    // A null image gives an empty text, which imageFromText reads back as null.
    return image ? image->getName() : CEGUI::String();
}

}  // namespace xcegui
