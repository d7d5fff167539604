// Deterministic test signals for the tests and the benchmark.
#pragma once

#include "records.h"

#include <cstdint>

namespace testsig {

// A sine of `amplitude` (linear peak) on every channel.
mastering::AudioBuffer sine(double freqHz, double amplitude, double seconds, int sampleRate, int channels = 2);

// Uniform white noise in [-amplitude, amplitude], independent per channel, from `seed`.
mastering::AudioBuffer noise(double amplitude, double seconds, int sampleRate, int channels = 2, uint32_t seed = 1);

// Zeros.
mastering::AudioBuffer silence(double seconds, int sampleRate, int channels = 2);

// One sample of `amplitude` at `frame` on every channel, zeros elsewhere.
mastering::AudioBuffer impulse(size_t frames, size_t frame, double amplitude, int sampleRate, int channels = 2);

// A synthetic song: kick, sub bass, detuned pads, hats and a noise bed, peaking near -1 dBFS.
// Stereo (or mono) and deterministic for a given seed.
mastering::AudioBuffer music(double seconds, int sampleRate, int channels = 2, uint32_t seed = 7);

// Multiplies every sample by 10^(db/20).
void gainDb(mastering::AudioBuffer& b, double db);

// Largest absolute sample.
double samplePeak(const mastering::AudioBuffer& b);

}  // namespace testsig
