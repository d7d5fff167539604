// The layout that the Listen and Master Check panels share: the header row with the wordmark, the
// title and the pills at the right, a column of strips 24 px in from the left, and the top row of a
// wide card and three tiles. Every strip takes at most what is left.
#pragma once

#include <juce_graphics/juce_graphics.h>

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

}  // namespace panellayout
