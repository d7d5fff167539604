// The window's jobs on a long generated mix (57 minutes unless ZOLT_BENCH_MINUTES says otherwise; only the jobs
// whose name holds ZOLT_BENCH_JOB when it is set), Streaming at
// tier Mid, default rack, no profile: each job in a forked child of its own, through the controller as the window
// runs it, with the child's peak resident memory (reset just before the job through /proc/self/clear_refs, so that
// it counts what the window holds from before: the loaded track and the last master) and the job's time.
#include "bench.h"

#include "controller/MainComponent.h"
#include "controller/TrackLoading.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr double kDefaultMinutes = 57;
// GB of 10^9 bytes.
constexpr double kListenTargetGb = 4;
constexpr double kMasterTargetGb = 8;
constexpr double kExportTargetGb = 8;

double minutes()
{
    const char* text = std::getenv("ZOLT_BENCH_MINUTES");
    const double m = text != nullptr ? std::atof(text) : 0.0;
    return m > 0 ? m : kDefaultMinutes;
}

// A field of /proc/self/status ("VmHWM:"), in GB.
double statusGb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    double kb = 0;
    while (status >> name) {
        if (name == field && status >> kb)
            return kb * 1024.0 / 1e9;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Starts the peak resident memory again from what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs the message loop until the controller's job has ended.
void waitIdle(MainComponent& mc)
{
    while (mc.busy)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

// A track loaded into a fresh controller at Streaming, tier Mid, exporting WAV 24-bit into the work folder.
void loadMix(MainComponent& mc, const juce::File& wav)
{
    loadTrackFileAsync(mc, wav, false);
    waitIdle(mc);
    mc.presetIndex = 1;
    mc.tierIndex = 1;
    mc.profileActive = false;
    mc.exportFormat = 0;
    mc.exportQuality[0] = "24";
    mc.exportDir = juce::File(bench::workDir()).getChildFile("exports");
    mc.exportDir.createDirectory();
}

// `prepare` then `job` in a forked child; prints the job's time and the child's peak from just before the job.
void jobInChild(const std::string& name, const std::function<void(MainComponent&)>& prepare,
                const std::function<void(MainComponent&)>& job, double targetGb)
{
    const char* only = std::getenv("ZOLT_BENCH_JOB");
    if (only != nullptr && name.find(only) == std::string::npos)
        return;
    std::fflush(stdout);
    const double ok = bench::valueInChild([&] {
        juce::ScopedJuceInitialiser_GUI framework;
        MainComponent mc;
        prepare(mc);
        waitIdle(mc);
        const double before = statusGb("VmRSS:");
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        job(mc);
        waitIdle(mc);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = statusGb("VmHWM:");
        std::printf("%-44s %8.1f s  resident before %5.2f GB  peak %5.2f GB  (target <= %.0f GB%s)  %s\n",
                    name.c_str(), seconds, before, peak, targetGb, peak <= targetGb ? "" : ", MISSED",
                    mc.statusText.toRawUTF8());
        std::fflush(stdout);
        return 0.0;
    });
    std::fflush(stdout);
    if (ok < 0)
        std::printf("%s: the child failed\n", name.c_str());
}

}  // namespace

BENCH_GROUP(125, "window job memory")
{
    const double length = minutes();
    // Written in a child, so that the long mix is never resident in this process (children inherit it).
    bench::workDir();
    bench::valueInChild([length] {
        bench::longMixWavPath(length);
        return 0.0;
    });
    const juce::File wav(bench::longMixWavPath(length));
    std::printf("%.0f-minute 44.1 kHz stereo mix, Streaming, tier Mid, default rack, no profile\n", length);

    jobInChild(
        "Listen (the track loaded)", [&](MainComponent& mc) { loadMix(mc, wav); },
        [](MainComponent& mc) { mc.runListen(); }, kListenTargetGb);
    jobInChild(
        "Master, the first", [&](MainComponent& mc) { loadMix(mc, wav); }, [](MainComponent& mc) { mc.master(); },
        kMasterTargetGb);
    jobInChild(
        "Master, with the last master kept",
        [&](MainComponent& mc) {
            loadMix(mc, wav);
            mc.master();
        },
        [](MainComponent& mc) { mc.master(); }, kMasterTargetGb);
    jobInChild(
        "Export master + 3 versions, WAV 24-bit",
        [&](MainComponent& mc) {
            loadMix(mc, wav);
            mc.master();
        },
        [](MainComponent& mc) { mc.exportDeliverables(true, { "Streaming", "Club", "Vinyl" }); }, kExportTargetGb);
    std::error_code ec;
    std::filesystem::remove(wav.getFullPathName().toStdString(), ec);
}
