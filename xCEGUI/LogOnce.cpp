#include "xCEGUI/LogOnce.h"

#include "xCEGUI/TextDrawing.h"

#include <CEGUI/PropertyHelper.h>

#include <functional>
#include <string_view>

namespace xcegui {

namespace {

CEGUI::String number(std::size_t n) {
    return CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(n));
}

}  // namespace

LogOnce::~LogOnce() { report(); }

void LogOnce::operator()(const CEGUI::String& message) {
    if (d_logged.count(message)) return;
    if (d_logged.size() < kMaxLogged) {
        d_logged.insert(message);
        logEvent(message);
        return;
    }
    const bool first = d_leftOut.empty();
    d_leftOut.insert(std::hash<std::string_view>{}(std::string_view(message.c_str())));
    if (first)
        logEvent(d_who + ": " + number(kMaxLogged) +
                 " distinct problems logged; further ones are left out, and their number is logged "
                 "after the text that brought them");
}

void LogOnce::report() {
    if (d_leftOut.size() == d_reported) return;
    d_reported = d_leftOut.size();
    logEvent(d_who + ": " + number(d_reported) + " distinct problems left out of the log so far");
}

}  // namespace xcegui
