// The one place where the program meets the operating system. Everything above
// platform/ speaks in code-page-936 text with backslash paths; these functions take
// such paths and convert them with toOsPath before any system call.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

// ---- time -----------------------------------------------------------------------
uint32_t tickCount();            // CLOCK_MONOTONIC milliseconds, wraps at 2^32
int64_t perfCounter();           // CLOCK_MONOTONIC in perfFrequency() ticks per second
int64_t perfFrequency();
void sleepMs(uint32_t ms);

// ---- processor affinity (best effort; a failure reads as mask 1) ------------------
uint32_t processAffinityMask();              // first 32 processors
uint32_t setThreadAffinity(uint32_t mask);   // returns the previous mask, 0 on failure

// ---- named system mutex (flock on a lock file in $XDG_RUNTIME_DIR or /tmp) -------
// Released by the kernel when the process dies, so there is no abandoned state.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    bool create(const std::string& name);  // opens/creates the lock file; "" = private
    bool wait(uint32_t ms);                // 0xFFFFFFFF waits for ever
    void unlock();
    void close();
    bool isOpen() const { return fd_ >= 0; }
private:
    int fd_ = -1;
    bool owned_ = false;
};

// ---- processes --------------------------------------------------------------------
uint32_t currentProcessId();

} // namespace plat
