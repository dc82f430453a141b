/*
 * Implements a multi-line edit box whose text is read by its own custom parser and drawn by a
 * FalagardRichEditbox renderer. The text always ends in a closing "\n", which onTextChanged puts
 * back, so a caret index runs from 0 to length-1. Caret and selection are kept here as text
 * indices and mirrored to the renderer as render indices. Caret rows, line edges and vertical
 * moves are asked of the renderer's formatted layout, with an affinity choosing the side of a
 * wrapped cut. formatText rebuilds d_lines, which scrollbars and line numbers fall back on without
 * a renderer. Key and mouse handlers turn input into placeCarat, setSelection, insertText and
 * erase calls.
 */
#include "xCEGUI/elements/CEGUIRichEditbox.h"

#include "xCEGUI/elements/FalagardRichEditbox.h"
#include "xCEGUI/elements/xPropertyText.h"
#include "xCEGUI/elements/xRichTextIndex.h"

#include <CEGUI/Clipboard.h>
#include <CEGUI/CoordConverter.h>
#include <CEGUI/Exceptions.h>
#include <CEGUI/Font.h>
#include <CEGUI/Image.h>
#include <CEGUI/InputEvent.h>
#include <CEGUI/TextUtils.h>
#include <CEGUI/widgets/Scrollbar.h>

#include <algorithm>
#include <cmath>

