// The reference panel and the live meter window on the virtual display: layout, texts, clicks,
// metering of generated signals, and snapshots to look at.
#include "app_test_support.h"
#include "signals.h"
#include "ui_harness.h"

#include "controller/MainComponent.h"
#include "controller/RefLibrary.h"
#include "ui/CommandCenter.h"
#include "controller/PreviewPlayer.h"
#include "float_buffers.h"
#include "ui/RefPanel.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <time.h>
#include <sys/resource.h>

namespace {

constexpr int kPanelW = 1280, kPanelH = 780;

MainComponent::RefTrack entry(const juce::String& name, double lufs)
{
    MainComponent::RefTrack t;
    t.name = name;
    t.path = "/music/" + name + ".wav";
    t.lufs = lufs;
    return t;
}

// Keeps the store out of the way of the other tests.
struct NoStore {
    NoStore() { refStoreFile().deleteFile(); }
    ~NoStore() { refStoreFile().deleteFile(); }
};

TEST(UiRefPanel, LayoutFollowsTheRowsAndPillsAreReused)
{
    NoStore noStore;
    MainComponent mc;
    mc.refs = { entry("One", -8.0), entry("Two", -10.5) };
    RefPanel panel(mc);
    panel.setSize(kPanelW, kPanelH);

    EXPECT_EQ(panel.wordmark.getBounds(), juce::Rectangle<int>(29, 17, 110, 28));
    EXPECT_EQ(panel.titleLabel.getX(), 29 + 62 + 16);
    EXPECT_EQ(panel.doneButton.getBounds(), juce::Rectangle<int>(1166, 14, 90, 34));
    EXPECT_EQ(panel.addButton.getBounds(), juce::Rectangle<int>(24, 70, 240, 42));
    EXPECT_EQ(panel.sourceRow, juce::Rectangle<int>(24, 160, 1232, 64));
    EXPECT_EQ(panel.sourceButton.getBounds(), juce::Rectangle<int>(1050, 174, 80, 36));
    ASSERT_EQ(panel.rowRects.size(), 2u);
    EXPECT_EQ(panel.rowRects[0], juce::Rectangle<int>(24, 234, 1232, 64));
    EXPECT_EQ(panel.rowRects[1], juce::Rectangle<int>(24, 308, 1232, 64));
    EXPECT_EQ(panel.removePills[1]->getBounds(), juce::Rectangle<int>(1140, 322, 100, 36));
    EXPECT_EQ(panel.chartArea, juce::Rectangle<int>(24, 416, 1232, 280));

    // A short panel puts the chart beside the list, its cards one above the other, and the list
    // takes the height.
    panel.setSize(kPanelW, 400);
    EXPECT_EQ(panel.rowRects[0], juce::Rectangle<int>(24, 234, 670, 64));
    EXPECT_EQ(panel.rowRects[1], juce::Rectangle<int>(24, 308, 670, 64));
    EXPECT_TRUE(panel.rowPills[1]->isVisible());
    EXPECT_FALSE(panel.listScrollBar.isVisible());
    EXPECT_TRUE(panel.chartStacked);
    EXPECT_EQ(panel.chartArea, juce::Rectangle<int>(728, 134, 528, 252));


    // Refreshing keeps the pills; a shorter library hides the spare ones.
    panel.setSize(kPanelW, kPanelH);
    auto* firstPill = panel.rowPills[0];
    for (int i = 0; i < 5; ++i)
        panel.refresh();
    EXPECT_EQ(panel.rowPills.size(), 2);
    EXPECT_EQ(panel.rowPills[0], firstPill);
    mc.refs.pop_back();
    panel.refresh();
    EXPECT_EQ(panel.rowPills.size(), 2);
    EXPECT_TRUE(panel.rowPills[0]->isVisible());
    EXPECT_FALSE(panel.rowPills[1]->isVisible());
    EXPECT_FALSE(panel.removePills[1]->isVisible());
    EXPECT_EQ(panel.rowRects.size(), 1u);

    // Under the list, the chart gives the rows what it has beyond its least height (146).
    for (const char* name : { "Two", "Three", "Four" })
        mc.refs.push_back(entry(name, -9.0));
    panel.refresh();
    panel.setSize(kPanelW, 724);
    EXPECT_FALSE(panel.chartStacked);
    EXPECT_EQ(panel.shownRows, 4);
    EXPECT_FALSE(panel.listScrollBar.isVisible());
    EXPECT_EQ(panel.chartArea, juce::Rectangle<int>(24, 564, 1232, 146));
}

TEST(UiRefPanel, ManyReferencesScrollAndTheChartStays)
{
    NoStore noStore;
    MainComponent mc;
    for (int i = 0; i < 9; ++i)
        mc.refs.push_back(entry("Ref " + juce::String(i + 1), -9.0 - i));
    RefPanel panel(mc);
    uitest::Stage stage(panel, kPanelW, kPanelH);
    // The chart stands beside the list, which takes the panel's height.
    EXPECT_TRUE(panel.chartStacked);
    EXPECT_EQ(panel.chartArea.getHeight(), 414);
    EXPECT_EQ(panel.shownRows, 7);
    EXPECT_TRUE(panel.listScrollBar.isVisible());
    ASSERT_EQ(panel.rowRects.size(), 9u);
    EXPECT_FALSE(panel.rowRects[0].isEmpty());
    EXPECT_TRUE(panel.rowRects[8].isEmpty());
    EXPECT_LT(panel.listScrollBar.getRight(), panel.chartArea.getX());
    EXPECT_LE(panel.rowRects[static_cast<size_t>(panel.shownRows - 1)].getBottom(), panel.getHeight());

    // The wheel brings the last reference into view; its Remove pill then works.
    const auto inTheList = panel.rowRects[0].getCentre().toFloat();
    for (int i = 0; i < 10; ++i)
        stage.wheel(inTheList, -1.0f);
    ASSERT_FALSE(panel.rowRects[8].isEmpty());
    EXPECT_TRUE(panel.rowRects[0].isEmpty());
    EXPECT_TRUE(panel.removePills[8]->isVisible());
    EXPECT_EQ(panel.chartArea.getHeight(), 414);
    stage.save("ref-panel-scrolled");
    stage.click(panel.removePills[8]->getBounds().getCentre().toFloat());
    EXPECT_EQ(mc.refs.size(), 8u);
    EXPECT_EQ(mc.refs.back().name, "Ref 8");
}

TEST(UiRefPanel, ChartShowsDashUntilACompareRanAndThenSignedDeltas)
{
    NoStore noStore;
    MainComponent mc;
    mc.refs = { entry("One", -8.0) };
    RefPanel panel(mc);

    struct Expect {
        const char* value;
        const char* verdict;
    };
    const auto check = [&](const char* label, const Expect (&expected)[3]) {
        SCOPED_TRACE(label);
        for (int band = 0; band < 3; ++band) {
            const auto view = panel.bandView(band);
            EXPECT_EQ(view.value, expected[band].value) << band;
            EXPECT_EQ(view.verdict, expected[band].verdict) << band;
        }
    };

    check("none selected", { { "-", "Pick a reference to compare" }, { "-", "Pick a reference to compare" },
                             { "-", "Pick a reference to compare" } });
    mc.selectedRef = 0;
    check("selected before a master", { { "-", "Master a track first" }, { "-", "Master a track first" },
                                         { "-", "Master a track first" } });
    mc.hasPreview = true;
    check("compare not run yet", { { "-", "Comparing..." }, { "-", "Comparing..." }, { "-", "Comparing..." } });

    mc.refComparedIndex = 0;
    const double cases[][3] = { { 2.5, 0.4, -8.0 }, { 0.0, -0.5, 0.51 } };
    mc.refBandDeltaDb[0] = cases[0][0];
    mc.refBandDeltaDb[1] = cases[0][1];
    mc.refBandDeltaDb[2] = cases[0][2];
    check("deltas", { { "+2.5 dB", "Master has more" }, { "+0.4 dB", "Close match" }, { "-8.0 dB", "Master has less" } });
    mc.refBandDeltaDb[0] = cases[1][0];
    mc.refBandDeltaDb[1] = cases[1][1];
    mc.refBandDeltaDb[2] = cases[1][2];
    check("edges", { { "+0.0 dB", "Close match" }, { "-0.5 dB", "Close match" }, { "+0.5 dB", "Master has more" } });
}

TEST(UiRefPanel, ClicksSelectAndRemoveAndLightTheRightPill)
{
    NoStore noStore;
    MainComponent mc;
    mc.refs = { entry("One", -8.0), entry("Two", -10.5), entry("Three", -12.0) };
    RefPanel panel(mc);
    uitest::Stage stage(panel, kPanelW, kPanelH);
    const auto centreOf = [](juce::Component& c) { return c.getBounds().getCentre().toFloat(); };

    stage.click(centreOf(*panel.rowPills[1]));
    EXPECT_EQ(mc.selectedRef, 1);
    panel.refresh();  // what the controller's refresh does while the panel is shown
    EXPECT_FALSE(panel.sourceButton.lit);
    EXPECT_TRUE(panel.rowPills[1]->lit);
    EXPECT_FALSE(panel.rowPills[0]->lit);

    stage.click(centreOf(*panel.removePills[1]));
    EXPECT_EQ(mc.selectedRef, -1);
    ASSERT_EQ(mc.refs.size(), 2u);
    EXPECT_EQ(mc.refs[1].name, "Three");
    panel.refresh();
    EXPECT_TRUE(panel.sourceButton.lit);
    EXPECT_FALSE(panel.rowPills[1]->lit);
    EXPECT_FALSE(panel.rowPills[2]->isVisible());

    bool closed = false;
    panel.onClose = [&] { closed = true; };
    stage.click(centreOf(panel.doneButton));
    EXPECT_TRUE(closed);
}

TEST(UiRefPanel, ControllerTogglesThePanel)
{
    NoStore noStore;
    MainComponent mc;
    EXPECT_FALSE(mc.referenceOpen());
    mc.toggleReference();
    ASSERT_NE(mc.refPanel, nullptr);
    EXPECT_TRUE(mc.referenceOpen());
    const int before = mc.refreshCount;
    mc.selectReference(-1);
    EXPECT_GT(mc.refreshCount, before);
    {
        uitest::Stage stage(mc, 1280, 860);
        EXPECT_EQ(mc.refPanel->getBounds(), mc.homeView->getBounds());  // the views' area
        EXPECT_FALSE(mc.refPanel->getBounds().isEmpty());
        stage.save("refs-panel-in-window");
    }
    // Switching views leaves the open panel in front.
    for (int view : { 2, 1, 0 }) {
        mc.gotoView(view);
        EXPECT_GT(mc.getIndexOfChildComponent(mc.refPanel.get()), mc.getIndexOfChildComponent(mc.homeView.get()));
        EXPECT_GT(mc.getIndexOfChildComponent(mc.refPanel.get()), mc.getIndexOfChildComponent(mc.studioView.get()));
        EXPECT_GT(mc.getIndexOfChildComponent(mc.refPanel.get()), mc.getIndexOfChildComponent(mc.exportView.get()));
    }
    mc.refPanel->onClose();
    EXPECT_FALSE(mc.referenceOpen());
    mc.toggleReference();
    mc.toggleReference();
    EXPECT_FALSE(mc.referenceOpen());
}

TEST(UiRefPanel, Snapshots)
{
    NoStore noStore;
    MainComponent mc;
    RefPanel panel(mc);
    uitest::Stage stage(panel, kPanelW, kPanelH);
    stage.save("refs-panel-empty");

    mc.refs = { entry("Midnight City", -8.1), entry("Unmeasured Song", std::numeric_limits<double>::quiet_NaN()),
                entry("A very long reference title that runs on and on until it meets the pills at the right "
                      "end of the row and beyond, so it has to be cut short with an ellipsis somewhere",
                      -11.4) };
    mc.hasPreview = true;
    mc.selectedRef = 0;
    mc.refComparedIndex = 0;
    mc.refBandDeltaDb[0] = 2.5;
    mc.refBandDeltaDb[1] = 0.4;
    mc.refBandDeltaDb[2] = -8.0;
    panel.refresh();
    stage.save("refs-panel-compared");

    mc.selectedRef = 2;
    mc.refTaskRunning = true;
    mc.refActivity = "Analysing \"A very long reference title\"...";
    mc.refProgress = 0.45;
    panel.refresh();
    stage.save("refs-panel-analysing");

    mc.refTaskRunning = false;
    mc.selectedRef = -1;
    mc.refStatus = "Not added: \"room tone\" is silent or too short to measure its loudness.";
    panel.refresh();
    stage.save("refs-panel-refused");
}

// --- the live meter window ---

// Pushes `seconds` of the signal into the engine in 512-frame blocks.
void feed(MeterEngine& engine, const mastering::AudioBuffer& stereo, bool invertRight)
{
    const auto left = testsig::channelOf(stereo, 0);
    auto right = testsig::channelOf(stereo, stereo.channels > 1 ? 1 : 0);
    if (invertRight)
        for (double& v : right)
            v = -v;
    std::vector<float> l(512), r(512);
    for (size_t at = 0; at < left.size(); at += 512) {
        const size_t n = std::min<size_t>(512, left.size() - at);
        for (size_t i = 0; i < n; ++i) {
            l[i] = static_cast<float>(left[at + i]);
            r[i] = static_cast<float>(right[at + i]);
        }
        const float* channels[2] = { l.data(), r.data() };
        engine.pushAudio(channels, 2, static_cast<int>(n));
    }
}

struct MeterFixture {
    MeterEngine engine;
    CommandCenter view { engine };
    bool playing = true;

