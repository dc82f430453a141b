#include "platform/shm.h"

#include "platform/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr size_t kMaxObjectName = 255;  // one file name in /dev/shm
constexpr size_t kKeptOnHash = 200;

uint64_t fnv1a(const std::string& s, uint64_t basis) {
    uint64_t h = basis;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string escapeName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '/') out += "%2F";
        else if (c == '%') out += "%25";
        else if (c == '\0') out += "%00";
        else out += c;
    }
    return out;
}

// The pid recorded by the owner lock of an open object, 0 when nobody holds it.
uint32_t queryOwner(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(kOwnerLockBase);
    fl.l_len = off_t(uint64_t(1) << 32);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return 0;
    if (fl.l_type == F_UNLCK) return 0;
    const uint64_t start = uint64_t(fl.l_start);
    if (start < kOwnerLockBase) return 0;
    return uint32_t(start - kOwnerLockBase);
}

// The owner of an open object, waiting out a creator that has made the object but
// not yet locked it (it locks before it sizes, so only empty objects can be in that
// state). 0 means stale.
uint32_t liveOwner(int fd) {
    for (int attempt = 0;; ++attempt) {
        const uint32_t pid = queryOwner(fd);
        if (pid) return pid;
        struct stat st{};
        if (fstat(fd, &st) != 0 || st.st_size > 0 || attempt >= 20) return 0;
        sleepMs(1);
    }
}

