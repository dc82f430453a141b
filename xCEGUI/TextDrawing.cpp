#include "xCEGUI/TextDrawing.h"

#include "xCEGUI/ImageHeader.h"
#include "xCEGUI/JpegPixels.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

const CEGUI::Image* findGlobalImage(const CEGUI::String& name) {
    CEGUI::ImageManager* im = CEGUI::ImageManager::getSingletonPtr();
    const CEGUI::String full = kGlobalImagesetName + "/" + name;
    return im && im->isDefined(full) ? &im->get(full) : nullptr;
}

namespace {

// A file's bytes for the codec: read by this process or by a resource provider of its
// own. The container the codec is given points at them and never frees them.
class ImageFileBytes {
public:
    ImageFileBytes() = default;
    ImageFileBytes(const ImageFileBytes&) = delete;
    ImageFileBytes& operator=(const ImageFileBytes&) = delete;
    ~ImageFileBytes() {
        if (d_provider)
            d_provider->unloadRawDataContainer(d_container);
        else if (d_container.getDataPtr() == d_bytes.data())
            d_container.setData(nullptr);
    }

    // Reads file `name` of the image sets' default resource group; null, or why not.
    const char* read(const CEGUI::String& name) {
        CEGUI::System* system = CEGUI::System::getSingletonPtr();
        CEGUI::ResourceProvider* provider = system ? system->getResourceProvider() : nullptr;
        if (!provider) return "there is no resource provider";
        const CEGUI::String& group = CEGUI::ImageManager::getImagesetDefaultResourceGroup();
        if (typeid(*provider) != typeid(CEGUI::DefaultResourceProvider)) {
            // A provider of its own may read files from elsewhere (a package, say).
            CEGUI_TRY {
                provider->loadRawDataContainer(name, d_container, group);
            } CEGUI_CATCH (const std::exception&) {
                return "the resource provider could not read it";
            }
            d_provider = provider;
            if (d_container.getSize() > kMaxImageFileBytes) return "the file is larger than 65 MiB";
            return nullptr;
        }
        const auto& defaults = static_cast<const CEGUI::DefaultResourceProvider&>(*provider);
        const CEGUI::String path = (defaults.*ProviderPaths::finalFilename)(name, group);
        switch (plat::readOsFile(path.c_str(), kMaxImageFileBytes, d_bytes)) {
        case plat::OsFileRead::Read: break;
        case plat::OsFileRead::TooLarge: return "the file is larger than 65 MiB";
        case plat::OsFileRead::Unreadable: return "there is no readable file of that name";
        }
        d_container.setData(d_bytes.data());
        d_container.setSize(d_bytes.size());
        return nullptr;
    }
    const CEGUI::RawDataContainer& container() const { return d_container; }

private:
    std::vector<unsigned char> d_bytes;
    CEGUI::RawDataContainer d_container;
    CEGUI::ResourceProvider* d_provider = nullptr;  // that filled the container
};

// A texture named `full` of the image in the checked bytes, or why there is none (a
// text for the log). A JPEG is decoded here, and the renderer is given its pixels; PNG
// and TGA go to the library's codec.
const char* makeTexture(const CEGUI::String& full, const ImageHeader& header, const CEGUI::RawDataContainer& bytes,
                        CEGUI::Texture*& made) {
    CEGUI::System& system = CEGUI::System::getSingleton();
    CEGUI::Renderer& renderer = *system.getRenderer();
    // An image of the set was destroyed and its texture left behind, or the host made a
    // texture of that name: it is neither replaced nor taken for this file's.
    if (renderer.isTextureDefined(full)) return "a texture of its name exists already";
    JpegPixels pixels;
    if (header.format == ImageFormat::Jpeg) {
        pixels = decodeJpeg(bytes.getDataPtr(), bytes.getSize(), header);
        if (pixels.refusal) return pixels.refusal;
    }
    CEGUI::Texture& texture = renderer.createTexture(full);
    const char* why = nullptr;
    CEGUI_TRY {
        if (!pixels.rgb) {
            if (!system.getImageCodec().load(bytes, &texture)) why = "the file did not decode";
        } else if (!texture.isPixelFormatSupported(CEGUI::Texture::PF_RGB)) {
            why = "the renderer takes no RGB texture";
        } else {
            texture.loadFromMemory(pixels.rgb.get(), CEGUI::Sizef(float(header.width), float(header.height)),
                                   CEGUI::Texture::PF_RGB);
        }
    } CEGUI_CATCH (const std::exception&) {
        why = pixels.rgb ? "the renderer did not take its pixels" : "the file did not decode";
    }
    if (why)
        renderer.destroyTexture(texture);
    else
        made = &texture;
    return why;
}

// Whether kMaxGlobalImages images of the global image set are loaded.
bool globalImageSetFull() {
    size_t loaded = 0;
    const CEGUI::String prefix = kGlobalImagesetName + "/";
    for (auto it = CEGUI::ImageManager::getSingleton().getIterator(); !it.isAtEnd(); ++it)
        if (it.getCurrentKey().compare(0, prefix.length(), prefix) == 0) ++loaded;
    return loaded >= kMaxGlobalImages;
}

}  // namespace

GlobalImageLoad loadGlobalImage(const CEGUI::String& name) {
    GlobalImageLoad result;
    if ((result.image = findGlobalImage(name))) return result;
    // Markup text can come from other players: only plain file names of the resource
    // folder, and a bounded number of textures.
    if (!isSafeImageFileName(name)) {
        result.fault = GlobalImageLoad::Name;
        result.why = "its name is refused";
        return result;
    }
    // The file first: most names of peer text name none, and counting the images walks
    // all of them.
    result.fault = GlobalImageLoad::File;
    ImageFileBytes bytes;
    if ((result.why = bytes.read(name))) return result;
    const CEGUI::RawDataContainer& data = bytes.container();
    const ImageHeader header = readImageHeader(data.getDataPtr(), data.getSize());
    if ((result.why = header.refusal)) return result;
    if (globalImageSetFull()) {
        result.fault = GlobalImageLoad::Full;
        result.why = "the global image set is full";
        return result;
    }
    CEGUI::ImageManager& im = CEGUI::ImageManager::getSingleton();
    const CEGUI::String full = kGlobalImagesetName + "/" + name;
    CEGUI::Texture* texture = nullptr;
    if ((result.why = makeTexture(full, header, data, texture))) return result;
    auto& image = static_cast<CEGUI::BasicImage&>(im.create("BasicImage", full));
    image.setTexture(texture);
    image.setArea(CEGUI::Rectf(CEGUI::Vector2f(0, 0), texture->getOriginalDataSize()));
    result.image = &image;
    result.fault = GlobalImageLoad::None;
    return result;
}

const CEGUI::Image* getGlobalImage(const CEGUI::String& name) {
    // A full set is found out before the file is looked for, as the caller may expect.
    GlobalImageLoad load;
    if (!findGlobalImage(name) && isSafeImageFileName(name) && globalImageSetFull())
        load.fault = GlobalImageLoad::Full;
    else
        load = loadGlobalImage(name);
    switch (load.fault) {
    case GlobalImageLoad::None: return load.image;
    case GlobalImageLoad::Name: logEvent("xcegui: image file name refused: '" + name + "'"); return nullptr;
    case GlobalImageLoad::Full:
        logEvent("xcegui: global image set is full; image file not loaded: '" + name + "'");
        return nullptr;
    case GlobalImageLoad::File: break;
    }
    CEGUI_THROW(CEGUI::FileIOException("xcegui: image file '" + name + "' not loaded: " + load.why));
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
