/*
 * Lets tests inspect what CEGUI draws without a GPU. RecordingRenderer hands out geometry buffers
 * that keep every vertex, tagged with the texture active at the time. quads() regroups those
 * vertices six at a time into rectangles with texture coordinates and corner colours, and
 * imageName maps the coordinates back to a named image. SizedTexture keeps only its size and
 * reports pixel loads into a counter and a record owned by the renderer. The Harness constructor
 * makes a temporary folder, the renderer, a resource provider and the system, then builds the
 * exact font; tearDown undoes this in reverse.
 */
#include "cegui_harness.h"

#include <CEGUI/PixmapFont.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace cegui_harness {

namespace {

// Set only once the system exists and cleared by tearDown; a non-null value makes a second Harness
// constructor throw.
Harness* g_current = nullptr;
const char* const kDataRoot = "/usr/share/cegui-0.8.7/";

bool near(float a, float b) { return std::abs(a - b) < 0.01f; }

// BasicImage has no getters for its texture and area: read the protected members
// through member pointers taken in a derived scope.
struct ImageFields : CEGUI::BasicImage {
    // The member pointers have type BasicImage::*, so they can be applied to any BasicImage, not
    // only to an ImageFields.
    static constexpr CEGUI::Texture* CEGUI::BasicImage::*texture = &ImageFields::d_texture;
    static constexpr CEGUI::Rectf CEGUI::BasicImage::*area = &ImageFields::d_area;
};

} // namespace

const std::vector<CEGUI::utf32>& extraCodepoints() {
    // A few CJK and accented code points, so tests can tell code points from bytes.
    static const std::vector<CEGUI::utf32> cps = {0xE9, 0x4E2D, 0x6587, 0x94FE};
    return cps;
}

// ---- quads ---------------------------------------------------------------------------

std::string Quad::imageName() const {
    // Returns empty when the quad has no texture or the image manager is gone, for example after
    // the system was destroyed.
    if (!texture || !CEGUI::ImageManager::getSingletonPtr()) return {};
    const CEGUI::Sizef ts = texture->getSize();
    if (ts.d_width <= 0 || ts.d_height <= 0) return {};
    // Turns normalised coordinates back into pixels: u 0.0625 on a 128-wide texture gives x 8.
    const CEGUI::Rectf px(uv.left() * ts.d_width, uv.top() * ts.d_height,
                          uv.right() * ts.d_width, uv.bottom() * ts.d_height);
    // Linear scan over every image; the first BasicImage on the same texture with a matching area
    // wins.
    CEGUI::ImageManager::ImageIterator it = CEGUI::ImageManager::getSingleton().getIterator();
    for (; !it.isAtEnd(); ++it) {
        const auto* img = dynamic_cast<const CEGUI::BasicImage*>(it.getCurrentValue().first);
        if (!img || img->*ImageFields::texture != texture) continue;
        const CEGUI::Rectf& a = img->*ImageFields::area;
        if (near(a.left(), px.left()) && near(a.top(), px.top()) && near(a.right(), px.right()) &&
            near(a.bottom(), px.bottom()))
            return img->getName().c_str();
    }
    return {};
}

// Keeps d_textures the same length as d_vertices, so quads() can read the texture of any vertex.
void RecordingGeometryBuffer::appendVertex(const CEGUI::Vertex& vertex) {
    d_vertices.push_back(vertex);
    d_textures.push_back(d_texture);
}

void RecordingGeometryBuffer::appendGeometry(const CEGUI::Vertex* const vbuff,
                                             CEGUI::uint vertex_count) {
    for (CEGUI::uint i = 0; i < vertex_count; ++i) appendVertex(vbuff[i]);
}

// Also forgets the active texture, so geometry appended after a reset is untextured until
// setActiveTexture is called.
void RecordingGeometryBuffer::reset() {
    d_vertices.clear();
    d_textures.clear();
    d_texture = nullptr;
}

