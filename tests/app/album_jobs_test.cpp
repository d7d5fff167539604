// The album master and album export jobs, as plain functions and through the controller.
#include "app_test_support.h"
#include "export_test_support.h"
#include "signals.h"
#include "tempdir.h"

#include "app/HeadlessSupport.h"
#include "controller/AlbumJobs.h"
#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "engine/loudness.h"
#include "float_buffers.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace {

// Checks the loudness, naming, status and resampling helpers on their own, then runs the album
// master and album export jobs directly, handing each an input, a set of event callbacks and a
// cancel flag. Fixtures keep source and exported files in a temporary folder, and most export
// tests read the written files back, so the figures they compare come from disk and not only from
// the job's outcome. One longer test drives both jobs through the controller: it starts a job,
// pumps until the busy flag drops, then checks state. Its stages build on each other, as the
// export needs the album just mastered and the canceled run must leave that album in place.
constexpr int kJobTimeoutMs = 120000;
constexpr double kInf = std::numeric_limits<double>::infinity();
// A tone of 0.4 above the lower rate's Nyquist may leave no more than this after conversion: the
// resampler's stopband holds it at least 50 dB down, where an unfiltered sinc folds it whole.
const double kFoldedLimit = 0.4 * std::pow(10.0, -50.0 / 20.0);

juce::File folderOf(const testsig::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

juce::File writeTrack(const juce::File& file, const mastering::AudioBuffer& audio)
{
    // The tracks go into a Demos subfolder that a fresh temporary folder does not have, so the
    // parent is created before writing.
    file.getParentDirectory().createDirectory();
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns a file.
    EXPECT_TRUE(zoltx::writeWav(audio, file, 24, {}));
    return file;
}

// Every callback is set and does nothing, so a test replaces just the one it wants to watch. The
// lambdas stand in the member order of AlbumJobEvents.
AlbumJobEvents quietEvents()
{
    return { [](const juce::String&, int, int) {}, [](double) {}, [](int, int) {} };
}

// Amplitude of the `hz` component of one channel (Goertzel over whole cycles' worth of samples).
double amplitudeAt(const mastering::AudioBuffer& b, int channel, double hz)
{
    const auto x = testsig::channelOf(b, channel);
    // Phase step per sample in radians: 1000 Hz at 44100 Hz gives about 0.1425.
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / b.sampleRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * static_cast<double>(i));
        im -= x[i] * std::sin(w * static_cast<double>(i));
    }
    // A sine of amplitude A over N samples of whole cycles sums to A * N / 2, so the factor 2 / N
    // gives A back: 0.4 over 44100 samples sums to 8820, and 2 * 8820 / 44100 = 0.4. Part cycles
    // let other tones leak in, hence the whole-second signals. An empty channel gives NaN, which
    // fails the comparisons made on it.
    return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

// --- plain helpers ------------------------------------------------------------------------------

