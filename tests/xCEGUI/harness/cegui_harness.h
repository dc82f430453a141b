// Headless CEGUI for tests: the NullRenderer with a recording geometry buffer and
// textures that give real texture coordinates, the TaharezLook data of the Debian
// package, and a pixmap font whose metrics are known exactly.
//
// Exact font "Exact" (no auto scaling): every glyph image is 8 x 16 pixels, drawn with
// its top 12 pixels above the baseline (ascender 12, descender -4, line spacing 16);
// every glyph advances the pen by 10 pixels. Glyphs exist for the printable ASCII code
// points 32..126 and for the code points of ExactFont::extraCodepoints. Each glyph is
// the image "ExactFont/<code point in decimal>".
#pragma once

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cegui_harness {

inline constexpr float kGlyphWidth = 8.0f;
inline constexpr float kGlyphHeight = 16.0f;
inline constexpr float kGlyphAdvance = 10.0f;
inline constexpr float kAscender = 12.0f;
inline constexpr float kDescender = -4.0f;
inline constexpr float kLineSpacing = 16.0f;
inline constexpr const char* kExactFontName = "Exact";

// Code points beyond ASCII that the exact font has glyphs for.
const std::vector<CEGUI::utf32>& extraCodepoints();

// One quad as the library drew it (six vertices, two triangles).
struct Quad {
    CEGUI::Rectf rect;                    // screen rectangle (min and max of the vertices)
    CEGUI::Colour topLeft, topRight, bottomLeft, bottomRight;
    CEGUI::Texture* texture = nullptr;    // active texture when it was appended
    CEGUI::Rectf uv;                      // texture coordinates (min and max)

    float x() const { return rect.left(); }
    float y() const { return rect.top(); }
    float width() const { return rect.getWidth(); }
    float height() const { return rect.getHeight(); }
    // Name of the image of the ImageManager whose texture and area gave this quad's
    // texture coordinates ("" when none matches; clipped quads match no image).
    std::string imageName() const;
};

// Keeps every vertex it is given; reset() forgets them.
class RecordingGeometryBuffer : public CEGUI::GeometryBuffer {
public:
    void draw() const override {}
    void setTranslation(const CEGUI::Vector3f& v) override { d_translation = v; }
    void setRotation(const CEGUI::Quaternion&) override {}
    void setPivot(const CEGUI::Vector3f&) override {}
    void setClippingRegion(const CEGUI::Rectf& region) override { d_clip = region; }
    void appendVertex(const CEGUI::Vertex& vertex) override;
    void appendGeometry(const CEGUI::Vertex* const vbuff, CEGUI::uint vertex_count) override;
    void setActiveTexture(CEGUI::Texture* texture) override { d_texture = texture; }
    void reset() override;
    CEGUI::Texture* getActiveTexture() const override { return d_texture; }
    CEGUI::uint getVertexCount() const override { return CEGUI::uint(d_vertices.size()); }
    CEGUI::uint getBatchCount() const override { return 1; }
    void setRenderEffect(CEGUI::RenderEffect* effect) override { d_effect = effect; }
    CEGUI::RenderEffect* getRenderEffect() override { return d_effect; }
    void setClippingActive(const bool active) override { d_clipping = active; }
    bool isClippingActive() const override { return d_clipping; }

    // The recorded vertices grouped into quads, in the order they were appended.
    std::vector<Quad> quads() const;
    const CEGUI::Vector3f& translation() const { return d_translation; }

private:
    std::vector<CEGUI::Vertex> d_vertices;
    std::vector<CEGUI::Texture*> d_textures; // one per vertex
    CEGUI::Texture* d_texture = nullptr;
    CEGUI::RenderEffect* d_effect = nullptr;
    CEGUI::Rectf d_clip;
    CEGUI::Vector3f d_translation{0, 0, 0};
    bool d_clipping = true;
};

// The pixels last loaded into a texture: their format, and a copy of them when they
// take at most kMaxKept bytes (else none).
struct LoadedPixels {
    static constexpr size_t kMaxKept = size_t(1) << 20;
    CEGUI::Texture::PixelFormat format = CEGUI::Texture::PF_RGBA;
    CEGUI::Sizef size{0, 0};
    std::vector<unsigned char> bytes;
};

// Texture that keeps only its size, so images get real texture coordinates. Files are
// decoded through the system's image codec.
class SizedTexture : public CEGUI::Texture {
public:
    // decoded: counts the times pixels are loaded into the texture (from a file or from
    // bytes the codec decoded); last: what was loaded last (null: not kept).
    SizedTexture(const CEGUI::String& name, int* decoded, LoadedPixels* last = nullptr,
                 const CEGUI::Sizef& size = CEGUI::Sizef(0, 0))
        : d_name(name), d_size(size), d_dataSize(size), d_decoded(decoded), d_last(last) {}
    const CEGUI::String& getName() const override { return d_name; }
    const CEGUI::Sizef& getSize() const override { return d_size; }
    const CEGUI::Sizef& getOriginalDataSize() const override { return d_dataSize; }
    const CEGUI::Vector2f& getTexelScaling() const override { return d_scale; }
    void loadFromFile(const CEGUI::String& filename, const CEGUI::String& resourceGroup) override;
    void loadFromMemory(const void* buffer, const CEGUI::Sizef& buffer_size,
                        PixelFormat pixel_format) override;
    void blitFromMemory(const void*, const CEGUI::Rectf&) override {}
    void blitToMemory(void*) override {}
    bool isPixelFormatSupported(const PixelFormat) const override { return true; }

private:
    void setSize(const CEGUI::Sizef& size);
    CEGUI::String d_name;
    CEGUI::Sizef d_size, d_dataSize;
    CEGUI::Vector2f d_scale{0, 0};
    int* d_decoded;
    LoadedPixels* d_last;
};

// The NullRenderer with our geometry buffers and textures.
class RecordingRenderer : public CEGUI::NullRenderer {
public:
    RecordingRenderer();
    ~RecordingRenderer() override;

    CEGUI::GeometryBuffer& createGeometryBuffer() override;
    void destroyGeometryBuffer(const CEGUI::GeometryBuffer& buffer) override;
    void destroyAllGeometryBuffers() override;
    CEGUI::Texture& createTexture(const CEGUI::String& name) override;
    CEGUI::Texture& createTexture(const CEGUI::String& name, const CEGUI::String& filename,
                                  const CEGUI::String& resourceGroup) override;
    CEGUI::Texture& createTexture(const CEGUI::String& name, const CEGUI::Sizef& size) override;
    void destroyTexture(CEGUI::Texture& texture) override;
    void destroyTexture(const CEGUI::String& name) override;
    void destroyAllTextures() override;
    CEGUI::Texture& getTexture(const CEGUI::String& name) const override;
    bool isTextureDefined(const CEGUI::String& name) const override;

    // Every geometry buffer created so far and not destroyed.
    const std::vector<RecordingGeometryBuffer*>& buffers() const { return d_buffers; }
    // The quads of every live buffer, buffer by buffer in creation order.
    std::vector<Quad> allQuads() const;
    // Textures given decoded pixels so far, from files or from bytes the image codec
    // decoded (a count that only grows).
    int texturesDecoded() const { return d_decoded; }
    // The pixels last given to one of its textures.
    const LoadedPixels& lastPixels() const { return d_last; }

private:
    CEGUI::Texture& add(SizedTexture* t);
    std::vector<RecordingGeometryBuffer*> d_buffers;
    std::vector<std::unique_ptr<SizedTexture>> d_textures;
    int d_decoded = 0;
    LoadedPixels d_last;
};

// The whole headless system: created by the constructor, destroyed by the destructor.
// Only one may exist at a time.
class Harness {
public:
    // display: the renderer's display size, set before the system is created.
    explicit Harness(const CEGUI::Sizef& display = CEGUI::Sizef(1024, 768));
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    static Harness* current();

    RecordingRenderer& renderer() { return *d_renderer; }
    CEGUI::System& system() { return CEGUI::System::getSingleton(); }
    CEGUI::GUIContext& context() { return system().getDefaultGUIContext(); }
    // The exact font (created with the harness; also the context's default font).
    CEGUI::Font& font() { return *d_font; }
    // A fresh buffer of our own, not owned by the renderer.
    std::unique_ptr<RecordingGeometryBuffer> newBuffer() const {
        return std::make_unique<RecordingGeometryBuffer>();
    }
    // Loads the TaharezLook scheme of the Debian package (imagesets, looks, window
    // types); once per harness.
    void loadTaharezLook();
    // Defines the image "Set/Name" as a w x h image on a texture of its own.
    CEGUI::Image& defineImage(const CEGUI::String& name, float w, float h);
    // A folder with test files, added as the resource group "qoztest" (and the
    // default group); created empty per harness and removed by the destructor.
    const std::string& fileFolder() const { return d_folder; }
    // Writes a 2 x 2 32-bit TGA file into fileFolder().
    void writeTga(const std::string& name, int w = 2, int h = 2) const;
    // Draws one frame of the default GUI context (windows redraw only what was
    // invalidated; their buffers keep what they drew before).
    void drawFrame();
    // Moves the mouse cursor to an absolute screen position.
    void moveMouse(float x, float y);

private:
    void setUpResources();
    void tearDown();
    RecordingRenderer* d_renderer = nullptr;
    CEGUI::ResourceProvider* d_resources = nullptr;
    CEGUI::Font* d_font = nullptr;
    std::string d_folder;
    bool d_taharez = false;
};

// Fixture base: one harness per test.
class HarnessTest : public ::testing::Test {
protected:
    void SetUp() override { d_harness = std::make_unique<Harness>(); }
    void TearDown() override { d_harness.reset(); }
    Harness& h() { return *d_harness; }
    std::unique_ptr<Harness> d_harness;
};

} // namespace cegui_harness
