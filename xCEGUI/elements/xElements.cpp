/*
 * Registers the rich edit box, chat tip and anime window types and their Falagard renderers with
 * the library's factory managers. It also maps TaharezLook type names onto existing TaharezLook
 * looks paired with these renderers. A factory is added only when none of that name is present, so
 * registration can run more than once.
 */
#include "xCEGUI/elements/xElements.h"

#include "xCEGUI/elements/CEGUIAnime.h"
#include "xCEGUI/elements/CEGUIChattip.h"
#include "xCEGUI/elements/CEGUIRichEditbox.h"
#include "xCEGUI/elements/FalagardRichEditbox.h"

#include <CEGUI/TplWindowFactory.h>
#include <CEGUI/TplWindowRendererFactory.h>
#include <CEGUI/WindowFactoryManager.h>
#include <CEGUI/WindowRendererManager.h>

namespace xcegui {

namespace {

template <class W>
void addWindowType() {
    // The name check stops a repeated call from adding a second factory under the same
    // W::WidgetTypeName.
    if (!CEGUI::WindowFactoryManager::getSingleton().isFactoryPresent(W::WidgetTypeName))
        CEGUI::WindowFactoryManager::addFactory<CEGUI::TplWindowFactory<W>>();
}

template <class R>
void addRendererType() {
    // Renderer factories are keyed by R::TypeName, for example "Falagard/RichEditbox" for
    // FalagardRichEditbox.
    if (!CEGUI::WindowRendererManager::getSingleton().isFactoryPresent(R::TypeName))
        CEGUI::WindowRendererManager::addFactory<CEGUI::TplWindowRendererFactory<R>>();
}

}  // namespace

void registerElements() {
    addWindowType<CEGUI::RichEditbox>();
    addWindowType<CEGUI::Chattip>();
    addWindowType<CEGUI::Anime>();
    addRendererType<CEGUI::FalagardRichEditbox>();
    addRendererType<CEGUI::FalagardChattip>();
    addRendererType<CEGUI::FalagardStaticAnime>();
}

void registerTaharezLookMappings() {
    CEGUI::WindowFactoryManager& factories = CEGUI::WindowFactoryManager::getSingleton();
    // Each mapping takes the new type name, then the window type, the look name and the renderer
    // type name, in that order.
    factories.addFalagardWindowMapping("TaharezLook/RichEditbox", CEGUI::RichEditbox::WidgetTypeName,
                                       "TaharezLook/MultiLineEditbox",
                                       CEGUI::FalagardRichEditbox::TypeName);
    factories.addFalagardWindowMapping("TaharezLook/Chattip", CEGUI::Chattip::WidgetTypeName,
                                       "TaharezLook/Tooltip", CEGUI::FalagardChattip::TypeName);
    factories.addFalagardWindowMapping("TaharezLook/Anime", CEGUI::Anime::WidgetTypeName,
                                       "TaharezLook/StaticImage",
                                       CEGUI::FalagardStaticAnime::TypeName);
}

}  // namespace xcegui
