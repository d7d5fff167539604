// The window's jobs on a long generated mix (57 minutes unless ZOLT_BENCH_MINUTES says otherwise; only the jobs
// whose name holds one of the comma-separated words of ZOLT_BENCH_JOB when it is set), Streaming at tier Mid, default rack, no profile: each job in a
// forked child of its own, through the controller as the window runs it, with the job's time, the child's peak
// resident memory (reset just before the job, so that it counts what the window holds from before: the loaded
// track and the last master), the job's need (that peak minus what was resident before it) and the controller's
// estimate of that need.
#include "bench.h"
#include "window_jobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// Whether ZOLT_BENCH_JOB, when set, names the job: a word of its comma-separated list is in the job's name.
bool wanted(const std::string& name)
{
    const char* only = std::getenv("ZOLT_BENCH_JOB");
    if (only == nullptr)
        return true;
    for (const auto& word : juce::StringArray::fromTokens(only, ",", ""))
        if (juce::String(name).contains(word.trim()))
            return true;
    return false;
}

// `job` on `files` in a forked child; prints its time, the child's peak from just before the job (its need) and
// the controller's estimate.
void jobInChild(const std::string& name, const std::vector<juce::File>& files, double targetGb)
{
    if (!wanted(name))
        return;
    std::fflush(stdout);
    const double ok = bench::valueInChild([&] {
        // The window's stores (references, preferences) of a home of the benchmark's own, never the user's.
        const auto home = std::filesystem::path(bench::workDir()) / "home";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        juce::ScopedJuceInitialiser_GUI framework;
        const auto out = windowjobs::run(name, files, juce::File(bench::workDir()).getChildFile("exports"));
        const double need = out.needBytes / 1e9, estimate = out.estimateBytes / 1e9;
        const double peak = (out.beforeBytes + out.needBytes) / 1e9;
        std::printf("%-18s %7.1f s  peak %5.2f GB%s  need %5.2f GB  estimate %5.2f GB (x%.2f)  maps %5.2f GB  "
                    "estimate %5.2f GB  %s\n",
                    name.c_str(), out.seconds, peak, targetGb > 0 && peak > targetGb ? " (MISSED the target)" : "",
                    need, estimate, need > 0 ? estimate / need : 0.0, out.mappedBytes / 1e9,
                    out.mappedEstimateBytes / 1e9, out.status.toRawUTF8());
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
    bench::valueInChild([length] {
        bench::longMixWavPath(length / 2);
        return 0.0;
    });
    const juce::File wav(bench::longMixWavPath(length));
    const juce::File half(bench::longMixWavPath(length / 2));
    std::printf("%.0f-minute 44.1 kHz stereo mix, Streaming, tier Mid, default rack, no profile; the album two "
                "tracks of half that; need: peak resident memory during the job minus before it\n",
                length);
    for (const auto& job : windowjobs::allJobs()) {
        const bool album = job.rfind("album", 0) == 0;
        const double target = job == "listen" ? kListenTargetGb
                               : job == "master" ? kMasterTargetGb
                               : job.rfind("export", 0) == 0 ? kExportTargetGb
                                                             : 0.0;
        jobInChild(job, album ? std::vector<juce::File> { half, half } : std::vector<juce::File> { wav }, target);
    }
    std::error_code ec;
    std::filesystem::remove(wav.getFullPathName().toStdString(), ec);
    std::filesystem::remove(half.getFullPathName().toStdString(), ec);
}
