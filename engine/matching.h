// Long-term spectrum, matching EQ toward a target spectrum or a reference track, and profile matching.
#pragma once

#include "records.h"

#include <vector>

namespace mastering {

// Mean linear magnitudes of half-overlapping 4096-point Hann frames of the mono mix: 2049 bins, bin k at
// k * sampleRate / 4096 Hz, each at least 1e-9. An empty buffer gives 1e-9 in every bin.
std::vector<double> avgSpectrum(const AudioBuffer& buffer);

// Zero-phase 4096-tap FIR that moves the buffer's avgSpectrum toward `target` (2049 bins, compared by index),
// smoothed over 31 bins and clamped to +-12 dB. Same channels, rate and frames; the result lags by one sample.
// Target bins that are not finite or below 1e-9 count as 1e-9. Throws std::invalid_argument for fewer than
// 2049 target bins.
AudioBuffer matchCurve(const AudioBuffer& buffer, const std::vector<double>& target);

// matchCurve(buffer, avgSpectrum(reference)).
AudioBuffer matchReference(const AudioBuffer& buffer, const AudioBuffer& reference);

// True when the profile's spectrum can be matched: at least 2 points, every point finite and above 0, and a
// spectrum rate above 0.
bool profileUsable(const Profile& profile);

// Bends the buffer's spectrum toward the level-matched profile spectrum by `strength` (0 = own spectrum,
// 1 = profile), limits boosts at 2-5 kHz to +1.5 dB (moving part of the rest to >= 10 kHz, with one line on
// standard error) and applies it with matchCurve. Throws std::invalid_argument("profile: unusable spectrum")
// when !profileUsable(profile).
AudioBuffer profileMatch(const AudioBuffer& x, const Profile& profile, double strength);

}  // namespace mastering
