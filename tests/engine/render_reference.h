// The render pass as it was before it streamed: whole-buffer limiters, limiter core and loudness targeting,
// kept for the tests only, to hold the block-wise renders to the same samples.
#pragma once

#include "limiter_core.h"
#include "records.h"

namespace reference {

using mastering::AudioBuffer;
using mastering::BassLimiterBranch;
using mastering::MasterSettings;

AudioBuffer limit(AudioBuffer input, double ceilingDb, double releaseMs, double character, int truePeakOversample);
AudioBuffer limitBassProtect(AudioBuffer input, double ceilingDb, double releaseMs, double character, double splitHz,
                             double bassReleaseMs, int truePeakOversample);
AudioBuffer mbLimit(AudioBuffer input, double ceilingDb, double releaseMs, double character, double splitHz,
                    int truePeakOversample);
AudioBuffer limitCore(AudioBuffer x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch = BassLimiterBranch::Enabled);
// The width stage over whole buffers: each split a second-order Butterworth low-pass by filtfilt, and the rest.
AudioBuffer granularMs(const AudioBuffer& x, double sideLow, double sideMid, double sideHigh, double lowHz,
                       double highHz);
// loudness receives the returned render's integrated loudness.
AudioBuffer limitToTarget(AudioBuffer x, const MasterSettings& s, double& loudness);

}  // namespace reference
