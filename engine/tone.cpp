#include "tone.h"

#include "envelope.h"
#include "filters.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mastering {

AudioBuffer eq(const AudioBuffer& buffer, const MasterSettings& s)
{
    constexpr double kLowShelfHz = 100;
    constexpr double kHighShelfHz = 10000;
    constexpr double kShelfQ = 0.707;
    constexpr double kPresenceHz = 3000;
    constexpr double kPresenceQ = 0.9;
    constexpr double kExtraPeakQ = 1;
    constexpr double kTiltHz = 700;

    AudioBuffer out = buffer;
    const double fs = out.sampleRate;
    if (s.highPassHz > 0)
        applyBiquad(out, designButter2(true, fs, s.highPassHz));
    if (s.lowShelfDb != 0)
        applyBiquad(out, designBiquad(LowShelf, fs, kLowShelfHz, s.lowShelfDb, kShelfQ));
    if (s.highShelfDb != 0)
        applyBiquad(out, designBiquad(HighShelf, fs, kHighShelfHz, s.highShelfDb, kShelfQ));
    if (s.presenceDb != 0)
        applyBiquad(out, designBiquad(Peaking, fs, kPresenceHz, s.presenceDb, kPresenceQ));
    if (s.extraPeakDb != 0)
        applyBiquad(out, designBiquad(Peaking, fs, s.extraPeakHz, s.extraPeakDb, kExtraPeakQ));
    if (s.tiltDb != 0) {
        applyBiquad(out, designBiquad(LowShelf, fs, kTiltHz, -s.tiltDb, kShelfQ));
        applyBiquad(out, designBiquad(HighShelf, fs, kTiltHz, s.tiltDb, kShelfQ));
    }
    return out;
}

AudioBuffer compress(const AudioBuffer& buffer, const MasterSettings& s)
{
    constexpr double kRmsWindowSeconds = 0.01;
    constexpr double kHoldMs = 80;      // at character 0; x4 at character 1
    constexpr double kSmoothMs = 5;     // at character 0; x7 at character 1
    constexpr double kKneeDb = 3;       // at character 0; 12 at character 1

    AudioBuffer out = buffer;
    const size_t frames = out.frames();
    const double fs = out.sampleRate;
    if (!(s.compAmount > 0) || frames == 0 || !(fs > 0))
        return out;

    const double c = std::clamp(s.character, 0.0, 1.0);
    const size_t channels = static_cast<size_t>(out.channels);
    double* x = out.samples.data();

    // Detector: peak blended with a sliding 10 ms RMS of the channels' mean square.
    const size_t window = std::max<size_t>(1, static_cast<size_t>(kRmsWindowSeconds * fs));
    std::vector<double> recent(window);  // the window's mean squares, as a ring
    std::vector<double> detector(frames);
    double sum = 0;
    size_t slot = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double* frame = x + f * channels;
        double peak = 0, squares = 0;
        for (size_t ch = 0; ch < channels; ++ch) {
            peak = std::max(peak, std::abs(frame[ch]));
            squares += frame[ch] * frame[ch];
        }
        const double meanSquare = squares / channels;
        sum += meanSquare;
        if (f >= window)
            sum -= recent[slot];
        recent[slot] = meanSquare;
        if (++slot == window)
            slot = 0;
        const double rms = std::sqrt(std::max(1e-12, sum / window));
        detector[f] = peak * (1 - c) + rms * c;
    }

    const double holdDecay = std::exp(-1 / (std::max(1.0, kHoldMs * (3 * c + 1)) / 1000 * fs));
    const std::vector<double> held = expRunningMax(std::move(detector), holdDecay);

    const double a = std::exp(-1 / (std::max(0.1, kSmoothMs * (6 * c + 1)) / 1000 * fs));
    const double ratio = 1 + 3 * s.compAmount;
    const double slope = 1 / ratio - 1;
    const double knee = kKneeDb + 9 * c;
    double smoothed = 0;
    for (size_t f = 0; f < frames; ++f) {
        smoothed = held[f] * (1 - a) + smoothed * a;
        const double level = 20 * std::log10(std::max(1e-9, smoothed)) - s.compThresholdDb;
        double gainDb = 0;
        if (level >= knee / 2)
            gainDb = slope * level;
        else if (level > -knee / 2)
            gainDb = slope * (level + knee / 2) * (level + knee / 2) / (2 * knee);
        else
            continue;
        const double g = std::pow(10.0, gainDb / 20);
        double* frame = x + f * channels;
        for (size_t ch = 0; ch < channels; ++ch)
            frame[ch] *= g;
    }
    return out;
}

AudioBuffer saturate(const AudioBuffer& buffer, const MasterSettings& s)
{
    AudioBuffer out = buffer;
    const double amount = s.saturation;
    if (!(amount > 0))
        return out;
    const double drive = 4 * amount + 1;
    const double full = std::tanh(drive);
    for (double& v : out.samples)
        v = v * (1 - amount) + amount * std::tanh(drive * v) / full;
    return out;
}

}  // namespace mastering
