#include "dovo/xPipeStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/os.h"

namespace {

template <class T>
T loadAcquire(const T& v) {
    return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_acquire);
}
template <class T>
T loadRelaxed(const T& v) {
    return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_relaxed);
}
template <class T>
void storeRelease(T& v, T x) {
    std::atomic_ref<T>(v).store(x, std::memory_order_release);
}
template <class T>
void storeRelaxed(T& v, T x) {
    std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}

// Positions as byte offsets into the ring, and back. A stored position is normalised
// on the way in, so a damaged header cannot point outside the ring.
uint32_t linear(const PipeStreamPos& p) {
    const uint64_t chunk = loadRelaxed(p.chunk), offset = loadRelaxed(p.offset);
    return uint32_t((chunk * kPipeChunkSize + offset) % kPipeRingSize);
}
void storePos(PipeStreamPos& p, uint32_t lin) {
    storeRelaxed(p.chunk, lin / kPipeChunkSize);
    storeRelaxed(p.offset, lin % kPipeChunkSize);
}
PipeStreamPos posOf(uint32_t lin) { return {lin / kPipeChunkSize, lin % kPipeChunkSize}; }

} // namespace

xPipeStream::~xPipeStream() { close(); }

bool xPipeStream::create(bool isWriter, const std::string& name) {
    close();
    if (mapping_.create(name, kPipeMappingSize, kPipeHeaderSize) != plat::SharedMapping::Ok)
        return false;
    header_ = reinterpret_cast<PipeStreamHeader*>(mapping_.data());
    std::memset(mapping_.data(), 0, kPipeHeaderSize);
    for (uint32_t& entry : header_->chunkMap) entry = kPipeNoChunk;
    // The creator's side is marked last: an opener waits for it before it trusts the
    // rest of the header.
    if (isWriter) {
        storeRelease(header_->writerPid, plat::currentProcessId());
        storeRelease(header_->writerState, uint32_t(kPipeSideOpen));
    } else {
        storeRelease(header_->readerPid, plat::currentProcessId());
        storeRelease(header_->readerState, uint32_t(kPipeSideOpen));
    }
    name_ = name;
    writer_ = isWriter;
    chunksInUse_ = 0;
    backed_ = 0;
    return true;
}

bool xPipeStream::open(bool isWriter, const std::string& name) {
    close();
    if (mapping_.open(name, kPipeMappingSize) != plat::SharedMapping::Ok) return false;
    // The creator committed the header; make sure of it before touching it.
    if (!mapping_.commit(0, kPipeHeaderSize)) {
        mapping_.close();
        return false;
    }
    header_ = reinterpret_cast<PipeStreamHeader*>(mapping_.data());
    // A mapping that was just made may not carry its header yet.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = (loadAcquire(header_->readerState) | loadAcquire(header_->writerState)) != 0;
        if (!ready) plat::sleepMs(1);
    }
    if (!ready || !takeSide(isWriter)) {
        header_ = nullptr;
        mapping_.close();
        return false;
    }
    name_ = name;
    writer_ = isWriter;
    chunksInUse_ = 0;
    backed_ = 0;
    if (isWriter) {
        // Taking over from an earlier writer: its chunks in use stay in use; entries
        // that name no physical chunk are cleared.
        for (uint32_t k = 0; k < kPipeChunkCount; ++k) {
            const uint32_t j = loadRelaxed(header_->chunkMap[k]);
            if (j == kPipeNoChunk) continue;
            if (j >= kPipeChunkCount || !loadRelaxed(header_->chunkFlags[j][0]))
                storeRelaxed(header_->chunkMap[k], kPipeNoChunk);
        }
        for (uint32_t j = 0; j < kPipeChunkCount; ++j)
            if (loadRelaxed(header_->chunkFlags[j][1])) ++chunksInUse_;
    }
    return true;
}

// Takes this side of the header: the pid word is the claim, changed by
// compare-and-swap, so two openers cannot both win. A side whose pid names a living
// process is taken (also while it is being opened or closed); one whose process has
// died is taken over.
bool xPipeStream::takeSide(bool isWriter) {
    uint32_t& state = isWriter ? header_->writerState : header_->readerState;
    std::atomic_ref<uint32_t> pid(isWriter ? header_->writerPid : header_->readerPid);
    const uint32_t self = plat::currentProcessId();
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t seen = pid.load(std::memory_order_acquire);
        if (seen != 0 && plat::isProcessAlive(seen)) return false;
        if (pid.compare_exchange_strong(seen, self, std::memory_order_acq_rel)) {
            storeRelease(state, uint32_t(kPipeSideOpen));
            return true;
        }
    }
    return false;
}

