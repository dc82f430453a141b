/*
 * Runs posted jobs on one thread that the first post starts, in posting order. post queues each
 * job under lock_ and wakes run, which runs each job with the lock released. The destructor sets
 * ending_ and joins once the queue is drained.
 */
#include "launcher/WorkerThread.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace {
std::atomic<uint64_t> started{0};
}

uint64_t WorkerThread::threadsStarted() { return started.load(); }

// ending_ is set under lock_ so run cannot miss it between its check and its wait, and run returns
// only when jobs_ is empty.
WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool WorkerThread::post(std::function<void()> job) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&WorkerThread::run, this);
        } catch (const std::system_error&) {
            return false;
        }
        ++started;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WorkerThread::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // ending, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        job();
        guard.lock();
    }
}
