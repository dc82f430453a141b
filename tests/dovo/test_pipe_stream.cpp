#include "dovo/xPipeStream.h"
#include "support/pattern.h"
#include "support/peer.h"
#include "support/shm_check.h"
#include "support/small_shm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <unistd.h>
#include <vector>

using testsupport::matchesPattern;
using testsupport::patternAt;
using testsupport::Peer;

namespace {

constexpr uint32_t MiB = 1u << 20;

class PipeStreamTest : public testsupport::NoLeftoverShm {
protected:
    void TearDown() override {
        writer.close();
        reader.close();
        NoLeftoverShm::TearDown();
    }
    // A writer and a reader of one stream, both in this process.
    void openPair(const std::string& name = "stream") {
        ASSERT_TRUE(writer.create(true, name));
        ASSERT_TRUE(reader.open(false, name));
    }
    // Writes n bytes of the pattern from the running write offset.
    bool put(uint32_t n) {
        const std::vector<uint8_t> data = testsupport::patternBytes(written, n);
        if (writer.write(data.data(), n) != n) return false;
        written += n;
        return true;
    }
    // Reads up to n bytes and checks them against the pattern.
    uint32_t take(uint32_t n) {
        std::vector<uint8_t> buf(n);
        const uint32_t got = reader.read(buf.data(), n);
        EXPECT_TRUE(matchesPattern(readBytes, buf.data(), got)) << "at " << readBytes;
        readBytes += got;
        return got;
    }
    // The writer's bookkeeping agrees with itself: every mapped logical chunk has its
    // own committed, in-use physical chunk, and the in-use count matches.
    void checkChunkMap() {
        const PipeStreamHeader* h = writer.header();
        std::set<uint32_t> physical;
        for (uint32_t k = 0; k < kPipeChunkCount; ++k) {
            const uint32_t j = h->chunkMap[k];
            if (j == kPipeNoChunk) continue;
            ASSERT_LT(j, kPipeChunkCount);
            EXPECT_TRUE(physical.insert(j).second) << "physical chunk " << j << " shared";
            EXPECT_EQ(h->chunkFlags[j][0], 1);
            EXPECT_EQ(h->chunkFlags[j][1], 1);
        }
        uint32_t inUse = 0;
        for (uint32_t j = 0; j < kPipeChunkCount; ++j) inUse += h->chunkFlags[j][1];
        EXPECT_EQ(inUse, physical.size());
        EXPECT_EQ(writer.chunksInUse(), physical.size());
        // The chunks holding unread data are all mapped.
        const uint32_t unread = writer.getUnread();
        for (uint64_t at = readBytes; at < readBytes + unread; at += 4096)
            EXPECT_NE(h->chunkMap[(at % kPipeRingSize) / kPipeChunkSize], kPipeNoChunk);
    }

    xPipeStream writer, reader;
    uint64_t written = 0, readBytes = 0;
};

} // namespace

TEST_F(PipeStreamTest, HeaderAndStatesOfBothSides) {
    xPipeStream closed;
    EXPECT_FALSE(closed.isOpen());
    EXPECT_EQ(closed.getWriterState(), 0u);
    EXPECT_EQ(closed.getReaderState(), 0u);
    EXPECT_EQ(closed.getUnread(), 0u);
    EXPECT_EQ(closed.getFree(), kPipeRingSize);

    ASSERT_TRUE(writer.create(true, "states"));
    const PipeStreamHeader* h = writer.header();
    EXPECT_EQ(h->writerPid, plat::currentProcessId());
    EXPECT_EQ(h->readerPid, 0u);
    EXPECT_EQ(writer.getWriterState(), uint32_t(kPipeSideOpen));
    EXPECT_EQ(writer.getReaderState(), uint32_t(kPipeSideNone));
    for (uint32_t k = 0; k < kPipeChunkCount; ++k) EXPECT_EQ(h->chunkMap[k], kPipeNoChunk);
    EXPECT_LT(writer.committedBytes(), 2 * uint64_t(kPipeHeaderSize));

    ASSERT_TRUE(reader.open(false, "states"));
    EXPECT_EQ(writer.getReaderState(), uint32_t(kPipeSideOpen));
    EXPECT_EQ(h->readerPid, plat::currentProcessId());
    reader.close();
    EXPECT_EQ(writer.getReaderState(), uint32_t(kPipeSideClosed));
    EXPECT_EQ(h->readerPid, 0u);
    EXPECT_FALSE(reader.isOpen());
    // A closed side can be opened again.
    ASSERT_TRUE(reader.open(false, "states"));
    EXPECT_EQ(writer.getReaderState(), uint32_t(kPipeSideOpen));
}

