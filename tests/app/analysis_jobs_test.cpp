// Listen, the resonance scan and the tonal-profile jobs of the controller, without a window.
#include "app_test_support.h"
#include "headless_fixtures.h"
#include "main_window_support.h"
#include "signals.h"
#include "tempdir.h"

#include "app/HeadlessSupport.h"
#include "controller/AnalysisJobs.h"
#include "controller/MainComponent.h"
#include "engine/check.h"
#include "engine/profiles.h"
#include "ui/ListenPanel.h"
#include "ui/MasterCheckPanel.h"
#include "ui/NeonUI.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <thread>
#include <typeinfo>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// JUCE's File wants an absolute path, so callers pass paths built on the temporary directory.
juce::File fileOf(const std::filesystem::path& path)
{
    return juce::File(path.string());
}

// One fixed Listen result shared by each row of the tier table, so the expected numbers follow
// from the tier and the loudness targets alone. The Smart Bass amount of 0.8 is what the factors
// in the table multiply.
mastering::ListenResult recommendation()
{
    mastering::ListenResult r;
    r.smartBass = true;
    r.smartBassAmount = 0.8;
    r.smartBassThresholdDb = -14;  // clamped to -12
    r.repairIntensity = 0.5;
    r.tameBoom = true;
    r.tameBoomAmount = 1.0;
    r.tameHarshness = true;
    // Reaches clubLufs in the tier 2 rows; the other tiers are expected to keep the value they
    // had.
    r.cleanCeilingLufs = -10.5;
    return r;
}

TEST(ListenJobs, ApplyScalesTheRecommendationByTier)
{
    // At tier 2 the factor follows clubBefore, at tier 3 it follows smart. The first tier 2 row
    // sets smart to -14 and still expects 0.5, so a mix-up of the two targets shows.
    struct Case {
        int tier;
        double clubBefore, smart;
        bool smartBass;
        double bassTame;
        double clubAfter;
    };
    // The factors lie on a line, 0.25 + (target + 12) x 0.125: -12 gives 0.25, -9 gives 0.625, -6
    // gives 1 and -14 gives 0, where Smart Bass stays off. bassTame is 0.8 times that. At tier 2
    // the factor must be taken before the club target is overwritten: computed from the new -10.5
    // it would be 0.4375, and bassTame 0.35 instead of 0.5.
    const Case cases[] = {
        { 0, -9, -9, false, 0.0, -9 },      // Low: never Smart Bass
        { 1, -9, -9, true, 0.3, -9 },       // Mid: 0.8 x 0.375
        { 2, -9, -14, true, 0.5, -10.5 },   // High: factor 0.625, club takes the clean ceiling
        { 2, -12, -9, true, 0.2, -10.5 },   // factor 0.25
        { 2, -6, -9, true, 0.8, -10.5 },    // factor 1
        { 3, -7, -9, true, 0.5, -7 },       // Smart at the track's -9: 0.625, club untouched
        { 3, -7, -11, true, 0.3, -7 },      // Smart at -11: 0.375
        { 3, -7, -14, false, 0.0, -7 },     // Smart at -14: as Low
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tier);
        SCOPED_TRACE(c.clubBefore);
        SCOPED_TRACE(c.smart);
        // A new controller for each row, because applying changes clubLufs and the switches that
        // the next row starts from.
        MainComponent mc;
        mc.tierIndex = c.tier;
        mc.clubLufs = c.clubBefore;
        mc.smartTargetLufs = c.smart;
        mc.listenResult = recommendation();
        // The result is already filled in here, so it is the hasListen flag, not an empty result,
        // that holds Apply back.
        mc.applyListenConfig();  // no Listen result yet: nothing
        EXPECT_FALSE(mc.smartBass);
        EXPECT_FALSE(mc.tameBoom);
        EXPECT_EQ(mc.clubLufs, c.clubBefore);

        mc.hasListen = true;
        // The preset and the repair selection get recognisable values before Apply, so that the
        // checks below can tell that Apply left the user's own choices alone.
        mc.presetIndex = 6;
        mc.repairSelected = { 440.0 };
        mc.applyListenConfig();
        EXPECT_EQ(mc.smartBass, c.smartBass);
        // Compared with a tolerance because products such as 0.8 x 0.375 are not exact in binary
        // floating point.
        EXPECT_NEAR(mc.bassTame, c.bassTame, 1e-12);
        // The threshold is copied, clamped from -14, in every row, including those where Smart
        // Bass itself stays off.
        EXPECT_EQ(mc.engageDb, -12);
        EXPECT_TRUE(mc.tameBoom);
        EXPECT_EQ(mc.boomAmount, 1.0);
        EXPECT_TRUE(mc.multiband);
        EXPECT_EQ(mc.repairIntensity, 0.5);
        EXPECT_EQ(mc.clubLufs, c.clubAfter);
        EXPECT_EQ(mc.tierIndex, c.tier);
        EXPECT_EQ(mc.presetIndex, 6);
        EXPECT_EQ(mc.repairSelected, std::set<double>{ 440.0 });
    }

    // The clamp leaves the three clean ceilings unchanged; others are held to -12..-6.
    for (double ceiling : { -9.0, -10.5, -11.5, -20.0, -3.0 }) {
        MainComponent mc;
        mc.tierIndex = 2;
        mc.hasListen = true;
        // The rest of the result keeps its defaults, so the ceiling alone decides clubLufs: -20
        // ends at -12, -3 ends at -6, and -11.5 passes through.
        mc.listenResult.cleanCeilingLufs = ceiling;
        mc.applyListenConfig();
        EXPECT_EQ(mc.clubLufs, std::clamp(ceiling, -12.0, -6.0));
    }
}

