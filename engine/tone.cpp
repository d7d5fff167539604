/*
 * Applies equalisation, broadband compression and soft saturation to interleaved samples. In each
 * stage the overload for a const buffer makes a copy and forwards it to the overload that works in
 * the storage it is given. The equaliser gathers filter sections and runs them as one cascade,
 * saturation treats each sample by itself, and compress feeds a Compressor in chunks. The
 * Compressor's detector depends on all earlier frames, so one instance must get the frames of one
 * stream in order and without gaps.
 */
#include "tone.h"

#include "cancel.h"
#include "envelope.h"
#include "filters.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mastering {

AudioBuffer eq(const AudioBuffer& buffer, const MasterSettings& s) { return eq(AudioBuffer(buffer), s); }

AudioBuffer eq(AudioBuffer&& buffer, const MasterSettings& s)
{
    constexpr double kLowShelfHz = 100;
    constexpr double kHighShelfHz = 10000;
    constexpr double kShelfQ = 0.707;
    constexpr double kPresenceHz = 3000;
    constexpr double kPresenceQ = 0.9;
    constexpr double kExtraPeakQ = 1;
    constexpr double kTiltHz = 700;

    AudioBuffer out = std::move(buffer);
    const double fs = out.sampleRate;
    // A stage left at 0 adds no section, so with nothing set the samples come out bit for bit
    // unchanged.
    std::vector<BiquadCoeffs> sections;
    if (s.highPassHz > 0)
        sections.push_back(designButter2(true, fs, s.highPassHz));
    if (s.lowShelfDb != 0)
        sections.push_back(designBiquad(LowShelf, fs, kLowShelfHz, s.lowShelfDb, kShelfQ));
    if (s.highShelfDb != 0)
        sections.push_back(designBiquad(HighShelf, fs, kHighShelfHz, s.highShelfDb, kShelfQ));
    if (s.presenceDb != 0)
        sections.push_back(designBiquad(Peaking, fs, kPresenceHz, s.presenceDb, kPresenceQ));
    if (s.extraPeakDb != 0)
        sections.push_back(designBiquad(Peaking, fs, s.extraPeakHz, s.extraPeakDb, kExtraPeakQ));
    if (s.tiltDb != 0) {
        // Opposite shelves at one frequency pivot the spectrum: a tilt of 2 lowers the deep lows
        // by 2 dB and raises the highs by 2 dB, 4 dB from end to end.
        sections.push_back(designBiquad(LowShelf, fs, kTiltHz, -s.tiltDb, kShelfQ));
        sections.push_back(designBiquad(HighShelf, fs, kTiltHz, s.tiltDb, kShelfQ));
    }
    // One cascade over the samples gives what the sections one after another give.
    const size_t frames = out.frames();
    if (out.channels > 0 && frames > 0 && !sections.empty()) {
        // Two state values per section and channel, zeroed so that filtering starts from silence.
        std::vector<double> state(2 * sections.size() * static_cast<size_t>(out.channels), 0.0);
        runBiquads(sections.data(), sections.size(), state.data(), out.samples.data(), frames,
                   static_cast<size_t>(out.channels));
    }
    return out;
}

Compressor::Compressor(int channels, double sampleRate, const MasterSettings& s)
{
    constexpr double kRmsWindowSeconds = 0.01;
    constexpr double kHoldMs = 80;      // at character 0; x4 at character 1
    constexpr double kSmoothMs = 5;     // at character 0; x7 at character 1
    constexpr double kKneeDb = 3;       // at character 0; 12 at character 1

    const double fs = sampleRate;
    active_ = s.compAmount > 0 && channels > 0 && fs > 0;
    if (!active_)
        return;
    const double c = std::clamp(s.character, 0.0, 1.0);
    channels_ = static_cast<size_t>(channels);
    blend_ = c;
    // At least one slot, since process divides by the window and wraps on it. At 48 kHz it is 480
    // frames.
    window_ = std::max<size_t>(1, static_cast<size_t>(kRmsWindowSeconds * fs));
    recent_.assign(window_, 0.0);
    // Per-frame factors of exponential decays. At 48 kHz and character 0 the hold constant is 3840
    // frames, so a held peak falls to about 37 % in 80 ms.
    holdDecay_ = std::exp(-1 / (std::max(1.0, kHoldMs * (3 * c + 1)) / 1000 * fs));
    smooth_ = std::exp(-1 / (std::max(0.1, kSmoothMs * (6 * c + 1)) / 1000 * fs));
    // Gain change in dB per dB above the threshold, for a ratio of 1 + 3 x compAmount. An amount
    // of 1/3 gives ratio 2 and slope -0.5, so 6 dB over is turned down by 3 dB.
    slope_ = 1 / (1 + 3 * s.compAmount) - 1;
    knee_ = kKneeDb + 9 * c;
    thresholdDb_ = s.compThresholdDb;
}