std::vector<Quad> RecordingGeometryBuffer::quads() const {
    std::vector<Quad> out;
    // Leftover vertices that do not fill six are ignored: 14 vertices give 2 quads and drop the
    // last 2.
    for (size_t i = 0; i + 6 <= d_vertices.size(); i += 6) {
        // Sentinels that the first vertex always replaces.
        float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
        float ul = 1e30f, vt = 1e30f, ur = -1e30f, vb = -1e30f;
        for (size_t k = i; k < i + 6; ++k) {
            const CEGUI::Vertex& v = d_vertices[k];
            l = std::min(l, v.position.d_x);
            r = std::max(r, v.position.d_x);
            t = std::min(t, v.position.d_y);
            b = std::max(b, v.position.d_y);
            ul = std::min(ul, v.tex_coords.d_x);
            ur = std::max(ur, v.tex_coords.d_x);
            vt = std::min(vt, v.tex_coords.d_y);
            vb = std::max(vb, v.tex_coords.d_y);
        }
        Quad q;
        q.rect = CEGUI::Rectf(l, t, r, b);
        q.uv = CEGUI::Rectf(ul, vt, ur, vb);
        // The texture of the group's first vertex stands for the whole quad.
        q.texture = d_textures[i];
        // Each vertex is classed as top or left by closeness to the minimum y and x. The two
        // triangles share corners, so a shared corner is written twice with its colour.
        for (size_t k = i; k < i + 6; ++k) {
            const CEGUI::Vertex& v = d_vertices[k];
            const bool left = near(v.position.d_x, l), top = near(v.position.d_y, t);
            (top ? (left ? q.topLeft : q.topRight) : (left ? q.bottomLeft : q.bottomRight)) =
                v.colour_val;
        }
        out.push_back(q);
    }
    return out;
}

// ---- textures ------------------------------------------------------------------------

void SizedTexture::setSize(const CEGUI::Sizef& size) {
    // The texel scale is the reciprocal of the size, so 128 gives 0.0078125; a zero dimension
    // gives 0 to avoid dividing by zero.
    d_size = d_dataSize = size;
    d_scale = CEGUI::Vector2f(size.d_width > 0 ? 1.0f / size.d_width : 0,
                              size.d_height > 0 ? 1.0f / size.d_height : 0);
}

void SizedTexture::loadFromFile(const CEGUI::String& filename,
                                const CEGUI::String& resourceGroup) {
    CEGUI::System& sys = CEGUI::System::getSingleton();
    CEGUI::RawDataContainer data;
    sys.getResourceProvider()->loadRawDataContainer(filename, data, resourceGroup);
    // The codec decodes the file and hands the pixels to this texture's loadFromMemory, which is
    // where the size is set and the load is counted.
    CEGUI::Texture* res = sys.getImageCodec().load(data, this);
    // The raw file data is released before the result is checked, so it is freed even when
    // decoding fails.
    sys.getResourceProvider()->unloadRawDataContainer(data);
    if (!res)
        CEGUI_THROW(CEGUI::FileIOException("SizedTexture: cannot decode " + filename));
}

void SizedTexture::loadFromMemory(const void* buffer, const CEGUI::Sizef& buffer_size, PixelFormat pixel_format) {
    setSize(buffer_size);
    // A null buffer only sizes the texture; it is not counted as a load.
    if (!buffer) return;
    ++*d_decoded;
    // Textures created without a record still count the load.
    if (!d_last) return;
    d_last->format = pixel_format;
    d_last->size = buffer_size;
    // Formats other than RGBA and RGB count as 0 bytes per pixel, which leaves an empty copy.
    const size_t pixelBytes = pixel_format == PF_RGBA ? 4 : pixel_format == PF_RGB ? 3 : 0;
    const size_t bytes = size_t(buffer_size.d_width) * size_t(buffer_size.d_height) * pixelBytes;
    const auto* p = static_cast<const unsigned char*>(buffer);
    // 512 x 512 RGBA is exactly 1,048,576 bytes and is still copied; anything larger keeps only
    // the format and size.
    if (bytes <= LoadedPixels::kMaxKept)
        d_last->bytes.assign(p, p + bytes);
    else
        d_last->bytes.clear();
}

// ---- renderer ------------------------------------------------------------------------

RecordingRenderer::RecordingRenderer() : CEGUI::NullRenderer() {}

// Frees buffers and textures while the renderer still exists, since both are owned here.
RecordingRenderer::~RecordingRenderer() {
    destroyAllGeometryBuffers();
    destroyAllTextures();
}

CEGUI::GeometryBuffer& RecordingRenderer::createGeometryBuffer() {
    // Buffers are owned as raw pointers and freed only through the destroy methods or the
    // destructor.
    d_buffers.push_back(new RecordingGeometryBuffer);
    return *d_buffers.back();
}

void RecordingRenderer::destroyGeometryBuffer(const CEGUI::GeometryBuffer& buffer) {
    auto it = std::find(d_buffers.begin(), d_buffers.end(), &buffer);
    // Buffers not made here, such as those from Harness::newBuffer, are ignored.
    if (it == d_buffers.end()) return;
    delete *it;
    d_buffers.erase(it);
}

void RecordingRenderer::destroyAllGeometryBuffers() {
    for (RecordingGeometryBuffer* b : d_buffers) delete b;
    d_buffers.clear();
}

