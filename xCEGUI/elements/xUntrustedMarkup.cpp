#include "xCEGUI/elements/xUntrustedMarkup.h"

#include "xCEGUI/TextDrawing.h"

#include <chrono>

namespace xcegui {

ChildPlacements::~ChildPlacements() {
    // Only windows alive now are listed (a destroyed one was dropped as it went).
    for (auto& [window, shown] : d_windows) {
        shown.textChanged->disconnect();
        shown.destroyed->disconnect();
    }
}

void ChildPlacements::moved(const CEGUI::Window& owner, const CEGUI::String& path,
                            const CEGUI::UVector2& before, const CEGUI::UVector2& now) {
    auto [it, fresh] = d_windows.try_emplace(&owner);
    Shown& shown = it->second;
    if (fresh) {
        // The owner is only ever read back while these subscriptions say it lives.
        auto& events = const_cast<CEGUI::Window&>(owner);
        shown.textChanged = events.subscribeEvent(CEGUI::Window::EventTextChanged,
                                                  CEGUI::Event::Subscriber(&ChildPlacements::onTextChanged, this));
        shown.destroyed = events.subscribeEvent(CEGUI::Window::EventDestructionStarted,
                                                CEGUI::Event::Subscriber(&ChildPlacements::onDestructionStarted, this));
    }
    for (Record& r : shown.records) {
        if (r.path == path) {
            r.placed = now;
            return;
        }
    }
    shown.records.push_back(Record{path, before, now});
}

void ChildPlacements::restore(const CEGUI::Window* owner) {
    const auto it = d_windows.find(owner);
    if (it == d_windows.end()) return;
    // Taken out first: putting a child back fires events that may come back here.
    std::vector<Record> records;
    records.swap(it->second.records);
    for (const Record& r : records) {
        CEGUI::Window* child = markupChild(owner, r.path);
        if (child && child->getPosition() == r.placed) child->setPosition(r.original);
    }
}

bool ChildPlacements::onTextChanged(const CEGUI::EventArgs& args) {
    restore(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    return false;
}

bool ChildPlacements::onDestructionStarted(const CEGUI::EventArgs& args) {
    // The window and its children are going: nothing is put back. The subscriptions go
    // with the window's events (the one firing now must not be disconnected while it fires).
    d_windows.erase(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    return false;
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

UntrustedRichStringParser::UntrustedRichStringParser(const CEGUI::String& who) : d_who(who) {
    d_log.setWho(who);
}

CEGUI::RenderedString UntrustedRichStringParser::parse(const CEGUI::String& input,
                                                       const CEGUI::Font* initialFont,
                                                       const CEGUI::ColourRect* initialColours) {
    d_placements->restore(getOwnerWindow());
    return RichStringParser::parse(input, initialFont, initialColours);
}

void UntrustedRichStringParser::initialiseDefaultState() {
    // Every parse starts here, whichever overload was called.
    RichStringParser::initialiseDefaultState();
    const double now = d_clock();
    if (d_unshown.empty() || !(now - d_unshownSince < kRecheckSeconds)) {
        d_unshown.clear();
        d_unshownSince = now;
    }
}

double UntrustedRichStringParser::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    // The library's code points copied one by one (its utf32 is another type than char32_t).
    std::u32string key(fileName.begin(), fileName.end());
    // An image of that name loaded elsewhere meanwhile is found; else a name that showed
    // nothing is left alone (logged when it was looked up).
    if (d_unshown.count(key)) return findGlobalImage(fileName);
    const char* why = nullptr;
    // A name of more code points than a file name holds bytes (255) names no file; it
    // is not given to the library, nor kept.
    if (fileName.length() > 255) {
        why = "its name is refused";
    } else {
        const GlobalImageLoad load = loadGlobalImage(fileName);
        if (load.image) return load.image;
        why = load.why;
        if (load.fault != GlobalImageLoad::Name && d_unshown.size() < kMaxUnshownNames)
            d_unshown.insert(std::move(key));
    }
    d_log(d_who + ": image '" + fileName + "' cannot be shown (" + why + "); an empty piece stands for it");
    return nullptr;
}

UntrustedBasicStringParser::UntrustedBasicStringParser(const CEGUI::String& who) : d_who(who), d_log(who) {}

CEGUI::RenderedString UntrustedBasicStringParser::parse(const CEGUI::String& input,
                                                        const CEGUI::Font* initialFont,
                                                        const CEGUI::ColourRect* initialColours) {
    d_placements->restore(d_owner);
    d_imagesDefined.clear();
    CEGUI::RenderedString rs = CEGUI::BasicRenderedStringParser::parse(input, initialFont, initialColours);
    d_log.report();
    return rs;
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
