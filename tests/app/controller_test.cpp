// The controller's job lifecycle, track loading and deck, without a window.
#include "app_test_support.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include "app/Settings.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "controller/TrackLoading.h"
#include "engine/records.h"
#include "engine/stereo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

// Exercises the controller through MainComponent's fields and methods with no window: first the
// job state set by setBusy, setProgress and finishJob, then track loading, then how the deck's
// knobs become render settings. The job tests start a job, let it report progress and check the
// status, flags and stderr trace it leaves. Loading tests write small WAV files into a temporary
// directory and check that a refused file leaves the loaded track in place. Tests that start
// background work must run the message loop with apptest's pump helpers until busy clears, because
// the result is handed over there.
int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search resumes after the whole match, so overlapping matches count once: "aa" is found
    // once in "aaa". The part must not be empty, since an empty string matches everywhere and the
    // search would never move on.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Bridges the std::filesystem paths of the temporary directory to the text that juce::File is
// constructed from.
std::string pathOf(const testsig::TempDir& dir, const std::string& name)
{
    return (dir / name).string();
}

// The steps run in order on one component, so each expected value depends on the steps before it.
// A refresh is due only when the rounded percent changes: from 0.30 to 0.301 both round to 30 and
// nothing is redrawn, though the finer value is still stored.
TEST(ControllerJobs, ProgressOnlyRisesClampsAndRefreshesOnWholePercents)
{
    MainComponent mc;
    mc.setBusy(true, "Mastering...");
    struct Step {
        double value;
        double stored;
        bool refreshed;
    };
    const Step steps[] = {
        { 0.30, 0.30, true },
        { 0.25, 0.30, false },   // never backwards
        { 0.301, 0.301, false },  // same whole percent
        { 0.306, 0.306, true },   // 30.6 rounds to 31
        { 1.7, 1.0, true },
        { std::numeric_limits<double>::quiet_NaN(), 1.0, false },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        // Counted as a difference because refreshCount keeps running over the component's life and
        // starting the job may already have raised it.
        const int before = mc.refreshCount;
        mc.setProgress(s.value);
        EXPECT_DOUBLE_EQ(mc.jobProgress, s.stored);
        EXPECT_TRUE(mc.progressKnown);
        EXPECT_EQ(mc.refreshCount - before, s.refreshed ? 1 : 0);
    }
    // A new job must drop the 1.0 left by the last one. As progress only rises within a job,
    // without this reset the next job would stay at full from its start.
    mc.setBusy(true, "Mastering...");
    EXPECT_EQ(mc.jobProgress, 0.0);
    EXPECT_FALSE(mc.progressKnown);
    // A negative report is clamped to 0, which does not move the stored value, yet it still marks
    // progress as known. Known therefore means that a report arrived, not that the value is above
    // zero.
    mc.setProgress(-0.4);
    EXPECT_EQ(mc.jobProgress, 0.0);
    EXPECT_TRUE(mc.progressKnown);
}

// The trace writes "(idle)" for an empty status, while statusText itself stays empty. Success and
// failure differ in the trace and in the final progress, whatever the status says.
TEST(ControllerJobs, StartAndFinishTraceAndSetTheJobState)
{
    MainComponent mc;
    struct Case {
        juce::String status;
        bool ok;
        std::string trace;
    };
    const Case cases[] = {
        { "", true, "export: ALL DONE (ok) -> (idle)\n" },
        { "", false, "export: ALL DONE (err/cancel) -> (idle)\n" },
        { "Canceled", false, "export: ALL DONE (err/cancel) -> Canceled\n" },
        { "Exported to /x.wav", true, "export: ALL DONE (ok) -> Exported to /x.wav\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        // Capturing starts before setBusy so that the START line is included. The whole text is
        // compared, so one extra line on stderr during the job fails the case.
        testing::internal::CaptureStderr();
        mc.setBusy(true, "Exporting...");
        // One component serves all cases, and a successful case leaves progress at 1.0. Storing
        // 0.4 here works only because setBusy put it back to 0.
        mc.setProgress(0.4);
        mc.noteUnitDone(2, 3);
        mc.finishJob(c.status, c.ok);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "export: START -> Exporting...\nexport: file done 2/3\n" + c.trace);
        EXPECT_FALSE(mc.busy);
        EXPECT_FALSE(mc.progressKnown);
        EXPECT_TRUE(mc.busyLabel.isEmpty());
        EXPECT_EQ(mc.statusText, c.status);
        // Success completes the bar at 1.0, while a failed or canceled job leaves it where the
        // last report put it, here 0.4.
        EXPECT_DOUBLE_EQ(mc.jobProgress, c.ok ? 1.0 : 0.4);
    }
}

