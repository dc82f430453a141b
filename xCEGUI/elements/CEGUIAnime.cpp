/*
 * Implements the Anime widget and its Falagard renderer. Three shared property objects turn the
 * source image, the grid define (columns, rows, speed) and the current frame to and from text.
 * setAnimeDefine cuts the source BasicImage into one image per grid cell, registered in the
 * ImageManager under frameImageName, and updateSelf steps through them by elapsed time times
 * speed. The frame count is not stored but recomputed from the define and the source image on each
 * call, and showFrame looks each frame up by name. FalagardStaticAnime draws the state imagery
 * first, then the current frame.
 */
#include "xCEGUI/elements/CEGUIAnime.h"

#include "xCEGUI/elements/xPropertyText.h"

#include <CEGUI/BasicImage.h>
#include <CEGUI/ColourRect.h>
#include <CEGUI/ImageManager.h>
#include <CEGUI/falagard/WidgetLookFeel.h>

#include <cmath>
#include <cstdio>

namespace CEGUI {

const String Anime::WidgetTypeName("CEGUI/Anime");
const String Anime::EventNamespace("Anime");

namespace AnimeProperties {

class Image : public xcegui::WidgetProperty<Image, Anime> {
public:
    Image()
        : WidgetProperty("Image",
                         "Property to get/set the image for the FalagardStaticImage widget.  "
                         "Value should be \"set:[imageset name] image:[image name]\".",
                         "", "Anime") {}
    String read(const Anime& w) const { return xcegui::imageText(w.getImage()); }
    void write(Anime& w, const String& v) const { w.setImage(xcegui::imageFromText(v)); }
};

class AnimeDefine : public xcegui::WidgetProperty<AnimeDefine, Anime> {
public:
    AnimeDefine()
        : WidgetProperty("AnimeDefine",
                         "Property to get/set the frames and speed for the Anime widget.  "
                         "Value should be \"x:[text] y:[text] z:[text]\".",
                         "", "Anime") {}
    String read(const Anime& w) const {
        const Vector3f& d = w.getAnimeDefine();
        char buf[128];
        // With %g, a define of (4, 2, 10) reads back as "x:4 y:2 z:10".
        std::snprintf(buf, sizeof buf, "x:%g y:%g z:%g", static_cast<double>(d.d_x),
                      static_cast<double>(d.d_y), static_cast<double>(d.d_z));
        return buf;
    }
    void write(Anime& w, const String& v) const {
        float x = 0, y = 0, z = 0;
        // sscanf stops at the first mismatch and leaves later fields at 0, so "x:4 y:2" gives
        // speed 0, which holds the current frame.
        std::sscanf(v.c_str(), " x:%g y:%g z:%g", &x, &y, &z);
        w.setAnimeDefine(x, y, z);
    }
};

class AnimeFrame : public xcegui::WidgetProperty<AnimeFrame, Anime> {
public:
    AnimeFrame()
        : WidgetProperty("AnimeFrame",
                         "Property to get/set the current frame for the Anime widget.  "
                         "Value should be \"set:[imageset name] image:[image name]\".",
                         "", "Anime") {}
    String read(const Anime& w) const { return xcegui::imageText(w.getCurrentFrame()); }
    void write(Anime& w, const String& v) const { w.setCurrentFrame(xcegui::imageFromText(v)); }
};

}  // namespace AnimeProperties

namespace {

// One instance of each property is shared by every Anime window; each constructor registers these
// same objects.
AnimeProperties::Image imageProperty;
AnimeProperties::AnimeDefine animeDefineProperty;
AnimeProperties::AnimeFrame animeFrameProperty;

// BasicImage keeps its texture, area and scaling protected; these member pointers
// read them without copying the image.
struct BasicImageFields : BasicImage {
    static constexpr Texture* BasicImage::*texture = &BasicImageFields::d_texture;
    static constexpr Rectf BasicImage::*area = &BasicImageFields::d_area;
    static constexpr AutoScaledMode BasicImage::*autoScaled = &BasicImageFields::d_autoScaled;
    static constexpr Sizef BasicImage::*nativeResolution = &BasicImageFields::d_nativeResolution;
};

// Grid dimension from the float setting: truncated; negative, NaN and values too
// large for an int give 0 (nothing is cut).
int gridCount(float value) {
    // The negated comparison also rejects NaN; 3.7 gives 3, and 0.9 gives 0, so no grid is cut.
    if (!(value >= 1.0f) || value >= 2147483647.0f) return 0;
    return static_cast<int>(value);
}

}  // namespace

Anime::Anime(const String& type, const String& name)
    : Window(type, name), d_define(0.0f, 0.0f, 0.0f) {
    addProperty(&imageProperty);
    addProperty(&animeDefineProperty);
    addProperty(&animeFrameProperty);
}

String Anime::frameImageName(const Image& source, std::size_t index) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_Auto_Image_%zu", index);
    return source.getName() + suffix;
}

void Anime::setImage(const Image* image) {
    d_image = image;
    d_frameImage = image;
    invalidate();
}

void Anime::setAnimeDefine(float columns, float rows, float speed) {
    d_define = Vector3f(columns, rows, speed);
    // Without a source image only the define is stored; setImage does not cut frames later.
    if (!d_image) return;
    defineFrameImages(gridCount(columns), gridCount(rows));
    d_frameIndex = 0;
    d_frameTime = 0.0f;
    // When no grid can be cut, the current frame is left as it was, which after setImage is the
    // source image itself.
    if (getFrameCount() > 0) showFrame(0);
    invalidate();
}

