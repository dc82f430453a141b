// The bytes of an image file that a peer's text names: the header check and the
// decoders behind it (the JPEG decoder, the library's image codec for PNG and TGA), as
// a chat text reaches them. Each input is the file
// "img" of a private folder, named by "[an='img']" in a fresh untrusted parser; an
// image that loaded is dropped again (image and texture) so that the next input is
// decoded too. No input may end the process, and none may take more memory than the
// largest image the check passes (fuzz_image_file.options bounds each allocation and
// the resident size). An image that shows has the size its header gives.
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_cegui.h"
#include "fuzz_temp.h"
#include "xCEGUI/ImageHeader.h"
#include "xCEGUI/TextDrawing.h"
#include "xCEGUI/elements/xUntrustedMarkup.h"

namespace {

const CEGUI::String kName("img");
CEGUI::Font* g_font = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_font = startGuiOverPrivateFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const xcegui::ImageHeader header = xcegui::readImageHeader(data, size);
    if (!header.refusal && (header.width == 0 || header.height == 0 || header.width > xcegui::kMaxImageSide ||
                            header.height > xcegui::kMaxImageSide ||
                            std::uint64_t(header.width) * header.height > xcegui::kMaxImagePixels))
        __builtin_trap();

    FuzzTemp::get().write("img", data, size);
    xcegui::UntrustedRichStringParser parser("Fuzz");
    const CEGUI::RenderedString rs = parser.parse("a[an='" + kName + "']b", g_font, nullptr, nullptr);
    if (rs.getComponentCount() != 3) __builtin_trap();
    const CEGUI::Image* image = xcegui::findGlobalImage(kName);
    if (!image) return 0;
    // Only bytes the check passed are decoded, and what was decoded is what the header
    // said.
    if (header.refusal || image->getRenderedSize() != CEGUI::Sizef(float(header.width), float(header.height)))
        __builtin_trap();
    const CEGUI::String full = image->getName();
    CEGUI::ImageManager::getSingleton().destroy(full);
    CEGUI::System::getSingleton().getRenderer()->destroyTexture(full);
    return 0;
}
