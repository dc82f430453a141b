/*
 * Supplies the process-wide clock: the platform tick count, plus a real sleep that skips
 * zero-length waits.
 */
#include "dovo/transfer/xClock.h"

#include "platform/os.h"

namespace {
class SystemClock final : public xClock {
public:
    uint32_t tickCount() override { return plat::tickCount(); }
    void wait(uint32_t ms) override {
        if (ms) plat::sleepMs(ms);
    }
};
} // namespace

xClock& xClock::system() {
    static SystemClock clock;
    return clock;
}
