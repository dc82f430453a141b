#include "xCEGUI/elements/xRichEditboxParser.h"

#include "xCEGUI/RichTextComponent.h"
#include "xCEGUI/TextDrawing.h"

#include <CEGUI/TextUtils.h>

#include <algorithm>
#include <exception>

namespace xcegui {

namespace {

// A text piece of the edit box. When the word wrapper splits it, the blanks at the cut
// stay at the end of the left part instead of being dropped, so every code point of
// the window text keeps its caret unit on wrapped lines too.
class EditTextComponent : public RichTextComponent {
public:
    using RichTextComponent::RichTextComponent;
    EditTextComponent* clone() const override { return new EditTextComponent(*this); }
    RichTextComponent* split(const CEGUI::Window* ref, float splitPoint, bool firstComponent) override {
        const CEGUI::String whole = d_text;
        // The library chooses the cut; the text on each side is set here.
        RichTextComponent* left = RichTextComponent::split(ref, splitPoint, firstComponent);
        const size_t cut = std::min(left->getText().length(), whole.length());
        size_t rest = whole.find_first_not_of(CEGUI::TextUtils::DefaultWrapDelimiters, cut);
        if (rest == CEGUI::String::npos) rest = whole.length();
        // Always move on by at least one code point, so the wrapper's loop ends even
        // where the library's cut would leave the text as it was (a run of blanks
        // wider than the line at the end of a piece).
        if (rest == 0 && !whole.empty()) rest = 1;
        left->setText(whole.substr(0, rest));
        setText(whole.substr(rest));
        return left;
    }
};

// A widget piece that never throws: the child is looked up by name on every use (the
// library's piece throws for a missing child and keeps a pointer to the child it found
// even after that child is destroyed); without the child it measures 0 and draws
// nothing.
class EditWidgetComponent : public CEGUI::RenderedStringWidgetComponent {
public:
    using CEGUI::RenderedStringWidgetComponent::RenderedStringWidgetComponent;
    EditWidgetComponent* clone() const override { return new EditWidgetComponent(*this); }
    void draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer, const CEGUI::Vector2f& position,
              const CEGUI::ColourRect* modColours, const CEGUI::Rectf* clipRect, float verticalSpace,
              float spaceExtra) const override {
        if (present(ref))
            CEGUI::RenderedStringWidgetComponent::draw(ref, buffer, position, modColours, clipRect,
                                                       verticalSpace, spaceExtra);
    }
    CEGUI::Sizef getPixelSize(const CEGUI::Window* ref) const override {
        return present(ref) ? CEGUI::RenderedStringWidgetComponent::getPixelSize(ref) : CEGUI::Sizef(0, 0);
    }

private:
    bool present(const CEGUI::Window* ref) const {
        d_window = nullptr;
        d_windowPtrSynched = false;
        return ref && !d_windowName.empty() && ref->isChild(d_windowName);
    }
};

// RenderedString keeps its lines protected; this reads them without a copy.
struct RenderedStringLines : CEGUI::RenderedString {
    static constexpr LineList CEGUI::RenderedString::*lines = &RenderedStringLines::d_lines;
};

}  // namespace

void RichEditboxParser::fillEmptyLastLine(CEGUI::RenderedString& rs) const {
    const auto& lines = rs.*RenderedStringLines::lines;
    if (!lines.empty() && lines.back().second != 0) return;
    EditTextComponent empty(CEGUI::String(), d_fontName);
    empty.setPadding(d_padding);
    empty.setColours(d_colours);
    empty.setVerticalFormatting(d_vertAlignment);
    empty.setAspectLock(d_aspectLock);
    rs.appendComponent(empty);
}

CEGUI::RenderedString RichEditboxParser::parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                               const CEGUI::ColourRect* initialColours) {
    CEGUI::RenderedString rs = RichStringParser::parse(input, initialFont, initialColours);
    fillEmptyLastLine(rs);
    return rs;
}

const CEGUI::Image* RichEditboxParser::loadAnImage(const CEGUI::String& fileName) {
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
        logOnce("RichEditbox: image '" + fileName + "' cannot be shown; an empty piece stands for it");
    }
    return image;
}

void RichEditboxParser::processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control,
                                             CEGUI::Window* owner) {
    CEGUI::String name, value;
    if (!splitControlString(control, name, value)) return;
    if (name == FontTagName) {
        if (!value.empty() && !CEGUI::FontManager::getSingleton().isDefined(value)) {
            logOnce("RichEditbox: font '" + value + "' is not defined; the tag is ignored");
            return;
        }
    } else if (name == WindowTagName) {
        if (!owner || !owner->isChild(value))
            logOnce("RichEditbox: window '" + value + "' is not a child of the box; nothing is drawn for it");
        EditWidgetComponent piece(value);
        piece.setPadding(d_padding);
        piece.setVerticalFormatting(d_vertAlignment);
        piece.setAspectLock(d_aspectLock);
        rs.appendComponent(piece);
        return;
    } else if (name == AnImageTagName) {
        appendImage(rs, anImage(value));
        return;
    }
    RichStringParser::processControlString(rs, control, owner);
}

void RichEditboxParser::appendRenderedText(CEGUI::RenderedString& rs, const CEGUI::String& text) const {
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const CEGUI::String piece = text.substr(start, nl == CEGUI::String::npos ? CEGUI::String::npos : nl - start);
        if (!piece.empty()) {
            EditTextComponent component(piece, d_fontName);
            component.setPadding(d_padding);
            component.setColours(d_colours);
            component.setVerticalFormatting(d_vertAlignment);
            component.setAspectLock(d_aspectLock);
            rs.appendComponent(component);
        }
        if (nl == CEGUI::String::npos) break;
        fillEmptyLastLine(rs);
        rs.appendLineBreak();
        start = nl + 1;
    }
}

}  // namespace xcegui