TEST_F(PipeStreamTest, OneOpenerPerSideAndNoSecondCreator) {
    openPair("single");
    ASSERT_TRUE(put(1000));

    xPipeStream again;
    EXPECT_FALSE(again.open(false, "single"));  // the reader side is taken
    EXPECT_FALSE(again.isOpen());
    EXPECT_FALSE(again.open(true, "single"));   // so is the writer side
    EXPECT_FALSE(again.create(true, "single")); // and the name exists
    EXPECT_FALSE(again.create(false, "single"));
    EXPECT_FALSE(again.open(true, "missing"));
    EXPECT_FALSE(again.open(false, ""));

    // The failed attempts left the stream as it was.
    EXPECT_EQ(writer.getReaderState(), uint32_t(kPipeSideOpen));
    EXPECT_EQ(reader.getUnread(), 1000u);
    EXPECT_EQ(take(2000), 1000u);
}

TEST_F(PipeStreamTest, RefusedCallsAndBoundaryCopies) {
    openPair();
    uint8_t byte = 0;
    EXPECT_EQ(reader.read(&byte, 1), 0u);  // empty
    EXPECT_EQ(reader.write("x", 1), 0u);   // wrong side
    EXPECT_EQ(writer.read(&byte, 1), 0u);
    EXPECT_EQ(writer.write(nullptr, 1), 0u);
    EXPECT_EQ(writer.write("x", 0), 0u);
    EXPECT_EQ(reader.read(nullptr, 1), 0u);
    xDataBuffer buf;
    EXPECT_EQ(writer.readAll(buf), 0u);
    EXPECT_EQ(reader.readAll(buf), 0u);

    // A write across a chunk boundary, read back in odd pieces.
    ASSERT_TRUE(put(MiB - 100));
    EXPECT_EQ(take(MiB - 100), MiB - 100);
    ASSERT_TRUE(put(300));  // 100 bytes in chunk 0, 200 in chunk 1
    EXPECT_EQ(writer.header()->writePos.chunk, 1u);
    EXPECT_EQ(writer.header()->writePos.offset, 200u);
    EXPECT_EQ(take(7), 7u);
    EXPECT_EQ(take(1000), 293u);
    EXPECT_EQ(take(1), 0u);
    checkChunkMap();
}

TEST_F(PipeStreamTest, WriteMustLeaveOneByteFree) {
    openPair();
    ASSERT_TRUE(put(3 * MiB + 5));  // so the ring is entered off its start
    EXPECT_EQ(take(3 * MiB + 5), 3 * MiB + 5);
    ASSERT_TRUE(put(10));
    EXPECT_EQ(writer.getFree(), kPipeRingSize - 10);

    std::vector<uint8_t> big(writer.getFree());
    EXPECT_EQ(writer.write(big.data(), writer.getFree()), 0u);  // n == free: refused whole
    EXPECT_EQ(writer.getUnread(), 10u);
    ASSERT_TRUE(put(writer.getFree() - 1));  // n == free - 1: fits
    EXPECT_EQ(writer.getFree(), 1u);
    EXPECT_EQ(writer.write(big.data(), 1), 0u);
    checkChunkMap();
    EXPECT_EQ(writer.chunksInUse(), kPipeChunkCount);

    // readAll keeps what was there and appends exactly what it read.
    xDataBuffer buf;
    buf.append("abc", 3);
    const uint32_t unread = reader.getUnread();
    EXPECT_EQ(reader.readAll(buf), unread);
    EXPECT_EQ(buf.size, unread + 3);
    EXPECT_EQ(std::memcmp(buf.data_, "abc", 3), 0);
    EXPECT_TRUE(matchesPattern(readBytes, buf.data_ + 3, unread));
    readBytes += unread;
    EXPECT_EQ(reader.getUnread(), 0u);
}

