// Waiting for socket activity on descriptor sets handed out by a library (libcurl's
// multi interface fills fd_set values for its caller to wait on).
#pragma once
#include <sys/select.h>

#include <cstdint>

namespace plat {

// A set of descriptors as selectSockets and the library take it.
typedef fd_set SocketSet;

// Waits up to timeoutMs for activity on the sets (descriptors below nfds; null sets
// are allowed). Returns the number of ready descriptors, 0 on time-out or when a
// signal cut the wait short, -1 on failure.
int selectSockets(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                  uint32_t timeoutMs);

} // namespace plat
