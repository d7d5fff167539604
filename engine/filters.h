// IIR filter design (cookbook sections, Butterworth) and zero-phase filtering.
#pragma once

#include "frame_stream.h"
#include "records.h"

#include <complex>
#include <cstdint>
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

// A band split of interleaved frames arriving in blocks.
class BandSplitter {
public:
    virtual ~BandSplitter() = default;
    // low and high are overwritten with the bands of the frames now finished (possibly none), in order.
    virtual void split(const double* x, size_t frames, std::vector<double>& low, std::vector<double>& high) = 0;
    // After the last frame: the bands of every frame not yet handed on.
    virtual void finish(std::vector<double>& low, std::vector<double>& high) = 0;
};

// Fourth-order Linkwitz-Riley split (each band's Butterworth section run twice) of interleaved frames arriving in
// blocks, the filter memories carried from block to block: the bands of lr4Split, sample for sample.
class Lr4Splitter final : public BandSplitter {
public:
    Lr4Splitter(size_t channels, double sampleRate, double crossoverHz);
    // Every frame is finished at once.
    void split(const double* x, size_t frames, std::vector<double>& low, std::vector<double>& high) override;
    void finish(std::vector<double>& low, std::vector<double>& high) override
    {
        low.clear();
        high.clear();
    }

private:
    size_t channels_;
    BiquadCoeffs lowPair_[2], highPair_[2];
    std::vector<double> lowState_, highState_;
};

// zeroPhaseSplit of interleaved frames arriving in blocks, for `frames` frames in all: the low band is the Butterworth
// low-pass of `order` at splitHz run forward and backward (filtfilt, odd extension at both ends), the high band the
// rest. The backward pass of each chunk starts far enough beyond it (from the pole's decay) that its start-up
// error has died away below 1e-15; the last chunk runs from the very end, as filtfilt does. Meant for orders 1 and
// 2 (mbLimit's): in transfer-function form higher orders at low cut-offs amplify rounding far above that.
class ZeroPhaseSplitter final : public BandSplitter {
public:
    ZeroPhaseSplitter(size_t channels, double sampleRate, int order, double splitHz, int64_t frames);
    void split(const double* x, size_t frames, std::vector<double>& low, std::vector<double>& high) override;
    void finish(std::vector<double>& low, std::vector<double>& high) override;

private:
    void start();
    void filterForward(const double* e, size_t count);
    void emit(int64_t upTo, int64_t from, std::vector<double>& low, std::vector<double>& high);

    size_t channels_, m_ = 0;
    int64_t frames_, pad_ = 0, overlap_ = 0, chunk_ = 0;
    std::vector<double> b_, a_, zi_, state_, backward_;
    FrameQueue input_;    // input frames from the first not yet handed on (and the last pad + 1)
    FrameQueue forward_;  // forward-pass output by position in the extended signal
    bool started_ = false;
    int64_t received_ = 0, emitted_ = 0;
};

// Butterworth in transfer-function form; cutoff normalised to Nyquist (0..1). b and a get order + 1 values.
void butterBA(int order, double normalisedCutoff, bool highpass, std::vector<double>& b, std::vector<double>& a);
void butterLowpassBA(int order, double normalisedCutoff, std::vector<double>& b, std::vector<double>& a);

// Real parts of the polynomial with these roots, highest power first.
std::vector<double> polyFromRoots(const std::vector<std::complex<double>>& roots);

// Forward-backward filtering with odd extension at both ends; result has x's length.
std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x);
// The same over n values of x taken `stride` apart (one channel of interleaved frames), floats widened.
std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const double* x, size_t n,
                             size_t stride);
std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const float* x, size_t n,
                             size_t stride);

}  // namespace mastering
