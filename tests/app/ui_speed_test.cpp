// Frame times of glowing controls, printed for the record. Nothing here asserts a time: the
// figures depend on the machine. Run alone for stable numbers:
//     tests/app/xvfb-run.sh build/tests/app/app_tests --gtest_filter='UiSpeed.*'
#include "ui/LookAndFeel.h"
#include "ui/NeonWidgets.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double msSince(double startMs)
{
    return juce::Time::getMillisecondCounterHiRes() - startMs;
}

// Processor time of this thread: unlike the clock it leaves out time lost to other processes.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

struct Frame {
    double wallMs, cpuMs;
};

// Twenty pills in a 5 x 4 grid filling the window.
struct PillWall : juce::Component {
    PillWall()
    {
        for (int i = 0; i < 20; ++i)
            addAndMakeVisible(pills.add(new Zolt::NeonPill("Pill " + juce::String(i + 1))));
    }
    void paint(juce::Graphics& g) override { g.fillAll(Zolt::kBlack); }
    void resized() override
    {
        const int cw = getWidth() / 5, ch = getHeight() / 4;
        for (int i = 0; i < 20; ++i)
            pills[i]->setBounds((i % 5) * cw + 8, (i / 5) * ch + 8, cw - 16, std::min(ch - 16, 56));
    }
    juce::OwnedArray<Zolt::NeonPill> pills;
};

// One frame: a resize to a size not seen before (the pills re-render their glows) and a full paint.
// Off the desktop it is the application's own work; on it the X server's resizing is added.
// `offset` keeps the sizes of a second run new to the glow cache.
std::vector<Frame> resizeFrames(PillWall& wall, int offset)
{
    std::vector<Frame> frames;
    for (int step = 0; step < 20; ++step) {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = threadCpuMs();
        wall.setSize(820 + 23 * step + offset, 360 + 11 * step + offset);
        uitest::snapshotOf(wall);
        frames.push_back({ msSince(start), threadCpuMs() - cpuStart });
    }
    return frames;
}

void printFrames(const char* what, const std::vector<Frame>& frames)
{
    std::vector<double> wall, cpu;
    for (size_t i = 1; i < frames.size(); ++i) {
        wall.push_back(frames[i].wallMs);
        cpu.push_back(frames[i].cpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("[ speed    ] 20 pills through 20 sizes, %s: first frame %.1f ms; later frames median %.1f ms, "
                "worst %.1f ms (processor time: median %.1f ms, worst %.1f ms)\n",
                what, frames[0].wallMs, wall[wall.size() / 2], wall.back(), cpu[cpu.size() / 2], cpu.back());
}

TEST(UiSpeed, PillWallResizedThroughTwentySizes)
{
    PillWall wall;
    wall.setSize(800, 400);
    printFrames("off screen", resizeFrames(wall, 0));
    {
        uitest::Stage stage(wall, 800, 400);
        printFrames("in a window", resizeFrames(wall, 1));
    }

    // One pill image the framework's way (juce::GlowEffect) and ours; a pill needs three.
    const auto size = wall.pills[0]->getBounds();
    auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Image scratch(juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Image result(juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    {
        juce::Graphics s(scratch);
        s.setColour(Zolt::kNeon);
        s.drawRoundedRectangle(scratch.getBounds().toFloat().reduced(2.0f), size.getHeight() * 0.5f - 2.0f, 2.6f);
    }
    juce::Graphics g(result);
    juce::GlowEffect glow;
    glow.setGlowProperties(9.0f, Zolt::kNeon);
    glow.applyEffect(scratch, g, 1.0f, 0.85f);
    const double framework = msSince(start);
    start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 10; ++i)
        Zolt::glowImage(Zolt::pillGlow(size.getWidth() + 1000 + i, size.getHeight(), Zolt::kNeon, 2.6f, 9.0f, true,
                                       Zolt::kCore));
    std::printf("[ speed    ] one %d x %d pill glow: juce::GlowEffect %.2f ms, ours %.2f ms\n", size.getWidth(),
                size.getHeight(), framework, msSince(start) / 10.0);
    SUCCEED();
}

TEST(UiSpeed, PopupMenuOpensFastTheSecondTime)
{
    Zolt::LookAndFeel lnf;
    juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    {
        uitest::MenuStage menuStage;
        auto& anchor = menuStage.anchor;
        std::vector<double> times;
        juce::Rectangle<int> bounds;
        for (int attempt = 0; attempt < 2; ++attempt) {
            juce::PopupMenu menu;
            for (int i = 1; i <= 13; ++i) {
                menu.addItem(i, "Menu item " + juce::String(i));
                if (i == 6)
                    menu.addSeparator();
            }
            const auto start = juce::Time::getMillisecondCounterHiRes();
            menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&anchor).withMinimumWidth(300));
            auto* window = uitest::modalComponent();
            ASSERT_NE(window, nullptr);
            uitest::snapshotOf(*window);  // its first frame
            times.push_back(msSince(start));
            bounds = window->getBounds();
            juce::PopupMenu::dismissAllActiveMenus();
            uitest::pump(30);
        }
        std::printf("[ speed    ] %d x %d pop-up menu: first open %.1f ms, second %.1f ms\n", bounds.getWidth(),
                    bounds.getHeight(), times[0], times[1]);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

}  // namespace