namespace {

// Frames of a grid over a source image: 0 when the grid cuts nothing (one cell, no
// columns or rows, a source that is no BasicImage, cells below one pixel, or more
// frames than allowed).
std::size_t gridFrames(const Image* image, int columns, int rows) {
    if (!image || columns <= 0 || rows <= 0 || (columns == 1 && rows == 1)) return 0;
    const auto* source = dynamic_cast<const BasicImage*>(image);
    if (!source) return 0;
    const Rectf& area = source->*BasicImageFields::area;
    if (area.getWidth() / columns < 1.0f || area.getHeight() / rows < 1.0f) return 0;
    // The product is taken in size_t, so columns and rows up to the int limit cannot overflow
    // before the MaxFrameCount check.
    const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    return count > Anime::MaxFrameCount ? 0 : count;
}

}  // namespace

std::size_t Anime::defineFrameImages(int columns, int rows) {
    const std::size_t count = gridFrames(d_image, columns, rows);
    if (count == 0) return 0;
    const auto& source = static_cast<const BasicImage&>(*d_image);
    const Rectf& area = source.*BasicImageFields::area;
    // Cell sizes are truncated to whole pixels, e.g. a 100x50 area with 3 columns and 2 rows gives
    // 33x25 cells; frame 4 (column 1, row 1) starts at left+33, top+25, and the leftover pixels on
    // the right are never shown.
    const int cellWidth = static_cast<int>(area.getWidth() / columns);
    const int cellHeight = static_cast<int>(area.getHeight() / rows);

    ImageManager& images = ImageManager::getSingleton();
    std::size_t defined = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const String name = frameImageName(source, i);
        // A frame name defined earlier keeps its old area, even when it came from a different grid
        // over the same source.
        if (images.isDefined(name)) continue;  // an existing frame is never redefined
        const float left = area.left() + static_cast<float>((i % columns) * cellWidth);
        const float top = area.top() + static_cast<float>((i / columns) * cellHeight);
        // Each frame shares the source's texture, native resolution and auto-scaling, with no
        // offset.
        auto& frame = static_cast<BasicImage&>(images.create("BasicImage", name));
        frame.setTexture(source.*BasicImageFields::texture);
        frame.setArea(Rectf(left, top, left + cellWidth, top + cellHeight));
        frame.setOffset(Vector2f(0.0f, 0.0f));
        frame.setNativeResolution(source.*BasicImageFields::nativeResolution);
        frame.setAutoScaled(source.*BasicImageFields::autoScaled);
        ++defined;
    }
    return defined;
}

std::size_t Anime::getFrameCount() const {
    return gridFrames(d_image, gridCount(d_define.d_x), gridCount(d_define.d_y));
}

void Anime::showFrame(int index) {
    d_frameIndex = index;
    ImageManager& images = ImageManager::getSingleton();
    const String name = frameImageName(*d_image, static_cast<std::size_t>(index));
    // If the frame image is not defined, the index still changes but the shown image stays the
    // same.
    if (images.isDefined(name)) d_frameImage = &images.get(name);
    invalidate();
}

void Anime::updateSelf(float elapsed) {
    Window::updateSelf(elapsed);
    const std::size_t count = getFrameCount();
    const float speed = d_define.d_z;
    // Nothing advances with no frames, a non-positive or NaN speed or elapsed time, or a step that
    // overflows to infinity.
    if (count == 0 || !(speed > 0.0f) || !(elapsed > 0.0f) || !std::isfinite(speed * elapsed)) return;
    d_frameTime += elapsed * speed;
    // Example: 8 frames, speed 10, elapsed 0.25 from a fresh start gives 2.5; whole is 2, 0.5
    // carries over, and frame 6 moves to (6 + 2) % 8 = 0.
    const float whole = std::floor(d_frameTime);
    if (whole < 1.0f) return;
    d_frameTime -= whole;
    // fmod brings a very large step count below count before the cast to size_t.
    const auto steps = static_cast<std::size_t>(std::fmod(whole, static_cast<float>(count)));
    showFrame(static_cast<int>((static_cast<std::size_t>(d_frameIndex) + steps) % count));
}

const String FalagardStaticAnime::TypeName("Falagard/StaticAnime");

FalagardStaticAnime::FalagardStaticAnime(const String& type) : WindowRenderer(type, "Anime") {}

void FalagardStaticAnime::render() {
    const WidgetLookFeel& look = getLookNFeel();
    // State imagery is drawn only when the look defines it for the chosen state.
    const String state = d_window->isEffectiveDisabled() ? "Disabled" : "Enabled";
    if (look.isStateImageryPresent(state)) look.getStateImagery(state).render(*d_window);

    // On a window that is not an Anime, only the state imagery is drawn.
    const auto* anime = dynamic_cast<const Anime*>(d_window);
    const Image* frame = anime ? anime->getCurrentFrame() : nullptr;
    if (!frame) return;
    const Rectf dest = look.isNamedAreaDefined("ImageArea")
                           ? look.getNamedArea("ImageArea").getArea().getPixelRect(*d_window)
                           : Rectf(Vector2f(0.0f, 0.0f), d_window->getPixelSize());
    // A white tint carrying the window's effective alpha leaves the frame's colours unchanged and
    // fades it with the window.
    const ColourRect colours(Colour(1.0f, 1.0f, 1.0f, d_window->getEffectiveAlpha()));
    frame->render(d_window->getGeometryBuffer(), dest, nullptr, colours);
}

}  // namespace CEGUI
