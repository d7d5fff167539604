// Fixed tone stages of the chain: EQ, broadband compressor and saturation.
// Each returns a new buffer with the input's layout and sample rate; an empty buffer passes through.
#pragma once

#include "records.h"

namespace mastering {

// High-pass, low and high shelf, presence, extra peak and tilt from the settings, each only when set.
AudioBuffer eq(const AudioBuffer& buffer, const MasterSettings& settings);

// Feed-forward compressor with one gain per frame for all channels (compAmount, compThresholdDb in dBFS,
// character 0..1 blending peak into RMS detection and widening the knee from 3 to 12 dB).
AudioBuffer compress(const AudioBuffer& buffer, const MasterSettings& settings);

// Soft saturation x (1 - s) + s tanh((4s + 1) x) / tanh(4s + 1), s = settings.saturation; +-1 stays +-1.
AudioBuffer saturate(const AudioBuffer& buffer, const MasterSettings& settings);

}  // namespace mastering