namespace CEGUI {

const String RichEditbox::WidgetTypeName("CEGUI/RichEditbox");
const String RichEditbox::EventNamespace("RichEditbox");
const String RichEditbox::EventReadOnlyModeChanged("ReadOnlyChanged");
const String RichEditbox::EventWordWrapModeChanged("WordWrapModeChanged");
const String RichEditbox::EventMaximumTextLengthChanged("MaximumTextLengthChanged");
const String RichEditbox::EventCaratMoved("CaratMoved");
const String RichEditbox::EventTextSelectionChanged("TextSelectionChanged");
const String RichEditbox::EventEditboxFull("EditboxFullEvent");
const String RichEditbox::EventVertScrollbarModeChanged("VertScrollbarModeChanged");
const String RichEditbox::EventHorzScrollbarModeChanged("HorzScrollbarModeChanged");
const String RichEditbox::LineBreakChars("\n");
const String RichEditbox::VertScrollbarName("__auto_vscrollbar__");
const String RichEditbox::HorzScrollbarName("__auto_hscrollbar__");

namespace RichEditboxProperties {

using xcegui::boolFromText;
using xcegui::boolText;
using xcegui::countFromText;
using xcegui::countText;

// Declares a property class named after its text name; the Read and Write expressions get the
// widget as w and the text as v.
#define RICH_EDITBOX_PROPERTY(Class, Help, Default, Read, Write)                            \
    class Class : public xcegui::WidgetProperty<Class, RichEditbox> {                       \
    public:                                                                                 \
        Class() : WidgetProperty(#Class, Help, Default, "RichEditbox") {}                   \
        String read(const RichEditbox& w) const { return Read; }                            \
        void write(RichEditbox& w, const String& v) const { Write; }                        \
    };

// SelectionStart keeps the current length and SelectionLength keeps the current start; both go
// through setSelection, which clamps and orders the ends.
RICH_EDITBOX_PROPERTY(ReadOnly,
    "Property to get/set the read-only setting for the edit box.  Value is either \"True\" or \"False\".",
    "False", boolText(w.isReadOnly()), w.setReadOnly(boolFromText(v)))
RICH_EDITBOX_PROPERTY(SingleLine,
    "Property to get/set the single-line setting for the Editbox.  Value is either \"True\" or \"False\".",
    "False", boolText(w.isSingleLine()), w.setSingleLine(boolFromText(v)))
RICH_EDITBOX_PROPERTY(WordWrap,
    "Property to get/set the word-wrap setting of the edit box.  Value is either \"True\" or \"False\".",
    "True", boolText(w.isWordWrapped()), w.setWordWrapping(boolFromText(v)))
RICH_EDITBOX_PROPERTY(CaratIndex,
    "Property to get/set the current carat index.  Value is \"[uint]\".",
    "0", countText(w.getCaratIndex()), w.setCaratIndex(countFromText(v)))
RICH_EDITBOX_PROPERTY(SelectionStart,
    "Property to get/set the zero based index of the selection start position within the text.  Value is \"[uint]\".",
    "0", countText(w.getSelectionStartIndex()),
    const size_t s = countFromText(v); w.setSelection(s, s + w.getSelectionLength()))
RICH_EDITBOX_PROPERTY(SelectionLength,
    "Property to get/set the length of the selection (as a count of the number of code points selected).  Value is \"[uint]\".",
    "0", countText(w.getSelectionLength()),
    const size_t s = w.getSelectionStartIndex(); w.setSelection(s, s + countFromText(v)))
RICH_EDITBOX_PROPERTY(MaxTextLength,
    "Property to get/set the the maximum allowed text length (as a count of code points).  Value is \"[uint]\".",
    "1073741824", countText(w.getMaxTextLength()), w.setMaxTextLength(countFromText(v)))
RICH_EDITBOX_PROPERTY(SelectionBrushImage,
    "Property to get/set the selection brush image for the editbox.  Value should be \"set:[imageset name] image:[image name]\".",
    "", xcegui::imageText(w.getSelectionBrushImage()),
    w.setSelectionBrushImage(xcegui::imageFromText(v)))
RICH_EDITBOX_PROPERTY(ForceVertScrollbar,
    "Property to get/set the 'always show' setting for the vertical scroll bar of the list box.  Value is either \"True\" or \"False\".",
    "False", boolText(w.isVertScrollbarAlwaysShown()), w.setShowVertScrollbar(boolFromText(v)))

#undef RICH_EDITBOX_PROPERTY

}  // namespace RichEditboxProperties

namespace {

// Static property objects shared by every RichEditbox and registered by address in each
// constructor.
RichEditboxProperties::ReadOnly readOnlyProperty;
RichEditboxProperties::SingleLine singleLineProperty;
RichEditboxProperties::WordWrap wordWrapProperty;
RichEditboxProperties::CaratIndex caratIndexProperty;
RichEditboxProperties::SelectionStart selectionStartProperty;
RichEditboxProperties::SelectionLength selectionLengthProperty;
RichEditboxProperties::MaxTextLength maxTextLengthProperty;
RichEditboxProperties::SelectionBrushImage selectionBrushImageProperty;
RichEditboxProperties::ForceVertScrollbar forceVertScrollbarProperty;

// Blanks that separate words for word moves and double-click selection; any other whitespace
// counts as part of a word.
bool isBlank(utf32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

RichEditbox::RichEditbox(const String& type, const String& name) : Window(type, name) {
    addRichEditboxProperties();
    d_parser.setOwnerWindow(this);
    // The box's own parser becomes the custom parser, so the window's text is read with it.
    setCustomRenderedStringParser(&d_parser);
    // Starts with the bare closing "\n", the empty-content form that every later text keeps.
    setText("\n");
}

RichEditbox::~RichEditbox() = default;

void RichEditbox::addRichEditboxProperties() {
    addProperty(&readOnlyProperty);
    addProperty(&singleLineProperty);
    addProperty(&wordWrapProperty);
    addProperty(&caratIndexProperty);
    addProperty(&selectionStartProperty);
    addProperty(&selectionLengthProperty);
    addProperty(&maxTextLengthProperty);
    addProperty(&selectionBrushImageProperty);
    addProperty(&forceVertScrollbarProperty);
}

void RichEditbox::initialiseComponents() {
    // The scrollbars come from the look; a box without one has none.
    if (!isChild(VertScrollbarName) || !isChild(HorzScrollbarName)) return;
    Scrollbar* vert = getVertScrollbar();
    Scrollbar* horz = getHorzScrollbar();
    // Scroll changes only redraw the box, through handle_scrollChange.
    vert->subscribeEvent(Scrollbar::EventScrollPositionChanged,
                         Event::Subscriber(&RichEditbox::handle_scrollChange, this));
    horz->subscribeEvent(Scrollbar::EventScrollPositionChanged,
                         Event::Subscriber(&RichEditbox::handle_scrollChange, this));
    // Both scrollbars stay hidden until configureScrollbars decides what the content needs.
    vert->hide();
    horz->hide();
    formatText();
    performChildWindowLayout();
}

// Null when no FalagardRichEditbox is attached; many methods fall back to their own behaviour
// then.
FalagardRichEditbox* RichEditbox::renderer() const {
    return dynamic_cast<FalagardRichEditbox*>(getWindowRenderer());
}

bool RichEditbox::validateWindowRenderer(const WindowRenderer* r) const {
    return dynamic_cast<const FalagardRichEditbox*>(r) != nullptr;
}

// Unchecked cast: the look's child under this name must be a Scrollbar.
Scrollbar* RichEditbox::getVertScrollbar() const {
    return static_cast<Scrollbar*>(getChild(VertScrollbarName));
}

Scrollbar* RichEditbox::getHorzScrollbar() const {
    return static_cast<Scrollbar*>(getChild(HorzScrollbarName));
}

// With no selection (start equal to end), both ends report the caret position.
size_t RichEditbox::getSelectionStartIndex() const {
    return d_selectionStart != d_selectionEnd ? d_selectionStart : d_caratPos;
}

size_t RichEditbox::getSelectionEndIndex() const {
    return d_selectionStart != d_selectionEnd ? d_selectionEnd : d_caratPos;
}

// Throws InvalidRequestException when no FalagardRichEditbox is attached.
Rectf RichEditbox::getTextRenderArea() const {
    if (const FalagardRichEditbox* r = renderer()) return r->getTextRenderArea();
    throw InvalidRequestException{
        "RichEditbox::getTextRenderArea - This function must be implemented by the window renderer module"};
}

size_t RichEditbox::getLineNumberFromIndex(size_t index) const {
    if (const FalagardRichEditbox* r = renderer())
        return r->getLineNumberFromIndex(r->textIndexToRenderIndex(index));
    // Without a renderer: the own line holding the index.
    if (d_lines.empty()) return 0;
    // For example, with rows starting at 0 with length 6 and at 6 with length 4, index 7 is below
    // 10 and gives row 1; an index past every row gives the last row.
    for (size_t i = 0; i < d_lines.size(); ++i)
        if (index < d_lines[i].d_startIdx + d_lines[i].d_length) return i;
    return d_lines.size() - 1;
}

void RichEditbox::setReadOnly(bool setting) {
    if (d_readOnly == setting) return;
    d_readOnly = setting;
    WindowEventArgs args(this);
    onReadOnlyChanged(args);
}

// Only stores the flag: it fires no event and does not reformat.
void RichEditbox::setSingleLine(bool setting) {
    if (d_singleLine != setting) d_singleLine = setting;
}

// Keeps the default affinity of CaratSpot.
void RichEditbox::setCaratIndex(size_t carat_pos) { placeCarat({carat_pos}); }

void RichEditbox::placeCarat(CaratSpot spot) {
    const size_t length = getText().length();
    // Clamped to length-1, the closing "\n". For example, on "ab\n" (length 3) an index of 10
    // becomes 2; empty text gives 0.
    const size_t carat_pos = std::min(spot.index, length > 0 ? length - 1 : 0);
    FalagardRichEditbox* r = renderer();
    const bool moved = carat_pos != d_caratPos;
    // An unmoved caret still updates when the affinity differs, so it can switch between the end
    // of one wrapped row and the start of the next at the same index.
    if (!moved && (!r || r->getCaretAffinity() == spot.affinity)) return;
    d_caratPos = carat_pos;
    // The row first: the view scrolls to the row the caret is drawn on.
    if (r) r->setCaretAffinity(spot.affinity);
    ensureCaratIsVisible();
    // The renderer's caret is set after scrolling, in render indices.
    if (r) r->setCaretIndex(r->textIndexToRenderIndex(d_caratPos));
    // An affinity-only change fires no CaratMoved.
    if (!moved) return;
    WindowEventArgs args(this);
    onCaratMoved(args);
}

xcegui::CaretPlace RichEditbox::caratPlace() const {
    const FalagardRichEditbox* r = renderer();
    if (!r) return {};
    // Brings the layout up to date before querying caret geometry.
    r->updateFormatting();
    // Clamped to the renderer's last character, or 0 when there are none, so the query never
    // passes the formatted text.
    const size_t index = std::min(r->textIndexToRenderIndex(d_caratPos),
                                  std::max<size_t>(r->getCharacterCount(), 1) - 1);
    return r->getCaretPlace(index, r->getCaretAffinity());
}

void RichEditbox::setSelection(size_t start_pos, size_t end_pos) {
    const size_t length = getText().length();
    // Unlike the caret, the ends clamp to the full length, so a selection may cover the closing
    // "\n". For example, (7, 2) on "ab\n" becomes (2, 3).
    start_pos = std::min(start_pos, length);
    end_pos = std::min(end_pos, length);
    if (start_pos > end_pos) std::swap(start_pos, end_pos);
    // An unchanged selection fires no event and leaves the renderer alone.
    if (start_pos == d_selectionStart && end_pos == d_selectionEnd) return;
    d_selectionStart = start_pos;
    d_selectionEnd = end_pos;
    if (FalagardRichEditbox* r = renderer())
        r->setSelection(r->textIndexToRenderIndex(start_pos), r->textIndexToRenderIndex(end_pos));
    WindowEventArgs args(this);
    onTextSelectionChanged(args);
}

void RichEditbox::clearSelection() {
    // Collapses to (0, 0), the no-selection state, only when something is selected.
    if (getSelectionLength() != 0) setSelection(0, 0);
}

void RichEditbox::setMaxTextLength(size_t max_len) {
    if (d_maxTextLen == max_len) return;
    d_maxTextLen = max_len;
    WindowEventArgs args(this);
    onMaximumTextLengthChanged(args);
    // The text without its closing "\n" is cut to the new length; the "\n" is put back
    // by the text-changed handler.
    const String& text = getText();
    const size_t content = text.empty() ? 0 : text.length() - 1;
    // For example, "hello\n" with a new maximum of 3 becomes "hel", and onTextChanged makes it
    // "hel\n".
    if (content > d_maxTextLen) setText(text.substr(0, d_maxTextLen));
}

void RichEditbox::setWordWrapping(bool setting) {
    if (d_wordWrap == setting) return;
    d_wordWrap = setting;
    // Wrapping changes the line list, so the text is reformatted before listeners hear of it.
    formatText();
    WindowEventArgs args(this);
    onWordWrapModeChanged(args);
}

void RichEditbox::setShowVertScrollbar(bool setting) {
    if (d_forceVertScroll == setting) return;
    d_forceVertScroll = setting;
    // The new force setting takes effect at once.
    configureScrollbars();
    WindowEventArgs args(this);
    onVertScrollbarModeChanged(args);
}

void RichEditbox::setShowHorzScrollbar(bool setting) {
    if (d_forceHorzScroll == setting) return;
    d_forceHorzScroll = setting;
    configureScrollbars();
    WindowEventArgs args(this);
    onHorzScrollbarModeChanged(args);
}

// Fires no event; only a redraw picks up the new brush.
void RichEditbox::setSelectionBrushImage(const Image* image) {
    d_selectionBrush = image;
    invalidate();
}

void RichEditbox::ensureCaratIsVisible() {
    // Read-only boxes never scroll to follow the caret.
    if (d_readOnly) return;
    FalagardRichEditbox* r = renderer();
    if (!r) return;
    // The caret is placed by the rendered text: its line and offset come from the
    // formatter, so the view scrolls to the row the caret is really drawn on.
    const xcegui::CaretPlace place = caratPlace();
    const Rectf area = r->getTextRenderArea();
    const Vector2f pos = place.position;
    float lineHeight = place.height;
    // Falls back to the font's line spacing when the renderer reports no caret height.
    if (lineHeight <= 0.0f && getFont()) lineHeight = getFont()->getLineSpacing();

    Scrollbar* vert = getVertScrollbar();
    Scrollbar* horz = getHorzScrollbar();
    // Caret coordinates are shifted by the scroll offsets into the visible area's frame.
    float x = pos.d_x - horz->getScrollPosition();
    float y = pos.d_y - vert->getScrollPosition();

    // A caret above the view scrolls up by exactly its overshoot.
    if (y < 0.0f) {
        vert->setScrollPosition(vert->getScrollPosition() + y);
    } else {
        y += lineHeight;
        // Below the view, it scrolls so the caret's bottom fits, plus one more line. For example,
        // with an area of 100, a caret top at 95 and a line of 12: y is 107, so it scrolls by 7 +
        // 12 = 19.
        if (y > area.getHeight())
            vert->setScrollPosition(vert->getScrollPosition() + (y - area.getHeight()) + lineHeight);
    }
    // A wrapped layout is cut to the area's width and never scrolls sideways.
    if (r->isWordWrapLayout()) return;
    // Sideways, the view leaves 50 extra pixels beyond the caret in the direction of travel.
    if (x < 0.0f)
        horz->setScrollPosition(horz->getScrollPosition() + x - 50.0f);
    else if (x > area.getWidth())
        horz->setScrollPosition(horz->getScrollPosition() + (x - area.getWidth()) + 50.0f);
}

namespace {

// Pen advance and extent of a text measured glyph by glyph, as Font::getTextExtent
// measures it (the larger of the advance and the right edge of the furthest glyph).
struct PenRun {
    // Sum of the glyph advances so far; reach is the furthest right edge of any rendered glyph.
    float advance = 0.0f;
    float reach = 0.0f;
    float extent() const { return std::max(advance, reach); }
    // Adds one code point; returns its advance.
    float add(const Font& font, utf32 c) {
        const FontGlyph* g = font.getGlyphData(c);
        // A missing glyph, or one without an image, adds nothing and returns 0.
        if (!g || !g->getImage()) return 0.0f;
        reach = std::max(reach, advance + g->getRenderedAdvance(1.0f));
        const float a = g->getAdvance(1.0f);
        advance += a;
        return a;
    }
};

}  // namespace

void RichEditbox::wrapParagraph(const Font& font, const String& para, size_t paraStart, float areaWidth) {
    // Tokens are a run up to the next wrap delimiter, or one delimiter; a line takes
    // tokens while they fit, and a first token wider than the line is cut where the
    // advances pass the width (at least one code point). Every code point is measured
    // about once: a token is measured only as far as the room left on the line, and
    // a token cut over many lines is walked once from start to end.
    const String& delimiters = TextUtils::DefaultWrapDelimiters;
    // Stored starts are absolute text indices, because the paragraph's offset is added.
    const auto push = [&](size_t start, size_t length, float extent) {
        d_lines.push_back({paraStart + start, length, extent});
        d_widestExtent = std::max(d_widestExtent, extent);
    };
    const auto isDelimiter = [&](utf32 c) { return delimiters.find(c) != String::npos; };
    size_t lineStart = 0;
    size_t lineLen = 0;
    float lineExtent = 0.0f;
    size_t pos = 0;
    while (pos < para.length()) {
        // Measure the token at pos until it ends or no longer fits the room left.
        const float room = areaWidth - lineExtent;
        PenRun token;
        size_t end = pos;
        // A delimiter is a token of one code point on its own.
        if (isDelimiter(para[pos])) {
            token.add(font, para[end++]);
        } else {
            // Stops once the extent passes the room, so at most one code point past the room is
            // read. For example, with room 30 and advances of 12, it stops after the third at 36.
            while (end < para.length() && !isDelimiter(para[end]) && token.extent() <= room)
                token.add(font, para[end++]);
        }
        // Whole means the token reached its real end (the paragraph end or a delimiter) or is a
        // delimiter itself; a token stopped by the room is not whole.
        const bool whole = end == para.length() || isDelimiter(para[end]) || isDelimiter(para[pos]);
        // A whole token that fits joins the current line, and the scan goes on after it.
        if (whole && token.extent() <= room) {
            lineLen += end - pos;
            lineExtent += token.extent();
            pos = end;
            continue;
        }
        // pos stays where it is, so the loop measures the same token again against the full width
        // of a fresh line.
        if (lineLen > 0) {
            // The token starts the next line.
            push(lineStart, lineLen, lineExtent);
            lineStart = pos;
            lineLen = 0;
            lineExtent = 0.0f;
            continue;
        }
        // A first token wider than the line: cut before the code point whose advance
        // passes the width (as Font::getCharAtPixel counts), keeping at least one.
        PenRun prefix;
        float advance = 0.0f;
        size_t fit = 0;
        while (pos + fit < para.length() && !isDelimiter(para[pos + fit])) {
            PenRun next = prefix;
            advance += next.add(font, para[pos + fit]);
            // For example, with width 30 and advances of 12: 12 and 24 fit, 36 breaks, so fit is
            // 2.
            if (areaWidth < advance) break;
            prefix = next;
            ++fit;
        }
        // A single code point wider than the whole area still gets a line of its own, so the loop
        // always advances.
        if (fit == 0) {
            fit = 1;
            prefix.add(font, para[pos]);
        }
        // The cut line is pushed directly, and lineLen stays 0 for what follows.
        push(lineStart, fit, prefix.extent());
        pos += fit;
        lineStart = pos;
    }
    // Pushes the last partly filled line.
    if (lineLen > 0) push(lineStart, lineLen, lineExtent);
}

void RichEditbox::formatText() {
    d_lines.clear();
    d_widestExtent = 0.0f;
    const Font* font = getFont();
    if (font) {
        float areaWidth = 0.0f;
        // Without a renderer the width is 0, which turns wrapping off below.
        if (renderer()) areaWidth = getTextRenderArea().getWidth();
        const String& text = getText();
        size_t paraStart = 0;
        while (paraStart < text.length()) {
            size_t paraEnd = text.find_first_of(LineBreakChars, paraStart);
            // Each paragraph keeps its "\n", so "ab\ncd\n" yields paragraphs at 0 and 3, each of
            // length 3.
            paraEnd = paraEnd == String::npos ? text.length() : paraEnd + 1;  // "\n" included
            const String para = text.substr(paraStart, paraEnd - paraStart);
            // Without wrapping, or with no width, each paragraph is one line measured whole.
            if (!d_wordWrap || areaWidth <= 0.0f) {
                const float extent = font->getTextExtent(para);
                d_lines.push_back({paraStart, para.length(), extent});
                d_widestExtent = std::max(d_widestExtent, extent);
            } else {
                wrapParagraph(*font, para, paraStart, areaWidth);
            }
            paraStart = paraEnd;
        }
    }
    // Scrollbars and redraw run even without a font, in which case the line list is empty.
    configureScrollbars();
    invalidate();
}

void RichEditbox::configureScrollbars() {
    if (d_singleLine) return;  // the scrollbars keep their state
    // A look without both scrollbars has nothing to configure.
    if (!isChild(VertScrollbarName) || !isChild(HorzScrollbarName)) return;
    if (FalagardRichEditbox* r = renderer()) {
        // The rendered text's extent sizes the scrollbars; the renderer's enable
        // settings and the force settings decide whether they show.
        r->configureScrollbars();
        return;
    }
    Scrollbar* vert = getVertScrollbar();
    Scrollbar* horz = getHorzScrollbar();
    const Font* font = getFont();
    // Document height is lines times line spacing; for example, 5 lines at 16 pixels give 80.
    const float height = font ? static_cast<float>(d_lines.size()) * font->getLineSpacing() : 0.0f;
    const float width = d_widestExtent;
    const Sizef area = getPixelSize();
    // Each bar shows when its content overflows the window's pixel size or is forced to show.
    if (height > area.d_height || d_forceVertScroll) {
        vert->show();
        (width > area.d_width || d_forceHorzScroll) ? horz->show() : horz->hide();
    } else if (width > area.d_width || d_forceHorzScroll) {
        horz->show();
        (height > area.d_height || d_forceVertScroll) ? vert->show() : vert->hide();
    } else {
        vert->hide();
        horz->hide();
    }
    vert->setDocumentSize(height);
    vert->setPageSize(area.d_height);
    // One step is a tenth of the page, and never less than 1 pixel.
    vert->setStepSize(std::max(1.0f, area.d_height / 10.0f));
    // The position is set again after the new document and page sizes are applied.
    vert->setScrollPosition(vert->getScrollPosition());
    horz->setDocumentSize(width);
    horz->setPageSize(area.d_width);
    horz->setStepSize(std::max(1.0f, area.d_width / 10.0f));
    horz->setScrollPosition(horz->getScrollPosition());
}

// Drops the affinity and keeps only the index.
size_t RichEditbox::getTextIndexFromPosition(const Vector2f& pt) const { return caratSpotAt(pt).index; }

RichEditbox::CaratSpot RichEditbox::caratSpotAt(const Vector2f& pt) const {
    const FalagardRichEditbox* r = renderer();
    if (!r) return {0};
    // The screen point is converted to window coordinates before the renderer's hit test.
    const Vector2f local = CoordConverter::screenToWindow(*this, pt);
    CaratSpot spot{0};
    spot.index = r->renderIndexToTextIndex(r->getRenderIndexAtPoint(local, &spot.affinity));
    const size_t length = getText().length();
    // Clamped to length-1 like placeCarat, so a click past the end lands on the closing "\n".
    spot.index = std::min(spot.index, length > 0 ? length - 1 : 0);
    return spot;
}

// ---- editing --------------------------------------------------------------------------

bool RichEditbox::insertText(const String& input) {
    if (d_readOnly) return false;
    String piece = input;
    // Single-line boxes drop every CR and LF from the input.
    if (d_singleLine) {
        String kept;
        for (size_t i = 0; i < piece.length(); ++i)
            if (piece[i] != '\n' && piece[i] != '\r') kept += piece[i];
        piece = kept;
    }
    // Input that becomes empty succeeds as a no-op.
    if (piece.empty()) return true;
    const String& text = getText();
    const size_t selStart = getSelectionStartIndex();
    const size_t selLen = getSelectionLength();
    // Counts the text without the closing "\n" and without the selection the piece replaces. For
    // example, "hello\n" with 2 selected and a maximum of 5 gives 3, so a 2-code-point piece fits
    // and a 3-code-point piece fires EditboxFull.
    const size_t content = text.length() - 1 - selLen;  // without the closing "\n"
    if (content + piece.length() > d_maxTextLen) {
        WindowEventArgs args(this);
        onEditboxFullEvent(args);
        return false;
    }
    String next = text;
    next.erase(selStart, selLen);
    next.insert(selStart, piece);
    const size_t carat = selStart + piece.length();
    // The old selection no longer matches the new text; the caret is placed after setText so it
    // clamps to the new length.
    clearSelection();
    setText(next);
    setCaratIndex(carat);
    return true;
}

void RichEditbox::eraseSelectedText(bool modify_text) {
    if (getSelectionLength() == 0) return;
    const size_t start = getSelectionStartIndex();
    const size_t length = getSelectionLength();
    // Without modifying the text, only collapses the selection and moves the caret to its start.
    if (!modify_text) {
        clearSelection();
        setCaratIndex(start);
        return;
    }
    String next = getText();
    next.erase(start, length);
    clearSelection();
    setText(next);
    setCaratIndex(start);
}

void RichEditbox::handleBackspace() {
    if (d_readOnly) return;
    if (getSelectionLength() != 0) {
        eraseSelectedText();
        return;
    }
    // The token right before the caret goes whole: one character, a link or image, or
    // a control string that counts no unit (a colour or font tag just typed or pasted).
    const xcegui::TextToken t = xcegui::tokenErasedBefore(getText(), d_caratPos);
    // npos means there is no token to erase before the caret.
    if (t.start == String::npos) return;
    String next = getText();
    next.erase(t.start, t.end - t.start);
    // The caret moves back by the token's length; for example, a token from 3 to 8 with the caret
    // at 8 leaves it at 3.
    const size_t carat = d_caratPos - (t.end - t.start);
    setText(next);
    setCaratIndex(carat);
}

void RichEditbox::handleDelete() {
    if (d_readOnly) return;
    if (getSelectionLength() != 0) {
        eraseSelectedText();
        return;
    }
    const String& text = getText();
    const xcegui::TextToken t = xcegui::tokenErasedAfter(text, d_caratPos);
    // The caret stays put, since the erased text lay after it.
    if (t.start == String::npos || t.end >= text.length()) return;  // the closing "\n" stays
    String next = text;
    next.erase(t.start, t.end - t.start);
    setText(next);
}

void RichEditbox::moveCarat(CaratSpot spot, bool extend) {
    if (!extend) {
        clearSelection();
        placeCarat(spot);
        return;
    }
    size_t anchor = d_caratPos;
    // The anchor is the selection end away from the caret, so shift-moves grow or shrink from the
    // fixed end. For example, with a selection of 2..6 and the caret at 6, the anchor is 2, and
    // moving to 4 gives 2..4.
    if (getSelectionLength() != 0)
        anchor = d_caratPos == d_selectionStart ? d_selectionEnd : d_selectionStart;
    placeCarat(spot);
    setSelection(anchor, d_caratPos);
}

void RichEditbox::handleCharLeft(uint sysKeys) {
    const size_t to = d_caratPos > 0 ? xcegui::previousCaretStop(getText(), d_caratPos) : 0;
    // With a selection and no Shift, the caret collapses to the selection's start instead of
    // stepping.
    if (!(sysKeys & Shift) && getSelectionLength() != 0) {
        moveCarat({getSelectionStartIndex()}, false);
        return;
    }
    moveCarat({to}, (sysKeys & Shift) != 0);
}

void RichEditbox::handleCharRight(uint sysKeys) {
    const String& text = getText();
    if (!(sysKeys & Shift) && getSelectionLength() != 0) {
        moveCarat({getSelectionEndIndex()}, false);
        return;
    }
    // The caret never passes length-1, the closing "\n".
    const size_t to = d_caratPos + 1 < text.length() ? xcegui::nextCaretStop(text, d_caratPos) : d_caratPos;
    moveCarat({to}, (sysKeys & Shift) != 0);
}

const xcegui::CaretStops& RichEditbox::caretStops() const {
    // Built lazily from the text and cached; onTextChanged drops the cache so it is rebuilt for
    // new text.
    if (!d_caretStops) d_caretStops.emplace(getText());
    return *d_caretStops;
}

void RichEditbox::handleWordLeft(uint sysKeys) {
    const String& text = getText();
    const xcegui::CaretStops& stops = caretStops();
    // Skips the blanks before the caret, then the word. With each code point a stop, the caret at
    // 4 in "ab  cd\n" goes to 2 and then 0.
    size_t i = d_caratPos;
    while (i > 0 && isBlank(text[i - 1])) i = stops.previous(i);
    while (i > 0 && !isBlank(text[i - 1])) i = stops.previous(i);
    moveCarat({i}, (sysKeys & Shift) != 0);
}

void RichEditbox::handleWordRight(uint sysKeys) {
    const String& text = getText();
    const xcegui::CaretStops& stops = caretStops();
    // The closing "\n" is the furthest stop.
    const size_t last = text.length() - 1;
    // Crosses the rest of the current word, then the blanks after it, landing on the next word's
    // start.
    size_t i = d_caratPos;
    while (i < last && !isBlank(text[i])) i = stops.next(i);
    while (i < last && isBlank(text[i])) i = stops.next(i);
    moveCarat({std::min(i, last)}, (sysKeys & Shift) != 0);
}

void RichEditbox::handleDocHome(uint sysKeys) { moveCarat({0}, (sysKeys & Shift) != 0); }

void RichEditbox::handleDocEnd(uint sysKeys) {
    // The closing "\n", the last caret position.
    moveCarat({getText().length() - 1}, (sysKeys & Shift) != 0);
}

// Both walk from the row the caret is drawn on, and the spot they find keeps the row
// its point lies on: End at a wrapped row stays at that row's end.
RichEditbox::CaratSpot RichEditbox::lineEdgeIndex(bool end) const {
    const FalagardRichEditbox* r = renderer();
    if (!r) return {d_caratPos};
    const xcegui::CaretPlace place = caratPlace();
    // The vertical middle of the row the caret is drawn on.
    const float middle = place.position.d_y + place.height * 0.5f;
    const Vector2f origin = r->getTextOrigin();
    // Probes far left of the text origin (-1) or far right (1e9 pixels) on that row, so the
    // renderer's hit test returns the row's first or last index with its affinity.
    const Vector2f at(origin.d_x + (end ? 1.0e9f : -1.0f), origin.d_y + middle);
    CaratSpot spot{0};
    spot.index = std::min(r->renderIndexToTextIndex(r->getRenderIndexAtPoint(at, &spot.affinity)),
                          getText().length() - 1);
    return spot;
}

RichEditbox::CaratSpot RichEditbox::verticalMoveIndex(float dy) const {
    const FalagardRichEditbox* r = renderer();
    if (!r) return {d_caratPos};
    const xcegui::CaretPlace place = caratPlace();
    const Vector2f pos = place.position;
    const float total = r->getFormattedHeight();
    // Up: just above the caret's line; down: just below it; a page moves further and
    // stops at the first or last line.
    float y = dy < 0.0f ? pos.d_y + dy : pos.d_y + place.height + dy;
    // Only page moves (more than 1 pixel) are clamped into the text, so PageDown on the last page
    // lands on the last line, while a line move past the text finds no line.
    if (std::fabs(dy) > 1.0f) y = std::clamp(y, 0.0f, std::max(0.0f, total - 1.0f));
    // No line there: the caret keeps its index and its affinity.
    if (y < 0.0f || y >= total) return {d_caratPos, r->getCaretAffinity()};  // no line there
    const Vector2f origin = r->getTextOrigin();
    CaratSpot spot{0};
    // Keeps the caret's x, so the target is the index under the same horizontal position on the
    // new row.
    const size_t to = r->getRenderIndexAtPoint(Vector2f(origin.d_x + pos.d_x, origin.d_y + y), &spot.affinity);
    spot.index = std::min(r->renderIndexToTextIndex(to), getText().length() - 1);
    return spot;
}

void RichEditbox::handleLineHome(uint sysKeys) { moveCarat(lineEdgeIndex(false), (sysKeys & Shift) != 0); }
void RichEditbox::handleLineEnd(uint sysKeys) { moveCarat(lineEdgeIndex(true), (sysKeys & Shift) != 0); }

void RichEditbox::handleLineUp(uint sysKeys) {
    moveCarat(verticalMoveIndex(-1.0f), (sysKeys & Shift) != 0);
}

void RichEditbox::handleLineDown(uint sysKeys) {
    moveCarat(verticalMoveIndex(1.0f), (sysKeys & Shift) != 0);
}

void RichEditbox::handlePageUp(uint sysKeys) {
    // A page is the text area's height, and at least 1 pixel.
    const float page = renderer() ? getTextRenderArea().getHeight() : 0.0f;
    moveCarat(verticalMoveIndex(-std::max(page, 1.0f)), (sysKeys & Shift) != 0);
}

void RichEditbox::handlePageDown(uint sysKeys) {
    const float page = renderer() ? getTextRenderArea().getHeight() : 0.0f;
    moveCarat(verticalMoveIndex(std::max(page, 1.0f)), (sysKeys & Shift) != 0);
}

void RichEditbox::handleNewLine(uint) {
    // Read-only and single-line boxes take no line break.
    if (d_readOnly || d_singleLine) return;
    insertText(LineBreakChars);
}

bool RichEditbox::performCopy(Clipboard& clipboard) {
    if (getSelectionLength() == 0) return false;
    // Copies the raw text substring, including any markup in it.
    clipboard.setText(getText().substr(getSelectionStartIndex(), getSelectionLength()));
    return true;
}

bool RichEditbox::performCut(Clipboard& clipboard) {
    // Read-only is checked first; handleDelete then erases the selection, which performCopy has
    // just proved non-empty.
    if (d_readOnly || !performCopy(clipboard)) return false;
    handleDelete();
    return true;
}

bool RichEditbox::performPaste(Clipboard& clipboard) {
    if (d_readOnly) return false;
    const String text = clipboard.getText();
    // An empty clipboard fails without touching the text.
    return !text.empty() && insertText(text);
}

// ---- input handlers -------------------------------------------------------------------

void RichEditbox::onMouseButtonDown(MouseEventArgs& e) {
    Window::onMouseButtonDown(e);
    if (e.button != LeftButton) return;
    // Only with capture does the click clear the selection and start a drag; the clicked index
    // becomes the anchor onMouseMove selects from.
    if (captureInput()) {
        clearSelection();
        d_dragging = true;
        const CaratSpot spot = caratSpotAt(e.position);
        d_dragAnchorIdx = spot.index;
        placeCarat(spot);
    }
    // Marked handled even when capture fails.
    ++e.handled;
}

void RichEditbox::onMouseButtonUp(MouseEventArgs& e) {
    Window::onMouseButtonUp(e);
    if (e.button != LeftButton) return;
    releaseInput();
    ++e.handled;
}

void RichEditbox::onMouseDoubleClicked(MouseEventArgs& e) {
    Window::onMouseDoubleClicked(e);
    if (e.button != LeftButton) return;
    // The word under the caret: the stops around it up to blanks.
    const String& text = getText();
    const xcegui::CaretStops& stops = caretStops();
    // Widens from the caret to the nearest blanks on both sides; the end stops before the blank or
    // at the closing "\n".
    size_t start = d_caratPos;
    while (start > 0 && !isBlank(text[start - 1])) start = stops.previous(start);
    size_t end = d_caratPos;
    while (end + 1 < text.length() && !isBlank(text[end])) end = stops.next(end);
    // The word's start becomes the anchor, so a drag continues from it.
    d_dragAnchorIdx = start;
    setCaratIndex(end);
    setSelection(start, end);
    ++e.handled;
}

void RichEditbox::onMouseTripleClicked(MouseEventArgs& e) {
    Window::onMouseTripleClicked(e);
    if (e.button != LeftButton) return;
    // The paragraph under the caret, its "\n" included.
    const String& text = getText();
    // For example, in "ab\ncd\n" with the caret at 4, the last "\n" at or before 3 is at 2, so
    // start is 3; the next "\n" from 4 is at 5, so end is 6.
    size_t start = d_caratPos > 0 ? text.find_last_of(LineBreakChars, d_caratPos - 1) : String::npos;
    start = start == String::npos ? 0 : start + 1;
    size_t end = text.find_first_of(LineBreakChars, d_caratPos);
    end = end == String::npos ? text.length() : end + 1;
    d_dragAnchorIdx = start;
    // An end past length-1 clamps the caret to the closing "\n", while the selection keeps the
    // full end.
    setCaratIndex(end);
    setSelection(start, end);
    ++e.handled;
}

void RichEditbox::redrawWhenLinkHoverChanges() {
    // Links take their hover colour when drawn; the box keeps its drawing until it is
    // invalidated, so a move onto or off a link redraws it.
    FalagardRichEditbox* r = renderer();
    if (!r) return;
    // The cursor position is converted to window coordinates for the renderer's link hit test.
    const Vector2f cursor = CoordConverter::screenToWindow(*this, getGUIContext().getMouseCursor().getPosition());
    if (r->linkHoverChanged(cursor)) invalidate();
}

void RichEditbox::onMouseLeaves(MouseEventArgs& e) {
    Window::onMouseLeaves(e);
    redrawWhenLinkHoverChanges();
}

void RichEditbox::onMouseMove(MouseEventArgs& e) {
    Window::onMouseMove(e);
    redrawWhenLinkHoverChanges();
    if (d_dragging) {
        // Also the same index on the other side of a wrapped cut moves the caret.
        const CaratSpot spot = caratSpotAt(e.position);
        const bool moved = spot.index != d_caratPos;
        placeCarat(spot);
        // The selection follows only index changes; a change of affinity alone leaves it as it is.
        if (moved) setSelection(d_caratPos, d_dragAnchorIdx);
    }
    ++e.handled;
}

void RichEditbox::onCaptureLost(WindowEventArgs& e) {
    // The drag ends however capture is lost, including the release in onMouseButtonUp.
    d_dragging = false;
    Window::onCaptureLost(e);
    ++e.handled;
}

void RichEditbox::onMouseWheel(MouseEventArgs& e) {
    Window::onMouseWheel(e);
    if (!renderer()) return;
    Scrollbar* vert = getVertScrollbar();
    Scrollbar* horz = getHorzScrollbar();
    // Vertical scrolling is preferred; horizontal is used only when the vertical bar cannot
    // scroll. A positive wheel change scrolls back by one step per notch.
    if (vert->isEffectiveVisible() && vert->getDocumentSize() > vert->getPageSize())
        vert->setScrollPosition(vert->getScrollPosition() + vert->getStepSize() * -e.wheelChange);
    else if (horz->isEffectiveVisible() && horz->getDocumentSize() > horz->getPageSize())
        horz->setScrollPosition(horz->getScrollPosition() + horz->getStepSize() * -e.wheelChange);
    ++e.handled;
}

void RichEditbox::onCharacter(KeyEventArgs& e) {
    // The event is fired but, unlike the base handler, not passed to the parent.
    fireEvent(EventCharacterKey, e, Window::EventNamespace);
    // Handled by a subscriber, unfocused or read-only: nothing is typed.
    if (e.handled != 0 || !hasInputFocus() || d_readOnly) return;
    const Font* font = getFont();
    // Code points the font cannot draw are dropped.
    if (!font || !font->isCodepointAvailable(e.codepoint)) return;
    insertText(String(1, e.codepoint));
    ++e.handled;
}

void RichEditbox::onKeyDown(KeyEventArgs& e) {
    fireEvent(EventKeyDown, e, Window::EventNamespace);
    // A subscriber that handled the key stops the box's own handling.
    if (e.handled != 0 || !hasInputFocus()) return;
    switch (e.scancode) {
    case Key::Backspace: handleBackspace(); break;
    case Key::Delete: handleDelete(); break;
    case Key::Return:
    case Key::NumpadEnter: handleNewLine(e.sysKeys); break;
    case Key::ArrowLeft:
        (e.sysKeys & Control) ? handleWordLeft(e.sysKeys) : handleCharLeft(e.sysKeys);
        break;
    case Key::ArrowRight:
        (e.sysKeys & Control) ? handleWordRight(e.sysKeys) : handleCharRight(e.sysKeys);
        break;
    case Key::ArrowUp: handleLineUp(e.sysKeys); break;
    case Key::ArrowDown: handleLineDown(e.sysKeys); break;
    case Key::Home:
        (e.sysKeys & Control) ? handleDocHome(e.sysKeys) : handleLineHome(e.sysKeys);
        break;
    case Key::End:
        (e.sysKeys & Control) ? handleDocEnd(e.sysKeys) : handleLineEnd(e.sysKeys);
        break;
    case Key::PageUp: handlePageUp(e.sysKeys); break;
    case Key::PageDown: handlePageDown(e.sysKeys); break;
    // Keys without a case are left unhandled for other receivers.
    default: return;
    }
    ++e.handled;
}

void RichEditbox::onTextChanged(WindowEventArgs& e) {
    // The cache is dropped first, on the nested path as well.
    d_caretStops.reset();
    const String& text = getText();
    if (text.empty() || text[text.length() - 1] != '\n') {
        // The text always ends with "\n"; the nested call does the rest (one event).
        setText(text + LineBreakChars);
        return;
    }
    Window::onTextChanged(e);
    const size_t length = text.length();
    // A selection reaching past the new end is cleared.
    if (d_selectionEnd > length) setSelection(0, 0);
    // The text-to-render index mapping changes with the text, so the renderer's selection and
    // caret are mapped again.
    if (FalagardRichEditbox* r = renderer()) {
        r->setSelection(r->textIndexToRenderIndex(d_selectionStart), r->textIndexToRenderIndex(d_selectionEnd));
        r->setCaretIndex(r->textIndexToRenderIndex(d_caratPos));
    }
    // Formatting before the caret checks, so the scroll and clamp use the new layout.
    formatText();
    // For example, deleting down to "a\n" with the caret at 5 moves it to 1.
    if (d_caratPos > length - 1)
        setCaratIndex(length - 1);
    else
        ensureCaratIsVisible();
    ++e.handled;
}

void RichEditbox::onSized(ElementEventArgs& e) {
    // A size change can change the wrap width, so the text is reformatted first.
    formatText();
    Window::onSized(e);
    ++e.handled;
}

void RichEditbox::onFontChanged(WindowEventArgs& e) {
    Window::onFontChanged(e);
    // Line extents depend on the font, so the text is reformatted after the base handler.
    formatText();
}

bool RichEditbox::handle_scrollChange(const EventArgs&) {
    // Returns true so the scroll event counts as handled.
    invalidate();
    return true;
}

// ---- events ---------------------------------------------------------------------------

void RichEditbox::onReadOnlyChanged(WindowEventArgs& e) { fireEvent(EventReadOnlyModeChanged, e, EventNamespace); }
void RichEditbox::onWordWrapModeChanged(WindowEventArgs& e) { fireEvent(EventWordWrapModeChanged, e, EventNamespace); }
void RichEditbox::onMaximumTextLengthChanged(WindowEventArgs& e) {
    fireEvent(EventMaximumTextLengthChanged, e, EventNamespace);
}
void RichEditbox::onCaratMoved(WindowEventArgs& e) {
    // A caret move invalidates the box so the caret is redrawn at its new place.
    invalidate();
    fireEvent(EventCaratMoved, e, EventNamespace);
}
void RichEditbox::onTextSelectionChanged(WindowEventArgs& e) {
    // A selection change invalidates the box so the selection brush is redrawn.
    invalidate();
    fireEvent(EventTextSelectionChanged, e, EventNamespace);
}
void RichEditbox::onEditboxFullEvent(WindowEventArgs& e) { fireEvent(EventEditboxFull, e, EventNamespace); }
void RichEditbox::onVertScrollbarModeChanged(WindowEventArgs& e) {
    invalidate();
    fireEvent(EventVertScrollbarModeChanged, e, EventNamespace);
}
void RichEditbox::onHorzScrollbarModeChanged(WindowEventArgs& e) {
    invalidate();
    fireEvent(EventHorzScrollbarModeChanged, e, EventNamespace);
}

}  // namespace CEGUI
