// The waveform view: seeking, the playhead, the particle pool and the animation clock.
#include "app_test_support.h"
#include "ui/WaveformView.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

// A loud-quiet-loud shape of `n` bins.
std::vector<float> testPeaks(int n)
{
    std::vector<float> peaks(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        peaks[static_cast<size_t>(i)] = 0.15f + 0.8f * std::abs(std::sin(static_cast<float>(i) * 0.045f))
                                        * (0.7f + 0.3f * std::sin(static_cast<float>(i) * 0.9f));
    return peaks;
}

// Mean brightness of a column range over black.
float meanBrightness(const juce::Image& image, int x0, int x1)
{
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = x0; x < x1; ++x, ++count)
            sum += juce::Colours::black.overlaidWith(image.getPixelAt(x, y)).getBrightness();
    return static_cast<float>(sum / std::max(1, count));
}

struct Seeded : testing::Test {
    void SetUp() override
    {
        view.random.setSeed(1234);
        view.peaks = testPeaks(300);
    }
    // The view on black, so pictures show what a dark window shows.
    juce::Image picture()
    {
        juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g(image);
        g.fillAll(Zolt::kBlack);
        view.paintEntireComponent(g, false);
        return image;
    }
    Zolt::WaveformView view;
};

struct UiWaveform : Seeded {};
struct Waveform : Seeded {};

TEST_F(UiWaveform, ClicksAndDragsSeek)
{
    std::vector<double> seeks;
    uitest::Stage stage(view, 400, 120);
    stage.click({ 200, 60 });  // no onSeek: the mouse is ignored
    EXPECT_FALSE(view.dragging);
    EXPECT_EQ(view.playhead, -1.0f);

    view.onSeek = [&](double f) { seeks.push_back(f); };
    stage.click({ 100, 60 });
    ASSERT_EQ(seeks.size(), 2u);  // down and up
    EXPECT_DOUBLE_EQ(seeks[0], 0.25);
    EXPECT_FLOAT_EQ(view.playhead, 0.25f);
    EXPECT_FALSE(view.dragging);

    seeks.clear();
    stage.press({ 300, 60 });
    EXPECT_TRUE(view.dragging);
    stage.dragTo({ 420, 60 });  // 20 px beyond the right edge
    stage.release({ 420, 60 });
    EXPECT_FALSE(view.dragging);
    EXPECT_DOUBLE_EQ(seeks.front(), 0.75);
    EXPECT_DOUBLE_EQ(seeks.back(), 1.0);
    EXPECT_FLOAT_EQ(view.playhead, 1.0f);

    stage.drag({ 50, 60 }, { -30, 60 }, 3);
    EXPECT_DOUBLE_EQ(seeks.back(), 0.0);
}

TEST_F(UiWaveform, TimerAnimatesOnlyWhenItShows)
{
    view.setSize(300, 100);
    view.rebuildCache();
    uitest::pump(120);
    EXPECT_EQ(view.phase, 0.0f);  // not showing

    uitest::Stage stage(view, 300, 100);
    stage.moveTo({ 150, 140 });  // the pointer below the view
    uitest::pump(60);
    const float resting = view.phase;
    uitest::pump(150);
    EXPECT_EQ(view.phase, resting);  // showing, but nothing plays and the pointer is elsewhere
    EXPECT_FALSE(view.isAnimating());

    // Under the pointer it animates, and stops when the pointer leaves.
    stage.moveTo({ 150, 50 });
    EXPECT_TRUE(apptest::pumpUntil([this] { return view.phase > 0.0f; }, 60000));
    stage.moveTo({ 150, 140 });
    uitest::pump(60);
    const float left = view.phase;
    uitest::pump(150);
    EXPECT_EQ(view.phase, left);
    EXPECT_FALSE(view.isAnimating());

    // While playing it animates.
    view.setPlaying(true);
    EXPECT_TRUE(apptest::pumpUntil([&] { return view.phase > left; }, 60000));

    // Low power without a playhead: no animation; with one: animation at 16 Hz.
    view.setLowPower(true);
    EXPECT_LE(view.particles.size(), 320u);
    const float frozen = view.phase;
    uitest::pump(150);
    EXPECT_EQ(view.phase, frozen);
    view.playhead = 0.5f;
    EXPECT_TRUE(apptest::pumpUntil([&] { return view.phase > frozen; }, 60000));
    view.setLowPower(false);
    EXPECT_GT(view.particles.size(), 320u);

    // Stopped, it stands still.
    view.setPlaying(false);
    uitest::pump(60);
    const float stopped = view.phase;
    uitest::pump(150);
    EXPECT_EQ(view.phase, stopped);
}

