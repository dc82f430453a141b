// Rich-text markup on arbitrary input. Each input byte is one code point (bytes from
// 0x80 map to CJK code points), so the library's own UTF-8 decoder is not what is
// fuzzed. The markup can reach real things: a font of that name, the image
// "Fuzz/Img" ("set:Fuzz image:Img"), the "an" image file "a.tga", and the owner's child
// window "kid" (fuzz_markup.dict lists the tag names and these values).
//
// 1. The rich-text parser with an owner window; the library's exceptions for a font,
//    image file or window the markup names but that does not exist are expected here.
//    The string is laid out in all eight layouts (left-aligned plain and word-wrapped
//    get every caret query over every index and a grid of points) and drawn.
// 2. The rich edit box's parser, which must never throw: the caret units of the whole
//    text (the edit box's index mapping) equal the caret count of the rendered string,
//    plain and word-wrapped at two widths.
// 3. One untrusted parser serving two windows (as the system's default parser or one
//    parser set on several windows does), each with a child "kid" its text places: one
//    window is made for the input and destroyed after showing the text (drawn last or
//    not, as the input's length says), then the other shows the text again, so that a
//    placement kept for the destroyed window would be read freed here.
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_cegui.h"
#include "fuzz_temp.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/LinkManager.h"
#include "xCEGUI/RichStringParser.h"
#include "xCEGUI/elements/xRichEditboxParser.h"
#include "xCEGUI/elements/xRichTextIndex.h"

namespace {

constexpr size_t kMaxInput = size_t(1) << 16;

CEGUI::Window* g_owner = nullptr;
CEGUI::Window* g_stays = nullptr;  // sharedParser's window that outlives the one it destroys
CEGUI::Font* g_font = nullptr;

// A w x h 32-bit TGA file in the private folder.
void writeTga(const std::string& name, int w, int h) {
    std::vector<uint8_t> d(18, 0);
    d[2] = 2;  // uncompressed true colour
    d[12] = uint8_t(w & 0xFF);
    d[13] = uint8_t(w >> 8);
    d[14] = uint8_t(h & 0xFF);
    d[15] = uint8_t(h >> 8);
    d[16] = 32;    // bits per pixel
    d[17] = 0x28;  // 8 alpha bits, top-left origin
    d.resize(18 + size_t(w) * size_t(h) * 4, 0xFF);
    FuzzTemp::get().write(name, d.data(), d.size());
}

void drawOnce(const CEGUI::FormattedRenderedString& f) {
    CEGUI::Renderer* r = CEGUI::System::getSingleton().getRenderer();
    CEGUI::GeometryBuffer& buf = r->createGeometryBuffer();
    f.draw(g_owner, buf, CEGUI::Vector2f(0, 0), nullptr, nullptr);
    r->destroyGeometryBuffer(buf);
}

// Caret queries of a left-aligned layout: answers stay inside the text. Every index of
// a text of up to about a thousand units, 64 spread over a longer one (each query walks
// the string: all of them would make the check itself quadratic and hide slow paths of
// the code under it).
void queryAll(const xcegui::CaretFormatter& f, size_t lines) {
    const size_t count = f.getCharacterCount(g_owner);
    const size_t last = count + 1;
    const size_t step = last <= 1100 ? 1 : (last + 1) / 64;
    for (size_t i = 0;; i = std::min(i + step, last)) {
        if (f.getLineForIndex(g_owner, i) >= lines) __builtin_trap();
        const CEGUI::Vector2f p = f.getCaretPosition(g_owner, i);
        if (f.getIndexAtPoint(g_owner, p) > count) __builtin_trap();
        f.getLineHeightAt(g_owner, i);
        if (i == last) break;
    }
    for (float y = -5; y < 80; y += 11)
        for (float x = -5; x < 220; x += 29) {
            if (f.getIndexAtPoint(g_owner, CEGUI::Vector2f(x, y)) > count) __builtin_trap();
            f.isPointInside(g_owner, CEGUI::Vector2f(x, y));
        }
}

// A window at (x, y) with a 30 x 12 child "kid".
CEGUI::Window* windowWithKid(float x, float y) {
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* w = wm.createWindow("DefaultWindow");
    w->setArea(CEGUI::URect(CEGUI::UDim(0, x), CEGUI::UDim(0, y), CEGUI::UDim(0, x + 300), CEGUI::UDim(0, y + 200)));
    CEGUI::Window* kid = wm.createWindow("DefaultWindow", "kid");
    kid->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 30), CEGUI::UDim(0, 12)));
    w->addChild(kid);
    return w;
}

