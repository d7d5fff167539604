// The meter window's "Play master" plays the master, whatever A holds: heard on the capture device,
// with B lit on the Studio view.
#include "alsa_capture.h"
#include "app_test_support.h"
#include "export_test_support.h"
#include "main_window_support.h"
#include "signals.h"
#include "tempdir.h"
#include "ui_harness.h"

#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "controller/RefLibrary.h"
#include "ui/CommandCenter.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kSourceHz = 300.0, kMasterHz = 1000.0;
constexpr int kFrames = 8192;  // what the pitch of the last captured block is read from

// The frequency of the newest `kFrames` captured frames of the left channel, from their zero crossings,
// and their peak; 0 and 0 before that much was captured.
struct Heard {
    double hz = 0;
    float peak = 0;
};

Heard heard(const juce::File& capture, double deviceRate)
{
    const juce::int64 bytes = static_cast<juce::int64>(kFrames) * 2 * 4;
    const auto size = capture.getSize();
    if (size < bytes)
        return {};
    const auto samples = apptest::capturedSamples(capture, (size - bytes) / 8 * 8);
    Heard h;
    int crossings = 0;
    const size_t frames = samples.size() / 2;
    for (size_t i = 1; i < frames; ++i) {
        if ((samples[2 * i - 2] < 0.0f) != (samples[2 * i] < 0.0f))
            ++crossings;
        h.peak = std::max(h.peak, std::abs(samples[2 * i]));
    }
    h.hz = frames > 1 ? crossings / 2.0 * deviceRate / static_cast<double>(frames - 1) : 0.0;
    return h;
}

bool hears(const juce::File& capture, double deviceRate, double hz)
{
    const auto h = heard(capture, deviceRate);
    return h.peak > 0.05f && std::abs(h.hz - hz) < hz * 0.05;
}

// Keeps the reference store out of the way of the other tests.
struct NoStore {
    NoStore() { refStoreFile().deleteFile(); }
    ~NoStore() { refStoreFile().deleteFile(); }
};

}  // namespace

TEST(UiPlayMaster, PlayMasterPlaysTheMasterWhetherASourceOrAReferenceIsOnA)
{
    if (apptest::runInCaptureChild("UiPlayMaster.PlayMasterPlaysTheMasterWhetherASourceOrAReferenceIsOnA"))
        return;
    const auto capture = apptest::useCaptureDevice();
    NoStore noStore;
    testsig::TempDir dir;

    // A plays a 300 Hz tone, the master a 1 kHz one, long enough to play on through the test.
    MainComponent mc;
    uitest::Stage stage(mc, 1366, 768);
    mc.sourceAudio = holdAudio(testsig::sines({ { kSourceHz, 0.3 } }, 120.0, 44100));
    mc.currentFile = juce::File(juce::String((dir / "Song.wav").string()));
    mc.trackLoaded = true;
    auto data = std::make_shared<MainComponent::PreviewData>();
    data->master = holdAudio(testsig::sines({ { kMasterHz, 0.3 } }, 120.0, 44100));
    data->report.valid = true;
    data->report.integratedLufs = -14;
    data->report.targetLufs = -14;
    mc.gotoView(1);
    mc.setBusy(true, "Mastering...");
    mc.applyPreviewDone(data);
    ASSERT_TRUE(mc.player.hasDevice()) << "JUCE's device list offers no ALSA default device";
    const double rate = mc.player.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate();
    auto& studio = *mc.studioView;

    mc.toggleCommandCenter();
    ASSERT_TRUE(mc.commandCenterOpen());
    // Beside the main window (at 40, 40 on the 1920 x 1080 display), so that neither hides the other.
    mc.commandCenter->setBounds(1410, 40, 500, 420);
    auto& center = mc.commandCenter->center;
    auto& play = center.playButton;
    ASSERT_TRUE(apptest::pumpUntil([&] { return play.getButtonText() == "Play master"; }, 60000));

    const auto pressPlayMaster = [&] {
        mc.commandCenter->toFront(true);
        uitest::pump(50);
        ASSERT_TRUE(apptest::clickThroughWindow(play));
    };
    const auto aPlays = [&] {
        mc.getTopLevelComponent()->toFront(true);
        uitest::pump(50);
        ASSERT_TRUE(apptest::clickThroughWindow(*studio.abSelector.pills[0]));
        ASSERT_FALSE(mc.player.isB);
        if (!mc.player.isPlaying()) {
            ASSERT_TRUE(apptest::clickThroughWindow(studio.playPill));
        }
        ASSERT_TRUE(apptest::pumpUntil([&] { return hears(capture, rate, kSourceHz); }, 60000))
            << heard(capture, rate).hz;
        // Something plays, but not the master: the button still offers it.
        ASSERT_TRUE(apptest::pumpUntil([&] { return play.getButtonText() == "Play master"; }, 60000));
    };
    const auto masterPlays = [&] {
        ASSERT_TRUE(apptest::pumpUntil([&] { return hears(capture, rate, kMasterHz); }, 60000))
            << heard(capture, rate).hz;
        EXPECT_TRUE(mc.player.isB);
        EXPECT_TRUE(mc.masterPlaying());
        EXPECT_EQ(studio.abSelector.selected, 1);
        EXPECT_TRUE(studio.abSelector.pills[1]->lit);
        EXPECT_FALSE(studio.abSelector.pills[0]->lit);
        ASSERT_TRUE(apptest::pumpUntil([&] { return play.getButtonText() == "Pause"; }, 60000));
    };

    // Nothing plays, A selected: Play master selects B and plays it.
    mc.getTopLevelComponent()->toFront(true);
    uitest::pump(50);
    ASSERT_TRUE(apptest::clickThroughWindow(*studio.abSelector.pills[0]));
    ASSERT_FALSE(mc.player.isB);
    pressPlayMaster();
    masterPlays();
    uitest::savePng(uitest::snapshotOf(mc), "play-master-studio");
    // Pause.
    pressPlayMaster();
    EXPECT_FALSE(mc.player.isPlaying());

    // The source plays on A: Play master switches to B and plays on.
    aPlays();
    pressPlayMaster();
    masterPlays();

    pressPlayMaster();
    EXPECT_FALSE(mc.player.isPlaying());
    mc.player.seekFraction(0.0);

    // A reference on A, through the library: the Studio's A pill names it; Play master plays the master.
    const auto refFile = juce::File(juce::String((dir / "Night Sky.wav").string()));
    ASSERT_TRUE(zoltx::writeWav(testsig::sines({ { kSourceHz, 0.2 } }, 120.0, 44100), refFile, 24, {}));
    mc.addReferenceFile(refFile);
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.refs.size() == 1 && !mc.refTaskRunning; }, 120000)) << mc.refStatus;
    mc.selectReference(0);
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.refComparedIndex == 0 && !mc.refTaskRunning; }, 120000))
        << mc.refStatus;
    EXPECT_EQ(mc.referenceOnA, "Night Sky");
    EXPECT_TRUE(studio.abSelector.pills[0]->getButtonText().startsWith("A: Night Sky"))
        << studio.abSelector.pills[0]->getButtonText();
    aPlays();
    uitest::savePng(uitest::snapshotOf(mc), "play-master-reference-on-a");
    pressPlayMaster();
    masterPlays();
    pressPlayMaster();
    EXPECT_FALSE(mc.player.isPlaying());
    mc.toggleCommandCenter();
}