void Compressor::process(double* x, size_t frames)
{
    if (!active_)
        return;
    const double c = blend_;
    // seen_ advances in the loop header so that the continue below still counts the frame.
    for (size_t f = 0; f < frames; ++f, ++seen_) {
        double* frame = x + f * channels_;
        // Detector: peak blended with a sliding 10 ms RMS of the channels' mean square, held with a decay.
        double peak = 0, squares = 0;
        for (size_t ch = 0; ch < channels_; ++ch) {
            peak = std::max(peak, std::abs(frame[ch]));
            squares += frame[ch] * frame[ch];
        }
        const double meanSquare = squares / channels_;
        sum_ += meanSquare;
        // The slot holds the value from one window ago and must be subtracted before it is
        // overwritten. Until the window has filled, the sum is still divided by its full length,
        // so the RMS builds up from zero.
        if (seen_ >= window_)
            sum_ -= recent_[slot_];
        recent_[slot_] = meanSquare;
        if (++slot_ == window_)
            slot_ = 0;
        // The floor also catches a running sum that rounding has pushed slightly below zero, which
        // would make the root NaN.
        const double rms = std::sqrt(std::max(1e-12, sum_ / window_));
        // Rises at once with the detector and falls only by the decay; the one-pole smoothing
        // after it rounds off the jumps.
        held_ = std::max(peak * (1 - c) + rms * c, held_ * holdDecay_);

        smoothed_ = held_ * (1 - smooth_) + smoothed_ * smooth_;
        const double level = 20 * std::log10(std::max(1e-9, smoothed_)) - thresholdDb_;
        double gainDb = 0;
        if (level >= knee_ / 2)
            gainDb = slope_ * level;
        else if (level > -knee_ / 2)
            gainDb = slope_ * (level + knee_ / 2) * (level + knee_ / 2) / (2 * knee_);
        else
            continue;
        const double g = std::pow(10.0, gainDb / 20);
        for (size_t ch = 0; ch < channels_; ++ch)
            frame[ch] *= g;
    }
}

AudioBuffer compress(const AudioBuffer& buffer, const MasterSettings& s)
{
    return compress(AudioBuffer(buffer), s);
}

AudioBuffer compress(AudioBuffer&& buffer, const MasterSettings& s)
{
    const size_t frames = buffer.frames();
    if (frames == 0)
        return std::move(buffer);
    // The compressor carries its state across the chunks.
    Compressor compressor(buffer.channels, buffer.sampleRate, s);
    const auto channels = static_cast<size_t>(buffer.channels);
    inCancellableChunks(frames, [&](size_t first, size_t n) {
        compressor.process(buffer.samples.data() + first * channels, n);
    });
    return std::move(buffer);
}

AudioBuffer saturate(const AudioBuffer& buffer, const MasterSettings& s)
{
    return saturate(AudioBuffer(buffer), s);
}

AudioBuffer saturate(AudioBuffer&& buffer, const MasterSettings& s)
{
    AudioBuffer out = std::move(buffer);
    if (s.saturation > 0)
        saturateSamples(out.samples.data(), out.samples.size(), s.saturation);
    return out;
}

// Mixes the dry sample with a tanh curve divided by its value at 1, which pins full scale in
// place. For amount 0.5 the drive is 3 and an input of 0.5 becomes about 0.70, so quiet material
// gets louder. Below amount 1 the dry share keeps growing past full scale, so this is no limiter.
void saturateSamples(double* v, size_t n, double amount)
{
    const double drive = 4 * amount + 1;
    const double full = std::tanh(drive);
    for (size_t i = 0; i < n; ++i)
        v[i] = v[i] * (1 - amount) + amount * std::tanh(drive * v[i]) / full;
}

}  // namespace mastering
