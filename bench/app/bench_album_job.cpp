// The album master job on four 4-minute tracks against the engine calls it makes (decoding and
// masterAlbum), each in a forked child whose own peak resident memory is the figure. Two and four
// tracks give the memory per track, from which a 12-track album's peak is projected.
#include "bench.h"

#include "controller/AlbumJobs.h"
#include "controller/MasterJob.h"
#include "engine/album.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

namespace {

constexpr double kMaxJobOverhead = 0.10;  // the job adds at most 10 % to the engine's time
constexpr double kMaxTwelveTrackMb = 6 * 1024;

AlbumMasterInput albumInput(int tracks)
{
    AlbumMasterInput in;
    in.files.assign(static_cast<size_t>(tracks), juce::File(bench::mixWavPath()));
    in.snapshot.presetIndex = 1;
    in.snapshot.tierIndex = 1;
    return in;
}

}  // namespace

BENCH_GROUP(110, "album job")
{
    juce::ScopedJuceInitialiser_GUI framework;
    const AlbumJobEvents events { [](const juce::String&, int, int) {}, [](double) {}, [](int, int) {} };
    std::atomic<bool> cancel { false };

    const auto engineRun = [&](int count) {
        return bench::inChild(1, [&] {
            std::vector<mastering::AudioBuffer> tracks(static_cast<size_t>(count));
            juce::String error;
            for (auto& t : tracks)
                readToCore(juce::File(bench::mixWavPath()), t, error);
            const auto settings = MainComponent::buildSettings(albumInput(count).snapshot, -11);
            mastering::masterAlbum(std::move(tracks), settings, mastering::AlbumRefMode::Album, nullptr, nullptr, 1.0, {},
                                   true);
        });
    };
    const auto jobRun = [&](int count) {
        return bench::inChild(1, [&] {
            runAlbumMaster(albumInput(count), events, cancel);
        });
    };

    // In turns, each first once, so that a busy machine and the order weigh on both alike.
    constexpr int kTurns = 2;
    bench::ChildRun engine4, job4;
    double engineSeconds = 0, jobSeconds = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        if (turn % 2 == 0) {
            engine4 = engineRun(4);
            job4 = jobRun(4);
        } else {
            job4 = jobRun(4);
            engine4 = engineRun(4);
        }
        engineSeconds += engine4.seconds / kTurns;
        jobSeconds += job4.seconds / kTurns;
    }
    bench::reportChild("decode 4 x 4 min + masterAlbum (engine alone)", { engineSeconds, engine4.peakMb }, 0, 0);
    bench::reportChild("album master job, 4 x 4 min", { jobSeconds, job4.peakMb }, 0, 0);
    if (job4.seconds > 0 && engine4.seconds > 0)
        bench::figure("album job time over the engine's", jobSeconds / engineSeconds - 1.0, "", kMaxJobOverhead);
    const auto job2 = jobRun(2);
    bench::reportChild("album master job, 2 x 4 min", job2, 0, 0);
    if (job2.peakMb > 0 && job4.peakMb > 0) {
        const double perTrack = (job4.peakMb - job2.peakMb) / 2.0;
        bench::figure("album job peak memory per 4-minute track", perTrack, "MB");
        bench::figure("album job peak memory, 12 x 4 min (projected)", job4.peakMb + 8.0 * perTrack, "MB",
                      kMaxTwelveTrackMb);
    }
}