// Both flags are set by hand as leftovers of an earlier job. setBusy has to clear them, or the new
// job would be canceled or shown as failed before doing anything.
TEST(ControllerJobs, CancelBeforeAJobDoesNotReachIt)
{
    MainComponent mc;
    mc.cancelRequested = true;
    mc.jobFailed = true;
    mc.setBusy(true, "Mastering...");
    EXPECT_FALSE(mc.cancelRequested.load());
    EXPECT_FALSE(mc.jobFailed);
    EXPECT_TRUE(mc.busy);
    EXPECT_EQ(mc.busyLabel, "Mastering...");
}

// The message alone decides the outcome: a cancel is recognised inside a longer text, in either
// spelling and in capitals, and does not count as a failure. An empty message gives neither an
// error nor the "Export error: " prefix.
TEST(ControllerJobs, FailureStatusReadsCanceledOrExportError)
{
    struct Case {
        juce::String message;
        juce::String status;
        bool failed;
    };
    const Case cases[] = {
        { "canceled", "Canceled", false },
        { "Render CANCELLED by user", "Canceled", false },
        { "target loudness must be finite", "Export error: target loudness must be finite", true },
        { "", "", false },
    };
    MainComponent mc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        mc.setBusy(true, "Mastering...");
        // Gives the job some progress to lose, so that the check after the failure can tell a kept
        // 0.55 from a reset or a jump to 1.0.
        mc.setProgress(0.55);
        mc.applyRenderFailed(c.message);
        EXPECT_EQ(mc.statusText, c.status);
        EXPECT_EQ(mc.jobFailed, c.failed);
        EXPECT_FALSE(mc.busy);
        EXPECT_DOUBLE_EQ(mc.jobProgress, 0.55);
    }
}

// The reader keeps mono as one channel and cuts wider files down to two; making mono into stereo
// is the separate job of toStereoCore. The same output buffer is reused throughout, so each
// accepted file must replace its samples, channel count and rate.
TEST(ControllerLoading, ReaderTurnsFilesIntoAtMostTwoChannels)
{
    testsig::TempDir dir;
    const auto mono = testsig::sine(440, 0.5, 0.1, 44100, 1);
    auto six = testsig::noise(0.3, 0.05, 48000, 6, 3);
    headless::writeWav(dir / "mono.wav", mono, 32);
    headless::writeWav(dir / "six.wav", six, 32);
    // A WAV with a valid format and no frames, which differs from garbage: the reader can open it
    // and must refuse it for having nothing to play.
    headless::writeWav(dir / "empty.wav", mastering::AudioBuffer { {}, 2, 44100 }, 24);
    std::ofstream(dir / "garbage.wav") << "RIFF this is not audio at all";

    mastering::AudioBuffer out;
    juce::String error;
    ASSERT_TRUE(readToCore(juce::File(pathOf(dir, "mono.wav")), out, error));
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.sampleRate, 44100);
    ASSERT_EQ(out.frames(), mono.frames());
    // The expected sample is narrowed to float before the exact comparison, because the value
    // passes through the file as 32 bits and the generator's own precision does not survive that.
    for (size_t f = 0; f < out.frames(); ++f)
        ASSERT_EQ(out.samples[f], static_cast<float>(mono.samples[f]));
    const auto stereo = toStereoCore(out);
    ASSERT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.sampleRate, 44100);
    ASSERT_EQ(stereo.frames(), mono.frames());
    // Samples are interleaved, so frame f of a stereo buffer sits at 2f and 2f + 1. Both must
    // equal the mono sample unscaled, with no level change for the doubling.
    for (size_t f = 0; f < stereo.frames(); ++f) {
        ASSERT_EQ(stereo.samples[2 * f], out.samples[f]);
        ASSERT_EQ(stereo.samples[2 * f + 1], out.samples[f]);
    }

    ASSERT_TRUE(readToCore(juce::File(pathOf(dir, "six.wav")), out, error));
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.sampleRate, 48000);
    ASSERT_EQ(out.frames(), six.frames());
    // Frame f of the six-channel source starts at 6f, so frame 10 is compared with samples 60 and
    // 61. The first two channels are taken as they are and the other four are dropped, not mixed
    // in.
    for (size_t f = 0; f < out.frames(); ++f) {
        ASSERT_FLOAT_EQ(static_cast<float>(out.samples[2 * f]), static_cast<float>(six.samples[6 * f]));
        ASSERT_FLOAT_EQ(static_cast<float>(out.samples[2 * f + 1]), static_cast<float>(six.samples[6 * f + 1]));
    }
    // Audio that already has two channels passes through unchanged.
    EXPECT_EQ(toStereoCore(out).samples, out.samples);

    // Refused files leave the output as it was and say why.
    const auto kept = out.samples;
    struct Refused {
        const char* name;
        const char* error;  // exact text, or null for the reader's own message
    };
    const Refused refused[] = { { "empty.wav", "Empty audio." }, { "garbage.wav", nullptr }, { "missing.wav", nullptr } };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // Without this, the message from the previous file would satisfy the check for a non-empty
        // error even if the reader had said nothing.
        error.clear();
        EXPECT_FALSE(readToCore(juce::File(pathOf(dir, r.name)), out, error));
        EXPECT_EQ(out.samples, kept);
        if (r.error != nullptr)
            EXPECT_EQ(error, r.error);
        else
            EXPECT_TRUE(error.isNotEmpty());
    }
}

