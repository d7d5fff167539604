/*
 * Brings audio under a decibel ceiling and repeats that at adjusted input gains until the measured
 * loudness is near a target. A limiter pass measures one peak per frame, turns the peaks into
 * smoothed gains and multiplies every channel of the frame by the same gain. The band-splitting
 * limiters run that pass on each band, add the bands and limit the sum again, because bands that
 * each fit the ceiling can exceed it together. The loudness loop renders through the two-band core
 * and can reuse band peaks from its first render, scaled by the gain added since. A separate
 * function rescales the stereo side signal in three bands.
 */
#include "render_reference.h"

#include "envelope.h"
#include "filters.h"
#include "limiters.h"
#include "loudness.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace reference {
namespace {

using namespace mastering;

double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// Per-frame factor that shrinks a value to 1/e after the given time. For 120 ms at 48000 Hz that
// is exp(-1/5760), about 0.99983. A zero or negative time gives 0, meaning no memory at all.
double onePole(double ms, double sampleRate)
{
    const double frames = ms * sampleRate / 1000.0;
    return frames > 0 ? std::exp(-1.0 / frames) : 0.0;
}

// Takes the loudest channel of each frame, so that one gain serves all channels and limiting does
// not shift the stereo balance.
std::vector<double> samplePeaks(const AudioBuffer& b)
{
    const size_t frames = b.frames(), channels = static_cast<size_t>(b.channels);
    std::vector<double> peak(frames, 0.0);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            peak[f] = std::max(peak[f], std::fabs(b.samples[f * channels + c]));
    return peak;
}

// The vector arrives holding peaks and is turned into gains in place. At a -1 dB ceiling the
// target is 0.97 * 0.891, about 0.865, so a peak of 1.0 gets gain 0.865 while a peak of 0.5 keeps
// gain 1.
std::vector<double> gains(std::vector<double> g, double ceilingDb, double releaseMs, double character, double rate)
{
    const size_t frames = g.size();
    if (frames == 0)
        return g;
    const double target = 0.97 * dbToLinear(ceilingDb);
    // The floor of 1e-9 avoids dividing by zero in silence, and the cap of 1 means quiet frames
    // are never boosted.
    for (double& v : g)
        v = std::min(target / std::max(v, 1e-9), 1.0);
    // Character is held to 0..1. It widens the window from 1.5 ms to 6 ms and stretches the
    // release up to three times.
    const double k = character > 0 ? std::min(character, 1.0) : 0.0;
    const double halfWidth = std::trunc((1 + 3 * k) * 0.0015 * rate);
    // Capped at the frame count before the cast, because converting an out-of-range double to an
    // integer is undefined.
    const size_t window =
        halfWidth >= 1 ? static_cast<size_t>(std::min(halfWidth, static_cast<double>(frames))) : size_t{1};
    g = windowedMin(std::move(g), window, window, WindowEdge::Truncate);
    const double decay = onePole(std::max(1.0, (1 + 2 * k) * releaseMs), rate);
    double held = 0;
    for (double& v : g) {
        // Tracks the depth of reduction, 1 minus gain. A deeper cut takes effect at once and a
        // shallower one waits for the decay: with decay 0.9, a gain of 0.8 followed by 1.0 gives
        // 0.8 and then 0.82.
        held = std::max(1.0 - v, held * decay);
        v = std::clamp(1.0 - held, 0.0, 1.0);
    }
    return g;
}

// The peaks need not be measured from this buffer, which lets a caller pass scaled ones. There
// must not be more of them than frames, since their count drives the loop.
AudioBuffer applyLimit(AudioBuffer x, std::vector<double> peaks, double ceilingDb, double releaseMs,
                         double character)
{
    if (x.frames() == 0)
        return x;
    const std::vector<double> g = gains(std::move(peaks), ceilingDb, releaseMs, character, x.sampleRate);
    const size_t channels = static_cast<size_t>(x.channels);
    for (size_t f = 0; f < g.size(); ++f)
        for (size_t c = 0; c < channels; ++c)
            x.samples[f * channels + c] *= g[f];
    return x;
}

// Running the same second-order Butterworth section twice gives a fourth-order Linkwitz-Riley
// crossover, whose two outputs add up to a flat magnitude response.
void lr4(const AudioBuffer& x, double hz, AudioBuffer& low, AudioBuffer& high)
{
    const BiquadCoeffs lp = designButter2(false, x.sampleRate, hz), hp = designButter2(true, x.sampleRate, hz);
    const BiquadCoeffs lowPair[] = {lp, lp}, highPair[] = {hp, hp};
    low = x;
    high = x;
    if (x.channels <= 0 || x.samples.size() < static_cast<size_t>(x.channels))
        return;
    const size_t channels = static_cast<size_t>(x.channels);
    std::vector<double> state(4 * channels, 0.0);
    runBiquads(lowPair, 2, state.data(), low.samples.data(), x.frames(), channels);
    // The state is shared by both runs, so it is cleared to keep low-pass memory out of the start
    // of the high band.
    std::fill(state.begin(), state.end(), 0.0);
    runBiquads(highPair, 2, state.data(), high.samples.data(), x.frames(), channels);
}

// Filtering forwards and backwards cancels the phase shift, so the high band can be taken as input
// minus low. The two bands then add back to the input, apart from rounding.
void zeroPhase(const AudioBuffer& x, int order, double hz, AudioBuffer& low, AudioBuffer& high)
{
    low = x;
    high = x;
    const size_t frames = x.frames();
    if (frames == 0)
        return;
    std::vector<double> b, a;
    butterLowpassBA(order, hz / (x.sampleRate * 0.5), b, a);
    const size_t channels = static_cast<size_t>(x.channels);
    std::vector<double> ch(frames);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t f = 0; f < frames; ++f)
            ch[f] = x.samples[f * channels + c];
        const std::vector<double> y = filtfilt(b, a, ch);
        for (size_t f = 0; f < frames; ++f) {
            low.samples[f * channels + c] = y[f];
            high.samples[f * channels + c] = ch[f] - y[f];
        }
    }
}