    MeterFixture()
    {
        view.isPlaying = [this] { return playing; };
        view.hasMaster = [] { return true; };
        view.setSize(CommandCenterWindow::kDefaultWidth, CommandCenterWindow::kDefaultHeight);
    }

    // Paints `frames` frames, as the timer would.
    void frames(int count)
    {
        juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g(image);
        for (int i = 0; i < count; ++i)
            view.paintEntireComponent(g, false);
    }

    // Centre frequency of the loudest display point.
    double spectrumPeakHz() const
    {
        const auto& s = view.spectrumSmooth;
        const auto peak = std::max_element(s.begin(), s.end()) - s.begin();
        const double lo = std::log10(20.0), span = std::log10(0.5 * engine.sampleRateHz()) - lo;
        return std::pow(10.0, lo + (static_cast<double>(peak) + 0.5) * span / static_cast<double>(s.size()));
    }
};

TEST(UiMeterWindow, BeforeAnyAudioTheTilesShowDashesAndTheButtonAsksForAMaster)
{
    MeterFixture f;
    f.view.hasMaster = [] { return false; };
    f.view.timerCallback();
    f.frames(1);
    EXPECT_EQ(f.view.playButton.getButtonText(), "Master a track first");
    EXPECT_FALSE(f.view.playButton.isEnabled());
    EXPECT_EQ(f.view.tiles[0].value, "-");
    EXPECT_EQ(f.view.tiles[1].value, "-");
    EXPECT_EQ(f.view.tiles[2].value, "-14.0");
    EXPECT_EQ(f.view.tiles[3].value, "-");
    EXPECT_EQ(f.view.gonioFooter, "Mean correlation  -");

    f.view.hasMaster = [] { return true; };
    f.view.timerCallback();
    EXPECT_EQ(f.view.playButton.getButtonText(), "Pause");
    f.playing = false;
    f.view.timerCallback();
    EXPECT_EQ(f.view.playButton.getButtonText(), "Play master");
    EXPECT_TRUE(f.view.playButton.isEnabled());
}

TEST(UiMeterWindow, MetersFollowAGeneratedSine)
{
    struct Case {
        const char* label;
        double amplitude;
        bool invert;
        const char* correlation;
        const char* verdict;
        bool signal;
    };
    const Case cases[] = {
        { "identical", 0.2, false, "+1.00", "mono-safe", true },
        { "inverted", 0.2, true, "-1.00", "check mono", true },
        { "silent", 0.0, false, "+0.00", "check mono", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MeterFixture f;
        f.engine.prepare(2, 48000);
        const auto sine = testsig::sine(1000.0, c.amplitude, 4.0, 48000);
        feed(f.engine, sine, c.invert);
        f.frames(12);

        std::vector<MeterEngine::LoudPoint> history(MeterEngine::kHistorySize);
        const int n = f.engine.historyCopy(history.data(), MeterEngine::kHistorySize);
        EXPECT_NEAR(n, 80, 1);  // one point per 50 ms
        EXPECT_EQ(f.view.tiles[3].value, c.correlation);
        EXPECT_EQ(f.view.tiles[3].unit, c.verdict);
        if (c.signal) {
            const double lufs = mastering::integratedLoudness(sine);
            EXPECT_NEAR(f.view.tiles[1].value.getDoubleValue(), lufs, 0.3);
            EXPECT_NEAR(f.view.tiles[0].value.getDoubleValue(), lufs, 0.3);
            EXPECT_TRUE(f.view.tiles[1].unit.endsWith(" vs target"));
            EXPECT_TRUE(f.view.gonioFooter.startsWith("Mean correlation  " + juce::String(c.invert ? "-" : "+")));
            // The spectrum reads the mid signal, which an inverted right channel cancels.
            if (c.invert) {
                EXPECT_EQ(*std::max_element(f.view.spectrumSmooth.begin(), f.view.spectrumSmooth.end()), -100.0f);
            } else {
                EXPECT_NEAR(f.spectrumPeakHz(), 1000.0, 60.0);  // the display bands are a semitone wide
            }
        } else {
            EXPECT_EQ(f.view.tiles[0].value, "-");
            EXPECT_EQ(f.view.tiles[1].unit, "LUFS");
            EXPECT_EQ(f.view.gonioFooter, "Mean correlation  -");
            for (float s : f.view.spectrumSmooth)
                EXPECT_EQ(s, -100.0f);
        }
    }
}

TEST(UiMeterWindow, LayoutAtTheDefaultSizeAndWhenSqueezed)
{
    const auto l = CommandCenter::layoutFor(1120, 720);
    EXPECT_EQ(l.tiles[0], juce::Rectangle<int>(24, 70, 257, 96));
    EXPECT_EQ(l.tiles[3], juce::Rectangle<int>(24 + 3 * 271, 70, 1072 - 3 * 257 - 42, 96));
    EXPECT_EQ(l.loudness, juce::Rectangle<int>(24, 182, 1072, 260));
    EXPECT_EQ(l.gonio, juce::Rectangle<int>(24, 458, 284, 244));  // 244 + 40 wide
    EXPECT_EQ(l.spectrum, juce::Rectangle<int>(324, 458, 772, 244));

    const auto tiny = CommandCenter::layoutFor(40, 90);
    for (const auto& r : { tiny.loudness, tiny.gonio, tiny.spectrum }) {
        EXPECT_GE(r.getWidth(), 0);
        EXPECT_GE(r.getHeight(), 0);
    }
    MeterFixture f;
    f.view.setSize(40, 90);
    f.frames(2);
    EXPECT_EQ(f.view.spectrumSmooth.size(), 2u);
}

TEST(UiMeterWindow, ControllerOpensWithTheTargetAndClosesThroughTheCloseButton)
{
    NoStore noStore;
    MainComponent mc;
    mc.toggleCommandCenter();
    ASSERT_TRUE(mc.commandCenterOpen());
    EXPECT_EQ(mc.commandCenter->center.targetLufs, -14.0);
    EXPECT_EQ(mc.commandCenter->getName(), "ZOLT Command Center");
    EXPECT_EQ(mc.commandCenter->center.playButton.getButtonText(), "Master a track first");
    mc.toggleCommandCenter();
    EXPECT_FALSE(mc.commandCenterOpen());

    mc.report.valid = true;
    mc.report.targetLufs = -11;
    mc.toggleCommandCenter();
    EXPECT_EQ(mc.commandCenter->center.targetLufs, -11.0);
    mc.commandCenter->closeButtonPressed();
    EXPECT_TRUE(mc.commandCenterOpen());  // deleted after the handler returned
    EXPECT_TRUE(apptest::pumpUntil([&] { return !mc.commandCenterOpen(); }, 60000));
    mc.toggleCommandCenter();
    EXPECT_TRUE(mc.commandCenterOpen());

    // Closed through its button, then closed and opened again from the menu before the posted
    // deletion runs: the deletion leaves the newer window alone.
    mc.commandCenter->closeButtonPressed();
    mc.toggleCommandCenter();
    EXPECT_FALSE(mc.commandCenterOpen());
    mc.toggleCommandCenter();
    ASSERT_TRUE(mc.commandCenterOpen());
    const juce::Component::SafePointer<CommandCenterWindow> newer(mc.commandCenter.get());
    uitest::pump(100);
    ASSERT_NE(newer.getComponent(), nullptr);
    EXPECT_EQ(mc.commandCenter.get(), newer.getComponent());
    EXPECT_TRUE(newer->isOnDesktop());
    // Its own close still deletes it.
    newer->closeButtonPressed();
    EXPECT_TRUE(apptest::pumpUntil([&] { return !mc.commandCenterOpen(); }, 60000));
    EXPECT_EQ(newer.getComponent(), nullptr);
}

// Nothing playing and nothing changing: once the spectrum has come to rest the window asks for no frame;
// a new block, a new target or a new playback level asks for one again.
TEST(UiMeterWindow, NothingPlayingAndNothingChangingRepaintsNothing)
{
    MeterFixture f;
    f.playing = false;
    f.engine.prepare(2, 44100);
    feed(f.engine, testsig::music(3.0, 44100), false);
    uitest::Stage stage(f.view, CommandCenterWindow::kDefaultWidth, CommandCenterWindow::kDefaultHeight);
    // The spectrum falls toward the last levels over a few dozen frames, then rests.
    ASSERT_TRUE(apptest::pumpUntil([&] { return f.view.spectrumSettled; }, 60000));
    uitest::pump(100);
    const int asked = f.view.repaintsAsked;
    apptest::pumpFor(2000);  // about 48 ticks
    EXPECT_EQ(f.view.repaintsAsked, asked);

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        { "a block", [&] { feed(f.engine, testsig::sine(1000.0, 0.2, 0.02, 44100), false); } },
        { "the target", [&] { f.view.targetLufs = -9.0; } },
        { "the playback level", [&] { f.engine.playbackGain = 0.5f; } },
        { "playing", [&] { f.playing = true; } },
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const int before = f.view.repaintsAsked;
        c.make();
        EXPECT_TRUE(apptest::pumpUntil([&] { return f.view.repaintsAsked > before; }, 60000));
    }
}

// How what is heard differs from what the meters read, said beside the title.
TEST(UiMeterWindow, TheHeaderSaysWhenTheMetersReadAnotherLevelThanIsHeard)
{
    struct Case {
        float gain;
        const char* note;
    };
    const Case cases[] = {
        { 1.0f, "" },
        { 1.004f, "" },
        { 0.316228f, "Meters read the file level; you hear it 10.0 dB quieter" },
        { 1.122f, "Meters read the file level; you hear it 1.0 dB louder" },
        { 0.0f, "Meters read the file level; playback is muted" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandCenter::levelNoteFor(c.gain), c.note) << c.gain;

    // The player tells the meters what the device gets: the master of a quiet source 10 dB under its file
    // at 0 dB volume, 16 dB under at -6 dB, the source alone 6 dB under, nothing at no volume.
    PreviewPlayer player;
    const auto side = [](float peak) {
        return apptest::makeBuffer(2, 4410, [peak](int, int i) { return (i / 10) % 2 == 0 ? peak : -peak; });
    };
    // A gap of 10 dB more than the source's 6 dB of headroom.
    player.load(side(0.5f), side(0.9f), static_cast<float>(2.0 * std::pow(10.0, 10.0 / 20.0)), 1.0f, 44100);
    EXPECT_NEAR(player.bLoweredDb(), 10.0, 0.01);
    EXPECT_NEAR(20.0 * std::log10(player.meters.playbackGain.load()), -10.0, 0.01);
    player.setVolume(0.501187f);
    EXPECT_NEAR(20.0 * std::log10(player.meters.playbackGain.load()), -16.0, 0.01);
    player.setPremaster(true);
    EXPECT_NEAR(20.0 * std::log10(player.meters.playbackGain.load()), -6.0, 0.01);
    player.setVolume(0.0f);
    EXPECT_EQ(player.meters.playbackGain.load(), 0.0f);

    MeterFixture f;
    f.engine.prepare(2, 44100);
    f.view.targetLufs = -11.0;
    auto music = testsig::music(30.0, 44100);
    testsig::gainDb(music, 8.0);
    feed(f.engine, music, false);
    f.engine.playbackGain = 0.316228f;
    for (const auto& [width, height] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
        f.view.setSize(width, height);
        f.frames(24);
        uitest::Stage stage(f.view, width, height);
        stage.save("meter-window-level-note-" + juce::String(width) + "x" + juce::String(height));
        EXPECT_EQ(f.view.levelNote, "Meters read the file level; you hear it 10.0 dB quieter");
    }
}

}  // namespace

namespace juce {
// The application's message loop runs on this: it waits for the next event and handles it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

// Runs the message loop for `ms` milliseconds as the application runs it, asleep between events (the
// tests' pump looks for messages every millisecond, which costs a few per cent of a core by itself).
// Returns the wall time that passed, in seconds.
double runLikeTheApplication(int ms)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // A message that is due at the end wakes the loop however quiet the windows are.
    bool due = false;
    juce::Timer::callAfterDelay(ms, [&due] { due = true; });
    while (!due)
        juce::dispatchNextMessageOnSystemQueue(false);
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

// The meter window with nothing playing, in the application's own loop, behind the main window and in front of
// it: once the spectrum has come to rest it asks for no frame and polls only at its resting rate, so that it costs
// next to nothing. The processor time of the process, with the main window alone and with the meter window open, is
// printed for the record.
TEST(UiMeterWindow, OpenAndIdleItAsksForNoFrameAndPollsAtItsRestingRateSlow)
{
    NoStore noStore;
    MainComponent mc;
    uitest::Stage stage(mc, 1366, 768);
    auto data = std::make_shared<MainComponent::PreviewData>();
    data->master = holdAudio(testsig::music(4.0, 44100));
    data->gainA = 2.0f;
    data->report.valid = true;
    data->report.targetLufs = -11.0;
    mc.sourceAudio = holdAudio(testsig::music(4.0, 44100));
    mc.gotoView(1);
    mc.setBusy(true, "Mastering...");
    mc.applyPreviewDone(data);
    stage.moveTo({ 2, 2 });

    const auto cpuSeconds = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
    };
    constexpr int kIdleMs = 10000;
    // Runs the loop idle and prints the processor time it took; returns the wall time in seconds.
    const auto idle = [&](const char* what) {
        const double before = cpuSeconds();
        const double wall = runLikeTheApplication(kIdleMs);
        std::printf("[ idle     ] %s, a master bound, nothing playing: %.2f %% of a core over %.1f s\n", what,
                    100.0 * (cpuSeconds() - before) / wall, wall);
        return wall;
    };
    apptest::pumpFor(1000);
    idle("main window alone");

