// The master job's body, run synchronously on generated mixes.
#include "signals.h"

#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "engine/loudness.h"
#include "engine/stereo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// A short mix at a loudness well below every tier, held as the window holds a loaded track.
SharedAudio quietMix()
{
    static const auto mix = [] {
        auto b = testsig::music(3.0, 44100, 2);
        testsig::gainDb(b, -6);
        return holdAudio(b);
    }();
    return mix;
}

MasterJobInput inputFor(int preset, int tier, double clubLufs = -9)
{
    MasterJobInput in;
    in.source = quietMix();
    in.snapshot.presetIndex = preset;
    in.snapshot.tierIndex = tier;
    in.snapshot.clubLufs = clubLufs;
    in.tierName = MainComponent::tierNames()[std::clamp(tier, 0, 3)];
    return in;
}

TEST(MasterJob, ReportMeasuresTheFinalMaster)
{
    int calls = 0;
    const auto result = runMasterJob(inputFor(1, 1), [&](double) { return ++calls > 0; });
    ASSERT_NE(result.data, nullptr) << result.error;
    EXPECT_EQ(calls, 3);
    const auto& d = *result.data;
    const auto& r = d.report;
    // The report measures the master before it is held as floats.
    const auto master = toCore(*d.master);
    constexpr double kFloatHeld = 1e-5;
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.targetLufs, -11);
    EXPECT_EQ(r.tier, "Mid");
    EXPECT_EQ(r.profile, "None");
    EXPECT_TRUE(r.notes.isEmpty());
    EXPECT_NEAR(r.integratedLufs, mastering::integratedLoudness(master), kFloatHeld);
    EXPECT_NEAR(r.truePeakDb, mastering::truePeakDb(master), kFloatHeld);
    EXPECT_NEAR(r.integratedLufs, -11, 1.0);
    EXPECT_LE(r.truePeakDb, -0.9);
    EXPECT_EQ(r.loudnessRange, loudnessRangeText(mastering::loudnessRange(master)));
    EXPECT_GE(r.correlation, -1.0);
    EXPECT_LE(r.correlation, 1.0);
    EXPECT_TRUE(r.stereoVerdict.isNotEmpty());

    EXPECT_EQ(d.check.gates.size(), 9u);
    EXPECT_EQ(d.check.lufs, r.integratedLufs);
    ASSERT_EQ(d.masterPeaks.size(), 240u);
    EXPECT_FLOAT_EQ(*std::max_element(d.masterPeaks.begin(), d.masterPeaks.end()), 1.0f);

    // A/B sides: the untreated source matched to the master's loudness, the master at unity.
    const auto source = toCore(*quietMix());
    EXPECT_EQ(d.gainB, 1.0f);
    const double sourceLufs = mastering::integratedLoudness(source);
    ASSERT_LT(r.integratedLufs - sourceLufs, 12.0);
    EXPECT_NEAR(d.gainA, std::pow(10.0, (r.integratedLufs - sourceLufs) / 20.0), 1e-4);
    EXPECT_EQ(d.sampleRate, 44100);
    ASSERT_EQ(d.master->numChannels(), 2);
    EXPECT_EQ(d.master->frames(), source.frames());
    EXPECT_EQ(d.master->sampleRate, 44100);
}

TEST(MasterJob, TheChainsOwnMonoBassIsNotReportedAsWideBass)
{
    // A bass line and a lead in the middle, a wide pad just under the mono-bass crossover.
    constexpr int kRate = 44100;
    const auto middle = testsig::sines({ { 45, 0.12, 0 }, { 1000, 0.3, 0.4 } }, 3.0, kRate, 1).samples;
    const auto pad = testsig::sines({ { 110, 0.3, 0.2 } }, 3.0, kRate, 1).samples;
    std::vector<double> left(middle.size()), right(middle.size());
    for (size_t i = 0; i < middle.size(); ++i) {
        left[i] = middle[i] + pad[i];
        right[i] = middle[i] - pad[i];
    }
    auto in = inputFor(0, 1);
    in.source = holdAudio(testsig::stereoOf(left, right, kRate));
    const auto result = runMasterJob(in, {});
    ASSERT_NE(result.data, nullptr) << result.error;
    const auto& r = result.data->report;
    const auto master = toCore(*result.data->master);
    // Measured up to the crossover, where the width stage keeps half the side, the bass would read as wide.
    ASSERT_EQ(mastering::analyzeStereo(master, 120, 2500).verdict, "CHECK BASS");
    EXPECT_EQ(r.stereoVerdict, "MONO SAFE");
    EXPECT_GE(r.bassCorrelation, 0.85);
    EXPECT_NEAR(r.bassCorrelation, mastering::stereoBandCorr(master, kRate, 0, 60), 1e-4);
}

