/*
 * Draws link pieces of rich text and chooses their colours. draw measures the piece and tests the
 * mouse cursor against that area. When the owner window is alive, it registers the area with the
 * LinkManager (if one exists) and tells any observer set through setLinkDrawObserver. It then
 * draws the text through drawTextOutlined in the colours selectColours picks. The observer pointer
 * is shared by every link piece in the process; split cuts a piece at a pixel width on token
 * boundaries, and the caret methods treat each piece as one unit.
 */
#include "xCEGUI/LinkComponent.h"

#include <algorithm>
#include <cstdio>

#include "xCEGUI/GuiValues.h"
#include "xCEGUI/TextDrawing.h"

namespace xcegui {

namespace {

// Separates the fields of the link data read by field(). It is not the ';' the parser splits tag
// values on.
const CEGUI::String kFieldDelimiter(":");

// Held, not owned; null means no observer is told.
LinkDrawObserver* g_drawObserver = nullptr;

CEGUI::ColourRect all(CEGUI::argb_t argb) { return CEGUI::ColourRect(CEGUI::Colour(argb)); }

// A library colour text (hexadecimal AARRGGBB); 0xFF000000 when empty or unreadable.
CEGUI::argb_t colourFromText(const CEGUI::String& text) {
    unsigned value = 0xFF000000u;
    // sscanf with " %8X" reads at most eight hex digits after any blanks. "FF00FF00" gives
    // 0xFF00FF00, while "80FF" gives 0x000080FF, with zero alpha, since nothing fills in alpha for
    // a short text.
    if (!text.empty() && std::sscanf(text.c_str(), " %8X", &value) != 1) value = 0xFF000000u;
    return CEGUI::argb_t(value);
}

// Field `n` (0-based) of ':'-separated link data: each step moves past one field and
// one delimiter; a field starting past the end is empty.
CEGUI::String field(const CEGUI::String& data, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        if (at >= data.length()) return {};
        // Example: "a:bb:c" with n = 2. The word "a" moves at to 2, "bb" moves it to 5, and the
        // field returned is "c".
        at += CEGUI::TextUtils::getNextWord(data, at, kFieldDelimiter).length() + 1;
    }
    return at < data.length() ? CEGUI::TextUtils::getNextWord(data, at, kFieldDelimiter)
                              : CEGUI::String();
}

} // namespace

// Returning the previous observer lets a caller put it back once its own drawing is done.
LinkDrawObserver* setLinkDrawObserver(LinkDrawObserver* observer) {
    LinkDrawObserver* previous = g_drawObserver;
    g_drawObserver = observer;
    return previous;
}

bool RenderedStringLinkComponent::ownerAlive() const {
    const CEGUI::WindowManager* wm = CEGUI::WindowManager::getSingletonPtr();
    // isAlive is asked only when both the owner pointer and the window manager exist, so a
    // torn-down window manager reads as a dead owner.
    return d_owner && wm && wm->isAlive(d_owner);
}

void RenderedStringLinkComponent::draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer,
                                       const CEGUI::Vector2f& position,
                                       const CEGUI::ColourRect*, const CEGUI::Rectf* clipRect,
                                       float verticalSpace, float spaceExtra) const {
    const CEGUI::Font* f = font(ref);
    if (!f) return;
    CEGUI::Vector2f pos(position);
    float yScale = 1.0f;
    // place may move the position and set a vertical scale; both the area and the drawn text use
    // the placed position and that scale.
    place(ref, verticalSpace, pos, yScale);
    const CEGUI::Rectf area(pos.d_x, pos.d_y, pos.d_x + f->getTextExtent(d_text),
                            pos.d_y + f->getFontHeight(yScale));

    // The owner window may have been destroyed since the string was parsed: it is only
    // used while the window manager still knows it.
    LinkRecord* record = nullptr;
    bool hovered = false;
    if (ownerAlive()) {
        const CEGUI::Vector2f cursor = CEGUI::CoordConverter::screenToWindow(
            *d_owner, d_owner->getGUIContext().getMouseCursor().getPosition());
        // The test is half-open: a cursor on the right or bottom edge counts as outside, so two
        // pieces that touch are never both hovered.
        hovered = area.left() <= cursor.d_x && cursor.d_x < area.right() &&
                  area.top() <= cursor.d_y && cursor.d_y < area.bottom();
        if (LinkManager* lm = LinkManager::getSingleton()) {
            // The record is valid only until the next updateLink, so it is used within this draw
            // only. updateBlink refreshes the blinking state colour of type 3.
            record = lm->updateLink(d_owner, d_linkData, d_linkType, area, hovered);
            record->updateBlink();
        }
        // Also called with hovered false, so the observer learns the area of every drawn link, not
        // just hovered ones.
        if (g_drawObserver) g_drawObserver->linkDrawn(d_owner, area, hovered);
    }
    const CEGUI::ColourRect colours = selectColours(record, hovered);
    // Types 1 to 10 are the ones the parser's link tags produce; any other type draws without
    // underline.
    const bool underline = d_linkType >= 1 && d_linkType <= 10;
    drawTextOutlined(*f, buffer, d_text, pos, clipRect, colours, spaceExtra, 1.0f, yScale,
                     underline);
}