    mc.toggleCommandCenter();
    ASSERT_TRUE(mc.commandCenterOpen());
    auto& center = mc.commandCenter->center;
    // As after playback: the meters hold the last seconds played.
    feed(mc.player.meters, testsig::music(3.0, 44100), false);
    for (const bool meterWindowInFront : { false, true }) {
        SCOPED_TRACE(meterWindowInFront ? "meter window in front" : "meter window behind");
        if (meterWindowInFront)
            mc.commandCenter->toFront(true);
        else
            mc.getTopLevelComponent()->toFront(true);
        ASSERT_TRUE(apptest::pumpUntil([&] { return center.spectrumSettled; }, 60000));
        apptest::pumpFor(1000);  // the poll slows on its first tick at rest
        const int asked = center.repaintsAsked, ticks = center.ticks;
        const double wall = idle(meterWindowInFront ? "meter window in front" : "meter window behind");
        EXPECT_EQ(center.repaintsAsked, asked);
        // A busy machine runs fewer ticks, never more.
        EXPECT_LE(center.ticks - ticks, static_cast<int>(wall * CommandCenter::kIdleTimerHz) + 2);
        EXPECT_GT(center.ticks, ticks);
    }
}

TEST(UiMeterWindow, SnapshotsAndFrameCost)
{
    MeterFixture f;
    f.engine.prepare(2, 44100);
    f.view.targetLufs = -11.0;
    // Music whose loudness moves around the target, so both curves are drawn in full.
    auto music = testsig::music(30.0, 44100);
    testsig::gainDb(music, 8.0);
    feed(f.engine, music, false);
    f.frames(24);
    uitest::Stage stage(f.view, CommandCenterWindow::kDefaultWidth, CommandCenterWindow::kDefaultHeight);
    stage.save("refs-meter-window-music");

    MeterFixture quiet;
    quiet.view.hasMaster = [] { return false; };
    quiet.view.timerCallback();
    uitest::Stage quietStage(quiet.view, CommandCenterWindow::kDefaultWidth, CommandCenterWindow::kDefaultHeight);
    quietStage.save("refs-meter-window-empty");

    // Frame cost at the default size: the copies, the spectrum and the paint of the whole view with
    // its children into an opaque image, as the window's software renderer draws a frame (the
    // display's blit not included). Wall and thread CPU time are reported, never asserted.
    constexpr int kFrames = 96;
    juce::Image image(juce::Image::RGB, f.view.getWidth(), f.view.getHeight(), true);
    juce::Graphics g(image);
    f.view.paintEntireComponent(g, false);
    const auto cpuMs = [] {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuMs();
    for (int i = 0; i < kFrames; ++i)
        f.view.paintEntireComponent(g, false);
    const double cpu = (cpuMs() - c0) / kFrames;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kFrames;
    std::printf("meter window frame at %dx%d: %.2f ms wall, %.2f ms CPU\n", f.view.getWidth(), f.view.getHeight(), wall,
                cpu);
    RecordProperty("frameMsWall", juce::String(wall, 3).toStdString());
    RecordProperty("frameMsCpu", juce::String(cpu, 3).toStdString());
}

}  // namespace