// Whole kilohertz are written without a decimal, so 48000 gives "48" and 44100 gives "44.1".
// Beyond two channels the text gives the count instead of a name.
TEST(ControllerLoading, TrackInfoNamesRateAndChannels)
{
    struct Case {
        int rate, channels;
        const char* text;
    };
    const Case cases[] = {
        { 44100, 2, "44.1 kHz  -  Stereo" },
        { 48000, 1, "48 kHz  -  Mono" },
        { 88200, 2, "88.2 kHz  -  Stereo" },
        { 96000, 6, "96 kHz  -  6 channels" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(trackInfoText(c.rate, c.channels), c.text);
}

// One component goes through a run of loads, and each block relies on the track the one before it
// left. The last argument of loadTrackFile chooses between keeping the deck's settings (false) and
// resetting them (true).
TEST(ControllerLoading, LoadReplacesTheTrackOnlyWhenTheFileReads)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "Mono Song.wav", testsig::sine(440, 0.5, 0.5, 44100, 1), 24);
    headless::writeWav(dir / "other.wav", testsig::sine(220, 0.5, 0.5, 48000, 2), 24);
    std::ofstream(dir / "broken.wav") << "not audio";

    MainComponent mc;
    EXPECT_EQ(mc.trackName(), "No track");
    EXPECT_EQ(mc.trackInfo(), "");
    mc.statusText = "Exported to somewhere";
    // Set by hand, as if an earlier track had been mastered and listened to, so that the load can
    // be seen clearing both flags along with the old status.
    mc.hasPreview = mc.hasListen = true;
    mc.loadTrackFile(juce::File(pathOf(dir, "Mono Song.wav")), false);
    ASSERT_TRUE(mc.trackLoaded);
    EXPECT_EQ(mc.trackName(), "Mono Song.wav");
    EXPECT_EQ(mc.trackInfo(), "44.1 kHz  -  Stereo");
    // The file is mono; loading stores it as two channels, so the info text above reads "Stereo".
    // Half a second at 44100 Hz gives the 22050 frames.
    EXPECT_EQ(mc.sourceAudio->numChannels(), 2);
    EXPECT_EQ(mc.sourceAudio->frames(), 22050u);
    EXPECT_FALSE(mc.hasPreview);
    EXPECT_FALSE(mc.hasListen);
    EXPECT_TRUE(mc.statusText.isEmpty());
    ASSERT_EQ(mc.sourcePeaks.size(), 240u);
    // The tone peaks at about 0.5, yet the highest display value is 1.0: the peaks are scaled to
    // the loudest one and say nothing about level.
    EXPECT_FLOAT_EQ(*std::max_element(mc.sourcePeaks.begin(), mc.sourcePeaks.end()), 1.0f);
    EXPECT_EQ(mc.currentView, 1);
    EXPECT_TRUE(mc.player.loaded);
    EXPECT_TRUE(mc.player.premaster);
    EXPECT_EQ(mc.player.source->length, 22050);

    // A refused file: its message in the status, the previous track stays.
    const auto samples = mc.sourceAudio;
    mc.loadTrackFile(juce::File(pathOf(dir, "broken.wav")), false);
    EXPECT_TRUE(mc.statusText.isNotEmpty());
    EXPECT_EQ(mc.trackName(), "Mono Song.wav");
    // Compares the handle and not the samples, so it also fails if the track was replaced by an
    // equal copy.
    EXPECT_EQ(mc.sourceAudio, samples);

    // A truncated file loads as what it holds, and the status says so.
    headless::writeWav(dir / "cut.wav", testsig::sine(220, 0.5, 0.5, 44100, 2), 24);
    // Cutting the file in half leaves the header intact, so it still announces the full length
    // while only about half of the data is there.
    std::filesystem::resize_file(dir / "cut.wav", std::filesystem::file_size(dir / "cut.wav") / 2);
    mc.loadTrackFile(juce::File(pathOf(dir, "cut.wav")), false);
    EXPECT_EQ(mc.trackName(), "cut.wav");
    EXPECT_TRUE(mc.statusText.contains("shorter than its header says")) << mc.statusText;
    mc.loadTrackFile(juce::File(pathOf(dir, "Mono Song.wav")), false);

    // A choice that arrives while a job runs is ignored.
    mc.setBusy(true, "Mastering...");
    mc.loadTrackFile(juce::File(pathOf(dir, "other.wav")), false);
    EXPECT_EQ(mc.trackName(), "Mono Song.wav");
    // Ends the job so that the next load is accepted; while busy is set it would be ignored like
    // the one above.
    mc.finishJob("", true);

    // Fresh settings reset the deck.
    Zolt::storeDefaultTier(1);
    // Both values are moved off what a reset gives, preset 1 and -9, so that the checks below can
    // see the reset happen. The tier is expected to come from the stored default instead.
    mc.presetIndex = 5;
    mc.clubLufs = -7;
    mc.loadTrackFile(juce::File(pathOf(dir, "other.wav")), true);
    EXPECT_EQ(mc.trackInfo(), "48 kHz  -  Stereo");
    EXPECT_EQ(mc.presetIndex, 1);
    EXPECT_EQ(mc.tierIndex, 1);
    EXPECT_EQ(mc.clubLufs, -9);
    // The default tier is stored outside the component and outlives it, so the test stores 3 at
    // the end and does not leave 1 behind for later tests.
    Zolt::storeDefaultTier(3);
}