TEST_F(PipeStreamTest, DamagedHeaderIsNeverFollowedOutOfTheMapping) {
    openPair();
    ASSERT_TRUE(put(3 * MiB));
    // A peer scribbles over the chunk map: the reader stops where the map stops making
    // sense, and readAll keeps only what was really read.
    auto* h = const_cast<PipeStreamHeader*>(writer.header());
    h->chunkMap[1] = 1000;
    xDataBuffer buf;
    buf.append("ab", 2);
    EXPECT_EQ(reader.readAll(buf), MiB);
    EXPECT_EQ(buf.size, MiB + 2);
    EXPECT_TRUE(matchesPattern(0, buf.data_ + 2, MiB));
    EXPECT_EQ(reader.getUnread(), 2 * MiB);
    h->chunkMap[1] = kPipeNoChunk;
    EXPECT_EQ(reader.read(buf.data_, 10), 0u);

    // Counters claiming more than the ring holds: nothing is read or written past it.
    h->bytesWritten = h->bytesRead + 5ull * kPipeRingSize;
    EXPECT_EQ(writer.getFree(), 0u);
    EXPECT_EQ(writer.write("x", 1), 0u);
    h->readPos = {77, 0xFFFFFFFFu};  // normalised into the ring before use
    std::vector<uint8_t> big(4 * MiB);
    EXPECT_LE(reader.read(big.data(), uint32_t(big.size())), uint32_t(big.size()));
}

TEST_F(PipeStreamTest, ChunksAreReleasedReusedAndNeverShared) {
    openPair();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> size(1, 3 * MiB);
    for (int step = 0; step < 300; ++step) {
        const uint32_t n = size(rng);
        if (rng() % 3 != 0) {
            if (n < writer.getFree()) {
                ASSERT_TRUE(put(n));
            }
        } else {
            take(n);
        }
        ASSERT_NO_FATAL_FAILURE(checkChunkMap()) << "step " << step;
    }
    while (take(4 * MiB)) {
    }
    EXPECT_EQ(readBytes, written);
    EXPECT_GT(written, 2 * uint64_t(kPipeRingSize));  // the ring wrapped

    // Once everything is read, the next write keeps only its own chunks.
    ASSERT_TRUE(put(10));
    EXPECT_LE(writer.chunksInUse(), 2u);
    checkChunkMap();
}

TEST_F(PipeStreamTest, KeepingPaceCommitsOnlyAFewChunks) {
    openPair();
    const uint32_t piece = 256 * 1024 + 3;
    while (written < 5 * uint64_t(kPipeRingSize)) {
        ASSERT_TRUE(put(piece));
        if (writer.getUnread() > MiB) {
            ASSERT_GT(take(2 * MiB), 0u);
        }
    }
    while (take(4 * MiB)) {
    }
    EXPECT_EQ(readBytes, written);
    EXPECT_LE(writer.committedBytes(), kPipeHeaderSize + 3 * uint64_t(MiB));
}

// ---- with a second process --------------------------------------------------------------

