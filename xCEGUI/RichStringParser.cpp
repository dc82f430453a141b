/*
 * Turns markup text into a CEGUI RenderedString. Plain text, split at newlines, becomes text
 * pieces in the current font, colours, padding and alignment. Each bracketed control string goes
 * either to the base parser's tag handlers, which change that state or add image pieces, or to
 * this parser's link and an-image handlers. Link tags produce RenderedStringLinkComponent pieces
 * tied to an owner window; an-image tags add images obtained through getGlobalImage. Image
 * definedness and loaded images are cached only within one parse, and problems go to a LogOnce
 * reported at the end of each parse.
 */
#include "xCEGUI/RichStringParser.h"

#include "xCEGUI/LinkComponent.h"
#include "xCEGUI/RichTextComponent.h"
#include "xCEGUI/TextDrawing.h"

#include <algorithm>
#include <cmath>

namespace xcegui {

const CEGUI::String RichStringParser::NlLinkTagName("nl");
const CEGUI::String RichStringParser::IlLinkTagName("il");
const CEGUI::String RichStringParser::WlLinkTagName("wl");
const CEGUI::String RichStringParser::TlLinkTagName("tl");
const CEGUI::String RichStringParser::ClLinkTagName("cl");
const CEGUI::String RichStringParser::HlLinkTagName("hl");
const CEGUI::String RichStringParser::Hl2LinkTagName("hl2");
const CEGUI::String RichStringParser::UlLinkTagName("ul");
const CEGUI::String RichStringParser::BlLinkTagName("bl");
const CEGUI::String RichStringParser::SlLinkTagName("sl");
const CEGUI::String RichStringParser::AnImageTagName("an");

namespace {

// Splits link tag values into data and shown text; the link data's own fields use ':' instead.
const CEGUI::String kFieldDelimiter(";");
const size_t npos = CEGUI::String::npos;

} // namespace

CEGUI::String imageNameFromMarkup(const CEGUI::String& value) {
    // "set:X image:Y": the set runs to the first blank, the image follows "image:".
    static const CEGUI::String set("set:"), image("image:");
    // Example: "set:Icons image:Sword" becomes "Icons/Sword". A value not in this form is returned
    // unchanged.
    if (value.compare(0, set.length(), set) != 0) return value;
    const size_t blank = value.find(' ', set.length());
    if (blank == npos) return value;
    const size_t img = value.find(image, blank);
    if (img == npos) return value;
    return value.substr(set.length(), blank - set.length()) + "/" +
           value.substr(img + image.length());
}

void limitMarkupMetrics(CEGUI::Rectf& padding, CEGUI::Sizef& imageSize) {
    const auto limit = [](float& v) {
        // NaN or infinity becomes 0; other values are held between 0 and kMaxMarkupPixels, so
        // negative padding becomes 0.
        v = std::isfinite(v) ? std::clamp(v, 0.0f, kMaxMarkupPixels) : 0.0f;
    };
    limit(padding.d_min.d_x);
    limit(padding.d_min.d_y);
    limit(padding.d_max.d_x);
    limit(padding.d_max.d_y);
    limit(imageSize.d_width);
    limit(imageSize.d_height);
}

// Runs at the start of every parse, so one string's formatting tags never carry into the next.
void RichStringParser::initialiseDefaultState() {
    d_padding = CEGUI::Rectf(0, 0, 0, 0);
    d_colours = d_initialColours;
    d_fontName = d_initialFontName;
    d_imageSize = CEGUI::Sizef(0, 0);
    d_vertAlignment = CEGUI::VF_BOTTOM_ALIGNED;
    d_aspectLock = false;
}

CEGUI::RenderedString RichStringParser::parse(const CEGUI::String& input,
                                              const CEGUI::Font* initialFont,
                                              const CEGUI::ColourRect* initialColours) {
    // Uses the owner stored in the parser; with a null owner, link tags add nothing.
    return parse(input, initialFont, initialColours, d_owner);
}

CEGUI::RenderedString RichStringParser::parse(const CEGUI::String& input,
                                              const CEGUI::Font* initialFont,
                                              const CEGUI::ColourRect* initialColours,
                                              CEGUI::Window* owner) {
    // Tag handlers are set up on the first parse only.
    if (!d_initialised) initialiseTagHandlers();
    initialiseDefaultState();
    // Images defined or loaded since the last parse are seen again.
    d_imagesDefined.clear();
    // Loaded images are forgotten here too, so each parse asks getGlobalImage again.
    d_anImages.clear();
    // A font or colours given by the caller replace the defaults for this parse only.
    if (initialFont) d_fontName = initialFont->getName();
    if (initialColours) d_colours = *initialColours;

    CEGUI::RenderedString rs;
    // The pending text grows geometrically (the library's String grows to the exact
    // length on every append, which made a run of escapes quadratic).
    CEGUI::String pending;
    const auto take = [&input, &pending](size_t from, size_t to) {
        if (to <= from) return;
        const size_t need = pending.length() + (to - from) + 1;
        // Example: capacity 100 and need 101 reserves 200, so a long run of single-character
        // appends copies the text only a logarithmic number of times.
        if (need > pending.capacity()) pending.reserve(std::max(need, 2 * pending.capacity()));
        pending.append(input, from, to - from);
    };
    const auto flush = [this, &rs, &pending] {
        appendRenderedText(rs, pending);
        pending.clear();
    };
    const size_t length = input.length();
    size_t p = 0;
    while (p < length) {
        const size_t s = input.find('[', p);
        if (s == npos) {
            take(p, length);
            break;
        }
        // Only a backslash directly before the bracket, within the text not yet taken, escapes it.
        // Example: "a\[b]" gives the text "a[b]", with the backslash dropped and no tag parsed.
        if (s > p && input[s - 1] == '\\') {
            // An escaped bracket is plain text; the pending text goes on.
            take(p, s - 1);
            take(s, s + 1);  // the "[" itself
            p = s + 1;
            continue;
        }
        take(p, s);
        const size_t e = input.find(']', s);
        // An unclosed bracket and everything after it stay as plain text.
        if (e == npos) {
            take(s, length);
            break;
        }
        // Pending text becomes pieces before the tag runs, so it keeps the formatting in force
        // before that tag.
        flush();
        // Brackets do not nest: the first ']' after '[' ends the control string.
        processControlString(rs, input.substr(s + 1, e - s - 1), owner);
        p = e + 1;
    }
    // Also the text pending after an escaped bracket at the very end.
    flush();
    // Once per parse, the log states how many repeated problems it has left out.
    d_log.report();
    return rs;
}

void RichStringParser::appendRenderedText(CEGUI::RenderedString& rs,
                                          const CEGUI::String& text) const {
    size_t at = 0;
    while (at < text.length()) {
        // Each newline becomes a line break, and empty segments yield no piece: "a\n\nb" gives
        // "a", two breaks, then "b".
        const size_t nl = text.find('\n', at);
        const size_t end = nl == npos ? text.length() : nl;
        if (end > at) {
            RichTextComponent piece(text.substr(at, end - at), d_fontName);
            piece.setPadding(d_padding);
            piece.setColours(d_colours);
            piece.setVerticalFormatting(d_vertAlignment);
            piece.setAspectLock(d_aspectLock);
            rs.appendComponent(piece);
        }
        if (nl == npos) break;
        rs.appendLineBreak();
        at = nl + 1;
    }
}

void RichStringParser::processControlString(CEGUI::RenderedString& rs,
                                            const CEGUI::String& control) {
    processControlString(rs, control, d_owner);
}

bool RichStringParser::splitControlString(const CEGUI::String& control, CEGUI::String& name,
                                          CEGUI::String& value) {
    // A control string without '=' is ignored by the caller.
    const size_t q = control.find('=');
    if (q == npos) return false;
    name = control.substr(0, q);
    // The value lies between the first quote after "=" and the next quote after the
    // character following it; without a quote after "=", it is the control string up
    // to its first quote from its second character on.
    const size_t a = control.find('\'', q + 1);
    const size_t start = a == npos ? 0 : a + 1;
    const size_t b = control.find('\'', a == npos ? 1 : a + 2);
    // Example: "colour='FF00FF00'" gives name "colour" and value "FF00FF00". "padding=l:1", with
    // no quote, gives the whole control string "padding=l:1" as its value.
    value = control.substr(start, b == npos ? npos : b - start);
    return true;
}

void RichStringParser::processControlString(CEGUI::RenderedString& rs,
                                            const CEGUI::String& control, CEGUI::Window* owner) {
    CEGUI::String name, value;
    if (!splitControlString(control, name, value)) return;
    const auto handler = d_tagHandlers.find(name);
    if (handler != d_tagHandlers.end()) {
        // Image names in "set:X image:Y" form become "X/Y" before the definedness check.
        if (name == ImageTagName) handleImageTag(rs, imageNameFromMarkup(value), handler->second);
        else (this->*(handler->second))(rs, value);
        // The stock handlers can store any float, so padding and image size are clamped after each
        // of them.
        limitMarkupMetrics(d_padding, d_imageSize);
        return;
    }
    // A name that matches neither a stock handler nor a link tag is ignored without logging.
    if (name == NlLinkTagName) handleNlLink(rs, value, owner);
    else if (name == IlLinkTagName) handleIlLink(rs, value, owner);
    else if (name == WlLinkTagName) handleWlLink(rs, value, owner);
    else if (name == TlLinkTagName) handleTlLink(rs, value, owner);
    else if (name == ClLinkTagName) handleClLink(rs, value, owner);
    else if (name == HlLinkTagName) handleHlLink(rs, value, owner);
    else if (name == Hl2LinkTagName) handleHl2Link(rs, value, owner);
    else if (name == UlLinkTagName) handleUlLink(rs, value, owner);
    else if (name == BlLinkTagName) handleBlLink(rs, value, owner);
    else if (name == SlLinkTagName) handleSlLink(rs, value, owner);
    else if (name == AnImageTagName) handleAnImage(rs, value, owner);
}

void RichStringParser::appendLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                  CEGUI::Window* owner, int type, bool whole,
                                  const char* suffix) {
    // Without an owner window a link cannot be registered or hovered, so the tag adds nothing, not
    // even its text.
    if (!owner) return;
    CEGUI::String data, text;
    if (whole) {
        // Whole-value links (nl) show their value and use it as data, and take the current
        // colours, which type 1 draws in.
        data = text = value;
    } else {
        // Example: "item42;Sword" gives data "item42" and text "Sword"; "item42" alone leaves the
        // text empty. For cl links "cl" is then appended, so "abc;Name" has data "abccl" and a
        // registry record apart from other links with data "abc".
        data = CEGUI::TextUtils::getNextWord(value, 0, kFieldDelimiter);
        if (value.length() > data.length())
            text = CEGUI::TextUtils::getNextWord(value, data.length() + 1, kFieldDelimiter);
        // (The library's append of an empty C string to an empty String computes a
        // pointer before its buffer.)
        if (*suffix) data += suffix;
    }
    RenderedStringLinkComponent piece(text, d_fontName);
    piece.setPadding(d_padding);
    piece.setVerticalFormatting(d_vertAlignment);
    piece.setAspectLock(d_aspectLock);
    if (whole) piece.setColours(d_colours);
    piece.setLinkData(data);
    piece.setLinkType(type);
    piece.setOwnerWindow(owner);
    rs.appendComponent(piece);
}

