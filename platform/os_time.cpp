#include "platform/os.h"
#include "platform/shm.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {
int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
} // namespace

uint32_t tickCount() { return uint32_t(monotonicNs() / 1000000LL); }

// Ten million ticks a second, like the counter the timer logic was written for.
int64_t perfFrequency() { return 10000000LL; }
int64_t perfCounter() { return monotonicNs() / 100; }

void sleepMs(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t processAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    uint32_t mask = 0;
    for (int i = 0; i < 32; ++i)
        if (CPU_ISSET(i, &set)) mask |= 1u << i;
    return mask;
}

uint32_t setThreadAffinity(uint32_t mask) {
    cpu_set_t old;
    CPU_ZERO(&old);
    if (pthread_getaffinity_np(pthread_self(), sizeof old, &old) != 0) return 0;
    uint32_t previous = 0;
    for (int i = 0; i < 32; ++i)
        if (CPU_ISSET(i, &old)) previous |= 1u << i;
    if (mask == 0) return previous;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) CPU_SET(i, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    return previous;
}

uint32_t currentProcessId() { return uint32_t(getpid()); }

// ---- NamedMutex ---------------------------------------------------------------------

namespace {
std::string lockFolder() {
    const char* d = getenv("XDG_RUNTIME_DIR");
    std::string dir = (d && *d) ? d : "/tmp";
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) dir = "/tmp";
    return dir;
}

// Object names may hold any byte but '/'; keep them readable and safe as file names.
// The prefix is the one of the shared-memory names: this user's (a file another user
// made in /tmp could not be opened) and this test's.
std::string lockFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out += (c == '/' || c < 0x20) ? '_' : char(c);
    return lockFolder() + "/" + sharedObjectPrefix() + out + ".lock";
}
} // namespace

NamedMutex::~NamedMutex() { close(); }

namespace {
int openLockFile(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}
} // namespace

bool NamedMutex::create(const std::string& name) {
    if (fd_ >= 0) return false;
    path_.clear();
    if (name.empty()) {
        // An unnamed mutex: a private anonymous file nobody else can reach.
        fd_ = open(lockFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            char tmpl[] = "/tmp/qoz-anon-XXXXXX";
            fd_ = mkostemp(tmpl, O_CLOEXEC);
            if (fd_ >= 0) unlink(tmpl);
        }
    } else {
        path_ = lockFileName(name);
        fd_ = openLockFile(path_);
    }
    return fd_ >= 0;
}

bool NamedMutex::stillNamed() const {
    if (path_.empty()) return true;
    struct stat opened{}, named{};
    return fstat(fd_, &opened) == 0 && lstat(path_.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool NamedMutex::reopen() {
    ::close(fd_);
    fd_ = openLockFile(path_);
    return fd_ >= 0;
}

bool NamedMutex::wait(uint32_t ms) {
    if (fd_ < 0) return false;
    if (owned_) {  // recursive ownership, as a Win32 mutex allows its owner
        ++depth_;
        return true;
    }
    const uint32_t start = tickCount();
    for (;;) {
        int r;
        if (ms == 0xFFFFFFFFu) {
            while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
        } else {
            r = flock(fd_, LOCK_EX | LOCK_NB);
        }
        if (r == 0) {
            // The last holder may have removed the file before we got its lock.
            if (!stillNamed()) {
                if (!reopen()) return false;
                continue;
            }
            owned_ = true;
            depth_ = 1;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const uint32_t spent = tickCount() - start;
        if (spent >= ms) return false;
        sleepMs(std::min<uint32_t>(5, ms - spent));
    }
}

void NamedMutex::unlock() {
    if (fd_ >= 0 && owned_ && --depth_ == 0) {
        flock(fd_, LOCK_UN);
        owned_ = false;
    }
}

void NamedMutex::close() {
    if (fd_ >= 0) {
        // Remove the name while holding the lock (ours, or one nobody else holds).
        if (!path_.empty() && (owned_ || flock(fd_, LOCK_EX | LOCK_NB) == 0) && stillNamed())
            unlink(path_.c_str());
        ::close(fd_);  // also drops the lock
        fd_ = -1;
        owned_ = false;
        depth_ = 0;
    }
}

} // namespace plat
