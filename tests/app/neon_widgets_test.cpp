// The widget kit, driven on the virtual display with the stage of ui_harness.h.
#include "ui/NeonWidgets.h"
#include "app_test_support.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The brightest pixel of an image painted over black.
float brightest(const juce::Image& image)
{
    float best = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const auto c = juce::Colours::black.overlaidWith(image.getPixelAt(x, y));
            best = std::max(best, c.getBrightness());
        }
    return best;
}

// A component on black with one widget filling it, for snapshots of widgets that paint no background.
struct OnBlack : juce::Component {
    explicit OnBlack(juce::Component& child, int margin = 0)
    {
        addAndMakeVisible(child);
        inset = margin;
    }
    void paint(juce::Graphics& g) override { g.fillAll(Zolt::kBlack); }
    void resized() override
    {
        // The widget, not the glow layer beside it.
        for (auto* child : getChildren())
            if (dynamic_cast<Zolt::GlowLayer*>(child) == nullptr) {
                child->setBounds(getLocalBounds().reduced(inset));
                break;
            }
    }
    int inset = 0;
};

TEST(UiKit, PillClicksOnlyWhenThePressStaysClose)
{
    struct Case {
        float dx, dy;
        bool clicks;
    };
    // The distance is the whole part of the Euclidean distance: 12.7 counts as 12.
    const Case cases[] = { { 0, 0, true }, { 12, 0, true }, { 13, 0, false }, { 9, 9, true }, { 10, 9, false },
                           { 0, -12, true }, { 0, -13, false } };
    Zolt::NeonPill pill("Master");
    int clicks = 0;
    pill.onClick = [&] { ++clicks; };
    uitest::Stage stage(pill, 240, 60);
    for (const auto& c : cases) {
        clicks = 0;
        stage.drag({ 100, 30 }, { 100 + c.dx, 30 + c.dy }, 3);
        EXPECT_EQ(clicks, c.clicks ? 1 : 0) << c.dx << ", " << c.dy;
        EXPECT_NE(pill.getState(), juce::Button::buttonDown);
    }
}

TEST(UiKit, PillLongPressReplacesTheClick)
{
    Zolt::NeonPill pill("Hold");
    int clicks = 0, longPresses = 0;
    pill.onClick = [&] { ++clicks; };
    uitest::Stage stage(pill, 160, 44);

    stage.click({ 80, 22 }, 800);  // no long-press handler: a click however long
    EXPECT_EQ(clicks, 1);

    pill.onLongPress = [&] { ++longPresses; };
    stage.click({ 80, 22 }, 499);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(longPresses, 0);
    stage.click({ 80, 22 }, 500);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(longPresses, 1);
    EXPECT_NE(pill.getState(), juce::Button::buttonDown);
}

TEST(UiKit, PillImagesFollowItsSizeAndState)
{
    using Glow = Zolt::NeonPill::Glow;
    Zolt::NeonPill pill("Tiny");
    EXPECT_FALSE(pill.glowImage(Glow::normal).isValid());
    pill.setSize(120, 2);
    EXPECT_FALSE(pill.glowImage(Glow::normal).isValid());
    EXPECT_FALSE(pill.glowImage(Glow::hover).isValid());
    // Rendered when first asked for, not when the pill is sized.
    const auto beforeSizing = Zolt::glowRenderCount();
    pill.setSize(121, 41);
    EXPECT_EQ(Zolt::glowRenderCount(), beforeSizing);
    pill.setSize(120, 40);
    const int m = pill.margin();
    ASSERT_TRUE(pill.glowImage(Glow::normal).isValid());
    EXPECT_EQ(pill.glowImage(Glow::normal).getBounds(), juce::Rectangle<int>(120 + 2 * m, 40 + 2 * m));
    EXPECT_TRUE(pill.glowImage(Glow::pressed).isValid());
    // Pills of one size share their glows.
    Zolt::NeonPill twin("Twin");
    const auto renders = Zolt::glowRenderCount();
    twin.setSize(120, 40);
    EXPECT_TRUE(twin.glowImage(Glow::normal) == pill.glowImage(Glow::normal));
    EXPECT_EQ(Zolt::glowRenderCount(), renders);

    // A disabled lit pill has no glow: nothing brighter than its dim text.
    OnBlack frame(pill);
    uitest::Stage stage(frame, 120, 40);
    const float litGlow = brightest(stage.snapshot());
    pill.setEnabled(false);
    EXPECT_GT(litGlow, 0.9f);
    EXPECT_LE(brightest(stage.snapshot()), Zolt::kLabelDim.getBrightness() + 0.02f);
}

