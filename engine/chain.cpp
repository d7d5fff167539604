#include "chain.h"

#include "filters.h"
#include "limiter_core.h"
#include "limiter_stream.h"
#include "limiters.h"
#include "linear_eq.h"
#include "loudness.h"
#include "matching.h"
#include "repair.h"
#include "resample.h"
#include "stereo.h"
#include "tone.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mastering {

namespace {

double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

void scale(AudioBuffer& x, double gain)
{
    for (double& v : x.samples)
        v *= gain;
}

void report(const ProgressFn& progress, double fraction)
{
    if (progress && !progress(fraction))
        throw std::runtime_error("canceled");
}

bool highQuality(const MasterSettings& s) { return s.audiophile && s.oversampling >= 2; }

AudioBuffer toneEq(const AudioBuffer& x, const MasterSettings& s)
{
    return s.audiophile && s.linearPhase ? eqLinearPhase(x, s) : eq(x, s);
}

// Saturation, at `oversampling` x the rate in the audiophile mode. The curve is memoryless, so each channel runs
// through the block-wise pointwise oversampler: the result equals oversampling the whole buffer while holding
// only one block of the oversampled signal.
AudioBuffer saturateStage(AudioBuffer x, const MasterSettings& s)
{
    if (!highQuality(s))
        return saturate(x, s);
    const size_t channels = x.channels > 0 ? static_cast<size_t>(x.channels) : 0;
    const size_t frames = x.frames();
    if (channels == 0 || frames == 0)
        return x;
    AudioBuffer block;
    block.channels = 1;
    block.sampleRate = x.sampleRate * s.oversampling;
    auto curve = [&](double* data, size_t count) {
        block.samples.assign(data, data + count);
        const AudioBuffer shaped = saturate(block, s);
        std::copy(shaped.samples.begin(), shaped.samples.end(), data);
    };
    std::vector<double> channel(frames);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t f = 0; f < frames; ++f)
            channel[f] = x.samples[f * channels + c];
        const std::vector<double> shaped = oversampledPointwise1(channel, s.oversampling, curve);
        for (size_t f = 0; f < frames; ++f)
            x.samples[f * channels + c] = shaped[f];
    }
    return x;
}

// +2 dB at 10.5 kHz per unit of shimmer, at most +2 dB.
void shimmerShelf(AudioBuffer& x, const MasterSettings& s)
{
    constexpr double kShelfHz = 10500;
    constexpr double kDbPerUnit = 2;
    constexpr double kQ = 0.7;
    if (s.shimmer <= 0)
        return;
    applyBiquad(x, designBiquad(HighShelf, x.sampleRate, kShelfHz, kDbPerUnit * std::min(s.shimmer, 1.0), kQ));
}

// Mean power of avgSpectrum bins f1..f2 Hz (both ends inclusive) in dB; an empty range reads as -200 dB.
double bandLevelDb(const std::vector<double>& spectrum, double sampleRate, double f1, double f2)
{
    constexpr double kFftSize = 4096;
    constexpr long kLastBin = 2048;
    constexpr double kFloor = 1e-20;
    const long first = std::max(0L, static_cast<long>(std::trunc(f1 * kFftSize / sampleRate)));
    const long last = std::min(kLastBin, static_cast<long>(std::trunc(f2 * kFftSize / sampleRate)));
    double sum = 0;
    long count = 0;
    for (long k = first; k <= last && k < static_cast<long>(spectrum.size()); ++k, ++count)
        sum += spectrum[static_cast<size_t>(k)] * spectrum[static_cast<size_t>(k)];
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return 10.0 * std::log10(std::max(mean, kFloor));
}

// Clip shave above the crossover with up to +6 dB of drive, then a -2 dB true-peak pre-limit.
AudioBuffer clipStage(AudioBuffer x, const MasterSettings& t)
{
    constexpr double kMaxDriveDb = 6;
    constexpr double kCrossoverRoom = 2.2;
    constexpr size_t kMinSplitFrames = 16;
    constexpr double kPreLimitDb = -2;
    constexpr int kTruePeak = 4;

    const double drive = dbToLinear(std::min(t.clipAmount, 1.0) * kMaxDriveDb);
    const int os = t.clipOversampling >= 2 ? t.clipOversampling : 1;
    if (t.clipCrossoverHz > 0 && x.sampleRate > kCrossoverRoom * t.clipCrossoverHz && x.channels > 0 &&
        x.frames() >= kMinSplitFrames) {
        AudioBuffer low, high;
        lr4Split(std::move(x), t.clipCrossoverHz, low, high);
        const AudioBuffer shaved = clipShave(std::move(high), drive, os);
        addInto(low, shaved);
        x = std::move(low);
    } else {
        x = clipShave(std::move(x), drive, os);
    }
    return limit(x, kPreLimitDb, t.releaseMs, t.character, kTruePeak);
}

}  // namespace