// Choosing a preset zeroes the four macros and takes smooth and shimmer from the preset. Width and
// depth depend on the preset: the basic preset 2 resets width to 0.5 and leaves depth alone.
TEST(ControllerDeck, PresetSeedsTheKnobs)
{
    MainComponent mc;
    mc.warmth = mc.air = mc.punch = mc.glue = 0.7;
    mc.width = 0.9;
    mc.depth = 0.1;
    mc.setPreset(2);
    const auto club = mastering::presetByName("club");
    EXPECT_EQ(mc.presetIndex, 2);
    EXPECT_EQ(mc.warmth + mc.air + mc.punch + mc.glue, 0.0);
    EXPECT_EQ(mc.smooth, club.character);
    EXPECT_EQ(mc.shimmer, club.shimmer);
    EXPECT_EQ(mc.width, 0.5);
    EXPECT_EQ(mc.depth, 0.1);

    // Preset 2 has just put width at 0.5, so it is moved away again; otherwise a preset that
    // resets width could not be told from one that leaves it.
    mc.width = 0.9;
    mc.setPreset(5);  // Thump leaves width and depth alone
    EXPECT_EQ(mc.width, 0.9);
    EXPECT_EQ(mc.depth, 0.1);
    EXPECT_EQ(mc.smooth, mastering::advancedPresetByName("thump").character);
    mc.setPreset(6);
    EXPECT_EQ(mc.depth, 0.4);
    // Indices are clamped to the table, 0 to 7: 42 selects the last preset with its depth of 0.7,
    // and -1 below selects the first.
    mc.setPreset(42);
    EXPECT_EQ(mc.presetIndex, 7);
    EXPECT_EQ(mc.depth, 0.7);
    mc.setPreset(-1);
    EXPECT_EQ(mc.presetIndex, 0);
}