// The blue of the pixel at (x, y) painted over black.
int blueAt(const juce::Image& image, int x, int y)
{
    return juce::Colours::black.overlaidWith(image.getPixelAt(x, y)).getBlue();
}

TEST(UiKit, PillGlowSpreadsBeyondItsBoundsAndFollowsThePill)
{
    Zolt::NeonPill pill("Master");
    OnBlack frame(pill, 40);
    uitest::Stage stage(frame, 260, 120);
    const int m = pill.margin();
    ASSERT_GT(m, 20);
    // Above the middle of the top edge: lit just outside, fading to black at the margin.
    auto image = stage.snapshot();
    EXPECT_GT(blueAt(image, 130, 38), 120);
    EXPECT_GT(blueAt(image, 130, 38), blueAt(image, 130, 30));
    EXPECT_GT(blueAt(image, 130, 30), blueAt(image, 130, 22));
    EXPECT_LT(blueAt(image, 130, 40 - m), 6);
    // Beside the pill's corner the glow is weaker than beside an edge's middle: it is round.
    EXPECT_LT(blueAt(image, 38, 38), blueAt(image, 130, 38) / 2);

    // Hidden, the pill leaves no glow behind; unlit, there is none around it.
    pill.setVisible(false);
    EXPECT_LT(blueAt(stage.snapshot(), 130, 38), 6);
    pill.setVisible(true);
    pill.lit = false;
    EXPECT_LT(blueAt(stage.snapshot(), 130, 38), 6);
    pill.lit = true;

    // Moved, the glow goes with it.
    frame.inset = 50;
    frame.resized();
    image = stage.snapshot();
    EXPECT_GT(blueAt(image, 130, 48), 120);
    EXPECT_LT(blueAt(image, 130, 48 - m), 6);

    // The layer takes no clicks: a click on the glow outside the pill reaches the frame.
    int clicks = 0;
    pill.onClick = [&] { ++clicks; };
    stage.click({ 130, 44 });
    EXPECT_EQ(clicks, 0);
    stage.click({ 130, 60 });
    EXPECT_EQ(clicks, 1);
}

TEST(UiKit, PulsingPillGlowsAndBreathesWhileDisabled)
{
    // The Export pill during a job is lit; Home's album pill is not: both glow while they pulse.
    for (const bool lit : { true, false }) {
        Zolt::NeonPill pill("Exporting 42%");
        pill.lit = lit;
        OnBlack frame(pill, 30);
        uitest::Stage stage(frame, 240, 100);
        pill.setEnabled(false);
        EXPECT_LT(blueAt(stage.snapshot(), 120, 28), 6) << lit;  // disabled: no glow
        pill.setPulsing(true);
        pill.pulsePhase = juce::MathConstants<float>::halfPi;
        const auto brightImage = stage.snapshot();
        const int bright = blueAt(brightImage, 120, 28);
        pill.pulsePhase = -juce::MathConstants<float>::halfPi;
        const int dim = blueAt(stage.snapshot(), 120, 28);
        EXPECT_GT(bright, 100) << lit;
        EXPECT_LT(dim, bright - 20) << lit;
        // Its text is the lit text, brighter than the disabled grey.
        EXPECT_GT(brightest(brightImage.getClippedImage({ 80, 42, 80, 16 })), 0.8f) << lit;
        pill.setPulsing(false);
        EXPECT_LT(blueAt(stage.snapshot(), 120, 28), 6) << lit;
    }
}

