// Window renderer "Falagard/RichEditbox" of the rich edit box.
//
// Lays the edit box's text out as the window's rendered string (the rich markup,
// parsed with the edit box as the owner of its links) through one formatter of the
// chosen horizontal formatting, keeps caret and selection in caret units of that
// rendered string, maps window-text indices to those units, sizes the scrollbars from
// the formatted extent and draws frame, selection, text and caret.
//
// Look requirements (those of the library's multi-line edit box, so the TaharezLook
// "MultiLineEditbox" look serves): state imagery "Enabled", "ReadOnly", "Disabled";
// named areas "TextArea", "TextAreaHScroll", "TextAreaVScroll", "TextAreaHVScroll";
// imagery section "Caret"; optional colour properties "NormalTextColour",
// "SelectedTextColour", "ActiveSelectionColour", "InactiveSelectionColour"; child
// scrollbars "__auto_vscrollbar__" and "__auto_hscrollbar__".
#pragma once

#include "xCEGUI/CaretQueries.h"

#include <CEGUI/ColourRect.h>
#include <CEGUI/FormattedRenderedString.h>
#include <CEGUI/WindowRenderer.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace CEGUI {

class RichEditbox;
class Scrollbar;

class FalagardRichEditbox : public WindowRenderer {
public:
    static const String TypeName;  // "Falagard/RichEditbox"
    static const String UnselectedTextColourPropertyName;     // "NormalTextColour"
    static const String SelectedTextColourPropertyName;       // "SelectedTextColour"
    static const String ActiveSelectionColourPropertyName;    // "ActiveSelectionColour"
    static const String InactiveSelectionColourPropertyName;  // "InactiveSelectionColour"
    static const float DefaultCaretBlinkTimeout;              // 0.66

    // Horizontal formatting values (texts in horzFormattingText).
    enum HorzFormatting {
        LeftAligned, RightAligned, HorzCentred, HorzJustified,
        WordWrapLeftAligned, WordWrapRightAligned, WordWrapCentred, WordWrapJustified
    };
    enum VertFormatting { TopAligned, VertCentred, BottomAligned };

    explicit FalagardRichEditbox(const String& type);
    ~FalagardRichEditbox() override;

    // Window-text index to caret units of the rendered text.
    size_t textIndexToRenderIndex(size_t index) const;
    // Caret units back to the window-text index of that caret stop.
    size_t renderIndexToTextIndex(size_t index) const;

    void setCaretIndex(size_t index);
    void setSelection(size_t start, size_t end);
    size_t getCaretIndex() const { return d_caretPos; }
    // Which row the caret stands on when its index is at a wrapped cut (the end of one
    // row and the start of the next); the caret is drawn there.
    void setCaretAffinity(xcegui::CaretAffinity affinity);
    xcegui::CaretAffinity getCaretAffinity() const { return d_caretAffinity; }
    size_t getSelectionStart() const { return d_selectionStart; }
    size_t getSelectionEnd() const { return d_selectionEnd; }

    size_t getLineNumberFromIndex(size_t renderIndex) const;
    float getFormattedHeight() const;
    // Caret position (relative to the text's top-left), line height and caret count of
    // the formatted text; the formatter is formatted for the current area first.
    Vector2f getCaretPosition(size_t renderIndex) const;
    float getLineHeightAt(size_t renderIndex) const;
    size_t getCharacterCount() const;
    // Line, position and line height of a caret at a rendered index on the side of a
    // wrapped cut that `affinity` names.
    xcegui::CaretPlace getCaretPlace(size_t renderIndex, xcegui::CaretAffinity affinity) const;
    // Rendered index under a point given in window coordinates (scrolling applied).
    // `affinity`, when given, receives the side of a wrapped cut the point is on: the
    // end of the row when the point lies on the upper row (right of its last glyph).
    size_t getRenderIndexAtPoint(const Vector2f& windowPoint, xcegui::CaretAffinity* affinity = nullptr) const;
    // Whether the horizontal formatting wraps lines: such a layout is never scrolled
    // sideways (the text is cut to the area's width).
    bool isWordWrapLayout() const { return d_horzFormatting >= WordWrapLeftAligned; }
    // Top-left of the formatted text in window coordinates (text area, vertical
    // formatting and scroll positions applied).
    Vector2f getTextOrigin() const;