TEST(AlbumHelpers, LoudnessStatsLeaveOutWhatCannotBeMeasured)
{
    struct Case {
        std::vector<double> values;
        double mean, spread;
        int count;
    };
    // Infinite and NaN entries drop out before anything is computed: { -10, -inf, -12 } leaves two
    // values, mean -11 and spread 2, the spread being largest minus smallest. With nothing left,
    // mean and spread are 0, and only the count tells that from a real result.
    const Case cases[] = {
        { { -10, -12, -14 }, -12, 4, 3 },
        { { -10, -kInf, -12 }, -11, 2, 2 },
        { { std::nan(""), -9 }, -9, 0, 1 },
        { { -kInf, -kInf }, 0, 0, 0 },
        { {}, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        const auto s = loudnessStats(c.values);
        EXPECT_DOUBLE_EQ(s.mean, c.mean);
        EXPECT_DOUBLE_EQ(s.spread, c.spread);
        EXPECT_EQ(s.count, c.count);
    }
    // What cannot be measured shows as a dash; a measured level is rounded to one decimal.
    EXPECT_EQ(albumpreview::level(-kInf), "-");
    EXPECT_EQ(albumpreview::level(-9.04), "-9.0");
}

TEST(AlbumHelpers, NamesAreUniqueWithinOneRun)
{
    const std::vector<juce::String> names { "Song", "Intro", "song", "Song", "Song (2)" };
    // Names are compared without regard to case but keep their own spelling. The third, "song",
    // meets "Song" and becomes "song (2)"; the fourth finds both taken and gets (3); the last is
    // literally "Song (2)", which now collides with the renamed third and gains a suffix of its
    // own. On a file system that ignores case, such names would otherwise share one file.
    const std::vector<juce::String> expected { "Song", "Intro", "song (2)", "Song (3)", "Song (2) (2)" };
    EXPECT_EQ(uniqueNames(names), expected);
}

TEST(AlbumHelpers, ExportStatusTexts)
{
    const juce::File folder("/music/ZOLT Masters/My Record");
    struct Case {
        int written, total;
        const char* error;
        bool canceled;
        const char* status;
    };
    // The number written picks the wording when there is an error: none gives "Export failed",
    // some gives "n of m" with the error appended. Cancellation comes from its own flag and is
    // never read out of the error text.
    const Case cases[] = {
        { 5, 5, "", false, "Exported 5 tracks to /music/ZOLT Masters/My Record" },
        { 2, 5, "write failed: Three: disk full", false,
          "Exported 2 of 5 tracks to /music/ZOLT Masters/My Record  -  write failed: Three: disk full" },
        { 0, 5, "write failed: One: disk full", false, "Export failed: write failed: One: disk full" },
        { 0, 5, "", true, "Canceled" },
        // A failure whose text names a file "cancel" is still a failure.
        { 0, 2, "write failed: cancel: no space", false, "Export failed: write failed: cancel: no space" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(albumExportStatus(c.written, c.total, c.error, c.canceled, folder), c.status);
}

TEST(AlbumHelpers, ResampleCoreFiltersWhatTheLowerRateCannotHold)
{
    // 1 kHz and 30 kHz at 96 kHz, brought to 44.1 kHz: 30 kHz would fold to 14.1 kHz.
    const auto in = testsig::sines({ { 1000, 0.4, 0 }, { 30000, 0.4, 0 } }, 1.0, 96000);
    const auto out = resampleCore(in, 44100);
    EXPECT_EQ(out.sampleRate, 44100);
    EXPECT_EQ(out.channels, 2);
    // One second in must stay one second out, 96000 * 44100 / 96000 = 44100 frames, with two
    // frames allowed for rounding at the ends.
    EXPECT_NEAR(static_cast<double>(out.frames()), 44100.0, 2.0);
    EXPECT_NEAR(amplitudeAt(out, 0, 1000), 0.4, 0.01);
    // The limit is 0.4 * 10^(-2.5), about 0.0126; without the filter the folded tone would stand
    // here at its full 0.4.
    EXPECT_LT(amplitudeAt(out, 0, 14100), kFoldedLimit) << "energy folded from above 22 kHz";

    // Same rate, no frames or no usable rate: a copy.
    EXPECT_EQ(resampleCore(in, 96000).samples, in.samples);
    mastering::AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 48000;
    // The copy keeps its old rate even though 44100 was asked for, so a caller has to take the
    // rate from the result and not from its own request.
    EXPECT_EQ(resampleCore(empty, 44100).sampleRate, 48000);
    EXPECT_EQ(resampleCore(in, 0).sampleRate, 96000);
}

// --- the album master job -----------------------------------------------------------------------

class AlbumJobs : public testing::Test {
protected:
    void SetUp() override
    {
        // The job's trace output is caught in traceLog. rdbuf returns the buffer it replaces,
        // which is kept for TearDown.
        oldCerr = std::cerr.rdbuf(traceLog.rdbuf());
        folder = folderOf(dir);
        // The three files differ in rate and length, and Beta also in channel count, so an album
        // of all three needs both resampling and a common channel layout, while Alpha and Gamma
        // alone share 44100 Hz.
        a = writeTrack(folder.getChildFile("Demos/Alpha.wav"), testsig::music(1.5, 44100, 2, 3));
        b = writeTrack(folder.getChildFile("Demos/Beta.wav"), testsig::music(1.0, 48000, 1, 5));
        c = writeTrack(folder.getChildFile("Demos/Gamma.wav"), testsig::music(1.2, 44100, 2, 9));
    }
    // The old buffer must go back before the fixture is destroyed: traceLog goes with it, and
    // std::cerr would be left writing to a dead buffer.
    void TearDown() override { std::cerr.rdbuf(oldCerr); }

    AlbumMasterInput input(std::vector<juce::File> files) const
    {
        AlbumMasterInput in;
        in.files = std::move(files);
        // Index 1 is the tier whose target the tests expect as -11 LUFS and whose exports carry
        // "Mid" in their names.
        in.snapshot.tierIndex = 1;
        return in;
    }

    testsig::TempDir dir;
    juce::File folder, a, b, c;
    std::ostringstream traceLog;
    std::streambuf* oldCerr = nullptr;
};

TEST_F(AlbumJobs, MixedRatesAndChannelsMasterAtTheHighestRateSlow)
{
    std::atomic<bool> cancel { false };
    std::vector<juce::String> steps;
    auto events = quietEvents();
    events.step = [&](const juce::String& label, int index, int count) {
        steps.push_back(label + " " + juce::String(index) + "/" + juce::String(count));
    };
    const auto r = runAlbumMaster(input({ a, b, c }), events, cancel);
    ASSERT_TRUE(r.error.isEmpty()) << r.error;
    EXPECT_FALSE(r.canceled);
    // The highest of 44100, 48000 and 44100 wins, so no track loses bandwidth to the common rate.
    EXPECT_EQ(r.rate, 48000);
    EXPECT_EQ(r.note, "Album normalized to 48.0 kHz / stereo");
    ASSERT_NE(r.buffers, nullptr);
    ASSERT_EQ(r.buffers->size(), 3u);
    ASSERT_EQ(r.metas.size(), 3u);
    // Durations times the album rate, not the file's own: 1.5 s, 1.0 s and 1.2 s at 48000 Hz.
    const int expectedFrames[3] = { 72000, 48000, 57600 };
    // The buffers are all at the album rate, yet each meta keeps its source file's rate. An export
    // needs it to write the track at that rate again.
    const int ownRates[3] = { 44100, 48000, 44100 };
    const char* names[3] = { "Alpha", "Beta", "Gamma" };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ((*r.buffers)[i].getNumChannels(), 2);
        EXPECT_NEAR((*r.buffers)[i].getNumSamples(), expectedFrames[i], 2);
        EXPECT_EQ(r.metas[i].name, names[i]);
        EXPECT_EQ(r.metas[i].sampleRate, ownRates[i]);
        EXPECT_NEAR(r.metas[i].lufs, -11.0, 1.5);
        EXPECT_LT(r.metas[i].truePeakDb, 0.0);
    }
    EXPECT_TRUE(std::isfinite(r.albumLufs));
    // Each step says what the job does; the engine's part has no count.
    const std::vector<juce::String> expected { "Reading Alpha 1/3",   "Reading Beta 2/3",   "Reading Gamma 3/3",
                                               "Preparing Alpha 1/3", "Preparing Beta 2/3", "Preparing Gamma 3/3",
                                               "Mastering album... 0/0" };
    // Comparing the whole list fixes the order too: all files are read before the first is
    // prepared, since the highest rate is known only once every file's rate is.
    EXPECT_EQ(steps, expected);
    ASSERT_EQ(r.peaks.size(), 240u);
    // The overview peaks are scaled so that the loudest of the 240 is exactly 1.
    EXPECT_FLOAT_EQ(*std::max_element(r.peaks.begin(), r.peaks.end()), 1.0f);
}

TEST_F(AlbumJobs, ReadFailuresNameTheFileAndCancelIsItsOwnCase)
{
    std::atomic<bool> cancel { false };
    const auto broken = folder.getChildFile("Demos/cancel.wav");
    broken.replaceWithText("not audio");
    auto r = runAlbumMaster(input({ a, b, broken }), quietEvents(), cancel);
    // The error carries the full file name with its extension, unlike the step labels, which show
    // the track name alone.
    EXPECT_EQ(r.error, "read failed: cancel.wav");
    EXPECT_FALSE(r.canceled) << "a file named cancel is no cancel";
    // Two good files came before the broken one, and still no partial album is handed out.
    EXPECT_EQ(r.buffers, nullptr);

    // The flag is up before the job starts, so this covers a cancel that comes before any work is
    // done.
    cancel = true;
    r = runAlbumMaster(input({ a, b }), quietEvents(), cancel);
    EXPECT_TRUE(r.canceled);
    EXPECT_EQ(r.buffers, nullptr);
}

TEST_F(AlbumJobs, ControllerMastersPlaysAndExportsTheAlbumSlow)
{
    auto mc = std::make_unique<MainComponent>();
    mc->setSize(1280, 860);
    // Exports are sent into the temporary folder, so the test leaves the user's own export folder
    // alone.
    mc->exportDir = folder.getChildFile("out");
    mc->tierIndex = 1;
    mc->albumFiles = { a, c };
    mc->albumName = "Demos";
    mc->setMonitorVolume(0.8f);  // -12 dB
    // Muted on purpose beforehand: the check after mastering shows that a newly loaded album
    // starts unmuted.
    mc->albumPlayer.setMute(true);
    // A single master's report before: none of its figures may stay.
    mc->report.valid = true;
    mc->report.truePeakDb = -0.3;
    mc->report.targetLufs = -9;
    mc->report.loudnessRange = "7.5 LU";
    mc->report.correlation = 0.4;
    mc->report.widthPercent = 80;
    mc->report.stereoVerdict = "VERY WIDE";
    mc->masterAlbumRun();
    // The call returns with the job still running, so these two checks see the state set at the
    // start, and the results may be read only after the pump below.
    EXPECT_TRUE(mc->busy);
    EXPECT_EQ(mc->currentView, 2);
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc->busy; }, kJobTimeoutMs));
    EXPECT_EQ(mc->statusText, "");
    EXPECT_FALSE(mc->jobFailed);
    EXPECT_EQ(mc->report.tier, "Album x2");
    EXPECT_EQ(mc->report.integratedLufs, mc->albumLufs);
    ASSERT_EQ(mc->albumBuffers->size(), 2u);
    // The report holds what the album master measured, "-" for the rest; its target is the album's.
    ASSERT_EQ(mc->albumMeta.size(), 2u);
    // The album's true peak is that of its highest track, as a peak cannot be averaged the way
    // loudness can.
    const double albumPeak = std::max(mc->albumMeta[0].truePeakDb, mc->albumMeta[1].truePeakDb);
    EXPECT_LT(albumPeak, 0.0);
    EXPECT_EQ(mc->report.truePeakDb, albumPeak);
    EXPECT_EQ(mc->report.targetLufs, -11.0);
    const auto texts = ExportView::reportTexts(*mc);
    EXPECT_EQ(texts[0], juce::String(mc->albumLufs, 1) + " LUFS");
    EXPECT_EQ(texts[1], juce::String(albumPeak, 1) + " dBTP");
    // Loudness range is not measured for an album, so the 7.5 LU planted above must have been
    // cleared and not carried over. The last text checks the same for the stereo figures.
    EXPECT_EQ(texts[2], "-");
    EXPECT_EQ(texts[3], "Album x2");
    EXPECT_EQ(texts[4], "-");
    EXPECT_EQ(mc->albumPlayer.source->tracks, mc->albumBuffers) << "the player shares the album's buffers";
    EXPECT_EQ(mc->albumSampleRate, 44100);
    EXPECT_TRUE(mc->albumPlayer.loaded);
    // The gain is 10^(-12 / 20) = 0.251189, the linear value of the -12 dB that the 0.8 volume
    // setting stands for.
    EXPECT_NEAR(mc->albumPlayer.volume.load(), 0.251189f, 1e-5f) << "the monitor gain of the deck";
    EXPECT_FALSE(mc->albumPlayer.muted.load());
    ASSERT_NE(mc->albumPreview, nullptr);
    EXPECT_TRUE(mc->albumPreview->isVisible());
    // The preview fills the 1280 by 860 window except for 34 pixels at the top and 860 - 34 - 762
    // = 64 at the bottom.
    EXPECT_EQ(mc->albumPreview->getBounds(), juce::Rectangle<int>(0, 34, 1280, 762));
    EXPECT_NEAR(mc->albumTotalSeconds(), 2.7, 1e-3);

    // A later single master's report does not change the album's loudness.
    const double albumLufs = mc->albumLufs;
    // The -5 plays the part of that later master. The export below has to report the album's saved
    // loudness and not this value.
    mc->report.integratedLufs = -5;
    mc->exportAlbum();
    // The preview is hidden as soon as the export starts, before any message has been pumped.
    EXPECT_FALSE(mc->albumPreview->isVisible());
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc->busy; }, kJobTimeoutMs));
    const auto albumFolder = mc->exportDir.getChildFile("Demos");
    EXPECT_EQ(mc->statusText, "Exported 2 tracks to " + albumFolder.getFullPathName());
    EXPECT_EQ(apptest::fileNames(albumFolder),
              (std::vector<std::string> { "ZOLT-Alpha-WAV-Mid.wav", "ZOLT-Gamma-WAV-Mid.wav" }));
    EXPECT_EQ(mc->report.tier, "Mid (album x2)");
    EXPECT_EQ(mc->report.integratedLufs, albumLufs);
    EXPECT_EQ(mc->report.notes, albumFolder.getFullPathName());
    EXPECT_EQ(mc->lastExport, albumFolder);
    ASSERT_EQ(mc->exportResults.size(), 2u);
    EXPECT_EQ(mc->exportResults[1].label, "Gamma");
    EXPECT_NEAR(mc->exportResults[1].lufs, mc->albumMeta[1].lufs, 0.01);  // the file's, as written at 24 bits
    EXPECT_EQ(mc->report.truePeakDb, std::max(mc->exportResults[0].truePeakDb, mc->exportResults[1].truePeakDb));
    EXPECT_EQ(mc->report.targetLufs, -11.0);
    EXPECT_EQ(ExportView::reportTexts(*mc)[4], "-");

    // Cancel during the next album master: the album, its player and the preview stay.
    const auto before = mc->albumBuffers;
    mc->albumFiles = { a, b, c };
    mc->masterAlbumRun();
    // Raised only after the start, so it reaches a run already under way. The album compared below
    // is the one from the first run.
    mc->cancelRequested = true;
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc->busy; }, kJobTimeoutMs));
    EXPECT_EQ(mc->statusText, "Canceled");
    EXPECT_FALSE(mc->jobFailed);
    EXPECT_EQ(mc->albumBuffers, before);
    EXPECT_EQ(mc->albumPlayer.source->tracks, before);

    // An unreadable file fails the job with its name.
    const auto broken = folder.getChildFile("Demos/Broken.wav");
    broken.replaceWithText("x");
    mc->albumFiles = { a, broken };
    mc->masterAlbumRun();
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc->busy; }, kJobTimeoutMs));
    EXPECT_EQ(mc->statusText, "Export error: read failed: Broken.wav");
    // A failure sets jobFailed, while the cancel above left it false; both end with busy cleared
    // and a status text.
    EXPECT_TRUE(mc->jobFailed);

    // Fewer than two files, or a busy controller: nothing starts.
    mc->albumFiles = { a };
    mc->masterAlbumRun();
    EXPECT_FALSE(mc->busy);
}

