// The rich edit box on arbitrary text and edit sessions, headless: the first byte picks
// the horizontal formatting and the width, the next eight bytes are edit actions (keys,
// typed characters, clicks) played after the rest is set as the window text. Checks
// that caret and selection stay inside the window text and the rendered text, and that
// the box draws. Each text byte is one code point (bytes from 0x80 map to CJK code
// points). Exceptions of the library for images or windows named by the markup that do
// not exist are expected.
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_temp.h"
#include "xCEGUI/LinkManager.h"
#include "xCEGUI/elements/CEGUIRichEditbox.h"
#include "xCEGUI/elements/FalagardRichEditbox.h"
#include "xCEGUI/elements/xElements.h"

namespace {

CEGUI::GUIContext* g_gui = nullptr;
CEGUI::RichEditbox* g_box = nullptr;

const char* const formattings[] = {"LeftAligned",         "RightAligned",         "HorzCentred",
                                   "HorzJustified",       "WordWrapLeftAligned",  "WordWrapRightAligned",
                                   "WordWrapCentred",     "WordWrapJustified"};

void act(uint8_t a) {
    using CEGUI::Key;
    static const Key::Scan keys[] = {Key::ArrowLeft, Key::ArrowRight, Key::ArrowUp,  Key::ArrowDown,
                                     Key::Home,      Key::End,        Key::Backspace, Key::Delete,
                                     Key::Return,    Key::PageUp,     Key::PageDown};
    const unsigned kind = a >> 5;
    if (kind < 4) {
        const Key::Scan k = keys[a % 11];
        if (kind == 1) g_gui->injectKeyDown(Key::LeftShift);
        g_gui->injectKeyDown(k);
        g_gui->injectKeyUp(k);
        if (kind == 1) g_gui->injectKeyUp(Key::LeftShift);
    } else if (kind < 6) {
        g_gui->injectChar(a & 1 ? '[' : (a & 2 ? ']' : 'a' + (a & 15)));
    } else {
        // A click or drag inside the box.
        g_gui->injectMousePosition(10.0f + (a & 7) * 37.0f, 10.0f + ((a >> 3) & 3) * 45.0f);
        if (kind == 6) g_gui->injectMouseButtonDown(CEGUI::LeftButton);
        else g_gui->injectMouseButtonUp(CEGUI::LeftButton);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CEGUI::Exception::setStdErrEnabled(false);
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::create();
    renderer.setDisplaySize(CEGUI::Sizef(800, 600));
    auto* rp = new CEGUI::DefaultResourceProvider;
    const std::string data = "/usr/share/cegui-0.8.7/";
    rp->setResourceGroupDirectory("schemes", data + "schemes/");
    rp->setResourceGroupDirectory("imagesets", data + "imagesets/");
    rp->setResourceGroupDirectory("fonts", data + "fonts/");
    rp->setResourceGroupDirectory("looknfeels", data + "looknfeel/");
    // Image files named by the markup are looked for only in an empty private folder.
    rp->setResourceGroupDirectory("fuzz", FuzzTemp::get().os() + "/");
    rp->setDefaultResourceGroup("fuzz");
    CEGUI::System::create(renderer, rp, nullptr, nullptr, nullptr, "", "/dev/null");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
    xcegui::registerElements();
    xcegui::registerTaharezLookMappings();
    g_gui = &CEGUI::System::getSingleton().getDefaultGUIContext();
    CEGUI::Font& font = CEGUI::FontManager::getSingleton().createFromFile("DejaVuSans-10-NoScale.font");
    g_gui->setDefaultFont(&font);
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "root");
    g_gui->setRootWindow(root);
    g_box = static_cast<CEGUI::RichEditbox*>(
        CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/RichEditbox", "box"));
    root->addChild(g_box);
    g_box->setArea(CEGUI::URect(cegui_absdim(10), cegui_absdim(10), cegui_absdim(310), cegui_absdim(200)));
    g_box->setProperty("VertScrollbar", "True");
    g_box->setProperty("HorzScrollbar", "True");
    static xcegui::LinkManager links;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > 1024) return 0;
    CEGUI::String text;
    for (size_t i = 9; i < size; ++i)
        text += data[i] < 0x80 ? CEGUI::utf32(data[i]) : CEGUI::utf32(0x4E00 + data[i]);
    auto& r = *static_cast<CEGUI::FalagardRichEditbox*>(g_box->getWindowRenderer());
    try {
        g_box->setProperty("HorzFormatting", formattings[data[0] & 7]);
        g_box->setWidth(cegui_absdim(40.0f + (data[0] >> 3) * 10.0f));
        g_box->setSingleLine(false);
        g_box->setReadOnly(false);
        g_box->setText(text);
        g_box->activate();
        for (size_t i = 1; i < 9; ++i) {
            act(data[i]);
            const size_t length = g_box->getText().length();
            if (length == 0 || g_box->getText()[length - 1] != '\n') __builtin_trap();
            if (g_box->getCaratIndex() >= length) __builtin_trap();
            if (g_box->getSelectionEndIndex() > length) __builtin_trap();
            if (g_box->getSelectionStartIndex() > g_box->getSelectionEndIndex()) __builtin_trap();
            const size_t count = r.getCharacterCount();
            if (count > 0 && r.getCaretIndex() >= count) __builtin_trap();
            if (count > 0 && r.getSelectionEnd() >= count) __builtin_trap();
        }
        g_gui->injectMouseButtonUp(CEGUI::LeftButton);
        g_gui->markAsDirty();
        g_gui->draw();
    } catch (const CEGUI::Exception&) {
    }
    return 0;
}
