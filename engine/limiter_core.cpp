#include "limiter_core.h"

#include "limiters.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mastering {

namespace {

// The limiter below the core's split (or over the whole band), chosen by the settings. A buffer passed as an
// rvalue is limited in its own storage.
template <class Buffer>
AudioBuffer bandLimit(Buffer&& x, const MasterSettings& s, int truePeakOversample, BassLimiterBranch bassLimiterBranch)
{
    if (s.bassLimiter && bassLimiterBranch == BassLimiterBranch::Enabled)
        return mbLimit(std::forward<Buffer>(x), s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                       truePeakOversample);
    if (s.bassProtect)
        return limitBassProtect(std::forward<Buffer>(x), s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                                s.bassProtectReleaseMs, truePeakOversample);
    return limit(std::forward<Buffer>(x), s.ceilingDbtp, s.releaseMs, s.character, truePeakOversample);
}

}  // namespace

AudioBuffer limitCore(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch)
{
    return limitCore(AudioBuffer(x), s, truePeakOversample, bassLimiterBranch);
}

AudioBuffer limitCore(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch)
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
        return bandLimit(std::move(x), s, truePeakOversample, bassLimiterBranch);

    AudioBuffer low, high;
    lr4Split(std::move(x), kSplitHz, low, high);
    low = bandLimit(std::move(low), s, truePeakOversample, bassLimiterBranch);
    high = limit(std::move(high), s.ceilingDbtp, s.releaseMs, s.character, truePeakOversample);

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