// buildSettings takes a snapshot and the job's target in LUFS and starts from the chosen preset,
// with the macros added as offsets. Expected values are mostly written relative to the engine's
// preset, so retuning a preset does not break the test.
TEST(ControllerDeck, SettingsFollowPresetAndMacros)
{
    MainComponent::RenderSnapshot s;
    s.presetIndex = 1;
    s.smooth = -1;  // keep the preset's character
    const auto streaming = mastering::presetByName("streaming");
    const auto plain = MainComponent::buildSettings(s, -14);
    EXPECT_EQ(plain.lowShelfDb, streaming.lowShelfDb);
    EXPECT_EQ(plain.character, streaming.character);
    EXPECT_EQ(plain.targetLufs, -14);

    s.warmth = 1;
    s.air = 1;
    const auto warm = MainComponent::buildSettings(s, -14);
    // The differences are the joint effect of warmth and air, both at full. Saturation is compared
    // through the same clamp to 0..1, since the sum could pass 1 for another preset value.
    EXPECT_DOUBLE_EQ(warm.lowShelfDb - streaming.lowShelfDb, 3.0);
    EXPECT_DOUBLE_EQ(warm.highShelfDb - streaming.highShelfDb, 1.0);
    EXPECT_DOUBLE_EQ(warm.tiltDb - streaming.tiltDb, -1.5);
    EXPECT_DOUBLE_EQ(warm.presenceDb - streaming.presenceDb, 0.8);
    EXPECT_DOUBLE_EQ(warm.saturation, std::clamp(streaming.saturation + 0.12, 0.0, 1.0));

    // Release and character from punch and glue.
    struct Case {
        double punch, glue, release, character;
    };
    const double r = streaming.releaseMs;
    const Case cases[] = {
        { 1, 0, r * 0.6, std::clamp(0.3 - 0.3, 0.0, 1.0) },
        { 0, 1, r * 1.5, std::clamp(0.3 + 0.35, 0.0, 1.0) },
    };
    // The snapshots here leave the preset index at its default, which has to be streaming for
    // these expectations to hold. Punch shortens the release and takes 0.3 off the character,
    // giving 0; glue lengthens it and adds 0.35, giving 0.65, and also raises the compression by
    // 0.3.
    for (const auto& c : cases) {
        MainComponent::RenderSnapshot m;
        m.punch = c.punch;
        m.glue = c.glue;
        m.smooth = 0.3;
        const auto out = MainComponent::buildSettings(m, -14);
        EXPECT_NEAR(out.releaseMs, std::clamp(c.release, 20.0, 400.0), 1e-9);
        EXPECT_NEAR(out.character, c.character, 1e-9);
        EXPECT_NEAR(out.compAmount, std::clamp(streaming.compAmount + 0.3 * c.glue, 0.0, 1.0), 1e-9);
    }
    // Pins one plain number, 120 ms x 0.6 = 72 ms, as a check that does not repeat the formula
    // through r. It runs only while the preset's release is 120.
    if (r == 120) {
        MainComponent::RenderSnapshot m;
        m.punch = 1;
        EXPECT_NEAR(MainComponent::buildSettings(m, -14).releaseMs, 72, 1e-9);
    }

    // Advanced presets keep their own target and width; loud switches follow the job's target.
    MainComponent::RenderSnapshot thump;
    thump.presetIndex = 5;
    thump.width = 0.9;
    const auto t = MainComponent::buildSettings(thump, -14);
    // The job asks for -14 but the preset's own -10 wins. The loud switches still look at the -14
    // that was asked for, which is why they are off below.
    EXPECT_EQ(t.targetLufs, -10);
    EXPECT_EQ(t.width, mastering::advancedPresetByName("thump").width);
    EXPECT_FALSE(t.loudAuto);
    EXPECT_FALSE(t.anticipatoryBass);
    const auto loud = MainComponent::buildSettings(s, -9);
    EXPECT_TRUE(loud.loudAuto);
    EXPECT_TRUE(loud.anticipatoryBass);
    EXPECT_EQ(loud.targetLufs, -9);
    // The automatic loud handling needs both a loud target and the snapshot's switch: at the same
    // -9 it was on above and is off here.
    s.loudAuto = false;
    EXPECT_FALSE(MainComponent::buildSettings(s, -9).loudAuto);

    MainComponent::RenderSnapshot deep;
    deep.presetIndex = 9;  // beyond the table: Spatial
    deep.depth = 0.25;
    const auto d = MainComponent::buildSettings(deep, -14);
    EXPECT_EQ(d.targetLufs, mastering::advancedPresetByName("spatial").targetLufs);
    EXPECT_EQ(d.depth, 0.25);

    MainComponent::RenderSnapshot bands;
    bands.multiband = true;
    bands.multibandIntensity = 0.8;
    bands.widthByBand = true;
    bands.widthLow = 0.25;
    bands.widthMid = 0.6;
    bands.widthHigh = 0.7;
    // Despite the names these two hold knob positions, not frequencies: 0.5 becomes a 170 Hz
    // crossover and 1.0 becomes 6000 Hz.
    bands.widthLoHz = 0.5;
    bands.widthHiHz = 1.0;
    bands.oversampling = 4;
    bands.audiophile = bands.linearPhase = bands.bassLimiter = bands.smartBass = true;
    bands.bassTame = 0.4;
    bands.engageDb = -6;
    bands.shimmer = 0.9;
    const auto b = MainComponent::buildSettings(bands, -14);
    EXPECT_EQ(b.multibandAmount, 0.8);
    EXPECT_TRUE(b.widthByBand);
    // Each band's side gain is twice its width value: 0.25 gives 0.5, 0.6 gives 1.2 and 0.7 gives
    // 1.4. A width of 0.5 thus leaves the sides at unity.
    EXPECT_EQ(b.sideGainLow, 0.5);
    EXPECT_EQ(b.sideGainMid, 1.2);
    EXPECT_EQ(b.sideGainHigh, 1.4);
    EXPECT_EQ(b.stereoLowCrossoverHz, 170);
    EXPECT_EQ(b.stereoHighCrossoverHz, 6000);
    EXPECT_EQ(b.oversampling, 4);
    EXPECT_TRUE(b.audiophile && b.linearPhase && b.bassLimiter && b.smartBass);
    EXPECT_EQ(b.smartBassStrength, 0.4);
    EXPECT_EQ(b.smartBassThresholdDb, -6);
    EXPECT_EQ(b.shimmer, 0.9);
    EXPECT_TRUE(b.allowHarshFix);

    // The knobs' defaults are the Width macro's neutral: the bass mono, the mid and high sides unchanged.
    MainComponent::RenderSnapshot neutral;
    neutral.widthByBand = true;
    const auto n = MainComponent::buildSettings(neutral, -14);
    // The expected gains come from the engine's own macro at 0.5, filled in through the three
    // output arguments, so the snapshot's defaults cannot drift away from it unnoticed.
    double low, mid, high;
    mastering::widthMacroToBands(0.5, low, mid, high);
    EXPECT_EQ(n.sideGainLow, low);
    EXPECT_EQ(n.sideGainMid, mid);
    EXPECT_EQ(n.sideGainHigh, high);
}