// --- the album export job -----------------------------------------------------------------------

class AlbumExport : public testing::Test {
protected:
    AlbumExportInput input(std::vector<mastering::AudioBuffer> tracks, std::vector<juce::String> names,
                           std::vector<int> ownRates, double albumRate)
    {
        AlbumExportInput in;
        auto buffers = std::make_shared<AlbumPlayer::Tracks>();
        // The three vectors are parallel: names and ownRates need an entry for each track, as they
        // are indexed without a check.
        for (size_t i = 0; i < tracks.size(); ++i) {
            buffers->push_back(Zolt::toFloatChannels(tracks[i], 1));
            // These figures are deliberately not those of the audio: a sine of 0.5 peaks near -6
            // dB, not -1. A row that merely copied the meta would miss the file's measured value
            // by far more than the 0.01 allowed.
            in.metas.push_back({ names[i], -11.0 - static_cast<double>(i), -1.0, ownRates[i] });
        }
        in.tracks = buffers;
        in.albumRate = albumRate;
        in.folder = folderOf(dir).getChildFile("My Record");
        in.tier = "Mid";
        in.format = zoltx::WAV;
        in.quality = "24";
        in.meta.album = "My Record";
        in.meta.trackTotal = static_cast<int>(tracks.size());
        return in;
    }

