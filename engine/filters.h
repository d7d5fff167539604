// IIR filter design (cookbook sections, Butterworth) and zero-phase filtering.
#pragma once

#include "records.h"

#include <complex>
#include <vector>

namespace mastering {

enum BiquadKind : int { LowShelf = 0, HighShelf = 1, Peaking = 2 };

// One normalised second-order section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadCoeffs {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Cookbook shelf or peak; gain in dB. A frequency not inside (0, sampleRate/2) gives a pass-through section.
// Throws std::invalid_argument("designBiquad: unknown kind") for a kind other than 0, 1, 2.
BiquadCoeffs designBiquad(BiquadKind kind, double sampleRate, double freqHz, double gainDb, double q);

// Second-order Butterworth low-pass or high-pass, -3 dB at freqHz.
BiquadCoeffs designButter2(bool highpass, double sampleRate, double freqHz);

// Butterworth band-pass of the given order as `order` sections (the first carries the gain).
std::vector<BiquadCoeffs> butterworthBandpass(int order, double lowHz, double highHz, double sampleRate);

// Runs one section over every channel in place, each channel from zero state.
void applyBiquad(AudioBuffer& buffer, const BiquadCoeffs& c);

// Runs count cascaded sections over every channel of interleaved x (frames x channels) in place, in transposed
// direct form II. state holds s1, s2 of each section for channel 0, then channel 1, ... (2 x count x channels
// values, zero to start) and carries on between calls, also when the coefficients change.
void runBiquads(const BiquadCoeffs* sections, size_t count, double* state, double* x, size_t frames, size_t channels);

// Fourth-order Linkwitz-Riley split (each band's Butterworth section run twice) of interleaved frames arriving in
// blocks, the filter memories carried from block to block: the bands of lr4Split, sample for sample.
class Lr4Splitter {
public:
    Lr4Splitter(size_t channels, double sampleRate, double crossoverHz);
    // low and high are overwritten with the block's two bands.
    void split(const double* x, size_t frames, std::vector<double>& low, std::vector<double>& high);

private:
    size_t channels_;
    BiquadCoeffs lowPair_[2], highPair_[2];
    std::vector<double> lowState_, highState_;
};

// Butterworth in transfer-function form; cutoff normalised to Nyquist (0..1). b and a get order + 1 values.
void butterBA(int order, double normalisedCutoff, bool highpass, std::vector<double>& b, std::vector<double>& a);
void butterLowpassBA(int order, double normalisedCutoff, std::vector<double>& b, std::vector<double>& a);

// Real parts of the polynomial with these roots, highest power first.
std::vector<double> polyFromRoots(const std::vector<std::complex<double>>& roots);

// Forward-backward filtering with odd extension at both ends; result has x's length.
std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x);

}  // namespace mastering
