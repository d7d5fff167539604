/*
 * Rounds through juce::String, then fixes the sign on the text: -0.04 at one place becomes "0.0",
 * or "+0.0" signed.
 */
#include "ui/NumberText.h"

namespace Zolt {

juce::String decimal(double value, int places)
{
    const juce::String text(value, places);
    return text.startsWithChar('-') && text.substring(1).containsOnly("0.") ? text.substring(1) : text;
}

juce::String signedDecimal(double value, int places)
{
    const auto text = decimal(value, places);
    return text.startsWithChar('-') ? text : "+" + text;
}

}  // namespace Zolt