    testsig::TempDir dir;
};

TEST_F(AlbumExport, FilesTakeTheirOwnRatesNamesTagsAndNumbers)
{
    std::atomic<bool> cancel { false };
    std::vector<int> units;
    auto events = quietEvents();
    events.unitDone = [&](int done, int) { units.push_back(done); };
    // All three tracks lie at the album's 48000 Hz, and their own rates make the job convert down,
    // leave the rate alone and convert up. The third name differs from the first by case only,
    // which forces a suffix.
    const auto in = input({ testsig::sine(1000, 0.5, 0.5, 48000), testsig::sine(1000, 0.5, 0.5, 48000),
                            testsig::sine(1000, 0.5, 0.5, 48000) },
                          { "One", "Two", "one" }, { 44100, 48000, 96000 }, 48000);
    const auto out = runAlbumExport(in, events, cancel);
    ASSERT_TRUE(out.error.isEmpty()) << out.error;
    EXPECT_EQ(out.total, 3);
    EXPECT_EQ(units, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(apptest::fileNames(in.folder), (std::vector<std::string> { "ZOLT-One-WAV-Mid.wav", "ZOLT-Two-WAV-Mid.wav",
                                                                         "ZOLT-one (2)-WAV-Mid.wav" }));
    ASSERT_EQ(out.results.size(), 3u);
    const int rates[3] = { 44100, 48000, 96000 };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto audio = apptest::readAudio(juce::File(out.results[i].path));
        EXPECT_EQ(audio.sampleRate, rates[i]);
        // Half a second lasts half a second at every rate: 22050, 24000 and 48000 frames.
        EXPECT_NEAR(static_cast<double>(audio.frames()), 0.5 * rates[i], 2.0);
        auto info = apptest::riffInfo(juce::File(out.results[i].path));
        // The title tag keeps the original name: the third file is called "one (2)" but is tagged
        // "one". The suffix belongs to the file name alone.
        EXPECT_EQ(info["INAM"], in.metas[i].name.toStdString());
        EXPECT_EQ(info["IPRT"], std::to_string(i + 1));
        EXPECT_EQ(info["IPRD"], "My Record");
        EXPECT_EQ(out.results[i].label, in.metas[i].name);
        // The row shows what the file holds, at its own rate.
        EXPECT_NEAR(out.results[i].lufs, mastering::integratedLoudness(audio), 0.01);
        EXPECT_NEAR(out.results[i].truePeakDb, mastering::truePeakDb(audio), 0.01);
    }
}

