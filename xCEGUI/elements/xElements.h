// Registration of the rich-text widgets with the GUI library.
#pragma once

namespace xcegui {

// Adds the window factories "CEGUI/RichEditbox", "CEGUI/Chattip", "CEGUI/Anime" and
// the window-renderer factories "Falagard/RichEditbox", "Falagard/Chattip",
// "Falagard/StaticAnime". Call it after CEGUI::System::create; calling it again is
// harmless (the library keeps renderer factories across System instances, window
// factories not).
void registerElements();

// Maps "TaharezLook/RichEditbox", "TaharezLook/Chattip" and "TaharezLook/Anime" onto
// the TaharezLook multi-line edit box, tooltip and static image looks, so that a
// layout or a scheme that has TaharezLook loaded can create the widgets by type name.
void registerTaharezLookMappings();

}  // namespace xcegui
