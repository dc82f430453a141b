// Animation widget: cuts one source image into a grid of frame images and shows them
// in turn.
//
// Frames are named after the source image: frame i of "Set/Fire" is
// "Set/Fire_Auto_Image_<i>", so they live in the source's image set; they run along
// rows first. The speed is in frames per second: each time pulse advances the frame by
// elapsed x speed (a speed of 0 or below holds the current frame).
#pragma once

#include <CEGUI/Vector.h>
#include <CEGUI/Window.h>
#include <CEGUI/WindowRenderer.h>

#include <cstddef>

namespace CEGUI {

class Anime : public Window {
public:
    static const String WidgetTypeName;  // "CEGUI/Anime"
    static const String EventNamespace;  // "Anime"
    // Largest number of frames one grid may define; a grid of more, or one whose
    // cells would be narrower or lower than one pixel, defines nothing.
    static constexpr std::size_t MaxFrameCount = 4096;

    Anime(const String& type, const String& name);

    // Source image; also becomes the current frame. Frames are not cut here.
    void setImage(const Image* image);
    const Image* getImage() const { return d_image; }

    // Columns, rows and speed; cuts the frames when a source image is set and then
    // starts again at frame 0.
    void setAnimeDefine(float columns, float rows, float speed);
    const Vector3f& getAnimeDefine() const { return d_define; }

    // Defines the frame images of a grid over the source image; frames already
    // defined under their names are kept as they are. Returns how many it defined.
    std::size_t defineFrameImages(int columns, int rows);

    void setCurrentFrame(const Image* image) { d_frameImage = image; invalidate(); }
    const Image* getCurrentFrame() const { return d_frameImage; }
    int getFrameIndex() const { return d_frameIndex; }
    // Number of frames of the current grid (0 when no grid can be cut).
    std::size_t getFrameCount() const;

    static String frameImageName(const Image& source, std::size_t index);

protected:
    void updateSelf(float elapsed) override;

    const Image* d_image = nullptr;       // source image, not owned
    const Image* d_frameImage = nullptr;  // current frame image, not owned
    Vector3f d_define;                    // columns, rows, speed
    int d_frameIndex = 0;

private:
    void showFrame(int index);
    float d_frameTime = 0.0f;  // part of a frame advanced but not shown yet
};

// The renderer "Falagard/StaticAnime": the look's "Enabled"/"Disabled" imagery, then
// the current frame stretched over the look's area "ImageArea" (the whole window when
// the look names no such area).
class FalagardStaticAnime : public WindowRenderer {
public:
    static const String TypeName;  // "Falagard/StaticAnime"
    explicit FalagardStaticAnime(const String& type);
    void render() override;
};

}  // namespace CEGUI
