// Listen: a one-pass diagnosis of a source mix, with findings and the chain settings they suggest.
#pragma once

#include "records.h"

#include <string>
#include <vector>

namespace mastering {

// One finding: id, severity ("high", "warn" or "info"), advice text and the rounded measurement behind it.
struct ListenIssue {
    std::string id;
    std::string severity;
    std::string text;
    double value = 0;
};

// The verdict. Levels in dB, loudness in LUFS, frequencies in Hz, amounts 0..1; measurements rounded to
// 0.1 (dB) or 0.01 (correlations, amounts), halves away from zero.
struct ListenResult {
    double sourceLufs = 0;  // minus infinity when it cannot be measured
    std::vector<ListenIssue> issues;  // findings in their fixed order

    bool smartBass = false;
    double smartBassAmount = 0;
    double smartBassThresholdDb = -3.0;
    double monoBassHz = 120;
    bool smartRepair = false;
    double repairIntensity = 0;
    bool tameBoom = false;
    double tameBoomAmount = 0;  // at most 1; negative when the low mids are recessed
    bool tameHarshness = false;
    double cleanCeilingLufs = -8;
    double defaultTargetLufs = -14;
    double suggestedTargetLufs = -14;

    double bassExcessDb = 0;     // bass band peak over rest band peak (120 Hz split of the mono sum)
    double lowEndBalanceDb = 0;  // 20-120 Hz against 120-2000 Hz
    double crestDb = 0;          // crest factor of the mono sum above 120 Hz
    double correlation = 0;      // left/right, whole band
    double bassCorrelation = 0;  // left/right below 120 Hz
    double lowMidDb = 0;         // 200-400 Hz against 400-2000 Hz
    double harshDb = 0;          // 2-5 kHz against 500-2000 Hz
    double tiltDb = 0;           // 4-12 kHz against 80-400 Hz
};

// Measures the source and returns the findings, recommendations and measurements. Any buffer (empty, silent,
// without channels) gives a complete result; only channels 0 and 1 are analysed, all channels count for clipping.
ListenResult listen(const AudioBuffer& source);

// A track as planar 32-bit channels, `frames` samples each.
struct FloatChannels {
    const float* const* channels = nullptr;
    int count = 0;
    size_t frames = 0;
    int sampleRate = 0;
};
// The same on planar float channels: the result listen gives on the buffer of their samples, without a copy of them.
ListenResult listen(const FloatChannels& source);

}  // namespace mastering
