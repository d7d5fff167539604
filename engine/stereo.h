// Stereo stages (three-band mid/side width, spatial depth) and stereo measurements.
// Every stage returns a new buffer; anything but a two-channel buffer passes through as an unchanged copy.
#pragma once

#include "records.h"

#include <string>
#include <vector>

namespace mastering {

// Stereo analysis: correlations -1..1 (whole buffer, below / between / above the two frequencies),
// width in percent and a verdict ("PHASE WARNING", "CHECK BASS", "VERY WIDE" or "MONO SAFE").
struct StereoField {
    double correlation = 0;
    double lowCorr = 0;
    double midCorr = 0;
    double highCorr = 0;
    double widthPct = 0;
    std::string verdict;
};

// The Width macro (0..1, not clamped) as side gains for the low, mid and high bands; the low side is always 0.
void widthMacroToBands(double width, double& sideLow, double& sideMid, double& sideHigh);

// Scales the side signal below lowHz, between lowHz and highHz and above highHz by the three gains. Each split
// is a second-order Butterworth low-pass run forward and backward over the whole side (zero phase, -6 dB at its
// frequency) and the rest; the bands sum to the side exactly and never overshoot it, so with gains from 0 to 1
// the side rises at no frequency. The mid passes untouched.
// A stereo result holds an even sample count (a trailing odd sample is dropped).
AudioBuffer granularMs(const AudioBuffer& buffer, double sideLow, double sideMid, double sideHigh, double lowHz,
                       double highHz);
AudioBuffer granularMs(AudioBuffer&& buffer, double sideLow, double sideMid, double sideHigh, double lowHz,
                       double highHz);

// The width stage: side gains from the settings (per band, or the Width macro), crossovers from the settings
// (120 and 2500 Hz when 0 or below).
AudioBuffer stereo(const AudioBuffer& buffer, const MasterSettings& settings);
AudioBuffer stereo(AudioBuffer&& buffer, const MasterSettings& settings);

// Adds two differently diffused copies of the mid signal above highPassHz (Hz) to left and right,
// scaled by amount x 0.35; amount 0 returns the input to rounding.
AudioBuffer spatialDepth(const AudioBuffer& buffer, double amount, double highPassHz);

// Pearson correlation of left and right over the whole buffer, -1..1. 1 for anything but two channels,
// fewer than two samples, or a silent or constant channel.
double stereoCorrelation(const AudioBuffer& buffer);

// Correlation of left and right after a band filter designed for sampleRate (Hz, not the buffer's):
// low-pass at highHz when lowHz <= 0, high-pass at lowHz when highHz >= sampleRate / 2, else a band-pass.
double stereoBandCorr(const AudioBuffer& buffer, int sampleRate, double lowHz, double highHz);

// Engine-internal: the centred second moments of the two channels of interleaved stereo frames (each channel's
// mean removed): sums of l*l, r*r and l*r, summed in frame order.
struct PairMoments {
    double ll = 0, rr = 0, lr = 0;
};
PairMoments centredPairMoments(const double* interleavedLR, size_t frames);

// Engine-internal: sum(a b) / (sqrt(sum a^2 x sum b^2) + 1e-12) over a's length, no mean removed; 0 when empty.
double uncentredCorrelation(const std::vector<double>& a, const std::vector<double>& b);

// The verdict for a whole-buffer and a low-band correlation; a NaN fails every test it meets.
std::string monoVerdict(double correlation, double lowCorr);

// Correlations, width and verdict of a buffer, split at lowHz and highHz (Hz) at the buffer's sample rate.
StereoField analyzeStereo(const AudioBuffer& buffer, double lowHz, double highHz);

// The frequency (Hz) below which the bass of a master rendered with `settings` is judged: lowHz, or an octave
// under the width stage's low crossover when that is lower and the stage turns the side down below it. Around its
// crossover the stage keeps part of the side by design (half at the crossover itself), so a band reaching it would
// call the master's own mono bass wide.
double masterBassHz(const MasterSettings& settings, double lowHz);

// analyzeStereo for a master rendered with `settings`: as analyzeStereo(master, lowHz, highHz), but lowCorr and the
// verdict come from the band below masterBassHz(settings, lowHz).
StereoField analyzeMasterStereo(const AudioBuffer& master, const MasterSettings& settings, double lowHz,
                                double highHz);

// The analysis as one JSON object line (correlations to 4 decimals, width to 2, point as decimal separator
// in any locale, null for a value that is not finite), cut at 255 characters.
std::string stereoMeterJson(const StereoField& field);

}  // namespace mastering