TEST_F(PipeStreamTest, PeerReaderKeepsPaceOverManyWraps) {
    Peer sink;
    ASSERT_TRUE(sink.startReady("pipe_peer", {"sink", "wrap"}));
    ASSERT_TRUE(writer.open(true, "wrap"));
    const uint64_t total = 5 * uint64_t(kPipeRingSize) + 12345;
    const uint32_t piece = 64 * 1024 + 1;
    for (uint64_t sent = 0; sent < total;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(piece, total - sent));
        if (writer.getUnread() < MiB && writer.write(patternAt(sent), n) == n) sent += n;
        else plat::sleepMs(0);
    }
    writer.close();
    std::string done;
    ASSERT_TRUE(sink.waitLine("DONE", &done, 20000));
    unsigned long long bytes = 0, committed = 0;
    char verdict[8] = {};
    ASSERT_EQ(std::sscanf(done.c_str(), "DONE %llu %7s %llu", &bytes, verdict, &committed), 3);
    EXPECT_EQ(bytes, total);
    EXPECT_STREQ(verdict, "ok");
    EXPECT_LE(committed, kPipeHeaderSize + 4 * uint64_t(MiB));
    EXPECT_EQ(sink.stop(), 0);
}

TEST_F(PipeStreamTest, WriterKilledMidStream) {
    Peer source;
    ASSERT_TRUE(source.startReady("pipe_peer", {"source", "killed", "1000000000", "65536"}));
    ASSERT_TRUE(reader.open(false, "killed"));
    EXPECT_EQ(reader.getWriterState(), uint32_t(kPipeSideOpen));
    while (readBytes < 8 * MiB) take(MiB);
    source.kill();

    // The dead writer reads as closed; what it wrote before dying is all there.
    EXPECT_EQ(reader.getWriterState(), uint32_t(kPipeSideClosed));
    const uint32_t left = reader.getUnread();
    xDataBuffer rest;
    EXPECT_EQ(reader.readAll(rest), left);
    EXPECT_TRUE(matchesPattern(readBytes, rest.data_, rest.size));
    EXPECT_EQ(reader.getUnread(), 0u);

    // Nobody else can open the dead creator's stream any more, and the last user
    // removes its name.
    xPipeStream late;
    EXPECT_FALSE(late.open(true, "killed"));
    EXPECT_FALSE(testsupport::leftoverSharedObjects().empty());
    reader.close();
    EXPECT_TRUE(testsupport::leftoverSharedObjects().empty());
}

TEST_F(PipeStreamTest, DeadSideIsTakenOverAndOnlyOneOpenerWins) {
    ASSERT_TRUE(reader.create(false, "contest"));
    {
        Peer holder;
        ASSERT_TRUE(holder.start("pipe_peer", {"take", "contest", "writer"}));
        ASSERT_TRUE(holder.waitLine("TOOK"));
        EXPECT_FALSE(writer.open(true, "contest"));  // alive: refused
        holder.kill();
        EXPECT_EQ(reader.getWriterState(), uint32_t(kPipeSideClosed));
        EXPECT_TRUE(writer.open(true, "contest"));  // dead: taken over
        writer.close();
    }

    // Several processes race for the free writer side: exactly one wins.
    std::vector<Peer> racers(4);
    for (auto& r : racers) ASSERT_TRUE(r.start("pipe_peer", {"take", "contest", "writer"}));
    int took = 0, refused = 0;
    for (auto& r : racers) {
        std::string line;
        ASSERT_TRUE(r.waitLine("", &line));
        if (line == "TOOK") ++took;
        else if (line == "REFUSED") ++refused;
    }
    EXPECT_EQ(took, 1);
    EXPECT_EQ(refused, 3);
}

// ---- short of shared memory --------------------------------------------------------------
//
// Each case runs twice: for real, in a child that sees a small private tmpfs as /dev/shm
// (skipped where no tmpfs can be mounted), and everywhere with QOZ_SHM_COMMIT_LIMIT making
// commits fail the same way.

