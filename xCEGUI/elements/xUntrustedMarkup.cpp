#include "xCEGUI/elements/xUntrustedMarkup.h"

#include "xCEGUI/TextDrawing.h"

#include <exception>

namespace xcegui {

void ChildPlacements::moved(const CEGUI::Window& owner, const CEGUI::String& path,
                            const CEGUI::UVector2& before, const CEGUI::UVector2& now) {
    for (Record& r : d_records) {
        if (r.owner == &owner && r.path == path) {
            r.placed = now;
            return;
        }
    }
    d_records.push_back(Record{&owner, path, before, now});
}

void ChildPlacements::restore() {
    for (const Record& r : d_records) {
        // The owner is the window whose parser keeps this record, alive while it parses.
        CEGUI::Window* child = markupChild(r.owner, r.path);
        if (child && child->getPosition() == r.placed) child->setPosition(r.original);
    }
    d_records.clear();
}

CEGUI::Window* markupChild(const CEGUI::Window* owner, const CEGUI::String& path) {
    if (!owner || path.empty() || !owner->isChild(path)) return nullptr;
    CEGUI::Window* child = owner->getChild(path);
    for (const CEGUI::Window* w = child; w && w != owner; w = w->getParent())
        if (w->isAutoWindow()) return nullptr;
    return child;
}

CEGUI::Window* ChildWidgetComponent::present(const CEGUI::Window* ref) const {
    d_window = markupChild(ref, d_windowName);
    d_windowPtrSynched = d_window != nullptr;
    return d_window;
}

void ChildWidgetComponent::draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer,
                                const CEGUI::Vector2f& position, const CEGUI::ColourRect* modColours,
                                const CEGUI::Rectf* clipRect, float verticalSpace,
                                float spaceExtra) const {
    CEGUI::Window* child = present(ref);
    if (!child) return;
    const CEGUI::UVector2 before = child->getPosition();
    CEGUI::RenderedStringWidgetComponent::draw(ref, buffer, position, modColours, clipRect, verticalSpace,
                                               spaceExtra);
    const CEGUI::UVector2 now = child->getPosition();
    if (d_placements && now != before) d_placements->moved(*ref, d_windowName, before, now);
}

CEGUI::Sizef ChildWidgetComponent::getPixelSize(const CEGUI::Window* ref) const {
    return present(ref) ? CEGUI::RenderedStringWidgetComponent::getPixelSize(ref) : CEGUI::Sizef(0, 0);
}

void LogOnce::operator()(const CEGUI::String& message) {
    constexpr size_t kMaxLogged = 64;
    if (d_logged.size() >= kMaxLogged || !d_logged.insert(message).second) return;
    logEvent(message);
}

namespace {

bool fontMissing(const CEGUI::String& name) {
    return !name.empty() && !CEGUI::FontManager::getSingleton().isDefined(name);
}

// The piece of a window tag, with the parser's current padding and formatting.
ChildWidgetComponent childPiece(const CEGUI::String& path, const std::shared_ptr<ChildPlacements>& placements,
                                const CEGUI::Rectf& padding, CEGUI::VerticalFormatting vertical,
                                bool aspectLock) {
    ChildWidgetComponent piece(path, placements);
    piece.setPadding(padding);
    piece.setVerticalFormatting(vertical);
    piece.setAspectLock(aspectLock);
    return piece;
}

}  // namespace

UntrustedRichStringParser::UntrustedRichStringParser(const CEGUI::String& who) : d_who(who) {}

CEGUI::RenderedString UntrustedRichStringParser::parse(const CEGUI::String& input,
                                                       const CEGUI::Font* initialFont,
                                                       const CEGUI::ColourRect* initialColours) {
    d_placements->restore();
    return RichStringParser::parse(input, initialFont, initialColours);
}

void UntrustedRichStringParser::processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control,
                                                     CEGUI::Window* owner) {
    CEGUI::String name, value;
    if (!splitControlString(control, name, value)) return;
    if (name == FontTagName) {
        if (fontMissing(value)) {
            d_log(d_who + ": font '" + value + "' is not defined; the tag is ignored");
            return;
        }
    } else if (name == WindowTagName) {
        if (!markupChild(owner, value))
            d_log(d_who + ": window '" + value + "' is not a child it may show; nothing is drawn for it");
        rs.appendComponent(childPiece(value, d_placements, d_padding, d_vertAlignment, d_aspectLock));
        return;
    } else if (name == AnImageTagName) {
        appendImage(rs, anImage(value));
        return;
    }
    RichStringParser::processControlString(rs, control, owner);
}

