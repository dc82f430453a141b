#include "xCEGUI/TextDrawing.h"

#include <stdexcept>
#include <string>

#include "dovo/xString.h"
#include "platform/os.h"

#include <typeinfo>

namespace xcegui {

const CEGUI::String kUnderlineImageName("TarvexLook/UnderLine");
const CEGUI::String kGlobalImagesetName("__qoz_globalImageset__");

namespace {

bool g_underlineMissingLogged = false;

// The path the default resource provider reads a file of a group from (a protected
// member, read through a member pointer taken in a derived scope).
struct ProviderPaths : CEGUI::DefaultResourceProvider {
    static constexpr CEGUI::String (CEGUI::DefaultResourceProvider::*finalFilename)(
        const CEGUI::String&, const CEGUI::String&) const = &ProviderPaths::getFinalFilename;
};

} // namespace

void logEvent(const CEGUI::String& message) {
    if (CEGUI::Logger* l = CEGUI::Logger::getSingletonPtr()) l->logEvent(message, CEGUI::Errors);
}

const CEGUI::Image* underlineImage() {
    CEGUI::ImageManager* im = CEGUI::ImageManager::getSingletonPtr();
    if (!im || !im->isDefined(kUnderlineImageName)) return nullptr;
    return &im->get(kUnderlineImageName);
}

void drawText(const CEGUI::Font& font, CEGUI::GeometryBuffer& buffer, const CEGUI::String& text,
              const CEGUI::Vector2f& position, const CEGUI::Rectf* clipRect,
              const CEGUI::ColourRect& colours, float spaceExtra, float xScale, float yScale,
              bool underline) {
    // The underline image is looked up only when a line is to be drawn, so a missing look
    // never stops plain text.
    const CEGUI::Image* line = nullptr;
    if (underline && !text.empty()) {
        line = underlineImage();
        if (!line && !g_underlineMissingLogged) {
            g_underlineMissingLogged = true;
            logEvent("xcegui::drawText: image '" + kUnderlineImageName +
                     "' is not defined; text is drawn without underline");
        }
    }
    const float baseY = position.d_y + font.getBaseline(yScale);
    CEGUI::Vector2f pen(position);
    for (size_t i = 0; i < text.length(); ++i) {
        const CEGUI::utf32 c = text[i];
        const CEGUI::FontGlyph* glyph = font.getGlyphData(c);
        if (!glyph || !glyph->getImage()) continue;
        const CEGUI::Image* img = glyph->getImage();
        const float offY = img->getRenderedOffset().d_y;
        pen.d_y = baseY - (offY - offY * yScale);
        img->render(buffer, pen, glyph->getSize(xScale, yScale), clipRect, colours);
        if (line)
            line->render(buffer, CEGUI::Vector2f(pen.d_x, pen.d_y + 2.0f),
                         CEGUI::Sizef(glyph->getWidth(xScale) + 2.0f, 2.0f), clipRect, colours);
        pen.d_x += glyph->getAdvance(xScale);
        if (c == ' ') pen.d_x += spaceExtra;
    }
}

void drawTextOutlined(const CEGUI::Font& font, CEGUI::GeometryBuffer& buffer,
                      const CEGUI::String& text, const CEGUI::Vector2f& position,
                      const CEGUI::Rectf* clipRect, const CEGUI::ColourRect& colours,
                      float spaceExtra, float xScale, float yScale, bool underline) {
    const float a = colours.d_top_left.getAlpha();
    const CEGUI::ColourRect first(CEGUI::Colour(kOutlineRed, kOutlineGreen, 0.0f, a));
    const CEGUI::ColourRect black(CEGUI::Colour(0.0f, 0.0f, 0.0f, a));
    const float x = position.d_x, y = position.d_y;
    drawText(font, buffer, text, CEGUI::Vector2f(x - 1.0f, y), clipRect, first, spaceExtra,
             xScale, yScale, underline);
    drawText(font, buffer, text, CEGUI::Vector2f(x + 1.0f, y), clipRect, black, spaceExtra,
             xScale, yScale, underline);
    drawText(font, buffer, text, CEGUI::Vector2f(x, y - 1.0f), clipRect, black, spaceExtra,
             xScale, yScale, underline);
    drawText(font, buffer, text, CEGUI::Vector2f(x, y + 1.0f), clipRect, black, spaceExtra,
             xScale, yScale, underline);
    drawText(font, buffer, text, position, clipRect, colours, spaceExtra, xScale, yScale,
             underline);
}

bool isSafeImageFileName(const CEGUI::String& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.length(); ++i) {
        const CEGUI::utf32 c = name[i];
        if (c == '/' || c == '\\' || c == ':' || c == 0) return false;
    }
    return true;
}

