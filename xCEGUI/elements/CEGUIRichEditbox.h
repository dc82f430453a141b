// Rich edit box: a multi-line edit box whose text may hold rich-text markup (links,
// inline images, colours).
//
// It behaves as the library's multi-line edit box (members, line formatting,
// scrollbars, events, properties, keyboard and mouse editing with selection) with these
// differences: a single-line setting; caret and selection are also handed to the window
// renderer in caret units of the rendered text; line lookup and caret scrolling go
// through the renderer's formatter; a read-only box never scrolls to the caret; the
// scrollbars' document height is the rendered text's.
//
// Caret and selection are indices into the window text (markup included). Editing keeps
// them on caret stops: the caret moves over a whole control string at once (a link or
// an image is one step, a colour tag none), and Backspace and Delete remove a whole link
// or image. The text always ends with "\n", so the caret ends at length - 1, which is
// also the rendered text's last caret unit.
#pragma once

#include <CEGUI/Window.h>

#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/elements/xRichEditboxParser.h"
#include "xCEGUI/elements/xRichTextIndex.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace CEGUI {

class Scrollbar;
class FalagardRichEditbox;

class RichEditbox : public Window {
public:
    static const String WidgetTypeName;  // "CEGUI/RichEditbox"
    static const String EventNamespace;  // "RichEditbox"

    static const String EventReadOnlyModeChanged;       // "ReadOnlyChanged"
    static const String EventWordWrapModeChanged;       // "WordWrapModeChanged"
    static const String EventMaximumTextLengthChanged;  // "MaximumTextLengthChanged"
    static const String EventCaratMoved;                // "CaratMoved"
    static const String EventTextSelectionChanged;      // "TextSelectionChanged"
    static const String EventEditboxFull;               // "EditboxFullEvent"
    static const String EventVertScrollbarModeChanged;  // "VertScrollbarModeChanged"
    static const String EventHorzScrollbarModeChanged;  // "HorzScrollbarModeChanged"

    static const String LineBreakChars;      // "\n"
    static const String VertScrollbarName;   // "__auto_vscrollbar__"
    static const String HorzScrollbarName;   // "__auto_hscrollbar__"

    // One formatted line of the raw window text (markup measured as plain text).
    struct LineInfo {
        size_t d_startIdx;
        size_t d_length;
        float d_extent;
    };
    using LineList = std::vector<LineInfo>;

    RichEditbox(const String& type, const String& name);
    ~RichEditbox() override;

    void initialiseComponents() override;

    bool hasInputFocus() const { return isActive(); }
    bool isReadOnly() const { return d_readOnly; }
    bool isSingleLine() const { return d_singleLine; }
    size_t getCaratIndex() const { return d_caratPos; }
    size_t getSelectionStartIndex() const;
    size_t getSelectionEndIndex() const;
    size_t getSelectionLength() const { return d_selectionEnd - d_selectionStart; }
    size_t getMaxTextLength() const { return d_maxTextLen; }
    bool isWordWrapped() const { return d_wordWrap; }
    bool isVertScrollbarAlwaysShown() const { return d_forceVertScroll; }
    bool isHorzScrollbarAlwaysShown() const { return d_forceHorzScroll; }
    const Image* getSelectionBrushImage() const { return d_selectionBrush; }
    const LineList& getFormattedLines() const { return d_lines; }
    float getWidestLineExtent() const { return d_widestExtent; }

    Scrollbar* getVertScrollbar() const;
    Scrollbar* getHorzScrollbar() const;

    // The window renderer's text area; throws InvalidRequestException without one.
    Rectf getTextRenderArea() const;
    // Formatted line (of the rendered text) holding a window-text index.
    size_t getLineNumberFromIndex(size_t index) const;

    void setReadOnly(bool setting);
    void setSingleLine(bool setting);
    void setCaratIndex(size_t carat_pos);
    void setSelection(size_t start_pos, size_t end_pos);
    void setMaxTextLength(size_t max_len);
    void setWordWrapping(bool setting);
    void setShowVertScrollbar(bool setting);
    void setShowHorzScrollbar(bool setting);
    void setSelectionBrushImage(const Image* image);
    void ensureCaratIsVisible();

    // Formats the raw text into the own line list, then configures the scrollbars.
    void formatText();
    void configureScrollbars();

    // Window-text index under a screen position.
    size_t getTextIndexFromPosition(const Vector2f& pt) const;

    bool performCopy(Clipboard& clipboard) override;
    bool performCut(Clipboard& clipboard) override;
    bool performPaste(Clipboard& clipboard) override;

protected:
    FalagardRichEditbox* renderer() const;

