// Engine-internal pieces of the limiter family: the zero-phase band split, the soft knee, the master's
// limiter core and the clip shave. Shared by the master chain and the album renders.
#pragma once

#include "limiter_stream.h"
#include "records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace mastering {

// Zero-phase complementary split: low = Butterworth low-pass of `order` at splitHz run forward and backward
// (6 dB down at splitHz), high = input - low. low and high are overwritten; low + high rebuilds the input.
void zeroPhaseSplit(const AudioBuffer& input, int order, double splitHz, AudioBuffer& low, AudioBuffer& high);
// The same, the low band taking over the storage of a buffer the caller gives up.
void zeroPhaseSplit(AudioBuffer&& input, int order, double splitHz, AudioBuffer& low, AudioBuffer& high);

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
// The same, working in the storage of a buffer the caller gives up; besides it only the blocks in flight are held.
AudioBuffer limitCore(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch = BassLimiterBranch::Enabled);
// limitCore in blocks, for a stream of `frames` frames in all (the count decides the whole-band case).
std::unique_ptr<FrameStream> limitCoreStream(int channels, double sampleRate, int64_t frames, const MasterSettings& s,
                                             int truePeakOversample,
                                             BassLimiterBranch bassLimiterBranch = BassLimiterBranch::Enabled);

// Level-independent soft clip: the buffer is scaled so its peak sits at 0.9 x drive (linear, 1 = none),
// clipped with a knee at 0.85 (towards 1.0), optionally at `oversampling` x the rate, and scaled back.
AudioBuffer clipShave(AudioBuffer x, double drive, int oversampling);

}  // namespace mastering