// Drives Listen from a fresh load to the open panel, then through the panel's callbacks, and last
// through a cancel. The job hands its result over through the message loop, so each outcome is
// read after pumping until busy clears.
TEST(ListenJobs, FreshLoadListensAndOpensThePanel)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "song.wav", testsig::music(2.0, 44100, 2), 24);
    MainComponent mc;
    mc.runListen();  // no track
    EXPECT_FALSE(mc.busy);

    // The second argument asks for Listen right after the load; the tests that want a quiet
    // controller pass false. busy is set by the time the call returns, which is what the next
    // check relies on.
    mc.loadTrackFile(fileOf(dir / "song.wav"), true);
    EXPECT_TRUE(mc.busy);
    EXPECT_EQ(mc.busyLabel, "Listening...");
    mc.runListen();  // a job runs: ignored
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    EXPECT_TRUE(mc.hasListen);
    EXPECT_TRUE(mc.busyLabel.isEmpty());
    EXPECT_TRUE(mc.statusText.isEmpty());
    ASSERT_NE(mc.listenPanel, nullptr);
    EXPECT_TRUE(mc.listenPanel->isVisible());
    // The panel fills the window below a strip of 34 and above a bar of 64: 860 - 34 - 64 = 762. A
    // change to either height or to the default window size changes this number.
    EXPECT_EQ(mc.listenPanel->getBounds(), juce::Rectangle<int>(0, 34, 1280, 762));
    EXPECT_EQ(mc.listenPanel->summaryLabel.getText(), listenpanel::summaryText(mc.listenResult));

    // Apply copies the verdict and hides the panel; Close only hides it.
    mc.tierIndex = 1;
    // Calls the panel's callback directly instead of clicking, so this tests the wiring between
    // panel and controller and not the button's place.
    mc.listenPanel->onApply();
    EXPECT_FALSE(mc.listenPanel->isVisible());
    EXPECT_EQ(mc.multiband, mc.listenResult.tameHarshness);
    mc.openListenPanel();
    EXPECT_TRUE(mc.listenPanel->isVisible());
    mc.listenPanel->onClose();
    EXPECT_FALSE(mc.listenPanel->isVisible());

    // Cancel while Listen runs: the result is dropped.
    mc.hasListen = false;
    // hasListen was cleared just before, so a result that slipped through the cancel would set it
    // again and be caught below.
    mc.runListen();
    // Set before the loop is pumped again, so the controller sees the request before it can finish
    // the job.
    mc.cancelRequested = true;
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    EXPECT_EQ(mc.statusText, "Canceled");
    EXPECT_FALSE(mc.hasListen);
    // The panel was closed above, and a canceled run must not open it again.
    EXPECT_FALSE(mc.listenPanel->isVisible());
}

// Checks that Listen's advice agrees with what follows from it: the number of resonances it
// reports must be the number the repair scan finds, and the bass control it advises must be on
// after Apply.
TEST(ListenJobs, ListenSaysWhatApplyAndTheScanThenDo)
{
    // Noise, three whistles and a sparse, very transient kick that does not tower over the mix.
    constexpr int kRate = 44100;
    auto track = testsig::noise(0.15, 4.0, kRate, 2, 3);
    // Three steady tones at 700, 2100 and 5300 Hz; the count of 3 expected further down comes from
    // here.
    const auto whistles = testsig::sines({ { 700, 0.03, 0 }, { 2100, 0.03, 0 }, { 5300, 0.02, 0 } }, 4.0, kRate, 2);
    for (size_t f = 0; f < track.frames(); ++f) {
        // Time since the last kick: the remainder restarts at 0, 1.5 and 3 s, so the four seconds
        // hold three kicks.
        const double t = std::fmod(static_cast<double>(f) / kRate, 1.5);
        // A 50 Hz sine that decays with a time constant of 20 ms: after 100 ms it is down to
        // exp(-5), under 1 % of its start. That makes it short against the 1.5 s between kicks.
        const double kick = 0.25 * std::exp(-t / 0.02) * std::sin(2 * std::numbers::pi * 50 * t);
        // Samples are interleaved, so frame f of channel c is at 2 * f + c. The kick is the same
        // in both channels, and the tones must be as long as the noise because the noise's frame
        // count bounds the loop.
        for (size_t c = 0; c < 2; ++c)
            track.samples[2 * f + c] += whistles.samples[2 * f + c] + kick;
    }
    testsig::TempDir dir;
    headless::writeWav(dir / "ringing.wav", track, 24);

    MainComponent mc;
    mc.loadTrackFile(fileOf(dir / "ringing.wav"), true);
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    ASSERT_TRUE(mc.hasListen);
    // These point into mc.listenResult.issues and are read again after Apply and the scan, so
    // nothing in between may start another Listen or change that list.
    const mastering::ListenIssue* resonances = nullptr;
    const mastering::ListenIssue* transient = nullptr;
    for (const auto& issue : mc.listenResult.issues) {
        if (issue.id == "resonances")
            resonances = &issue;
        if (issue.id == "transient_bass")
            transient = &issue;
    }
    // Asserted, not just expected, because both pointers must exist before the value is read
    // below.
    ASSERT_NE(resonances, nullptr);
    ASSERT_NE(transient, nullptr);
    EXPECT_EQ(resonances->value, 3);
    // The pictures at two window sizes are for looking at; no check reads them. The panel is
    // opened again after each resize so that it takes the new size.
    for (const auto& [w, h] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
        mc.setSize(w, h);
        mc.openListenPanel();
        uitest::savePng(uitest::snapshotOf(*mc.listenPanel), "listen-resonances-" + juce::String(w));
    }

    // Apply at Mid: the lookahead bass control it advises is on, and the scan finds as many as Listen said.
    mc.tierIndex = 1;
    // Apply also starts the repair scan, which the wait below lets finish. If no scan started, the
    // wait would end at once and the count of findings would fail the test.
    mc.listenPanel->onApply();
    EXPECT_TRUE(mc.smartBass);
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.scanning; }, 30000));
    EXPECT_EQ(static_cast<double>(mc.repairFindings.size()), resonances->value);
    EXPECT_EQ(mc.scanStatus, scanStatusText(3));
}

