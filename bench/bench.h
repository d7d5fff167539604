// Benchmark helpers. Each engine family adds a group in its own bench_<family>.cpp:
//
//     BENCH_GROUP(20, "limiters") { auto t = bench::medianSeconds(3, [&] { ... }); bench::report("limit", t, 0.5); }
//
// Groups run in ascending order; `zolt_bench <word>` runs only groups whose name contains the word.
#pragma once

#include "records.h"

#include <functional>
#include <string>

namespace bench {

// The deterministic 4-minute 44.1 kHz stereo test mix, built on first use.
const mastering::AudioBuffer& mix();

// Median wall time in seconds of `runs` calls.
double medianSeconds(int runs, const std::function<void()>& fn);

// Prints one line: name, seconds, the target when given (> 0) and the process's peak resident memory.
void report(const std::string& name, double seconds, double targetSeconds = 0);
// Prints a free-form figure (a ratio, a memory size) with its target when given.
void figure(const std::string& name, double value, const std::string& unit, double target = 0);

// Peak resident memory of the process so far, in MB.
double peakRssMb();

// A folder for files the benchmark writes (the mix as WAV for the external tools); created on first use.
std::string workDir();
// Writes the mix as a 24-bit WAV file into workDir() once and returns its path.
std::string mixWavPath();
// Writes the mix repeated to `minutes` minutes (the last repeat cut short) as a 24-bit WAV file into workDir()
// and returns its path; the file is written once per length.
std::string longMixWavPath(double minutes);
// The mix repeated to `minutes` minutes.
mastering::AudioBuffer longMix(double minutes);
// Whole-process wall time in seconds of a command given as an argument list (no shell); -1 when it fails.
// peakMb, when given, receives the command's peak resident memory.
double timeCommand(const std::vector<std::string>& argv, double* peakMb = nullptr);

// A run in a forked child: its median wall time and the child's own peak resident memory (ru_maxrss from
// wait4, which includes what the child inherits). Both -1 when the child failed.
struct ChildRun {
    double seconds = -1;
    double peakMb = -1;
};
// Runs fn `runs` times in a forked child; keeps memory-bound runs out of the benchmark process's own peak.
ChildRun inChild(int runs, const std::function<void()>& fn);
// Runs fn once in a forked child and returns what it returns; -1 when the child failed.
double valueInChild(const std::function<double()>& fn);
// Prints the child's time (with its target when > 0) and its peak resident memory (with its target when > 0).
void reportChild(const std::string& name, const ChildRun& run, double targetSeconds, double targetMb);

struct Group {
    int order;
    const char* name;
    void (*fn)();
};
bool registerGroup(int order, const char* name, void (*fn)());

}  // namespace bench

#define BENCH_CONCAT2(a, b) a##b
#define BENCH_CONCAT(a, b) BENCH_CONCAT2(a, b)
#define BENCH_GROUP(order, name)                                                                        \
    static void BENCH_CONCAT(benchGroup_, order)();                                                     \
    static const bool BENCH_CONCAT(benchGroupRegistered_, order) =                                      \
        bench::registerGroup(order, name, &BENCH_CONCAT(benchGroup_, order));                           \
    static void BENCH_CONCAT(benchGroup_, order)()
