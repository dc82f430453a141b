// The GUI library on its null renderer for a fuzzer: the installed fonts, and a private
// folder (FuzzTemp) as the default resource group, so that image files the input names
// are looked for only there. Returns the 10-point DejaVu Sans font.
#pragma once
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include "fuzz_temp.h"

inline CEGUI::Font* startGuiOverPrivateFolder() {
    CEGUI::Exception::setStdErrEnabled(false);
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::create();
    renderer.setDisplaySize(CEGUI::Sizef(800, 600));
    auto* rp = new CEGUI::DefaultResourceProvider;
    rp->setResourceGroupDirectory("fonts", "/usr/share/cegui-0.8.7/fonts/");
    rp->setResourceGroupDirectory("fuzz", FuzzTemp::get().os() + "/");
    rp->setDefaultResourceGroup("fuzz");
    CEGUI::System::create(renderer, rp, nullptr, nullptr, nullptr, "", "/dev/null");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("fuzz");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    return &CEGUI::FontManager::getSingleton().createFromFile("DejaVuSans-10-NoScale.font");
}
