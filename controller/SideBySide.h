// Tasks run side by side, each on a thread of its own, at most a given number at once, and joined on every way
// out of the scope that holds them, an exception included. A task whose thread cannot be started (a process or
// address-space limit) runs on the calling thread at once, with what it was given. Tasks keep the numbers they
// were started with, so their starter takes their outcomes in that order.
#pragma once

#include "engine/cancel.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zoltx {

class SideBySide {
public:
    // At most `most` tasks at once; with one, every task runs on the calling thread. The tasks run under the
    // calling thread's stop test.
    explicit SideBySide(int most);
    ~SideBySide();
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Waits until fewer than the most tasks run, then starts `task`, numbered from 0 in the order started. What
    // the task holds goes once it has run.
    void start(std::function<void()> task);
    // Waits until fewer than the most tasks run.
    void waitForRoom();
    // Waits until every task started has ended.
    void wait();

    // Whether task `k` has ended; once it has, what it wrote is the starter's to read.
    bool ended(size_t k) const;
    // What task `k` threw, once it has ended; null when it returned.
    std::exception_ptr thrown(size_t k) const;

    // Test hook: this many thread starts from now on fail as when the system has no thread to give.
    static std::atomic<int> failStarts;

private:
    struct Task {
        std::function<void()> work;
        std::exception_ptr thrown;
        bool ended = false;
        std::thread thread;
    };
    void run(Task& task);

    const int most;
    const mastering::StopFn* const stop;
    std::vector<std::unique_ptr<Task>> tasks;
    mutable std::mutex lock;
    std::condition_variable changed;
    int running = 0;
};

}  // namespace zoltx
