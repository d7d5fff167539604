// What the Listen and Master Check panels share: the header row with the wordmark, the title and
// the pills at the right, a column of strips 24 px in from the left, the top row of a wide card and
// three tiles (every strip takes at most what is left), and the header's labels and background.
#pragma once

#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace panellayout {

struct Header {
    juce::Rectangle<int> close, extra, wordmark, title;
    int bodyTop = 0;  // where the body starts under the header
};

// The header of a panel `width` x `height`: "Close" at the right, a pill slot of up to `extraSlot`
// px left of it (the pill 12 px narrower), the wordmark and the title up to the pill.
Header header(int width, int height, int extraSlot);

// Strips of the panel's content width (width - 48, at least 0), from `top` down.
class Column {
public:
    Column(int width, int height, int top);
    // The next strip, at most `want` (and at most what is left) high.
    juce::Rectangle<int> take(int want);
    // The height left below the last strip.
    int rest() const;

private:
    int x, width, bottom, y;
};

// The top row's wide card (two tiles wide) and three tiles with 14 px gaps; the last takes the rest.
std::array<juce::Rectangle<int>, 4> topRow(juce::Rectangle<int> row);

// Adds the wordmark and the title (`text` in the caption font, kBlueBright) to `panel`, and the
// summary label as a hidden child in inter(15) and kInk.
void addHeaderLabels(juce::Component& panel, Zolt::GoldWordmark& wordmark, juce::Label& title, const juce::String& text,
                     juce::Label& summary);

// Black with the header's hairline at y 52.
void paintBackground(juce::Graphics& g, int width);

// A caption 16 px high, 24 px above `area` and as wide.
void captionAbove(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area);

}  // namespace panellayout