std::vector<Quad> RecordingRenderer::allQuads() const {
    std::vector<Quad> out;
    for (const RecordingGeometryBuffer* b : d_buffers) {
        const std::vector<Quad> q = b->quads();
        out.insert(out.end(), q.begin(), q.end());
    }
    return out;
}

CEGUI::Texture& RecordingRenderer::add(SizedTexture* t) {
    // Ownership is taken before the name check, so the texture is deleted if the check throws.
    std::unique_ptr<SizedTexture> owned(t);
    if (isTextureDefined(t->getName()))
        CEGUI_THROW(CEGUI::AlreadyExistsException("texture exists: " + t->getName()));
    d_textures.push_back(std::move(owned));
    return *t;
}

CEGUI::Texture& RecordingRenderer::createTexture(const CEGUI::String& name) {
    // Every texture writes to the renderer's shared counter and last-pixels record.
    return add(new SizedTexture(name, &d_decoded, &d_last));
}

CEGUI::Texture& RecordingRenderer::createTexture(const CEGUI::String& name,
                                                 const CEGUI::String& filename,
                                                 const CEGUI::String& resourceGroup) {
    // The load runs before add's duplicate-name check, so a rejected duplicate has still counted a
    // decode; if decoding throws, the unique_ptr deletes the texture.
    auto t = std::make_unique<SizedTexture>(name, &d_decoded, &d_last);
    t->loadFromFile(filename, resourceGroup);
    return add(t.release());
}

CEGUI::Texture& RecordingRenderer::createTexture(const CEGUI::String& name,
                                                 const CEGUI::Sizef& size) {
    auto* t = new SizedTexture(name, &d_decoded, &d_last);
    t->loadFromMemory(nullptr, size, CEGUI::Texture::PF_RGBA);
    return add(t);
}

void RecordingRenderer::destroyTexture(CEGUI::Texture& texture) {
    auto it = std::find_if(d_textures.begin(), d_textures.end(),
                           [&](const auto& p) { return p.get() == &texture; });
    // Erasing the unique_ptr deletes the texture; an unknown texture is ignored.
    if (it != d_textures.end()) d_textures.erase(it);
}

void RecordingRenderer::destroyTexture(const CEGUI::String& name) {
    auto it = std::find_if(d_textures.begin(), d_textures.end(),
                           [&](const auto& p) { return p->getName() == name; });
    if (it != d_textures.end()) d_textures.erase(it);
}

void RecordingRenderer::destroyAllTextures() { d_textures.clear(); }

CEGUI::Texture& RecordingRenderer::getTexture(const CEGUI::String& name) const {
    for (const auto& p : d_textures)
        if (p->getName() == name) return *p;
    CEGUI_THROW(CEGUI::UnknownObjectException("no texture " + name));
}

bool RecordingRenderer::isTextureDefined(const CEGUI::String& name) const {
    for (const auto& p : d_textures)
        if (p->getName() == name) return true;
    return false;
}

// ---- harness -------------------------------------------------------------------------

Harness* Harness::current() { return g_current; }

Harness::Harness(const CEGUI::Sizef& display) {
    if (g_current) throw std::logic_error("one CEGUI harness at a time");
    // Stops CEGUI exceptions from printing to stderr, keeping the output of tests that expect
    // throws quiet.
    CEGUI::Exception::setStdErrEnabled(false);
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the created folder's path afterwards.
    char tmpl[] = "/tmp/qoz-cegui-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    d_folder = tmpl;

    d_renderer = new RecordingRenderer;
    d_renderer->setDisplaySize(display);
    auto* rp = new CEGUI::DefaultResourceProvider;  // not owned by the system
    d_resources = rp;
    const std::string root = kDataRoot;
    rp->setResourceGroupDirectory("schemes", root + "schemes/");
    rp->setResourceGroupDirectory("imagesets", root + "imagesets/");
    rp->setResourceGroupDirectory("fonts", root + "fonts/");
    rp->setResourceGroupDirectory("layouts", root + "layouts/");
    rp->setResourceGroupDirectory("looknfeels", root + "looknfeel/");
    rp->setResourceGroupDirectory("animations", root + "animations/");
    // Making the temporary folder the default group lets bare file names resolve to the files
    // tests write there.
    rp->setResourceGroupDirectory("qoztest", d_folder + "/");
    rp->setDefaultResourceGroup("qoztest");
    const std::string log = d_folder + "/CEGUI.log";
    // The log goes into the temporary folder and is removed with it.
    CEGUI::System::create(*d_renderer, rp, nullptr, nullptr, nullptr, "", log.c_str());
    // Set before setUpResources, so the tearDown call on failure clears it again.
    g_current = this;
    try {
        setUpResources();
    } catch (...) {
        tearDown();
        throw;
    }
}