// Lays out and draws the window's own rendered string (from its parser) as it shows it.
void drawWindowText(CEGUI::Window& w) {
    xcegui::LeftAlignedCaretString f(w.getRenderedString());
    f.format(&w, CEGUI::Sizef(200, 200));
    CEGUI::Renderer* r = CEGUI::System::getSingleton().getRenderer();
    CEGUI::GeometryBuffer& buf = r->createGeometryBuffer();
    f.draw(&w, buf, CEGUI::Vector2f(0, 0), nullptr, nullptr);
    r->destroyGeometryBuffer(buf);
}

void sharedParser(const CEGUI::String& text) {
    static xcegui::UntrustedRichStringParser shared("FuzzShared");
    g_stays->setCustomRenderedStringParser(&shared);
    CEGUI::Window* gone = windowWithKid(0, 300);
    gone->setCustomRenderedStringParser(&shared);
    gone->setText("[window='kid']" + text);
    g_stays->setText(text + "[window='kid']");
    const bool goneLast = text.length() % 2 == 0;
    if (goneLast) drawWindowText(*g_stays);
    drawWindowText(*gone);
    if (!goneLast) drawWindowText(*g_stays);
    CEGUI::WindowManager::getSingleton().destroyWindow(gone);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    g_stays->setText(text);
    drawWindowText(*g_stays);
}

template <typename F>
void layOut(const CEGUI::RenderedString& rs, float width) {
    F f(rs);
    f.format(g_owner, CEGUI::Sizef(width, 200));
    f.getHorizontalExtent(g_owner);
    f.getVerticalExtent(g_owner);
    drawOnce(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_font = startGuiOverPrivateFolder();
    CEGUI::System::getSingleton().getDefaultGUIContext().setDefaultFont(g_font);
    g_owner = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "owner");
    g_owner->setArea(CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 400),
                                  CEGUI::UDim(0, 300)));
    CEGUI::Window* kid = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "kid");
    kid->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 30), CEGUI::UDim(0, 12)));
    g_owner->addChild(kid);
    g_stays = windowWithKid(400, 0);
    // The image of "[image='set:Fuzz image:Img']" and the file of "[an='a.tga']".
    writeTga("img.tga", 20, 30);
    writeTga("a.tga", 6, 40);
    CEGUI::ImageManager::getSingleton().addFromImageFile("Fuzz/Img", "img.tga");
    static xcegui::LinkManager links;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Long inputs are welcome: run.sh gives this fuzzer long inputs and a time limit per
    // input (fuzz_markup.options), so work that grows faster than the text is a finding.
    if (size > kMaxInput) return 0;
    CEGUI::String text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] < 0x80 ? CEGUI::utf32(data[i]) : CEGUI::utf32(0x4E00 + data[i]);

    static xcegui::RichStringParser parser;
    try {
        const CEGUI::RenderedString rs = parser.parse(text, g_font, nullptr, g_owner);
        xcegui::LeftAlignedCaretString plain(rs);
        plain.format(g_owner, CEGUI::Sizef(200, 200));
        if (plain.getCharacterCount(g_owner) != xcegui::getCharacterCount(rs, g_owner)) __builtin_trap();
        queryAll(plain, rs.getLineCount());
        xcegui::CaretWordWrapper<xcegui::LeftAlignedCaretString> wrapped(rs);
        wrapped.format(g_owner, CEGUI::Sizef(60, 200));
        // (The stock wrapper counts its wrapped strings, not their lines: no bound.)
        queryAll(wrapped, SIZE_MAX);
        drawOnce(wrapped);
        layOut<xcegui::RightAlignedCaretString>(rs, 200);
        layOut<xcegui::CentredCaretString>(rs, 200);
        layOut<xcegui::JustifiedCaretString>(rs, 200);
        layOut<xcegui::CaretWordWrapper<xcegui::RightAlignedCaretString>>(rs, 60);
        layOut<xcegui::CaretWordWrapper<xcegui::CentredCaretString>>(rs, 60);
        layOut<xcegui::CaretWordWrapper<xcegui::JustifiedCaretString>>(rs, 60);
    } catch (const CEGUI::Exception&) {
    }

    // The edit box's parser: no exception gets out, and the index mapping counts what
    // the rendered string counts.
    static xcegui::RichEditboxParser boxParser;
    boxParser.setOwnerWindow(g_owner);
    const CEGUI::RenderedString box = boxParser.parse(text, g_font, nullptr);
    const size_t units = xcegui::textIndexToRenderIndex(text, text.length());
    xcegui::LeftAlignedCaretString plain(box);
    plain.format(g_owner, CEGUI::Sizef(200, 200));
    if (plain.getCharacterCount(g_owner) != units) __builtin_trap();
    for (float width : {60.0f, 7.0f}) {
        xcegui::CaretWordWrapper<xcegui::LeftAlignedCaretString> wrapped(box);
        wrapped.format(g_owner, CEGUI::Sizef(width, 200));
        if (wrapped.getCharacterCount(g_owner) != units) __builtin_trap();
        drawOnce(wrapped);
    }

    sharedParser(text);
    return 0;
}
