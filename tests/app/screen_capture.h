// What the display shows of a component, read back from the X server: checks that a window
// repainted what changed, which a component snapshot (it paints afresh) cannot see.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace uitest {

// The pixels of `area` (in `c`'s coordinates) as the display shows them; a null image when `c`
// is not on the screen.
juce::Image onScreen(juce::Component& c, juce::Rectangle<int> area);

}  // namespace uitest