TEST(ListenJobs, PanelsSitBetweenTheTopStripAndTheNavigationBar)
{
    MainComponent mc;
    // 98 is exactly the strip of 34 plus the bar of 64, so the panel gets a height of 0 and must
    // not go negative. At 600 the same sum leaves 502.
    mc.setSize(900, 98);
    mc.openCheckPanel();
    ASSERT_NE(mc.checkPanel, nullptr);
    EXPECT_EQ(mc.checkPanel->getBounds(), juce::Rectangle<int>(0, 34, 900, 0));
    mc.setSize(900, 600);
    mc.openCheckPanel();
    EXPECT_EQ(mc.checkPanel->getBounds(), juce::Rectangle<int>(0, 34, 900, 502));
    EXPECT_TRUE(mc.checkPanel->isVisible());
    mc.checkPanel->onClose();
    EXPECT_FALSE(mc.checkPanel->isVisible());
    mc.closeListenPanel();  // never opened: nothing
    EXPECT_EQ(mc.listenPanel, nullptr);
}

// Random clicks over the panels while Listen and scans come and go.
TEST(UiPanels, MonkeyClicksWhileListenAndScansRun)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "song.wav", testsig::music(2.0, 44100, 2), 24);
    MainComponent mc;
    mc.loadTrackFile(fileOf(dir / "song.wav"), false);
    // The stage has the same size as the range of the random clicks below, so they can land
    // anywhere in the window.
    uitest::Stage stage(mc, 1280, 860);
    // A made-up failing gate, so that the check panel has a row to show without a master having
    // been made.
    mc.lastCheck.gates = { { "true_peak", 2, 0.3, "over -> lower it" } };
    mc.hasCheck = true;
    // The fixed seed repeats the same sequence of actions and clicks, though how far a run gets in
    // the 1.5 s depends on the machine.
    juce::Random rng(7);
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < end) {
        switch (rng.nextInt(5)) {
            case 0: mc.runListen(); break;
            case 1: mc.scanRepair(); break;
            case 2: mc.openCheckPanel(); break;
            case 3: mc.openListenPanel(); break;
            // The fifth case sets or clears the cancel request at random, also when no job runs.
            default: mc.cancelRequested = rng.nextBool(); break;
        }
        stage.click({ rng.nextFloat() * 1280.0f, rng.nextFloat() * 860.0f });
    }
    // The test has no other check: it passes if nothing crashed and both the job and the scan come
    // to an end whatever order they were started, refused or canceled in.
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy && !mc.scanning; }, 30000));
}

// The other scan tests use scanStatusText for their expected text, so the wording itself is pinned
// here: a sentence of its own for none, the singular for one, the plural from two on.
TEST(ResonanceScan, StatusTexts)
{
    EXPECT_EQ(scanStatusText(0), "No problem resonances. This track is clean.");
    EXPECT_EQ(scanStatusText(1), "Found 1 resonance. The lit ones get tamed; click one to leave it alone.");
    EXPECT_EQ(scanStatusText(2), "Found 2 resonances. The lit ones get tamed; click one to leave it alone.");
    EXPECT_EQ(scanStatusText(4), "Found 4 resonances. The lit ones get tamed; click one to leave it alone.");
    EXPECT_EQ(scanFailedText("bad_alloc"), "Scan failed: bad_alloc");
}