CEGUI::ColourRect RenderedStringLinkComponent::selectColours(const LinkRecord* record,
                                                             bool hovered) const {
    CEGUI::ColourRect colours;
    if (hovered) {
        // Hover takes precedence over the type colours but not over the record state below. It is
        // red when linkHighlightMode() returns 1, white otherwise.
        colours = all(linkHighlightMode() == 1 ? 0xFFFA3C3C : 0xFFFFFFFF);
    } else {
        switch (d_linkType) {
        case 1:
            // Type 1 keeps the colours set on the piece, which for whole-value links are those in
            // force when the text was parsed.
            colours = d_colours;
            break;
        case 2:
            // Field 2 of the ':'-separated data holds the colour text; an empty or unreadable one
            // gives opaque black.
            colours = all(colourFromText(field(d_linkData, 2)));
            break;
        case 4:
            // Grey when field 5 of the data is "0", yellow for any other value.
            colours = all(field(d_linkData, 5) == "0" ? 0xFFA8A8A8 : 0xFFFFDC00);
            break;
        case 9:
            colours = all(0xFFFFDC00);
            break;
        default:
            colours = all(0xFF50F050);
            break;
        }
    }
    // A non-zero state, set through LinkManager::modify, overrides both hover and type colours.
    if (record) {
        if (record->state < 0)
            colours = all(0xFFFFFFFF);
        else if (record->state > 0)
            colours = CEGUI::ColourRect(record->stateColour);
    }
    return colours;
}

RenderedStringLinkComponent* RenderedStringLinkComponent::split(const CEGUI::Window* ref,
                                                                float splitPoint, bool) {
    const CEGUI::Font* f = font(ref);
    if (!f)
        CEGUI_THROW(CEGUI::InvalidRequestException{
            "RenderedStringTextComponent::split: unable to split with no font set."});
    // The left part starts as a full copy, so it keeps link data, type, owner and formatting; only
    // its text is replaced.
    auto* left = new RenderedStringLinkComponent(*this);

    size_t cut = 0;
    float width = 0.0f;
    while (cut < d_text.length()) {
        const size_t token = getNextTokenLength(d_text, cut);
        // A zero-length token would leave cut unchanged, so stopping here prevents an endless
        // loop.
        if (token == 0) break;
        const float tokenWidth = f->getTextExtent(d_text.substr(cut, token));
        if (splitPoint < width + tokenWidth) {
            // Example: getCharAtPixel gives 3, so n becomes 2 and cut 2. If it gives 0, cut
            // becomes 1, so a non-empty text never leaves an empty left part.
            if (cut == 0) {
                // Even the first token is too wide: cut inside it.
                size_t n = f->getCharAtPixel(d_text.substr(0, token), splitPoint);
                if (n > 0) --n;
                cut = std::max<size_t>(n, 1);
            }
            break;
        }
        cut += token;
        width += tokenWidth;
    }
    cut = std::min(cut, d_text.length());
    left->setText(d_text.substr(0, cut));
    // Wrap delimiters right after the cut are dropped from the remainder, so the next line does
    // not start with them. A remainder of only delimiters becomes empty.
    const size_t rest = d_text.find_first_not_of(CEGUI::TextUtils::DefaultWrapDelimiters, cut);
    d_text = rest == CEGUI::String::npos ? CEGUI::String() : d_text.substr(rest);
    return left;
}

size_t RenderedStringLinkComponent::getIndexAtPoint(const CEGUI::Window* ref,
                                                    const CEGUI::Vector2f& point) const {
    // Any index the base class finds past the start maps to 1.
    return std::min<size_t>(RichTextComponent::getIndexAtPoint(ref, point), 1);
}

float RenderedStringLinkComponent::getTextExtentAt(const CEGUI::Window* ref, size_t n) const {
    // Before the link: its left edge. After it: where text typed there is drawn, past
    // the link and the left padding, which that text shares with the link.
    return n == 0 ? 0.0f : getPixelSize(ref).d_width + getLeftPadding();
}

} // namespace xcegui