// Band peaks kept across renders at different gains, as the renders shared them.
struct SharedPeaks {
    // Total gain applied since the peaks were measured. It must still be 1 when they are stored,
    // because they are kept as measured, without dividing this gain out.
    double gain = 1;
    // An empty vector means that band has not been measured yet.
    std::vector<double> low, high;
};

AudioBuffer plainLimit(AudioBuffer band, const MasterSettings& s, int tp, std::vector<double>* kept, double gain)
{
    if (!kept || tp < 2)
        return reference::limit(std::move(band), s.ceilingDbtp, s.releaseMs, s.character, tp);
    std::vector<double> peaks;
    if (kept->empty()) {
        peaks = frameTruePeaks(band);
        *kept = peaks;
    } else {
        peaks.resize(kept->size());
        // Peaks scale with the signal, so a kept peak of 0.8 at gain 1.25 becomes 1.0 without
        // another true-peak measurement.
        for (size_t f = 0; f < peaks.size(); ++f)
            peaks[f] = gain * (*kept)[f];
    }
    return applyLimit(std::move(band), std::move(peaks), s.ceilingDbtp, s.releaseMs, s.character);
}

// The multiband limiter comes first if both its setting and the branch allow it, then bass
// protection, then the plain limiter. Only the plain path uses the kept peaks.
AudioBuffer bandLimit(AudioBuffer x, const MasterSettings& s, int tp, BassLimiterBranch branch,
                      std::vector<double>* kept, double gain)
{
    if (s.bassLimiter && branch == BassLimiterBranch::Enabled)
        return reference::mbLimit(std::move(x), s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz, tp);
    if (s.bassProtect)
        return reference::limitBassProtect(std::move(x), s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                                s.bassProtectReleaseMs, tp);
    return plainLimit(std::move(x), s, tp, kept, gain);
}

