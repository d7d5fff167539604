// What the window shows belongs to the track or album it acts on: Listen's target is the target of the
// master that follows, a track change drops the old track's scan, and the Export view's pill writes
// what the view shows.
#include "app_test_support.h"
#include "export_test_support.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"
#include "ui_harness.h"

#include "controller/AnalysisJobs.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/ListenPanel.h"
#include "ui/ProPanel.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

juce::File fileOf(const std::filesystem::path& path)
{
    return juce::File(path.string());
}

// Sparse clicks over faint noise: an open mix the smart suggestion sends to -14 LUFS.
mastering::AudioBuffer openMix()
{
    auto b = testsig::noise(0.002, 3.0, 44100, 2, 5);
    for (size_t frame = 0; frame < b.frames(); frame += 11025)
        for (size_t c = 0; c < 2; ++c)
            b.samples[frame * 2 + c] = 0.8;
    return b;
}

// A steady 50 Hz tone over a quiet mid tone: dense and bass-heavy, sent louder.
mastering::AudioBuffer denseBassMix()
{
    return testsig::sines({ { 50, 0.5 }, { 700, 0.01 } }, 3.0, 44100);
}

// Noise with one ringing tone at `hz`: the scan finds it.
mastering::AudioBuffer ringingAt(double hz, uint32_t seed)
{
    auto track = testsig::noise(0.05, 2.0, 44100, 2, seed);
    const auto tone = testsig::sine(hz, 0.5, 2.0, 44100, 2);
    for (size_t i = 0; i < track.samples.size(); ++i)
        track.samples[i] += tone.samples[i];
    return track;
}

bool waitIdle(MainComponent& mc)
{
    return apptest::pumpUntil([&] { return !mc.busy && !mc.scanning; }, 120000);
}

}  // namespace

TEST(TrackState, ListensTargetIsTheTargetOfTheMasterThatFollowsInEveryTier)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "open.wav", openMix(), 24);
    headless::writeWav(dir / "dense.wav", denseBassMix(), 24);
    MainComponent mc;
    mc.clubLufs = -7.5;
    std::vector<double> smartTargets;
    for (const char* name : { "open.wav", "dense.wav" }) {
        SCOPED_TRACE(name);
        mc.loadTrackFile(fileOf(dir / name), false);
        ASSERT_TRUE(mc.trackLoaded);
        EXPECT_TRUE(std::isnan(mc.smartTargetLufs));  // not the track before's
        // Listen works the track's suggestion out, and the panel shows it.
        mc.runListen();
        ASSERT_TRUE(waitIdle(mc));
        ASSERT_TRUE(mc.hasListen);
        EXPECT_EQ(mc.smartTargetLufs, smartTargetOf(toCore(*mc.sourceAudio)));
        smartTargets.push_back(mc.smartTargetLufs);
        for (int tier = 0; tier <= 3; ++tier) {
            SCOPED_TRACE(tier);
            mc.tierIndex = tier;
            const auto shown = listenpanel::targetTileText(mc);
            mc.master();
            ASSERT_TRUE(waitIdle(mc));
            ASSERT_TRUE(mc.hasPreview) << mc.statusText;
            EXPECT_EQ(juce::String(mc.report.targetLufs, 1), shown);
            // The recommended chain is scaled by the same loudness.
            EXPECT_DOUBLE_EQ(listenTierFactor(mc.targetLufs()), (mc.report.targetLufs + 14.0) * 0.125);
        }
    }
    // The two tracks get different suggestions, so Smart is not one fixed number.
    ASSERT_EQ(smartTargets.size(), 2u);
    EXPECT_EQ(smartTargets[0], -14.0);
    EXPECT_GT(smartTargets[1], -14.0);

    // Without Listen the first master in Smart works it out, and keeps it with the track.
    mc.loadTrackFile(fileOf(dir / "open.wav"), false);
    mc.tierIndex = 3;
    mc.master();
    ASSERT_TRUE(waitIdle(mc));
    EXPECT_EQ(mc.report.targetLufs, -14.0);
    EXPECT_EQ(mc.smartTargetLufs, -14.0);
    EXPECT_EQ(listenpanel::targetTileText(mc), "-14.0");
}

