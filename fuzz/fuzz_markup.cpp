// Rich-text markup on arbitrary input: parse with an owner window, lay the string out
// left-aligned and word-wrapped, run the caret queries over every index and a grid of
// points, and draw it. Each input byte is one code point (bytes from 0x80 map to CJK
// code points), so the library's own UTF-8 decoder is not what is fuzzed. Exceptions
// of the library for unknown fonts, images or windows named by the markup are expected.
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_temp.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/LinkManager.h"
#include "xCEGUI/RichStringParser.h"

namespace {

CEGUI::Window* g_owner = nullptr;
CEGUI::Font* g_font = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CEGUI::Exception::setStdErrEnabled(false);
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::create();
    renderer.setDisplaySize(CEGUI::Sizef(800, 600));
    auto* rp = new CEGUI::DefaultResourceProvider;
    rp->setResourceGroupDirectory("fonts", "/usr/share/cegui-0.8.7/fonts/");
    // Image files named by the markup are looked for only in an empty private folder.
    rp->setResourceGroupDirectory("fuzz", FuzzTemp::get().os() + "/");
    rp->setDefaultResourceGroup("fuzz");
    CEGUI::System::create(renderer, rp, nullptr, nullptr, nullptr, "", "/dev/null");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("fuzz");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    g_font = &CEGUI::FontManager::getSingleton().createFromFile("DejaVuSans-10-NoScale.font");
    CEGUI::System::getSingleton().getDefaultGUIContext().setDefaultFont(g_font);
    g_owner = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "owner");
    g_owner->setArea(CEGUI::URect(CEGUI::UDim(0, 10), CEGUI::UDim(0, 10), CEGUI::UDim(0, 400),
                                  CEGUI::UDim(0, 300)));
    static xcegui::LinkManager links;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    CEGUI::String text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] < 0x80 ? CEGUI::utf32(data[i]) : CEGUI::utf32(0x4E00 + data[i]);
    static xcegui::RichStringParser parser;
    try {
        const CEGUI::RenderedString rs = parser.parse(text, g_font, nullptr, g_owner);
        xcegui::LeftAlignedCaretString plain(rs);
        plain.format(g_owner, CEGUI::Sizef(200, 200));
        xcegui::CaretWordWrapper<xcegui::LeftAlignedCaretString> wrapped(rs);
        wrapped.format(g_owner, CEGUI::Sizef(60, 200));

        const size_t count = plain.getCharacterCount(g_owner);
        if (count != xcegui::getCharacterCount(rs, g_owner)) __builtin_trap();
        const size_t lines = rs.getLineCount();
        for (size_t i = 0; i <= count + 1; ++i) {
            if (plain.getLineForIndex(g_owner, i) >= lines) __builtin_trap();
            const CEGUI::Vector2f p = plain.getCaretPosition(g_owner, i);
            if (plain.getIndexAtPoint(g_owner, p) > count) __builtin_trap();
            wrapped.getCaretPosition(g_owner, i);
            wrapped.getLineForIndex(g_owner, i);
            wrapped.getLineHeightAt(g_owner, i);
        }
        const size_t wrappedCount = wrapped.getCharacterCount(g_owner);
        for (float y = -5; y < 80; y += 11)
            for (float x = -5; x < 220; x += 29) {
                if (plain.getIndexAtPoint(g_owner, CEGUI::Vector2f(x, y)) > count) __builtin_trap();
                if (wrapped.getIndexAtPoint(g_owner, CEGUI::Vector2f(x, y)) > wrappedCount)
                    __builtin_trap();
                plain.isPointInside(g_owner, CEGUI::Vector2f(x, y));
                wrapped.isPointInside(g_owner, CEGUI::Vector2f(x, y));
            }
        CEGUI::GeometryBuffer& buf = CEGUI::System::getSingleton().getRenderer()->createGeometryBuffer();
        wrapped.draw(g_owner, buf, CEGUI::Vector2f(0, 0), nullptr, nullptr);
        CEGUI::System::getSingleton().getRenderer()->destroyGeometryBuffer(buf);
    } catch (const CEGUI::Exception&) {
    }
    return 0;
}