TEST(MasterJob, TargetsFollowTheTierAndThePreset)
{
    struct Case {
        int preset, tier;
        double club;
        double reportTarget;
        double rendered;
        double tolerance;
    };
    const Case cases[] = {
        // High takes the club target, not -9 (the limiter stops this mix a little short of -7).
        { 1, 2, -7, -7, -7.5, 0.6 },
        { 5, 0, -9, -14, -10, 1.0 },  // Thump renders at its own -10 while the report says -14
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " tier " << c.tier);
        const auto result = runMasterJob(inputFor(c.preset, c.tier, c.club), {});
        ASSERT_NE(result.data, nullptr) << result.error;
        EXPECT_EQ(result.data->report.targetLufs, c.reportTarget);
        EXPECT_NEAR(result.data->report.integratedLufs, c.rendered, c.tolerance);
    }
}

TEST(MasterJob, CancelAtAnyProgressPointEndsAsCanceled)
{
    for (int stopAt = 1; stopAt <= 3; ++stopAt) {
        SCOPED_TRACE(stopAt);
        int calls = 0;
        const auto result = runMasterJob(inputFor(1, 0), [&](double) { return ++calls < stopAt; });
        EXPECT_EQ(result.data, nullptr);
        EXPECT_EQ(calls, stopAt);
        EXPECT_TRUE(result.error.containsIgnoreCase("cancel")) << result.error;

        MainComponent mc;
        mc.setBusy(true, "Mastering...");
        mc.applyRenderFailed(result.error);
        EXPECT_EQ(mc.statusText, "Canceled");
        EXPECT_FALSE(mc.jobFailed);
    }
}

TEST(MasterJob, EngineErrorsEndAsExportErrors)
{
    // A target that is not a number: the engine refuses it.
    const auto result = runMasterJob(inputFor(1, 2, std::numeric_limits<double>::quiet_NaN()), {});
    ASSERT_EQ(result.data, nullptr);
    EXPECT_TRUE(result.error.isNotEmpty());
    MainComponent mc;
    mc.setBusy(true, "Mastering...");
    mc.applyRenderFailed(result.error);
    EXPECT_EQ(mc.statusText, "Export error: " + result.error);
    EXPECT_TRUE(mc.jobFailed);
    EXPECT_FALSE(mc.busy);

    // Failures outside the render are caught too: an input without audio.
    MasterJobInput empty = inputFor(1, 3);
    empty.source = holdAudio(mastering::AudioBuffer());
    const auto none = runMasterJob(empty, {});
    EXPECT_TRUE(none.data != nullptr || none.error.isNotEmpty());
    MasterJobInput missing = inputFor(1, 1);
    missing.source = nullptr;
    const auto nothing = runMasterJob(missing, {});
    EXPECT_EQ(nothing.data, nullptr);
    EXPECT_TRUE(nothing.error.isNotEmpty());
}

TEST(MasterJob, PrePassesAndTheProfileLabelReachTheReport)
{
    auto in = inputFor(0, 3);
    in.snapshot.tameBoom = true;
    in.snapshot.repairFreqs = { 1000.0 };
    in.profileLabel = "Warm Refs";
    in.tierName = "Smart";
    const auto result = runMasterJob(in, {});
    ASSERT_NE(result.data, nullptr) << result.error;
    EXPECT_EQ(result.data->report.profile, "Warm Refs");
    EXPECT_EQ(result.data->report.tier, "Smart");
    EXPECT_EQ(result.data->report.targetLufs, jobTarget(3, -9, toCore(*quietMix())));
}

TEST(MasterJob, SilenceGetsAFiniteMatchingGain)
{
    auto in = inputFor(1, 0);
    in.source = holdAudio(testsig::silence(2.0, 44100));
    const auto result = runMasterJob(in, {});
    ASSERT_NE(result.data, nullptr) << result.error;
    EXPECT_EQ(result.data->gainA, 1.0f);
    EXPECT_EQ(result.data->report.loudnessRange, "-");
}

}  // namespace
