// Engine-internal pieces of the limiter family: the zero-phase band split, the soft knee, the master's
// limiter core and the clip shave. Shared by the master chain and the album renders.
#pragma once

#include "records.h"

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

// Level-independent soft clip: the buffer is scaled so its peak sits at 0.9 x drive (linear, 1 = none),
// clipped with a knee at 0.85 (towards 1.0), optionally at `oversampling` x the rate, and scaled back.
AudioBuffer clipShave(AudioBuffer x, double drive, int oversampling);

}  // namespace mastering
