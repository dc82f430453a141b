// Runs a piece of a test in a child process that sees its own small tmpfs as /dev/shm
// (a private mount namespace), so that "shared memory is full" happens for real without
// touching the host's /dev/shm. Peers the child starts see the same small /dev/shm.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

struct SmallShmRun {
    bool ran = false;         // false: no private tmpfs could be mounted (see skipReason)
    std::string skipReason;
    std::string error;        // what the body reported; empty when it passed
};

// body runs in the child with /dev/shm a fresh tmpfs of `bytes` bytes; it returns an
// empty string on success or a description of what went wrong. A child killed by a
// signal (SIGBUS on a page nobody backed) reports that as its error.
SmallShmRun runWithSmallShm(uint64_t bytes, const std::function<std::string()>& body);

} // namespace testsupport