namespace detail {

AudioBuffer smartBassStage(const AudioBuffer& x, const MasterSettings& s)
{
    return smartBassLimiter(x, s.bassSplitHz, s.ceilingDbtp, s.smartBassThresholdDb, s.smartBassStrength,
                            s.smartBassLookaheadMs, s.smartBassReleaseMs, nullptr);
}

MasterSettings loudAutoSettings(const AudioBuffer& source, const MasterSettings& s)
{
    constexpr double kClipCrossoverHz = 150;
    constexpr int kClipOversampling = 16;
    constexpr double kHighPassHz = 30;
    constexpr double kMaxCutDb = 2;
    constexpr double kCutHz = 300;
    constexpr double kShimmerStep = 0.1;
    constexpr double kShimmerCap = 0.2;

    MasterSettings t = s;
    if (!t.loudAuto)
        return t;
    if (t.clipAmount <= 0) {
        t.clipAmount = 1;
        t.clipCrossoverHz = kClipCrossoverHz;
    }
    if (t.clipOversampling <= 3)
        t.clipOversampling = kClipOversampling;
    if (t.highPassHz <= 0)
        t.highPassHz = kHighPassHz;

    const std::vector<double> spectrum = avgSpectrum(source);
    const double rate = source.sampleRate;
    const double lowMid = bandLevelDb(spectrum, rate, 200, 500);
    const double mid = bandLevelDb(spectrum, rate, 500, 2000);
    const double bass = bandLevelDb(spectrum, rate, 60, 200);
    const double presence = bandLevelDb(spectrum, rate, 2000, 8000);
    if (t.extraPeakDb == 0 && lowMid - mid > 0) {
        t.extraPeakDb = -std::min((lowMid - mid) / 2, kMaxCutDb);
        t.extraPeakHz = kCutHz;
    }
    if (presence < bass)
        t.shimmer = std::max(t.shimmer, std::min(t.shimmer + kShimmerStep, kShimmerCap));
    return t;
}

}  // namespace detail

AudioBuffer processTone(const AudioBuffer& source, const MasterSettings& s, const AudioBuffer* reference,
                        MultibandInfo* info)
{
    constexpr double kMinSplitRate = 13200;
    constexpr size_t kMinSplitFrames = 15;
    constexpr double kCompSplitHz = 6000;
    constexpr double kDepthHighPassHz = 300;

    AudioBuffer x = reference ? matchReference(source, *reference) : source;
    x = toneEq(x, s);
    if (s.multibandAmount > 0) {
        const std::vector<double> amounts(std::begin(s.bandAmounts), std::end(s.bandAmounts));
        x = multibandDynamics(x, defaultBands(), s.multibandAmount, amounts, info);
    }
    if (x.sampleRate > kMinSplitRate && x.channels > 0 && x.frames() > kMinSplitFrames) {
        AudioBuffer low, high;
        lr4Split(std::move(x), kCompSplitHz, low, high);
        x = compress(low, s);
        low = {};
        addInto(x, compress(high, s));
    } else {
        x = compress(x, s);
    }
    x = stereo(x, s);
    if (s.depth > 0)
        x = spatialDepth(x, s.depth, kDepthHighPassHz);
    x = saturateStage(std::move(x), s);
    shimmerShelf(x, s);
    return x;
}

AudioBuffer limitToTarget(AudioBuffer x, const MasterSettings& s)
{
    double loudness = 0;
    return detail::limitToTarget(std::move(x), s, loudness);
}