TEST(ResonanceScan, FindingsStartLitAndToggle)
{
    testsig::TempDir dir;
    // A 1 kHz tone far above weak noise gives the scan one clear finding whose frequency is known.
    auto track = testsig::noise(0.05, 2.0, 44100, 2);
    const auto tone = testsig::sine(1000, 0.5, 2.0, 44100, 2);
    for (size_t i = 0; i < track.samples.size(); ++i)
        track.samples[i] += tone.samples[i];
    headless::writeWav(dir / "ringing.wav", track, 24);

    MainComponent mc;
    mc.scanRepair();  // no track
    EXPECT_FALSE(mc.scanning);
    mc.loadTrackFile(fileOf(dir / "ringing.wav"), false);
    // Sets the busy state by hand in place of a real mastering job; finishJob below clears it,
    // without which the next scan would be refused too.
    mc.setBusy(true, "Mastering...");
    mc.scanRepair();  // a job runs
    EXPECT_FALSE(mc.scanning);
    mc.finishJob("", true);

    mc.scanRepair();
    EXPECT_TRUE(mc.scanning);
    EXPECT_EQ(mc.scanStatus, "Scanning...");
    mc.scanRepair();  // one runs already
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.scanning; }, 30000));
    // Asserted because front() on an empty list is undefined.
    ASSERT_FALSE(mc.repairFindings.empty());
    EXPECT_NEAR(mc.repairFindings.front().freqHz, 1000.0, 15.0);
    EXPECT_EQ(mc.scanStatus, scanStatusText(mc.repairFindings.size()));
    // The selection is a set of frequencies, so equal sizes also mean that no two findings share
    // one.
    ASSERT_EQ(mc.repairSelected.size(), mc.repairFindings.size());

    const double hz = mc.repairFindings.front().freqHz;
    EXPECT_TRUE(mc.repairKept(hz));
    // Kept resonances are matched by the exact double, without a tolerance, so a caller must pass
    // the finding's own freqHz and not a rounded or recomputed value.
    EXPECT_FALSE(mc.repairKept(hz + 1e-9));
    const auto selected = mc.repairSelected;
    mc.toggleRepair(hz);
    EXPECT_FALSE(mc.repairKept(hz));
    mc.toggleRepair(hz);
    EXPECT_EQ(mc.repairSelected, selected);
}

// A scan carries the serial of the load it was started for, and finishScan compares it with the
// current one. The first half lets a real scan go stale; the second calls finishScan directly with
// the current serial, once failed and once with findings.
TEST(ResonanceScan, ScanOfAnEarlierLoadIsDropped)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "a.wav", testsig::music(2.0, 44100, 2), 24);
    headless::writeWav(dir / "b.wav", testsig::music(2.0, 44100, 2, 9), 24);
    MainComponent mc;
    mc.repairFindings = { { 500, 6, 8 } };
    mc.loadTrackFile(fileOf(dir / "a.wav"), false);
    mc.scanRepair();
    ASSERT_TRUE(mc.scanning);
    // The load runs on the message thread, so the scan's result cannot arrive before it. The new track
    // starts without findings: those of the track before are gone too.
    mc.loadTrackFile(fileOf(dir / "b.wav"), false);
    EXPECT_TRUE(mc.repairFindings.empty());
    // The stale scan must still clear the scanning flag although its findings are dropped, or no
    // further scan could start.
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.scanning; }, 30000));
    EXPECT_TRUE(mc.repairFindings.empty());
    EXPECT_TRUE(mc.repairSelected.empty());
    EXPECT_TRUE(mc.scanStatus.isEmpty());

    // A scan that fails says so and keeps the last findings.
    mc.repairFindings = { { 500, 6, 8 } };
    mc.scanning = true;
    finishScan(mc, mc.loadSerial, { {}, true, "out of memory" });
    EXPECT_FALSE(mc.scanning);
    EXPECT_EQ(mc.scanStatus, "Scan failed: out of memory");
    EXPECT_EQ(mc.repairFindings.size(), 1u);

    // A scan of the current load applies.
    finishScan(mc, mc.loadSerial, { { { 700, 5, 9 }, { 1500, 4, 9 } }, false, {} });
    // The new findings replace the one kept from before, and each starts selected by its
    // frequency.
    EXPECT_EQ(mc.repairSelected, (std::set<double>{ 700, 1500 }));
    EXPECT_EQ(mc.scanStatus, scanStatusText(2));
}

TEST(ResonanceScan, ClosingTheWindowDuringAScanJoinsIt)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "song.wav", testsig::music(6.0, 44100, 2), 24);
    // With 0 the controller goes away right after the scan starts, with 5 after the message loop
    // has run for a moment. The longer track of 6 s gives the scan more to do while the controller
    // is destroyed.
    for (int pumpMs : { 0, 5 }) {
        auto mc = std::make_unique<MainComponent>();
        mc->loadTrackFile(fileOf(dir / "song.wav"), false);
        mc->scanRepair();
        ASSERT_TRUE(mc->scanning);
        apptest::pumpFor(pumpMs);
        mc.reset();  // stops and joins the scan
        apptest::pumpFor(20);  // a posted result finds the controller gone
    }
}