// Tags map to types as nl 1, il 2, wl 3, tl 4, hl 5, ul 6, bl 7, sl 8, cl 9, hl2 10. The type
// chooses colour, blinking (3) and underline in the link piece.
void RichStringParser::handleNlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 1, true);
}
void RichStringParser::handleIlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 2, false);
}
void RichStringParser::handleWlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 3, false);
}
void RichStringParser::handleTlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 4, false);
}
void RichStringParser::handleClLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 9, false, "cl");
}
void RichStringParser::handleHlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 5, false);
}
void RichStringParser::handleHl2Link(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                     CEGUI::Window* owner) {
    appendLink(rs, value, owner, 10, false);
}
void RichStringParser::handleUlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 6, false);
}
void RichStringParser::handleBlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 7, false);
}
void RichStringParser::handleSlLink(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                    CEGUI::Window* owner) {
    appendLink(rs, value, owner, 8, false);
}

void RichStringParser::handleImageTag(CEGUI::RenderedString& rs, const CEGUI::String& imageName,
                                      void (CEGUI::BasicRenderedStringParser::*stock)(CEGUI::RenderedString&,
                                                                                     const CEGUI::String&)) {
    // Each name is looked up once per parse; an empty name keeps true and skips the lookup.
    auto [it, fresh] = d_imagesDefined.try_emplace(imageName, true);
    if (fresh && !imageName.empty()) {
        it->second = CEGUI::ImageManager::getSingleton().isDefined(imageName);
        // An undefined image is logged through LogOnce, so reparsing the same text does not repeat
        // the line. The stock handler is then given an empty name instead.
        if (!it->second)
            logOnce("xcegui: image '" + imageName + "' is not defined; an empty image piece stands for it");
    }
    (this->*stock)(rs, it->second ? imageName : CEGUI::String());
}

