#include "limiter_core.h"

#include "limiters.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mastering {

namespace {

// A plain limiter in the band's own storage. With `kept`, its 4x peaks are taken from there (scaled by gain)
// or, while it is empty, detected and kept.
AudioBuffer plainLimit(AudioBuffer&& band, const MasterSettings& s, int truePeakOversample, std::vector<double>* kept,
                       double gain)
{
    if (!kept || truePeakOversample < 2)
        return limit(std::move(band), s.ceilingDbtp, s.releaseMs, s.character, truePeakOversample);
    std::vector<double> peaks;
    if (kept->empty()) {
        peaks = framePeaks4x(band);
        *kept = peaks;
    } else {
        peaks.resize(kept->size());
        for (size_t f = 0; f < peaks.size(); ++f)
            peaks[f] = gain * (*kept)[f];
    }
    return limitByPeaks(std::move(band), std::move(peaks), s.ceilingDbtp, s.releaseMs, s.character);
}

// The limiter below the core's split (or over the whole band), chosen by the settings, in the buffer's own
// storage; `kept` and gain as plainLimit takes them, used when that is the one chosen.
AudioBuffer bandLimit(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch, std::vector<double>* kept, double gain)
{
    if (s.bassLimiter && bassLimiterBranch == BassLimiterBranch::Enabled)
        return mbLimit(std::move(x), s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz, truePeakOversample);
    if (s.bassProtect)
        return limitBassProtect(std::move(x), s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                                s.bassProtectReleaseMs, truePeakOversample);
    return plainLimit(std::move(x), s, truePeakOversample, kept, gain);
}

AudioBuffer core(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                 BassLimiterBranch bassLimiterBranch, CorePeaks* shared)
{
    constexpr double kMaxWholeBandRate = 13200;  // the 6 kHz split needs room below Nyquist
    constexpr size_t kMaxWholeBandFrames = 15;
    constexpr double kSplitHz = 6000;
    constexpr double kReferenceReleaseMs = 8;
    constexpr double kFinalReleaseMs = 3;
    constexpr double kTightCharacter = 0;
    constexpr double kMinSum = 1e-9;
    constexpr double kKneeShare = 0.92;

    if (x.sampleRate <= kMaxWholeBandRate || x.channels <= 0 || x.frames() <= kMaxWholeBandFrames)
        return bandLimit(std::move(x), s, truePeakOversample, bassLimiterBranch, nullptr, 1.0);

    AudioBuffer low, high;
    lr4Split(std::move(x), kSplitHz, low, high);
    const double gain = shared ? shared->gain : 1.0;
    low = bandLimit(std::move(low), s, truePeakOversample, bassLimiterBranch, shared ? &shared->low : nullptr, gain);
    high = plainLimit(std::move(high), s, truePeakOversample, shared ? &shared->high : nullptr, gain);

    // The reference limiter on the band sum: its per-frame gain, from the sum's peaks without storing the sum.
    const size_t frames = low.frames();
    const size_t channels = static_cast<size_t>(low.channels);
    double* l = low.samples.data();
    const double* h = high.samples.data();
    std::vector<double> peaks(frames, 0.0);
    if (truePeakOversample >= 2) {
        for (size_t c = 0; c < channels; ++c)
            foldFramePeaks4xOfSum(l + c, h + c, frames, channels, peaks.data());
    } else {
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < channels; ++c)
                peaks[f] = std::max(peaks[f], std::fabs(l[f * channels + c] + h[f * channels + c]));
    }
    const std::vector<double> reference =
        limiterGains(std::move(peaks), s.ceilingDbtp, kReferenceReleaseMs, kTightCharacter, low.sampleRate);

    // That gain, taken per sample (where the sum is not nearly zero), applies to the band below the split only;
    // then the soft knee under the ceiling.
    const double ceiling = std::pow(10.0, s.ceilingDbtp / 20.0);
    const double knee = kKneeShare * ceiling;
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c) {
            const size_t i = f * channels + c;
            const double g = std::fabs(l[i] + h[i]) > kMinSum ? reference[f] : 1.0;
            l[i] = softKnee(g * l[i] + h[i], knee, ceiling - knee);
        }
    high = {};
    return limit(std::move(low), s.ceilingDbtp, kFinalReleaseMs, kTightCharacter, truePeakOversample);
}

}  // namespace

AudioBuffer limitCore(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch)
{
    return core(AudioBuffer(x), s, truePeakOversample, bassLimiterBranch, nullptr);
}

AudioBuffer limitCore(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch)
{
    return core(std::move(x), s, truePeakOversample, bassLimiterBranch, nullptr);
}

AudioBuffer limitCore(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch, CorePeaks& peaks)
{
    return core(AudioBuffer(x), s, truePeakOversample, bassLimiterBranch, &peaks);
}

AudioBuffer clipShave(AudioBuffer x, double drive, int oversampling)
{
    constexpr double kMinPeak = 1e-9;
    constexpr double kPeakShare = 0.9;  // the peak sits at 0.9 x drive before the curve
    constexpr double kKnee = 0.85;
    constexpr double kWidth = 1 - kKnee;

    double peak = 0;
    for (double v : x.samples)
        if (std::fabs(v) > peak)
            peak = std::fabs(v);
    if (!(peak >= kMinPeak))
        return x;
    const double g = kPeakShare / peak * drive;
    // An infinite peak or a zero drive leaves no level to restore.
    if (!std::isfinite(g) || g == 0)
        return x;

    for (double& v : x.samples)
        v *= g;
    auto curve = [](double* data, size_t count) {
        for (size_t i = 0; i < count; ++i)
            data[i] = softKnee(data[i], kKnee, kWidth);
    };
    if (oversampling <= 1) {
        curve(x.samples.data(), x.samples.size());
    } else if (x.channels > 0) {
        const size_t channels = static_cast<size_t>(x.channels);
        const size_t frames = x.frames();
        std::vector<double> channel(frames);
        for (size_t c = 0; c < channels; ++c) {
            for (size_t f = 0; f < frames; ++f)
                channel[f] = x.samples[f * channels + c];
            const std::vector<double> shaved = oversampledPointwise1(channel, oversampling, curve);
            for (size_t f = 0; f < frames; ++f)
                x.samples[f * channels + c] = shaved[f];
        }
    }
    const double restore = 1.0 / g;
    for (double& v : x.samples)
        v *= restore;
    return x;
}

}  // namespace mastering
