#include "controller/ProcessRunner.h"

#include "app/PathText.h"
#include "engine/cancel.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zoltx {

namespace {

constexpr int kErrorTailChars = 300;
constexpr size_t kCapturedOutputBytes = 64 * 1024;
constexpr int kPollMs = 20;

// The running children's process groups, in fixed slots that a signal handler reads without locks.
constexpr int kChildSlots = 16;
std::atomic<pid_t> gChildGroups[kChildSlots];
std::atomic<int> gLaunches { 0 };  // children being launched, not yet in gChildGroups
std::atomic<bool> gStopping { false };  // a signal's handler is stopping the children
constexpr int kLaunchWaitMs = 5000;

// The end of a tool's output for an error text: its last lines (a line that a carriage return
// writes over counts as one), joined by " / ", at most kErrorTailChars characters, without the
// line breaks that would split a status line.
juce::String outputTail(const std::string& output)
{
    const auto text = juce::String::fromUTF8(output.data(), static_cast<int>(output.size()));
    juce::StringArray lines;
    lines.addTokens(text, "\r\n", {});
    lines.trim();
    lines.removeEmptyStrings();
    juce::String said;
    for (int i = lines.size() - 1; i >= 0; --i) {
        const auto joined = said.isEmpty() ? lines[i] : lines[i] + " / " + said;
        if (joined.length() > kErrorTailChars) {
            if (said.isEmpty())
                said = "..." + joined.substring(joined.length() - kErrorTailChars + 3);
            break;
        }
        said = joined;
    }
    return said;
}

// This process's environment for a tool, with a UTF-8 locale: the encoders read their tag
// arguments in the locale's character set, and in the C locale they lose every non-ASCII letter.
std::vector<std::string> toolEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C.UTF-8");
    return env;
}

}  // namespace

