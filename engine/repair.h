// Resonance detection in the long-term spectrum and their repair with dynamic cuts.
#pragma once

#include "records.h"

#include <cstddef>
#include <vector>

namespace mastering {

// One detected resonance.
struct Resonance {
    double freqHz = 0;        // bin frequency, k * sampleRate / 8192
    double prominenceDb = 0;  // dB above the smoothed spectrum
    double q = 1;             // from the peak's -3 dB width, 1..8
};

// One applied repair.
struct RepairAction {
    double freqHz = 0;
    double prominenceDb = 0;
    double q = 1;
    double cutDb = 0;  // largest cut handed to the dynamic cut, positive dB
};

// The detection every repair uses: at most 4 resonances, 3 dB above the smoothed spectrum, above 150 Hz.
constexpr int kRepairMaxCount = 4;
constexpr double kRepairMinProminenceDb = 3.0;
constexpr double kRepairMinHz = 90.0;

// Narrow peaks of the mono mix's Welch spectrum (8192 points) standing at least minProminenceDb above its
// smoothed curve, between max(minHz, 150) and 12000 Hz. Most prominent first, at most maxCount; empty for
// fewer than 8192 frames, no channels or maxCount below 1.
std::vector<Resonance> detectResonances(const AudioBuffer& input, int maxCount, double minProminenceDb,
                                        double minHz);
// The same on `frames` frames of `channels` interleaved samples at sampleRate.
std::vector<Resonance> detectResonances(const double* samples, size_t frames, int channels, int sampleRate,
                                        int maxCount, double minProminenceDb, double minHz);

// Tames every resonance found (up to 4) with a de-boom cut scaled by intensity. actions (may be null) is
// cleared and receives one entry per repair.
AudioBuffer autoDynamics(const AudioBuffer& input, double intensity, std::vector<RepairAction>* actions);

// As autoDynamics, but repairs only the found resonances within 1 Hz (strictly) of a selected frequency.
AudioBuffer autoRepairSelected(const AudioBuffer& input, double intensity, const std::vector<double>& selectedHz,
                               std::vector<RepairAction>* actions);

namespace detail {
// The peak search of detectResonances on a given residual (dB above the smoothed spectrum, 4097 bins of an
// 8192-point analysis at sampleRate). Exposed for tests.
std::vector<Resonance> resonancesFromResidual(const std::vector<double>& residualDb, double sampleRate,
                                              int maxCount, double minProminenceDb, double minHz);
}  // namespace detail

}  // namespace mastering
