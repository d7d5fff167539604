#include "cancel.h"

#include <stdexcept>

namespace mastering {

namespace {

thread_local const StopFn* bound = nullptr;
thread_local const ProgressNote* boundNote = nullptr;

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
    return bound != nullptr && (*bound)();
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
