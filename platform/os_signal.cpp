// Ending a process by a signal, and the removal of its temporaries when SIGINT, SIGTERM
// or SIGHUP ends it.
//
// The handler may only make async-signal-safe calls: it unlinks the names noted in a
// fixed table (each written in full before it is published), then ends the process by
// the same signal with its default action, so that whoever waits for it sees the signal.
// It runs on the thread that writes the files: a signal sent to the process may land on
// any thread (libraries start threads of their own), and one on another thread would
// race the writer, which could rename its temporary into place after the unlink. Such a
// signal is passed on to the writing thread, which takes it between two steps.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "platform/os_replace.h"
#include "platform/os_temp_signal.h"

namespace plat {

void endBySignal(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // a signal whose default action does not end the process
}

namespace {

constexpr int kGuarded[] = {SIGINT, SIGTERM, SIGHUP};

// One noted temporary. state: 0 free, 1 being filled in, 2 noted (path complete).
struct Slot {
    std::atomic<int> state{0};
    char path[4096];
};
// A process writes a few files at a time; a temporary beyond the table is simply not
// removed by the handler (a later write into its folder removes it).
constexpr size_t kSlots = 32;
Slot slots[kSlots];
std::atomic<bool> guarded{false};
// The thread that writes the files (the one that turned the guard on).
std::atomic<pid_t> writerThread{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free,
              "the signal handler reads the table");

void sigsetOfGuarded(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kGuarded) sigaddset(&set, sig);
}

void removeTemporariesAndEnd(int sig) {
    const pid_t writer = writerThread.load(std::memory_order_acquire);
    if (writer != 0 && pid_t(::syscall(SYS_gettid)) != writer &&
        ::syscall(SYS_tgkill, ::getpid(), writer, sig) == 0)
        return;
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.path);
    endBySignal(sig);
}

// Takes a free slot; when none is left, one whose file is gone (renamed or removed by
// a caller that does not forget its temporaries) is taken over.
Slot* takeSlot() {
    for (int round = 0; round < 2; ++round) {
        for (Slot& s : slots) {
            int expected = 0;
            if (round == 1 && s.state.load(std::memory_order_acquire) == 2) {
                struct stat st;
                if (::lstat(s.path, &st) == 0 || errno != ENOENT) continue;
                expected = 2;
            }
            if (s.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return &s;
        }
    }
    return nullptr;
}

} // namespace

bool temporariesGuarded() { return guarded.load(std::memory_order_acquire); }

void noteTemporary(const std::string& osPath) {
    if (!temporariesGuarded() || osPath.empty() || osPath.size() >= sizeof(Slot::path)) return;
    Slot* s = takeSlot();
    if (!s) return;
    std::memcpy(s->path, osPath.c_str(), osPath.size() + 1);
    s->state.store(2, std::memory_order_release);
}

void forgetTemporary(const std::string& osPath) {
    if (!temporariesGuarded() || osPath.empty()) return;
    for (Slot& s : slots) {
        if (s.state.load(std::memory_order_acquire) != 2 || osPath != s.path) continue;
        int expected = 2;
        if (s.state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
    }
}

TemporarySignalBlock::TemporarySignalBlock() {
    if (!temporariesGuarded()) return;
    sigset_t set;
    sigsetOfGuarded(set);
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &set, &before_) == 0;
}

TemporarySignalBlock::~TemporarySignalBlock() {
    if (blocked_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void removeTemporariesOnSignal() {
    writerThread.store(pid_t(::syscall(SYS_gettid)), std::memory_order_release);
    guarded.store(true, std::memory_order_release);
    for (int sig : kGuarded) {
        struct sigaction old;
        // A signal ignored from the start (a background job's SIGINT, nohup's SIGHUP)
        // stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = removeTemporariesAndEnd;
        sigsetOfGuarded(act.sa_mask);  // one handler at a time
        ::sigaction(sig, &act, nullptr);
    }
}

} // namespace plat