    void setupStringFormatter();
    // Formats the rendered string to an area size (with a window; builds the formatter
    // when there is none).
    void format(const Sizef& area);
    // Formats to the current text area when the text or the area changed since the last
    // formatting. The edit box calls it before it reads caret positions.
    void updateFormatting() const;
    Sizef getDocumentExtent(const Rectf& area);
    void configureScrollbars();

    int getHorzFormatting() const { return d_horzFormatting; }
    void setHorzFormatting(int formatting);
    int getVertFormatting() const { return d_vertFormatting; }
    void setVertFormatting(int formatting);
    bool isVertScrollbarEnabled() const { return d_vertScrollbarEnabled; }
    bool isHorzScrollbarEnabled() const { return d_horzScrollbarEnabled; }
    void setVertScrollbarEnabled(bool setting);
    void setHorzScrollbarEnabled(bool setting);
    const ColourRect& getTextColours() const { return d_textColours; }
    void setTextColours(const ColourRect& colours);

    bool isCaretBlinkEnabled() const { return d_blinkCaret; }
    float getCaretBlinkTimeout() const { return d_caretBlinkTimeout; }
    void setCaretBlinkEnabled(bool enable);
    void setCaretBlinkTimeout(float seconds);
    // Whether the caret is drawn in the current blink phase.
    bool isCaretShown() const { return d_showCaret; }

    Scrollbar* getVertScrollbar() const;
    Scrollbar* getHorzScrollbar() const;
    Rectf getTextRenderArea() const;

    // The formatter (null until first needed).
    const FormattedRenderedString* getFormatter() const { return d_formatter.get(); }

    static String horzFormattingText(int formatting);
    static int horzFormattingFromText(const String& text);
    static String vertFormattingText(int formatting);
    static int vertFormattingFromText(const String& text);

    void render() override;
    void update(float elapsed) override;

    // Whether a link drawn in the last render would now be drawn with another hover
    // state, the cursor being at `windowPoint` (window coordinates): the box caches its
    // drawing, so it redraws only when this is true.
    bool linkHoverChanged(const Vector2f& windowPoint) const;

protected:
    void onAttach() override;
    void onDetach() override;

private:
    RichEditbox& box() const;
    void cacheCaretImagery(const Rectf& textArea);
    void cacheSelection(const Rectf& textArea, const Vector2f& origin);
    ColourRect lookColour(const String& property) const;

    bool d_blinkCaret = false;
    float d_caretBlinkTimeout;
    float d_caretBlinkElapsed = 0.0f;
    bool d_showCaret = true;
    size_t d_caretPos = 0;
    xcegui::CaretAffinity d_caretAffinity = xcegui::CaretAffinity::StartOfRow;
    size_t d_selectionStart = 0;
    size_t d_selectionEnd = 0;
    mutable std::unique_ptr<FormattedRenderedString> d_formatter;
    mutable bool d_formatted = false;
    int d_horzFormatting = LeftAligned;
    int d_vertFormatting = VertCentred;
    ColourRect d_textColours;
    bool d_vertScrollbarEnabled = false;
    bool d_horzScrollbarEnabled = false;
    // Areas of the links drawn in the last render and whether each was hovered.
    std::vector<std::pair<Rectf, bool>> d_linkAreas;
    // What the formatter was last formatted for.
    mutable String d_formattedText;
    mutable Sizef d_formattedArea{-1.0f, -1.0f};
    mutable const Font* d_formattedFont = nullptr;
};

}  // namespace CEGUI
