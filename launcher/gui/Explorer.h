// The embedded browser of the launcher dialog and of the popup page window.
#pragma once
#include <string>

#include "platform/gui/gui.h"

class CExplorer1 : public gui::WebView {
public:
    // Opens the address; the further navigation arguments of the browser control
    // (flags, target frame, post data, headers) are always empty here.
    void Navigate(const std::string& url) { navigate(url); }
    // The document of the last finished load: false when there is none.
    bool get_Document() const { return hasDocument(); }
};
