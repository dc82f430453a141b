// The markup parser of rich text: the library's markup (plain text with control strings
// in square brackets, its fourteen tags) with a stricter cut of control strings into
// name and value, and eleven added tags: ten link tags that append link pieces for the
// window that shows the string, and "an", an image of the global image set.
//
//   [nl='text']        link type 1, data and text the whole value, current colours
//   [il='data;text']   type 2      [wl=...] type 3   [tl=...] type 4   [cl=...] type 9
//   [hl=...] type 5    [hl2=...] type 10   [ul=...] type 6   [bl=...] type 7
//   [sl=...] type 8    ("cl" appends "cl" to the data)
//   [an='file.tga']    image "file.tga" of the global image set (loaded on first use)
//
// Link tags need an owner window; without one they and their text are dropped. Text
// pieces are outlined (RichTextComponent); a backslash before "[" makes it plain text.
// Each image name is looked up once per parse, however often the text names it; an
// "image" tag naming no defined image appends an empty image piece and is logged once
// per parser.
#pragma once

#include <CEGUI/CEGUI.h>

#include "xCEGUI/LogOnce.h"

#include <map>
#include <set>

namespace xcegui {

class RichStringParser : public CEGUI::BasicRenderedStringParser {
public:
    static const CEGUI::String NlLinkTagName;   // "nl"
    static const CEGUI::String IlLinkTagName;   // "il"
    static const CEGUI::String WlLinkTagName;   // "wl"
    static const CEGUI::String TlLinkTagName;   // "tl"
    static const CEGUI::String ClLinkTagName;   // "cl"
    static const CEGUI::String HlLinkTagName;   // "hl"
    static const CEGUI::String Hl2LinkTagName;  // "hl2"
    static const CEGUI::String UlLinkTagName;   // "ul"
    static const CEGUI::String BlLinkTagName;   // "bl"
    static const CEGUI::String SlLinkTagName;   // "sl"
    static const CEGUI::String AnImageTagName;  // "an"

    RichStringParser() = default;
    RichStringParser(const CEGUI::String& initialFont, const CEGUI::ColourRect& initialColours)
        : CEGUI::BasicRenderedStringParser(initialFont, initialColours) {}

    // The owner used when a window calls the three-argument parse (a window given this
    // parser through setCustomRenderedStringParser); null by default.
    void setOwnerWindow(CEGUI::Window* owner) { d_owner = owner; }
    CEGUI::Window* getOwnerWindow() const { return d_owner; }

    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours) override;
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours, CEGUI::Window* owner);

protected:
    void appendRenderedText(CEGUI::RenderedString& rs, const CEGUI::String& text) const override;
    void processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control) override;
    virtual void processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control,
                                      CEGUI::Window* owner);
    void initialiseDefaultState() override;

    void handleNlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleIlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleWlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleTlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleClLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleHlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleHl2Link(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleUlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleBlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleSlLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);
    void handleAnImage(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner);

    // Cuts a control string into name (everything before the first "=") and value;
    // false when it holds no "=".
    static bool splitControlString(const CEGUI::String& control, CEGUI::String& name,
                                   CEGUI::String& value);
    // Appends an image piece (none drawn for a null image) in the current state.
    void appendImage(CEGUI::RenderedString& rs, const CEGUI::Image* image) const;
    // The "an" image of a file name, looked up (and loaded) once per parse through
    // loadAnImage; null when there is none.
    const CEGUI::Image* anImage(const CEGUI::String& fileName);
    // Gets or loads the "an" image (getGlobalImage; its exceptions propagate).
    virtual const CEGUI::Image* loadAnImage(const CEGUI::String& fileName);
    // Logs a message the first time this parser meets it (see LogOnce); each parse
    // ends with the count of messages left out, when it grew.
    void logOnce(const CEGUI::String& message) { d_log(message); }
    LogOnce d_log{"xcegui"};

private:
    // The "image" tag: the stock handler, given an empty name for an image that is not
    // defined (an empty piece, without the exception and log entry of a failed lookup).
    void handleImageTag(CEGUI::RenderedString& rs, const CEGUI::String& imageName,
                        void (CEGUI::BasicRenderedStringParser::*stock)(CEGUI::RenderedString&,
                                                                       const CEGUI::String&));
    // Appends a link piece: `whole` takes the value as data and text, otherwise
    // "data;text"; suffix is appended to the data.
    void appendLink(CEGUI::RenderedString& rs, const CEGUI::String& value, CEGUI::Window* owner,
                    int type, bool whole, const char* suffix = "");

    CEGUI::Window* d_owner = nullptr;
    // Lookups of the running parse: "image" names (defined or not) and "an" file names.
    std::map<CEGUI::String, bool> d_imagesDefined;
    std::map<CEGUI::String, const CEGUI::Image*> d_anImages;
};

// Largest padding side and image dimension markup may give, in pixels.
inline constexpr float kMaxMarkupPixels = 4096.0f;

// Keeps a padding and an image size from markup where pieces are drawn where the caret
// and hit tests place them: a number that is not finite reads as 0, as a malformed one
// does, and each side and dimension is kept within 0..kMaxMarkupPixels (a negative
// padding would draw a piece over its neighbour and could make a line's width
// negative; an image size of 0 is the image's own size).
void limitMarkupMetrics(CEGUI::Rectf& padding, CEGUI::Sizef& imageSize);

// A library image text "set:X image:Y" as the ImageManager's name "X/Y"; other texts
// are returned as they are.
CEGUI::String imageNameFromMarkup(const CEGUI::String& value);

} // namespace xcegui
