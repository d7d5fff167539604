/*
 * Holds the benchmark's entry point and the helpers behind bench.h. Groups register themselves
 * during static initialisation; main then sorts them, builds the shared mix and runs those whose
 * name matches the optional argument. Timings are medians on a steady clock. Memory-bound work and
 * external commands run in forked processes, so that their peak is read from wait4 apart from the
 * benchmark's own.
 */
#include "bench.h"

#include "memory_policy.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

// A local static is built on first call. Registration runs from static initialisers in other
// source files, whose order is not fixed, so a plain global might not exist yet.
std::vector<Group>& groups()
{
    static std::vector<Group> g;
    return g;
}

// WAV fields are little-endian; writing byte by byte gives that order on any host.
void put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xff)).put(char(v >> 8)); }
void put32(std::ofstream& f, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f.put(char((v >> (8 * i)) & 0xff));
}

}  // namespace

// The result exists only so that the macro can call this from the initialiser of a static
// variable.
bool registerGroup(int order, const char* name, void (*fn)())
{
    groups().push_back({order, name, fn});
    return true;
}

const mastering::AudioBuffer& mix()
{
    static const mastering::AudioBuffer m = testsig::music(240.0, 44100, 2);
    return m;
}

double peakRssMb()
{
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a figure
    // includes the peak of earlier groups.
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double medianSeconds(int runs, const std::function<void()>& fn)
{
    std::vector<double> t;
    // A count below 1 still makes one run, so t is never empty.
    for (int i = 0; i < std::max(1, runs); ++i) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    // For an even count this is the upper middle value: runs of 1, 2, 3 and 4 s give 3 s.
    return t[t.size() / 2];
}

void report(const std::string& name, double seconds, double targetSeconds)
{
    char target[64] = "";
    if (targetSeconds > 0)
        std::snprintf(target, sizeof target, "(target <= %.2f s%s)", targetSeconds,
                      seconds <= targetSeconds ? "" : ", MISSED");
    std::printf("%-52s %9.3f s  %-26s peak RSS %8.1f MB\n", name.c_str(), seconds, target, peakRssMb());
    // Keeps finished lines visible during long runs and leaves nothing buffered for a later fork
    // to duplicate.
    std::fflush(stdout);
}

void figure(const std::string& name, double value, const std::string& unit, double target)
{
    char t[64] = "";
    if (target > 0)
        std::snprintf(t, sizeof t, "(target <= %.2f%s)", target, value <= target ? "" : ", MISSED");
    std::printf("%-52s %9.3f %s %s\n", name.c_str(), value, unit.c_str(), t);
    std::fflush(stdout);
}

std::string workDir()
{
    // The process id keeps simultaneous runs apart. The path is fixed at the first call, so a
    // child forked later still uses its parent's folder.
    static const std::string dir = [] {
        auto p = std::filesystem::temp_directory_path() / ("zolt-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return dir;
}

namespace {

// Writes a 44-byte header and then packed 24-bit samples. Sizes are 32-bit fields: 60 minutes of
// 44.1 kHz stereo take 952560000 bytes, and about 270 minutes is the most that fits.
void writeWav(const std::string& path, const mastering::AudioBuffer& m)
{
    std::ofstream f(path, std::ios::binary);
    const uint32_t frames = static_cast<uint32_t>(m.frames());
    const uint32_t dataBytes = frames * m.channels * 3;
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put32(f, 36 + dataBytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, uint16_t(m.channels));
    put32(f, uint32_t(m.sampleRate));
    put32(f, uint32_t(m.sampleRate * m.channels * 3));
    put16(f, uint16_t(m.channels * 3));
    put16(f, 24);
    f.write("data", 4);
    put32(f, dataBytes);
    std::vector<char> bytes;
    bytes.reserve(m.samples.size() * 3);
    for (double v : m.samples) {
        // The top is one step below 1.0, since 1.0 would scale to 8388608, which wraps to full
        // negative scale in 24 bits. 0.5 becomes 4194304, stored as bytes 00 00 40.
        const double c = std::clamp(v, -1.0, 1.0 - 1.0 / 8388608.0);
        const int32_t s = static_cast<int32_t>(std::lround(c * 8388608.0));
        bytes.push_back(char(s & 0xff));
        bytes.push_back(char((s >> 8) & 0xff));
        bytes.push_back(char((s >> 16) & 0xff));
    }
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::string mixWavPath()
{
    static const std::string path = [] {
        const std::string p = workDir() + "/mix.wav";
        writeWav(p, mix());
        return p;
    }();
    return path;
}

mastering::AudioBuffer longMix(double minutes)
{
    const auto& m = mix();
    mastering::AudioBuffer out;
    out.channels = m.channels;
    out.sampleRate = m.sampleRate;
    const size_t samples = static_cast<size_t>(minutes * 60 * m.sampleRate) * static_cast<size_t>(m.channels);
    out.samples.reserve(samples);
    // Appends whole copies and cuts the last. Ten minutes need 52920000 samples: two copies of
    // 21168000 and 10584000 of a third.
    while (out.samples.size() < samples)
        out.samples.insert(out.samples.end(), m.samples.begin(),
                           m.samples.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(m.samples.size(), samples - out.samples.size())));
    return out;
}

std::string longMixWavPath(double minutes)
{
    const std::string p = workDir() + "/mix-" + std::to_string(static_cast<int>(minutes)) + "min.wav";
    if (!std::filesystem::exists(p))
        writeWav(p, longMix(minutes));
    return p;
}

double timeCommand(const std::vector<std::string>& argv, double* peakMb)
{
    // The child would write out what stdout still buffers.
    std::fflush(stdout);
    // The clock starts before fork, so process start-up is counted.
    const auto a = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& s : argv)
            args.push_back(const_cast<char*>(s.c_str()));
        // execvp needs a null entry at the end. The pointers stay valid because the child has its
        // own copy of argv.
        args.push_back(nullptr);
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(127);
        execvp(args[0], args.data());
        // Reached only when exec fails; the nonzero status makes the parent return -1. _exit skips
        // the exit handlers and buffers inherited from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    if (peakMb)
        *peakMb = usage.ru_maxrss / 1024.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

namespace {

// Runs fn in a forked child and returns the value it computed and the child's peak memory; -1 for both when
// the child failed.
ChildRun forkRun(const std::function<double()>& fn)
{
    // The child computes in its own copy of memory, so its result has to come back through a pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        const double t = fn();
        const ssize_t written = write(fds[1], &t, sizeof t);
        _exit(written == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early gives end of file; otherwise the
    // read below would wait forever.
    close(fds[1]);
    double t = -1;
    const bool got = read(fds[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    ChildRun run;
    // Both fields are set only after a full value and a zero exit status; otherwise they keep
    // their -1 defaults.
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got) {
        run.seconds = t;
        run.peakMb = usage.ru_maxrss / 1024.0;
    }
    return run;
}

}  // namespace

ChildRun inChild(int runs, const std::function<void()>& fn)
{
    // The clock runs inside the child, so forking is not timed. The peak covers all its runs
    // together.
    return forkRun([&] { return medianSeconds(runs, fn); });
}

double valueInChild(const std::function<double()>& fn) { return forkRun(fn).seconds; }

void reportChild(const std::string& name, const ChildRun& run, double targetSeconds, double targetMb)
{
    if (run.seconds < 0) {
        std::printf("%s: the child failed\n", name.c_str());
        return;
    }
    report(name, run.seconds, targetSeconds);
    figure(name + ", peak RSS of its child", run.peakMb, "MB", targetMb);
}

}  // namespace bench

int main(int argc, char** argv)
{
    mastering::restartWithHugePageAllocator(argv);
    mastering::reuseFreedTrackBuffers();
    const std::string only = argc > 1 ? argv[1] : "";
    auto& g = bench::groups();
    std::sort(g.begin(), g.end(), [](const bench::Group& a, const bench::Group& b) { return a.order < b.order; });
    // Built here so that no group pays for it and forked children inherit it instead of building
    // their own.
    const double build = bench::medianSeconds(1, [] { bench::mix(); });
    bench::report("build the 4-minute 44.1 kHz stereo mix", build);
    for (const auto& grp : g) {
        // An empty argument runs all groups; "ch" runs both chain and check.
        if (!only.empty() && std::string(grp.name).find(only) == std::string::npos)
            continue;
        std::printf("-- %s\n", grp.name);
        grp.fn();
    }
    std::error_code ec;
    // With an error code given, a failed removal does not throw and the benchmark still ends with
    // 0.
    std::filesystem::remove_all(bench::workDir(), ec);
    return 0;
}
