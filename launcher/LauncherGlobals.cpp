/*
 * Defines the re-run flag and the value clamp, and lets LauncherTime fall back to the system clock
 * and a real sleep when unset.
 */
#include "launcher/LauncherGlobals.h"

#include "dovo/transfer/xClock.h"
#include "platform/os.h"

bool reRunFlag = false;

float clampValue(float x, int a, int b) {
    const float low = float(a < b ? a : b);
    const float high = float(a < b ? b : a);
    return x < low ? low : (x > high ? high : x);
}

xClock& LauncherTime::timerClock() const { return clock ? *clock : xClock::system(); }

void LauncherTime::pause(uint32_t ms) const {
    if (sleep) sleep(ms);
    else plat::sleepMs(ms);
}
