// The pro rack: seven cards of advanced deck settings (Smart Repair with its resonance chips, Tame
// Boom, Multiband Dynamics, Bass Control, Stereo Width by Band, More Presets, Audiophile Print).
// It keeps no settings of its own: controls write the controller's members, refresh() reads them
// back. Its height follows its content; the host gives it a width and scrolls it.
#pragma once

#include "ui/NeonWidgets.h"
#include "ui/ViewLayouts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class MainComponent;

// A label whose text wraps onto further lines in its own font instead of shrinking to fit; what
// does not fit below is cut off.
class WrappingLabel : public juce::Label {
public:
    // The text laid out in the label's font at `width`.
    juce::TextLayout layoutText(float width) const;
    void paint(juce::Graphics& g) override;
};

class ProContent : public juce::Component {
public:
    // albumMode: the album setup's variant, whose first card switches Smart Repair for every track.
    ProContent(MainComponent& mc, bool albumMode);
    ~ProContent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void refresh();
    // Makes one chip per finding when the findings changed since the last build; otherwise only
    // relights the chips, so a chip is never deleted while its own click runs.
    void rebuildChips();

    MainComponent& mc;
    const bool albumMode;
    WrappingLabel statusLabel;
    Zolt::NeonPill scanButton { "SCAN" };
    Zolt::NeonPill albumRepairButton { "OFF" };
    juce::OwnedArray<Zolt::NeonPill> chips;
    Zolt::RotaryKnob repairKnob { "Intensity" };
    Zolt::NeonPill boomButton { "OFF" };
    Zolt::RotaryKnob boomKnob { "Boom" };
    Zolt::NeonPill multibandButton { "OFF" };
    Zolt::RotaryKnob multibandKnob { "Intensity" };
    Zolt::NeonPill bassLimiterButton { "Bass Limiter: OFF" };
    Zolt::NeonPill smartBassButton { "Smart Bass: OFF" };
    Zolt::RotaryKnob bassTameKnob { "Bass Tame" };
    Zolt::RotaryKnob engageKnob { "Engage" };
    Zolt::RotaryKnob clubKnob { "Club" };
    juce::Rectangle<int> bassCard;
    Zolt::NeonPill widthButton { "OFF" };
    std::array<std::unique_ptr<Zolt::RotaryKnob>, 5> widthKnobs;  // Low, Mid, High, Lo Hz, Hi Hz
    Zolt::SegmentedSelector presetSelector;
    Zolt::RotaryKnob depthKnob { "Depth" };
    Zolt::NeonPill audiophileButton { "OFF" };
    Zolt::SegmentedSelector oversamplingSelector;
    Zolt::NeonPill linearPhaseButton { "Linear Phase: OFF" };
    juce::Rectangle<int> repairCard, boomCard, multibandCard, widthCard, presetsCard, audiophileCard;

    // Number of chip builds so far (the findings changed), for tests and measurements.
    int chipBuilds = 0;

private:
    // An on/off pill: a click stores the opposite of `get()` through `set`, then refreshes the rack.
    void wireSwitch(Zolt::NeonPill& pill, std::function<bool()> get, std::function<void(bool)> set);
    Zolt::ProRackShape shape() const;

    std::vector<double> chipFrequencies;  // the findings the chips were built from
};

// A studio-mode rack framed as a panel of its own, with a "Done" pill.
class ProPanel : public juce::Component {
public:
    explicit ProPanel(MainComponent& mc);
    ~ProPanel() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;
    juce::Label header;
    Zolt::NeonPill donePill { "Done" };
    juce::Viewport viewport;
    ProContent content;
};