void Harness::setUpResources() {
    // These groups must be set before any scheme, font or imageset is loaded by name.
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::WindowManager::setDefaultResourceGroup("layouts");
    CEGUI::AnimationManager::setDefaultResourceGroup("animations");

    // The exact font: 16 x 16 cells of 8 x 16 pixels on one texture.
    CEGUI::Texture& tex = d_renderer->createTexture("ExactFontTexture", CEGUI::Sizef(128, 512));
    CEGUI::ImageManager& im = CEGUI::ImageManager::getSingleton();
    std::vector<CEGUI::utf32> cps;
    // 95 ASCII code points plus the extra ones, laid out 16 per row: 99 glyphs use 7 rows, 112 of
    // the texture's 512 pixel rows.
    for (CEGUI::utf32 c = 32; c < 127; ++c) cps.push_back(c);
    for (CEGUI::utf32 c : extraCodepoints()) cps.push_back(c);
    CEGUI::Font& f = CEGUI::FontManager::getSingleton().createPixmapFont(
        kExactFontName, "ExactFont", "*", CEGUI::ASM_Disabled);
    auto& pf = static_cast<CEGUI::PixmapFont&>(f);
    for (size_t i = 0; i < cps.size(); ++i) {
        // Glyph index 17 lands at x 8, y 16, the second cell of the second row.
        const float x = float(i % 16) * kGlyphWidth, y = float(i / 16) * kGlyphHeight;
        // Images are named by the decimal code point, so 'A' becomes "ExactFont/65".
        const CEGUI::String name = CEGUI::PropertyHelper<CEGUI::uint>::toString(cps[i]);
        auto& img = static_cast<CEGUI::BasicImage&>(im.create("BasicImage", "ExactFont/" + name));
        img.setTexture(&tex);
        img.setArea(CEGUI::Rectf(x, y, x + kGlyphWidth, y + kGlyphHeight));
        // The negative offset lifts the glyph so its top 12 pixels sit above the baseline.
        img.setOffset(CEGUI::Vector2f(0, -kAscender));
        img.setAutoScaled(CEGUI::ASM_Disabled);
        pf.defineMapping(cps[i], name, kGlyphAdvance);
    }
    d_font = &f;
    context().setDefaultFont(&f);
}

Harness::~Harness() { tearDown(); }

void Harness::tearDown() {
    // The system is destroyed first because it still uses the renderer and resource provider
    // deleted after it.
    CEGUI::System::destroy();
    delete d_renderer;
    delete d_resources;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(d_folder, ec);
    g_current = nullptr;
}

void Harness::loadTaharezLook() {
    if (d_taharez) return;
    CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
    d_taharez = true;
}

CEGUI::Image& Harness::defineImage(const CEGUI::String& name, float w, float h) {
    // The texture is named "tex:" plus the image name, so two images with the same name clash on
    // the texture too.
    CEGUI::Texture& tex = d_renderer->createTexture("tex:" + name, CEGUI::Sizef(w, h));
    auto& img = static_cast<CEGUI::BasicImage&>(
        CEGUI::ImageManager::getSingleton().create("BasicImage", name));
    img.setTexture(&tex);
    img.setArea(CEGUI::Rectf(0, 0, w, h));
    img.setAutoScaled(CEGUI::ASM_Disabled);
    return img;
}

void Harness::writeTga(const std::string& name, int w, int h) const {
    // An 18-byte TGA header, zero apart from the fields set below.
    std::vector<unsigned char> d(18, 0);
    d[2] = 2;                               // uncompressed true colour
    // Dimensions are little-endian 16-bit: a width of 300 is stored as 0x2C then 0x01.
    d[12] = char(w & 0xFF); d[13] = char(w >> 8);
    d[14] = char(h & 0xFF); d[15] = char(h >> 8);
    d[16] = 32;                             // bits per pixel
    d[17] = 0x28;                           // 8 alpha bits, top-left origin
    // Pixel bytes are all 0xFF, giving opaque white at 4 bytes per pixel.
    d.resize(18 + size_t(w) * size_t(h) * 4, 0xFF);
    std::ofstream out(d_folder + "/" + name, std::ios::binary);
    // The stream closes at the end of scope, so the file is complete when the call returns.
    out.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

void Harness::drawFrame() {
    // Drawing is bracketed by begin and end rendering, in the order the renderer expects.
    d_renderer->beginRendering();
    context().draw();
    d_renderer->endRendering();
}

void Harness::moveMouse(float x, float y) {
    context().injectMousePosition(x, y);
}

} // namespace cegui_harness