TEST_F(UiWaveform, ARestingPointerStopsTheAnimationAndAMoveStartsIt)
{
    view.setSize(300, 100);
    view.rebuildCache();
    uitest::Stage stage(view, 300, 100);
    view.stillAfterMs = 100;
    stage.moveTo({ 150, 50 });
    EXPECT_TRUE(view.isAnimating());
    ASSERT_TRUE(apptest::pumpUntil([this] { return !view.isAnimating(); }, 60000));
    EXPECT_TRUE(view.hovered);
    const float resting = view.phase;
    uitest::pump(60);
    EXPECT_EQ(view.phase, resting);

    stage.moveTo({ 160, 50 });
    EXPECT_TRUE(view.isAnimating());
    ASSERT_TRUE(apptest::pumpUntil([this, resting] { return view.phase > resting; }, 60000));
    // Playing keeps it going under a resting pointer.
    view.setPlaying(true);
    uitest::pump(250);
    EXPECT_TRUE(view.isAnimating());
}

TEST_F(Waveform, PoolSpreadsTheBudgetWithEveryBinOnBothSides)
{
    view.setSize(600, 120);  // a resize rebuilds the cache and the pool
    ASSERT_TRUE(view.dimImage.isValid());
    EXPECT_LE(view.particles.size(), static_cast<size_t>(Zolt::WaveformView::kBudget));
    EXPECT_GT(view.particles.size(), 1000u);
    std::set<std::pair<int, int>> binSides;
    for (const auto& p : view.particles) {
        binSides.insert({ static_cast<int>(p.u * 300.0f), static_cast<int>(p.side) });
        EXPECT_GE(p.u, 0.0f);
        EXPECT_LT(p.u, 1.0f);
        EXPECT_LE(std::abs(p.jitter), 3.0f * p.amp + 1.2f);
    }
    EXPECT_EQ(binSides.size(), 600u);

    // The same seed gives the same pool.
    const auto first = view.particles;
    view.random.setSeed(1234);
    view.rebuildCache();
    ASSERT_EQ(view.particles.size(), first.size());
    EXPECT_EQ(view.particles[17].u, first[17].u);
    EXPECT_EQ(view.particles[17].spin, first[17].spin);

    // Too small: no images, no pool; growing again rebuilds them.
    view.setSize(600, 2);
    EXPECT_FALSE(view.dimImage.isValid());
    EXPECT_TRUE(view.particles.empty());
    view.setSize(600, 80);
    EXPECT_TRUE(view.litImage.isValid());
    EXPECT_FALSE(view.particles.empty());
}

TEST_F(Waveform, PlayheadLightsWhatHasPlayed)
{
    view.setSize(400, 100);
    view.playhead = 0.5f;
    const auto half = picture();
    const float left = meanBrightness(half, 20, 180), right = meanBrightness(half, 220, 380);
    EXPECT_GT(left, 1.5f * right);

    view.playhead = 1.01f;  // hidden: all lit
    const auto all = picture();
    EXPECT_NEAR(meanBrightness(all, 220, 380), left, 0.35f * left);
    view.playhead = 1.0f;  // at the right edge: all lit too
    EXPECT_GT(meanBrightness(picture(), 220, 380), 1.5f * right);

    view.playhead = 0.1f;
    view.alwaysLit = true;
    EXPECT_GT(meanBrightness(picture(), 220, 380), 1.5f * right);
}

TEST_F(Waveform, OnePeakOrTinyViewsStillShowThePlayhead)
{
    view.peaks = { 0.8f };
    view.setSize(200, 60);
    view.rebuildCache();
    EXPECT_TRUE(view.particles.empty());
    view.playhead = 0.5f;
    const auto image = picture();
    EXPECT_GT(juce::Colours::black.overlaidWith(image.getPixelAt(100, 5)).getBrightness(), 0.8f);
    EXPECT_LT(juce::Colours::black.overlaidWith(image.getPixelAt(40, 5)).getBrightness(), 0.05f);

    view.peaks = testPeaks(50);
    view.setSize(2, 60);
    view.playhead = 0.5f;
    picture();  // sparks and playhead only, no cache
    EXPECT_FALSE(view.dimImage.isValid());
}

TEST_F(Waveform, Snapshots)
{
    view.setSize(900, 160);
    view.phase = 1.0f;
    view.playhead = 0.42f;
    uitest::savePng(picture(), "waveform-playhead");
    view.playhead = -1.0f;
    uitest::savePng(picture(), "waveform-lit");
    view.playhead = 0.42f;
    view.alwaysLit = true;
    uitest::savePng(picture(), "waveform-always-lit");
    view.alwaysLit = false;
    view.setLowPower(true);
    uitest::savePng(picture(), "waveform-low-power");
    Zolt::WaveformView empty;
    empty.setSize(900, 160);
    juce::Image image(juce::Image::ARGB, 900, 160, true);
    juce::Graphics g(image);
    g.fillAll(Zolt::kBlack);
    empty.paintEntireComponent(g, false);
    EXPECT_TRUE(uitest::savePng(image, "waveform-empty").existsAsFile());
}

}  // namespace