    void clearSelection();
    void eraseSelectedText(bool modify_text = true);
    // Inserts text at the caret (replacing the selection); false when the box is full.
    bool insertText(const String& text);
    // A caret index with the side of a wrapped cut it stands on (see
    // xcegui::CaretAffinity): the end of the upper row or the start of the lower one.
    struct CaratSpot {
        size_t index;
        xcegui::CaretAffinity affinity = xcegui::CaretAffinity::StartOfRow;
    };
    // Sets the caret and the row it stands on (setCaratIndex: where text typed there is
    // drawn). A change of the row alone moves the drawn caret but fires no event.
    void placeCarat(CaratSpot spot);
    // Sets the caret; with extend, the selection grows from its anchor to the caret.
    void moveCarat(CaratSpot spot, bool extend);

    void handleBackspace();
    void handleDelete();
    void handleCharLeft(uint sysKeys);
    void handleWordLeft(uint sysKeys);
    void handleCharRight(uint sysKeys);
    void handleWordRight(uint sysKeys);
    void handleDocHome(uint sysKeys);
    void handleDocEnd(uint sysKeys);
    void handleLineHome(uint sysKeys);
    void handleLineEnd(uint sysKeys);
    void handleLineUp(uint sysKeys);
    void handleLineDown(uint sysKeys);
    void handleNewLine(uint sysKeys);
    void handlePageUp(uint sysKeys);
    void handlePageDown(uint sysKeys);

    bool handle_scrollChange(const EventArgs& args);
    bool validateWindowRenderer(const WindowRenderer* renderer) const override;

    virtual void onReadOnlyChanged(WindowEventArgs& e);
    virtual void onWordWrapModeChanged(WindowEventArgs& e);
    virtual void onMaximumTextLengthChanged(WindowEventArgs& e);
    virtual void onCaratMoved(WindowEventArgs& e);
    virtual void onTextSelectionChanged(WindowEventArgs& e);
    virtual void onEditboxFullEvent(WindowEventArgs& e);
    virtual void onVertScrollbarModeChanged(WindowEventArgs& e);
    virtual void onHorzScrollbarModeChanged(WindowEventArgs& e);

    void onMouseButtonDown(MouseEventArgs& e) override;
    void onMouseButtonUp(MouseEventArgs& e) override;
    void onMouseDoubleClicked(MouseEventArgs& e) override;
    void onMouseTripleClicked(MouseEventArgs& e) override;
    void onMouseMove(MouseEventArgs& e) override;
    void onMouseLeaves(MouseEventArgs& e) override;
    void onCaptureLost(WindowEventArgs& e) override;
    void onCharacter(KeyEventArgs& e) override;
    void onKeyDown(KeyEventArgs& e) override;
    void onTextChanged(WindowEventArgs& e) override;
    void onSized(ElementEventArgs& e) override;
    void onMouseWheel(MouseEventArgs& e) override;
    void onFontChanged(WindowEventArgs& e) override;

    // Members in the library's order, the single-line flag added after read-only.
    bool d_readOnly = false;
    bool d_singleLine = false;
    size_t d_maxTextLen = 1073741824;
    size_t d_caratPos = 0;
    size_t d_selectionStart = 0;
    size_t d_selectionEnd = 0;
    bool d_dragging = false;
    size_t d_dragAnchorIdx = 0;
    bool d_wordWrap = true;
    LineList d_lines;
    float d_widestExtent = 0.0f;
    bool d_forceVertScroll = false;
    bool d_forceHorzScroll = false;
    const Image* d_selectionBrush = nullptr;
    // Parses the text with this box as the owner of its links.
    xcegui::RichEditboxParser d_parser;

private:
    // Adds the own lines of one paragraph (starting at paraStart of the text) cut to
    // areaWidth, in one pass over it.
    void wrapParagraph(const Font& font, const String& para, size_t paraStart, float areaWidth);
    void addRichEditboxProperties();
    // Invalidates the box when a link it drew would now be drawn with another hover state.
    void redrawWhenLinkHoverChanges();
    // The stop of the rendered line start / end holding the caret, and the index one
    // line above / below (dy lines), through the renderer.
    CaratSpot lineEdgeIndex(bool end) const;
    CaratSpot verticalMoveIndex(float dy) const;
    // The caret spot under a screen position (the index as getTextIndexFromPosition).
    CaratSpot caratSpotAt(const Vector2f& pt) const;
    // The caret's place in the rendered text, on the row it stands on.
    xcegui::CaretPlace caratPlace() const;
    // The caret stops of the current text, cut on first use after each text change,
    // so a word move or double click costs its word, not the whole text per step.
    const xcegui::CaretStops& caretStops() const;

    mutable std::optional<xcegui::CaretStops> d_caretStops;
};

}  // namespace CEGUI
