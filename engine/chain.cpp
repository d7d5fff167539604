#include "chain.h"

#include "cancel.h"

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
#include "workers.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

AudioBuffer toneEq(AudioBuffer&& x, const MasterSettings& s)
{
    return s.audiophile && s.linearPhase ? eqLinearPhase(x, s) : eq(std::move(x), s);
}

// Compression split at 6 kHz, both bands compressed with their own detectors (side by side, on two threads) and
// added back, in blocks in x's own storage.
void compressBands(AudioBuffer& x, const MasterSettings& s)
{
    constexpr double kCompSplitHz = 6000;
    constexpr size_t kBandBlockFrames = 65536;
    const size_t channels = static_cast<size_t>(x.channels);
    const size_t frames = x.frames();
    Lr4Splitter splitter(channels, x.sampleRate, kCompSplitHz);
    Compressor bandCompressors[] = {{x.channels, static_cast<double>(x.sampleRate), s},
                                    {x.channels, static_cast<double>(x.sampleRate), s}};
    std::vector<double> bands[2];
    for (size_t f0 = 0; f0 < frames; f0 += kBandBlockFrames) {
        const size_t n = std::min(kBandBlockFrames, frames - f0);
        double* block = x.samples.data() + f0 * channels;
        splitter.split(block, n, bands[0], bands[1]);
        parallelFor(2, 2, [&](size_t band, size_t) { bandCompressors[band].process(bands[band].data(), n); });
        for (size_t i = 0; i < n * channels; ++i)
            block[i] = bands[0][i] + bands[1][i];
    }
}

// Saturation, at `oversampling` x the rate in the audiophile mode. The curve is memoryless, so the channels run
// through the block-wise pointwise oversampler, its blocks on worker threads: the result equals oversampling the
// whole buffer while holding only a few blocks of the oversampled signal.
AudioBuffer saturateStage(AudioBuffer x, const MasterSettings& s)
{
    if (!highQuality(s))
        return saturate(std::move(x), s);
    const size_t channels = x.channels > 0 ? static_cast<size_t>(x.channels) : 0;
    const size_t frames = x.frames();
    if (channels == 0 || frames == 0)
        return x;
    // Even with no saturation the channels pass through the resampling filters.
    const double amount = s.saturation;
    oversampledPointwiseInPlace(x.samples.data(), frames, channels, s.oversampling,
                                [amount](double* data, size_t count) {
                                    if (amount > 0)
                                        saturateSamples(data, count, amount);
                                },
                                workerThreads());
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
    // A cancel request bound to this thread is honoured between the stages.
    checkCancel();
    return processTone(reference ? matchReference(source, *reference) : AudioBuffer(source), s, nullptr, info);
}

AudioBuffer processTone(AudioBuffer&& source, const MasterSettings& s, const AudioBuffer* reference,
                        MultibandInfo* info)
{
    constexpr double kMinSplitRate = 13200;
    constexpr size_t kMinSplitFrames = 15;
    constexpr double kDepthHighPassHz = 300;

    checkCancel();
    AudioBuffer x = reference ? matchReference(source, *reference) : std::move(source);
    checkCancel();
    x = toneEq(std::move(x), s);
    checkCancel();
    if (s.multibandAmount > 0) {
        const std::vector<double> amounts(std::begin(s.bandAmounts), std::end(s.bandAmounts));
        x = multibandDynamics(x, defaultBands(), s.multibandAmount, amounts, info);
        checkCancel();
    }
    if (x.sampleRate > kMinSplitRate && x.channels > 0 && x.frames() > kMinSplitFrames)
        compressBands(x, s);
    else
        x = compress(std::move(x), s);
    checkCancel();
    x = stereo(std::move(x), s);
    checkCancel();
    if (s.depth > 0) {
        x = spatialDepth(x, s.depth, kDepthHighPassHz);
        checkCancel();
    }
    x = saturateStage(std::move(x), s);
    checkCancel();
    shimmerShelf(x, s);
    return x;
}

