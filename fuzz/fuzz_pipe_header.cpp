// The pipe stream's header comes from another process: whatever it holds (positions,
// counters, chunk map and flags), reads and writes must stay inside the mapping, and
// must never touch a chunk this process has not backed with memory itself (on a full
// /dev/shm that touch is SIGBUS).
//
// A roomy /dev/shm hides such a touch: the page is simply allocated. So the fuzzer
// makes /dev/shm a private tmpfs with room for the header and a few chunks (a mount
// namespace of its own, also through a user namespace where only that is allowed),
// which fills up after the first inputs; where no namespace can be had, a commit limit
// of the same size stands in for the full file system. Either way, after every call it
// checks that the memory backing the stream is the header plus whole chunks: backing is
// only ever added a chunk at a time, so anything else is a page touched without it.
//
// Every fuzzer process names its objects with its own prefix, so several runs (or
// -jobs) on one host never share a stream. Buffers live across inputs: fresh pages for
// every input would cost more than the calls under test.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "dovo/xPipeStream.h"
#include "platform/os.h"

namespace {

// Room on the private /dev/shm: the header and four chunks (a call spans at most three).
constexpr uint64_t kShmRoom = kPipeHeaderSize + 4ull * kPipeChunkSize;

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Gives this process a mount namespace of its own with a small tmpfs on /dev/shm.
// An empty string on success, else why not.
std::string privateSmallShm() {
    if (unshare(CLONE_NEWNS) != 0) {
        // Without the right to make one, a user namespace of one's own grants it.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return std::string("user namespace ids: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    const std::string options = "size=" + std::to_string(kShmRoom);
    if (mount("qoz-fuzz-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return "";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string prefix = "fuzz" + std::to_string(plat::currentProcessId()) + "_";
    setenv("QOZ_OBJECT_PREFIX", prefix.c_str(), 1);
    const std::string why = privateSmallShm();
    if (why.empty()) {
        std::fprintf(stderr, "fuzz_pipe_header: /dev/shm is a private tmpfs of %llu bytes\n",
                     (unsigned long long)kShmRoom);
    } else {
        setenv("QOZ_SHM_COMMIT_LIMIT", std::to_string(kShmRoom).c_str(), 1);
        std::fprintf(stderr, "fuzz_pipe_header: no private tmpfs (%s); commit limit of %llu bytes\n",
                     why.c_str(), (unsigned long long)kShmRoom);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes 0..415 overwrite the header from the read position on; the rest picks the
    // sizes of the calls.
    constexpr size_t kHeaderPart = sizeof(PipeStreamHeader) - offsetof(PipeStreamHeader, readPos);
    static xPipeStream writer, reader;
    static bool ready = false;
    if (!ready) {
        // The reader creates: the writer is closed and opened again for every input,
        // and a creator's close would remove the name.
        // A stream that cannot be made would fuzz nothing: that is a failure of the run.
        ready = reader.create(false, "fuzz_header") && writer.open(true, "fuzz_header");
        if (!ready) __builtin_trap();
    }
    auto* h = const_cast<PipeStreamHeader*>(reader.header());
    std::memset(reinterpret_cast<uint8_t*>(h) + offsetof(PipeStreamHeader, readPos), 0, kHeaderPart);
    for (uint32_t& e : h->chunkMap) e = kPipeNoChunk;
    std::memcpy(reinterpret_cast<uint8_t*>(h) + offsetof(PipeStreamHeader, readPos), data,
                std::min(size, kHeaderPart));
    // Let the writer take the header as a newly opened writer would.
    writer.close();
    if (!writer.open(true, "fuzz_header")) __builtin_trap();  // the name must still be there

    static std::vector<uint8_t> buf(3 << 19);  // one and a half chunks
    size_t at = kHeaderPart;
    auto next = [&]() -> uint32_t {
        uint32_t v = 0;
        if (at + 4 <= size) std::memcpy(&v, data + at, 4);
        at += 4;
        // Mostly small calls (the header places them anywhere, chunk ends included);
        // an odd value asks for up to one and a half chunks.
        return (v & 1) ? (v >> 1) % uint32_t(buf.size()) : (v >> 1) % 8192;
    };
    // The header and whole chunks are backed, nothing else (see the top).
    auto checkBacking = [] {
        const uint64_t backed = reader.committedBytes();
        if (backed < kPipeHeaderSize || (backed - kPipeHeaderSize) % kPipeChunkSize != 0)
            __builtin_trap();
    };
    for (int i = 0; i < 4; ++i) {
        writer.write(buf.data(), next());
        checkBacking();
        reader.read(buf.data(), next());
        checkBacking();
    }
    static xDataBuffer all;
    all.size = 0;
    reader.readAll(all);
    checkBacking();
    return 0;
}