TEST(ProfileJobs, DialogMessageAndSummary)
{
    EXPECT_EQ(profileDialogMessage(1), "Name this profile (averaged across 1 reference):");
    EXPECT_EQ(profileDialogMessage(2), "Name this profile (averaged across 2 references):");

    struct Case {
        double sub, bass, high, air, tilt, width;
        const char* text;
    };
    // The rows fit a comparison of sub + bass with high + air that must differ by more than 4: the
    // second has 6 against 1.9, a lead of 4.1, and the third 0 against 4.5. A tilt word needs more
    // than 3 dB either way, and the width is rounded to two places, 0.456 to 0.46.
    const Case cases[] = {
        { 1, 2, 2, 1, 0, 0.5, "balanced, width 0.50" },
        { 4, 2, 1, 0.9, 3.0, 0.456, "bass-forward, width 0.46" },   // a tilt of exactly 3 dB adds no word
        { 0, 0, 2, 2.5, 3.5, 1, "bright/airy, bright tilt, width 1.00" },
        { 0, 4, 0, 0, -3.01, 0.8, "balanced, dark tilt, width 0.80" },  // exactly 4 above is not "forward"
    };
    for (const auto& c : cases) {
        mastering::BuiltProfile built;
        // The mid band is set high on purpose: it must not sway the wording.
        built.tonalTargetsDb = { { "sub", c.sub }, { "bass", c.bass }, { "mid", 9 }, { "high", c.high }, { "air", c.air } };
        built.tiltDb = c.tilt;
        built.widthOverall = c.width;
        EXPECT_EQ(profileSummary(built), c.text);
    }
    mastering::BuiltProfile missing;  // no bands at all
    EXPECT_EQ(profileSummary(missing), "balanced, width 1.00");
}