void xPipeStream::close() {
    if (!header_) return;
    // State first, then the pid: while the pid is still set nobody takes the side.
    if (writer_) {
        storeRelease(header_->writerState, uint32_t(kPipeSideClosed));
        storeRelease(header_->writerPid, 0u);
    } else {
        storeRelease(header_->readerState, uint32_t(kPipeSideClosed));
        storeRelease(header_->readerPid, 0u);
    }
    name_.clear();
    header_ = nullptr;
    mapping_.close();
    chunksInUse_ = 0;
    writer_ = false;
    backed_ = 0;
}

uint32_t xPipeStream::sideState(const uint32_t& state, const uint32_t& pid) const {
    const uint32_t s = loadAcquire(state);
    if (s == kPipeSideOpen && !plat::isProcessAlive(loadAcquire(pid))) return kPipeSideClosed;
    return s;
}

uint32_t xPipeStream::getWriterState() const {
    return header_ ? sideState(header_->writerState, header_->writerPid) : 0;
}

uint32_t xPipeStream::getReaderState() const {
    return header_ ? sideState(header_->readerState, header_->readerPid) : 0;
}

uint32_t xPipeStream::unreadNow() const {
    const uint32_t written = uint32_t(loadAcquire(header_->bytesWritten));
    const uint32_t read = uint32_t(loadAcquire(header_->bytesRead));
    return written - read;
}

uint32_t xPipeStream::getUnread() const { return header_ ? unreadNow() : 0; }

uint32_t xPipeStream::getFree() const {
    const uint32_t unread = getUnread();
    return unread >= kPipeRingSize ? 0 : kPipeRingSize - unread;
}

uint8_t* xPipeStream::chunkData(uint32_t physical) const {
    return mapping_.data() + kPipeHeaderSize + size_t(physical) * kPipeChunkSize;
}

// Commits a physical chunk unless this process already did: committing a range that is
// backed costs nothing, and one that is not fails cleanly where touching it would fault.
bool xPipeStream::ensureBacked(uint32_t physical) {
    if (physical >= kPipeChunkCount) return false;
    const uint64_t bit = uint64_t(1) << physical;
    if (backed_ & bit) return true;
    if (!mapping_.commit(kPipeHeaderSize + uint64_t(physical) * kPipeChunkSize, kPipeChunkSize))
        return false;
    backed_ |= bit;
    return true;
}

bool xPipeStream::mapChunk(uint32_t k) {
    if (k >= kPipeChunkCount) return true;
    if (loadRelaxed(header_->chunkMap[k]) != kPipeNoChunk) return true;
    auto& flags = header_->chunkFlags;
    uint32_t j = 0;
    while (j < kPipeChunkCount && !(loadRelaxed(flags[j][0]) && !loadRelaxed(flags[j][1]))) ++j;
    if (j == kPipeChunkCount) {
        j = 0;
        while (j < kPipeChunkCount && loadRelaxed(flags[j][0])) ++j;
        if (j == kPipeChunkCount) return false;
        // Backing memory first: a full system refuses here instead of faulting later.
        if (!ensureBacked(j)) return false;
        storeRelaxed(flags[j][0], uint8_t(1));
    } else if (!ensureBacked(j)) {
        return false;  // marked committed by an earlier writer, but not backed
    }
    storeRelaxed(header_->chunkMap[k], j);
    storeRelaxed(flags[j][1], uint8_t(1));
    ++chunksInUse_;
    return true;
}

bool xPipeStream::mapChunks(uint32_t first, uint32_t count) {
    for (uint32_t k = first; k < kPipeChunkCount && count; ++k, --count)
        if (!mapChunk(k)) return false;
    for (uint32_t k = 0; k < kPipeChunkCount && count; ++k, --count)  // the ring wraps
        if (!mapChunk(k)) return false;
    return true;
}

void xPipeStream::releaseChunks(uint32_t first, uint32_t end) {
    const uint32_t last = std::min(end, kPipeChunkCount);
    for (uint32_t k = std::min(first, last); k < last; ++k) {
        const uint32_t j = loadRelaxed(header_->chunkMap[k]);
        if (j == kPipeNoChunk) continue;
        if (j < kPipeChunkCount) storeRelaxed(header_->chunkFlags[j][1], uint8_t(0));
        storeRelaxed(header_->chunkMap[k], kPipeNoChunk);
        if (chunksInUse_) --chunksInUse_;
    }
}

