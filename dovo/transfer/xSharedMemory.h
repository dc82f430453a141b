// Named shared memory and the rendezvous context with the background process.
//
// The background process creates a named mapping laid out as follows (all fields
// 32-bit little endian):
//
//     0  data size   size of the data that follows; 0 while not ready. The creator
//                    writes it last (a release store) once the data is in place.
//     4  user count  lowered by one by every xSharedMemory::close of an opener
//     8  data        for a rendezvous context: a SynCtxBlock
//
// SynCtxBlock (offsets from the start of the data):
//     0  magic          0x53634667 ("gFcS")
//     4  owner pid      the creating process; 0xFFFFFFFF = none
//     8  mutex          handle value (in the owner) of the mutex guarding the slot
//    12  request event  handle value of the event the client sets after writing
//    16  reply event    handle value of the event the owner sets after replying
//    20  message id     0 = none
//    24  length         payload bytes, 0..1024
//    28  payload        1024 bytes
//
// The handle values name kernel objects in the owner's object table (see
// platform/sysobj.h): opening a context attaches to them, which requires the owner to
// be alive. A block is valid when the magic matches, the owner is not 0xFFFFFFFF and
// no handle value is 0.
//
// An exchange: the client takes the mutex, writes a message, sets the request event
// and waits for the reply event; the owner reads the message and writes its reply
// into the same slot before it sets the reply event (the owner does not take the
// mutex for that: the client holds it across the whole exchange).
#pragma once
#include <cstdint>
#include <string>

#include "dovo/xCore.h"
#include "platform/shm.h"
#include "platform/sysobj.h"

constexpr uint32_t kSynCtxMagic = 0x53634667u;
constexpr uint32_t kSynCtxNoOwner = 0xFFFFFFFFu;
constexpr uint32_t kSynCtxMaxMessage = 1024;

struct SharedMemoryHeader {
    uint32_t dataSize;
    uint32_t userCount;
};

struct SynCtxBlock {
    uint32_t magic;
    uint32_t ownerPid;
    uint32_t mutex;
    uint32_t requestEvent;
    uint32_t replyEvent;
    uint32_t messageId;
    uint32_t length;
    uint8_t payload[kSynCtxMaxMessage];
};
static_assert(sizeof(SharedMemoryHeader) == 8, "mapping header layout");
static_assert(sizeof(SynCtxBlock) == 1052, "rendezvous block layout");
static_assert(offsetof(SynCtxBlock, payload) == 28, "rendezvous block layout");

// Whether a block's fixed fields make it usable (magic, owner, handles).
bool isValidSynCtxBlock(const SynCtxBlock& b);

// A named mapping made by another process. It only opens; it never creates.
class xSharedMemory : public xNoncopyable {
public:
    xSharedMemory() = default;
    ~xSharedMemory() override;

    // Closes, then maps the whole named mapping. False when there is no such mapping,
    // its creator has ended, it is too small to hold the header, or there is no memory
    // to back the header (a creator that sized it but has not written it yet, on a
    // full /dev/shm).
    bool open(const std::string& name);
    bool isOpen() const { return mapping_.isOpen(); }
    // The data-size word; 0 when not open.
    uint32_t getDataSize() const;
    // The data; null when not open, when the data size is 0, when the mapping is too
    // small for the data size it states, or when those bytes cannot be backed with
    // memory. Every byte of the data size may be read.
    void* getData() const;
    // The data when the mapping holds at least length bytes of it, all backed; else
    // null. For a reader that touches only its first length bytes.
    void* getData(uint64_t length) const;
    // Bytes the mapping holds after the header, whatever the data size says; 0 when
    // not open. The data size is the peer's word and may change at any time; this does not.
    uint64_t getCapacity() const;
    // When open: lowers the user count by one (never below 0), unmaps, forgets the name.
    void close();
    const std::string& getName() const { return name_; }

private:
    std::string name_;
    plat::SharedMapping mapping_;
    mutable uint64_t backed_ = 0;  // bytes from the start this process has backed
};

// A rendezvous context: a lockable message slot with a request and a reply signal.
class xSynContex {
public:
    virtual ~xSynContex() = default;
    virtual bool lock(uint32_t ms) = 0;  // 0xFFFFFFFF (-1) waits for ever
    virtual bool unlock() = 0;
    virtual bool signal() = 0;
    virtual bool wait(uint32_t ms) = 0;
};

// The client side of the background process's context.
class xClientSynCtx : public xSynContex {
public:
    xClientSynCtx() = default;
    ~xClientSynCtx() override;
    xClientSynCtx(const xClientSynCtx&) = delete;
    xClientSynCtx& operator=(const xClientSynCtx&) = delete;

    // Opens the named mapping, checks the block (ready, large enough, valid) and
    // attaches to the owner's mutex and events. Any failure leaves it closed.
    bool open(const std::string& name);
    void close();

    // Takes the slot's mutex. False on a time-out, and also when the previous holder
    // died while holding it: the caller then holds the mutex all the same (it must
    // unlock it), and the mutex stays usable. Unlocking a mutex the caller does not
    // hold changes nothing (false), so a caller may always unlock after a lock, as
    // xSynCtxLock does.
    bool lock(uint32_t ms) override;
    bool unlock() override;
    // Sets the request event.
    bool signal() override;
    // Waits for the reply event. Fails at once when the owner process ends, also in an
    // infinite wait.
    bool wait(uint32_t ms) override;

    bool isValid() const;
    int getMessageId() const;
    // The payload when valid and the length is 1..1024, else null.
    const uint8_t* getMessageData() const;
    // The payload length when valid and at most 1024, else 0.
    uint32_t getMessageLength() const;
    void clearMessage();
    // Stores the id and, when data is given and length is at most 1024, the payload;
    // a longer payload is not written (length 0). False only when not valid.
    bool setMessage(int id, const void* data, unsigned length);
    // setMessage, then signal.
    bool postMessage(int id, const void* data, unsigned length);

private:
    SynCtxBlock* block_ = nullptr;
    xSharedMemory memory_;
    plat::SysMutex mutex_;
    plat::SysEvent requestEvent_;
    plat::SysEvent replyEvent_;
};

// Holds a context's lock for a scope (infinite wait; the result is not looked at).
class xSynCtxLock {
public:
    explicit xSynCtxLock(xSynContex* context);
    ~xSynCtxLock();
    xSynCtxLock(const xSynCtxLock&) = delete;
    xSynCtxLock& operator=(const xSynCtxLock&) = delete;

private:
    xSynContex* context_;
};

// Makes a kernel-object name from a path in place: every '\', '/' and '.' becomes '-'.
std::string& toObjectName(std::string& path);
