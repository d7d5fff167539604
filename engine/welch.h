// Pieces shared by the spectral analyses (engine-internal): the mono mix they analyse, Hann windows and
// spectra summed over overlapping segments.
#pragma once

#include "records.h"

#include <cstddef>
#include <vector>

namespace mastering {

// The mean of each frame's channels; empty without channels or a whole frame.
std::vector<double> monoSum(const AudioBuffer& buffer);

enum class HannKind {
    Periodic,   // 0.5 - 0.5 cos(2 pi k / n): for spectral analysis
    Symmetric,  // 0.5 - 0.5 cos(2 pi k / (n - 1)), zero at both ends: for filter design
};

// Hann window of n points; empty for n below 1, {1} for a symmetric window of one point.
std::vector<double> hannWindow(int n, HannKind kind);

// What sumSegmentSpectra adds up in each bin.
enum class BinMeasure {
    Power,      // |X_k|^2
    Magnitude,  // |X_k|
};

// How a signal is cut into segments.
struct SegmentScheme {
    size_t hop = 0;           // samples from one segment's start to the next; 0 gives no segments
    size_t pad = 0;           // zeros before and after the signal
    bool removeMean = false;  // each segment loses its own mean before the window
    BinMeasure measure = BinMeasure::Power;
};

// Per-bin sums over segments and their number.
struct SegmentSpectra {
    std::vector<double> sums;  // window.size() / 2 + 1 bins
    size_t segments = 0;
};

// Sums over segments of the mono mix (the mean of each frame's channels) of `frames` interleaved frames at x:
// the mix, padded, is cut into every whole segment of window.size() samples (even) that starts at a multiple
// of hop; each is multiplied by the window, and the measure of each bin of its real FFT is added up. No whole
// segment gives zero sums and no segments; so do channels below 1.
SegmentSpectra sumSegmentSpectra(const double* x, size_t frames, int channels, const std::vector<double>& window,
                                 const SegmentScheme& scheme);

// One-sided Welch power spectral density (squared units per Hz) of the mono mix of `frames` interleaved frames
// at x: segmentSize / 2 + 1 bins, bin k at k * sampleRate / segmentSize Hz, from periodic Hann segments at half
// overlap, each with its own mean removed. All zero without a whole segment or a rate above 0.
std::vector<double> welchPsd(const double* x, size_t frames, int channels, int segmentSize, double sampleRate);

}  // namespace mastering