TEST(UiKit, SelectorGlowSpreadsBeyondTheSelector)
{
    Zolt::SegmentedSelector selector({ "Low", "Mid", "High" }, 0.6f);
    selector.setSelected(1, false);
    OnBlack frame(selector, 24);
    uitest::Stage stage(frame, 400, 84);
    const auto image = stage.snapshot();
    const int mid = selector.getX() + selector.pills[1]->getBounds().getCentreX();
    const int left = selector.getX() + selector.pills[0]->getBounds().getCentreX();
    EXPECT_GT(blueAt(image, mid, 22), 60);   // above the lit segment, outside the selector
    EXPECT_LT(blueAt(image, left, 22), 12);  // above an unlit one
}

TEST(UiKit, LongPillTextEndsInAnEllipsisInsideThePill)
{
    Zolt::NeonPill pill("a-very-long-cover-art-file-name-from-the-camera.jpg");
    pill.lit = false;
    OnBlack frame(pill, 0);
    uitest::Stage stage(frame, 150, 30);
    const auto image = stage.snapshot();
    // Only the hairline at the rounded ends, no letters.
    float ends = 0.0f, middle = 0.0f;
    for (int y = 0; y < 30; ++y) {
        for (int x : { 0, 1, 2, 3, 4, 145, 146, 147, 148, 149 })
            ends = std::max(ends, juce::Colours::black.overlaidWith(image.getPixelAt(x, y)).getBrightness());
        for (int x = 20; x < 130; ++x)
            middle = std::max(middle, juce::Colours::black.overlaidWith(image.getPixelAt(x, y)).getBrightness());
    }
    EXPECT_LT(ends, 0.2f);
    EXPECT_GT(middle, 0.4f);
}

TEST(UiKit, SelectedNavigationDiscRisesAboveTheBarUncut)
{
    struct Screen : juce::Component {
        Screen() { addAndMakeVisible(bar); }
        void paint(juce::Graphics& g) override { g.fillAll(Zolt::kBlack); }
        void resized() override { bar.setBounds(0, 40, getWidth(), 64); }
        Zolt::NavBar bar;
    } screen;
    uitest::Stage stage(screen, 600, 104);
    for (const int selected : { 0, 2 }) {
        screen.bar.selected = selected;
        screen.bar.repaint();
        const auto image = stage.snapshot();
        const int x = static_cast<int>(screen.bar.cellBounds(selected).getCentreX());
        const int other = static_cast<int>(screen.bar.cellBounds(1).getCentreX());
        // 2 px above the bar: the disc; above an unselected cell: black.
        EXPECT_GT(blueAt(image, x, 38), 20) << selected;
        EXPECT_LT(blueAt(image, other, 38), 3) << selected;
        EXPECT_LT(blueAt(image, x, 20), 3) << selected;  // the disc ends
    }
}

TEST(UiKit, PillPulseAdvancesOnlyWhilePulsing)
{
    Zolt::NeonPill pill("Pulse");
    uitest::Stage stage(pill, 140, 40);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    pill.setPulsing(true);
    pill.setPulsing(true);
    ASSERT_TRUE(apptest::pumpUntil([&] { return pill.pulsePhase > 0.0f; }, 60000));
    uitest::pump(200);
    const float phase = pill.pulsePhase;
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    const float ticks = phase / 0.13f;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-3f);  // whole ticks of one timer
    EXPECT_LE(ticks, elapsedMs * 0.03 + 2.0);      // 30 Hz, not twice that
    pill.setPulsing(false);
    uitest::pump(100);
    EXPECT_EQ(pill.pulsePhase, phase);  // stopped, not reset
}