AudioBuffer core(AudioBuffer x, const MasterSettings& s, int tp, BassLimiterBranch branch, SharedPeaks* shared)
{
    // The 6000 Hz split has to lie below half the sample rate, so low rates are limited as a
    // single band, as are very short buffers. No peaks are kept on this path.
    if (x.sampleRate <= 13200 || x.channels <= 0 || x.frames() <= 15)
        return bandLimit(std::move(x), s, tp, branch, nullptr, 1.0);
    AudioBuffer low, high;
    lr4(x, 6000, low, high);
    const double gain = shared ? shared->gain : 1.0;
    low = bandLimit(std::move(low), s, tp, branch, shared ? &shared->low : nullptr, gain);
    // The high band skips the bass settings and always takes the plain path.
    high = plainLimit(std::move(high), s, tp, shared ? &shared->high : nullptr, gain);

    AudioBuffer sum = low;
    addInto(sum, high);
    const std::vector<double> peaks = tp >= 2 ? frameTruePeaks(sum) : samplePeaks(sum);
    const std::vector<double> ref = gains(peaks, s.ceilingDbtp, 8, 0, low.sampleRate);
    const double ceiling = dbToLinear(s.ceilingDbtp);
    const double knee = 0.92 * ceiling;
    const size_t channels = static_cast<size_t>(low.channels);
    for (size_t f = 0; f < low.frames(); ++f)
        for (size_t c = 0; c < channels; ++c) {
            const size_t i = f * channels + c;
            // The gain derived from the summed bands is applied to the low band only; the high
            // band is added at its own level. Overshoot then falls to the soft knee, which starts
            // at 92% of the ceiling, and to the final limiter.
            const double g = std::fabs(sum.samples[i]) > 1e-9 ? ref[f] : 1.0;
            low.samples[i] = softKnee(g * low.samples[i] + high.samples[i], knee, ceiling - knee);
        }
    return reference::limit(std::move(low), s.ceilingDbtp, 3, 0, tp);
}

}  // namespace

// The oversampling argument only chooses the meter: 2 or more selects true peaks, less selects
// sample peaks. Values of 2 and 4 therefore give the same result.
AudioBuffer limit(AudioBuffer input, double ceilingDb, double releaseMs, double character, int truePeakOversample)
{
    if (input.frames() == 0)
        return input;
    std::vector<double> peaks = truePeakOversample >= 2 ? frameTruePeaks(input) : samplePeaks(input);
    return applyLimit(std::move(input), std::move(peaks), ceilingDb, releaseMs, character);
}

AudioBuffer limitBassProtect(AudioBuffer input, double ceilingDb, double releaseMs, double character, double splitHz,
                             double bassReleaseMs, int truePeakOversample)
{
    if (input.frames() == 0)
        return input;
    AudioBuffer low, high;
    lr4(input, splitHz, low, high);
    // The bass has its own release time, so a heavy low note does not pull down the highs with it.
    AudioBuffer sum = reference::limit(std::move(low), ceilingDb, bassReleaseMs, character, truePeakOversample);
    addInto(sum, reference::limit(std::move(high), ceilingDb, releaseMs, character, truePeakOversample));
    return reference::limit(std::move(sum), ceilingDb, 8, 0, truePeakOversample);
}

AudioBuffer mbLimit(AudioBuffer input, double ceilingDb, double releaseMs, double character, double splitHz,
                    int truePeakOversample)
{
    if (input.frames() == 0)
        return input;
    AudioBuffer low, high;
    zeroPhase(input, 2, splitHz, low, high);
    // The low band may go 1 dB over the ceiling and recovers more slowly. With release 80 and
    // character 0.15 it uses 128 ms and 0.5. The soft knee and the last limiter deal with the
    // excess after summing.
    AudioBuffer sum = reference::limit(std::move(low), ceilingDb + 1, 1.6 * releaseMs, std::min(character + 0.35, 1.0),
                            truePeakOversample);
    addInto(sum, reference::limit(std::move(high), ceilingDb, releaseMs, character, truePeakOversample));
    const double ceiling = dbToLinear(ceilingDb);
    for (double& v : sum.samples)
        v = softKnee(v, 0.85 * ceiling, 0.15 * ceiling);
    return reference::limit(std::move(sum), ceilingDb, releaseMs, character, truePeakOversample);
}

AudioBuffer limitCore(AudioBuffer x, const MasterSettings& s, int truePeakOversample, BassLimiterBranch branch)
{
    return core(std::move(x), s, truePeakOversample, branch, nullptr);
}

