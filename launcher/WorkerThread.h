// A thread that runs jobs one after another, in the order they were posted. The resource
// update keeps one for the commits that copy large old files aside, so that the window's
// loop goes on meanwhile and an update starts one thread at most, however many packages
// it brings.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    // Runs the jobs still queued, then ends the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues the job, starting the thread with the first one; false (nothing queued)
    // when no thread can be had.
    bool post(std::function<void()> job);

    // Threads started by all workers of this process.
    static uint64_t threadsStarted();

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::thread thread_;
};