TEST(UiKit, SelectorSelectsClampsAndLaysOut)
{
    Zolt::SegmentedSelector selector({ "Low", "Mid", "High", "Smart" }, 0.6f);
    std::vector<int> reported;
    selector.onChange = [&](int i) { reported.push_back(i); };
    EXPECT_EQ(selector.selected, 0);
    EXPECT_TRUE(selector.pills[0]->lit);
    EXPECT_FALSE(selector.pills[1]->lit);
    EXPECT_FLOAT_EQ(selector.pills[2]->scale, 0.6f);

    selector.setSelected(7, false);
    EXPECT_EQ(selector.selected, 3);
    EXPECT_TRUE(selector.pills[3]->lit);
    EXPECT_TRUE(reported.empty());
    selector.setSelected(-2, true);
    EXPECT_EQ(selector.selected, -1);
    EXPECT_EQ(reported, std::vector<int>({ -1 }));
    for (auto* pill : selector.pills)
        EXPECT_FALSE(pill->lit);

    uitest::Stage stage(selector, 400, 36);
    reported.clear();
    const auto mid = selector.pills[1]->getBounds().getCentre().toFloat();
    stage.click(mid);
    stage.click(mid);  // the selected segment notifies again
    EXPECT_EQ(reported, std::vector<int>({ 1, 1 }));
    EXPECT_TRUE(selector.pills[1]->lit);

    selector.setSelectorEnabled(false);
    stage.click(selector.pills[2]->getBounds().getCentre().toFloat());
    EXPECT_EQ(selector.selected, 1);
    for (auto* pill : selector.pills)
        EXPECT_FALSE(pill->isEnabled());

    Zolt::SegmentedSelector three({ "A", "B", "C" }, 1.0f);
    three.setSize(100, 30);
    EXPECT_EQ(three.pills[0]->getBounds(), juce::Rectangle<int>(0, 0, 28, 30));
    EXPECT_EQ(three.pills[1]->getBounds(), juce::Rectangle<int>(36, 0, 28, 30));
    EXPECT_EQ(three.pills[2]->getBounds(), juce::Rectangle<int>(72, 0, 28, 30));

    // No segments: laying out and selecting do nothing harmful.
    Zolt::SegmentedSelector none({}, 1.0f);
    none.setSize(100, 30);
    none.setSelected(2, true);
    EXPECT_EQ(none.selected, -1);
}

TEST(UiKit, KnobMapsDragsToValues)
{
    struct Case {
        double start;
        float dy;
        double expected;
    };
    const Case cases[] = { { 0.25, -100, 0.75 }, { 0.25, -300, 1.0 }, { 0.25, 60, 0.0 }, { 0.5, 20, 0.4 } };
    Zolt::RotaryKnob knob("Punch");
    double reported = -1.0;
    knob.onChange = [&](double v) { reported = v; };
    uitest::Stage stage(knob, 90, 110);
    for (const auto& c : cases) {
        knob.setValue(c.start, false);
        stage.drag({ 45, 50 }, { 45, 50 + c.dy }, 5);
        EXPECT_NEAR(knob.value, c.expected, 1e-9) << c.start << " by " << c.dy;
        EXPECT_NEAR(reported, c.expected, 1e-9);
    }

    knob.setValue(1.7, true);
    EXPECT_EQ(knob.value, 1.0);
    EXPECT_EQ(reported, 1.0);
    knob.setValue(-1.0, false);
    EXPECT_EQ(knob.value, 0.0);
    EXPECT_EQ(reported, 1.0);

    knob.setKnobEnabled(false);
    stage.drag({ 45, 50 }, { 45, -50 }, 4);
    EXPECT_EQ(knob.value, 0.0);
    knob.setKnobEnabled(true);

    // Horizontal mode leaves vertical gestures to the viewport.
    knob.horizontalDrag = true;
    stage.drag({ 45, 50 }, { 47, 90 }, 4);
    EXPECT_EQ(knob.value, 0.0);
    stage.drag({ 20, 50 }, { 70, 52 }, 5);
    EXPECT_NEAR(knob.value, 0.25, 1e-9);
    EXPECT_FALSE(knob.dragDecided);
}

