// The rich edit box on arbitrary text and edit sessions, headless: the first byte picks
// the horizontal formatting and the width, the next eight bytes are edit actions played
// after the rest is set as the window text: keys alone and with Shift, Ctrl and
// Ctrl+Shift (word and document moves), typed characters and typed tags ("an" images
// that load or not, "wl" and "hl2" links, a missing font or window), clicks and drags,
// the wheel, copy, cut and paste, and the read-only, single-line and maximum-length
// settings. Each text byte is one code point (bytes from 0x80 map to CJK code points).
// Nothing may throw (the text may come from other players); after every action caret
// and selection stay inside the window text and the rendered text, and with the
// left-aligned layouts the whole window text counts the rendered string's caret units;
// a word-wrapped layout is never scrolled sideways.
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

const char* const snippets[] = {"[an='a.tga']", "[an='missing.tga']", "[wl='w;blink']",
                                "[hl2='1;two words']", "[font='Nope']", "[window='nochild']",
                                "[image='set:TaharezLook image:CloseButtonNormal']", "\\["};

void press(CEGUI::Key::Scan k, bool shift, bool ctrl) {
    using CEGUI::Key;
    if (ctrl) g_gui->injectKeyDown(Key::LeftControl);
    if (shift) g_gui->injectKeyDown(Key::LeftShift);
    g_gui->injectKeyDown(k);
    g_gui->injectKeyUp(k);
    if (shift) g_gui->injectKeyUp(Key::LeftShift);
    if (ctrl) g_gui->injectKeyUp(Key::LeftControl);
}

void act(uint8_t a) {
    using CEGUI::Key;
    static const Key::Scan keys[] = {Key::ArrowLeft, Key::ArrowRight, Key::ArrowUp,  Key::ArrowDown,
                                     Key::Home,      Key::End,        Key::Backspace, Key::Delete,
                                     Key::Return,    Key::PageUp,     Key::PageDown};
    const unsigned kind = a >> 5;
    if (kind < 4) {
        // Bit 5: Shift; bit 6: Ctrl.
        press(keys[(a & 31) % 11], (kind & 1) != 0, (kind & 2) != 0);
    } else if (kind == 4) {
        static const char chars[] = "a[]\\ \n='w;xyz:bc";
        g_gui->injectChar(CEGUI::utf32(chars[a & 15]));
    } else if (kind == 5) {
        for (const char* c = snippets[a & 7]; *c; ++c) g_gui->injectChar(CEGUI::utf32(*c));
    } else if (kind == 6) {
        // A click or drag inside the box.
        g_gui->injectMousePosition(10.0f + (a & 7) * 37.0f, 10.0f + ((a >> 3) & 3) * 45.0f);
        if (a & 1) g_gui->injectMouseButtonDown(CEGUI::LeftButton);
        else g_gui->injectMouseButtonUp(CEGUI::LeftButton);
    } else {
        switch (a & 7) {
        case 0: g_gui->injectCopyRequest(); break;
        case 1: g_gui->injectCutRequest(); break;
        case 2: g_gui->injectPasteRequest(); break;
        case 3: g_box->setReadOnly(!g_box->isReadOnly()); break;
        case 4: g_box->setSingleLine(!g_box->isSingleLine()); break;
        case 5: {
            static const size_t limits[] = {5, 20, 100, size_t(1) << 30};
            g_box->setMaxTextLength(limits[(a >> 3) & 3]);
            break;
        }
        case 6: g_gui->injectMouseWheelChange(1.0f); break;
        default: g_gui->injectMouseWheelChange(-1.0f); break;
        }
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
    // The file of "[an='a.tga']"; other names find no file.
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = 6;
    tga[14] = 40;
    tga[16] = 32;
    tga[17] = 0x28;
    tga.resize(18 + 6 * 40 * 4, 0xFF);
    FuzzTemp::get().write("a.tga", tga.data(), tga.size());
    static xcegui::LinkManager links;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Long texts are welcome: run.sh gives this fuzzer long inputs and a time limit per
    // input (fuzz_rich_editbox.options), so an edit whose work grows faster than the
    // text is a finding.
    if (size < 9 || size > (size_t(1) << 16)) return 0;
    CEGUI::String text;
    for (size_t i = 9; i < size; ++i)
        text += data[i] < 0x80 ? CEGUI::utf32(data[i]) : CEGUI::utf32(0x4E00 + data[i]);
    auto& r = *static_cast<CEGUI::FalagardRichEditbox*>(g_box->getWindowRenderer());
    const unsigned formatting = data[0] & 7;
    CEGUI::System::getSingleton().getClipboard()->setText("");
    g_box->setProperty("HorzFormatting", formattings[formatting]);
    g_box->setWidth(cegui_absdim(40.0f + (data[0] >> 3) * 10.0f));
    g_box->setSingleLine(false);
    g_box->setReadOnly(false);
    g_box->setMaxTextLength(size_t(1) << 30);
    g_box->setText(text);
    g_box->activate();
    for (size_t i = 1; i < 9; ++i) {
        act(data[i]);
        const CEGUI::String& now = g_box->getText();
        const size_t length = now.length();
        if (length == 0 || now[length - 1] != '\n') __builtin_trap();
        if (g_box->getCaratIndex() >= length) __builtin_trap();
        if (g_box->getSelectionEndIndex() > length) __builtin_trap();
        if (g_box->getSelectionStartIndex() > g_box->getSelectionEndIndex()) __builtin_trap();
        const size_t count = r.getCharacterCount();
        if (count > 0 && r.getCaretIndex() >= count) __builtin_trap();
        if (count > 0 && r.getSelectionEnd() >= count) __builtin_trap();
        // The left-aligned layouts count caret units; the others answer 0.
        if ((formatting == 0 || formatting == 4) && r.textIndexToRenderIndex(length) != count)
            __builtin_trap();
        if (formatting >= 4 && g_box->getHorzScrollbar()->getScrollPosition() != 0.0f) __builtin_trap();
    }
    g_gui->injectMouseButtonUp(CEGUI::LeftButton);
    g_gui->markAsDirty();
    g_gui->draw();
    return 0;
}
