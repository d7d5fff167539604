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

// The window with the question over it, where the screen shows it.
juce::Image questionOverWindow(juce::Component& window)
{
    auto image = uitest::snapshotOf(window);
    if (auto* alert = question()) {
        juce::Graphics g(image);
        const auto at = alert->getScreenPosition() - window.getScreenPosition();
        g.drawImageAt(uitest::snapshotOf(*alert), at.x, at.y);
    }
    return image;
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

    // The same choices again: no question and no third copy; the new files are written where they were kept.
    const auto keptMaster = out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav");
    const auto keptClub = out.getChildFile("ZOLT-My Song-WAV-Club (2).wav");
    const auto secondClub = bytesOf(keptClub);
    pressExport();
    uitest::pump(50);
    EXPECT_EQ(question(), nullptr);
    waitForJob();
    ASSERT_FALSE(mc.jobFailed) << mc.statusText;
    EXPECT_EQ(apptest::fileNames(out).size(), 4u);
    EXPECT_TRUE(bytesOf(keptMaster) == secondMaster);
    EXPECT_TRUE(bytesOf(keptClub) == secondClub);
    EXPECT_TRUE(bytesOf(master) == firstMaster);
    EXPECT_TRUE(bytesOf(club) == firstClub);
    ASSERT_EQ(mc.exportResults.size(), 2u);
    EXPECT_EQ(mc.exportResults[0].path, keptMaster.getFullPathName());
    EXPECT_EQ(mc.exportResults[1].path, keptClub.getFullPathName());

    // Another tier: the master under the same name is another one and is asked about, alone; its Club
    // version is the same audio (a version renders at its own loudness) and goes where it was kept.
    mc.tierIndex = mc.tierIndex == 0 ? 1 : 0;
    newMaster(13);
    pressExport();
    ASSERT_TRUE(apptest::pumpUntil([] { return question() != nullptr; }, 60000));
    EXPECT_EQ(question()->getName(), "Replace another master?");
    EXPECT_TRUE(question()->getDescription().contains("ZOLT-My Song-WAV-Smart.wav in ")) << question()->getDescription();
    EXPECT_FALSE(question()->getDescription().contains("Club")) << question()->getDescription();
    // Replace by its click puts the new master in the first one's place.
    answer("Replace");
    waitForJob();
    ASSERT_FALSE(mc.jobFailed) << mc.statusText;
    EXPECT_EQ(apptest::fileNames(out).size(), 4u);
    const auto thirdMaster = bytesOf(master);
    EXPECT_FALSE(thirdMaster == firstMaster);
    EXPECT_FALSE(thirdMaster == secondMaster);
    EXPECT_TRUE(bytesOf(keptMaster) == secondMaster);
    EXPECT_TRUE(bytesOf(keptClub) == secondClub);
    EXPECT_TRUE(bytesOf(club) == firstClub);

    // A file changed by someone else since this session wrote it is asked about too.
    master.replaceWithText("changed elsewhere");
    mc.exportView->deliverClub = false;
    mc.exportView->updateExportText();
    pressExport();
    answer("Keep both");
    waitForJob();
    EXPECT_EQ(master.loadFileAsString(), "changed elsewhere");
    EXPECT_TRUE(bytesOf(out.getChildFile("ZOLT-My Song-WAV-Smart (3).wav")) == thirdMaster);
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
    uitest::savePng(questionOverWindow(mc), "export-question-over-window");
    uitest::savePng(uitest::snapshotOf(*question()), "export-question-one-file");
    answer("Keep both");
    waitForJob();
    EXPECT_EQ(master.loadFileAsString(), "delivered yesterday");
    EXPECT_EQ(mc.statusText, "Exported to " + out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav").getFullPathName());

    // The same master again goes where it was kept, without a word.
    const auto kept = out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav");
    mc.gotoView(1);
    ASSERT_TRUE(apptest::clickThroughWindow(mc.studioView->nextPill));
    uitest::pump(50);
    EXPECT_EQ(question(), nullptr);
    waitForJob();
    EXPECT_EQ(mc.statusText, "Exported to " + kept.getFullPathName());
    EXPECT_EQ(apptest::fileNames(out).size(), 2u);

    // With that file gone it asks again. Replace: the old file gives way; a second export of the same
    // master then asks nothing.
    ASSERT_TRUE(kept.deleteFile());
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
    EXPECT_EQ(apptest::fileNames(out), (std::vector<std::string> { "ZOLT-My Song-WAV-Smart.wav" }));
}

// A key pressed by habit never replaces another master: Return and Escape keep both, letters do nothing,
// and Replace never takes the keyboard focus. Only a click on Replace replaces. The keys reach the
// question through its own window, as the display sends them.
TEST_F(UiExportQuestion, OnlyAClickOnReplaceReplacesAnotherMaster)
{
    const juce::KeyPress returnKey(juce::KeyPress::returnKey), escapeKey(juce::KeyPress::escapeKey),
        tabKey(juce::KeyPress::tabKey), r('r', juce::ModifierKeys(), 'r'),
        shiftR('R', juce::ModifierKeys(juce::ModifierKeys::shiftModifier), 'R');
    struct Case {
        const char* name;
        std::vector<juce::KeyPress> keys;  // the last one answers; those before it leave the question open
        int width, height;                 // the window's size while it asks
    };
    const Case cases[] = {
        { "Return", { returnKey }, 1366, 768 },
        { "Escape", { escapeKey }, 1040, 720 },
        { "r and R, then Return", { r, shiftR, returnKey }, 1366, 768 },
        { "Tab, then Return", { tabKey, returnKey }, 1366, 768 },
        { "a click on Replace", {}, 1366, 768 },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage.resize(c.width, c.height);
        out = folder().getChildFile("out-" + juce::String(++n));
        mc.exportDir = out;
        const auto other = out.getChildFile("ZOLT-My Song-WAV-Smart.wav");
        const auto beside = out.getChildFile("ZOLT-My Song-WAV-Smart (2).wav");
        ASSERT_TRUE(out.createDirectory());
        ASSERT_TRUE(other.replaceWithText("delivered yesterday"));
        mc.gotoView(1);
        ASSERT_TRUE(apptest::clickThroughWindow(mc.studioView->nextPill));
        ASSERT_TRUE(apptest::pumpUntil([] { return question() != nullptr; }, 60000));
        // The dialog deletes itself once answered.
        juce::Component::SafePointer<juce::Button> replace = uitest::find<juce::Button>(
            *question(), [](juce::Button& b) { return b.getButtonText() == "Replace"; });
        ASSERT_NE(replace, nullptr);
        EXPECT_FALSE(replace->getWantsKeyboardFocus());
        if (n <= 2)
            uitest::savePng(questionOverWindow(mc), "export-question-over-window-" + juce::String(c.width) + "x"
                                                        + juce::String(c.height));
        if (c.keys.empty())
            answer("Replace");
        for (size_t k = 0; k < c.keys.size(); ++k) {
            ASSERT_NE(question(), nullptr) << k;
            auto* peer = question()->getPeer();
            ASSERT_NE(peer, nullptr);
            peer->handleKeyPress(c.keys[k]);
            uitest::pump(20);
            EXPECT_FALSE(replace != nullptr && replace->hasKeyboardFocus(true)) << k;
            if (k + 1 < c.keys.size()) {
                EXPECT_NE(question(), nullptr) << k;
                EXPECT_FALSE(mc.busy) << k;
            }
        }
        ASSERT_TRUE(apptest::pumpUntil([] { return question() == nullptr; }, 60000));
        waitForJob();
        ASSERT_FALSE(mc.jobFailed) << mc.statusText;
        if (c.keys.empty()) {
            EXPECT_NE(other.loadFileAsString(), "delivered yesterday");
            EXPECT_EQ(apptest::fileNames(out).size(), 1u);
        } else {
            EXPECT_EQ(other.loadFileAsString(), "delivered yesterday");
            EXPECT_GT(beside.getSize(), 44);
            EXPECT_EQ(mc.statusText, "Exported to " + beside.getFullPathName());
        }
    }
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

    // Another album master: asked with the same question, where Return keeps both and leaves the first
    // album's tracks as they were.
    albumOf(31);
    if (mc.albumPreview != nullptr)
        mc.albumPreview->setVisible(false);
    mc.gotoView(2);
    pressExport();
    ASSERT_TRUE(apptest::pumpUntil([] { return question() != nullptr; }, 60000));
    EXPECT_EQ(question()->getName(), "Replace other masters?");
    ASSERT_NE(question()->getPeer(), nullptr);
    question()->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    waitForJob();
    const auto names = apptest::fileNames(album);
    EXPECT_EQ(names.size(), 4u) << mc.statusText;
    EXPECT_TRUE(bytesOf(one) == firstOne);

    // The same album again: no question, and its tracks go where they were kept.
    pressExport();
    uitest::pump(50);
    EXPECT_EQ(question(), nullptr);
    waitForJob();
    EXPECT_EQ(apptest::fileNames(album), names) << mc.statusText;
    EXPECT_TRUE(bytesOf(one) == firstOne);
}
