// Linear-phase version of the tone EQ: the same magnitude response as `eq`, no phase shift, no added latency.
#pragma once

#include "records.h"

namespace mastering {

// Filters every channel with a 2047-tap linear-phase FIR designed from eq()'s response at the buffer's rate
// (fast convolution, delay removed, the signal counted as zero outside the buffer).
// Same channels, rate and frames as the input; buffers without channels or frames come back unchanged.
AudioBuffer eqLinearPhase(const AudioBuffer& buffer, const MasterSettings& settings);

}  // namespace mastering
