// Process-wide values of the launcher shared by its start-up and its dialog, and the
// time sources of the dialog's logic.
#pragma once
#include <cstdint>
#include <functional>

class xClock;

// Set by the self-update to the command line's re-run flag (the launcher was started
// again by its predecessor through the game shell); read by the start-up after the
// launcher window has closed. False at start.
extern bool reRunFlag;

// x clamped into the closed range between a and b, the smaller of the two being the
// lower bound.
float clampValue(float x, int a, int b);

// Where the launcher dialog's logic takes its time from. The dialog's own timers (the
// login-page reload spacing, the login time-out, the wait for the background process's
// context, the progress note) read `clock`; its blocking pauses go through `sleep`.
// Tests give a virtual clock whose sleep moves it forward, so waits of seconds or
// minutes pass at once. The download engines read `downloadClock` (the system clock
// when null); the hand-over's blocking waits are bounded by the two limits.
struct LauncherTime {
    xClock* clock = nullptr;                    // null: the system clock
    std::function<void(uint32_t)> sleep;        // empty: a real sleep
    xClock* downloadClock = nullptr;
    uint32_t contextLockWaitMs = 10000;         // the background process's context lock
    uint32_t replyWaitMs = 30000;               // its reply to message 1
    uint32_t predecessorWaitMs = 600000;        // a predecessor launcher's end

    xClock& timerClock() const;
    void pause(uint32_t ms) const;
};
