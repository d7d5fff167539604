// The reference library's screen: the user's mix and the reference songs as rows with their
// loudness, buttons to add, remove and pick what plays on the A side, and a chart of the tonal
// difference between the master and the selected reference in three bands. It holds no data:
// it reads the controller's library and calls its operations.
#pragma once

#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class MainComponent;

class RefPanel : public juce::Component, private juce::ScrollBar::Listener {
public:
    explicit RefPanel(MainComponent& controller);

    // Brings pills, lit states and layout up to date with the library.
    void refresh();
    // One "A/B" and one "Remove" pill per reference; pills are made once and reused, those
    // beyond the library's length are hidden.
    void rebuildRows();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    std::function<void()> onClose;
    MainComponent& mc;
    Zolt::GoldWordmark wordmark;
    juce::Label titleLabel;
    Zolt::NeonPill doneButton { "Done" };
    Zolt::NeonPill addButton { "Add reference..." };
    Zolt::NeonPill sourceButton { "A/B" };
    juce::Rectangle<int> sourceRow;
    juce::Rectangle<int> listArea;
    juce::OwnedArray<Zolt::NeonPill> rowPills;
    juce::OwnedArray<Zolt::NeonPill> removePills;
    // One per reference; empty for rows scrolled out of the list.
    std::vector<juce::Rectangle<int>> rowRects;
    // When the rows and the chart do not fit, the rows scroll a whole row at a time and the chart stays.
    juce::ScrollBar listScrollBar { true };
    int firstRow = 0;
    int shownRows = 0;
    void scrollRowsTo(int first);
    juce::Rectangle<int> chartArea;
    // The chart stands beside the list (its three cards one above the other) instead of under it.
    bool chartStacked = false;
    // Right of the add button: the running task with its progress, or the last refusal.
    juce::Rectangle<int> statusArea;

    // The texts of one chart column: value, verdict, and whether a bar is drawn.
    struct BandView {
        juce::String value;
        juce::String verdict;
        bool hasValue = false;
        double delta = 0;
    };
    BandView bandView(int band) const;

private:
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    void paintRow(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& title, const juce::String& subtitle,
                  bool selected) const;
    void paintChart(juce::Graphics& g, juce::Rectangle<int> area) const;
    void paintStatus(juce::Graphics& g) const;
    // The "A/B" and "Remove" pills' places in a row.
    static juce::Rectangle<int> abPillIn(juce::Rectangle<int> row);
    static juce::Rectangle<int> removePillIn(juce::Rectangle<int> row);
};