TEST_F(AlbumExport, DepthsTakeTheirOwnNamesAndLossyRowsShowTheDecodedFile)
{
    std::atomic<bool> cancel { false };
    auto in = input({ testsig::sine(500, 0.3, 0.3, 44100) }, { "One" }, { 44100 }, 44100);
    ASSERT_EQ(runAlbumExport(in, quietEvents(), cancel).results.size(), 1u);
    const auto wav24 = in.folder.getChildFile("ZOLT-One-WAV-Mid.wav");
    // The 24-bit file's contents are kept so that the 16-bit run can be shown to leave it
    // untouched.
    const auto before = wav24.loadFileAsString();
    in.quality = "16";
    const auto out16 = runAlbumExport(in, quietEvents(), cancel);
    ASSERT_EQ(out16.results.size(), 1u) << out16.error;
    // 24 bits is the plain "WAV" in the name and 16 bits adds its depth, so the two exports can
    // share a folder without one replacing the other.
    EXPECT_EQ(out16.results[0].path, in.folder.getChildFile("ZOLT-One-WAV16-Mid.wav").getFullPathName());
    EXPECT_EQ(wav24.loadFileAsString(), before);
    // WAV: what the file holds, not the master's figure.
    const auto written16 = apptest::readAudio(juce::File(out16.results[0].path));
    EXPECT_NEAR(out16.results[0].truePeakDb, mastering::truePeakDb(written16), 0.01);

    // The fake encoder's file reads back as silence: the row says so, not the master's figure.
    apptest::FakeEncoders encoders;
    in.format = zoltx::MP3;
    const auto mp3 = runAlbumExport(in, quietEvents(), cancel);
    ASSERT_EQ(mp3.results.size(), 1u) << mp3.error;
    // -180 is the level reported for digital silence. The meta's -1 here would mean that the
    // encoded file had not been decoded and measured.
    EXPECT_DOUBLE_EQ(mp3.results[0].truePeakDb, -180.0);
    EXPECT_EQ(apptest::fileNames(in.folder), (std::vector<std::string> { "ZOLT-One-MP3-Mid.mp3", "ZOLT-One-WAV-Mid.wav",
                                                                         "ZOLT-One-WAV16-Mid.wav" }));
}

