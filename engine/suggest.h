// Smart loudness suggestion: a loudness tier for a mix from its crest factor and low-end balance.
#pragma once

#include "listen.h"
#include "records.h"
#include "welch.h"

#include <array>
#include <string>
#include <vector>

namespace mastering {

// Compact JSON {"tier":"low"|"mid"|"high","target_lufs":-14.0|-11.0|-9.0,"reason":"..."}. Any buffer, empty or
// silent included, gives a suggestion.
std::string smartLoudnessJson(const AudioBuffer& buffer);
// The same on planar float channels: the suggestion for the buffer of their samples, without a copy of them.
std::string smartLoudnessJson(const FloatChannels& source);

// Shared with the mix report.

// Levels in dB of the octave bands 20-60, 60-120, 120-250, 250-500, 500-1000, 1000-2000, 2000-4000, 4000-8000
// and 8000-16000 Hz relative to the 500-1000 Hz band, from the averaged 8192-point magnitude spectrum of mono
// (the mono mix of monoSum).
std::array<double, 9> octaveBalance(const std::vector<double>& mono, int sampleRate);

}  // namespace mastering
