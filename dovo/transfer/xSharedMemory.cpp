/*
 * Opens a named mapping that a peer process created and builds a lockable message slot on it.
 * xSharedMemory maps the header, then commits more of the mapping only as getData asks for more
 * bytes, and lowers the shared user count when it closes. xClientSynCtx opens one of these
 * mappings, checks the SynCtxBlock in its data, and attaches to the owner's mutex and events by
 * the handle values stored there. A caller locks, sets or posts a message, waits for the reply,
 * reads it and unlocks; xSynCtxLock holds the lock for a scope.
 */
#include "dovo/transfer/xSharedMemory.h"

#include <atomic>
#include <cstring>

namespace {

// Gives atomic access to a plain header word, so the acquire loads here pair with the peer's
// release store without making the shared struct itself atomic.
std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

} // namespace

bool isValidSynCtxBlock(const SynCtxBlock& b) {
    return b.magic == kSynCtxMagic && b.ownerPid != kSynCtxNoOwner && b.mutex != 0 &&
           b.requestEvent != 0 && b.replyEvent != 0;
}

// ---- xSharedMemory -------------------------------------------------------------------------

xSharedMemory::~xSharedMemory() { close(); }

bool xSharedMemory::open(const std::string& name) {
    close();
    if (mapping_.open(name, sizeof(SharedMemoryHeader)) != plat::SharedMapping::Ok) return false;
    // The creator may have sized the mapping without writing it yet: back the header
    // before reading it (a hole reads as zeros, "not ready"), or fail cleanly when
    // there is no memory for it.
    if (!mapping_.commit(0, sizeof(SharedMemoryHeader))) {
        mapping_.close();
        return false;
    }
    // Records that bytes [0, 8) are backed. getData(length) commits again only when its end passes
    // this mark: getData(1052) commits [0, 1060) and sets the mark to 1060, and a later
    // getData(100) commits nothing.
    backed_ = sizeof(SharedMemoryHeader);
    name_ = name;
    return true;
}

uint32_t xSharedMemory::getDataSize() const {
    if (!isOpen()) return 0;
    auto* h = reinterpret_cast<SharedMemoryHeader*>(mapping_.data());
    return word(h->dataSize).load(std::memory_order_acquire);
}

void* xSharedMemory::getData() const {
    const uint32_t size = getDataSize();  // read once: the peer may change it
    return size == 0 ? nullptr : getData(size);
}

void* xSharedMemory::getData(uint64_t length) const {
    // A length beyond the mapping's capacity gives null rather than a pointer past the mapped
    // range, even when the peer's data-size word claims that much.
    if (!isOpen() || length > getCapacity()) return nullptr;
    const uint64_t end = sizeof(SharedMemoryHeader) + length;
    if (end > backed_) {
        if (!mapping_.commit(0, end)) return nullptr;
        backed_ = end;
    }
    return mapping_.data() + sizeof(SharedMemoryHeader);
}

uint64_t xSharedMemory::getCapacity() const {
    return isOpen() ? mapping_.size() - sizeof(SharedMemoryHeader) : 0;
}

