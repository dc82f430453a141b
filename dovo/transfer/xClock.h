// The time source of the download engine: a 32-bit millisecond tick count and timers
// read from it. The system clock is the monotonic tick count of the platform layer;
// tests hand the engine a clock of their own and move it forward by hand, so that
// time-outs of many seconds pass in virtual time.
#pragma once
#include <cstdint>

class xClock {
public:
    virtual ~xClock() = default;
    // Milliseconds; the value wraps at 2^32, so compare with unsigned differences.
    virtual uint32_t tickCount() = 0;

    // Holds the caller for up to ms of this clock's time while the engine has nothing
    // to do. The system clock sleeps; a clock moved by hand does nothing (its time
    // passes only when it is moved).
    virtual void wait(uint32_t /*ms*/) {}

    // The process-wide system clock (never deleted).
    static xClock& system();
};

// A millisecond timer over a clock: the time since the last reset.
class xClockTimer {
public:
    explicit xClockTimer(xClock& clock) : clock_(&clock) { reset(); }
    void reset() { start_ = clock_->tickCount(); }
    // Moves the start on by ms (a period timer that keeps its own grid).
    void advance(uint32_t ms) { start_ += ms; }
    uint32_t milliseconds() const { return clock_->tickCount() - start_; }
    float seconds() const { return float(double(milliseconds()) / 1000.0); }

private:
    xClock* clock_;
    uint32_t start_ = 0;
};
