// Fixed tone stages of the chain: EQ, broadband compressor and saturation.
// Each returns a new buffer with the input's layout and sample rate; an empty buffer passes through.
#pragma once

#include "records.h"

#include <cstddef>
#include <vector>

namespace mastering {

// High-pass, low and high shelf, presence, extra peak and tilt from the settings, each only when set.
AudioBuffer eq(const AudioBuffer& buffer, const MasterSettings& settings);
// The same in the storage of a buffer the caller gives up.
AudioBuffer eq(AudioBuffer&& buffer, const MasterSettings& settings);

// Feed-forward compressor with one gain per frame for all channels (compAmount, compThresholdDb in dBFS,
// character 0..1 blending peak into RMS detection and widening the knee from 3 to 12 dB).
AudioBuffer compress(const AudioBuffer& buffer, const MasterSettings& settings);
AudioBuffer compress(AudioBuffer&& buffer, const MasterSettings& settings);

// compress over interleaved frames arriving in blocks, in place, its detector and envelopes carried from block to
// block. A compAmount of 0 or less (or no channels, or no rate) leaves the frames alone.
class Compressor {
public:
    Compressor(int channels, double sampleRate, const MasterSettings& settings);
    void process(double* x, size_t frames);

private:
    bool active_ = false;
    size_t channels_ = 0, window_ = 1, slot_ = 0, seen_ = 0;
    double blend_ = 0, holdDecay_ = 0, smooth_ = 0, slope_ = 0, knee_ = 0, thresholdDb_ = 0;
    double sum_ = 0, held_ = 0, smoothed_ = 0;
    std::vector<double> recent_;
};

// Soft saturation x (1 - s) + s tanh((4s + 1) x) / tanh(4s + 1), s = settings.saturation; +-1 stays +-1.
AudioBuffer saturate(const AudioBuffer& buffer, const MasterSettings& settings);
AudioBuffer saturate(AudioBuffer&& buffer, const MasterSettings& settings);
// The saturation curve over n samples in place, for an amount above 0.
void saturateSamples(double* v, size_t n, double amount);

}  // namespace mastering
