// Running the command-line tools (encoders, ffmpeg's decoder): a child process with an argument list
// (no shell) in its own process group, its output captured, a time-out and the job's cancel honoured,
// and the registry of running children that a signal ending this process stops with it.
#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>

namespace zoltx {

// Receives a tool's standard output as it comes.
using OutputSink = std::function<void(const char* bytes, size_t count)>;

// Runs `tool` with `arguments` (no shell; each given by its bytes, as PathText keeps a path's) in a UTF-8
// locale, its output captured, and waits at most `timeoutSeconds`. With `onOutput` the standard output
// goes there and only the standard error is captured. Success is an exit status of 0. A tool that cannot
// be started, exits otherwise, is killed by a signal or runs past the time-out is a failure with `error`
// set: the tool's name, the exit code or signal and the last lines of what it printed. `captured` (when given) gets the end of
// what it printed (at most its last 64 KiB) when it exits.
bool runTool(const juce::File& tool, const juce::StringArray& arguments, double timeoutSeconds,
             juce::String& error, const OutputSink& onOutput = {}, std::string* captured = nullptr);

// Children a signal stops with the process (their process group ids).
void registerChildGroup(pid_t group);
void unregisterChildGroup(pid_t group);

// Held while a child is launched and its group registered: SIGINT and SIGTERM wait in this thread,
// and their handler, running in another, waits for the registration before it stops the children.
// Without it a signal in that moment would leave the new child running. A launch that begins once
// the handler is stopping the children is refused: it must not start a child.
class ChildLaunch {
public:
    ChildLaunch();
    ~ChildLaunch();
    ChildLaunch(const ChildLaunch&) = delete;
    ChildLaunch& operator=(const ChildLaunch&) = delete;
    bool refused() const { return stopping; }

private:
    sigset_t previousMask;
    bool stopping = false;
};

// Whether a launch waits for the child `pid`: its group is registered, or a launch is under way (its
// child may not be registered yet). Read only, for the reaper of children left behind.
enum class ChildOwnership { none, registered, launchUnderway };
ChildOwnership childOwnership(pid_t pid);

// Kills every registered child group, after waiting briefly for launches in progress; launches after
// it make no child. Safe in a signal handler.
void stopChildrenForSignal();
// Lets launches make children again, for a process that goes on after stopChildrenForSignal (tests).
void resumeChildLaunches();

}  // namespace zoltx
