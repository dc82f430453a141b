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

// Fills the file system of /dev/shm to the last byte (a file "filler" there); for use
// inside a runWithSmallShm body.
void fillDevShm();

// A second process, forked from the calling one, that runs a piece of code and then
// stays until it is killed (at the latest by its destructor): an owner of shared
// objects that does not close them, or a creator running alongside the test.
class ForkedPeer {
public:
    // setup runs in the new process; started() is true once it has returned true.
    // With waitForSetup false, start() returns at once (setup races the caller).
    ForkedPeer(const std::function<bool()>& setup, bool waitForSetup = true);
    ~ForkedPeer();
    ForkedPeer(const ForkedPeer&) = delete;
    ForkedPeer& operator=(const ForkedPeer&) = delete;
    bool started() const { return started_; }
    int pid() const { return pid_; }
    // True when the process has ended by itself with status 0 (waits for it).
    bool finishedCleanly();
    void kill();

private:
    int pid_ = -1;
    bool started_ = false;
};

} // namespace testsupport
