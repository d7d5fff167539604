// The controller on the 4-minute mix: loading a track on the message thread, and what the master
// job adds beyond the engine's masterFull and masterCheck calls.
#include "bench.h"

#include "app/HeadlessSupport.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "engine/chain.h"
#include "engine/check.h"
#include "engine/loudness.h"
#include "engine/stereo.h"
#include "ui/PeakBins.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace {

constexpr double kLoadTarget = 0.5;
constexpr double kJobOverheadTarget = 1.0;
constexpr double kCloseTarget = 0.3;

}  // namespace

BENCH_GROUP(90, "controller")
{
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File wav(bench::mixWavPath());

    {
        // The first loads also open the player's audio device and fault in fresh memory, which on a
        // busy machine with fragmented memory costs more than the work itself.
        MainComponent mc;
        bench::report("load track, first (opens the audio device)",
                      bench::medianSeconds(1, [&] { mc.loadTrackFile(wav, false); }));
        bench::report("load track, second", bench::medianSeconds(1, [&] { mc.loadTrackFile(wav, false); }));
        const double load = bench::medianSeconds(5, [&] { mc.loadTrackFile(wav, false); });
        bench::report("load track (decode, stereo, display bins, player copies)", load, kLoadTarget);
        mastering::AudioBuffer decoded;
        juce::String error;
        bench::report("  of which decode", bench::medianSeconds(3, [&] { readToCore(wav, decoded, error); }));
        bench::report("  of which display bins",
                      bench::medianSeconds(3, [&] { Zolt::peakBins(bench::mix().samples, 2, kDisplayBins); }));
        bench::report("  of which the held floats", bench::medianSeconds(3, [&] { holdAudio(bench::mix()); }));
    }

    // The job on the mix at Streaming, tier Mid, against the engine calls it makes, timed in turns.
    MasterJobInput input;
    input.source = holdAudio(bench::mix());
    input.snapshot.presetIndex = 1;
    input.snapshot.tierIndex = 1;
    input.tierName = "Mid";
    const auto settings = MainComponent::buildSettings(input.snapshot, -11);
    double job = 0, engine = 0;
    constexpr int kTurns = 3;
    for (int turn = 0; turn < kTurns; ++turn) {
        std::shared_ptr<MainComponent::PreviewData> data;
        job += bench::medianSeconds(1, [&] { data = runMasterJob(input, {}).data; });
        mastering::AudioBuffer master;
        engine += bench::medianSeconds(1, [&] {
            master = mastering::masterFull(bench::mix(), settings, nullptr, nullptr, {});
            auto check = mastering::masterCheck(master, &bench::mix(), settings);
            if (mastering::masterCheckFix(master, check, settings))
                check = mastering::masterCheck(master, &bench::mix(), settings);
        });
        if (turn == 0 && data != nullptr)
            std::printf("master job: %.2f LUFS, auto-fixed %d\n", data->report.integratedLufs, data->checkAutoFixed ? 1 : 0);
    }
    job /= kTurns;
    engine /= kTurns;
    bench::report("master job (masterFull, check, measurements, bins, float copies)", job);
    bench::report("  masterFull + masterCheck (+ fix and re-check)", engine);
    bench::report("  master job overhead", job - engine, kJobOverheadTarget);

    {
        // Closing the window after use: the controller goes with its track, Listen result, master and players.
        auto mc = std::make_unique<MainComponent>();
        const auto waitIdle = [&mc] {
            while (mc->busy || mc->scanning)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        };
        mc->loadTrackFile(wav, false);
        mc->runListen();
        waitIdle();
        mc->master();
        waitIdle();
        bench::report("close the controller after load, Listen and master", bench::medianSeconds(1, [&mc] { mc.reset(); }),
                      kCloseTarget);
    }
}
