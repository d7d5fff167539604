// Dynamic band cuts: the de-boom (one band-pass detected, peaking-section cut) and the multiband
// dynamics that runs several of them in series.
#pragma once

#include "records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mastering {

struct DeboomParams {
    double centreHz = 0;        // centre of the peaking section that cuts
    double q = 0;               // Q of that section
    double detectorLowHz = 0;   // detector band-pass edges
    double detectorHighHz = 0;
    double amount = 0;          // depth scale: the largest cut is amount x maxCutDb
    double attackMs = 0;        // envelope times
    double releaseMs = 0;
    double percentile = 0;      // percentile of the envelope that sets the threshold, clamped to 0..100
    double maxCutDb = 0;        // largest cut in dB at amount 1 (positive)
    int32_t blockSize = 128;    // frames per gain block
};

struct DeboomInfo {
    double threshold = 0;           // detector threshold, linear level
    double activeFraction = 0;      // share of frames with a gain below -0.01 dB
    double deepestReductionDb = 0;  // lowest per-frame gain in dB (0 or negative)
};

// Cuts the band around centreHz while its detector envelope is above the percentile threshold. A cut depth
// (amount x maxCutDb) that is not positive, or a detector band starting at or above Nyquist, never cuts.
// Buffers without channels or frames are returned unchanged and info is left untouched.
AudioBuffer deboom(const AudioBuffer& buffer, const DeboomParams& params, DeboomInfo* info);
// The same, cutting in the buffer's own storage.
AudioBuffer deboom(AudioBuffer&& buffer, const DeboomParams& params, DeboomInfo* info);

struct MultibandBand {
    std::string name;
    double centreHz = 0;
    double q = 0;
    double lowHz = 0;   // detector band
    double highHz = 0;
    double maxCutDb = 0;
    double attackMs = 0;
    double releaseMs = 0;
    double percentile = 0;
};

struct MultibandInfo {
    std::vector<std::string> bandNames;
    std::vector<DeboomInfo> perBand;  // all zeros for a skipped band
};

// "sub", "boom", "body" and "harsh", built once on first use.
const std::vector<MultibandBand>& defaultBands();

// De-booms every band in series at depth amount x bandAmounts[i] (1 past the end of bandAmounts);
// a band whose depth is not above 0 is skipped.
AudioBuffer multibandDynamics(const AudioBuffer& buffer, const std::vector<MultibandBand>& bands, double amount,
                              const std::vector<double>& bandAmounts, MultibandInfo* info);
// The same with every band amount 1.
AudioBuffer multibandDynamics(const AudioBuffer& buffer, const std::vector<MultibandBand>& bands, double amount,
                              MultibandInfo* info);
// The same on a buffer the caller gives up, cut in its storage.
AudioBuffer multibandDynamics(AudioBuffer&& buffer, const std::vector<MultibandBand>& bands, double amount,
                              MultibandInfo* info);

}  // namespace mastering
