/*
 * Keeps mutexes and auto-reset events for use across processes in one shared table per owning
 * process, split into fixed 64-byte slots, and lets any process attach to a slot by owner pid and
 * handle value. On the owner side, creating and freeing objects works on a single table that is
 * made on first use, guarded by an in-process mutex and made afresh after a fork. A slot becomes
 * visible only when its kind word is published with a release store, after the object in it is set
 * up. Attaching maps the owner's table, checks its header and the slot's kind, and then locks,
 * sets and waits directly on the shared pthread mutex or futex word in that memory.
 */
#include "platform/sysobj.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/os.h"

namespace plat {

namespace {

constexpr uint32_t kTableMagic = 0x4F4B7A51u;  // "QzKO"
constexpr uint32_t kKindFree = 0, kKindMutex = 1, kKindEvent = 2;
constexpr uint32_t kWatchSliceMs = 100;  // how often a wait looks at the owner

struct TableHeader {
    uint32_t magic;
    uint32_t ownerPid;
    uint32_t slotCount;
    uint32_t reserved;
    uint8_t pad[48];
};
struct alignas(64) Slot {
    uint32_t kind;
    uint32_t reserved;
    union {
        pthread_mutex_t mutex;
        uint32_t word;
    };
};
// These sizes are part of the layout other processes read: slot i starts at byte 64 + i * 64 of
// the table.
static_assert(sizeof(TableHeader) == 64);
static_assert(sizeof(Slot) == 64, "pthread_mutex_t fits a slot");
// With 128 slots this is 64 + 128 * 64 = 8256 bytes. Creating, opening and committing all use this
// one size.
constexpr uint64_t kTableSize = sizeof(TableHeader) + uint64_t(kTableSlots) * sizeof(Slot);

TableHeader* headerOf(const SharedMapping& m) { return reinterpret_cast<TableHeader*>(m.data()); }
Slot* slotsOf(const SharedMapping& m) {
    return reinterpret_cast<Slot*>(m.data() + sizeof(TableHeader));
}

// The kind and event words are plain fields in shared memory. atomic_ref gives them atomic loads,
// stores and exchanges without putting an atomic type in the layout.
std::atomic_ref<uint32_t> atomicWord(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

// This process's own table.
struct OwnTable {
    std::mutex lock;
    SharedMapping map;
    uint32_t pid = 0;
};
OwnTable& ownTable() {
    static OwnTable table;  // closed (and unlinked) at exit
    return table;
}

// The own table, made on first use (and afresh in a forked child).
SharedMapping* ownMapping(OwnTable& t) {
    const uint32_t self = currentProcessId();
    // A mapping inherited through fork still looks open, but its recorded pid differs from the
    // child's. The child therefore makes its own table under its own pid's name.
    if (t.map.isOpen() && t.pid == self) return &t.map;
    if (t.map.isOpen()) t.map.close();  // inherited from the parent: not ours
    if (t.map.create(objectTableName(self), kTableSize, kTableSize) != SharedMapping::Ok)
        return nullptr;
    TableHeader* h = headerOf(t.map);
    h->ownerPid = self;
    h->slotCount = kTableSlots;
    // The magic is stored last, with release. An attacher that reads it with acquire also sees
    // ownerPid and slotCount.
    atomicWord(h->magic).store(kTableMagic, std::memory_order_release);
    t.pid = self;
    return &t.map;
}

// Holds the table lock while scanning, so two threads never claim the same free slot. Returns (i +
// 1) * 4: slot 0 gives 4 and slot 127 gives 512. Returns 0 when the table cannot be made, when
// mutex init fails, or when all slots are taken.
uint32_t createObject(uint32_t kind) {
    OwnTable& t = ownTable();
    std::lock_guard<std::mutex> g(t.lock);
    SharedMapping* m = ownMapping(t);
    if (!m) return 0;
    Slot* slots = slotsOf(*m);
    for (uint32_t i = 0; i < kTableSlots; ++i) {
        Slot& s = slots[i];
        if (atomicWord(s.kind).load(std::memory_order_acquire) != kKindFree) continue;
        // Zeroing the union starts an event with its word at 0 (not set) and gives a mutex zeroed
        // memory to initialize.
        std::memset(&s.mutex, 0, sizeof s.mutex);
        if (kind == kKindMutex) {
            pthread_mutexattr_t a;
            pthread_mutexattr_init(&a);
            pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
            pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
            const int rc = pthread_mutex_init(&s.mutex, &a);
            pthread_mutexattr_destroy(&a);
            if (rc != 0) return 0;
        }
        atomicWord(s.kind).store(kind, std::memory_order_release);
        return (i + 1) * 4;
    }
    return 0;
}

// The slot a handle value names in a table, when it holds that kind of object.
Slot* findSlot(const SharedMapping& m, uint32_t handle, uint32_t kind) {
    // Rejects 0, values that are not multiples of 4, and values past the last slot. For example,
    // 512 names slot 127, while 516 gives 129 > 128 and is refused.
    if (handle == 0 || handle % 4 != 0 || handle / 4 > kTableSlots) return nullptr;
    Slot& s = slotsOf(m)[handle / 4 - 1];
    return atomicWord(s.kind).load(std::memory_order_acquire) == kind ? &s : nullptr;
}

// Maps the living table of ownerPid and finds the object there.
Slot* attachSlot(SharedMapping& table, uint32_t ownerPid, uint32_t handle, uint32_t kind) {
    // Any earlier mapping is dropped first. A dead owner is refused before its table is even
    // opened.
    table.close();
    if (!isProcessAlive(ownerPid)) return nullptr;
    if (table.open(objectTableName(ownerPid), kTableSize) != SharedMapping::Ok) return nullptr;
    // Back what is read here: the owner's word that it wrote the table is no proof.
    if (!table.commit(0, kTableSize)) {
        table.close();
        return nullptr;
    }
    const TableHeader* h = headerOf(table);
    Slot* s = nullptr;
    // The slot is looked up only if the mapping reports ownerPid as its owner, the magic is
    // published, and the header agrees on pid and slot count. On any failure the mapping is
    // closed, so the caller holds nothing.
    if (table.ownerPid() == ownerPid &&
        atomicWord(const_cast<TableHeader*>(h)->magic).load(std::memory_order_acquire) == kTableMagic &&
        h->ownerPid == ownerPid && h->slotCount == kTableSlots)
        s = findSlot(table, handle, kind);
    if (!s) table.close();
    return s;
}

// Builds an absolute deadline on the monotonic clock, with a carry into seconds. Example: now = 5
// s + 800000000 ns and ms = 1500 gives 6 s + 1300000000 ns, normalized to 7 s + 300000000 ns.
timespec monotonicIn(uint32_t ms) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += time_t(ms / 1000);
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// FUTEX_WAIT takes a relative timeout and sleeps only while *word still equals expected; otherwise
// it returns at once with EAGAIN. No private flag is used, so waiters in different processes
// mapping the same word meet.
long futexWait(uint32_t* word, uint32_t expected, uint32_t ms) {
    timespec rel{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    return syscall(SYS_futex, word, FUTEX_WAIT, expected, &rel, nullptr, 0);
}
void futexWakeOne(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

} // namespace

std::string objectTableName(uint32_t pid) { return "QozSysObjects_" + std::to_string(pid); }

uint32_t createSysMutex() { return createObject(kKindMutex); }
uint32_t createSysEvent() { return createObject(kKindEvent); }

// Only the process that made the table frees slots; a forked child with no table of its own does
// nothing. Trying both kinds spares the caller from knowing the kind. Once the first match is
// freed, the second lookup finds the slot free.
void closeSysObject(uint32_t handle) {
    OwnTable& t = ownTable();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.map.isOpen() || t.pid != currentProcessId()) return;
    for (uint32_t kind : {kKindMutex, kKindEvent}) {
        if (Slot* s = findSlot(t.map, handle, kind)) {
            if (kind == kKindMutex) pthread_mutex_destroy(&s->mutex);
            atomicWord(s->kind).store(kKindFree, std::memory_order_release);
        }
    }
}

// Closing the mapping ends the table. The next create finds it closed and makes a new, empty one.
void destroyObjectTable() {
    OwnTable& t = ownTable();
    std::lock_guard<std::mutex> g(t.lock);
    t.map.close();
    t.pid = 0;
}

// ---- SysMutex ---------------------------------------------------------------------------

bool SysMutex::attach(uint32_t ownerPid, uint32_t handle) {
    // Dropping the old attachment first means a failed attach leaves this object unattached rather
    // than pointing at the previous slot.
    close();
    Slot* s = attachSlot(table_, ownerPid, handle, kKindMutex);
    object_ = s ? &s->mutex : nullptr;
    return object_ != nullptr;
}

void SysMutex::close() {
    object_ = nullptr;
    table_.close();
}

// An infinite wait blocks with no deadline. Any other wait uses a monotonic deadline, so changes
// to the wall clock neither stretch nor cut it.
WaitResult SysMutex::lock(uint32_t ms) {
    if (!object_) return WaitResult::Failed;
    auto* m = static_cast<pthread_mutex_t*>(object_);
    int rc;
    if (ms == kInfiniteWait) {
        rc = pthread_mutex_lock(m);
    } else {
        const timespec deadline = monotonicIn(ms);
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        return WaitResult::Signaled;
    case EOWNERDEAD:
        // The holder died: this thread holds it now. Keep it usable for everyone.
        pthread_mutex_consistent(m);
        return WaitResult::Abandoned;
    case ETIMEDOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

bool SysMutex::unlock() {
    return object_ && pthread_mutex_unlock(static_cast<pthread_mutex_t*>(object_)) == 0;
}

// ---- SysEvent ---------------------------------------------------------------------------

bool SysEvent::attach(uint32_t ownerPid, uint32_t handle) {
    close();
    Slot* s = attachSlot(table_, ownerPid, handle, kKindEvent);
    word_ = s ? &s->word : nullptr;
    // The owner pid is kept so that wait can check whether the owner still holds its table.
    owner_ = s ? ownerPid : 0;
    return word_ != nullptr;
}

void SysEvent::close() {
    word_ = nullptr;
    owner_ = 0;
    table_.close();
}

bool SysEvent::set() {
    if (!word_) return false;
    // Storing 1 twice still leaves 1, so signals never pile up. A wake with no sleeper is
    // harmless, because the next wait's exchange takes the 1.
    atomicWord(*word_).store(1, std::memory_order_release);
    futexWakeOne(word_);
    return true;
}

// Each pass tries to swap 1 for 0; only one of several waiters can win, which makes the event
// auto-reset. Otherwise the waiter sleeps at most 100 ms, so even an infinite wait keeps checking
// its owner. Example: ms = 250 sleeps slices of 100, 100 and 50, then returns TimedOut.
WaitResult SysEvent::wait(uint32_t ms) {
    if (!word_) return WaitResult::Failed;
    const uint32_t start = tickCount();
    for (;;) {
        uint32_t expected = 1;
        if (atomicWord(*word_).compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
            return WaitResult::Signaled;
        uint32_t slice = kWatchSliceMs;
        if (ms != kInfiniteWait) {
            // Unsigned subtraction keeps the elapsed time right even when tickCount wraps around.
            const uint32_t spent = tickCount() - start;
            if (spent >= ms) return WaitResult::TimedOut;
            slice = std::min(slice, ms - spent);
        }
        // Only a slice that timed out leads to the owner check. A wake, EAGAIN (the word is
        // already 1) or EINTR goes straight back to the exchange.
        if (futexWait(word_, 0, slice) != 0 && errno == ETIMEDOUT) {
            // Nothing came in this slice: is there still someone to set it?
            if (sharedMappingOwner(objectTableName(owner_)) != owner_) return WaitResult::OwnerGone;
        }
    }
}

} // namespace plat