TEST(TrackState, AChangeOfTrackDropsTheOldScanAndTheNewTrackIsScannedBeforeItsMaster)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "a.wav", ringingAt(1000, 3), 24);
    headless::writeWav(dir / "b.wav", ringingAt(2500, 4), 24);
    headless::writeWav(dir / "c.wav", testsig::music(2.0, 44100, 2, 9), 24);
    MainComponent mc;
    mc.setSize(1280, 860);
    mc.tierIndex = 1;
    const auto near = [](const std::set<double>& freqs, double hz) {
        return std::any_of(freqs.begin(), freqs.end(), [hz](double f) { return std::abs(f - hz) < 20; });
    };

    mc.loadTrackFile(fileOf(dir / "a.wav"), false);
    mc.scanRepair();
    ASSERT_TRUE(waitIdle(mc));
    ASSERT_TRUE(near(mc.repairSelected, 1000));

    // Keep settings: the chips, the findings and their status go with the old track at once, and
    // the new track's own scan runs before the master that was pressed.
    mc.loadTrackFile(fileOf(dir / "b.wav"), false);
    EXPECT_TRUE(mc.repairFindings.empty());
    EXPECT_TRUE(mc.repairSelected.empty());
    EXPECT_TRUE(mc.scanning);
    EXPECT_EQ(mc.studioView->proRack->chips.size(), 0);
    mc.master();
    EXPECT_FALSE(mc.busy);
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.hasPreview && !mc.busy; }, 120000)) << mc.statusText;
    EXPECT_TRUE(near(mc.repairSelected, 2500));
    EXPECT_FALSE(near(mc.repairSelected, 1000));
    for (const auto& finding : mc.repairFindings)
        EXPECT_GT(std::abs(finding.freqHz - 1000), 20.0);
    EXPECT_EQ(mc.studioView->proRack->chips.size(), static_cast<int>(mc.repairFindings.size()));
    EXPECT_EQ(mc.scanStatus, scanStatusText(mc.repairFindings.size()));

    // The master notched the new track at its own frequencies: the same job with the deck as it is
    // now renders the same samples.
    MasterJobInput input;
    input.source = mc.sourceAudio;
    input.snapshot = mc.captureRenderSnapshot();
    input.smartTargetLufs = mc.smartTargetLufs;
    const auto again = runMasterJob(input, {});
    ASSERT_NE(again.data, nullptr) << again.error;
    EXPECT_EQ(toCore(*again.data->master).samples, toCore(*mc.previewMaster).samples);

    // Without chosen notches a change of track scans nothing.
    mc.repairSelected.clear();
    mc.loadTrackFile(fileOf(dir / "c.wav"), false);
    EXPECT_FALSE(mc.scanning);
    EXPECT_TRUE(mc.repairFindings.empty());
    EXPECT_TRUE(mc.scanStatus.isEmpty());
}

// The Export view of a controller exporting into its own folder.
class ExportViewState : public testing::Test {
protected:
    void SetUp() override
    {
        headless::writeWav(dir / "One.wav", testsig::music(2.0, 44100, 2, 3), 24);
        headless::writeWav(dir / "Two.wav", testsig::music(2.0, 44100, 2, 4), 24);
        headless::writeWav(dir / "song.wav", testsig::music(2.0, 44100, 2, 5), 24);
        headless::writeWav(dir / "other.wav", testsig::music(2.0, 44100, 2, 6), 24);
        mc.exportDir = fileOf(dir / "out");
        mc.gotoView(2);
    }

    ExportView& view() { return *mc.exportView; }

    // Presses the export pill and waits for its job.
    void pressExport()
    {
        ASSERT_TRUE(view().exportPill.isEnabled());
        view().exportPill.onClick();
        ASSERT_TRUE(waitIdle(mc));
    }

    void masterTrack(const char* name)
    {
        mc.loadTrackFile(fileOf(dir / name), false);
        mc.master();
        ASSERT_TRUE(waitIdle(mc));
        ASSERT_TRUE(mc.hasPreview) << mc.statusText;
    }

    bool anyToggleEnabled()
    {
        return view().masterToggle.isEnabled() || view().streamingToggle.isEnabled() || view().clubToggle.isEnabled()
               || view().vinylToggle.isEnabled();
    }

    testsig::TempDir dir;
    MainComponent mc;
};

