// Text drawing of the rich-text extensions: glyph runs with an optional underline, the
// outlined variant every text and link piece draws with, the process-wide image set of
// the markup's "an" tag, and the window lookup and substring helpers with this
// program's error texts.
#pragma once

#include <CEGUI/CEGUI.h>

#include <cstddef>

namespace xcegui {

// Image drawn under each glyph of underlined text ("Set/Name" in the ImageManager).
extern const CEGUI::String kUnderlineImageName;          // "TarvexLook/UnderLine"
// Name prefix of the images of the global image set: image N is "__qoz_globalImageset__/N".
extern const CEGUI::String kGlobalImagesetName;          // "__qoz_globalImageset__"
// At most this many images are loaded from files into the global image set.
inline constexpr size_t kMaxGlobalImages = 256;

// Colours of the outline copies: the first (left) copy is this dark red, the others black;
// all take the alpha of the top-left colour of the text's colours.
inline constexpr float kOutlineRed = 0.0588f;
inline constexpr float kOutlineGreen = 0.02353f;

// Draws a glyph run of `font`: each code point with a glyph is drawn at the pen, and the
// pen moves by its advance (plus spaceExtra after a space); code points without a glyph
// are skipped. With `underline`, each glyph also gets a 2-pixel piece of the underline
// image 2 pixels below the baseline, 2 pixels wider than the glyph's image. When the
// underline image is not defined the text is drawn without underline (logged once).
void drawText(const CEGUI::Font& font, CEGUI::GeometryBuffer& buffer, const CEGUI::String& text,
              const CEGUI::Vector2f& position, const CEGUI::Rectf* clipRect,
              const CEGUI::ColourRect& colours, float spaceExtra = 0.0f, float xScale = 1.0f,
              float yScale = 1.0f, bool underline = false);

// drawText with a one-pixel shadow: four copies at (-1, 0), (+1, 0), (0, -1), (0, +1)
// in the outline colours, then the text itself in `colours`.
void drawTextOutlined(const CEGUI::Font& font, CEGUI::GeometryBuffer& buffer,
                      const CEGUI::String& text, const CEGUI::Vector2f& position,
                      const CEGUI::Rectf* clipRect, const CEGUI::ColourRect& colours,
                      float spaceExtra = 0.0f, float xScale = 1.0f, float yScale = 1.0f,
                      bool underline = false);

// The underline image, or null while it is not defined.
const CEGUI::Image* underlineImage();

// Whether `name` may name an image file of the global image set: a plain file name in
// the resource group's folder (no separator, no "..", no drive, not absolute, no NUL).
bool isSafeImageFileName(const CEGUI::String& name);

// Image `name` of the global image set: the one already defined, or a new one covering
// the whole texture decoded from the image file `name` of the default resource group.
// Null (and logged) when the name is refused or kMaxGlobalImages images were already
// loaded; a CEGUI::FileIOException when the file cannot be read or decoded (see
// loadGlobalImage).
const CEGUI::Image* getGlobalImage(const CEGUI::String& name);
// The image of the global image set for `name` when it is loaded already, else null;
// never loads, logs or throws.
const CEGUI::Image* findGlobalImage(const CEGUI::String& name);

// What loadGlobalImage found: the image, or why there is none (a text for the log).
struct GlobalImageLoad {
    enum Fault { None, Name, Full, File };
    const CEGUI::Image* image = nullptr;
    Fault fault = None;
    const char* why = nullptr;
};
// getGlobalImage without logging or throwing. The file's bytes are read once: by this
// process where the library's default resource provider would read them (in the folder
// of the image sets' default resource group, that of the provider when none is set; a
// FIFO is not waited on, a file of more than kMaxImageFileBytes is not read), or by the
// resource provider when it is one of its own. Their header is checked (readImageHeader),
// and only bytes it passes are decoded: a JPEG's by decodeJpeg, whose pixels the
// renderer is given as the texture; a PNG's or TGA's by the library's image codec,
// those same bytes.
GlobalImageLoad loadGlobalImage(const CEGUI::String& name);

// The first window named `name`; throws CEGUI::UnknownObjectException with this
// program's text when there is none.
CEGUI::Window* getWindow(const CEGUI::String& name);

// str.substr(start, length), throwing std::out_of_range with this program's text
// (which carries the string in the system code page) when start is past the end.
CEGUI::String substr(const CEGUI::String& str, size_t start, size_t length = CEGUI::String::npos);

// Logs through the library's logger when there is one.
void logEvent(const CEGUI::String& message);

} // namespace xcegui