const CEGUI::Image* getGlobalImage(const CEGUI::String& name) {
    CEGUI::ImageManager& im = CEGUI::ImageManager::getSingleton();
    const CEGUI::String full = kGlobalImagesetName + "/" + name;
    if (im.isDefined(full)) return &im.get(full);
    // Markup text can come from other players: only plain file names of the resource
    // folder, and a bounded number of textures.
    if (!isSafeImageFileName(name)) {
        logEvent("xcegui: image file name refused: '" + name + "'");
        return nullptr;
    }
    size_t loaded = 0;
    const CEGUI::String prefix = kGlobalImagesetName + "/";
    for (CEGUI::ImageManager::ImageIterator it = im.getIterator(); !it.isAtEnd(); ++it)
        if (it.getCurrentKey().compare(0, prefix.length(), prefix) == 0) ++loaded;
    if (loaded >= kMaxGlobalImages) {
        logEvent("xcegui: global image set is full; image file not loaded: '" + name + "'");
        return nullptr;
    }
    im.addFromImageFile(full, name);
    return &im.get(full);
}

ImageFileCheck checkGlobalImageFile(const CEGUI::String& name) {
    if (!isSafeImageFileName(name)) return ImageFileCheck::Missing;
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    CEGUI::ResourceProvider* provider = system ? system->getResourceProvider() : nullptr;
    // A provider of its own may read files from elsewhere (a package, say).
    if (!provider || typeid(*provider) != typeid(CEGUI::DefaultResourceProvider))
        return ImageFileCheck::Unknown;
    const auto& defaults = static_cast<const CEGUI::DefaultResourceProvider&>(*provider);
    const CEGUI::String path = (defaults.*ProviderPaths::finalFilename)(
        name, CEGUI::ImageManager::getImagesetDefaultResourceGroup());
    return plat::canReadOsFile(path.c_str()) ? ImageFileCheck::Readable : ImageFileCheck::Missing;
}

const CEGUI::Image* findGlobalImage(const CEGUI::String& name) {
    CEGUI::ImageManager* im = CEGUI::ImageManager::getSingletonPtr();
    const CEGUI::String full = kGlobalImagesetName + "/" + name;
    return im && im->isDefined(full) ? &im->get(full) : nullptr;
}

CEGUI::Window* getWindow(const CEGUI::String& name) {
    if (CEGUI::WindowManager* wm = CEGUI::WindowManager::getSingletonPtr())
        for (CEGUI::WindowManager::WindowIterator it = wm->getIterator(); !it.isAtEnd(); ++it)
            if (it.getCurrentValue()->getName() == name) return it.getCurrentValue();
    CEGUI_THROW(CEGUI::UnknownObjectException{
        "WindowManager::getWindow - A Window object with the name '" + name +
        "' does not exist within the system\nPlease update your gui layout and " +
        CEGUI::String(reinterpret_cast<const CEGUI::utf8*>("QozClient.exe\xEF\xBC\x81"))});
}

CEGUI::String substr(const CEGUI::String& str, size_t start, size_t length) {
    if (start > str.length())
        throw std::out_of_range("Index is out of range for this CEGUI::String: " +
                                utf8ToAnsi(str.c_str()));
    return str.substr(start, length);
}

} // namespace xcegui
