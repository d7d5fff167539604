// Children that the process starts and leaves unwaited are reaped when they end; the children ZOLT's
// own code waits for keep their exit status for it.
#include "app/Desktop.h"
#include "app_test_support.h"
#include "controller/ProcessRunner.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

enum class ChildState { running, ended, reaped };

// What became of a child, without taking its status.
ChildState stateOf(pid_t pid)
{
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD ? ChildState::reaped : ChildState::running;
    return info.si_pid == pid ? ChildState::ended : ChildState::running;
}

pid_t spawn(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
        return -1;
    return pid;
}

// A child that ends before it runs any program, as one forked by the framework may.
pid_t forkedAndEnded(int code)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(code);
    return pid;
}

bool allReaped(const std::vector<pid_t>& children)
{
    for (const auto pid : children)
        if (stateOf(pid) != ChildState::reaped)
            return false;
    return true;
}

struct Reaping {
    Reaping() { Zolt::reapLeftBehindChildren(); }
    ~Reaping() { Zolt::stopReapingLeftBehindChildren(); }
};

TEST(LeftBehindChildren, AreReapedWhenTheyEndWhileTheChildrenZoltWaitsForKeepTheirStatus)
{
    // One that ended before the reaping began.
    std::vector<pid_t> strangers { forkedAndEnded(0) };
    ASSERT_TRUE(apptest::pumpUntil([&] { return stateOf(strangers[0]) == ChildState::ended; }, 60000));
    const Reaping reaping;

    // An encoder's launch: registered, it stays for the code that waits for it.
    pid_t encoder = -1;
    {
        const zoltx::ChildLaunch launch;
        encoder = spawn({ "/bin/sh", "-c", "exit 7" });
        ASSERT_GT(encoder, 0);
        zoltx::registerChildGroup(encoder);
    }
    // A program handed to the desktop that fails: its waiter sees the failure.
    bool failed = false;
    ASSERT_TRUE(Zolt::startDetached({ "false" }, [&failed] { failed = true; }));

    // One the framework starts and polls for: it gets its exit code.
    juce::ChildProcess polled;
    ASSERT_TRUE(polled.start(juce::StringArray { "/bin/sh", "-c", "exit 3" }));
    ASSERT_TRUE(polled.waitForProcessToFinish(60000));
    EXPECT_EQ(polled.getExitCode(), 3u);

    // More that end at once or a moment later, before or after running a program.
    strangers.push_back(forkedAndEnded(3));
    strangers.push_back(spawn({ "/bin/true" }));
    strangers.push_back(spawn({ "/bin/sh", "-c", "exit 5" }));
    for (const auto pid : strangers)
        ASSERT_GT(pid, 0);
    EXPECT_TRUE(apptest::pumpUntil([&] { return allReaped(strangers) && failed; }, 60000));
    EXPECT_TRUE(failed);

    ASSERT_TRUE(apptest::pumpUntil([&] { return stateOf(encoder) == ChildState::ended; }, 60000));
    int status = 0;
    ASSERT_EQ(::waitpid(encoder, &status, 0), encoder);
    zoltx::unregisterChildGroup(encoder);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    // One that ends while an encoder is being launched is left for that moment, then reaped.
    pid_t during = -1;
    {
        const zoltx::ChildLaunch launch;
        during = forkedAndEnded(0);
        ASSERT_GT(during, 0);
        ASSERT_TRUE(apptest::pumpUntil([&] { return stateOf(during) != ChildState::running; }, 60000));
    }
    EXPECT_TRUE(apptest::pumpUntil([&] { return stateOf(during) == ChildState::reaped; }, 60000));
}

TEST(LeftBehindChildren, AfterTheReapingStopsChildrenAreLeftToTheirParent)
{
    {
        const Reaping reaping;
    }
    const pid_t child = forkedAndEnded(4);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(apptest::pumpUntil([&] { return stateOf(child) == ChildState::ended; }, 60000));
    apptest::pumpFor(100);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(LeftBehindChildren, AProcessThatEndsWhileReapingEndsCleanly)
{
    // exit() from anywhere (not through the application's shutdown) must not meet a joinable reaper thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Zolt::reapLeftBehindChildren();
        std::exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
