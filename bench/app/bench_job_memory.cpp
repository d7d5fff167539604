// Memory between jobs: a job hands the free heap back as it ends. Each figure comes from a forked child, a process
// of its own as the window's is: the second master's time with and without the heap handed back after the first,
// and the resident memory left after a master and after an album master.
#include "bench.h"

#include "controller/AlbumJobs.h"
#include "controller/MasterJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

constexpr double kMaxSecondMasterSlowdown = 0.05;  // the second master at most 5 % slower than when kept

// Resident memory of this process now, in MB.
double residentMb()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

MasterJobInput masterInput()
{
    MasterJobInput input;
    input.source = holdAudio(bench::mix());
    input.snapshot.presetIndex = 1;
    input.snapshot.tierIndex = 1;
    input.tierName = "Mid";
    return input;
}

double secondsOf(const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

BENCH_GROUP(120, "job memory")
{
    juce::ScopedJuceInitialiser_GUI framework;
    const MasterJobInput input = masterInput();
    bench::mix();

    // The master job twice in one process; the second one timed, after the first with or without the hand-back.
    auto secondMaster = [&](bool handBack) {
        return bench::valueInChild([&] {
            runMasterJob(input, {});
            if (handBack)
                releaseFreeMemory();
            return secondsOf([&] { runMasterJob(input, {}); });
        });
    };
    auto firstMaster = [&] { return bench::valueInChild([&] { return secondsOf([&] { runMasterJob(input, {}); }); }); };
    // In turns, so that a busy machine weighs on both alike.
    constexpr int kTurns = 2;
    double first = 0, kept = 0, handedBack = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        first += firstMaster() / kTurns;
        if (turn % 2 == 0) {
            kept += secondMaster(false) / kTurns;
            handedBack += secondMaster(true) / kTurns;
        } else {
            handedBack += secondMaster(true) / kTurns;
            kept += secondMaster(false) / kTurns;
        }
    }
    bench::report("master job, first in its process", first);
    bench::report("master job, second, the heap kept after the first", kept);
    bench::report("master job, second, the heap handed back after the first", handedBack);
    bench::figure("second master handed back over kept", handedBack / kept - 1.0, "", kMaxSecondMasterSlowdown);
    bench::figure("second master handed back over the first kept", handedBack / first - 1.0, "",
                  kMaxSecondMasterSlowdown);

    auto afterMaster = [&](bool handBack) {
        return bench::valueInChild([&] {
            runMasterJob(input, {});
            if (handBack)
                releaseFreeMemory();
            return residentMb();
        });
    };
    bench::figure("resident after a master, heap kept", afterMaster(false), "MB");
    bench::figure("resident after a master, heap handed back", afterMaster(true), "MB");

    const AlbumJobEvents events { [](const juce::String&, int, int) {}, [](double) {}, [](int, int) {} };
    std::atomic<bool> cancel { false };
    auto afterAlbum = [&](bool handBack) {
        return bench::valueInChild([&] {
            AlbumMasterInput album;
            album.files.assign(4, juce::File(bench::mixWavPath()));
            album.snapshot.presetIndex = 1;
            album.snapshot.tierIndex = 1;
            runAlbumMaster(album, events, cancel);
            if (handBack)
                releaseFreeMemory();
            return residentMb();
        });
    };
    bench::figure("resident after an album master (4 x 4 min), heap kept", afterAlbum(false), "MB");
    bench::figure("resident after an album master (4 x 4 min), heap handed back", afterAlbum(true), "MB");
}