bool runTool(const juce::File& tool, const juce::StringArray& arguments, double timeoutSeconds, juce::String& error,
             const OutputSink& onOutput, std::string* captured)
{
    if (tool == juce::File()) {
        error = "encoder not found";
        return false;
    }
    const auto name = tool.getFileName();
    const auto launchFailed = [&] {
        error = "could not launch " + name;
        return false;
    };

    // Paths go by their bytes (a name that is not UTF-8 stays the file it names); other texts are UTF-8.
    std::vector<std::string> words { Zolt::pathBytes(tool) };
    for (const auto& a : arguments)
        words.push_back(Zolt::pathBytes(a));
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    auto environment = toolEnvironment();
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Pipe 0 carries the text kept for the error message, pipe 1 (with a sink) the standard output.
    int textFds[2], dataFds[2] = { -1, -1 };
    if (::pipe2(textFds, O_CLOEXEC) != 0)
        return launchFailed();
    if (onOutput && ::pipe2(dataFds, O_CLOEXEC) != 0) {
        ::close(textFds[0]);
        ::close(textFds[1]);
        return launchFailed();
    }

    // Everything the child needs is ready before it exists: between vfork and exec it only makes
    // system calls.
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        ::close(textFds[0]);
        ::close(textFds[1]);
        if (dataFds[0] >= 0) {
            ::close(dataFds[0]);
            ::close(dataFds[1]);
        }
        return launchFailed();
    }
    const int outFd = onOutput ? dataFds[1] : textFds[1];
    const pid_t parent = ::getpid();

    pid_t pid = -1;
    // The child shares this memory until it runs the tool: a failed exec leaves its errno here.
    volatile int execError = 0;
    {
        // A signal that ends this process ends the encoder too; a launch after that signal's handler
        // began is not made at all.
        const ChildLaunch launch;
        if (!launch.refused()) {
            // No handler of this process may run in the child while it shares this memory.
            sigset_t all, previous;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &previous);
            pid = ::vfork();
            if (pid == 0) {
                // The child: its own process group (so a time-out ends everything it started), the
                // default handling of every signal, none blocked, and SIGKILL when this process dies,
                // however it dies.
                ::setpgid(0, 0);
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(127);
                struct sigaction byDefault {};
                byDefault.sa_handler = SIG_DFL;
                for (int s = 1; s < NSIG; ++s)
                    if (s != SIGKILL && s != SIGSTOP)
                        ::sigaction(s, &byDefault, nullptr);
                ::dup2(nullFd, 0);
                ::dup2(outFd, 1);
                ::dup2(textFds[1], 2);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(argv[0], argv.data(), envp.data());
                execError = errno;
                ::_exit(127);
            }
            if (pid > 0 && execError != 0) {
                // The tool could not be started: reap the child that failed to become it.
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                pid = -1;
            }
            if (pid > 0)
                registerChildGroup(pid);
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    ::close(nullFd);
    ::close(textFds[1]);
    if (dataFds[1] >= 0)
        ::close(dataFds[1]);
    const auto closeReaders = [&] {
        ::close(textFds[0]);
        if (dataFds[0] >= 0)
            ::close(dataFds[0]);
    };
    if (pid <= 0) {
        closeReaders();
        return launchFailed();
    }
    const struct GroupGuard {
        pid_t group;
        ~GroupGuard() { unregisterChildGroup(group); }
    } groupGuard { pid };

    // The text keeps its last kCapturedOutputBytes: an error is said at the end.
    std::string output;
    bool open[2] = { true, dataFds[0] >= 0 };
    const int fds[2] = { textFds[0], dataFds[0] };
    for (int fd : fds)
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto drain = [&](int which) {
        char chunk[65536];
        for (;;) {
            const auto n = ::read(fds[which], chunk, sizeof chunk);
            if (n > 0) {
                if (which == 1) {
                    onOutput(chunk, static_cast<size_t>(n));
                    continue;
                }
                output.append(chunk, static_cast<size_t>(n));
                if (output.size() > 2 * kCapturedOutputBytes)
                    output.erase(0, output.size() - kCapturedOutputBytes);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                open[which] = false;
            return;
        }
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    int status = 0;
    for (;;) {
        pollfd p[2];
        nfds_t count = 0;
        for (int which = 0; which < 2; ++which)
            if (open[which])
                p[count++] = { fds[which], POLLIN, 0 };
        ::poll(count > 0 ? p : nullptr, count, kPollMs);
        for (int which = 0; which < 2; ++which)
            if (open[which])
                drain(which);
        // The child may have exited with its output still in the pipes: read them empty first.
        const pid_t done = open[1] ? 0 : ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (mastering::stopRequested()) {
            // The calling thread's job was canceled (engine/cancel.h): the encoder and everything it
            // started go at once, and the failure reads "canceled".
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            closeReaders();
            error = "canceled";
            return false;
        }
        if (done < 0 && errno != EINTR) {
            closeReaders();
            error = name + " failed (lost track of the process)";
            return false;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            closeReaders();
            error = name + " timed out after " + juce::String(static_cast<int>(std::ceil(timeoutSeconds))) + " s";
            return false;
        }
    }
    drain(0);
    closeReaders();
    if (captured != nullptr)
        *captured = output;

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    const auto said = outputTail(output);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        error = name + " failed: " + juce::String(std::strerror(EFBIG));  // stopped by the file-size limit
    else if (WIFSIGNALED(status))
        error = name + " failed (signal " + juce::String(WTERMSIG(status)) + ")";
    else
        error = name + " failed (exit code " + juce::String(WEXITSTATUS(status)) + ")";
    if (said.isNotEmpty())
        error += ": " + said;
    return false;
}

void stopChildrenForSignal()
{
    // Set before the wait: a launch counted after it sees the flag and makes no child.
    gStopping.store(true);
    // A launch in another thread registers its group within moments (the launching thread holds
    // these signals back, so this handler never runs inside it).
    for (int waited = 0; gLaunches.load() > 0 && waited < kLaunchWaitMs; ++waited) {
        const timespec oneMs { 0, 1000000 };
        ::nanosleep(&oneMs, nullptr);
    }
    for (auto& group : gChildGroups) {
        const pid_t g = group.load();
        if (g > 0)
            ::kill(-g, SIGKILL);
    }
}

void resumeChildLaunches()
{
    gStopping.store(false);
}

void registerChildGroup(pid_t group)
{
    for (auto& slot : gChildGroups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, group))
            return;
    }
}

ChildLaunch::ChildLaunch()
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &held, &previousMask);
    ++gLaunches;
    stopping = gStopping.load();
}

ChildLaunch::~ChildLaunch()
{
    --gLaunches;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void unregisterChildGroup(pid_t group)
{
    for (auto& slot : gChildGroups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

ChildOwnership childOwnership(pid_t pid)
{
    // The count first: a launch registers its child before it ends its count.
    const bool underway = gLaunches.load() > 0;
    for (const auto& slot : gChildGroups)
        if (slot.load() == pid)
            return ChildOwnership::registered;
    return underway ? ChildOwnership::launchUnderway : ChildOwnership::none;
}

}  // namespace zoltx
