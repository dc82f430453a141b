// Kernel objects that another process can reach through a 32-bit handle value: a
// mutex and an auto-reset event, shared between processes.
//
// The contract (the stand-in background process in tools/ implements the owner side
// through these same functions):
//
//   Object table. A process that creates such objects keeps them in one shared
//   mapping of its own, its object table, named "QozSysObjects_<pid>" (a named mapping
//   of platform/shm.h: same per-user/per-test prefix, same owner lock, so it counts as
//   absent once its creator has died, and it is unlinked when the creator exits
//   normally). Layout (little endian):
//       0  u32 magic 0x4F4B7A51 ("QzKO")      8  u32 slot count (kTableSlots)
//       4  u32 owner pid                     12  u32 reserved
//      64  slot[kTableSlots], 64 bytes each:
//            0 u32 kind (0 free, 1 mutex, 2 event), published last (release store)
//            4 u32 reserved
//            8 object: a robust, recursive, process-shared pthread mutex, or the
//              event's futex word (0 = not set, 1 = set)
//
//   Handle value. Slot i has the handle value (i + 1) * 4; 0 is never a handle.
//
//   Duplicating a handle of process P (attach): P must be alive, its object table
//   must exist with P as its living owner, and the slot the value names must hold an
//   object of the expected kind. The attached object is then the very object P uses.
//
//   Mutex. Recursive like the system mutexes this replaces: its holder may take it
//   again. When its holder dies, the next lock gets it with the result Abandoned; the
//   mutex is made consistent again and stays usable (that locker now holds it and
//   must unlock it).
//
//   Event. Auto-reset: set() makes it signalled (setting a signalled event changes
//   nothing); one wait consumes the signal. A wait watches the event's owner process
//   and fails (OwnerGone) when it ends, even an infinite wait.
#pragma once
#include <cstdint>
#include <string>

#include "platform/shm.h"

namespace plat {

constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;
constexpr uint32_t kTableSlots = 128;

enum class WaitResult {
    Signaled,   // got the mutex / consumed the event's signal
    TimedOut,
    Abandoned,  // mutex: its holder died; the caller holds it now
    OwnerGone,  // event: the owner process ended
    Failed,     // not attached, or the object is unusable
};

// ---- owner side ------------------------------------------------------------------------
// New objects in this process's object table (made on first use); 0 on failure.
uint32_t createSysMutex();
uint32_t createSysEvent();
// Frees a slot of this process's table. Attached objects in other processes must not
// be used after this.
void closeSysObject(uint32_t handle);
// Removes this process's object table (its name disappears); every object goes.
// Also done at normal exit.
void destroyObjectTable();
// The name of the object table of a process (for tests that tidy up after a peer
// that was killed).
std::string objectTableName(uint32_t pid);

// ---- any side: an attached object ----------------------------------------------------
class SysMutex {
public:
    SysMutex() = default;
    ~SysMutex() { close(); }
    SysMutex(const SysMutex&) = delete;
    SysMutex& operator=(const SysMutex&) = delete;

    bool attach(uint32_t ownerPid, uint32_t handle);
    void close();
    bool isAttached() const { return object_ != nullptr; }
    WaitResult lock(uint32_t ms);
    bool unlock();

private:
    SharedMapping table_;
    void* object_ = nullptr;
};

class SysEvent {
public:
    SysEvent() = default;
    ~SysEvent() { close(); }
    SysEvent(const SysEvent&) = delete;
    SysEvent& operator=(const SysEvent&) = delete;

    bool attach(uint32_t ownerPid, uint32_t handle);
    void close();
    bool isAttached() const { return word_ != nullptr; }
    bool set();
    WaitResult wait(uint32_t ms);

private:
    SharedMapping table_;
    uint32_t* word_ = nullptr;
    uint32_t owner_ = 0;
};

} // namespace plat
