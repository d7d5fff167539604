// A file that holds another master is replaced only after the window asked: the single, versions and
// album exports, answered through the question's own buttons; a re-export of the same master replaces
// without a word.
#include "app_test_support.h"
#include "export_test_support.h"
#include "main_window_support.h"
#include "signals.h"
#include "tempdir.h"
#include "ui_harness.h"

#include "controller/MainComponent.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

namespace {

constexpr int kJobTimeoutMs = 180000;

juce::AlertWindow* question()
{
    return dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
}

// Waits for the question and presses its button `answer` as the user would.
void answer(const juce::String& text)
{
    ASSERT_TRUE(apptest::pumpUntil([] { return question() != nullptr; }, 60000));
    auto* alert = question();
    auto* button = uitest::find<juce::Button>(
        *alert, [&text](juce::Button& b) { return b.isShowing() && b.getButtonText() == text; });
    ASSERT_NE(button, nullptr) << text;
    ASSERT_TRUE(apptest::clickThroughWindow(*button));
    ASSERT_TRUE(apptest::pumpUntil([] { return question() == nullptr; }, 60000));
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// A controller on the screen with a loaded track and a master made from the deck, exporting into its
// own folder.
class UiExportQuestion : public testing::Test {
protected:
    void SetUp() override
    {
        track = folder().getChildFile("tracks/My Song.wav");
        track.getParentDirectory().createDirectory();
        track.replaceWithText("wav");
        out = folder().getChildFile("out");
        mc.sourceAudio = holdAudio(testsig::music(2.0, 44100));
        mc.currentFile = track;
        mc.trackLoaded = true;
        mc.exportDir = out;
        newMaster(11);
        mc.gotoView(2);
    }

    // A master of the deck as it is now, as a master job would bind it.
    void newMaster(uint32_t seed)
    {
        mc.previewMaster = holdAudio(testsig::music(2.0, 44100, 2, seed));
        mc.masterRecipe = mc.currentRecipe();
        ++mc.masterSerial;
        mc.hasPreview = true;
        mc.report.valid = true;
        mc.report.integratedLufs = -9.5;
        mc.report.truePeakDb = -1.2;
        mc.report.tier = "Smart";
        mc.previewReport = mc.report;
        mc.refreshViews();
    }

    void pressExport()
    {
        auto& pill = mc.exportView->exportPill;
        ASSERT_TRUE(pill.isEnabled()) << pill.getButtonText();
        ASSERT_TRUE(apptest::clickThroughWindow(pill));
    }

    void waitForJob()
    {
        ASSERT_TRUE(apptest::pumpUntil([this] { return !mc.busy && question() == nullptr; }, kJobTimeoutMs));
        apptest::pumpFor(20);
    }

    juce::File folder() const { return juce::File(juce::String(dir.path().string())); }

    testsig::TempDir dir;
    juce::File track, out;
    MainComponent mc;
    uitest::Stage stage { mc, 1366, 768 };
};

}  // namespace

TEST_F(UiExportQuestion, TheMasterAndItsVersionsAskBeforeReplacingAnotherMaster)
{
    // The master and a Club version.
    apptest::clickThroughWindow(mc.exportView->clubToggle);
    ASSERT_TRUE(mc.exportView->deliverClub);
    pressExport();
    waitForJob();
    ASSERT_FALSE(mc.jobFailed) << mc.statusText;
    const auto master = out.getChildFile("ZOLT-My Song-WAV-Smart.wav");
    const auto club = out.getChildFile("ZOLT-My Song-WAV-Club.wav");
    const auto firstMaster = bytesOf(master), firstClub = bytesOf(club);
    ASSERT_GT(firstMaster.getSize(), 44u);

    // The same master again: no question, the same files.
    pressExport();
    uitest::pump(50);
    EXPECT_EQ(question(), nullptr);
    waitForJob();
    EXPECT_EQ(apptest::fileNames(out), (std::vector<std::string> { "ZOLT-My Song-WAV-Club.wav", "ZOLT-My Song-WAV-Smart.wav" }));
    EXPECT_TRUE(bytesOf(master) == firstMaster);

    // Another preset and its master: both files hold other masters. Keep both writes beside them.
    mc.setPreset(2);
    newMaster(12);
    pressExport();
    ASSERT_TRUE(apptest::pumpUntil([] { return question() != nullptr; }, 60000));
    EXPECT_FALSE(mc.busy);
    EXPECT_EQ(question()->getName(), "Replace other masters?");
    uitest::savePng(uitest::snapshotOf(*question()), "export-question-two-files");
    answer("Keep both");
    waitForJob();
    ASSERT_FALSE(mc.jobFailed) << mc.statusText;
    EXPECT_EQ(apptest::fileNames(out),
              (std::vector<std::string> { "ZOLT-My Song-WAV-Club (2).wav", "ZOLT-My Song-WAV-Club.wav",
                                          "ZOLT-My Song-WAV-Smart (2).wav", "ZOLT-My Song-WAV-Smart.wav" }));
    EXPECT_TRUE(bytesOf(master) == firstMaster);
    EXPECT_TRUE(bytesOf(club) == firstClub);
    const auto secondMaster = bytesOf(out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav"));
    EXPECT_FALSE(secondMaster == firstMaster);
    ASSERT_EQ(mc.exportResults.size(), 2u);
    EXPECT_EQ(mc.exportResults[0].path, out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav").getFullPathName());

    // Asked again (the first files still hold the first master), Replace puts the new one in their place.
    pressExport();
    answer("Replace");
    waitForJob();
    EXPECT_EQ(apptest::fileNames(out).size(), 4u);
    EXPECT_TRUE(bytesOf(master) == secondMaster);
    EXPECT_FALSE(bytesOf(club) == firstClub);

    // A file changed by someone else since this session wrote it is asked about too.
    master.replaceWithText("changed elsewhere");
    mc.exportView->deliverClub = false;
    mc.exportView->updateExportText();
    pressExport();
    answer("Keep both");
    waitForJob();
    EXPECT_EQ(master.loadFileAsString(), "changed elsewhere");
    EXPECT_TRUE(bytesOf(out.getChildFile("ZOLT-My Song-WAV-Smart (3).wav")) == secondMaster);
}

TEST_F(UiExportQuestion, TheSingleExportAsksAboutAFileFromAnEarlierStart)
{
    // A file of that name that this session did not write: from an earlier start, say.
    const auto master = out.getChildFile("ZOLT-My Song-WAV-Smart.wav");
    ASSERT_TRUE(out.createDirectory());
    ASSERT_TRUE(master.replaceWithText("delivered yesterday"));
    mc.gotoView(1);
    ASSERT_TRUE(apptest::clickThroughWindow(mc.studioView->nextPill));
    ASSERT_TRUE(apptest::pumpUntil([] { return question() != nullptr; }, 60000));
    EXPECT_EQ(question()->getName(), "Replace another master?");
    uitest::savePng(uitest::snapshotOf(mc), "export-question-over-window");
    uitest::savePng(uitest::snapshotOf(*question()), "export-question-one-file");
    answer("Keep both");
    waitForJob();
    EXPECT_EQ(master.loadFileAsString(), "delivered yesterday");
    EXPECT_EQ(mc.statusText, "Exported to " + out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav").getFullPathName());

    // Replace: the old file gives way; a second export of the same master then asks nothing.
    mc.gotoView(1);
    ASSERT_TRUE(apptest::clickThroughWindow(mc.studioView->nextPill));
    answer("Replace");
    waitForJob();
    EXPECT_NE(master.loadFileAsString(), "delivered yesterday");
    mc.gotoView(1);
    ASSERT_TRUE(apptest::clickThroughWindow(mc.studioView->nextPill));
    uitest::pump(50);
    EXPECT_EQ(question(), nullptr);
    waitForJob();
    EXPECT_EQ(apptest::fileNames(out).size(), 2u);
}

TEST_F(UiExportQuestion, TheAlbumAsksBeforeReplacingAnotherAlbumsTracks)
{
    const auto albumOf = [this](uint32_t seed) {
        auto tracks = std::make_shared<AlbumPlayer::Tracks>();
        for (int i = 0; i < 2; ++i) {
            const auto audio = testsig::music(1.0, 44100, 2, seed + static_cast<uint32_t>(i));
            juce::AudioBuffer<float> buffer(2, static_cast<int>(audio.frames()));
            for (int c = 0; c < 2; ++c)
                for (int f = 0; f < buffer.getNumSamples(); ++f)
                    buffer.setSample(c, f, static_cast<float>(audio.samples[static_cast<size_t>(f * 2 + c)]));
            tracks->push_back(std::move(buffer));
        }
        mc.applyAlbumMastered(std::make_shared<std::vector<juce::AudioBuffer<float>>>(*tracks),
                              { { "One", -14, -1.2, 44100 }, { "Two", -14, -1.3, 44100 } }, 44100, -14, {}, -14);
        mc.refreshViews();
    };
    mc.albumName = "Record";
    albumOf(21);
    if (mc.albumPreview != nullptr)
        mc.albumPreview->setVisible(false);
    mc.gotoView(2);
    pressExport();
    waitForJob();
    const auto album = out.getChildFile("Record");
    ASSERT_EQ(apptest::fileNames(album).size(), 2u) << mc.statusText;
    const auto one = album.getChildFile(juce::String(apptest::fileNames(album).front()));
    const auto firstOne = bytesOf(one);

    // The same album again: no question.
    pressExport();
    uitest::pump(50);
    EXPECT_EQ(question(), nullptr);
    waitForJob();

    // Another album master: asked; Keep both leaves the first album's tracks as they were.
    albumOf(31);
    if (mc.albumPreview != nullptr)
        mc.albumPreview->setVisible(false);
    mc.gotoView(2);
    pressExport();
    answer("Keep both");
    waitForJob();
    EXPECT_EQ(apptest::fileNames(album).size(), 4u) << mc.statusText;
    EXPECT_TRUE(bytesOf(one) == firstOne);
}