TEST_F(ExportViewState, ThePillWritesWhatTheViewShowsAfterAnAlbumARemasterAndAChangeOfTrack)
{
    masterTrack("song.wav");
    EXPECT_TRUE(view().deliverablesNote.getText().contains("song.wav"));
    pressExport();
    ASSERT_EQ(mc.exportResults.size(), 1u);
    EXPECT_TRUE(juce::File(mc.exportResults[0].path).existsAsFile());

    // An album master: the view shows the album, and its pill exports it, without destination versions.
    mc.albumFiles = { fileOf(dir / "One.wav"), fileOf(dir / "Two.wav") };
    mc.albumName = "Record";
    view().streamingToggle.onClick();
    mc.masterAlbumRun();
    ASSERT_TRUE(mc.busy);
    ASSERT_TRUE(waitIdle(mc));
    mc.closeAlbumPreview();
    ASSERT_TRUE(mc.exportsAlbum);
    EXPECT_TRUE(mc.exportResults.empty());  // the single master's file is not the album's
    EXPECT_EQ(view().exportPill.getButtonText(), "Export Album (2 tracks) - WAV 24-bit");
    EXPECT_TRUE(view().deliverablesNote.getText().contains("Record"));
    EXPECT_TRUE(view().deliverablesNote.getText().contains("not made for albums"));
    EXPECT_FALSE(anyToggleEnabled());
    EXPECT_FALSE(view().streamingToggle.lit);
    EXPECT_EQ(view().waveform.peaks, mc.albumPeaks);
    EXPECT_TRUE(mc.report.tier.startsWith("Album x2"));

    pressExport();
    ASSERT_EQ(mc.exportResults.size(), 2u);
    EXPECT_EQ(mc.exportResults[0].label, "One");
    EXPECT_EQ(mc.exportResults[1].label, "Two");
    for (const auto& r : mc.exportResults)
        EXPECT_TRUE(juce::File(r.path).existsAsFile()) << r.path;
    EXPECT_TRUE(mc.report.tier.endsWith("(album x2)"));
    // Still the album: pressing again writes the album again, and no destination version.
    EXPECT_EQ(view().exportPill.getButtonText(), "Export Album (2 tracks) - WAV 24-bit");
    pressExport();
    EXPECT_EQ(mc.exportResults.size(), 2u);
    EXPECT_FALSE(juce::File(mc.exportDir.getChildFile("Record")).findChildFiles(juce::File::findFiles, false,
                                                                                 "*Streaming*").size() > 0);

    // A re-master of the loaded track: the album's rows go, and the ticks come back as they were.
    mc.master();
    ASSERT_TRUE(waitIdle(mc));
    EXPECT_FALSE(mc.exportsAlbum);
    EXPECT_TRUE(mc.exportResults.empty());
    EXPECT_TRUE(anyToggleEnabled());
    EXPECT_TRUE(view().streamingToggle.lit);
    EXPECT_EQ(view().exportPill.getButtonText(), "Export 2 versions - WAV 24-bit");
    EXPECT_EQ(view().waveform.peaks, mc.masterPeaks);
    EXPECT_EQ(mc.report.tier, "Smart");
    view().streamingToggle.onClick();
    pressExport();
    ASSERT_EQ(mc.exportResults.size(), 1u);
    EXPECT_EQ(mc.exportResults[0].label, "Master");
    mc.master();
    ASSERT_TRUE(waitIdle(mc));
    EXPECT_TRUE(mc.exportResults.empty());  // the rows belonged to the master before

    // A change of track: nothing of the old master is shown, and the pill has no master to write.
    pressExport();
    ASSERT_EQ(mc.exportResults.size(), 1u);
    mc.loadTrackFile(fileOf(dir / "other.wav"), false);
    EXPECT_TRUE(mc.exportResults.empty());
    EXPECT_FALSE(mc.report.valid);
    EXPECT_TRUE(view().deliverablesNote.getText().contains("other.wav"));
    EXPECT_EQ(view().statusLabel.getText(), "Not yet mastered");
    const auto before = apptest::fileNames(mc.exportDir);
    view().exportPill.onClick();
    EXPECT_EQ(apptest::fileNames(mc.exportDir), before);
    EXPECT_TRUE(mc.statusText.contains("Render a master")) << mc.statusText;
}