TEST_F(AlbumExport, A96kTrackWrittenAt44kHoldsNothingFoldedFromAbove22k)
{
    std::atomic<bool> cancel { false };
    // The album sits at 96000 Hz and the track's own rate is 44100, so the export itself has to
    // convert down, and the 30 kHz tone lies above what the file can hold.
    const auto in = input({ testsig::sines({ { 1000, 0.4, 0 }, { 30000, 0.4, 0 } }, 1.0, 96000) }, { "Hi" }, { 44100 },
                          96000);
    const auto out = runAlbumExport(in, quietEvents(), cancel);
    ASSERT_EQ(out.results.size(), 1u) << out.error;
    const auto audio = apptest::readAudio(juce::File(out.results[0].path));
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_NEAR(amplitudeAt(audio, 0, 1000), 0.4, 0.01);
    EXPECT_LT(amplitudeAt(audio, 0, 14100), kFoldedLimit) << "energy folded from above 22 kHz";
}

TEST_F(AlbumExport, CancelAndFailureKeepThePreviousExport)
{
    std::atomic<bool> cancel { false };
    const auto tone = [](double amplitude) { return testsig::sine(500, amplitude, 0.3, 44100); };
    // The first run uses amplitude 0.1 and the later ones 0.5, so an overwritten file would differ
    // in its bytes and not just in its time.
    const auto first = input({ tone(0.1), tone(0.1), tone(0.1) }, { "One", "Two", "Three" }, { 44100, 44100, 44100 },
                             44100);
    ASSERT_EQ(runAlbumExport(first, quietEvents(), cancel).results.size(), 3u);
    const auto names = apptest::fileNames(first.folder);
    const auto oldOne = first.folder.getChildFile("ZOLT-One-WAV-Mid.wav").loadFileAsString();

    // Cancel after the first file of a second run: nothing of it lands, the first run's files stay.
    auto second = input({ tone(0.5), tone(0.5), tone(0.5) }, { "One", "Two", "Three" }, { 44100, 44100, 44100 },
                        44100);
    auto events = quietEvents();
    // Cancel is raised from inside the job, once track one is finished and two are still to come.
    // That the folder stays as it was means finished files are held back until the cancel check
    // has passed.
    events.unitDone = [&](int, int) { cancel = true; };
    auto out = runAlbumExport(second, events, cancel);
    EXPECT_TRUE(out.canceled);
    EXPECT_TRUE(out.results.empty());
    EXPECT_EQ(apptest::fileNames(first.folder), names);
    // The names alone would not reveal a replaced file, as both runs use the same ones; comparing
    // contents does.
    EXPECT_EQ(first.folder.getChildFile("ZOLT-One-WAV-Mid.wav").loadFileAsString(), oldOne);

    // A writer failure on the second track: the first lands, the rest keep the previous files, and
    // the outcome says what failed.
    apptest::FakeEncoders encoders;
    encoders.failWhenArgumentsContain("Two");
    // The callback above left the flag raised, and this run would otherwise end as canceled before
    // reaching the encoder.
    cancel = false;
    // FLAC goes through the encoder that the fake stands in for, which lets the test fail one
    // chosen track.
    second.format = zoltx::FLAC;
    out = runAlbumExport(second, quietEvents(), cancel);
    EXPECT_FALSE(out.canceled);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].label, "One");
    EXPECT_TRUE(out.error.startsWith("write failed: Two: ")) << out.error;
    EXPECT_TRUE(albumExportStatus(1, out.total, out.error, false, second.folder)
                    .startsWith("Exported 1 of 3 tracks to " + second.folder.getFullPathName() + "  -  write failed: Two"));
    auto files = apptest::fileNames(first.folder);
    // Three WAVs and one FLAC make four: tracks two and three add nothing, since the job stops at
    // the first failure.
    EXPECT_EQ(files.size(), names.size() + 1) << "the FLAC of track one joins the WAVs";

    // Failing on the first track writes nothing.
    encoders.failWhenArgumentsContain("One");
    out = runAlbumExport(second, quietEvents(), cancel);
    EXPECT_TRUE(out.results.empty());
    EXPECT_TRUE(out.error.startsWith("write failed: One: ")) << out.error;
}

}  // namespace
