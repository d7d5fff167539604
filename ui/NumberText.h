// Numbers as the views write them.
#pragma once

#include <juce_core/juce_core.h>

namespace Zolt {

// `value` with `places` decimals; a value that rounds to zero reads without a minus sign ("0.0", never "-0.0").
juce::String decimal(double value, int places);
// The same with a "+" before a value that does not read as negative ("+0.0", "+1.5", "-1.5").
juce::String signedDecimal(double value, int places);

}  // namespace Zolt