TEST_F(ExportViewState, FromTheStartOfAnAlbumMasterTheViewBelongsToTheAlbum)
{
    masterTrack("song.wav");
    view().clubToggle.onClick();
    pressExport();
    ASSERT_EQ(mc.exportResults.size(), 2u);
    const auto trackNote = view().deliverablesNote.getText();
    const auto showsTheTrack = [&] {
        EXPECT_FALSE(mc.exportsAlbum);
        EXPECT_EQ(view().deliverablesNote.getText(), trackNote);
        EXPECT_TRUE(anyToggleEnabled());
        EXPECT_TRUE(view().clubToggle.lit);
        EXPECT_TRUE(ExportView::reportShown(mc));
        EXPECT_EQ(ExportView::listedResults(mc), 2);
        EXPECT_EQ(view().waveform.peaks, mc.masterPeaks);
    };

    // From the start of the job, before a track is read, the view is the album's: no ticks, no report,
    // no files of the track's export, no waveform yet. A job that fails gives the view back.
    juce::File(fileOf(dir / "Broken.wav")).replaceWithText("not audio");
    for (const char* second : { "Broken.wav", "Two.wav" }) {
        SCOPED_TRACE(second);
        mc.albumFiles = { fileOf(dir / "One.wav"), fileOf(dir / second) };
        mc.albumName = "Record";
        mc.masterAlbumRun();
        ASSERT_TRUE(mc.busy);
        EXPECT_EQ(mc.currentView, 2);
        EXPECT_TRUE(view().deliverablesNote.getText().startsWith("The album Record is being mastered, 2 tracks"))
            << view().deliverablesNote.getText();
        EXPECT_FALSE(anyToggleEnabled());
        EXPECT_FALSE(view().clubToggle.lit);
        EXPECT_FALSE(ExportView::reportShown(mc));
        EXPECT_EQ(ExportView::listedResults(mc), 0);
        EXPECT_TRUE(view().waveform.peaks.empty());
        EXPECT_EQ(view().exportPill.getButtonText(), mc.busyLabel);
        ASSERT_TRUE(waitIdle(mc));
        if (juce::String(second) == "Broken.wav") {
            EXPECT_TRUE(mc.statusText.contains("read failed: Broken.wav")) << mc.statusText;
            showsTheTrack();
        }
    }
    mc.closeAlbumPreview();
    EXPECT_TRUE(mc.exportsAlbum);
    EXPECT_TRUE(view().deliverablesNote.getText().startsWith("The album Record exports as mastered, 2 tracks"));
    EXPECT_TRUE(ExportView::reportShown(mc));
    EXPECT_EQ(ExportView::listedResults(mc), 0);
    EXPECT_EQ(view().waveform.peaks, mc.albumPeaks);
    // One album loudness, one rounding: the album preview's tile and the Export view's report.
    EXPECT_EQ(ExportView::reportTexts(mc)[0], albumpreview::albumLoudness(mc) + " LUFS");
    pressExport();
    EXPECT_EQ(ExportView::reportTexts(mc)[0], albumpreview::albumLoudness(mc) + " LUFS");
}

TEST(TrackState, AlbumJobLabelsSayWhatTheJobDoes)
{
    MainComponent mc;
    mc.setBusy(true, "Mastering album...");
    mc.setJobStep("Reading One", 1, 2);
    EXPECT_EQ(mc.busyLabel, "Reading One (1/2)");
    mc.setJobStep("Mastering album...", 0, 0);
    EXPECT_EQ(mc.busyLabel, "Mastering album...");
    mc.setExportProgress("Club", 2, 3);
    EXPECT_EQ(mc.busyLabel, "Exporting Club (2/3)");
    mc.finishJob("", true);
}

// On the virtual display (suite name "Ui...").
class UiExportViewState : public ExportViewState {};

// The Export view and the Listen panel as they look at the smallest window and on a 1366 x 768 screen.
TEST_F(UiExportViewState, SnapshotsAtTheMinimumSizeAndOnALaptop)
{
    for (const auto& [width, height] : { std::pair { 1040, 720 }, std::pair { 1280, 743 } }) {
        uitest::Stage stage(mc, width, height);
        const auto size = juce::String(width) + "x" + juce::String(height);
        mc.loadTrackFile(fileOf(dir / "song.wav"), false);
        mc.tierIndex = 3;
        mc.runListen();
        ASSERT_TRUE(waitIdle(mc));
        ASSERT_TRUE(mc.listenPanel != nullptr && mc.listenPanel->isVisible());
        stage.save("listen-smart-target-" + size);
        EXPECT_EQ(listenpanel::targetTileText(mc), juce::String(mc.smartTargetLufs, 1));
        mc.listenPanel->setVisible(false);

        mc.albumFiles = { fileOf(dir / "One.wav"), fileOf(dir / "Two.wav") };
        mc.albumName = "Record";
        mc.masterAlbumRun();
        ASSERT_TRUE(waitIdle(mc));
        mc.closeAlbumPreview();
        mc.gotoView(2);
        stage.save("export-album-" + size);

        mc.master();
        ASSERT_TRUE(waitIdle(mc));
        mc.closeCheckPanel();
        mc.gotoView(2);
        stage.save("export-track-" + size);
    }
}