TEST(ControllerDeck, SnapshotCopiesTheDeck)
{
    MainComponent mc;
    // Given out of order on purpose: the snapshot must list the frequencies in ascending order.
    // The oversampling choice is an index, not a factor: 0 stands for 4x and 1 for 16x.
    mc.repairSelected = { 3000.0, 250.0, 1200.5 };
    mc.oversamplingChoice = 0;
    mc.clubLufs = -7.5;
    mc.tierIndex = 2;
    mc.loudAuto = false;
    const auto s = mc.captureRenderSnapshot();
    EXPECT_EQ(s.repairFreqs, (std::vector<double> { 250.0, 1200.5, 3000.0 }));
    EXPECT_EQ(s.oversampling, 4);
    EXPECT_EQ(s.clubLufs, -7.5);
    EXPECT_EQ(s.tierIndex, 2);
    EXPECT_FALSE(s.loudAuto);
    mc.oversamplingChoice = 1;
    EXPECT_EQ(mc.captureRenderSnapshot().oversampling, 16);
}

// Whether a master is current is decided by comparing the recipe it was made from with the deck's
// recipe now. Settings that have no effect in the present state must therefore stay out of the
// comparison, as the second group of cases checks.
TEST(ControllerDeck, AMasterIsOutOfDateWhileTheSettingsItWasMadeFromDiffer)
{
    struct Case {
        const char* what;
        std::function<void(MainComponent&)> change;
        bool outOfDate;
        // The club target shows why the tier matters: the same change to -7 puts a master at tier
        // 2 out of date and leaves one at tier 1 current.
        int tier = 1;  // of the master
    };
    const Case cases[] = {
        { "tier", [](MainComponent& m) { m.tierIndex = 2; }, true },
        { "preset", [](MainComponent& m) { m.setPreset(2); }, true },
        { "Warmth knob", [](MainComponent& m) { m.warmth = 0.4; }, true },
        { "a resonance notch", [](MainComponent& m) { m.repairSelected.insert(1000.0); }, true },
        { "Smart Bass", [](MainComponent& m) { m.smartBass = true; }, true },
        { "width by band", [](MainComponent& m) { m.widthByBand = true; }, true },
        { "Audiophile Print", [](MainComponent& m) { m.audiophile = true; }, true },
        { "Loud-Clean", [](MainComponent& m) { m.loudAuto = false; }, true },
        { "a profile loaded", [](MainComponent& m) { m.profileActive = true; }, true },
        { "the club target at High", [](MainComponent& m) { m.clubLufs = -7; }, true, 2 },
        // What the master does not use at its value changes nothing.
        { "strength without a profile", [](MainComponent& m) { m.profileStrength = 0.2; }, false },
        { "the club target at Mid", [](MainComponent& m) { m.clubLufs = -7; }, false },
        { "band widths with width by band off", [](MainComponent& m) { m.widthLow = 0.9; }, false },
        { "repair intensity without notches", [](MainComponent& m) { m.repairIntensity = 0.9; }, false },
        { "boom amount with Tame Boom off", [](MainComponent& m) { m.boomAmount = 0.9; }, false },
        { "4x with Audiophile Print off", [](MainComponent& m) { m.oversamplingChoice = 0; }, false },
        { "Smart Bass strength with Smart Bass off", [](MainComponent& m) { m.bassTame = 0.2; }, false },
        { "depth for a basic preset", [](MainComponent& m) { m.depth = 0.9; }, false },
        { "a knob turned and back", [](MainComponent& m) { m.glue = 0.5; m.glue = 0; }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new component so that no change carries over. The tier is set before
        // the recipe is recorded, or the tier itself would count as a change.
        MainComponent mc;
        mc.tierIndex = c.tier;
        EXPECT_FALSE(mc.masterOutOfDate());  // no master
        mc.hasPreview = true;
        EXPECT_FALSE(mc.masterOutOfDate());  // a master of unknown settings
        mc.masterRecipe = mc.currentRecipe();
        EXPECT_FALSE(mc.masterOutOfDate());
        c.change(mc);
        EXPECT_EQ(mc.masterOutOfDate(), c.outOfDate);
    }

    // A profile: its strength counts, and so does another profile; the same one loaded again does not.
    MainComponent mc;
    mc.profileActive = true;
    mc.profile.name = "Warm";
    mc.profile.spectrum.assign(2049, 1.0);
    mc.hasPreview = true;
    mc.masterRecipe = mc.currentRecipe();
    mc.profileStrength = 0.5;
    EXPECT_TRUE(mc.masterOutOfDate());
    mc.profileStrength = 1.0;
    EXPECT_FALSE(mc.masterOutOfDate());
    // A single changed bin is enough, though the profile's name is still "Warm": the contents are
    // compared. Putting the value back makes the master current again, so no lasting "changed"
    // mark is kept.
    mc.profile.spectrum[100] = 2.0;
    EXPECT_TRUE(mc.masterOutOfDate());
    mc.profile.spectrum[100] = 1.0;
    EXPECT_FALSE(mc.masterOutOfDate());
    mc.profileActive = false;
    EXPECT_TRUE(mc.masterOutOfDate());
    // Another track drops the master and what it was made from.
    mc.forgetMaster();
    EXPECT_FALSE(mc.masterOutOfDate());
    EXPECT_FALSE(mc.masterRecipe.has_value());
}

// The value is rounded to one decimal, so 9.94 reads 9.9. A measured zero still reads "0.0 LU",
// which keeps it apart from the dash for a value that is not finite.
TEST(ControllerDeck, LoudnessRangeTextHasOneDecimalOrDash)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(loudnessRangeText(9.94), "9.9 LU");
    EXPECT_EQ(loudnessRangeText(0), "0.0 LU");
    for (double unmeasured : {std::numeric_limits<double>::quiet_NaN(), inf, -inf})
        EXPECT_EQ(loudnessRangeText(unmeasured), "-");
}