void detail::requireFiniteLevels(const MasterSettings& s, const std::string& who)
{
    if (!std::isfinite(s.targetLufs))
        throw std::invalid_argument(who + "target loudness must be finite");
    if (!std::isfinite(s.ceilingDbtp))
        throw std::invalid_argument(who + "ceiling must be finite");
    if (!std::isfinite(s.width))
        throw std::invalid_argument(who + "width must be finite");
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
    constexpr size_t kHighQualityBlockFrames = 128;  // track frames per block of the oversampled render
    constexpr size_t kRenderBatchFrames = 16384;  // frames handed between the render's threads at a time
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

    requireFiniteLevels(s, "");
    const bool hq = highQuality(s);
    const int os = s.oversampling;

    const double l0 = integratedLoudness(x);
    checkCancel();
    if (std::isfinite(l0))
        scale(x, dbToLinear(s.targetLufs - l0));
    checkCancel();
    if (s.anticipatoryBass)
        x = anticipatoryBass(std::move(x), s.bassSplitHz, s.ceilingDbtp, s.anticipatoryThresholdDb,
                             s.anticipatoryStrength, s.anticipatoryLookaheadMs, s.anticipatoryReleaseMs, nullptr);

    // Each render streams through its stages in blocks, straight into the candidate's storage and the loudness
    // meter; the candidate keeps its storage from render to render. In the high-quality mode the blocks are
    // oversampled, limited by the core at os x the rate and brought back down on the way, so no oversampled copy
    // of the track exists. The stages run as a pipeline, each on a thread of its own, the meter on this one.
    AudioBuffer candidate;
    const size_t frames = x.frames();
    const size_t channels = x.channels > 0 ? static_cast<size_t>(x.channels) : 0;
    auto render = [&] {
        candidate.channels = x.channels;
        candidate.sampleRate = x.sampleRate;
        if (channels == 0 || frames == 0) {
            // Nothing to limit: the core hands such a buffer back as it is, the oversampled render empty.
            candidate.samples = hq ? std::vector<double> {} : x.samples;
            return integratedLoudness(candidate);
        }
        candidate.samples.resize(hq ? frames * channels : x.samples.size());
        std::vector<std::unique_ptr<FrameStream>> stages;
        if (hq) {
            auto upStage = std::make_unique<ResampleStream>(x.channels, static_cast<int64_t>(frames), os, 1);
            const int64_t upFrames = upStage->outputFrames();
            const double upRate = static_cast<double>(std::llround(static_cast<double>(os) * x.sampleRate));
            stages.push_back(std::move(upStage));
            stages.push_back(limitCoreStream(x.channels, upRate, upFrames, s, kOversampledPeak));
            stages.push_back(std::make_unique<ResampleStream>(x.channels, upFrames, 1, os));
            stages.push_back(std::make_unique<LimiterStream>(x.channels, x.sampleRate, s.ceilingDbtp,
                                                             kFinalReleaseMs, kFinalCharacter, kTrackTruePeak));
        } else {
            stages.push_back(limitCoreStream(x.channels, x.sampleRate, static_cast<int64_t>(frames), s,
                                             kTrackTruePeak));
        }
        std::vector<FrameStream*> row;
        for (const auto& stage : stages)
            row.push_back(stage.get());
        LoudnessIntegrator meter(x.channels, x.sampleRate);
        double* at = candidate.samples.data();
        auto sink = [&](const double* data, size_t count) {
            at = std::copy(data, data + count * channels, at);
            meter.add(data, count);
        };
        runStagesConcurrently(row, x.samples.data(), frames, channels,
                              hq ? kHighQualityBlockFrames : kStreamBlockFrames, kRenderBatchFrames, sink);
        // Samples past the last whole frame pass as they are at the track's rate.
        std::copy(x.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels), x.samples.end(), at);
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

namespace {

// masterFull on a source the caller keeps (owned null) or gives up (owned is the source).
AudioBuffer fullOf(const AudioBuffer& source, AudioBuffer* owned, const MasterSettings& s, const AudioBuffer* reference,
                   MultibandInfo* info, const ProgressFn& progress)
{
    constexpr double kAfterTweaks = 0.02;
    constexpr double kAfterClip = 0.55;
    constexpr double kDone = 1.0;

    detail::requireFiniteLevels(s, "");
    const MasterSettings t = detail::loudAutoSettings(source, s);
    report(progress, kAfterTweaks);
    AudioBuffer x = owned != nullptr ? processTone(std::move(*owned), t, reference, info)
                                     : processTone(source, t, reference, info);
    checkCancel();
    if (t.smartBass)
        x = detail::smartBassStage(x, t);
    checkCancel();
    if (t.clipAmount > 0)
        x = clipStage(std::move(x), t);
    checkCancel();
    report(progress, kAfterClip);
    AudioBuffer master = limitToTarget(std::move(x), t);
    report(progress, kDone);
    return master;
}

}  // namespace

AudioBuffer masterFull(const AudioBuffer& source, const MasterSettings& s, const AudioBuffer* reference,
                       MultibandInfo* info, const ProgressFn& progress)
{
    return fullOf(source, nullptr, s, reference, info, progress);
}

AudioBuffer masterFull(AudioBuffer&& source, const MasterSettings& s, const AudioBuffer* reference,
                       MultibandInfo* info, const ProgressFn& progress)
{
    return fullOf(source, &source, s, reference, info, progress);
}

AudioBuffer masterChain(const AudioBuffer& source, const MasterSettings& s, const Profile* profile,
                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity, bool multiband,
                        double multibandAmount)
{
    double loudness = 0;
    return detail::masterChain(source, s, profile, profileStrength, autoDynamics, autoDynamicsIntensity, multiband,
                               multibandAmount, loudness);
}

namespace {

// masterChain on a source the caller keeps (owned null) or gives up (owned is the source).
AudioBuffer chainOf(const AudioBuffer& source, AudioBuffer* owned, const MasterSettings& s, const Profile* profile,
                    double profileStrength, bool autoDynamics, double autoDynamicsIntensity, bool multiband,
                    double multibandAmount, double& loudness)
{
    detail::requireFiniteLevels(s, "");
    // The stages read the source itself until one of them has produced a buffer of its own; a source the caller
    // gave up goes then, or becomes the tone stage's own buffer.
    AudioBuffer x;
    const AudioBuffer* in = &source;
    auto take = [&](AudioBuffer next) {
        x = std::move(next);
        in = &x;
        if (owned != nullptr)
            *owned = AudioBuffer {};
    };
    // A cancel request bound to this thread is honoured between the stages.
    checkCancel();
    if (autoDynamics) {
        take(mastering::autoDynamics(*in, autoDynamicsIntensity, nullptr));
        checkCancel();
    }
    if (multiband) {
        take(multibandDynamics(*in, defaultBands(), multibandAmount, nullptr));
        checkCancel();
    }
    if (profile) {
        take(profileMatch(*in, *profile, profileStrength));
        checkCancel();
    }
    take(toneEq(in == &x ? std::move(x) : owned != nullptr ? std::move(*owned) : AudioBuffer(source), s));
    checkCancel();
    x = compress(std::move(x), s);
    checkCancel();
    x = stereo(std::move(x), s);
    checkCancel();
    x = saturateStage(std::move(x), s);
    shimmerShelf(x, s);
    checkCancel();
    if (s.smartBass) {
        x = detail::smartBassStage(x, s);
        checkCancel();
    }
    return detail::limitToTarget(std::move(x), s, loudness);
}

}  // namespace

AudioBuffer detail::masterChain(const AudioBuffer& source, const MasterSettings& s, const Profile* profile,
                                double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                bool multiband, double multibandAmount, double& loudness)
{
    return chainOf(source, nullptr, s, profile, profileStrength, autoDynamics, autoDynamicsIntensity, multiband,
                   multibandAmount, loudness);
}

AudioBuffer detail::masterChain(AudioBuffer&& source, const MasterSettings& s, const Profile* profile,
                                double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                bool multiband, double multibandAmount, double& loudness)
{
    return chainOf(source, &source, s, profile, profileStrength, autoDynamics, autoDynamicsIntensity, multiband,
                   multibandAmount, loudness);
}

}  // namespace mastering