TEST(ProfileJobs, BuildsNumberedFilesAndLoadsThem)
{
    testsig::TempDir dir;
    std::filesystem::create_directories(dir / "refs");
    headless::writeWav(dir / "refs" / "one.wav", testsig::music(2.0, 44100, 2), 24);
    // The second reference differs in rate, channel count and bit depth, so the build has to cope
    // with a mixed set.
    headless::writeWav(dir / "refs" / "two.wav", testsig::music(2.0, 48000, 1, 3), 16);
    // One unreadable reference among good ones is skipped and does not stop the build.
    std::ofstream(dir / "refs" / "broken.wav") << "not audio";
    const auto refs = std::vector<juce::File>{ fileOf(dir / "refs" / "one.wav"), fileOf(dir / "refs" / "broken.wav"),
                                               fileOf(dir / "refs" / "two.wav") };
    MainComponent mc;
    mc.exportDir = fileOf(dir / "out");
    const auto profiles = mc.exportDir.getChildFile("Profiles");
    const auto today = juce::Time::getCurrentTime().formatted("%Y-%m-%d");

    struct Case {
        juce::String name, file;
    };
    // The rows share one folder and run in order: the second Warm gets its number because the
    // first file is there. In the last three, characters unfit for a file name are replaced or
    // removed; ".." becomes "_." before ".json" is added, and a name with nothing left becomes
    // Untitled.
    const Case cases[] = { { "Warm", "Warm.json" }, { "Warm", "Warm (2).json" }, { "~/evil", "_evil.json" },
                           { "..", "_..json" }, { "*?<>", "Untitled.json" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        mc.runProfileBuild(refs, c.name);
        EXPECT_EQ(mc.busyLabel, "Building profile...");
        ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
        const auto file = profiles.getChildFile(c.file);
        ASSERT_TRUE(file.existsAsFile());
        EXPECT_TRUE(mc.profileActive);
        // The active profile is named after the file and not after what was typed, so the second
        // build shows as "Warm (2)".
        EXPECT_EQ(mc.profileName, file.getFileNameWithoutExtension());
        EXPECT_TRUE(mc.profileStatus.startsWith(c.file + " built + loaded  -  "));
        const auto text = file.loadFileAsString();
        EXPECT_TRUE(text.contains("\"created\": \"" + today + "\""));
        // Every line must end in CR LF: once those pairs are taken out, no single line feed may
        // remain.
        EXPECT_TRUE(text.contains("\r\n"));
        EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    }
    EXPECT_EQ(profiles.getNumberOfChildFiles(juce::File::findFiles), 5);
    // The slash in "~/evil" must not work as a path that leads out of the Profiles folder.
    EXPECT_FALSE(juce::File(dir.path().string()).getChildFile("evil.json").exists());
}

TEST(UiProfileJobs, NameDialogStartsABuildOnlyWithAName)
{
    testsig::TempDir dir;
    std::filesystem::create_directories(dir / "Warm Refs");
    headless::writeWav(dir / "Warm Refs" / "one.wav", testsig::music(1.0, 44100, 2), 24);
    const std::vector<juce::File> files{ fileOf(dir / "Warm Refs" / "one.wav") };
    MainComponent mc;
    mc.exportDir = fileOf(dir / "out");

    struct Case {
        const char* text;  // nullptr: keep the suggested name
        int result;
        bool builds;
    };
    // A build needs both the confirming result and a name that is not blank after trimming. The
    // one row that builds has to stay last, because the check below counts profile files and a
    // file from an earlier row would still be there.
    const Case cases[] = { { nullptr, 0, false }, { "   ", 1, false }, { " Warm ", 0, false }, { " Warm ", 1, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        askProfileName(mc, files);
        ASSERT_NE(mc.profileNameDialog, nullptr);
        auto& dialog = *mc.profileNameDialog;
        EXPECT_EQ(dialog.getName(), "Build Dozer Ivozedo");
        EXPECT_EQ(dialog.getTextEditorContents("name"), "Warm Refs");
        EXPECT_TRUE(dialog.isCurrentlyModal());
        if (c.text != nullptr)
            dialog.getTextEditor("name")->setText(c.text);
        // This only asks the dialog to close; its callback runs from the message loop, so the wait
        // below ends when the controller has let go of the dialog. The reference above must not be
        // used after that.
        dialog.exitModalState(c.result);
        ASSERT_TRUE(apptest::pumpUntil([&] { return mc.profileNameDialog == nullptr; }, 60000));
        // The short build may have ended already while the loop ran: its profile file shows it ran.
        const int built = mc.exportDir.getChildFile("Profiles").getNumberOfChildFiles(juce::File::findFiles);
        EXPECT_EQ(mc.busy || built > 0, c.builds);
    }
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    // The blanks typed around the name are gone.
    EXPECT_EQ(mc.profileName, "Warm");
    EXPECT_EQ(mc.exportDir.getChildFile("Profiles").getNumberOfChildFiles(juce::File::findFiles), 1);
    askProfileName(mc, {});  // nothing chosen: no dialog
    EXPECT_EQ(mc.profileNameDialog, nullptr);
}

// Every mouse event on the desktop while it lives, each with the component it went to and the state of
// the chooser's list then: where a click on the list went.
class MouseLog : private juce::MouseListener {
public:
    // The desktop keeps the address of this listener, so it has to be removed again in the
    // destructor and the object cannot be copied.
    explicit MouseLog(juce::ListBox& list) : list(list) { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~MouseLog() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    MouseLog(const MouseLog&) = delete;
    MouseLog& operator=(const MouseLog&) = delete;

    // In the list: the middle of row 1, left of the file's size and date.
    juce::Point<int> clickPoint() const
    {
        // With true the position takes scrolling into account and is relative to the list box
        // itself, which is what the click and getRowContainingPosition need.
        const auto row = list.getRowPosition(1, true);
        return { row.getX() + 60, row.getCentreY() };
    }
    // The row the list box itself has at clickPoint(), -1 while it has not taken that row in.
    int rowUnderClick() const
    {
        const auto at = clickPoint();
        return list.getRowContainingPosition(at.x, at.y);
    }
    // Adds one line with the list's state at that moment. The test calls it for its own marks, and
    // the mouse handlers below use it for events, so both appear in the order they happened.
    void note(const juce::String& what)
    {
        text << what << ": list box row " << rowUnderClick() << " of " << list.getModel()->getNumRows()
             << ", selected " << list.getSelectedRow() << "\n";
    }

    juce::String text;

private:
    void mouseEnter(const juce::MouseEvent& e) override { note("enter", e); }
    void mouseExit(const juce::MouseEvent& e) override { note("exit", e); }
    void mouseDown(const juce::MouseEvent& e) override { note("down", e); }
    void mouseUp(const juce::MouseEvent& e) override { note("up", e); }
    void mouseDoubleClick(const juce::MouseEvent& e) override { note("double click", e); }
    void note(const char* what, const juce::MouseEvent& e)
    {
        // typeid on a reference to a polymorphic object names its real class, so the log tells a
        // row from the list box or an overlay.
        auto& c = *e.eventComponent;
        // The position is converted to the list's coordinates so that it can be compared with
        // clickPoint(), whichever component got the event. A component blocked by a modal one
        // explains a click without effect.
        note(juce::String("  ") + what + " on " + typeid(c).name() + " \"" + c.getName() + "\" at "
             + e.getEventRelativeTo(&list).getPosition().toString()
             + (c.isCurrentlyBlockedByAnotherModalComponent() ? " (blocked by a modal component)" : ""));
    }

    // Held by reference: the list must outlive the log, which asks it for its state on each event.
    juce::ListBox& list;
};

TEST(UiProfileJobs, LoadProfileOpensWhereTheBuildSavedItWithTheSelectedRowInTheAccent)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "one.wav", testsig::music(1.0, 44100, 2), 24);
    MainComponent mc;
    mc.exportDir = fileOf(dir / "out");
    mc.runProfileBuild({ fileOf(dir / "one.wav") }, "Warm");
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    const auto profiles = mc.exportDir.getChildFile("Profiles");
    ASSERT_TRUE(profiles.getChildFile("Warm.json").existsAsFile());
    // A second file gives the list an unselected row to compare the selected one with.
    ASSERT_TRUE(profiles.getChildFile("Other.json").replaceWithText("{}"));
    // Another export folder later does not move the built profiles.
    mc.exportDir = fileOf(dir / "elsewhere");

    mc.loadProfile();
    ASSERT_TRUE(apptest::pumpUntil([] { return dynamic_cast<juce::FileChooserDialogBox*>(uitest::modalComponent()); },
                                   60000));
    auto* dialog = uitest::modalComponent();
    auto* browser = uitest::find<juce::FileBrowserComponent>(*dialog, [](auto&) { return true; });
    ASSERT_NE(browser, nullptr);
    // Still the folder the build saved into, although exportDir has pointed elsewhere since.
    EXPECT_EQ(browser->getRoot(), profiles);

    // The selected row stands out from the list: the accent behind it, brighter than the rows around.
    auto* list = uitest::find<juce::FileListComponent>(*dialog, [](auto&) { return true; });
    ASSERT_NE(list, nullptr);
    // The folder's scan counts the rows at once, the list box takes them in a message later, and the
    // browser scans again when the process becomes the active one: a click meant for row 1 before the
    // list box has it selects nothing, and a new scan drops the selection. Click until row 1 is selected
    // and still is when the snapshot is taken; the events that reached the list tell where a click went.
    MouseLog log(*list);
    juce::Image image;
    int attempt = 1;
    for (;; ++attempt) {
        // Waits for both views of the folder: the model's count of two rows and the list box's own
        // idea of what lies under the click.
        ASSERT_TRUE(apptest::pumpUntil([&] { return log.rowUnderClick() == 1 && list->getModel()->getNumRows() == 2; },
                                       60000))
            << log.text;
        log.note("click " + juce::String(attempt));
        ASSERT_TRUE(apptest::clickThroughWindow(*list, log.clickPoint()));
        // Clicks a second apart are two clicks, never a double click (which would choose the file).
        if (apptest::pumpUntil([list] { return list->getSelectedRow() == 1; }, 1000)) {
            // Leaves time for the repaint, and for a late rescan to show itself, before the
            // picture is taken. The selection is then checked once more, because a picture without
            // it would be useless for the colour test.
            uitest::pump(50);
            image = uitest::snapshotOf(*dialog);
            if (list->getSelectedRow() == 1)
                break;
            log.note("row 1 lost its selection");
        }
        // Ends the loop at the 30th failed attempt and prints the log, so a list that cannot be
        // clicked does not hang the test.
        ASSERT_LT(attempt, 30) << "row 1 was never selected\n" << log.text;
    }
    if (attempt > 1)
        std::cout << log.text;
    uitest::savePng(image, "file-chooser-selected");
    // Reads one pixel 20 in from the row's right edge at mid-height. The picture is of the whole
    // dialog, so the point is converted from the list's coordinates to the dialog's first.
    const auto at = [&](int row) {
        const auto r = list->getRowPosition(row, true);
        const auto p = dialog->getLocalPoint(list, juce::Point<int>(r.getRight() - 20, r.getCentreY()));
        return image.getPixelAt(p.x, p.y);
    };
    EXPECT_EQ(at(1), Zolt::kCobalt);
    EXPECT_GT(at(1).getBrightness(), at(0).getBrightness() + 0.2f);
    dialog->exitModalState(0);
    // Closing is finished by the message loop, so it runs once more before the controller goes out
    // of scope.
    uitest::pump(50);
}

TEST(ProfileJobs, NoReadableReferenceWritesNothing)
{
    testsig::TempDir dir;
    std::ofstream(dir / "a.wav") << "not audio";
    MainComponent mc;
    mc.exportDir = fileOf(dir / "out");
    // A profile that is already active must survive a build that fails, which the last two checks
    // confirm.
    mc.profileName = "Old";
    mc.profileActive = true;
    mc.runProfileBuild({ fileOf(dir / "a.wav"), fileOf(dir / "missing.wav") }, "Warm");
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    EXPECT_EQ(mc.statusText, "Export error: no readable reference tracks");
    EXPECT_TRUE(mc.jobFailed);
    // Not even the folder may be created when there is nothing to save.
    EXPECT_FALSE(mc.exportDir.getChildFile("Profiles").exists());
    EXPECT_EQ(mc.profileName, "Old");
    EXPECT_TRUE(mc.profileActive);
}

TEST(ProfileJobs, UnusableProfileFilesAreRefused)
{
    testsig::TempDir dir;
    const auto good = fileOf(dir / "Club Ref.json");
    mastering::BuiltProfile built = mastering::buildTonalProfile({ "x" }, { testsig::music(1.0, 44100, 2) }, "Club Ref");
    good.replaceWithText(mastering::builtProfileToJson(built));
    std::ofstream(dir / "empty.json") << "";
    std::ofstream(dir / "garbage.json") << "\x01\x02 not json {{{";
    // A plain profile, not one in the built form: it is valid JSON, but is refused because it
    // names no references.
    mastering::Profile flat;
    flat.spectrum = { 1.0, 0.0, 1.0 };
    flat.spectrumFs = 44100;
    fileOf(dir / "zero.json").replaceWithText(mastering::profileToJson(flat));
    // Valid JSON in the built form, but a reference band no build gives and a width beyond a correlation.
    auto loudMid = built;
    // Index 3 is the mid band, as the expected message for this file shows.
    loudMid.tonalTargetsDb[3].second = 12;
    fileOf(dir / "mid.json").replaceWithText(mastering::builtProfileToJson(loudMid));
    auto wide = built;
    wide.widthOverall = 7;
    fileOf(dir / "wide.json").replaceWithText(mastering::builtProfileToJson(wide));

    MainComponent mc;
    mc.loadProfileFile(good);
    EXPECT_TRUE(mc.profileActive);
    EXPECT_EQ(mc.profileName, "Club Ref");
    EXPECT_TRUE(mc.statusText.isEmpty());
    struct Case {
        const char* name;
        const char* why;
    };
    // Each text is the end of the status line, after the file name. The values in it, such as the
    // 12 for mid and the 7 for width, are the ones written into the files above.
    const Case cases[] = {
        { "empty.json", "is not JSON" },
        { "garbage.json", "is not JSON" },
        { "zero.json", "holds \"n_refs\" at 0, where a built profile holds 1 or more" },
        { "missing.json", "could not be read: no such file" },
        { "large.json", "could not be read: larger than 16 MB" },
        { "mid.json", "holds \"mid\" at 12, where a built profile holds 0" },
        { "wide.json", "holds \"overall\" at 7, where a built profile holds -1 to 1" },
        { "pipe.json", "is not a regular file" },
    };
    // Over 16 MB (sparse).
    std::ofstream(dir / "large.json") << "{";
    // One byte over 16 MB, the smallest size that must be refused; resizing leaves a hole, so
    // little disk space is used.
    std::filesystem::resize_file(dir / "large.json", (16 << 20) + 1);
    // A reader stuck on the pipe is let go after a while, so the case fails instead of hanging.
    const auto pipe = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> done { false };
    // Opening a pipe to read blocks until a writer comes. This thread waits up to 100 x 50 ms, or
    // until done is set, then opens the writing end once. Without a reader that non-blocking open
    // simply fails, so it does no harm when the pipe was refused as expected.
    std::thread unblock([&] {
        for (int waited = 0; waited < 100 && !done; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good profile is loaded before each bad one, so that an inactive profile afterwards
        // means the refusal cleared it and not that none was loaded.
        mc.loadProfileFile(good);
        mc.loadProfileFile(fileOf(dir / c.name));
        EXPECT_FALSE(mc.profileActive);
        EXPECT_EQ(mc.profileName, "None");
        EXPECT_TRUE(mc.statusText.startsWith(juce::String("Not a usable Dozer Ivozedo: ") + c.name + " "));
        EXPECT_TRUE(mc.statusText.endsWith(c.why)) << mc.statusText;
    }
    // Lets the thread stop within one 50 ms step. The loop above uses EXPECT and not ASSERT
    // because leaving the test before join() would destroy a running std::thread and end the
    // process.
    done = true;
    unblock.join();
}

// Masters once through the controller and once by calling the engine directly with the same
// source, profile, strength and settings, and expects the same samples.
TEST(ProfileJobs, BuiltProfileMastersLikeTheEngine)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "ref.wav", testsig::music(2.0, 44100, 2, 5), 24);
    headless::writeWav(dir / "song.wav", testsig::music(2.0, 44100, 2), 24);
    MainComponent mc;
    mc.exportDir = fileOf(dir / "out");
    mc.loadTrackFile(fileOf(dir / "song.wav"), false);
    mc.runProfileBuild({ fileOf(dir / "ref.wav") }, "Ref");
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 30000));
    ASSERT_TRUE(mc.profileActive);
    mc.tierIndex = 1;
    mc.profileStrength = 0.7;
    mc.master();
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 60000));
    ASSERT_TRUE(mc.hasPreview);

    // The engine on its own: the same reference read back from the profile's text form.
    mastering::AudioBuffer ref;
    ASSERT_TRUE(Zolt::readAudioFile(fileOf(dir / "ref.wav"), ref));
    auto built = mastering::buildTonalProfile({ "ref" }, { ref }, "Ref");
    // The controller's profile went through a file, so this one takes the same way through JSON;
    // any rounding in the text form then affects both sides alike.
    const auto profile = mastering::profileFromJson(mastering::builtProfileToJson(built));
    // Taken from the controller after its run, so the engine works with the same choices; -11 is
    // the loudness target passed to applyProfile too.
    const auto settings = MainComponent::buildSettings(mc.captureRenderSnapshot(), -11);
    const auto source = toCore(*mc.sourceAudio);
    auto expected = mastering::applyProfile(source, profile, 0.7, false, -11, &settings);
    const auto check = mastering::masterCheck(expected, &source, settings);
    // The fix changes the master in place using the check's findings, so it has to come after the
    // check and before the comparison.
    mastering::masterCheckFix(expected, check, settings);
    // The window holds the master as floats.
    const auto held = toCore(*mc.previewMaster);
    // Asserted first, since a comparison sample by sample means something only for equal lengths.
    ASSERT_EQ(expected.samples.size(), held.samples.size());
    // The expected master goes through holdAudio to be rounded to float like the held one.
    // Compared as doubles, the rounding alone would exceed 1e-12.
    EXPECT_LE(Zolt::maxSampleDifference(toCore(*holdAudio(expected)), held), 1e-12);
}

}  // namespace