// The gain is 10^((master - source) / 20), capped at +30 dB. Master -10 against source -20 is 10
// dB, or 3.162. Master -5 against source -45 is 40 dB: the gain stops at 31.62 and the remaining
// 10 dB is what abQuieterDb reports. If either loudness is not finite, the gain is 1.
TEST(ControllerDeck, MatchingGainIsFiniteAndAtMostThirtyDb)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double master, source;
        float gain;
    };
    const Case cases[] = {
        { -10, -20, 3.1622777f }, { -20, -10, 0.31622777f }, { -5, -30, 17.782794f }, { -5, -35, 31.622776f },
        { -5, -45, 31.622776f },  { -10, -inf, 1.0f },      { -inf, -20, 1.0f },       { -inf, -inf, 1.0f },
        { nan, -14, 1.0f },
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(abMatchGain(c.master, c.source), c.gain, 1e-4) << c.master << " " << c.source;
        // Only what lies beyond the +30 dB match shows as A playing quieter.
        const double beyond = std::isfinite(c.master) && std::isfinite(c.source) ? c.master - c.source - 30 : 0;
        EXPECT_NEAR(abQuieterDb(c.master, c.source), std::max(0.0, beyond), 1e-9) << c.master << " " << c.source;
    }
}

// The second call comes while busy is already set and must do nothing; the trace proves it by
// holding one START and one ALL DONE line.
TEST(ControllerJobs, TwoQuickMastersStartOneJob)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "song.wav", testsig::music(3.0, 44100, 2), 24);
    MainComponent mc;
    mc.master();  // no track: nothing
    EXPECT_FALSE(mc.busy);
    mc.loadTrackFile(juce::File(pathOf(dir, "song.wav")), false);
    mc.tierIndex = 1;
    mc.statusText = "old";
    testing::internal::CaptureStderr();
    mc.master();
    mc.master();
    EXPECT_TRUE(mc.busy);
    EXPECT_TRUE(mc.progressKnown);
    EXPECT_TRUE(mc.statusText.isEmpty());
    // The job's end arrives through the message loop, so busy would never clear in a plain wait.
    // The limit of 60000 ms only stops a stuck job from hanging the run.
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "export: START -> Mastering..."), 1);
    EXPECT_EQ(countOf(err, "export: ALL DONE (ok) -> (idle)"), 1);
    // The trace also fixes an order: by the time the transport is bound to the new master, B is
    // selected, the preview exists and busy is already off.
    EXPECT_NE(err.find("remaster: done -> rebinding transport, enabling controls (loaded=1 isB=1 hasPreview=1 busy=0)"),
              std::string::npos);
    EXPECT_TRUE(mc.hasPreview);
    EXPECT_TRUE(mc.hasCheck);
    EXPECT_EQ(mc.jobProgress, 1.0);
    EXPECT_TRUE(mc.report.valid);
    EXPECT_EQ(mc.report.tier, "Mid");
    EXPECT_EQ(mc.report.targetLufs, -11);
    EXPECT_NEAR(mc.report.integratedLufs, -11, 1.0);
    EXPECT_EQ(mc.masterPeaks.size(), 240u);
    // Equal lengths keep a position in the source and in the master at the same moment of the song
    // when A and B are switched.
    EXPECT_EQ(mc.previewMaster->frames(), mc.sourceAudio->frames());
    EXPECT_TRUE(mc.player.isB);
    EXPECT_FALSE(mc.player.premaster);
    // The level match is applied to the A side; the master plays at its own level, with a gain of
    // 1.
    EXPECT_EQ(mc.player.source->gainA, mc.sourceMatchGain);
    EXPECT_EQ(mc.masterGain, 1.0f);
    EXPECT_EQ(mc.selectedRef, -1);
}