const CEGUI::Image* RichStringParser::anImage(const CEGUI::String& fileName) {
    const auto it = d_anImages.find(fileName);
    if (it != d_anImages.end()) return it->second;
    const CEGUI::Image* image = loadAnImage(fileName);
    // Null results are cached too, so a file that fails to load is tried once per parse.
    d_anImages.emplace(fileName, image);
    return image;
}

const CEGUI::Image* RichStringParser::loadAnImage(const CEGUI::String& fileName) {
    return getGlobalImage(fileName);
}

void RichStringParser::handleAnImage(CEGUI::RenderedString& rs, const CEGUI::String& value,
                                     CEGUI::Window*) {
    const CEGUI::Image* image = anImage(value);
    // A file that did not load adds no piece.
    if (!image) return;
    appendImage(rs, image);
}

void RichStringParser::appendImage(CEGUI::RenderedString& rs, const CEGUI::Image* image) const {
    CEGUI::RenderedStringImageComponent piece(image);
    piece.setPadding(d_padding);
    piece.setVerticalFormatting(d_vertAlignment);
    // Uses the size set by the last image-size tag, or 0 by 0 when none was given in this parse.
    piece.setSize(d_imageSize);
    piece.setAspectLock(d_aspectLock);
    rs.appendComponent(piece);
}

} // namespace xcegui
