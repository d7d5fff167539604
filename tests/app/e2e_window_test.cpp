// One session in the real window, driven through its own buttons: load a generated track through
// the file dialog, master it, switch A/B, export a WAV and measure the file. Screenshots of each
// view at each step go to the snapshot folder; the speed figures are printed, not asserted.
//
// The README's picture, docs/studio.png, is the snapshot "studio.png" of this session (the Studio
// view after the master, B selected). To refresh it:
//     export ZOLT_SNAPSHOT_DIR=/tmp/zolt-shots
//     tests/app/xvfb-run.sh build/tests/app/app_tests --gtest_filter=UiWindow.LoadMaster*
//     cp /tmp/zolt-shots/studio.png docs/studio.png
#include "app/Main.h"
#include "app/Settings.h"
#include "app_test_support.h"
#include "main_window_support.h"
#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "engine/loudness.h"
#include "export_test_support.h"
#include "signals.h"
#include "tempdir.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/AlbumSetupPanel.h"
#include "ui/ListenPanel.h"
#include "ui/MasterCheckPanel.h"
#include "ui/ProPanel.h"
#include "ui/Views.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <variant>

namespace {

using uitest::find;

// The showing button under `root` whose text is `text`.
juce::Button* button(juce::Component& root, const juce::String& text)
{
    return find<juce::Button>(root, [&text](juce::Button& b) { return b.isShowing() && b.getButtonText() == text; });
}

// A left click at `at` in `c` (its middle by default), sent through its window's peer as the
// display would send it.
void click(juce::Component& c, std::optional<juce::Point<int>> at = std::nullopt)
{
    ASSERT_TRUE(apptest::clickThroughWindow(c, at));
}

void clickButton(juce::Component& root, const juce::String& text)
{
    auto* b = button(root, text);
    ASSERT_NE(b, nullptr) << text;
    ASSERT_TRUE(b->isEnabled()) << text;
    click(*b);
}

// `image` as RGB with 32 levels per channel (each rounded to the nearest), which shrinks the PNG
// to about half and looks the same.
juce::Image withFewerColours(const juce::Image& image)
{
    auto rgb = image.convertedToFormat(juce::Image::RGB);
    juce::Image::BitmapData data(rgb, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y) {
        auto* line = data.getLinePointer(y);
        for (int i = 0; i < data.width * data.pixelStride; ++i)
            line[i] = static_cast<juce::uint8>(std::min(255, (line[i] + 4) & ~7));
    }
    return rgb;
}

// Paints once when its window first paints.
struct PaintProbe : juce::Component {
    void paint(juce::Graphics&) override
    {
        if (firstPaintMs == 0)
            firstPaintMs = juce::Time::getMillisecondCounterHiRes();
    }
    double firstPaintMs = 0;
};

class UiWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // A returning user: no intro and no coach tips over the window.
        Zolt::prefs()->clear();
        Zolt::storeFlag(Zolt::keys::hasOnboarded, true);
        Zolt::storeFlag(Zolt::keys::coachMarksShown, true);
    }
    void TearDown() override { app.shutdown(); }

    void shot(MainComponent& mc, const juce::String& step)
    {
        static const char* const names[] = { "library", "studio", "export" };
        uitest::savePng(uitest::snapshotOf(mc), "window-" + step + "-" + names[mc.currentView]);
    }

    // The README's picture: the Studio view, its waveform's sparkles reset to a fixed seed so that
    // a refresh changes the file only where the window changed.
    void readmeShot(MainComponent& mc)
    {
        ASSERT_EQ(mc.currentView, 1);
        auto& wave = mc.studioView->waveform;
        wave.random.setSeed(20);
        wave.phase = 0.0f;
        wave.drifts.clear();
        wave.buildPool();
        uitest::savePng(withFewerColours(uitest::snapshotOf(mc)), "studio");
    }

    ZOLTApplication app;
};

}  // namespace

