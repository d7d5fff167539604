// Deterministic test signals for the tests and the benchmark.
#pragma once

#include "records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsig {

// A sine of `amplitude` (linear peak) on every channel.
mastering::AudioBuffer sine(double freqHz, double amplitude, double seconds, int sampleRate, int channels = 2);

// One sine partial: frequency in Hz, linear peak amplitude and starting phase in radians.
struct Partial {
    double hz = 0;
    double amp = 0;
    double phase = 0;
};

// The sum of the partials, `frames` samples at sampleRate.
std::vector<double> sineSum(const std::vector<Partial>& partials, size_t frames, int sampleRate);

// The sum of the partials on every channel.
mastering::AudioBuffer sines(const std::vector<Partial>& partials, double seconds, int sampleRate, int channels = 2);
// `count` partials drawn from a fixed-seed generator: frequency in [loHz, hiHz), amplitude in
// [minAmp, minAmp + ampSpan), phase in [0, phaseSpan).
std::vector<Partial> randomPartials(int count, double loHz, double hiHz, double minAmp, double ampSpan,
                                    double phaseSpan, uint32_t seed);

// Uniform white noise in [-amplitude, amplitude], independent per channel, from `seed`.
mastering::AudioBuffer noise(double amplitude, double seconds, int sampleRate, int channels = 2, uint32_t seed = 1);

// Zeros.
mastering::AudioBuffer silence(double seconds, int sampleRate, int channels = 2);

// One sample of `amplitude` at `frame` on every channel, zeros elsewhere.
mastering::AudioBuffer impulse(size_t frames, size_t frame, double amplitude, int sampleRate, int channels = 2);

// A synthetic song: kick, sub bass, detuned pads, hats and a noise bed, peaking near -1 dBFS.
// Stereo (or mono) and deterministic for a given seed.
mastering::AudioBuffer music(double seconds, int sampleRate, int channels = 2, uint32_t seed = 7);

// The same band playing a 25-second stereo song with an arrangement: a quiet intro, a verse with
// claps, a build, a loud drop, a breakdown and a fading outro.
mastering::AudioBuffer song(int sampleRate, uint32_t seed = 7);

// Two channels interleaved from left and right (of equal length).
mastering::AudioBuffer stereoOf(const std::vector<double>& left, const std::vector<double>& right, int sampleRate);

// A one-channel buffer holding x.
mastering::AudioBuffer monoOf(const std::vector<double>& x, int sampleRate);

// One channel's samples, one per whole frame.
std::vector<double> channelOf(const mastering::AudioBuffer& b, int channel);

// Multiplies every sample by 10^(db/20).
void gainDb(mastering::AudioBuffer& b, double db);

// Largest absolute sample.
double samplePeak(const mastering::AudioBuffer& b);

// True when no sample is NaN or infinite.
bool allFinite(const std::vector<double>& x);
bool allFinite(const mastering::AudioBuffer& b);

}  // namespace testsig
