/*
 * Runs each task on its own thread or, failing that, on the caller's. start() waits for room,
 * stores the task and counts it; run() records the outcome, lowers the count and wakes the
 * waiters. The list grows outside the lock, so one thread must make the calls that touch it.
 */
#include "controller/SideBySide.h"

#include "engine/workers.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace zoltx {

std::atomic<int> SideBySide::failStarts { 0 };

namespace {

// True when the test hook takes this start.
bool hookFailsStart()
{
    int left = SideBySide::failStarts.load();
    while (left > 0)
        if (SideBySide::failStarts.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

}  // namespace

// A limit of 0 would leave waitForRoom() waiting forever, so it becomes 1.
SideBySide::SideBySide(int most) : most(std::max(most, 1)), stop(mastering::boundStop()) {}

SideBySide::~SideBySide()
{
    wait();
}

void SideBySide::start(std::function<void()> work)
{
    waitForRoom();
    // Held by pointer, so a running thread's reference survives the list's growth.
    auto& task = *tasks.emplace_back(std::make_unique<Task>());
    task.work = std::move(work);
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Counted before the thread exists, so wait() cannot miss a task that has yet to begin.
        ++running;
    }
    if (most > 1) {
        try {
            if (hookFailsStart())
                throw mastering::ThreadStartError(std::make_error_code(std::errc::resource_unavailable_try_again));
            task.thread = mastering::startThread([this, &task] {
                mastering::CancelScope scope(stop);
                run(task);
            });
            return;
        } catch (const mastering::ThreadStartError&) {
            // no thread to be had: the task runs here
        } catch (const std::bad_alloc&) {
            // nor the memory to start one
        }
    }
    run(task);
}

void SideBySide::run(Task& task)
{
    std::exception_ptr thrown;
    try {
        task.work();
        // Released before `ended` is set, so whoever sees the end finds the captures gone.
        task.work = nullptr;
    } catch (...) {
        thrown = std::current_exception();
        task.work = nullptr;
    }
    const std::lock_guard<std::mutex> hold(lock);
    task.thrown = thrown;
    task.ended = true;
    --running;
    changed.notify_all();
}

void SideBySide::waitForRoom()
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return running < most; });
}

void SideBySide::wait()
{
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return running == 0; });
    }
    // run() lowers the count before its thread returns, so a join is still needed.
    for (auto& task : tasks)
        if (task->thread.joinable())
            task->thread.join();
}

bool SideBySide::ended(size_t k) const
{
    const std::lock_guard<std::mutex> hold(lock);
    return tasks.at(k)->ended;
}

std::exception_ptr SideBySide::thrown(size_t k) const
{
    const std::lock_guard<std::mutex> hold(lock);
    return tasks.at(k)->thrown;
}

}  // namespace zoltx