// Gives back the chunks that hold no unread data (they stay committed for reuse): all
// but those from the oldest unread byte to the write position.
void xPipeStream::releaseFinished() {
    const uint32_t pos = linear(header_->writePos);
    const uint32_t unread = std::min(unreadNow(), kPipeRingSize - 1);
    const PipeStreamPos now = posOf(pos);
    const PipeStreamPos oldest = posOf((pos + kPipeRingSize - unread) % kPipeRingSize);
    if (now < oldest) {
        releaseChunks(now.chunk + 1, oldest.chunk);
    } else {
        releaseChunks(0, oldest.chunk);
        releaseChunks(now.chunk + 1, kPipeChunkCount);
    }
}

uint32_t xPipeStream::write(const void* data, uint32_t n) {
    writeError_ = kWriteRefused;
    if (!header_ || !writer_ || !data || n == 0) return 0;
    // Chunks the reader has finished go back first, also when this write is refused,
    // so that they are there for the next one before anything new is committed.
    releaseFinished();
    if (n >= getFree()) {
        writeError_ = kWriteFull;
        return 0;
    }

    uint32_t pos = linear(header_->writePos);
    const PipeStreamPos w = posOf(pos);
    // Exactly the chunks the bytes land in: a write ending on a chunk boundary does
    // not need the next chunk yet.
    if (!mapChunks(w.chunk, ((uint64_t(w.offset) + n - 1) >> 20) + 1)) {
        writeError_ = kWriteNoMemory;
        return 0;
    }

    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (uint32_t left = n; left;) {
        const uint32_t offset = pos % kPipeChunkSize;
        const uint32_t piece = std::min(left, kPipeChunkSize - offset);
        const uint32_t j = loadRelaxed(header_->chunkMap[pos / kPipeChunkSize]);
        if (j >= kPipeChunkCount) return 0;  // the map was damaged under us; publish nothing
        // An entry an earlier writer left (or a damaged header names) may point at a
        // chunk flagged committed that nothing backs: back it before the first copy.
        if (!ensureBacked(j)) {
            writeError_ = kWriteNoMemory;
            return 0;
        }
        std::memcpy(chunkData(j) + offset, src, piece);
        src += piece;
        left -= piece;
        pos = (pos + piece) % kPipeRingSize;
    }
    storePos(header_->writePos, pos);
    // Only now does the reader see the data.
    storeRelease(header_->bytesWritten, loadRelaxed(header_->bytesWritten) + n);
    releaseFinished();
    writeError_ = kWriteOk;
    return n;
}

uint32_t xPipeStream::read(void* buffer, uint32_t n) {
    if (!header_ || writer_ || !buffer || n == 0) return 0;
    const uint32_t m = std::min({n, unreadNow(), kPipeRingSize});

    uint32_t pos = linear(header_->readPos);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < m) {
        const uint32_t offset = pos % kPipeChunkSize;
        const uint32_t piece = std::min(m - done, kPipeChunkSize - offset);
        const uint32_t j = loadRelaxed(header_->chunkMap[pos / kPipeChunkSize]);
        // Never touch a chunk the header does not show as committed, nor one this
        // process cannot back itself (the header may claim more than is there).
        if (j >= kPipeChunkCount || !loadRelaxed(header_->chunkFlags[j][0])) break;
        if (!ensureBacked(j)) break;
        std::memcpy(dst + done, chunkData(j) + offset, piece);
        done += piece;
        pos = (pos + piece) % kPipeRingSize;
    }
    if (done == 0) return 0;
    storePos(header_->readPos, pos);
    storeRelease(header_->bytesRead, loadRelaxed(header_->bytesRead) + done);
    return done;
}

uint32_t xPipeStream::readAll(xDataBuffer& buf) {
    if (!header_ || writer_) return 0;
    const uint32_t unread = std::min(unreadNow(), kPipeRingSize);
    if (unread == 0) return 0;
    const uint32_t before = buf.size;
    uint8_t* space = buf.append(nullptr, unread);
    if (!space) return 0;
    const uint32_t got = read(space, unread);
    buf.size = before + got;
    return got;
}
