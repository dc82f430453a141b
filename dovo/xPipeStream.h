// One-way byte stream between two processes through one named shared mapping: a
// 64 KiB header followed by a ring of 64 data chunks of 1 MiB. The mapping is only
// reserved; the writer commits a chunk when data first needs it and keeps a map from
// the ring's 64 logical chunks to physical chunks, reusing committed chunks first, so
// a stream whose reader keeps up holds only a few megabytes however much passes. A
// writer far ahead of its reader holds memory for all the data in flight (at most the
// ring), and keeps it committed for reuse.
//
// Chunks the reader has finished are given back before a write maps new ones, so on a
// system short of shared memory the stream goes on with the chunks it already has. A
// process touches a chunk only after it has made sure itself that memory backs it: the
// other side's header is not trusted for that, since touching an unbacked page of a
// full /dev/shm kills the process (SIGBUS).
//
// Neither side waits for the other: a write that does not fit is refused whole, a read
// returns what is there. Each shared field has one writing side (the writer owns the
// write position, bytes written, the chunk map and flags; the reader owns the read
// position and bytes read); counters are stored with release and loaded with acquire
// order, data is copied before its counter moves.
//
// The header layout below is shared with processes outside this program and is kept
// byte for byte.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dovo/xCore.h"
#include "platform/shm.h"

static_assert(std::endian::native == std::endian::little,
              "the stream header is little endian on the wire");

constexpr uint32_t kPipeHeaderSize = 0x10000;
constexpr uint32_t kPipeChunkSize = 0x100000;
constexpr uint32_t kPipeChunkCount = 64;
constexpr uint32_t kPipeRingSize = kPipeChunkSize * kPipeChunkCount;  // 0x4000000
constexpr uint32_t kPipeMappingSize = kPipeHeaderSize + kPipeRingSize;  // 0x4010000
constexpr uint32_t kPipeNoChunk = 0xFFFFFFFFu;

// Side states in the header.
enum : uint32_t { kPipeSideNone = 0, kPipeSideOpen = 1, kPipeSideClosed = 2 };

struct PipeStreamPos {
    uint32_t chunk;   // logical chunk 0..63
    uint32_t offset;  // 0..0xFFFFF
};

inline bool operator<(const PipeStreamPos& a, const PipeStreamPos& b) {
    return a.chunk != b.chunk ? a.chunk < b.chunk : a.offset < b.offset;
}

struct PipeStreamHeader {
    uint32_t readerPid;
    uint32_t writerPid;
    uint32_t readerState;
    uint32_t writerState;
    PipeStreamPos readPos;
    PipeStreamPos writePos;
    uint64_t bytesRead;
    uint64_t bytesWritten;
    uint32_t chunkMap[kPipeChunkCount];      // physical chunk of logical chunk k
    uint8_t chunkFlags[kPipeChunkCount][2];  // [j][0] committed, [j][1] in use
};
static_assert(offsetof(PipeStreamHeader, readerState) == 8);
static_assert(offsetof(PipeStreamHeader, readPos) == 16);
static_assert(offsetof(PipeStreamHeader, writePos) == 24);
static_assert(offsetof(PipeStreamHeader, bytesRead) == 32);
static_assert(offsetof(PipeStreamHeader, bytesWritten) == 40);
static_assert(offsetof(PipeStreamHeader, chunkMap) == 48);
static_assert(offsetof(PipeStreamHeader, chunkFlags) == 304);
static_assert(sizeof(PipeStreamHeader) == 432);

class xPipeStream {
public:
    xPipeStream() = default;
    virtual ~xPipeStream();
    xPipeStream(const xPipeStream&) = delete;
    xPipeStream& operator=(const xPipeStream&) = delete;

    // Creates the mapping (failing when a living one of that name exists) and opens
    // this side. An empty name makes an unnamed mapping.
    bool create(bool isWriter, const std::string& name);
    // Opens an existing mapping for this side. Fails while that side is open in a
    // living process; a side left open by a process that has died is taken over.
    bool open(bool isWriter, const std::string& name);
    void close();

    bool isOpen() const { return header_ != nullptr; }
    // The header's states, 0 when closed. A side marked open whose process has died
    // reads as closed.
    uint32_t getWriterState() const;
    uint32_t getReaderState() const;
    uint32_t getUnread() const;
    uint32_t getFree() const;

    // Why the last write wrote nothing.
    enum WriteError {
        kWriteOk = 0,     // the last write went through
        kWriteRefused,    // closed, reading side, no data or n == 0
        kWriteFull,       // n >= free: try again once the reader has caught up
        kWriteNoMemory,   // the system has no shared memory for the chunks it needs
    };

    // n, or 0 when nothing was written (lastWriteError says why).
    uint32_t write(const void* data, uint32_t n);
    WriteError lastWriteError() const { return writeError_; }
    uint32_t read(void* buffer, uint32_t n);
    // Appends everything unread to buf; buf keeps only the bytes actually read.
    uint32_t readAll(xDataBuffer& buf);

    const std::string& name() const { return name_; }
    bool isWriter() const { return writer_; }
    const PipeStreamHeader* header() const { return header_; }
    uint32_t chunksInUse() const { return chunksInUse_; }
    // Memory actually backing the mapping, header included.
    uint64_t committedBytes() const { return mapping_.committedBytes(); }

private:
    bool takeSide(bool isWriter);
    uint32_t sideState(const uint32_t& state, const uint32_t& pid) const;
    uint32_t unreadNow() const;
    uint8_t* chunkData(uint32_t physical) const;
    bool ensureBacked(uint32_t physical);
    bool mapChunk(uint32_t k);
    bool mapChunks(uint32_t first, uint32_t count);
    void releaseChunks(uint32_t first, uint32_t end);
    void releaseFinished();

    std::string name_;
    PipeStreamHeader* header_ = nullptr;
    plat::SharedMapping mapping_;
    uint32_t chunksInUse_ = 0;
    bool writer_ = false;
    uint64_t backed_ = 0;  // physical chunks this process has made sure are backed
    WriteError writeError_ = kWriteOk;
};
