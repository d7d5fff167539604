// Worker threads of the renders: independent jobs on a few threads, and a row of block stages run as a pipeline.
// Both give exactly the results of their serial forms.
#pragma once

#include "frame_stream.h"

#include <csignal>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mastering {

// A thread the system would not start (too little address space for its stack, or the process limit reached):
// "cannot start a worker thread: " and the system's reason.
class ThreadStartError : public std::system_error {
public:
    explicit ThreadStartError(std::error_code code) : std::system_error(code, "cannot start a worker thread") {}
};

// The calling thread's alternate signal stack while this lives, so that a fatal-signal handler installed with
// SA_ONSTACK still runs after the thread's own stack has overflowed. It does nothing when the thread has one
// as large already, or when the memory cannot be had: the thread then runs without. A smaller one the thread
// had is put back when this ends.
class SignalStack {
public:
    SignalStack() noexcept;
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    stack_t previous_ {};
    void* memory_ = nullptr;
    size_t bytes_ = 0;
};

// f, run with a SignalStack around it: for the bodies of threads a library starts (std::async).
template <class F>
auto withSignalStack(F f)
{
    return [f = std::move(f)](auto&&... args) mutable -> std::invoke_result_t<F&, decltype(args)...> {
        const SignalStack stack;
        return std::invoke(f, std::forward<decltype(args)>(args)...);
    };
}

// std::thread(f, args...) with a SignalStack on the new thread, throwing ThreadStartError when it cannot be
// started.
template <class F, class... Args>
std::thread startThread(F&& f, Args&&... args)
{
    try {
        return std::thread(withSignalStack(std::decay_t<F>(std::forward<F>(f))), std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        throw ThreadStartError(e.code());
    }
}

// Threads the engine's concurrent loops use at most: the machine's hardware threads, 1 to 8.
size_t workerThreads();

// Runs job(i, worker) for every i in 0 .. count - 1 exactly once, on up to `threads` threads (the calling thread
// among them); worker (0 .. threads - 1) names the thread, for per-thread scratch. After a job throws, jobs not yet
// started are skipped and the first exception is rethrown once every thread has stopped.
void parallelFor(size_t count, size_t threads, const std::function<void(size_t i, size_t worker)>& job);

// runStages with each stage on a thread of its own and the sink on the calling thread. Every stage takes the same
// pushes, and the sink the same blocks, as under runStages; finished frames travel between threads in batches of
// about batchFrames frames. A stage's or the sink's exception stops every thread and is rethrown; a stage's thread
// that cannot be started, ThreadStartError.
void runStagesConcurrently(const std::vector<FrameStream*>& stages, const double* x, size_t frames, size_t channels,
                           size_t blockFrames, size_t batchFrames,
                           const std::function<void(const double*, size_t)>& sink);

}  // namespace mastering
