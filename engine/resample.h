// Polyphase resampling, oversampling wrappers, the true-peak interpolation (true_peak.cpp) and FIR design.
#pragma once

#include "frame_stream.h"
#include "records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mastering {

// True peaks: the signal interpolated onto a 192 kHz grid (4x at 48 kHz, 640 points per 147 frames at 44.1 kHz;
// rates whose grid repeats only after more than 1024 frames use the smallest whole factor reaching 192 kHz, and
// rates of 192 kHz or more their own samples) with a 32-tap Kaiser-windowed sinc. Frame i's points lie in
// [i, i + 1); every sample counts as a point as well, so a true peak is never below the sample peak.

// Frames before and after a frame that the true-peak interpolation reads.
constexpr int64_t kTruePeakReach = 16;

// The same interpolation at 4x whatever the rate; output sample 4m lies on input sample m. 4N values for N inputs.
std::vector<double> resamplePoly4x(const std::vector<double>& x);

// Per-frame true peak of one strided channel folded into peak[0..frames): peak[i] = max(peak[i], largest |value|
// of the grid points of frame i) (frame i's sample at x[i * stride]). The interpolated signal is never stored;
// a NaN never replaces a peak.
void foldTruePeaks(const double* x, size_t frames, size_t stride, int sampleRate, double* peak);

// Frames whose true peaks are computed together: a span of frames from one multiple of it to another costs least.
int64_t truePeakStep(int sampleRate);

// foldTruePeaks for frames p0 .. p0 + count of a channel given in part: x holds frames first .. first + held
// (frame first at x[0]) and every frame outside them counts as zero. peak[0] is frame p0's. Grid points that
// cannot exceed `floor` may be left out: a frame's peak above `floor` is always the one foldTruePeaks gives, one at
// or below it may be lower (never below the frame's sample and what peak[i] held).
void foldTruePeaksSpan(const double* x, int64_t first, int64_t held, size_t stride, int sampleRate, int64_t p0,
                       size_t count, double* peak, double floor = -1);

// Per-frame true peak linked across channels (largest over every channel), one value per frame: the limiters'
// detection.
std::vector<double> frameTruePeaks(const AudioBuffer& buffer);

// The same on the 4x grid whatever the rate (resamplePoly4x and the samples). Unlike the true-peak grid it does
// not depend on where the buffer starts, so pieces of a signal give the peaks of the whole.
std::vector<double> framePeaks4x(const AudioBuffer& buffer);

// Largest |value| of one strided channel's true-peak interpolation, streaming; NaN ignored. 0 for no frames.
double maxAbsTruePeak(const double* x, size_t frames, size_t stride, int sampleRate);

namespace detail {

// The true-peak code and the resampler's filter are built for three x86-64 levels and run the highest the CPU has;
// every level gives the same values. These run a given level, for tests.
enum class CpuLevel { Baseline, X86_64_V3, X86_64_V4 };
bool cpuRuns(CpuLevel level);
// frameTruePeaks and maxAbsTruePeak on `level`, which the CPU must run.
std::vector<double> frameTruePeaksAt(CpuLevel level, const AudioBuffer& buffer);
double maxAbsTruePeakAt(CpuLevel level, const double* x, size_t frames, size_t stride, int sampleRate);
// resamplePoly on `level`, which the CPU must run.
AudioBuffer resamplePolyAt(CpuLevel level, const AudioBuffer& buffer, int up, int down);

}  // namespace detail

// Rational polyphase resampler (Kaiser beta 5, half length 10 x max factor). Rate becomes llround(up * rate / down).
// Factors below 1 throw std::invalid_argument.
AudioBuffer resamplePoly(const AudioBuffer& buffer, int up, int down);

// resamplePoly of a signal of inputFrames frames in all that arrives in blocks: the same samples, holding only the
// input its filter still reads. Factors below 1 throw std::invalid_argument.
class ResampleStream final : public FrameStream {
public:
    ResampleStream(int channels, int64_t inputFrames, int up, int down);
    ~ResampleStream() override;
    // Frames in all that come out: ceil(inputFrames x up / down).
    int64_t outputFrames() const;
    void push(const double* x, size_t frames, std::vector<double>& out) override;
    void finish(std::vector<double>& out) override;

private:
    struct State;
    void produce(int64_t upTo, std::vector<double>& out);
    std::unique_ptr<State> state_;
};

// Runs `stage` at factor x the sample rate (resample up, stage, resample down); factor <= 1 runs it directly.
AudioBuffer oversampled(const AudioBuffer& buffer, int factor,
                        const std::function<AudioBuffer(const AudioBuffer&)>& stage);

// Applies a pointwise function to one channel at factor x the rate, in bounded blocks.
std::vector<double> oversampledPointwise1(const std::vector<double>& x, int factor,
                                          const std::function<void(double*, size_t)>& fn);

// oversampledPointwise1 of every channel of `frames` interleaved frames of x, in place, its blocks on up to
// `threads` threads; fn must be safe to call from several threads at once.
void oversampledPointwiseInPlace(double* x, size_t frames, size_t channels, int factor,
                                 const std::function<void(double*, size_t)>& fn, size_t threads);

// Frequency-sampling FIR design with a Hamming window; freqs 0..1 of Nyquist, ascending. Empty for numTaps < 1;
// empty or mismatched freqs and gains throw std::invalid_argument.
std::vector<double> firwin2(int numTaps, const std::vector<double>& freqs, const std::vector<double>& gains);

}  // namespace mastering
