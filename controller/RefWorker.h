// The reference library's own background thread: it decodes and analyses one reference at a time,
// so the job worker stays free for masters and exports and the window stays responsive.
#pragma once

#include "engine/workers.h"

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

class RefWorker {
public:
    RefWorker() = default;
    RefWorker(const RefWorker&) = delete;
    RefWorker& operator=(const RefWorker&) = delete;

    // Asks the running task to stop at its next step and waits for it.
    ~RefWorker()
    {
        stopRequested = true;
        if (thread.joinable())
            thread.join();
    }

    // Joins the previous task (which has finished its work) and runs `task` on a new thread.
    // False when the system refuses the thread.
    bool start(std::function<void()> task)
    {
        if (thread.joinable())
            thread.join();
        try {
            thread = mastering::startThread(std::move(task));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Raised by the destructor; tasks test it between their steps and give up.
    std::atomic<bool> stopRequested { false };

private:
    std::thread thread;
};
