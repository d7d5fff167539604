// Display bins: a track's interleaved samples reduced to a short list the waveform view draws.
#pragma once

#include <vector>

namespace Zolt {

// `bins` values 0..1 (none for a count of 0 or less): bin i holds the largest |channel mean| of the
// frames in its stretch of frames / bins (at least 1) frames, normalised so the loudest bin is 1.
// Samples are interleaved (channel c of frame f at f * channels + c); frames beyond bins * stretch
// are not looked at; empty or silent input gives zeros.
std::vector<float> peakBins(const std::vector<double>& interleaved, int channels, int bins);

}  // namespace Zolt
