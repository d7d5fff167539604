#include "ui/NeonUI.h"

#include <cmath>

namespace Zolt {

namespace {

// The wordmark's capitals on a grid 100 units tall and 357.43 wide: stems 18.9 thick, the O's
// counter wound against its outline so that it stays open under non-zero winding.
constexpr const char* kWordmarkPathText =
    // Z
    "m 0 0 l 80 0 l 80 18.9 l 26 81.1 l 80 81.1 l 80 100 l 0 100 l 0 81.1 l 54 18.9 l 0 18.9 z "
    // O and its counter
    "m 131 0 l 147 0 q 187 0 187 40 l 187 60 q 187 100 147 100 l 131 100 q 91 100 91 60 l 91 40 q 91 0 131 0 z "
    "m 131 18.9 q 109.9 18.9 109.9 40 l 109.9 60 q 109.9 81.1 131 81.1 l 147 81.1 q 168.1 81.1 168.1 60 "
    "l 168.1 40 q 168.1 18.9 147 18.9 z "
    // L
    "m 198.5 0 l 217.4 0 l 217.4 81.1 l 260.5 81.1 l 260.5 100 l 198.5 100 z "
    // T
    "m 269.43 0 l 357.43 0 l 357.43 18.9 l 322.88 18.9 l 322.88 100 l 303.98 100 l 303.98 18.9 "
    "l 269.43 18.9 z";

constexpr float kWordmarkUnits = 100.0f;  // grid height of the capitals

const juce::Path& wordmarkPath()
{
    static const juce::Path p = [] {
        juce::Path path;
        path.restoreFromString(kWordmarkPathText);
        return path;
    }();
    return p;
}

}  // namespace

void drawWordmark(juce::Graphics& g, float x, float y, float height)
{
    if (!(height > 0.0f) || !std::isfinite(height) || !std::isfinite(x) || !std::isfinite(y))
        return;
    g.fillPath(wordmarkPath(), juce::AffineTransform::scale(height / kWordmarkUnits).translated(x, y));
}

}  // namespace Zolt