TEST_F(UiWindow, LoadMasterCompareAndExportThroughTheButtonsSlow)
{
    testsig::TempDir dir;
    const juce::File folder(dir.path().string());
    const auto track = folder.getChildFile("Night Drive.wav");
    ASSERT_TRUE(zoltx::writeWav(testsig::song(44100), track, 24, {}));
    const auto exports = folder.getChildFile("Masters");
    ASSERT_TRUE(exports.createDirectory());
    Zolt::storeExportFolder(exports);

    // Open: construction to first paint.
    const double start = juce::Time::getMillisecondCounterHiRes();
    app.initialise({});
    auto* window = apptest::findMainWindow();
    ASSERT_NE(window, nullptr);
    auto* mc = dynamic_cast<MainComponent*>(window->getContentComponent());
    ASSERT_NE(mc, nullptr);
    const double constructed = juce::Time::getMillisecondCounterHiRes();
    PaintProbe probe;
    probe.setBounds(0, 0, 4, 4);
    probe.setInterceptsMouseClicks(false, false);
    mc->addAndMakeVisible(probe);
    ASSERT_TRUE(apptest::pumpUntil([&probe] { return probe.firstPaintMs > 0; }, 60000));
    mc->removeChildComponent(&probe);
    std::cout << "[ figures ] window open: construction " << juce::String(constructed - start, 1)
              << " ms, first paint " << juce::String(probe.firstPaintMs - start, 1) << " ms (target <= 1000 ms)"
              << std::endl;
    EXPECT_EQ(mc->exportDir, exports);
    EXPECT_EQ(mc->currentView, 0);
    shot(*mc, "1-open");

    // Load through the Library's button and the file dialog: the path typed, then "Open".
    clickButton(*mc, "Load track");
    ASSERT_TRUE(apptest::pumpUntil([] { return dynamic_cast<juce::FileChooserDialogBox*>(uitest::modalComponent()); },
                                   60000));
    auto* dialog = uitest::modalComponent();
    // Before a name is chosen "Open" is disabled: a hairline with a dim, readable label, no glow.
    uitest::pump(100);
    uitest::savePng(uitest::snapshotOf(*dialog), "file-chooser");
    uitest::savePng(dialog->createComponentSnapshot(dialog->getLocalBounds(), true, 2.0f), "file-chooser-2x");
    auto* name = find<juce::TextEditor>(*dialog, [](juce::TextEditor& e) { return e.isShowing() && !e.isReadOnly(); });
    ASSERT_NE(name, nullptr);
    name->setText(track.getFullPathName(), true);
    // The dialog enables "Open" once it has seen the typed name.
    ASSERT_TRUE(apptest::pumpUntil([dialog] { return button(*dialog, "Open") != nullptr && button(*dialog, "Open")->isEnabled(); },
                                   60000));
    // The framework's logo covers a new window's bottom-right corner, where "Open" sits, for
    // its first seconds.
    ASSERT_TRUE(apptest::pumpUntil(
        [dialog] { return find<juce::JUCESplashScreen>(*dialog, [](auto&) { return true; }) == nullptr; }, 60000));
    // Enabled, "Open" glows around its outline as "Cancel" does.
    uitest::pump(100);
    uitest::savePng(uitest::snapshotOf(*dialog), "file-chooser-open");
    clickButton(*dialog, "Open");
    ASSERT_TRUE(apptest::pumpUntil([mc] { return mc->trackLoaded; }, 60000))
        << mc->statusText << " modal: " << (uitest::modalComponent() != nullptr);
    EXPECT_EQ(mc->currentView, 1);
    EXPECT_EQ(mc->studioView->trackTitle.getText(), "Night Drive.wav");
    shot(*mc, "2-loaded");

    // A tier with a fixed target: Mid, -11 LUFS.
    clickButton(*mc->studioView, "Mid");
    EXPECT_EQ(mc->tierIndex, 1);

    // The resonance scan fills the rack's chips.
    clickButton(*mc->studioView->proRack, "SCAN");
    ASSERT_TRUE(apptest::pumpUntil([mc] { return !mc->scanning; }, 60000));
    EXPECT_EQ(mc->studioView->proRack->chips.size(), static_cast<int>(mc->repairFindings.size()));

    // Master; a refresh while the job runs is timed.
    clickButton(*mc->studioView, "Master");
    ASSERT_TRUE(mc->busy);
    EXPECT_EQ(mc->studioView->masterPill.getButtonText(), "Mastering...");
    double refreshMs = 0;
    int refreshes = 0;
    while (mc->busy && refreshes < 40) {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        mc->refreshViews();
        refreshMs += juce::Time::getMillisecondCounterHiRes() - t0;
        if (++refreshes == 8)
            shot(*mc, "3-mastering");
        uitest::pump(20);
    }
    ASSERT_TRUE(apptest::pumpUntil([mc] { return !mc->busy; }, 120000));
    ASSERT_TRUE(mc->hasPreview) << mc->statusText;
    std::cout << "[ figures ] refresh during a job: " << juce::String(refreshMs / std::max(1, refreshes), 2)
              << " ms average over " << refreshes << " (target <= 5 ms)" << std::endl;
    EXPECT_EQ(mc->studioView->masterPill.getButtonText(), "Re-master");
    EXPECT_TRUE(mc->studioView->nextPill.isEnabled());
    shot(*mc, "4-mastered");
    // The Master Check panel opens over the view when a gate did not pass.
    EXPECT_EQ(mc->checkPanel != nullptr && mc->checkPanel->isVisible(), mc->lastCheck.worst > 0);
    if (mc->checkPanel != nullptr && mc->checkPanel->isVisible())
        clickButton(*mc->checkPanel, "Close");

    // A/B through the selector's own pills.
    clickButton(*mc->studioView, "A");
    EXPECT_FALSE(mc->player.isB);
    EXPECT_EQ(mc->studioView->abSelector.selected, 0);
    shot(*mc, "5-source-a");
    // The B pill reads "B", or "B -N" when the master plays under its own level for the match.
    auto& bPill = *mc->studioView->abSelector.pills[1];
    EXPECT_TRUE(bPill.getButtonText() == "B" || bPill.getButtonText().startsWith("B -")) << bPill.getButtonText();
    click(bPill);
    EXPECT_TRUE(mc->player.isB);
    readmeShot(*mc);

    // Resizing the Studio view with the rack showing: the window's layout and one painted frame.
    const double r0 = juce::Time::getMillisecondCounterHiRes();
    const int frames = 10;
    for (int i = 0; i < frames; ++i) {
        window->setSize(1280 + 30 * (i % 5), 860 + 20 * (i % 3));
        uitest::snapshotOf(*mc);
    }
    std::cout << "[ figures ] Studio resize with the pro rack: "
              << juce::String((juce::Time::getMillisecondCounterHiRes() - r0) / frames, 2)
              << " ms per frame (target < 50 ms)" << std::endl;
    window->setSize(1280, 860);
    uitest::pump(20);

    // The Library and Export views after the master, through the navigation bar's cells.
    const auto cell = [mc](int i) { return mc->nav.cellBounds(i).getCentre().toInt(); };
    click(mc->nav, cell(0));
    EXPECT_EQ(mc->currentView, 0);
    EXPECT_EQ(mc->homeView->loadPill.getButtonText(), "Change track, keep settings");
    shot(*mc, "6-after-master");
    click(mc->nav, cell(2));
    EXPECT_EQ(mc->currentView, 2);
    shot(*mc, "6-after-master");
    EXPECT_EQ(mc->exportView->statusLabel.getText(), "Mastered");

    // Export the master as WAV through the Export view's button.
    clickButton(*mc->exportView, "Export Master - WAV 24-bit");
    ASSERT_TRUE(apptest::pumpUntil([mc] { return !mc->busy; }, 60000));
    ASSERT_EQ(mc->exportResults.size(), 1u) << mc->statusText;
    shot(*mc, "7-exported");
    const juce::File written(mc->exportResults[0].path);
    EXPECT_TRUE(written.isAChildOf(exports));
    EXPECT_EQ(written.getFileExtension(), ".wav");
    const auto audio = apptest::readAudio(written);
    ASSERT_EQ(audio.channels, 2);
    // On target within the engine's tolerance; true peak under the -1 dBTP ceiling.
    EXPECT_NEAR(mastering::integratedLoudness(audio), -11.0, 0.5);
    EXPECT_LE(mastering::truePeakDb(audio), -1.0 + 0.05);
    EXPECT_TRUE(mc->exportView->revealPill.isEnabled());
}