TEST(UiKit, KnobPaintsAtAnySize)
{
    Zolt::RotaryKnob knob("Width");
    knob.setValue(0.003, false);  // sweep 0.81 degrees: a thumb but no value arc
    for (const auto size : { juce::Point<int>(0, 0), juce::Point<int>(4, 30), juce::Point<int>(30, 16),
                             juce::Point<int>(90, 110) }) {
        knob.setSize(size.x, size.y);
        juce::Image image(juce::Image::ARGB, std::max(1, size.x), std::max(1, size.y), true);
        juce::Graphics g(image);
        knob.paintEntireComponent(g, false);
    }
}

TEST(UiKit, SliderMapsPointerToValue)
{
    Zolt::GlowSlider slider;
    double reported = -1.0;
    slider.onChange = [&](double v) { reported = v; };
    uitest::Stage stage(slider, 200, 30);

    struct Case {
        bool highlighted;
        float x;
        double expected;
    };
    // The pad is 13.6 px highlighted, 10.4 px not; pointer positions arrive in whole pixels.
    const Case cases[] = { { true, 13.0f, 0.0 },  { true, 187.0f, 1.0 },  { true, 100.0f, 0.5 },
                           { true, 50.0f, (50.0 - 13.6) / 172.8 },       { false, 10.0f, 0.0 },
                           { false, 190.0f, 1.0 }, { false, 11.0f, 0.6 / 179.2 } };
    for (const auto& c : cases) {
        slider.highlighted = c.highlighted;
        stage.click({ c.x, 15.0f });
        EXPECT_NEAR(slider.value, c.expected, 1e-5) << c.x;
        EXPECT_NEAR(reported, c.expected, 1e-5);
    }
    slider.highlighted = true;
    EXPECT_FLOAT_EQ(slider.endPad(), 13.6f);
    slider.value = 0.25;
    EXPECT_FLOAT_EQ(slider.thumbX(), 13.6f + (200.0f - 27.2f) * 0.25f);

    // In viewport mode a tap sets the value, a vertical drag does not, a horizontal one does.
    slider.viewportDrag = true;
    slider.value = 0.5;
    stage.drag({ 50.0f, 15.0f }, { 52.0f, 29.0f }, 4);
    EXPECT_EQ(slider.value, 0.5);
    stage.click({ 13.0f, 15.0f });
    EXPECT_NEAR(slider.value, 0.0, 1e-5);
    stage.drag({ 100.0f, 15.0f }, { 187.0f, 17.0f }, 6);
    EXPECT_NEAR(slider.value, 1.0, 1e-5);
}

TEST(UiKit, NavBarReportsTheCellUnderTheRelease)
{
    Zolt::NavBar bar;
    std::vector<int> cells;
    bar.onSelect = [&](int cell) { cells.push_back(cell); };
    uitest::Stage stage(bar, 600, 64);
    stage.click({ 10, 30 });
    stage.click({ 300, 30 });
    stage.click({ 599, 30 });
    stage.drag({ 10, 30 }, { 620, 30 }, 4);  // released beyond the right edge
    EXPECT_EQ(cells, std::vector<int>({ 0, 1, 2, 2 }));
    EXPECT_EQ(bar.selected, 0);  // the owner moves the selection
    EXPECT_EQ(bar.cellBounds(2), juce::Rectangle<float>(400.0f, 0.0f, 200.0f, 64.0f));
}