const CEGUI::Image* UntrustedRichStringParser::loadAnImage(const CEGUI::String& fileName) {
    if (d_unloadable.count(fileName)) return findGlobalImage(fileName);
    const CEGUI::Image* image = nullptr;
    CEGUI_TRY {
        image = RichStringParser::loadAnImage(fileName);
    } CEGUI_CATCH (const std::exception&) {
        image = nullptr;
    }
    if (!image) {
        constexpr size_t kMaxUnloadable = 1024;
        if (d_unloadable.size() < kMaxUnloadable) d_unloadable.insert(fileName);
        d_log(d_who + ": image '" + fileName + "' cannot be shown; an empty piece stands for it");
    }
    return image;
}

UntrustedBasicStringParser::UntrustedBasicStringParser(const CEGUI::String& who) : d_who(who) {}

CEGUI::RenderedString UntrustedBasicStringParser::parse(const CEGUI::String& input,
                                                        const CEGUI::Font* initialFont,
                                                        const CEGUI::ColourRect* initialColours) {
    d_placements->restore();
    d_imagesDefined.clear();
    return CEGUI::BasicRenderedStringParser::parse(input, initialFont, initialColours);
}

void UntrustedBasicStringParser::processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control) {
    // The library reads "name = 'value'" (blanks allowed around the name and the "=");
    // a control string without "=" it logs and ignores itself.
    const size_t eq = control.find('=');
    if (eq == CEGUI::String::npos) {
        CEGUI::BasicRenderedStringParser::processControlString(rs, control);
        return;
    }
    const CEGUI::String blanks(" \t\r\n");
    const size_t from = control.find_first_not_of(blanks);
    const size_t to = eq == 0 ? CEGUI::String::npos : control.find_last_not_of(blanks, eq - 1);
    const CEGUI::String name =
        from < eq && to != CEGUI::String::npos ? control.substr(from, to - from + 1) : CEGUI::String();
    const size_t open = control.find_first_not_of(blanks, eq + 1);
    const bool quoted = open != CEGUI::String::npos && control[open] == '\'';
    const size_t close = quoted ? control.find('\'', open + 1) : CEGUI::String::npos;
    const CEGUI::String value =
        quoted ? control.substr(open + 1, close == CEGUI::String::npos ? CEGUI::String::npos : close - open - 1)
               : CEGUI::String();
    // The library leaves the name or the value unset when either is empty, holds a
    // blank or is not quoted, and goes on with whatever its buffers held: such
    // control strings are ignored here.
    if (name.empty() || name.find_first_of(blanks) != CEGUI::String::npos || value.empty()) {
        d_log(d_who + ": control string '" + control + "' is not understood; it is ignored");
        return;
    }
    if (name == FontTagName) {
        if (fontMissing(value))
            d_log(d_who + ": font '" + value + "' is not defined; the tag is ignored");
        else
            d_fontName = value;
        return;
    }
    if (name == WindowTagName) {
        if (d_owner && !markupChild(d_owner, value))
            d_log(d_who + ": window '" + value + "' is not a child it may show; nothing is drawn for it");
        rs.appendComponent(childPiece(value, d_placements, d_padding, d_vertAlignment, d_aspectLock));
        return;
    }
    if (name == ImageTagName) {
        // Looked up once per parse: the library's own lookup throws and logs for every
        // tag naming no image. Such a tag appends the library's empty image piece.
        auto [it, fresh] = d_imagesDefined.try_emplace(value, true);
        if (fresh) {
            it->second = CEGUI::ImageManager::getSingleton().isDefined(value);
            if (!it->second) d_log(d_who + ": image '" + value + "' is not defined; an empty image piece stands for it");
        }
        handleImage(rs, it->second ? value : CEGUI::String());
        return;
    }
    CEGUI::BasicRenderedStringParser::processControlString(rs, control);
    limitMarkupMetrics(d_padding, d_imageSize);
}

}  // namespace xcegui