// Only the side signal is changed; mid passes through. Since the three bands add back to the side,
// gains of 1, 1, 1 return the input apart from rounding. Input that is not stereo is returned
// unchanged.
AudioBuffer granularMs(const AudioBuffer& x, double sideLow, double sideMid, double sideHigh, double lowHz,
                       double highHz)
{
    AudioBuffer out = x;
    if (x.channels != 2)
        return out;
    const size_t frames = x.samples.size() / 2;
    out.samples.resize(2 * frames);
    std::vector<double> side(frames);
    for (size_t f = 0; f < frames; ++f)
        side[f] = (x.samples[2 * f] - x.samples[2 * f + 1]) * 0.5;
    auto lowPass = [&](const std::vector<double>& v, double hz) {
        std::vector<double> b, a;
        butterLowpassBA(2, hz / (x.sampleRate * 0.5), b, a);
        return filtfilt(b, a, v);
    };
    const std::vector<double> low = lowPass(side, lowHz);
    std::vector<double> rest(frames);
    for (size_t f = 0; f < frames; ++f)
        rest[f] = side[f] - low[f];
    // Filters what the first split left over, not the side itself, so that no part of it is
    // counted in two bands.
    const std::vector<double> band = lowPass(rest, highHz);
    for (size_t f = 0; f < frames; ++f) {
        const double mid = (x.samples[2 * f] + x.samples[2 * f + 1]) * 0.5;
        const double s = sideLow * low[f] + sideMid * band[f] + sideHigh * (rest[f] - band[f]);
        out.samples[2 * f] = mid + s;
        out.samples[2 * f + 1] = mid - s;
    }
    return out;
}

// The loudness argument is an output and describes the returned buffer. It can be non-finite, in
// which case no further correction is tried.
AudioBuffer limitToTarget(AudioBuffer x, const MasterSettings& s, double& loudness)
{
    const bool hq = s.audiophile && s.oversampling >= 2;
    const int os = s.oversampling;
    const double l0 = integratedLoudness(x);
    if (std::isfinite(l0))
        for (double& v : x.samples)
            v *= dbToLinear(s.targetLufs - l0);
    if (s.anticipatoryBass)
        x = anticipatoryBass(x, s.bassSplitHz, s.ceilingDbtp, s.anticipatoryThresholdDb, s.anticipatoryStrength,
                             s.anticipatoryLookaheadMs, s.anticipatoryReleaseMs, nullptr);
    // Created after the loudness gain and bass stage, so the kept peaks belong to the signal the
    // loop scales.
    SharedPeaks shared;
    auto render = [&]() -> AudioBuffer {
        if (!hq)
            return core(x, s, 4, BassLimiterBranch::Enabled, &shared);
        AudioBuffer r = core(resamplePoly(x, os, 1), s, 1, BassLimiterBranch::Enabled, nullptr);
        r = resamplePoly(r, 1, os);
        // Resampling back down can raise peaks again, so the result is limited once more at the
        // original rate.
        return reference::limit(std::move(r), s.ceilingDbtp, 3, 0, 4);
    };
    AudioBuffer candidate = render();
    loudness = integratedLoudness(candidate);
    if (!std::isfinite(loudness))
        return candidate;
    // Slope estimates how many dB the output gains per dB of input, which limiting makes less than
    // one to one. At target -14 and loudness -15 the first step is 0.8 * 1 / 0.5 = 1.6 dB. If that
    // yields -14.5, the slope becomes 0.3125 and the next step 1.28 dB.
    double slope = 0.5, previousStep = 0, previousLoudness = loudness;
    for (int correction = 0; correction < 6; ++correction) {
        const double diff = s.targetLufs - loudness;
        if (std::fabs(diff) < 0.15)
            break;
        // Re-estimated only after an upward step that really raised the loudness; otherwise the
        // old slope stands.
        if (previousStep > 1e-6 && loudness - previousLoudness > 0.001)
            slope = (loudness - previousLoudness) / previousStep;
        // The lower bound stops a nearly flat response from demanding a huge step.
        slope = std::min(1.0, std::max(0.08, slope));
        const double step = std::clamp(0.8 * diff / slope, -8.0, 8.0);
        for (double& v : x.samples)
            v *= dbToLinear(step);
        // Must follow each change to x, or the kept peaks would no longer match the signal.
        shared.gain *= dbToLinear(step);
        previousLoudness = loudness;
        previousStep = step;
        candidate = render();
        loudness = integratedLoudness(candidate);
        if (!std::isfinite(loudness))
            break;
    }
    return candidate;
}

}  // namespace reference