uint64_t inodeOf(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// Unlinks sysName when it still names the object with that inode. (Between the check
// and the unlink another process could replace the name; that needs a dead owner and
// two creators racing for the same name at the same moment.)
void unlinkIfSame(const std::string& sysName, uint64_t inode) {
    int fd = shm_open(sysName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    const bool same = inodeOf(fd) == inode;
    ::close(fd);
    if (same) shm_unlink(sysName.c_str());
}

int openExisting(const std::string& sysName) {
    for (;;) {
        int fd = shm_open(sysName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Bytes of [offset, offset + length) not yet backed by memory (the holes in it).
uint64_t unbackedBytes(int fd, uint64_t offset, uint64_t length) {
    const uint64_t end = offset + length;
    uint64_t holes = 0;
    for (uint64_t at = offset; at < end;) {
        const off_t hole = lseek(fd, off_t(at), SEEK_HOLE);
        if (hole < 0) {
            if (errno == ENXIO) holes += end - at;  // past the end of the object
            break;
        }
        if (uint64_t(hole) >= end) break;
        off_t data = lseek(fd, hole, SEEK_DATA);
        const uint64_t stop = data < 0 ? end : std::min<uint64_t>(uint64_t(data), end);
        holes += stop - uint64_t(hole);
        at = stop;
    }
    return holes;
}

// The test-only limit of QOZ_SHM_COMMIT_LIMIT in bytes, 0 for none.
uint64_t commitLimit() {
    const char* v = getenv("QOZ_SHM_COMMIT_LIMIT");
    return v && *v ? std::strtoull(v, nullptr, 10) : 0;
}

// Bytes of the object actually backed by memory (all processes together).
uint64_t backedBytes(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// Backs [offset, offset + length) of the object with memory; past its end, this also
// makes it that long.
bool commitRange(int fd, uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    if (const uint64_t limit = commitLimit()) {
        const uint64_t missing = unbackedBytes(fd, offset, length);
        if (missing && backedBytes(fd) + missing > limit) {
            errno = ENOSPC;
            return false;
        }
    }
    for (;;) {
        if (fallocate(fd, 0, off_t(offset), off_t(length)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace

std::string sharedObjectPrefix() {
    const char* prefix = getenv("QOZ_OBJECT_PREFIX");
    return "qoz-" + std::to_string(getuid()) + "-" + (prefix ? prefix : "");
}

std::string sharedObjectName(const std::string& name) {
    std::string full = sharedObjectPrefix() + escapeName(name);
    if (full.size() > kMaxObjectName) {
        char hash[40];
        std::snprintf(hash, sizeof hash, "#%016llx%016llx",
                      (unsigned long long)fnv1a(full, 0xcbf29ce484222325ULL),
                      (unsigned long long)fnv1a(full, 0x84222325cbf29ce4ULL));
        full = full.substr(0, kKeptOnHash) + hash;
    }
    return "/" + full;
}

uint32_t sharedMappingOwner(const std::string& name) {
    if (name.empty()) return 0;
    int fd = openExisting(sharedObjectName(name));
    if (fd < 0) return 0;
    const uint32_t pid = liveOwner(fd);
    ::close(fd);
    return pid;
}

bool removeStaleSharedMapping(const std::string& name) {
    if (name.empty()) return false;
    const std::string sysName = sharedObjectName(name);
    int fd = openExisting(sysName);
    if (fd < 0) return false;
    bool removed = false;
    if (liveOwner(fd) == 0) {
        unlinkIfSame(sysName, inodeOf(fd));
        removed = true;
    }
    ::close(fd);
    return removed;
}

// ---- SharedMapping ---------------------------------------------------------------------

SharedMapping::~SharedMapping() { close(); }

SharedMapping::Result SharedMapping::create(const std::string& name, uint64_t size,
                                            uint64_t commitBytes) {
    close();
    if (size == 0 || size > uint64_t(SIZE_MAX / 2) || commitBytes > size) return Failed;

    const uint32_t self = currentProcessId();
    std::string sysName;
    int fd = -1;
    if (name.empty()) {
        fd = memfd_create("qoz-anonymous", MFD_CLOEXEC);
        if (fd < 0) return Failed;
    } else {
        sysName = sharedObjectName(name);
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            fd = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) break;
            if (errno == EINTR) continue;
            if (errno != EEXIST) return Failed;
            int probe = openExisting(sysName);
            if (probe < 0) {
                if (errno == ENOENT) continue;  // vanished in between: try again
                return Failed;
            }
            if (liveOwner(probe) != 0) {
                ::close(probe);
                return Exists;
            }
            unlinkIfSame(sysName, inodeOf(probe));  // stale: its owner is dead
            ::close(probe);
        }
        if (fd < 0) return Failed;
    }

    // Record ownership before the object gets its size (see the header).
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(kOwnerLockBase + self);
    fl.l_len = 1;
    auto fail = [&]() {
        if (!sysName.empty()) shm_unlink(sysName.c_str());
        ::close(fd);
        return Failed;
    };
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return fail();
    // Commit before the object gets its full size: fallocate gives it its first
    // commitBytes, backed, in one step, so an opener never finds a size whose pages are
    // not there (touching them on a full /dev/shm would kill it). When the memory is not
    // there the object stays empty, which openers take for "not there yet".
    if (!commitRange(fd, 0, commitBytes)) return fail();
    if (ftruncate(fd, off_t(size)) != 0) return fail();
    void* p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail();
    fd_ = fd;
    size_ = size;
    data_ = static_cast<uint8_t*>(p);
    owner_ = self;
    creator_ = true;
    name_ = name;
    sysName_ = sysName;
    inode_ = inodeOf(fd);
    return Ok;
}

SharedMapping::Result SharedMapping::open(const std::string& name, uint64_t minSize) {
    close();
    if (name.empty()) return Absent;
    const std::string sysName = sharedObjectName(name);
    int fd = openExisting(sysName);
    if (fd < 0) return errno == ENOENT ? Absent : Failed;
    const uint32_t owner = liveOwner(fd);
    struct stat st{};
    if (owner == 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        // Stale, or a creator that has not sized its object yet: not there (yet).
        ::close(fd);
        return Absent;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size < minSize || size > uint64_t(SIZE_MAX / 2)) {
        ::close(fd);
        return Failed;
    }
    void* p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return Failed;
    }
    fd_ = fd;
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    owner_ = owner;
    creator_ = false;
    name_ = name;
    sysName_ = sysName;
    inode_ = uint64_t(st.st_ino);
    return Ok;
}

bool SharedMapping::commit(uint64_t offset, uint64_t length) const {
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
    return commitRange(fd_, offset, length);
}

uint64_t SharedMapping::committedBytes() const { return fd_ < 0 ? 0 : backedBytes(fd_); }

void SharedMapping::close() {
    if (data_) munmap(data_, size_t(size_));
    if (creator_ && !sysName_.empty()) {
        unlinkIfSame(sysName_, inode_);
    } else if (fd_ >= 0 && !sysName_.empty() && queryOwner(fd_) == 0) {
        // The owner died without closing: nobody else will remove the name.
        unlinkIfSame(sysName_, inode_);
    }
    if (fd_ >= 0) ::close(fd_);  // also drops the owner lock
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    owner_ = 0;
    creator_ = false;
    name_.clear();
    sysName_.clear();
    inode_ = 0;
}

} // namespace plat
