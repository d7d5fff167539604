// The Listen panel: the verdict of the last Listen analysis over the content area, read from the
// controller at paint time, with "Apply & set chain" and "Close".
#pragma once

#include "ui/NeonWidgets.h"

#include "engine/listen.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class MainComponent;

// What the panel derives from the controller's members; plain functions for the tests.
namespace listenpanel {

// The "Your target" tile's value: what the next master aims at (MainComponent::targetLufs), one decimal.
juce::String targetTileText(const MainComponent& mc);
// The target is louder than the clean ceiling (by more than 0.01 dB); never before a Listen run.
bool targetLouder(bool hasListen, double target, double cleanCeilingLufs);
// Smart Bass shows as active: a Listen run recommends it and the tier factor lets it through.
bool smartBassActive(bool hasListen, bool recommended, double tierFactor);
// Findings whose severity is not exactly "info".
int findingsToFix(const std::vector<mastering::ListenIssue>& issues);
// The advice with every " -> " replaced by ". Fix: ".
juce::String adviceText(const juce::String& advice);
// "PROBLEM" (high), "WARNING" (warn) or "INFO".
juce::String severityWord(const juce::String& severity);
// "Integrated loudness:  -9.8 LUFS   -   3 findings".
juce::String summaryText(const mastering::ListenResult& result);
// At most six significant digits, no trailing zeros (-10.5, -9, 150).
juce::String generalNumber(double value);
// "measured " and a finding's value with one decimal ("measured 0.0" for a value just under zero).
juce::String measuredText(double value);

// One tile of the recommended chain.
struct ChainTile {
    juce::String label, value, unit;
    bool on = false;
};
// Smart Repair, Mono bass, Tame Boom, Harshness and Smart Bass (scaled by the tier factor).
std::array<ChainTile, 5> chainTiles(const mastering::ListenResult& result, double tierFactor, bool smartBassOn);

// The panel's rectangles for a size and a number of findings.
struct Layout {
    juce::Rectangle<int> close, apply, wordmark, title;
    juce::Rectangle<int> sourceCard, findingsTile, ceilingTile, targetTile;
    juce::Rectangle<int> findingsArea, chainArea, noteArea;
};
Layout layout(int width, int height, int findings);

// A finding's row is 64 high; rows follow every 74 px.
inline constexpr int kRowHeight = 64;
inline constexpr int kRowPitch = 74;

// Rows of findings that fit in an area `areaHeight` high (each 64 high, every 74 px), at most `findings`.
int visibleRows(int areaHeight, int findings);

}  // namespace listenpanel

class ListenPanel : public juce::Component, private juce::ScrollBar::Listener {
public:
    explicit ListenPanel(MainComponent& controller);

    // Lays out again, updates the summary text and repaints.
    void refresh();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // When the findings do not all fit, they scroll a whole row at a time.
    void scrollFindingsTo(int first);

    std::function<void()> onClose;
    std::function<void()> onApply;
    MainComponent& mc;
    Zolt::GoldWordmark wordmark;
    juce::Label titleLabel;
    juce::Label summaryLabel;  // hidden: the verdict in one line
    Zolt::NeonPill applyButton { "Apply & set chain" };
    Zolt::NeonPill closeButton { "Close" };
    juce::Rectangle<int> findingsArea, chainArea, sourceCard, findingsTile, ceilingTile, targetTile, noteArea;
    juce::ScrollBar findingsScrollBar { true };
    int firstFinding = 0;  // the first row shown
    int shownFindings = 0;

private:
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    void paintSourceCard(juce::Graphics& g) const;
    void paintFindings(juce::Graphics& g) const;
    void paintChain(juce::Graphics& g, double tierFactor) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenPanel)
};
