/*
 * Keeps one stop test and one progress listener per thread as plain pointers, which the scope
 * objects set on entry and put back on exit, so scopes must end in reverse order and the functions
 * they point to must outlive them.
 */
#include "cancel.h"

#include <atomic>
#include <stdexcept>

namespace mastering {

namespace {

thread_local const StopFn* bound = nullptr;
thread_local const ProgressNote* boundNote = nullptr;
std::atomic<size_t> stops { 0 };

}  // namespace

CancelScope::CancelScope(const StopFn* stop) : previous_(bound)
{
    if (stop != nullptr && *stop)
        bound = stop;
}

CancelScope::~CancelScope()
{
    bound = previous_;
}

const StopFn* boundStop()
{
    return bound;
}

bool stopRequested()
{
    if (bound == nullptr || !(*bound)())
        return false;
    // Counts each poll that hears a stop, not each cancelled job; relaxed order suffices because
    // the count guards no other data.
    stops.fetch_add(1, std::memory_order_relaxed);
    return true;
}

size_t stopsAnswered()
{
    return stops.load(std::memory_order_relaxed);
}

void checkCancel()
{
    if (stopRequested())
        throw std::runtime_error("canceled");
}

ProgressScope::ProgressScope(const ProgressNote* note) : previous_(boundNote)
{
    if (note != nullptr && *note)
        boundNote = note;
}

ProgressScope::~ProgressScope()
{
    boundNote = previous_;
}

void noteProgress(double fraction)
{
    if (boundNote != nullptr)
        (*boundNote)(fraction);
}

}  // namespace mastering