namespace {

constexpr uint64_t kThroughSmallShm = 10'000'000;

// Sets QOZ_SHM_COMMIT_LIMIT for the life of the object.
class CommitLimit {
public:
    explicit CommitLimit(uint64_t bytes) {
        setenv("QOZ_SHM_COMMIT_LIMIT", std::to_string(bytes).c_str(), 1);
    }
    ~CommitLimit() { unsetenv("QOZ_SHM_COMMIT_LIMIT"); }
};

struct SmallShmCase {
    const char* label;
    uint64_t shmBytes;
    uint32_t piece;
};
void PrintTo(const SmallShmCase& c, std::ostream* os) { *os << c.label; }

const SmallShmCase kSmallShmCases[] = {
    {"OneChunk64KiBWrites", 2 * MiB, 64 * 1024},  // room for the header and one chunk
    {"TwoChunksOddWrites", 3 * MiB, 100'003},
    {"ThreeChunksWritesOverAMiB", 4 * MiB, MiB + 1},
};

// Writes kThroughSmallShm bytes of the pattern to a pipe_peer sink in another process;
// a write refused for want of memory is tried again. "" or what went wrong.
std::string streamToPeer(const std::string& name, uint32_t piece) {
    Peer sink;
    if (!sink.startReady("pipe_peer", {"sink", name})) return "sink did not start";
    xPipeStream writer;
    if (!writer.open(true, name)) return "writer did not open";
    uint64_t sent = 0, refusedFull = 0;
    uint32_t lastProgress = plat::tickCount();
    while (sent < kThroughSmallShm) {
        const uint32_t n = uint32_t(std::min<uint64_t>(piece, kThroughSmallShm - sent));
        if (writer.write(patternAt(sent), n) == n) {
            sent += n;
            lastProgress = plat::tickCount();
            continue;
        }
        if (writer.lastWriteError() == xPipeStream::kWriteFull) ++refusedFull;
        if (plat::tickCount() - lastProgress > 10000)
            return "stalled after " + std::to_string(sent) + " bytes";
        plat::sleepMs(0);
    }
    const uint64_t committed = writer.committedBytes();
    writer.close();
    std::string done;
    if (!sink.waitLine("DONE", &done, 20000)) return "sink never finished";
    if (done.rfind("DONE " + std::to_string(kThroughSmallShm) + " ok ", 0) != 0)
        return "sink saw: " + done;
    if (refusedFull) return "writes refused as if the ring were full";
    std::printf("[ small shm ] %llu bytes in %u-byte writes, %llu bytes committed\n",
                (unsigned long long)kThroughSmallShm, piece, (unsigned long long)committed);
    std::fflush(stdout);
    return "";
}

} // namespace

class PipeStreamSmallShm : public PipeStreamTest,
                           public ::testing::WithParamInterface<SmallShmCase> {};

TEST_P(PipeStreamSmallShm, TenMegabytesPassOnASmallTmpfs) {
    const SmallShmCase c = GetParam();
    const auto run = testsupport::runWithSmallShm(
        c.shmBytes, [&] { return streamToPeer("small", c.piece); });
    if (!run.ran) GTEST_SKIP() << "no private tmpfs: " << run.skipReason;
    EXPECT_EQ(run.error, "");
}

TEST_P(PipeStreamSmallShm, TenMegabytesPassUnderACommitLimit) {
    const SmallShmCase c = GetParam();
    const CommitLimit limit(c.shmBytes);
    openPair("limited");
    uint32_t noMemory = 0, idleRounds = 0;
    while (written < kThroughSmallShm) {
        const uint32_t n = uint32_t(std::min<uint64_t>(c.piece, kThroughSmallShm - written));
        if (put(n)) {
            idleRounds = 0;
            continue;
        }
        // Refused: for want of memory, never as if the ring were full. Reading a little
        // must let the writer go on.
        ASSERT_EQ(writer.lastWriteError(), xPipeStream::kWriteNoMemory) << "after " << written;
        ++noMemory;
        const uint32_t got = take(200'000);
        ASSERT_LT(idleRounds += (got == 0), 3u) << "stalled after " << written << " bytes";
        ASSERT_LE(writer.committedBytes(), c.shmBytes);
    }
    while (take(4 * MiB)) {
    }
    EXPECT_EQ(readBytes, written);
    EXPECT_GT(noMemory, 0u);
    EXPECT_LE(writer.committedBytes(), c.shmBytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeStreamSmallShm, ::testing::ValuesIn(kSmallShmCases),
                         [](const auto& c) { return std::string(c.param.label); });

namespace {

using testsupport::fillDevShm;

// A peer's header claims chunks are committed that nothing backs; neither side may touch
// them. "" or what went wrong (a SIGBUS ends the process instead).
std::string untrustedHeaderChecks(bool fill) {
    {
        xPipeStream writer, reader;
        if (!writer.create(true, "lie") || !reader.open(false, "lie")) return "no stream";
        auto* h = const_cast<PipeStreamHeader*>(writer.header());
        if (fill) fillDevShm();
        h->chunkMap[0] = 7;
        h->chunkFlags[7][0] = h->chunkFlags[7][1] = 1;
        h->bytesWritten = 100;
        std::vector<uint8_t> buf(100);
        if (const uint32_t got = reader.read(buf.data(), 100))
            return "reader read " + std::to_string(got) + " bytes of an unbacked chunk";
        xDataBuffer all;
        if (reader.readAll(all) != 0 || all.size != 0) return "readAll read an unbacked chunk";
    }
    if (fill) unlink("/dev/shm/filler");
    {
        // A writer taking over a stream whose header lists a committed, free chunk.
        xPipeStream reader, writer;
        if (!reader.create(false, "lie2")) return "no stream 2";
        auto* h = const_cast<PipeStreamHeader*>(reader.header());
        h->chunkFlags[3][0] = 1;
        if (!writer.open(true, "lie2")) return "writer did not open";
        if (fill) fillDevShm();
        if (writer.write("abc", 3) != 0) return "writer wrote into an unbacked chunk";
        if (writer.lastWriteError() != xPipeStream::kWriteNoMemory)
            return "refusal not reported as no memory";
    }
    if (fill) unlink("/dev/shm/filler");
    {
        // A writer taking over a stream whose header already maps logical chunk 0 to a
        // chunk flagged committed and in use: the entry is kept, but the writer must back
        // the chunk itself before its first copy into it.
        xPipeStream reader, writer;
        if (!reader.create(false, "lie3")) return "no stream 3";
        auto* h = const_cast<PipeStreamHeader*>(reader.header());
        h->chunkMap[0] = 5;
        h->chunkFlags[5][0] = h->chunkFlags[5][1] = 1;
        if (!writer.open(true, "lie3")) return "writer did not open 3";
        if (fill) fillDevShm();
        if (writer.write("x", 1) != 0) return "writer copied into a mapped but unbacked chunk";
        if (writer.lastWriteError() != xPipeStream::kWriteNoMemory)
            return "refusal of the mapped chunk not reported as no memory";
        if (writer.getUnread() != 0) return "a refused write was published";
    }
    return "";
}

} // namespace

TEST_F(PipeStreamTest, HeaderClaimingUnbackedChunksIsNotTrustedOnAFullTmpfs) {
    const auto run = testsupport::runWithSmallShm(2 * MiB, [] { return untrustedHeaderChecks(true); });
    if (!run.ran) GTEST_SKIP() << "no private tmpfs: " << run.skipReason;
    EXPECT_EQ(run.error, "");
}

TEST_F(PipeStreamTest, HeaderClaimingUnbackedChunksIsNotTrustedUnderACommitLimit) {
    const CommitLimit limit(kPipeHeaderSize);  // nothing more may be committed
    EXPECT_EQ(untrustedHeaderChecks(false), "");
}
