#include "app/Desktop.h"

#include "controller/ProcessRunner.h"
#include "controller/StagedFile.h"
#include "engine/workers.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zolt {

namespace {

// A program that fails sooner than this after its start did not open anything.
constexpr auto kFailureWindow = std::chrono::seconds(2);

// The children startDetached waits for. Held from before a spawn until its id is in the set, so the
// reaper never sees such a child as left behind.
std::mutex gOwnLock;
std::set<pid_t> gOwnChildren;

// Waits for `pid` on a thread of its own; its end is reported to `ended` (on that thread) with its status.
void waitOffThread(pid_t pid, std::function<void(int status)> ended)
{
    const auto wait = [pid, ended = std::move(ended)] {
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        {
            const std::lock_guard<std::mutex> guard(gOwnLock);
            gOwnChildren.erase(pid);
        }
        if (done == pid && ended)
            ended(status);
    };
    try {
        mastering::startThread(wait).detach();
    } catch (const std::system_error&) {
        wait();  // no thread to spare: wait here rather than leave it unreaped
    }
}

// The text of a small file of /proc, or empty.
std::string procText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Process ids of this process's children, from the lists its own threads keep
// (/proc/self/task/<thread>/children); nullopt when the system keeps no such lists.
std::optional<std::vector<pid_t>> childrenFromOwnThreads()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return std::nullopt;
    std::vector<pid_t> found;
    bool listed = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const auto path = "/proc/self/task/" + std::string(entry->d_name) + "/children";
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        listed = true;
        const auto text = procText(path);
        const char* at = text.c_str();
        for (char* end = nullptr;; at = end) {
            const long pid = std::strtol(at, &end, 10);
            if (end == at)
                break;
            if (pid > 0)
                found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(tasks);
    if (!listed)
        return std::nullopt;
    return found;
}

// Process ids of this process's children: every process whose parent it is. Read from the process's own
// lists; only a system without them has every process of /proc looked at.
std::vector<pid_t> childrenOfThisProcess()
{
    if (auto own = childrenFromOwnThreads())
        return std::move(*own);
    std::vector<pid_t> found;
    const auto self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so look from the last ')'.
        const auto stat = procText("/proc/" + std::string(entry->d_name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// --- the reaper of children left behind ------------------------------------------------------
// SIGCHLD wakes a thread through a pipe; the thread looks at every child that has ended, without
// taking its status, and reaps those that no code in the process waits for.

int gWake[2] = { -1, -1 };
std::atomic<bool> gReaping { false };
// Made on the heap and never destroyed while it runs: a process that ends without stopping it (exit() from
// anywhere) must not meet a joinable thread's destructor, which would end it with std::terminate.
std::thread* gReaper = nullptr;
struct sigaction gPreviousChildAction {};

extern "C" void childEnded(int signalNumber, siginfo_t* info, void* context)
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(gWake[1], &byte, 1);
    if ((gPreviousChildAction.sa_flags & SA_SIGINFO) != 0) {
        if (gPreviousChildAction.sa_sigaction != nullptr)
            gPreviousChildAction.sa_sigaction(signalNumber, info, context);
    } else if (gPreviousChildAction.sa_handler != SIG_DFL && gPreviousChildAction.sa_handler != SIG_IGN) {
        gPreviousChildAction.sa_handler(signalNumber);
    }
    errno = saved;
}

// Reaps the ended children that no code of ZOLT waits for. The framework waits for some of its own children
// (it polls them) and leaves others: a child is taken for left behind once it has stayed unreaped for
// kUnwaitedFor since it was first seen ended. `seen` keeps those times between calls. Gives the time to
// look again in milliseconds, or -1 when nothing is left to look at until the next child ends.
int reapEndedStrangers(std::map<pid_t, std::chrono::steady_clock::time_point>& seen)
{
    constexpr auto kUnwaitedFor = std::chrono::seconds(10);
    constexpr int kLookAgainMs = 250;
    const auto now = std::chrono::steady_clock::now();
    bool pending = false;
    std::set<pid_t> ended;
    for (const auto pid : childrenOfThisProcess()) {
        siginfo_t info {};
        // A look at the child's state that leaves it as it is.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
            continue;
        ended.insert(pid);
        const std::lock_guard<std::mutex> guard(gOwnLock);
        if (gOwnChildren.count(pid) != 0)
            continue;
        switch (zoltx::childOwnership(pid)) {
        case zoltx::ChildOwnership::registered:
            break;
        case zoltx::ChildOwnership::launchUnderway:
            // It may be the child of that launch, not yet registered.
            pending = true;
            break;
        case zoltx::ChildOwnership::none:
            if (const auto first = seen.emplace(pid, now).first; now - first->second >= kUnwaitedFor) {
                ::waitpid(pid, nullptr, WNOHANG);
                seen.erase(pid);
            } else {
                pending = true;
            }
            break;
        }
    }
    // Those their own waiter took are forgotten.
    for (auto it = seen.begin(); it != seen.end();)
        it = ended.count(it->first) != 0 ? std::next(it) : seen.erase(it);
    return pending ? kLookAgainMs : -1;
}

void reaperLoop()
{
    std::map<pid_t, std::chrono::steady_clock::time_point> seen;
    int lookAgainMs = reapEndedStrangers(seen);
    while (gReaping.load()) {
        pollfd wake { gWake[0], POLLIN, 0 };
        ::poll(&wake, 1, lookAgainMs);
        char bytes[64];
        while (::read(gWake[0], bytes, sizeof bytes) > 0) {
        }
        if (gReaping.load())
            lookAgainMs = reapEndedStrangers(seen);
    }
}

}  // namespace

juce::File findOnPath(const juce::String& program)
{
    if (program.containsChar('/'))
        return juce::File::isAbsolutePath(program) && ::access(program.toRawUTF8(), X_OK) == 0 ? juce::File(program)
                                                                                                : juce::File();
    const auto folders = juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", {}), ":", {});
    for (const auto& folder : folders) {
        if (!juce::File::isAbsolutePath(folder))
            continue;
        const auto candidate = juce::File(folder).getChildFile(program);
        if (candidate.existsAsFile() && ::access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool startDetached(const juce::StringArray& command, std::function<void()> onFailure)
{
    if (command.isEmpty())
        return false;
    const auto program = findOnPath(command[0]);
    if (program == juce::File())
        return false;

    std::vector<std::string> args { program.getFullPathName().toStdString() };
    for (int i = 1; i < command.size(); ++i)
        args.push_back(command[i].toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = 0;
    {
        const std::lock_guard<std::mutex> guard(gOwnLock);
        spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        if (spawned == 0)
            gOwnChildren.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;

    const auto started = std::chrono::steady_clock::now();
    waitOffThread(pid, [started, onFailure = std::move(onFailure)](int status) {
        const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        if (failed && onFailure && std::chrono::steady_clock::now() - started < kFailureWindow)
            juce::MessageManager::callAsync(onFailure);
    });
    return true;
}

bool openInDesktop(const juce::String& link, std::function<void()> onFailure)
{
    return startDetached({ "xdg-open", link }, std::move(onFailure));
}

void reapLeftBehindChildren()
{
    if (gReaping.exchange(true))
        return;
    if (gWake[0] < 0 && ::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        gReaping = false;
        return;
    }
    struct sigaction previous {};
    ::sigaction(SIGCHLD, nullptr, &previous);
    // Children that are ignored are reaped by the system already.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) {
        gReaping = false;
        return;
    }
    gPreviousChildAction = previous;
    struct sigaction action {};
    action.sa_sigaction = childEnded;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    try {
        gReaper = new std::thread(mastering::startThread(reaperLoop));
    } catch (const std::exception&) {  // no thread, or no memory for one
        ::sigaction(SIGCHLD, &gPreviousChildAction, nullptr);
        gReaping = false;
    }
}

void stopReapingLeftBehindChildren()
{
    if (gReaper == nullptr || !gReaper->joinable())
        return;
    ::sigaction(SIGCHLD, &gPreviousChildAction, nullptr);
    gReaping = false;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(gWake[1], &byte, 1);
    gReaper->join();
    delete gReaper;
    gReaper = nullptr;
}

}  // namespace Zolt
