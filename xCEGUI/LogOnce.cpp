/*
 * Logs markup problems once each, up to kMaxLogged distinct messages. Further distinct messages
 * are counted by a hash of their text without being logged. report logs that count whenever it has
 * grown, and the destructor makes a final report. Long messages are cut before any comparison, so
 * two messages that share their start and end count as one.
 */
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

void LogOnce::operator()(const CEGUI::String& text) {
    // A peer's value may be as long as its text: a long message is kept by its start
    // and its end (where the parsers say what stands for the value).
    constexpr std::size_t tail = kMaxMessageLength - kMessageHead - 3;
    // Example: the tail is 256 − 192 − 3 = 61 code points. A 1000 code point text becomes its
    // first 192, "..." and its last 61, 256 in all.
    const CEGUI::String message = text.length() <= kMaxMessageLength
                                      ? text
                                      : text.substr(0, kMessageHead) + "..." + text.substr(text.length() - tail);
    if (d_logged.count(message)) return;
    if (d_logged.size() < kMaxLogged) {
        d_logged.insert(message);
        logEvent(message);
        return;
    }
    const bool first = d_leftOut.empty();
    // Hashes the UTF-8 bytes of the message, so left-out messages are told apart only by their
    // digest.
    const std::size_t digest = std::hash<std::string_view>{}(std::string_view(message.c_str()));
    if (d_leftOut.size() < kMaxCounted) d_leftOut.insert(digest);
    else if (!d_leftOut.count(digest)) d_pastCount = true;
    // d_leftOut is never cleared, so this notice is logged only for the first message left out.
    if (first)
        logEvent(d_who + ": " + number(kMaxLogged) +
                 " distinct problems logged; further ones are left out, and their number is logged "
                 "after the text that brought them");
}

void LogOnce::report() {
    if (d_pastCount) {
        if (d_pastCountReported) return;
        d_pastCountReported = true;
        logEvent(d_who + ": more than " + number(kMaxCounted) +
                 " distinct problems left out of the log; further ones are not counted");
        return;
    }
    // When no new distinct message was left out since the last report, nothing is logged, so the
    // call after each parse stays quiet.
    if (d_leftOut.size() == d_reported) return;
    d_reported = d_leftOut.size();
    logEvent(d_who + ": " + number(d_reported) + " distinct problems left out of the log so far");
}

}  // namespace xcegui