AudioBuffer detail::limitToTarget(AudioBuffer x, const MasterSettings& s, double& loudness)
{
    constexpr int kTrackTruePeak = 4;     // the core's detection at the track's rate
    constexpr int kOversampledPeak = 1;   // sample peaks suffice at the oversampled rate
    constexpr double kFinalReleaseMs = 3;
    constexpr double kFinalCharacter = 0;
    constexpr double kToleranceLu = 0.15;
    constexpr int kMaxCorrections = 6;
    constexpr double kInitialSlope = 0.5;  // LU of output per dB of input gain
    constexpr double kMinSlope = 0.08;
    constexpr double kMaxSlope = 1;
    constexpr double kStepShare = 0.8;
    constexpr double kMaxStepDb = 8;
    constexpr double kMinLearnStepDb = 1e-6;
    constexpr double kMinLearnRiseLu = 0.001;

    if (!std::isfinite(s.targetLufs))
        throw std::invalid_argument("target loudness must be finite");
    const bool hq = highQuality(s);
    const int os = s.oversampling;

    const double l0 = integratedLoudness(x);
    if (std::isfinite(l0))
        scale(x, dbToLinear(s.targetLufs - l0));
    if (s.anticipatoryBass)
        x = anticipatoryBass(x, s.bassSplitHz, s.ceilingDbtp, s.anticipatoryThresholdDb, s.anticipatoryStrength,
                             s.anticipatoryLookaheadMs, s.anticipatoryReleaseMs, nullptr);

    // At the track's rate the core streams through the render in blocks, straight into the candidate's storage
    // and the loudness meter; the candidate keeps its storage from render to render.
    // In the high-quality mode the core runs at os x the rate on an oversampled copy rebuilt from the scaled
    // track for every render (resampling is linear, so this equals scaling one copy).
    AudioBuffer candidate;
    auto render = [&] {
        if (hq) {
            candidate = {};
            AudioBuffer r = limitCore(resamplePoly(x, os, 1), s, kOversampledPeak);
            r = resamplePoly(r, 1, os);
            candidate = limit(std::move(r), s.ceilingDbtp, kFinalReleaseMs, kFinalCharacter, kTrackTruePeak);
            return integratedLoudness(candidate);
        }
        candidate.channels = x.channels;
        candidate.sampleRate = x.sampleRate;
        candidate.samples.resize(x.samples.size());
        const size_t frames = x.frames();
        if (x.channels <= 0 || frames == 0) {
            candidate.samples = x.samples;
            return integratedLoudness(candidate);
        }
        const size_t channels = static_cast<size_t>(x.channels);
        const auto stage = limitCoreStream(x.channels, x.sampleRate, static_cast<int64_t>(frames), s, kTrackTruePeak);
        LoudnessIntegrator meter(x.channels, x.sampleRate);
        std::vector<double> out;
        size_t written = 0;
        auto drain = [&] {
            std::copy(out.begin(), out.end(), candidate.samples.begin() + static_cast<std::ptrdiff_t>(written));
            meter.add(out.data(), out.size() / channels);
            written += out.size();
            out.clear();
        };
        for (size_t f0 = 0; f0 < frames; f0 += kStreamBlockFrames) {
            stage->push(x.samples.data() + f0 * channels, std::min(kStreamBlockFrames, frames - f0), out);
            drain();
        }
        stage->finish(out);
        drain();
        // Samples past the last whole frame pass as they are.
        std::copy(x.samples.begin() + static_cast<std::ptrdiff_t>(written), x.samples.end(),
                  candidate.samples.begin() + static_cast<std::ptrdiff_t>(written));
        return meter.result();
    };

    loudness = render();
    if (!std::isfinite(loudness))
        return candidate;

    double slope = kInitialSlope;
    double previousStep = 0;
    double previousLoudness = loudness;
    for (int correction = 0; correction < kMaxCorrections; ++correction) {
        const double diff = s.targetLufs - loudness;
        if (std::fabs(diff) < kToleranceLu)
            break;
        if (previousStep > kMinLearnStepDb && loudness - previousLoudness > kMinLearnRiseLu)
            slope = (loudness - previousLoudness) / previousStep;
        slope = std::min(kMaxSlope, std::max(kMinSlope, slope));
        const double step = std::clamp(kStepShare * diff / slope, -kMaxStepDb, kMaxStepDb);
        scale(x, dbToLinear(step));
        previousLoudness = loudness;
        previousStep = step;
        loudness = render();
        if (!std::isfinite(loudness))
            break;
    }
    return candidate;
}

AudioBuffer masterFull(const AudioBuffer& source, const MasterSettings& s, const AudioBuffer* reference,
                       MultibandInfo* info, const ProgressFn& progress)
{
    constexpr double kAfterTweaks = 0.02;
    constexpr double kAfterClip = 0.55;
    constexpr double kDone = 1.0;

    const MasterSettings t = detail::loudAutoSettings(source, s);
    report(progress, kAfterTweaks);
    AudioBuffer x = processTone(source, t, reference, info);
    if (t.smartBass)
        x = detail::smartBassStage(x, t);
    if (t.clipAmount > 0)
        x = clipStage(std::move(x), t);
    report(progress, kAfterClip);
    AudioBuffer master = limitToTarget(std::move(x), t);
    report(progress, kDone);
    return master;
}

AudioBuffer masterChain(const AudioBuffer& source, const MasterSettings& s, const Profile* profile,
                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity, bool multiband,
                        double multibandAmount)
{
    double loudness = 0;
    return detail::masterChain(source, s, profile, profileStrength, autoDynamics, autoDynamicsIntensity, multiband,
                               multibandAmount, loudness);
}

AudioBuffer detail::masterChain(const AudioBuffer& source, const MasterSettings& s, const Profile* profile,
                                double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                bool multiband, double multibandAmount, double& loudness)
{
    // The stages read the source itself until one of them has produced a buffer of its own.
    AudioBuffer x;
    const AudioBuffer* in = &source;
    auto take = [&](AudioBuffer next) {
        x = std::move(next);
        in = &x;
    };
    if (autoDynamics)
        take(mastering::autoDynamics(*in, autoDynamicsIntensity, nullptr));
    if (multiband)
        take(multibandDynamics(*in, defaultBands(), multibandAmount, nullptr));
    if (profile)
        take(profileMatch(*in, *profile, profileStrength));
    take(toneEq(*in, s));
    x = compress(x, s);
    x = stereo(x, s);
    x = saturateStage(std::move(x), s);
    shimmerShelf(x, s);
    if (s.smartBass)
        x = smartBassStage(x, s);
    return limitToTarget(std::move(x), s, loudness);
}

}  // namespace mastering