void xSharedMemory::close() {
    if (!isOpen()) return;
    auto* h = reinterpret_cast<SharedMemoryHeader*>(mapping_.data());
    // The compare-exchange lowers the count only while it is nonzero. A failed exchange reloads
    // count, so a concurrent change by another opener is retried and the word never wraps below 0.
    uint32_t count = word(h->userCount).load(std::memory_order_acquire);
    while (count != 0 &&
           !word(h->userCount).compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    mapping_.close();
    backed_ = 0;
    name_.clear();
}

// ---- xClientSynCtx ------------------------------------------------------------------------

xClientSynCtx::~xClientSynCtx() { close(); }

bool xClientSynCtx::open(const std::string& name) {
    close();
    if (!memory_.open(name)) return false;
    // The block must fit the mapping itself: the data-size word is only a claim. Only
    // the block is touched, so only the block needs to be backed.
    const uint32_t size = memory_.getDataSize();
    // Example: a data size of 1052 in a mapping with 4096 bytes after the header passes, while a
    // size of 1000, or one above the capacity, leaves b null.
    auto* b = size < sizeof(SynCtxBlock) || size > memory_.getCapacity()
                  ? nullptr
                  : static_cast<SynCtxBlock*>(memory_.getData(sizeof(SynCtxBlock)));
    if (!b || !isValidSynCtxBlock(*b)) {
        memory_.close();
        return false;
    }
    block_ = b;
    // Each attach uses the owner pid and handle value read from the block. On any failure, close
    // detaches whatever was already attached and unmaps.
    if (mutex_.attach(b->ownerPid, b->mutex) && requestEvent_.attach(b->ownerPid, b->requestEvent) &&
        replyEvent_.attach(b->ownerPid, b->replyEvent))
        return true;
    close();
    return false;
}

void xClientSynCtx::close() {
    mutex_.close();
    requestEvent_.close();
    replyEvent_.close();
    // block_ points into the mapping, so it is cleared before the unmap and never outlives it.
    block_ = nullptr;
    memory_.close();
}

bool xClientSynCtx::isValid() const {
    // The shared block is read again on every call, so once the owner changes the magic, owner or
    // handles, every operation on this context fails.
    return block_ && mutex_.isAttached() && isValidSynCtxBlock(*block_);
}

bool xClientSynCtx::lock(uint32_t ms) {
    return isValid() && mutex_.lock(ms) == plat::WaitResult::Signaled;
}

bool xClientSynCtx::unlock() { return isValid() && mutex_.unlock(); }

bool xClientSynCtx::signal() { return isValid() && requestEvent_.set(); }

bool xClientSynCtx::wait(uint32_t ms) {
    return isValid() && replyEvent_.wait(ms) == plat::WaitResult::Signaled;
}

int xClientSynCtx::getMessageId() const { return isValid() ? int(block_->messageId) : 0; }

uint32_t xClientSynCtx::getMessageLength() const {
    if (!isValid()) return 0;
    const uint32_t length = block_->length;  // read once: the peer may change it
    // A length above 1024 written by the peer reads as 0, so getMessageData never returns a
    // payload whose stated length runs past the array.
    return length <= kSynCtxMaxMessage ? length : 0;
}

const uint8_t* xClientSynCtx::getMessageData() const {
    return getMessageLength() != 0 ? block_->payload : nullptr;
}

void xClientSynCtx::clearMessage() {
    if (!isValid()) return;
    block_->messageId = 0;
    block_->length = 0;
}

bool xClientSynCtx::setMessage(int id, const void* data, unsigned length) {
    // Clearing first leaves length 0 whenever the payload is not copied (null data or more than
    // 1024 bytes), so only the new id is stored.
    clearMessage();
    if (!isValid()) return false;
    block_->messageId = uint32_t(id);
    if (data && length <= kSynCtxMaxMessage) {
        std::memcpy(block_->payload, data, length);
        block_->length = length;
    }
    return true;
}

bool xClientSynCtx::postMessage(int id, const void* data, unsigned length) {
    return setMessage(id, data, length) && signal();
}

// ---- xSynCtxLock, toObjectName ------------------------------------------------------------

xSynCtxLock::xSynCtxLock(xSynContex* context) : context_(context) {
    // The lock result is not kept; the destructor unlocks in every case, which the client context
    // accepts when the mutex was not taken.
    if (context_) context_->lock(plat::kInfiniteWait);
}

xSynCtxLock::~xSynCtxLock() {
    if (context_) context_->unlock();
}

std::string& toObjectName(std::string& path) {
    // Rewrites in place and returns the same string: "a/b.c" becomes "a-b-c".
    for (char& c : path)
        if (c == '\\' || c == '/' || c == '.') c = '-';
    return path;
}
