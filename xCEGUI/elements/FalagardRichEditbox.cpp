/*
 * Renders a RichEditbox and answers its caret and layout questions in render indices, the caret
 * units of the window's rendered string. A caret-aware formatter, chosen by the horizontal
 * formatting mode, lays out that string. Its result is reused until the text, the font or the text
 * area changes. Each render draws the state imagery, the selection brush, the whole text in the
 * normal colour, and then each selected line again in the selected colour. The caret comes last.
 * Links drawn during a render are recorded so that a later mouse move can tell whether any link's
 * hover state would change. The properties are registered on the window and reach this renderer
 * through the window's renderer pointer.
 */
#include "xCEGUI/elements/FalagardRichEditbox.h"

#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/LinkComponent.h"
#include "xCEGUI/elements/CEGUIRichEditbox.h"
#include "xCEGUI/elements/xPropertyText.h"
#include "xCEGUI/elements/xRichTextIndex.h"

#include <CEGUI/Font.h>
#include <CEGUI/Image.h>
#include <CEGUI/PropertyHelper.h>
#include <CEGUI/RenderedString.h>
#include <CEGUI/falagard/WidgetLookFeel.h>
#include <CEGUI/widgets/Scrollbar.h>

#include <algorithm>

namespace CEGUI {

const String FalagardRichEditbox::TypeName("Falagard/RichEditbox");
const String FalagardRichEditbox::UnselectedTextColourPropertyName("NormalTextColour");
const String FalagardRichEditbox::SelectedTextColourPropertyName("SelectedTextColour");
const String FalagardRichEditbox::ActiveSelectionColourPropertyName("ActiveSelectionColour");
const String FalagardRichEditbox::InactiveSelectionColourPropertyName("InactiveSelectionColour");
// Seconds between caret blink toggles, the same value as the BlinkCaretTimeout property's "0.66"
// default.
const float FalagardRichEditbox::DefaultCaretBlinkTimeout(0.66f);

namespace FalagardRichEditboxProperties {

// Properties live on the window; they reach the renderer through it.
template <class P>
class RendererProperty : public xcegui::WidgetProperty<P, Window> {
public:
    RendererProperty(const String& name, const String& help, const String& def)
        : xcegui::WidgetProperty<P, Window>(name, help, def, "FalagardRichEditbox") {}
    // Gets the renderer from the window's current window renderer, cast to this type; these
    // properties are registered only by this renderer's constructor.
    static FalagardRichEditbox& of(const Window& w) {
        return *static_cast<FalagardRichEditbox*>(w.getWindowRenderer());
    }
};

// Defines one property class named after Class, whose text name is also #Class; read binds r to
// the renderer and returns Read, and write binds r and the value v and runs Write.
#define RICH_RENDERER_PROPERTY(Class, Help, Default, Read, Write)                   \
    class Class : public RendererProperty<Class> {                                  \
    public:                                                                         \
        Class() : RendererProperty(#Class, Help, Default) {}                        \
        String read(const Window& w) const { const auto& r = of(w); return Read; }  \
        void write(Window& w, const String& v) const { auto& r = of(w); Write; }    \
    };

RICH_RENDERER_PROPERTY(BlinkCaret,
    "Property to get/set whether the Editbox caret should blink.  Value is either \"True\" or \"False\".",
    "False", xcegui::boolText(r.isCaretBlinkEnabled()), r.setCaretBlinkEnabled(xcegui::boolFromText(v)))
RICH_RENDERER_PROPERTY(BlinkCaretTimeout,
    "Property to get/set the caret blink timeout / speed.  Value is a float value indicating the timeout in seconds.",
    "0.66", xcegui::floatText(r.getCaretBlinkTimeout()), r.setCaretBlinkTimeout(xcegui::floatFromText(v)))
RICH_RENDERER_PROPERTY(HorzFormatting,
    "Property to get/set the horizontal formatting mode.  Value is one of the HorzFormatting strings.",
    "LeftAligned", FalagardRichEditbox::horzFormattingText(r.getHorzFormatting()),
    r.setHorzFormatting(FalagardRichEditbox::horzFormattingFromText(v)))
RICH_RENDERER_PROPERTY(VertFormatting,
    "Property to get/set the vertical formatting mode.  Value is one of the VertFormatting strings.",
    "VertCentred", FalagardRichEditbox::vertFormattingText(r.getVertFormatting()),
    r.setVertFormatting(FalagardRichEditbox::vertFormattingFromText(v)))
RICH_RENDERER_PROPERTY(VertScrollbar,
    "Property to get/set the setting for the vertical scroll bar.  Value is either \"True\" or \"False\".",
    "False", xcegui::boolText(r.isVertScrollbarEnabled()), r.setVertScrollbarEnabled(xcegui::boolFromText(v)))
RICH_RENDERER_PROPERTY(HorzScrollbar,
    "Property to get/set the setting for the horizontal scroll bar.  Value is either \"True\" or \"False\".",
    "False", xcegui::boolText(r.isHorzScrollbarEnabled()), r.setHorzScrollbarEnabled(xcegui::boolFromText(v)))
RICH_RENDERER_PROPERTY(TextColours,
    "Property to get/set the text colours for the FalagardStaticText widget.  Value is \"tl:[aarrggbb] tr:[aarrggbb] bl:[aarrggbb] br:[aarrggbb]\".",
    "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF",
    PropertyHelper<ColourRect>::toString(r.getTextColours()),
    r.setTextColours(PropertyHelper<ColourRect>::fromString(v)))

#undef RICH_RENDERER_PROPERTY

}  // namespace FalagardRichEditboxProperties

namespace {

// One instance of each property is shared by every renderer; registerProperty receives their
// addresses, so they live for the whole program.
FalagardRichEditboxProperties::BlinkCaret blinkCaretProperty;
FalagardRichEditboxProperties::BlinkCaretTimeout blinkCaretTimeoutProperty;
FalagardRichEditboxProperties::HorzFormatting horzFormattingProperty;
FalagardRichEditboxProperties::VertFormatting vertFormattingProperty;
FalagardRichEditboxProperties::VertScrollbar vertScrollbarProperty;
FalagardRichEditboxProperties::HorzScrollbar horzScrollbarProperty;
FalagardRichEditboxProperties::TextColours textColoursProperty;

// horzFormattingText indexes this table by the formatting value and horzFormattingFromText returns
// a position in it, so its order is the order of the HorzFormatting values 0 to 7.
const char* const horzTexts[] = {"LeftAligned",         "RightAligned",         "HorzCentred",
                                 "HorzJustified",       "WordWrapLeftAligned",  "WordWrapRightAligned",
                                 "WordWrapCentred",     "WordWrapJustified"};
// Read by index only in vertFormattingText; vertFormattingFromText compares the names directly.
const char* const vertTexts[] = {"TopAligned", "VertCentred", "BottomAligned"};

// Gives the caret interface of the formatter, or null; each caller treats null as "nothing
// formatted" and returns 0, an empty place or an empty area.
const xcegui::CaretFormatter* caretOf(const FormattedRenderedString* f) {
    return xcegui::caretOf(f);
}

// Copies a and multiplies it component-wise by b, combining the renderer's text colours with a
// colour from the look.
ColourRect modulated(const ColourRect& a, const ColourRect& b) {
    ColourRect r(a);
    r *= b;
    return r;
}

// Calls visit(rect) with the area, relative to origin, that the selection [start, end)
// covers on each formatted line it touches: from the start's caret to the line's end on
// the first line, whole lines between, up to the end's caret on the last.
template <typename Visit>
void forEachSelectedLine(const xcegui::CaretFormatter& f, const Window& w, size_t start, size_t end,
                         const Vector2f& origin, Visit visit) {
    // Lines and caret positions are looked up in render indices, so the selection passed in must
    // already be in render units.
    const size_t first = f.getLineForIndex(&w, start);
    const size_t last = f.getLineForIndex(&w, end);
    const Vector2f ps = f.getCaretPosition(&w, start);
    const Vector2f pe = f.getCaretPosition(&w, end);
    float top = ps.d_y;
    for (size_t line = first; line <= last; ++line) {
        const float height = f.getVerticalExtent(&w, line);
        const float left = line == first ? ps.d_x : 0.0f;
        const float right = line == last ? pe.d_x : f.getHorizontalExtent(&w, line);
        // A span of no width, such as a selection ending at the very start of a line, is skipped
        // and visit is not called for it.
        if (right > left)
            visit(Rectf(origin.d_x + left, origin.d_y + top, origin.d_x + right, origin.d_y + top + height));
        // Lines are stacked by their own heights, starting from the y of the start caret.
        top += height;
    }
}

// Records the links drawn for one window while it lives.
class LinkAreaRecorder : public xcegui::LinkDrawObserver {
public:
    // Installs itself as the global link-draw observer and keeps the one it replaces; the areas
    // recorded by the previous render are discarded.
    LinkAreaRecorder(const Window* owner, std::vector<std::pair<Rectf, bool>>& areas)
        : d_owner(owner), d_areas(areas), d_previous(xcegui::setLinkDrawObserver(this)) {
        d_areas.clear();
    }
    // Restores the observer that was active before, so recorders of different windows nest like a
    // stack.
    ~LinkAreaRecorder() override { xcegui::setLinkDrawObserver(d_previous); }
    LinkAreaRecorder(const LinkAreaRecorder&) = delete;
    LinkAreaRecorder& operator=(const LinkAreaRecorder&) = delete;
    // Links drawn for other windows are passed on to the previous observer, so that window's
    // recorder still sees them.
    void linkDrawn(const Window* owner, const Rectf& area, bool hovered) override {
        if (owner == d_owner) d_areas.emplace_back(area, hovered);
        else if (d_previous) d_previous->linkDrawn(owner, area, hovered);
    }

private:
    const Window* d_owner;
    std::vector<std::pair<Rectf, bool>>& d_areas;
    xcegui::LinkDrawObserver* d_previous;
};

}  // namespace

// Text colours start as opaque white; the seven properties are registered so the window exposes
// them while this renderer is attached.
FalagardRichEditbox::FalagardRichEditbox(const String& type)
    : WindowRenderer(type, RichEditbox::EventNamespace),
      d_caretBlinkTimeout(DefaultCaretBlinkTimeout),
      d_textColours(Colour(1.0f, 1.0f, 1.0f, 1.0f)) {
    registerProperty(&blinkCaretProperty);
    registerProperty(&blinkCaretTimeoutProperty);
    registerProperty(&horzFormattingProperty);
    registerProperty(&vertFormattingProperty);
    registerProperty(&vertScrollbarProperty);
    registerProperty(&horzScrollbarProperty);
    registerProperty(&textColoursProperty);
}

FalagardRichEditbox::~FalagardRichEditbox() = default;

// Drops any formatter built for another window's rendered string; the next format builds one for
// this window.
void FalagardRichEditbox::onAttach() {
    WindowRenderer::onAttach();
    d_formatter.reset();
    d_formatted = false;
}

void FalagardRichEditbox::onDetach() {
    d_formatter.reset();
    d_formatted = false;
    WindowRenderer::onDetach();
}

// Every use of box() relies on the attached window being a RichEditbox.
RichEditbox& FalagardRichEditbox::box() const { return *static_cast<RichEditbox*>(d_window); }

// ---- indices --------------------------------------------------------------------------

size_t FalagardRichEditbox::textIndexToRenderIndex(size_t index) const {
    // Converts against the current window text on each call; with no window attached, every index
    // maps to 0.
    return d_window ? xcegui::textIndexToRenderIndex(d_window->getText(), index) : 0;
}

size_t FalagardRichEditbox::renderIndexToTextIndex(size_t index) const {
    return d_window ? xcegui::renderIndexToTextIndex(d_window->getText(), index) : 0;
}

size_t FalagardRichEditbox::getCharacterCount() const {
    // Reformats first when the layout is stale, so the count always matches the current text.
    updateFormatting();
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    return f ? f->getCharacterCount(d_window) : 0;
}

void FalagardRichEditbox::setCaretIndex(size_t index) {
    const size_t count = getCharacterCount();
    // Example: a count of 10 clamps any index to 9, the last caret unit; with a count of 0, the
    // index is kept as given.
    if (count > 0) index = std::min(index, count - 1);
    // An unchanged index neither redraws nor restarts the blink phase.
    if (index == d_caretPos) return;
    d_caretPos = index;
    // A moved caret shows at once.
    d_showCaret = true;
    d_caretBlinkElapsed = 0.0f;
    if (d_window) d_window->invalidate();
}

void FalagardRichEditbox::setCaretAffinity(xcegui::CaretAffinity affinity) {
    if (affinity == d_caretAffinity) return;
    d_caretAffinity = affinity;
    // The caret may now stand on another row: it shows there at once.
    d_showCaret = true;
    d_caretBlinkElapsed = 0.0f;
    if (d_window) d_window->invalidate();
}

void FalagardRichEditbox::setSelection(size_t start, size_t end) {
    const size_t count = getCharacterCount();
    if (count > 0) {
        start = std::min(start, count - 1);
        end = std::min(end, count - 1);
    }
    // Stored in order: setSelection(7, 3) keeps 3 and 7, so start never exceeds end.
    if (start > end) std::swap(start, end);
    // A repeated selection triggers no redraw.
    if (start == d_selectionStart && end == d_selectionEnd) return;
    d_selectionStart = start;
    d_selectionEnd = end;
    if (d_window) d_window->invalidate();
}

size_t FalagardRichEditbox::getLineNumberFromIndex(size_t renderIndex) const {
    updateFormatting();
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    // Expects a render index; callers holding a window-text index convert it first with
    // textIndexToRenderIndex.
    return f ? f->getLineForIndex(d_window, renderIndex) : 0;
}

float FalagardRichEditbox::getFormattedHeight() const {
    // Does not reformat: it reads the last layout, and gives 0 before any formatter exists.
    return d_formatter ? d_formatter->getVerticalExtent(d_window) : 0.0f;
}

Vector2f FalagardRichEditbox::getCaretPosition(size_t renderIndex) const {
    updateFormatting();
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    return f ? f->getCaretPosition(d_window, renderIndex) : Vector2f(0.0f, 0.0f);
}

float FalagardRichEditbox::getLineHeightAt(size_t renderIndex) const {
    updateFormatting();
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    return f ? f->getLineHeightAt(d_window, renderIndex) : 0.0f;
}

xcegui::CaretPlace FalagardRichEditbox::getCaretPlace(size_t renderIndex, xcegui::CaretAffinity affinity) const {
    updateFormatting();
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    return f ? f->getCaretPlace(d_window, renderIndex, affinity) : xcegui::CaretPlace{};
}

Vector2f FalagardRichEditbox::getTextOrigin() const {
    updateFormatting();
    // The layout is brought up to date before its height is used.
    const Rectf area = getTextRenderArea();
    const float height = getFormattedHeight();
    float y = area.top();
    // Only text shorter than the area is offset. Example: area height 200 and text height 50 give
    // top + 75 when centred and top + 150 when bottom-aligned. Taller text starts at the top and
    // moves only by scrolling.
    if (height < area.getHeight()) {
        if (d_vertFormatting == VertCentred) y += (area.getHeight() - height) * 0.5f;
        else if (d_vertFormatting == BottomAligned) y += area.getHeight() - height;
    }
    const RichEditbox& w = box();
    // Scrolling moves the text the other way: a vertical scroll position of 30 draws the text 30
    // pixels higher.
    return Vector2f(area.left() - w.getHorzScrollbar()->getScrollPosition(),
                    y - w.getVertScrollbar()->getScrollPosition());
}

size_t FalagardRichEditbox::getRenderIndexAtPoint(const Vector2f& windowPoint,
                                                  xcegui::CaretAffinity* affinity) const {
    updateFormatting();
    if (affinity) *affinity = xcegui::CaretAffinity::StartOfRow;
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    if (!f) return 0;
    const Vector2f origin = getTextOrigin();
    // The point is moved into text coordinates, the same space the formatter's caret positions
    // use.
    const Vector2f point(windowPoint.d_x - origin.d_x, windowPoint.d_y - origin.d_y);
    size_t index = f->getIndexAtPoint(d_window, point);
    const size_t count = f->getCharacterCount(d_window);
    // The formatter may answer one past the last unit; the index is clamped onto the last caret
    // unit, as in setCaretIndex.
    if (count > 0) index = std::min(index, count - 1);
    if (affinity) {
        // An index at a cut ends the upper row: a point on that row (right of its last
        // glyph) keeps the caret there; a point on the lower row puts it at its start.
        const xcegui::CaretPlace upper = f->getCaretPlace(d_window, index, xcegui::CaretAffinity::EndOfRow);
        // Example: if the upper row's caret is at y 20 with height 16, points with y up to 36 keep
        // the caret at the end of that row.
        if (point.d_y <= upper.position.d_y + upper.height) *affinity = xcegui::CaretAffinity::EndOfRow;
    }
    return index;
}

// ---- formatting -----------------------------------------------------------------------

void FalagardRichEditbox::setupStringFormatter() {
    // The old formatter is discarded first, so an unknown mode leaves no formatter and nothing is
    // measured or drawn.
    d_formatter.reset();
    d_formatted = false;
    if (!d_window) return;
    const RenderedString& rs = d_window->getRenderedString();
    using namespace xcegui;
    switch (d_horzFormatting) {
    case LeftAligned: d_formatter = std::make_unique<LeftAlignedCaretString>(rs); break;
    case RightAligned: d_formatter = std::make_unique<RightAlignedCaretString>(rs); break;
    case HorzCentred: d_formatter = std::make_unique<CentredCaretString>(rs); break;
    case HorzJustified: d_formatter = std::make_unique<JustifiedCaretString>(rs); break;
    case WordWrapLeftAligned:
        d_formatter = std::make_unique<CaretWordWrapper<LeftAlignedCaretString>>(rs);
        break;
    case WordWrapRightAligned:
        d_formatter = std::make_unique<CaretWordWrapper<RightAlignedCaretString>>(rs);
        break;
    case WordWrapCentred:
        d_formatter = std::make_unique<CaretWordWrapper<CentredCaretString>>(rs);
        break;
    case WordWrapJustified:
        d_formatter = std::make_unique<CaretWordWrapper<JustifiedCaretString>>(rs);
        break;
    default: break;
    }
}

void FalagardRichEditbox::format(const Sizef& area) {
    if (!d_window) return;
    if (!d_formatter) setupStringFormatter();
    if (!d_formatter) return;
    // The window's rendered string is parsed again here when its text changed; the
    // formatter reads it by reference.
    d_window->getRenderedString();
    // Also refreshes the window's rendered string, which the formatter holds by reference and
    // reads during layout.
    d_formatter->format(d_window, area);
    d_formatted = true;
    // Records the text, area and font that updateFormatting and getDocumentExtent compare against
    // to skip reformatting.
    d_formattedText = d_window->getText();
    d_formattedArea = area;
    d_formattedFont = d_window->getFont();
}

void FalagardRichEditbox::updateFormatting() const {
    if (!d_window) return;
    const Sizef area = getTextRenderArea().getSize();
    // The area depends on scrollbar visibility through the named areas, so showing a scrollbar
    // also triggers a reformat.
    if (d_formatted && d_formatter && area == d_formattedArea && d_window->getFont() == d_formattedFont &&
        d_window->getText() == d_formattedText)
        return;
    // Formatting only fills caches, so a const query may run it through a const_cast.
    const_cast<FalagardRichEditbox*>(this)->format(area);
}

Sizef FalagardRichEditbox::getDocumentExtent(const Rectf& area) {
    // Formats for the area passed in, not the current one, so configureScrollbars can measure
    // before it changes scrollbar visibility.
    if (!d_formatted || !d_formatter || area.getSize() != d_formattedArea ||
        d_window->getText() != d_formattedText || d_window->getFont() != d_formattedFont)
        format(area.getSize());
    if (!d_formatter) return Sizef(0.0f, 0.0f);
    return Sizef(d_formatter->getHorizontalExtent(d_window), d_formatter->getVerticalExtent(d_window));
}

void FalagardRichEditbox::configureScrollbars() {
    if (!d_window) return;
    RichEditbox& w = box();
    Scrollbar* vert = w.getVertScrollbar();
    Scrollbar* horz = w.getHorzScrollbar();
    Rectf area = getTextRenderArea();
    const Sizef extent = getDocumentExtent(area);

    // A single-line box never shows the vertical scrollbar, even when it is forced to show.
    const bool showVert = !w.isSingleLine() &&
                          ((area.getHeight() < extent.d_height && d_vertScrollbarEnabled) ||
                           w.isVertScrollbarAlwaysShown());
    // Text that overflows horizontally shows the scrollbar only in a non-wrapped layout, unless
    // the box forces it.
    const bool showHorz = (area.getWidth() < extent.d_width && d_horzScrollbarEnabled && !isWordWrapLayout()) ||
                          w.isHorzScrollbarAlwaysShown();
    vert->setVisible(showVert);
    horz->setVisible(showHorz);

    // Changing visibility can select another named area such as TextAreaVScroll, so page and step
    // sizes use the new area. The extent is still the one measured before the change.
    const Rectf after = getTextRenderArea();
    if (after != area) area = after;

    vert->setDocumentSize(extent.d_height);
    vert->setPageSize(area.getHeight());
    // A step is a tenth of the page and at least 1 pixel: an area 250 high steps by 25.
    vert->setStepSize(std::max(1.0f, area.getHeight() / 10.0f));
    // Re-applies the current position against the new document and page sizes.
    vert->setScrollPosition(vert->getScrollPosition());
    // A wrapped layout never scrolls sideways: rows wider than the area (blanks kept at
    // a cut, a piece that cannot be cut) are clipped, not scrolled to.
    horz->setDocumentSize(isWordWrapLayout() ? std::min(extent.d_width, area.getWidth()) : extent.d_width);
    horz->setPageSize(area.getWidth());
    horz->setStepSize(std::max(1.0f, area.getWidth() / 10.0f));
    horz->setScrollPosition(horz->getScrollPosition());
}

// ---- settings -------------------------------------------------------------------------

String FalagardRichEditbox::horzFormattingText(int formatting) {
    // Values outside 0 to 7 read back as "LeftAligned".
    return formatting >= 0 && formatting < 8 ? horzTexts[formatting] : horzTexts[0];
}

int FalagardRichEditbox::horzFormattingFromText(const String& text) {
    // Unknown text selects LeftAligned.
    for (int i = 0; i < 8; ++i)
        if (text == horzTexts[i]) return i;
    return LeftAligned;
}

String FalagardRichEditbox::vertFormattingText(int formatting) {
    return formatting >= 0 && formatting < 3 ? vertTexts[formatting] : vertTexts[0];
}

int FalagardRichEditbox::vertFormattingFromText(const String& text) {
    // Any other text, including "TopAligned", selects TopAligned.
    if (text == "BottomAligned") return BottomAligned;
    if (text == "VertCentred") return VertCentred;
    return TopAligned;
}

void FalagardRichEditbox::setHorzFormatting(int formatting) {
    if (formatting == d_horzFormatting) return;
    d_horzFormatting = formatting;
    // The formatter's type depends on the mode, so a new one is built and the scrollbars are
    // fitted to its layout.
    setupStringFormatter();
    configureScrollbars();
    if (d_window) d_window->invalidate();
}

void FalagardRichEditbox::setVertFormatting(int formatting) {
    // Only the origin depends on vertical formatting, so the formatter is kept.
    d_vertFormatting = formatting;
    configureScrollbars();
    if (d_window) d_window->invalidate();
}

void FalagardRichEditbox::setVertScrollbarEnabled(bool setting) {
    d_vertScrollbarEnabled = setting;
    configureScrollbars();
    // The scrollbar's visibility may have changed, so child windows are laid out again.
    if (d_window) d_window->performChildWindowLayout();
}

void FalagardRichEditbox::setHorzScrollbarEnabled(bool setting) {
    d_horzScrollbarEnabled = setting;
    configureScrollbars();
    if (d_window) d_window->performChildWindowLayout();
}

void FalagardRichEditbox::setTextColours(const ColourRect& colours) {
    d_textColours = colours;
    if (d_window) d_window->invalidate();
}

void FalagardRichEditbox::setCaretBlinkEnabled(bool enable) {
    // Turning blinking on or off restarts the cycle with the caret shown.
    d_blinkCaret = enable;
    d_showCaret = true;
    d_caretBlinkElapsed = 0.0f;
    if (d_window) d_window->invalidate();
}

// Takes effect at the next comparison in update; the current phase is not restarted.
void FalagardRichEditbox::setCaretBlinkTimeout(float seconds) { d_caretBlinkTimeout = seconds; }

Scrollbar* FalagardRichEditbox::getVertScrollbar() const { return box().getVertScrollbar(); }
Scrollbar* FalagardRichEditbox::getHorzScrollbar() const { return box().getHorzScrollbar(); }

Rectf FalagardRichEditbox::getTextRenderArea() const {
    if (!d_window) return Rectf(0, 0, 0, 0);
    const RichEditbox& w = box();
    const bool v = w.getVertScrollbar()->isVisible();
    const bool h = w.getHorzScrollbar()->isVisible();
    // The look's named area is chosen by which scrollbars are visible. It falls back to "TextArea"
    // and then to the whole window.
    const String area = v && h ? "TextAreaHVScroll" : v ? "TextAreaVScroll" : h ? "TextAreaHScroll" : "TextArea";
    const WidgetLookFeel& look = getLookNFeel();
    if (look.isNamedAreaDefined(area)) return look.getNamedArea(area).getArea().getPixelRect(*d_window);
    if (look.isNamedAreaDefined("TextArea")) return look.getNamedArea("TextArea").getArea().getPixelRect(*d_window);
    return Rectf(Vector2f(0.0f, 0.0f), d_window->getPixelSize());
}

// ---- drawing --------------------------------------------------------------------------

ColourRect FalagardRichEditbox::lookColour(const String& property) const {
    // A colour property the window lacks yields opaque black.
    if (d_window->isPropertyPresent(property))
        return PropertyHelper<ColourRect>::fromString(d_window->getProperty(property));
    return ColourRect(Colour(0.0f, 0.0f, 0.0f, 1.0f));
}

void FalagardRichEditbox::update(float elapsed) {
    const RichEditbox& w = box();
    // Blinking advances only while it is enabled, the box is editable and it has input focus;
    // otherwise the phase stays frozen.
    if (!d_blinkCaret || w.isReadOnly() || !w.hasInputFocus()) return;
    d_caretBlinkElapsed += elapsed;
    // Example: with a timeout of 0.66, elapsed times of 0.4 and then 0.3 add up to 0.7, which
    // toggles the caret and restarts the count at 0.
    if (d_caretBlinkElapsed > d_caretBlinkTimeout) {
        d_caretBlinkElapsed = 0.0f;
        d_showCaret = !d_showCaret;
        d_window->invalidate();
    }
}

void FalagardRichEditbox::render() {
    RichEditbox& w = box();
    const WidgetLookFeel& look = getLookNFeel();
    // Disabled wins over read-only when choosing the state imagery.
    const String state = w.isEffectiveDisabled() ? "Disabled" : w.isReadOnly() ? "ReadOnly" : "Enabled";
    if (look.isStateImageryPresent(state)) look.getStateImagery(state).render(w);

    updateFormatting();
    if (!d_formatter) return;
    const Rectf textArea = getTextRenderArea();
    const Vector2f origin = getTextOrigin();
    // While this recorder lives, links drawn for this window are recorded into d_linkAreas, which
    // linkHoverChanged then reads.
    const LinkAreaRecorder links(&w, d_linkAreas);

    // The selection brush is drawn before the text so that the glyphs cover it.
    cacheSelection(textArea, origin);

    // The text in the normal colour, then the selected part again in the selected
    // colour, clipped to the selection.
    ColourRect normal = modulated(d_textColours, lookColour(UnselectedTextColourPropertyName));
    normal.modulateAlpha(w.getEffectiveAlpha());
    // The text is clipped to the text area, so scrolled-out lines are not drawn.
    d_formatter->draw(&w, w.getGeometryBuffer(), origin, &normal, &textArea);

    if (d_selectionEnd > d_selectionStart) {
        ColourRect selected = modulated(d_textColours, lookColour(SelectedTextColourPropertyName));
        selected.modulateAlpha(w.getEffectiveAlpha());
        if (const xcegui::CaretFormatter* f = caretOf(d_formatter.get()))
            forEachSelectedLine(*f, w, d_selectionStart, d_selectionEnd, origin, [&](const Rectf& line) {
                const Rectf clip = line.getIntersection(textArea);
                if (clip.getWidth() > 0.0f && clip.getHeight() > 0.0f)
                    d_formatter->draw(&w, w.getGeometryBuffer(), origin, &selected, &clip);
            });
    }

    cacheCaretImagery(textArea);
}

bool FalagardRichEditbox::linkHoverChanged(const Vector2f& p) const {
    // Areas are half-open: a point on a link's right or bottom edge is outside. With no links
    // recorded, the answer is false.
    for (const auto& [area, hovered] : d_linkAreas) {
        const bool inside = area.left() <= p.d_x && p.d_x < area.right() && area.top() <= p.d_y &&
                            p.d_y < area.bottom();
        if (inside != hovered) return true;
    }
    return false;
}

void FalagardRichEditbox::cacheSelection(const Rectf& textArea, const Vector2f& origin) {
    RichEditbox& w = box();
    // Nothing is drawn for an empty selection, without a formatter or without a selection brush
    // image.
    if (d_selectionEnd <= d_selectionStart) return;
    const xcegui::CaretFormatter* f = caretOf(d_formatter.get());
    const Image* brush = w.getSelectionBrushImage();
    if (!f || !brush) return;
    // Focus chooses between the active and inactive selection colours from the look.
    ColourRect colours = lookColour(w.hasInputFocus() ? ActiveSelectionColourPropertyName
                                                      : InactiveSelectionColourPropertyName);
    colours.modulateAlpha(w.getEffectiveAlpha());
    forEachSelectedLine(*f, w, d_selectionStart, d_selectionEnd, origin, [&](const Rectf& line) {
        brush->render(w.getGeometryBuffer(), line, &textArea, colours);
    });
}

void FalagardRichEditbox::cacheCaretImagery(const Rectf& textArea) {
    RichEditbox& w = box();
    // Hidden when the box is unfocused or read-only, or during the off phase of blinking.
    if (!w.hasInputFocus() || w.isReadOnly() || (d_blinkCaret && !d_showCaret)) return;
    const WidgetLookFeel& look = getLookNFeel();
    const WidgetLookFeel::StringSet sections = look.getImagerySectionNames(true);
    // A look without a "Caret" imagery section draws no caret.
    if (sections.find("Caret") == sections.end()) return;
    const ImagerySection& caret = look.getImagerySection("Caret");
    const Vector2f origin = getTextOrigin();
    // The affinity places a caret at a wrap cut either at the end of the upper row or at the start
    // of the lower row.
    const xcegui::CaretPlace place = getCaretPlace(d_caretPos, d_caretAffinity);
    float height = place.height;
    // An empty caret place falls back to the font's line spacing for the caret's height.
    if (height <= 0.0f && w.getFont()) height = w.getFont()->getLineSpacing();
    const float width = caret.getBoundingRect(w).getWidth();
    float x = origin.d_x + place.position.d_x;
    // A wrapped row may reach past the area (blanks kept at a cut); the box does not
    // scroll sideways, so a caret there is drawn at the area's right edge.
    if (isWordWrapLayout()) x = std::max(textArea.left(), std::min(x, textArea.right() - width));
    const float y = origin.d_y + place.position.d_y;
    const Rectf rect(x, y, x + width, y + height);
    caret.render(w, rect, nullptr, &textArea);
}

}  // namespace CEGUI
