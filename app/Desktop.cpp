#include "app/Desktop.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zolt {

namespace {

// A program that fails sooner than this after its start did not open anything.
constexpr auto kFailureWindow = std::chrono::seconds(2);

// Waits for `pid` on a thread of its own; its end is reported to `ended` (on that thread) with its status.
void waitOffThread(pid_t pid, std::function<void(int status)> ended)
{
    const auto wait = [pid, ended = std::move(ended)] {
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (done == pid && ended)
            ended(status);
    };
    try {
        std::thread(wait).detach();
    } catch (const std::system_error&) {
        wait();  // no thread to spare: wait here rather than leave it unreaped
    }
}

// Process ids of this process's children whose name is `name`.
std::vector<pid_t> childrenNamed(const juce::String& name)
{
    std::vector<pid_t> found;
    const auto self = ::getpid();
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                           juce::File::findDirectories)) {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so look from the last ')'.
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const int open = stat.indexOfChar('('), close = stat.lastIndexOfChar(')');
        if (open < 0 || close < open)
            continue;
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 1), " ", {});
        if (fields.size() > 1 && fields[1].getIntValue() == self && stat.substring(open + 1, close) == name)
            found.push_back(static_cast<pid_t>(pid));
    }
    return found;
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
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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
    // Each child is handed to one waiter only: a second could wait on the id after it has been reused.
    static std::set<pid_t> waited;
    for (const auto pid : childrenNamed("gsettings"))
        if (waited.insert(pid).second)
            waitOffThread(pid, {});
}

}  // namespace Zolt