namespace {

// A mix with two ringing tones over the band: Listen hears the resonances and its chain repairs them.
mastering::AudioBuffer ringingMix()
{
    auto mix = testsig::music(8.0, 44100, 2, 11);
    const auto tones = testsig::sines({ { 1250.0, 0.12 }, { 3150.0, 0.1 } }, 8.0, 44100);
    for (size_t i = 0; i < mix.samples.size() && i < tones.samples.size(); ++i)
        mix.samples[i] = 0.7 * mix.samples[i] + tones.samples[i];
    return mix;
}

// Waits for the question `title` and answers it with its button `answer`, clicked through its window, or
// with the key `key` sent to its window.
void answerQuestion(const juce::String& title, const std::variant<juce::String, juce::KeyPress>& answer)
{
    ASSERT_TRUE(apptest::pumpUntil([] { return dynamic_cast<juce::AlertWindow*>(uitest::modalComponent()); }, 60000));
    auto* alert = uitest::modalComponent();
    EXPECT_EQ(alert->getName(), title);
    uitest::savePng(uitest::snapshotOf(*alert), "window-question");
    if (const auto* text = std::get_if<juce::String>(&answer)) {
        clickButton(*alert, *text);
    } else {
        ASSERT_NE(alert->getPeer(), nullptr);
        alert->getPeer()->handleKeyPress(std::get<juce::KeyPress>(answer));
    }
    ASSERT_TRUE(apptest::pumpUntil([] { return uitest::modalComponent() == nullptr; }, 60000));
}

// The bytes of the one file an export wrote.
juce::MemoryBlock exportedBytes(MainComponent& mc)
{
    EXPECT_EQ(mc.exportResults.size(), 1u) << mc.statusText;
    juce::MemoryBlock bytes;
    if (!mc.exportResults.empty())
        juce::File(mc.exportResults[0].path).loadFileAsData(bytes);
    EXPECT_GT(bytes.getSize(), 44u);
    return bytes;
}

}  // namespace

