/*
 * Turns a millisecond time-out into a timeval and waits with select, reporting a wait cut short by
 * a signal as a time-out.
 */
#include "platform/os_select.h"

#include <errno.h>

namespace plat {

int selectSockets(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                  uint32_t timeoutMs) {
    timeval tv{};
    tv.tv_sec = time_t(timeoutMs / 1000);
    // For example, 1500 ms gives 1 second and 500000 microseconds.
    tv.tv_usec = suseconds_t(timeoutMs % 1000) * 1000;
    const int result = ::select(nfds, readSet, writeSet, errorSet, &tv);
    if (result < 0 && errno == EINTR) return 0;
    return result;
}

} // namespace plat
