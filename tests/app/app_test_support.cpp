/*
 * Starts the ZOLT executable as a child process for tests and turns its end into an exit code.
 * Each start builds a Command first, whose argument and environment arrays go either to fork and
 * execve, leaving the child running in the background, or to posix_spawn, which waits and collects
 * the output. A background child's pid then goes to waitFor or a RunningProcess to be reaped,
 * while processEnded and zombieChildrenOf only look at /proc and reap nothing.
 */
#include "app_test_support.h"

#include "tempdir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace apptest {

namespace {

// A file that can't be opened gives an empty string, which readStat then rejects; that is how a
// vanished process shows up.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

namespace {

// ZOLT's argument list and the environment without the variables named in `unset`, with those of
// `set` replaced or added.
struct Command {
    Command(const std::vector<std::string>& args, const std::vector<std::string>& unset,
            const Environment& set = {}, const std::vector<std::string>& launcher = {})
        : strings(launcher)
    {
        strings.push_back(ZOLT_EXECUTABLE);
        strings.insert(strings.end(), args.begin(), args.end());
        // Pointers are taken only once `strings` is complete, since a later push_back could move
        // the strings and leave argv dangling.
        for (auto& a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (const auto& [name, value] : set)
            entries.push_back(name + "=" + value);
        // Matching on name plus "=" at the start keeps longer names apart: unsetting "HOME" drops
        // "HOME=/x" but keeps "HOMEDIR=/y".
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            bool keep = true;
            for (const auto& name : unset)
                keep = keep && entry.rfind(name + "=", 0) != 0;
            // The inherited entry goes too, so the child sees one value for a name in `set`.
            for (const auto& [name, value] : set)
                keep = keep && entry.rfind(name + "=", 0) != 0;
            if (keep)
                envp.push_back(*e);
        }
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    std::vector<std::string> strings;
    std::vector<std::string> entries;
    // Both arrays point into `strings`, `entries` and `environ`, so none of these may change while
    // the arrays are in use.
    std::vector<char*> argv;
    std::vector<char*> envp;
};

}  // namespace

namespace {

// Returns -1 when fork fails. The child never returns from here: it becomes the program or exits
// with 127.
pid_t start(const Command& command, const std::string& outputPath, rlim_t addressSpace)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Set in the child, so the test process keeps its own limit.
        if (addressSpace != RLIM_INFINITY) {
            const rlimit limit {addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        // Both streams share one open file and its offset, so their writes follow each other
        // instead of overwriting.
        dup2(out, 1);
        dup2(out, 2);
        execve(command.argv[0], command.argv.data(), command.envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    return pid;
}

}  // namespace

pid_t startZolt(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                const std::string& outputPath, rlim_t addressSpace)
{
    // The temporary Command may go once start returns, because the forked child has its own copy
    // of the memory.
    return start(Command(args, unset), outputPath, addressSpace);
}

pid_t startZoltWith(const std::vector<std::string>& args, const Environment& set, const std::string& outputPath)
{
    return start(Command(args, {}, set), outputPath, RLIM_INFINITY);
}

namespace {

// The name, state and parent of a process from its /proc stat text; false when it cannot be read.
bool readStat(const std::string& stat, std::string& name, char& state, pid_t& ppid)
{
    // "pid (name) state ppid ...": the name may hold spaces, so read from the last ')'.
    const auto open = stat.find('('), close = stat.rfind(')');
    // For "12 (a) b) S 7" the first '(' and last ')' give the name "a) b", then state 'S' and
    // parent 7.
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    return static_cast<bool>(rest >> state >> ppid);
}

}  // namespace

std::vector<std::string> zombieChildrenOf(pid_t parent)
{
    std::vector<std::string> names;
    // Entries that are not processes have no readable stat text, so readStat turns them away.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name;
        char state = 0;
        pid_t ppid = 0;
        if (readStat(slurp(entry.path() / "stat"), name, state, ppid) && ppid == parent && state == 'Z')
            names.push_back(name);
    }
    return names;
}

// Polls every 20 ms and looks at least once, even with a timeout of 0. It works for processes that
// are not children of this one.
bool processEnded(pid_t pid, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string name;
        char state = 0;
        pid_t ppid = 0;
        if (!readStat(slurp("/proc/" + std::to_string(pid) + "/stat"), name, state, ppid) || state == 'Z')
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Blocks without a timeout and reaps the child, so a second call for the same pid gives -1. Exit
// status 3 gives 3; SIGKILL (9) gives 137.
int waitFor(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunningProcess::~RunningProcess()
{
    if (!reaped && pid > 0)
        end(SIGKILL);
}

// Once the process is reaped, further calls send nothing and return the stored code.
int RunningProcess::end(int signal, int timeoutMs)
{
    if (reaped || pid <= 0)
        return exitCode;
    ::kill(pid, signal);
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, 0 means still running; the pid or -1 ends the loop.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep(10);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        // SIGKILL can't be caught or ignored, so this wait needs no timeout.
        done = waitpid(pid, &status, 0);
    }
    // Set even when waitpid failed, so a pid the system may have reused is never signalled later.
    reaped = true;
    if (done == pid)
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode;
}

namespace {

// Runs `command` to its end with its output in files. The file-size signal has its default action in
// it, whatever this process does with it: what ZOLT does about that signal is its own.
ProcessResult runToEnd(Command& command, const std::string& workingDir)
{
    testsig::TempDir dir;
    const auto outPath = (dir / "out").string();
    const auto errPath = (dir / "err").string();
    auto& argv = command.argv;
    auto& envp = command.envp;

    // The actions run in the order added: the output files are opened before the directory
    // changes, so their paths resolve from the test's own directory.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t byDefault;
    sigemptyset(&byDefault);
    // An ignored signal stays ignored across exec, so a FileSizeLimit alive in the test would
    // otherwise pass its setting on to the child.
    sigaddset(&byDefault, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &byDefault);
    // Without this flag the signal set above has no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    ProcessResult result;
    pid_t pid = 0;
    // When the spawn or the wait fails, exitCode keeps its initial -1.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid)
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Read while `dir` is still in scope, after the child has ended.
    result.output = slurp(outPath);
    result.errors = slurp(errPath);
    return result;
}

}  // namespace

ProcessResult runZoltWithLimits(const std::vector<std::string>& args, const std::vector<std::string>& limits,
                                const std::vector<std::string>& unset, const std::string& workingDir)
{
    std::vector<std::string> launcher { "/usr/bin/prlimit" };
    launcher.insert(launcher.end(), limits.begin(), limits.end());
    // Ends prlimit's own options, so ZOLT's arguments are not taken for them. The list becomes,
    // say, prlimit, --fsize=4096, --, ZOLT, args; prlimit then replaces itself with ZOLT, whose
    // exit code is the one returned.
    launcher.push_back("--");
    Command command(args, unset, {}, launcher);
    return runToEnd(command, workingDir);
}

ProcessResult runZoltWithFileSizeLimit(const std::vector<std::string>& args, rlim_t limitBytes,
                                       const std::vector<std::string>& unset, const std::string& workingDir)
{
    return runZoltWithLimits(args, { "--fsize=" + std::to_string(limitBytes) }, unset, workingDir);
}

ProcessResult runZolt(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                      const std::string& workingDir)
{
    Command command(args, unset);
    return runToEnd(command, workingDir);
}

}  // namespace apptest