TEST(UiKit, GoldWordmarkSizesTheWord)
{
    // 140 x 26: the word is 0.62 x 26 = 16.12 px tall and 57.6 px wide, from the left edge.
    Zolt::GoldWordmark mark;
    mark.setSize(140, 26);
    const auto image = uitest::snapshotOf(mark);
    int right = -1, top = 26, bottom = -1;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 140; ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.5f && image.getPixelAt(x, y).getAlpha() > 128) {
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_NEAR(right + 1, 57.6, 1.0);
    EXPECT_NEAR(bottom - top + 1, 16.12, 1.5);
}

// Every widget in its states, for a person to look at.
TEST(UiKit, SnapshotsOfEveryWidget)
{
    {
        Zolt::NeonPill pill("Master");
        OnBlack frame(pill, 30);
        uitest::Stage stage(frame, 220, 104);
        stage.save("pill-lit");
        stage.moveTo({ 110, 52 });
        stage.save("pill-lit-hover");
        stage.press({ 110, 52 });
        stage.save("pill-pressed");
        stage.release({ 110, 52 });
        pill.lit = false;
        stage.moveTo({ 2, 2 });
        stage.save("pill-unlit");
        stage.moveTo({ 110, 52 });
        stage.save("pill-unlit-hover");
        stage.moveTo({ 2, 2 });
        pill.lit = true;
        pill.setEnabled(false);
        stage.save("pill-disabled");
        pill.setEnabled(true);
        pill.pulsing = true;
        pill.pulsePhase = -juce::MathConstants<float>::halfPi;
        stage.save("pill-pulse-dim");
        pill.pulsing = false;
        pill.setEnabled(false);
        pill.setPulsing(true);
        pill.pulsePhase = juce::MathConstants<float>::halfPi;
        stage.save("pill-disabled-pulsing");
        pill.setPulsing(false);
        pill.setEnabled(true);
        pill.scale = 0.5f;
        pill.rebuild();
        stage.save("pill-scale-0.5");
    }
    {
        Zolt::SegmentedSelector selector({ "Low", "Mid", "High", "Smart" }, 0.6f);
        selector.setSelected(1, false);
        OnBlack frame(selector, 20);
        uitest::Stage stage(frame, 460, 76);
        stage.save("selector");
        selector.setSelectorEnabled(false);
        stage.save("selector-disabled");
    }
    {
        Zolt::RotaryKnob knob("Punch");
        OnBlack frame(knob);
        uitest::Stage stage(frame, 96, 110);
        for (const double v : { 0.0, 0.003, 0.42, 1.0 }) {
            knob.setValue(v, false);
            stage.save("knob-" + juce::String(v));
        }
        knob.setValue(0.6, false);
        knob.setKnobEnabled(false);
        stage.save("knob-disabled");
    }
    {
        Zolt::GlowSlider slider;
        OnBlack frame(slider, 0);
        uitest::Stage stage(frame, 260, 30);
        slider.value = 0.65;
        stage.save("slider-highlighted");
        slider.highlighted = false;
        stage.save("slider-quiet");
    }
    {
        struct Screen : juce::Component {
            Screen() { addAndMakeVisible(bar); }
            void paint(juce::Graphics& g) override { g.fillAll(Zolt::kBlack); }
            void resized() override { bar.setBounds(0, 16, getWidth(), 64); }
            Zolt::NavBar bar;
        } frame;
        auto& bar = frame.bar;
        uitest::Stage stage(frame, 1280, 80);
        for (int i = 0; i < 3; ++i) {
            bar.selected = i;
            stage.save("navbar-" + juce::String(i));
        }
    }
    {
        Zolt::GoldWordmark mark;
        OnBlack frame(mark);
        uitest::Stage stage(frame, 140, 26);
        stage.save("wordmark-140x26");
        stage.resize(330, 80);
        stage.save("wordmark-330x80");
    }
    EXPECT_TRUE(uitest::snapshotFolder().getChildFile("pill-lit.png").existsAsFile());
}

}  // namespace
