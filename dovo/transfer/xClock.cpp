#include "dovo/transfer/xClock.h"

#include "platform/os.h"

namespace {
class SystemClock final : public xClock {
public:
    uint32_t tickCount() override { return plat::tickCount(); }
};
} // namespace

xClock& xClock::system() {
    static SystemClock clock;
    return clock;
}
