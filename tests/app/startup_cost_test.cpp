// What the window costs before it is used: the time from starting the executable to its first
// painted frame, and the processor time it takes while it waits for the user. The figures are
// printed for the record (the targets: a first frame within 0.8 s on a quiet machine, at most 3 %
// of a core while idle); nothing here asserts a time. Run alone for stable numbers:
//     tests/app/xvfb-run.sh build/tests/app/app_tests --gtest_filter='UiStartup.*'
#include "app_test_support.h"
#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "ui/Views.h"
#include "signals.h"
#include "tempdir.h"
#include "ui_harness.h"
#include "x_display.h"

#include <gtest/gtest.h>


#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kIdleSeconds = 10;

// Processor time (user and system) of process `pid` so far, in seconds; negative when unknown.
double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
}

// The percentage of one core that `cpuSeconds` measured over `wallSeconds` is.
double percentOfACore(double cpuSeconds, double wallSeconds)
{
    return wallSeconds > 0.0 ? 100.0 * cpuSeconds / wallSeconds : 0.0;
}

// Processor time of process `pid` over `seconds` of waiting, as a percentage of one core.
double idlePercent(pid_t pid, int seconds)
{
    const double before = processCpuSeconds(pid);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return percentOfACore(processCpuSeconds(pid) - before, wall);
}

TEST(UiStartup, FirstFrameAndIdleProcessorTimeOfTheExecutableSlow)
{
    XDisplayConnection x;
    ASSERT_TRUE(x.isOpen());
    testsig::TempDir root;
    const auto home = root / "home";
    for (const auto& folder : { home, root / "state", root / "cache" })
        std::filesystem::create_directories(folder);
    // A returning user: no onboarding over the window.
    std::filesystem::create_directories(home / ".config/ZOLT");
    {
        std::ofstream settings(home / ".config/ZOLT/ZOLT.settings");
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                    "  <VALUE name=\"hasOnboarded\" val=\"1\"/>\n  <VALUE name=\"coachMarksShown\" val=\"1\"/>\n"
                    "</PROPERTIES>\n";
    }
    const apptest::Environment environment = { { "HOME", home.string() },
                                               { "XDG_CONFIG_HOME", (home / ".config").string() },
                                               { "XDG_STATE_HOME", (root / "state").string() },
                                               { "XDG_CACHE_HOME", (root / "cache").string() } };

    const auto started = juce::Time::getMillisecondCounterHiRes();
    apptest::RunningProcess zolt(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
    Window window = 0;
    double firstFrameMs = -1.0;
    const auto deadline = started + 120000.0;
    while (juce::Time::getMillisecondCounterHiRes() < deadline) {
        window = x.windowOf(zolt.pid);
        if (window != 0 && x.showsAFrame(window)) {
            firstFrameMs = juce::Time::getMillisecondCounterHiRes() - started;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ASSERT_GT(firstFrameMs, 0.0) << "no frame within 120 s";
    std::printf("[ startup  ] first painted frame %.0f ms after the process started (target 800 ms, quiet machine)\n",
                firstFrameMs);

    // Past the start-up work (the crash check runs 2.5 s after the window opens).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("[ idle     ] Library view, no track: %.2f %% of a core over %d s\n",
                idlePercent(zolt.pid, kIdleSeconds), kIdleSeconds);

    int width = 0, height = 0;
    x.size(window, width, height);
    x.click(window, width / 2, height - 32);  // the navigation bar's Studio cell
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("[ idle     ] Studio view, no track: %.2f %% of a core over %d s\n",
                idlePercent(zolt.pid, kIdleSeconds), kIdleSeconds);
    EXPECT_EQ(zolt.end(SIGINT), 0);
}

// The same waiting, in this process, with a track loaded and mastered: the Studio and the Export
// views with their waveforms, nothing playing and the pointer elsewhere.
TEST(UiStartup, IdleProcessorTimeWithATrackSlow)
{
    testsig::TempDir dir;
    const juce::File track((dir / "idle.wav").string());
    ASSERT_TRUE(zoltx::writeWav(testsig::music(4.0, 44100), track, 24, {}));
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    mc.loadTrackFile(track, false);
    ASSERT_TRUE(mc.trackLoaded);
    mc.master();
    ASSERT_TRUE(apptest::pumpUntil([&mc] { return !mc.busy; }, 180000));
    ASSERT_TRUE(mc.hasPreview) << mc.statusText;
    stage.moveTo({ 2, 2 });

    for (const int view : { 1, 2 }) {
        mc.gotoView(view);
        apptest::pumpFor(1000);
        const double before = ownCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        apptest::pumpFor(kIdleSeconds * 1000);
        const double wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        std::printf("[ idle     ] %s view, a mastered track, nothing playing: %.2f %% of a core over %d s "
                    "(this test process)\n",
                    view == 1 ? "Studio" : "Export", percentOfACore(ownCpuSeconds() - before, wall), kIdleSeconds);
        EXPECT_FALSE(mc.studioView->waveform.isAnimating());
        EXPECT_FALSE(mc.exportView->waveform.isAnimating());
    }
}

}  // namespace
