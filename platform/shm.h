// Named shared memory: mappings that two processes reach by name.
//
// Where the objects live
//   An object name N is the POSIX shared-memory object
//       "/" + "qoz-<uid>-" + $QOZ_OBJECT_PREFIX + escape(N)
//   (so it appears as /dev/shm/qoz-<uid>-...). escape() writes '/' as "%2F", '%' as
//   "%25" and a NUL byte as "%00"; every other byte stays (code-page-936 names are fine).
//   A name that would pass the system's limit of 255 bytes is cut to its first 200 bytes
//   and finished with '#' and a 32-digit hexadecimal hash of the whole name. Tests set
//   QOZ_OBJECT_PREFIX so that parallel test processes never meet.
//
// Who owns an object
//   The creating process holds an open-file-description read lock (fcntl F_OFD_SETLK)
//   on the one byte at offset kOwnerLockBase + <its pid>, far past the end of the
//   object, for as long as its mapping is open. The kernel drops that lock when the
//   process ends, however it ends, so:
//     - any process learns the owner's pid by asking F_OFD_GETLK for a write lock over
//       [kOwnerLockBase, kOwnerLockBase + 2^32): the conflicting lock's start minus
//       kOwnerLockBase is the pid (sharedMappingOwner, SharedMapping::ownerPid);
//     - an object without that lock belongs to a dead owner (stale). Openers treat a
//       stale name as absent; a creator that meets one unlinks it and creates afresh.
//   The creator takes the lock before it gives the object its size, so an object of
//   size 0 without a lock may belong to a creator caught between the two steps; it
//   counts as stale only when it is still unlocked a few milliseconds later.
//   Peer programs that create objects of this system (tools/) must do the same, which
//   they get for free by using SharedMapping.
//
// Memory
//   An object is reserved whole by a sparse ftruncate: no memory is taken until a range
//   is committed with commit() (fallocate). Touching a range that was never committed
//   may fault with SIGBUS when /dev/shm is full, so every process commits what it is
//   about to touch (also an opener reading what the creator says it wrote: a creator
//   may have sized its object and not written it yet); commit() fails cleanly instead.
//   create() commits its first bytes before it gives the object its full size, so an
//   object is never seen sized with those bytes unbacked. Opening checks the object's
//   size before mapping it.
//   QOZ_SHM_COMMIT_LIMIT (bytes) makes commit() fail, as on a full /dev/shm, once the
//   object would hold more than that much memory; tests use it where they cannot mount
//   a small tmpfs.
//
// Lifetime
//   Linux names outlive their handles, so the creator unlinks its name when it closes
//   (if the name still refers to its own object). An opener that closes a mapping
//   whose owner has died removes the name as well (nobody else would), and
//   removeStaleSharedMapping removes a name whose owner is dead; names of living
//   owners are never removed by anyone but their owner.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Lock offset at which an owner's pid is recorded (see above).
constexpr uint64_t kOwnerLockBase = uint64_t(1) << 40;

// "qoz-<uid>-" + $QOZ_OBJECT_PREFIX: what every object name of this user (and test)
// starts with, without the leading '/'.
std::string sharedObjectPrefix();
// The system name ("/...") of an object name.
std::string sharedObjectName(const std::string& name);

// The pid of the living owner of the named object, 0 when there is no such object or
// its owner is dead.
uint32_t sharedMappingOwner(const std::string& name);
// Unlinks the named object when it exists and its owner is dead; true when removed.
bool removeStaleSharedMapping(const std::string& name);

class SharedMapping {
public:
    enum Result {
        Ok = 0,
        Exists,  // create: a living object of that name is already there
        Absent,  // open: no object of that name, or its owner is dead
        Failed,  // any other failure (no memory, bad size, system error)
    };

    SharedMapping() = default;
    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Creates a new object of size bytes (reserved, nothing committed) and maps it
    // whole; the first commitBytes bytes are committed (and therefore zero). An empty
    // name makes an unnamed object no other process can open. A stale object of the
    // same name is removed first. Closes any mapping held before.
    Result create(const std::string& name, uint64_t size, uint64_t commitBytes = 0);
    // Maps an existing object whose owner is alive, whole. Fails (Failed) when the
    // object is empty or smaller than minSize. Closes any mapping held before.
    Result open(const std::string& name, uint64_t minSize = 1);
    // Makes [offset, offset + length) of the object backed by memory. False when the
    // range lies outside the object or the memory is not there (full /dev/shm, or
    // QOZ_SHM_COMMIT_LIMIT passed). A range already backed costs nothing new. An
    // opener commits what it is about to touch, since the creator's word is no proof.
    bool commit(uint64_t offset, uint64_t length) const;
    // Bytes of the object actually backed by memory (all processes together).
    uint64_t committedBytes() const;
    // Unmaps; the creator also unlinks the name, and so does an opener whose owner
    // has died.
    void close();

    bool isOpen() const { return data_ != nullptr; }
    bool isCreator() const { return creator_; }
    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    // The owner's pid as found when the mapping was made (own pid for the creator).
    uint32_t ownerPid() const { return owner_; }
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint32_t owner_ = 0;
    bool creator_ = false;
    std::string name_;
    std::string sysName_;
    uint64_t inode_ = 0;
};

} // namespace plat