TEST(ControllerJobs, CancelDuringTheRenderKeepsTheLastMaster)
{
    // Long enough that Cancel lands while the render runs.
    testsig::TempDir dir;
    headless::writeWav(dir / "song.wav", testsig::music(20.0, 44100, 2), 24);
    MainComponent mc;
    mc.loadTrackFile(juce::File(pathOf(dir, "song.wav")), false);
    // Stands in for an earlier master without rendering one. The loudness of -12.5 serves as a
    // marker: a render that finished would have written its own report over it.
    mc.hasPreview = true;
    mc.report.valid = true;
    mc.report.integratedLufs = -12.5;
    mc.master();
    ASSERT_TRUE(mc.busy);
    // Must come after master(), because starting a job clears the flag and an earlier request
    // would be lost.
    mc.cancelRequested = true;
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
    EXPECT_EQ(mc.statusText, "Canceled");
    EXPECT_FALSE(mc.jobFailed);
    EXPECT_TRUE(mc.hasPreview);
    EXPECT_EQ(mc.report.integratedLufs, -12.5);
    EXPECT_LT(mc.jobProgress, 1.0);
}

TEST(ControllerJobs, ClosingTheWindowCancelsARunningMaster)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "song.wav", testsig::music(3.0, 44100, 2), 24);
    // Held by pointer so that the controller can be destroyed in the middle of the test, while its
    // job is still running.
    auto mc = std::make_unique<MainComponent>();
    mc->loadTrackFile(juce::File(pathOf(dir, "song.wav")), false);
    testing::internal::CaptureStderr();
    mc->master();
    ASSERT_TRUE(mc->busy);
    mc.reset();  // asks the master to cancel, then joins it
    apptest::pumpFor(50);  // its completion finds the controller gone
    const auto err = testing::internal::GetCapturedStderr();
    // The line is written when a master is handed over, so its absence shows that the completion
    // did not act on the destroyed controller.
    EXPECT_EQ(err.find("remaster: done"), std::string::npos);
}

}  // namespace

// Follows three loads on one component: one that succeeds, one that fails and one that is
// canceled. The track is swapped only when reading has finished, so until then the old one stays
// in use.
TEST(ControllerJobs, AChosenTrackIsReadOnTheWorkerAndReplacesTheLoadedOneOnlyOnceRead)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "first.wav", testsig::music(2.0, 44100, 2), 24);
    headless::writeWav(dir / "second.wav", testsig::music(30.0, 48000, 1), 24);
    // Two minutes of audio, so that the reading is still under way when the cancel request is
    // made.
    headless::writeWav(dir / "long.wav", testsig::noise(0.2, 120.0, 48000), 24);
    std::ofstream(dir / "broken.wav") << "not audio";
    MainComponent mc;
    mc.loadTrackFile(juce::File(pathOf(dir, "first.wav")), false);
    const auto first = mc.sourceAudio;
    const int firstSerial = mc.loadSerial;

    // While it is read the job is busy with its label and the first track stays loaded.
    loadTrackFileAsync(mc, juce::File(pathOf(dir, "second.wav")), false);
    EXPECT_TRUE(mc.busy);
    EXPECT_EQ(mc.busyLabel, "Loading second.wav...");
    EXPECT_TRUE(mc.progressKnown);
    EXPECT_EQ(mc.currentView, 1);
    EXPECT_EQ(mc.currentFile.getFileName(), "first.wav");
    EXPECT_EQ(mc.sourceAudio, first);
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
    EXPECT_EQ(mc.currentFile.getFileName(), "second.wav");
    EXPECT_EQ(mc.sourceAudio->numChannels(), 2);  // the mono file as two channels
    EXPECT_EQ(mc.sourceAudio->sampleRate, 48000);
    // The serial goes up by exactly one for a completed load, so starting the job and finishing it
    // must not both count.
    EXPECT_EQ(mc.loadSerial, firstSerial + 1);
    EXPECT_FALSE(mc.jobFailed);
    EXPECT_TRUE(mc.statusText.isEmpty());
    EXPECT_EQ(mc.sourcePeaks.size(), static_cast<size_t>(kDisplayBins));
    const auto second = mc.sourceAudio;

    // A file that cannot be read fails the job and keeps the loaded track.
    loadTrackFileAsync(mc, juce::File(pathOf(dir, "broken.wav")), false);
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
    EXPECT_TRUE(mc.jobFailed);
    EXPECT_TRUE(mc.statusText.contains("broken.wav")) << mc.statusText;
    EXPECT_EQ(mc.currentFile.getFileName(), "second.wav");

    // Cancel while it is read: "Canceled", and the loaded track stays.
    loadTrackFileAsync(mc, juce::File(pathOf(dir, "long.wav")), false);
    // Set after the load has started, since a starting job clears earlier requests. A canceled
    // load then ends like a canceled master, with its status and without being marked as failed.
    mc.cancelRequested = true;
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
    EXPECT_EQ(mc.statusText, "Canceled");
    EXPECT_FALSE(mc.jobFailed);
    EXPECT_EQ(mc.currentFile.getFileName(), "second.wav");
    // The very same audio object is still in place, so the canceled load neither replaced nor
    // rebuilt it.
    EXPECT_EQ(mc.sourceAudio, second);
}
