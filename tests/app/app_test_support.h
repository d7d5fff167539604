// Helpers shared by the application's tests.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <vector>

namespace apptest {

// Runs the message loop until `done` returns true or `timeoutMs` pass; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return done();
}

// Runs the message loop for `ms` milliseconds.
inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// What a finished child process left.
struct ProcessResult {
    int exitCode = -1;    // exit status, or 128 + signal number when a signal ended it
    std::string output;   // standard output
    std::string errors;   // standard error
};

// Runs the ZOLT executable with `args` and without the environment variables named in `unset`, in
// `workingDir` when given (else in the test's own working directory).
ProcessResult runZolt(const std::vector<std::string>& args, const std::vector<std::string>& unset = {},
                      const std::string& workingDir = {});

}  // namespace apptest
