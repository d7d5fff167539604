// The Master Check panel: the overall verdict, the master's loudness, true peak and crest, and one
// card per quality gate of the last master, read from the controller at paint time.
#pragma once

#include "ui/NeonWidgets.h"

#include "engine/check.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MainComponent;

// What the panel derives from the check; plain functions for the tests.
namespace checkpanel {

// "PASS" (0 and any unknown value), "WARN" (1) or "FAIL" (2).
juce::String statusWord(int status);
// Neon for a pass, gold for a warn, red for a fail.
juce::Colour statusColour(int status);
// "True peak", "DC offset", "Harshness"; any other id with its first letter upper-cased and "_" as spaces.
juce::String gateLabel(const juce::String& id);
// `text` with every negative zero ("-0", "-0.00000") read without its sign: for the engine's detail texts, whose
// numbers are written as printf writes them. The panel's own numbers are written without one (Zolt::decimal).
juce::String withoutNegativeZero(const juce::String& text);
// A detail "a -> b" as "a   -   B" (split at the first arrow); any other unchanged; no negative zero.
juce::String gateDetail(const juce::String& detail);
// The check is there to show: `hasCheck` and at least one gate.
bool showsCheck(bool hasCheck, const mastering::QcReport& report);
// The one-line summary ("No master checked yet." without a check).
juce::String summaryText(bool hasCheck, const mastering::QcReport& report, bool autoFixed);
// "<p> of <n> gates passed".
juce::String countLine(const mastering::QcReport& report);

// The panel's rectangles for a size.
struct Layout {
    juce::Rectangle<int> close, wordmark, title;
    juce::Rectangle<int> overallCard, integratedTile, truePeakTile, crestTile, gatesArea;
};
Layout layout(int width, int height);

// Cell `index` of `count` gates in three columns over `area`; no cell is taller than 96 px.
juce::Rectangle<int> gateCell(juce::Rectangle<int> area, int index, int count);

}  // namespace checkpanel

class MasterCheckPanel : public juce::Component {
public:
    explicit MasterCheckPanel(MainComponent& controller);

    // Updates the summary text and its colour and repaints.
    void refresh();

    void paint(juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;
    MainComponent& mc;
    Zolt::GoldWordmark wordmark;
    juce::Label titleLabel;
    juce::Label summaryLabel;  // hidden: the verdict in one line
    Zolt::NeonPill closeButton { "Close" };
    juce::Rectangle<int> gatesArea, overallCard, integratedTile, truePeakTile, crestTile;

private:
    void paintGate(juce::Graphics& g, const mastering::QcGate& gate, juce::Rectangle<int> cell) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MasterCheckPanel)
};
