// Logging of problems found in markup, once per distinct message and within a bound: a
// text from another player can name thousands of missing things, and the widget parses
// it again on every change.
#pragma once

#include <CEGUI/String.h>

#include <cstddef>
#include <set>
#include <unordered_set>

namespace xcegui {

// Logs each distinct message once, the first kMaxLogged of them. The next new one logs
// a line saying that further messages are left out instead; report() then logs how many
// distinct messages were left out, when that number grew since it last did (the parsers
// call it after each parse; the destructor calls it too). Lines start with `who`.
// A message longer than kMaxMessageLength code points is cut to that length, its start
// and its end with "..." between them, and told apart from others by what is left.
// The messages left out are counted up to kMaxCounted distinct ones; past that, report()
// says once that there were more, and they are no longer counted (what a peer's texts
// leave behind stays bounded).
class LogOnce {
public:
    static constexpr std::size_t kMaxLogged = 64;
    static constexpr std::size_t kMaxCounted = 4096;
    static constexpr std::size_t kMaxMessageLength = 256;

    explicit LogOnce(const CEGUI::String& who) : d_who(who) {}
    ~LogOnce();
    LogOnce(const LogOnce&) = delete;
    LogOnce& operator=(const LogOnce&) = delete;

    void operator()(const CEGUI::String& message);
    void report();
    void setWho(const CEGUI::String& who) { d_who = who; }

    std::size_t leftOut() const { return d_leftOut.size(); }

private:
    static constexpr std::size_t kMessageHead = 192;  // code points kept from the start
    CEGUI::String d_who;
    std::set<CEGUI::String> d_logged;
    // Digests of the distinct messages left out (a few bytes each instead of the text),
    // at most kMaxCounted of them.
    std::unordered_set<std::size_t> d_leftOut;
    std::size_t d_reported = 0;  // d_leftOut.size() when report() last logged
    bool d_pastCount = false;    // a message was left out that could not be counted
    bool d_pastCountReported = false;
};

}  // namespace xcegui