// A master made before Listen set the chain is out of date: Re-master leads, and Next and the Export
// view say that the master predates the changes; exporting it writes the same file as before, and a
// re-master a different one. The settings a master was made from make it current again.
TEST_F(UiWindow, AMasterMadeBeforeTheChainWasSetSaysItIsOutOfDateSlow)
{
    testsig::TempDir dir;
    const juce::File folder(dir.path().string());
    const auto track = folder.getChildFile("Ringing.wav");
    ASSERT_TRUE(zoltx::writeWav(ringingMix(), track, 24, {}));
    const auto exports = folder.getChildFile("Masters");
    ASSERT_TRUE(exports.createDirectory());
    Zolt::storeExportFolder(exports);

    app.initialise({});
    auto* window = apptest::findMainWindow();
    ASSERT_NE(window, nullptr);
    auto* mc = dynamic_cast<MainComponent*>(window->getContentComponent());
    ASSERT_NE(mc, nullptr);
    auto& studio = *mc->studioView;
    auto& exportView = *mc->exportView;
    const auto cell = [mc](int i) { return mc->nav.cellBounds(i).getCentre().toInt(); };
    const auto idle = [mc] { return apptest::pumpUntil([mc] { return !mc->busy && !mc->scanning; }, 120000); };
    const auto closePanels = [mc] {
        for (juce::Component* panel : { static_cast<juce::Component*>(mc->listenPanel.get()),
                                        static_cast<juce::Component*>(mc->checkPanel.get()) })
            if (panel != nullptr && panel->isVisible())
                clickButton(*panel, "Close");
    };

    // A fresh load runs Listen; its findings are put aside for now.
    mc->loadTrackFile(track, true);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(mc->hasListen);
    closePanels();
    clickButton(studio, "Mid");
    clickButton(studio, "Master");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(mc->hasPreview) << mc->statusText;
    closePanels();
    EXPECT_FALSE(studio.masterPill.lit);
    EXPECT_EQ(studio.nextPill.getButtonText(), "Next: Export");
    EXPECT_TRUE(studio.nextPill.lit);
    click(mc->nav, cell(2));
    EXPECT_TRUE(exportView.deliverablesNote.getText().contains("Ringing.wav exports as-is"));
    clickButton(exportView, "Export Master - WAV 24-bit");
    ASSERT_TRUE(idle());
    const auto first = exportedBytes(*mc);

    // Listen's chain: the rack takes it and the scan finds the resonances it repairs.
    click(mc->nav, cell(1));
    clickButton(studio, "Listen");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(mc->listenPanel != nullptr && mc->listenPanel->isVisible());
    clickButton(*mc->listenPanel, "Apply & set chain");
    ASSERT_TRUE(idle());
    ASSERT_FALSE(mc->repairSelected.empty());
    EXPECT_TRUE(mc->masterOutOfDate());
    // Re-master is the lit step; Next says what it would export.
    EXPECT_EQ(studio.masterPill.getButtonText(), "Re-master");
    EXPECT_TRUE(studio.masterPill.lit);
    EXPECT_EQ(studio.nextPill.getButtonText(), "Export master (predates changes)");
    EXPECT_TRUE(studio.nextPill.isEnabled());
    EXPECT_FALSE(studio.nextPill.lit);
    shot(*mc, "8-chain-set");
    click(mc->nav, cell(2));
    EXPECT_TRUE(exportView.deliverablesNote.getText().contains("Ringing.wav predates your changes"))
        << exportView.deliverablesNote.getText();
    EXPECT_TRUE(
        exportView.deliverablesNote.getText().contains("Destination versions are made from the deck as it is now"));
    clickButton(exportView, "Club");
    EXPECT_EQ(exportView.exportPill.getButtonText(), "Export 2 versions, master predates changes - WAV 24-bit");
    clickButton(exportView, "Club");
    shot(*mc, "8-chain-set");
    // Both views on a 1366 x 768 screen and in the smallest window, also inside a frame's borders.
    for (const auto& [width, height] : { std::pair { 1280, 743 }, std::pair { 1040, 720 }, std::pair { 0, 0 } }) {
        if (width > 0)
            window->setSize(width, height);
        else
            mc->setSize(1038, mc->getHeight() - 25);
        uitest::pump(50);
        const auto size = juce::String(mc->getWidth()) + "x" + juce::String(mc->getHeight());
        for (const int view : { 1, 2 }) {
            click(mc->nav, cell(view));
            shot(*mc, "8-chain-set-" + size);
        }
    }
    window->setSize(1280, 860);
    uitest::pump(50);

    // Exporting the old master stays possible: it is the file written before.
    clickButton(exportView, "Export Master (predates changes) - WAV 24-bit");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(exportedBytes(*mc) == first);

    // Re-master: current again, and its file differs.
    click(mc->nav, cell(1));
    clickButton(studio, "Re-master");
    ASSERT_TRUE(idle());
    closePanels();
    EXPECT_FALSE(mc->masterOutOfDate());
    EXPECT_EQ(studio.nextPill.getButtonText(), "Next: Export");
    EXPECT_FALSE(studio.masterPill.lit);
    click(mc->nav, cell(2));
    // The file holds the master before: the window asks first. Return, pressed by habit, keeps both: the
    // new master is written beside it.
    const auto firstFile = exports.getChildFile("ZOLT-Ringing-WAV-Mid.wav");
    const auto keptFile = exports.getChildFile("ZOLT-Ringing-WAV-Mid (2).wav");
    clickButton(exportView, "Export Master - WAV 24-bit");
    answerQuestion("Replace another master?", juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(idle());
    const auto second = exportedBytes(*mc);
    EXPECT_FALSE(second == first);
    EXPECT_EQ(apptest::fileNames(exports),
              (std::vector<std::string> { "ZOLT-Ringing-WAV-Mid (2).wav", "ZOLT-Ringing-WAV-Mid.wav" }));
    juce::MemoryBlock kept;
    firstFile.loadFileAsData(kept);
    EXPECT_TRUE(kept == first);
    // The same master again asks nothing and goes where it was kept.
    clickButton(exportView, "Export Master - WAV 24-bit");
    EXPECT_EQ(uitest::modalComponent(), nullptr);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(exportedBytes(*mc) == second);
    EXPECT_EQ(juce::File(mc->exportResults[0].path), keptFile);
    EXPECT_EQ(apptest::fileNames(exports).size(), 2u);
    // A master made with a notch of the rack let go is asked about; Replace, clicked, puts it in the first
    // one's place; the same master again asks nothing.
    click(mc->nav, cell(1));
    ASSERT_FALSE(studio.proRack->chips.isEmpty());
    studio.rackViewport.setViewPosition(0, 0);
    click(*studio.proRack->chips.getFirst());
    ASSERT_TRUE(apptest::pumpUntil([mc] { return mc->masterOutOfDate(); }, 5000));
    clickButton(studio, "Re-master");
    ASSERT_TRUE(idle());
    closePanels();
    click(mc->nav, cell(2));
    clickButton(exportView, "Export Master - WAV 24-bit");
    answerQuestion("Replace another master?", "Replace");
    ASSERT_TRUE(idle());
    const auto third = exportedBytes(*mc);
    EXPECT_FALSE(third == second);
    EXPECT_EQ(juce::File(mc->exportResults[0].path), firstFile);
    clickButton(exportView, "Export Master - WAV 24-bit");
    EXPECT_EQ(uitest::modalComponent(), nullptr);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(exportedBytes(*mc) == third);
    EXPECT_EQ(juce::File(mc->exportResults[0].path), firstFile);
    EXPECT_EQ(apptest::fileNames(exports).size(), 2u);
    juce::MemoryBlock stillKept;
    keptFile.loadFileAsData(stillKept);
    EXPECT_TRUE(stillKept == second);

    // Another tier, or a notch of the rack let go, puts the master out of date; going back to the
    // settings it was made from makes it current.
    click(mc->nav, cell(1));
    clickButton(studio, "Low");
    EXPECT_TRUE(studio.masterPill.lit);
    EXPECT_EQ(studio.nextPill.getButtonText(), "Export master (predates changes)");
    clickButton(studio, "Mid");
    EXPECT_FALSE(studio.masterPill.lit);
    EXPECT_EQ(studio.nextPill.getButtonText(), "Next: Export");
    auto& rack = *studio.proRack;
    ASSERT_FALSE(rack.chips.isEmpty());
    studio.rackViewport.setViewPosition(0, 0);
    click(*rack.chips.getFirst());
    ASSERT_TRUE(apptest::pumpUntil([&] { return studio.nextPill.getButtonText() != "Next: Export"; }, 5000));
    EXPECT_TRUE(mc->masterOutOfDate());
    click(*rack.chips.getFirst());
    ASSERT_TRUE(apptest::pumpUntil([&] { return studio.nextPill.getButtonText() == "Next: Export"; }, 5000));
    EXPECT_FALSE(mc->masterOutOfDate());
}

// From the moment an album master starts, the Export view is the album's: not the loaded track's note,
// ticks, report or files. Its loudness reads the same in the album preview and the report.
TEST_F(UiWindow, TheExportViewIsTheAlbumsFromTheStartOfItsJobSlow)
{
    testsig::TempDir dir;
    const juce::File folder(dir.path().string());
    const auto track = folder.getChildFile("Single.wav");
    ASSERT_TRUE(zoltx::writeWav(testsig::music(4.0, 44100, 2, 5), track, 24, {}));
    const auto albumFolder = folder.getChildFile("Record");
    ASSERT_TRUE(albumFolder.createDirectory());
    std::vector<juce::File> albumFiles;
    for (const auto& [name, seed] : { std::pair { "One.wav", 3u }, std::pair { "Two.wav", 4u } }) {
        albumFiles.push_back(albumFolder.getChildFile(name));
        ASSERT_TRUE(zoltx::writeWav(testsig::music(4.0, 44100, 2, seed), albumFiles.back(), 24, {}));
    }
    const auto exports = folder.getChildFile("Masters");
    ASSERT_TRUE(exports.createDirectory());
    Zolt::storeExportFolder(exports);

    app.initialise({});
    auto* window = apptest::findMainWindow();
    ASSERT_NE(window, nullptr);
    auto* mc = dynamic_cast<MainComponent*>(window->getContentComponent());
    ASSERT_NE(mc, nullptr);
    auto& exportView = *mc->exportView;
    const auto cell = [mc](int i) { return mc->nav.cellBounds(i).getCentre().toInt(); };

    // A single master and its export: the view shows the track's report and file.
    mc->loadTrackFile(track, false);
    clickButton(*mc->studioView, "Master");
    ASSERT_TRUE(apptest::pumpUntil([mc] { return !mc->busy; }, 120000));
    ASSERT_TRUE(mc->hasPreview) << mc->statusText;
    if (mc->checkPanel != nullptr && mc->checkPanel->isVisible())
        clickButton(*mc->checkPanel, "Close");
    click(mc->nav, cell(2));
    clickButton(exportView, "Export Master - WAV 24-bit");
    ASSERT_TRUE(apptest::pumpUntil([mc] { return !mc->busy; }, 60000));
    ASSERT_EQ(ExportView::listedResults(*mc), 1);

    // "Master Album": at once the view is the album's.
    mc->albumFiles = albumFiles;
    mc->albumName = "Record";
    mc->openAlbumSetup();
    clickButton(*mc->albumSetup, "Master Album (2)");
    ASSERT_TRUE(mc->busy);
    EXPECT_EQ(mc->currentView, 2);
    EXPECT_TRUE(exportView.deliverablesNote.getText().startsWith("The album Record is being mastered, 2 tracks"));
    for (auto* toggle : { &exportView.masterToggle, &exportView.streamingToggle, &exportView.clubToggle,
                          &exportView.vinylToggle })
        EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(ExportView::reportShown(*mc));
    EXPECT_EQ(ExportView::listedResults(*mc), 0);
    EXPECT_TRUE(exportView.waveform.peaks.empty());
    shot(*mc, "9-album-mastering");
    window->setSize(1040, 720);
    uitest::pump(20);
    shot(*mc, "9-album-mastering-minimum");
    window->setSize(1280, 860);

    ASSERT_TRUE(apptest::pumpUntil([mc] { return !mc->busy; }, 120000));
    ASSERT_TRUE(mc->albumPreview != nullptr && mc->albumPreview->isVisible()) << mc->statusText;
    uitest::savePng(uitest::snapshotOf(*mc), "window-9-album-preview");
    for (const auto& [width, height] : { std::pair { 1280, 743 }, std::pair { 1040, 720 } }) {
        window->setSize(width, height);
        uitest::pump(50);
        uitest::savePng(uitest::snapshotOf(*mc), "window-9-album-preview-" + juce::String(width) + "x"
                                                     + juce::String(height));
    }
    window->setSize(1280, 860);
    clickButton(*mc->albumPreview, "Close");
    EXPECT_TRUE(exportView.deliverablesNote.getText().startsWith("The album Record exports as mastered"));
    EXPECT_TRUE(ExportView::reportShown(*mc));
    EXPECT_EQ(ExportView::reportTexts(*mc)[0], albumpreview::albumLoudness(*mc) + " LUFS");
    shot(*mc, "9-album-mastered");
}
