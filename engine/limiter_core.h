// Engine-internal pieces of the limiter family: the zero-phase band split, the soft knee, the master's
// limiter core and the clip shave. Shared by the master chain and the album renders.
#pragma once

#include "records.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mastering {

// Zero-phase complementary split: low = Butterworth low-pass of `order` at splitHz run forward and backward
// (6 dB down at splitHz), high = input - low. low and high are overwritten; low + high rebuilds the input.
void zeroPhaseSplit(const AudioBuffer& input, int order, double splitHz, AudioBuffer& low, AudioBuffer& high);
// The same, the low band taking over the storage of a buffer the caller gives up.
void zeroPhaseSplit(AudioBuffer&& input, int order, double splitHz, AudioBuffer& low, AudioBuffer& high);

// The per-frame gains (0..1) that `limit` applies for these detected per-frame peaks (linear), at sampleRate Hz.
// Consumes the peaks' storage.
std::vector<double> limiterGains(std::vector<double> peaks, double ceilingDb, double releaseMs, double character,
                                 double sampleRate);

// `limit` of a buffer the caller gives up, with its per-frame peaks (linked across channels, one per frame) given
// instead of detected. Consumes the peaks' storage.
AudioBuffer limitByPeaks(AudioBuffer&& input, std::vector<double> peaks, double ceilingDb, double releaseMs,
                         double character);

// Adds a band back: sum[i] += other[i] over every sample the two share.
inline void addInto(AudioBuffer& sum, const AudioBuffer& other)
{
    const size_t n = std::min(sum.samples.size(), other.samples.size());
    double* s = sum.samples.data();
    const double* o = other.samples.data();
    for (size_t i = 0; i < n; ++i)
        s[i] += o[i];
}

// Soft knee: |v| up to `knee` passes; above it the magnitude bends as knee + width x tanh((|v| - knee) / width),
// approaching knee + width.
inline double softKnee(double v, double knee, double width)
{
    const double a = std::fabs(v);
    if (a <= knee)
        return v;
    return std::copysign(knee + width * std::tanh((a - knee) / width), v);
}

// Whether the core honours MasterSettings::bassLimiter (the master chain) or ignores it (the album renders).
enum class BassLimiterBranch { Enabled, Disabled };

// Final limiting of a render: a 6 kHz Linkwitz-Riley split, the band limiter chosen by the settings below
// 6 kHz (mbLimit, limitBassProtect or limit), a plain limiter above, a reference limiter on the sum, a soft
// knee at 0.92 x ceiling and a last limiter pass. Buffers at 13200 Hz or lower, or of 15 frames or fewer,
// take the band limiter whole-band only. truePeakOversample goes to every limiter (1 or 4).
AudioBuffer limitCore(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch = BassLimiterBranch::Enabled);
// The same, working in the storage of a buffer the caller gives up: besides it, one band and one value per
// frame are held at a time (the high-quality render runs this at 16 x the track's rate).
AudioBuffer limitCore(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch = BassLimiterBranch::Enabled);

// Band peaks shared by renders of one input at different gains. The split and the 4x interpolation are linear,
// so the peaks of a band of the input scaled by g are g times the band's peaks at unit gain, to rounding.
struct CorePeaks {
    double gain = 1;                // gain of the input now, relative to the render that filled the peaks
    std::vector<double> low, high;  // per-frame 4x peaks of the split bands; empty until a render fills them
};
// limitCore that takes the peaks of its two bands from `peaks` once a first render (at gain 1) has filled them.
// Only the plain band limiters with 4x detection use them; the other band limiters detect their own.
AudioBuffer limitCore(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch, CorePeaks& peaks);

// Level-independent soft clip: the buffer is scaled so its peak sits at 0.9 x drive (linear, 1 = none),
// clipped with a knee at 0.85 (towards 1.0), optionally at `oversampling` x the rate, and scaled back.
AudioBuffer clipShave(AudioBuffer x, double drive, int oversampling);

}  // namespace mastering
