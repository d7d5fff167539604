// How soon each job can stop: the longest stretch one thread spends between two polls of the cancel request
// (and from the last poll to the job's end), for every job the window runs. A job stops within that time of
// Cancel, or of the window closing, plus the unwinding.
#include "bench.h"

#include "controller/AlbumJobs.h"
#include "controller/AnalysisJobs.h"
#include "controller/ExportFormats.h"
#include "controller/MasterJob.h"
#include "engine/cancel.h"
#include "engine/listen.h"
#include "targets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// One limit for every job below, the 10 minute ones included: the wait after Cancel may not grow
// with the length of the audio.
constexpr double kMaxGapSeconds = 3.0;

using Clock = std::chrono::steady_clock;

// Largest gap of the current run. Atomic, as is the last poll time, because the stop test may run
// on several threads at once.
std::atomic<long long> longestGapNs { 0 };
std::atomic<long long> lastPollNs { 0 };
// Kept per thread, so a busy thread cannot hide a slow one: if A polls at 0 s and 4 s and B at 2
// s, the gap noted is A's 4 s. Zero means this thread has not polled yet.
thread_local long long threadLastPollNs = 0;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void noteGap(long long gap)
{
    long long seen = longestGapNs.load();
    // A failed exchange reloads `seen`, so a larger gap stored meanwhile wins: with gap 5 and seen
    // 3, if another thread stores 7, the loop ends and 7 stays.
    while (gap > seen && !longestGapNs.compare_exchange_weak(seen, gap)) {
    }
}

// Runs `job` with a stop test that never stops but times the polls; returns the longest gap in seconds.
double longestGapOf(const std::function<void()>& job)
{
    longestGapNs = 0;
    const long long start = nowNs();
    // Starting both clocks here counts the stretch before the calling thread's first poll, and
    // gives a job that never polls its whole duration as the gap.
    threadLastPollNs = start;
    lastPollNs = start;
    const mastering::StopFn stop = [] {
        const long long now = nowNs();
        // A worker's first poll only starts its clock; subtracting zero would note the steady
        // clock's entire count as a gap.
        if (threadLastPollNs != 0)
            noteGap(now - threadLastPollNs);
        threadLastPollNs = now;
        lastPollNs = now;
        return false;
    };
    {
        const mastering::CancelScope scope(&stop);
        job();
    }
    // The tail counts from the last poll on any thread: last poll at 9 s, return at 11 s, notes 2
    // s.
    noteGap(nowNs() - lastPollNs.load());
    threadLastPollNs = 0;
    return static_cast<double>(longestGapNs.load()) * 1e-9;
}

}  // namespace

BENCH_GROUP(130, "cancel")
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto& mix = bench::mix();
    const juce::File mixWav(bench::mixWavPath());
    const juce::File longWav(bench::longMixWavPath(10.0));
    const juce::File work(bench::workDir());

    auto gap = [&](const std::string& name, const std::function<void()>& job) {
        bench::figure("longest time between cancel checks, " + name, longestGapOf(job), "s", kMaxGapSeconds);
    };

    MasterJobInput master;
    master.source = holdAudio(mix);
    master.snapshot.presetIndex = 1;
    master.snapshot.tierIndex = 1;
    master.tierName = "Mid";
    gap("master, 4 min", [&] { runMasterJob(master, {}); });
    MasterJobInput longMaster = master;
    {
        // The inner block ends the decoded buffer's life before the job is timed.
        mastering::AudioBuffer longAudio;
        juce::String error;
        readToCore(longWav, longAudio, error);
        longMaster.source = holdAudio(longAudio);
    }
    gap("master, 10 min", [&] { runMasterJob(longMaster, {}); });
    gap("loading a 10 min WAV", [&] {
        mastering::AudioBuffer audio;
        juce::String error;
        readToCore(longWav, audio, error);
    });
    gap("Listen, 4 min", [&] { mastering::listen(mix); });
    gap("resonance scan, 4 min", [&] { runResonanceScan(mix); });
    const auto base = MainComponent::buildSettings(MainComponent::RenderSnapshot {}, -14.0);
    // Converted outside the timed lambda, so the conversion does not count towards the export's
    // gap.
    const auto longSource = toCore(*longMaster.source);
    gap("three destination versions, 10 min", [&] {
        mastering::exportTargets(longSource, base, { "streaming", "club", "vinyl" }, nullptr, 1.0, false, 1.5, true);
    });
    for (const auto& [format, quality] : { std::pair { zoltx::WAV, "24" }, std::pair { zoltx::MP3, "320" } }) {
        juce::String why;
        // An unavailable format is skipped and prints no figure.
        if (!zoltx::formatAvailable(format, why))
            continue;
        gap(("writing " + zoltx::tagFor(format) + " " + quality + ", 4 min").toStdString(), [&] {
            juce::String error;
            zoltx::writeAudioFile(mix, work.getChildFile("cancel"), format, quality, {}, error);
        });
    }
    gap("profile build from two 4 min files", [&] {
        buildProfileFile({ mixWav, mixWav }, "Cancel bench", work.getChildFile("profiles"), "2026-01-01");
    });
    const AlbumJobEvents events { [](const juce::String&, int, int) {}, [](double) {}, [](int, int) {} };
    // Stays false throughout, so the album job is never asked to stop and its full length is
    // measured.
    std::atomic<bool> cancel { false };
    gap("album master, 4 x 4 min", [&] {
        AlbumMasterInput album;
        album.files.assign(4, mixWav);
        album.snapshot.presetIndex = 1;
        album.snapshot.tierIndex = 1;
        runAlbumMaster(album, events, cancel);
    });
}
