// Cancelling long work from outside: a thread binds a stop test with CancelScope, and the engine's loops on
// that thread (and on the worker threads they start) poll it now and then. A thread may also bind a listener
// for the progress of work that has no callback of its own (the decoder's).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace mastering {

// A stop test: true once the work should end.
using StopFn = std::function<bool()>;

// Binds `stop` to the calling thread for the scope's life (the previous binding comes back after it).
// An empty test binds nothing.
class CancelScope {
public:
    explicit CancelScope(const StopFn* stop);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const StopFn* previous_;
};

// The stop test bound to the calling thread, or null; a worker thread binds its starter's with CancelScope.
const StopFn* boundStop();

// True when the calling thread's stop test says stop.
bool stopRequested();

// How many times, in this process, a stop test has said stop to the work polling it.
size_t stopsAnswered();

// Throws std::runtime_error("canceled") when the calling thread's stop test says stop.
void checkCancel();

// Runs work(first, count) over frames 0 .. frames - 1 in chunks of at most `chunk`, looking at the calling
// thread's stop test between them (a whole pass over a long track takes seconds).
template <typename Work>
void inCancellableChunks(size_t frames, Work&& work, size_t chunk = size_t{1} << 16)
{
    for (size_t first = 0; first < frames; first += chunk) {
        if (first > 0)
            checkCancel();
        work(first, std::min(chunk, frames - first));
    }
}

// A listener for how far long work on this thread has come (0..1), bound as the stop test is.
using ProgressNote = std::function<void(double)>;

class ProgressScope {
public:
    explicit ProgressScope(const ProgressNote* note);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    const ProgressNote* previous_;
};

// Tells the calling thread's progress listener, when one is bound, that `fraction` of the work is done.
void noteProgress(double fraction);

}  // namespace mastering
