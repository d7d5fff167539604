// Helpers shared by the application's tests.
#pragma once

#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace apptest {

// Runs the message loop until `done` returns true or `timeoutMs` pass; returns `done()`. The loop
// runs at least once, so what was posted before is handled however late this thread gets to run.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    do {
        if (done())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    } while (juce::Time::getMillisecondCounter() < end);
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

// This process's files limited to `limitBytes` while it lives, the file-size signal ignored as ZOLT ignores it:
// a write beyond the limit fails with "File too large", as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limitBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &before);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        small.rlim_cur = limitBytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit before {};
    void (*oldHandler)(int) = nullptr;
};

// Runs the ZOLT executable with `args` and without the environment variables named in `unset`, in
// `workingDir` when given (else in the test's own working directory).
ProcessResult runZolt(const std::vector<std::string>& args, const std::vector<std::string>& unset = {},
                      const std::string& workingDir = {});

// runZolt under `prlimit --fsize`: files limited to `limitBytes` (a write beyond fails, as on a full
// disk, or ends a process that does not ignore the file-size signal).
ProcessResult runZoltWithFileSizeLimit(const std::vector<std::string>& args, rlim_t limitBytes,
                                       const std::vector<std::string>& unset = {},
                                       const std::string& workingDir = {});

// runZolt under `prlimit` with its options `limits` ("--as=<bytes>", "--stack=<bytes>", ...).
ProcessResult runZoltWithLimits(const std::vector<std::string>& args, const std::vector<std::string>& limits,
                                const std::vector<std::string>& unset = {}, const std::string& workingDir = {});

// Starts ZOLT without the environment variables named in `unset`, its standard output and error into
// `outputPath`, its address space limited to `addressSpace` bytes; returns its process id.
pid_t startZolt(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                const std::string& outputPath, rlim_t addressSpace = RLIM_INFINITY);

// Environment variables by name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts ZOLT in the background with the variables of `set` replaced or added, its standard output
// and error into `outputPath`; returns its process id. Under a test's display it opens its window.
pid_t startZoltWith(const std::vector<std::string>& args, const Environment& set, const std::string& outputPath);

// The exit code of a started process, or 128 + the signal that ended it.
int waitFor(pid_t pid);

// Names of the children of `parent` that have ended but were not reaped (zombies).
std::vector<std::string> zombieChildrenOf(pid_t parent);

// Whether process `pid` ends within `timeoutMs`; a zombie nobody reaped yet counts as ended.
bool processEnded(pid_t pid, int timeoutMs);

// A started process that is killed and reaped, at the latest, when this goes away.
class RunningProcess {
public:
    explicit RunningProcess(pid_t pid) : pid(pid) {}
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    // Sends `signal`, waits up to `timeoutMs` for the process to end (then kills it) and returns
    // its exit code as waitFor does.
    int end(int signal, int timeoutMs = 10000);

    // The process was reaped elsewhere: nothing is left to end.
    void forget() { reaped = true; }

    const pid_t pid;

private:
    bool reaped = false;
    int exitCode = -1;
};

}  // namespace apptest
