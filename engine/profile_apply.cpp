// Rendering a master that leans toward a profile.
#include "profiles.h"

#include "chain.h"
#include "limiters.h"
#include "matching.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace mastering {
namespace {

// The source's spectrum bent toward the level-matched profile by strength, with boosts at 2-5 kHz held to
// +1.5 dB and part of the refused boost moved to a shelf from 10 kHz up (one line on standard error then).
std::vector<double> blendedTarget(const std::vector<double>& s, double sampleRate, const Profile& profile,
                                  double strength)
{
    constexpr double kRaspLowHz = 2000;
    constexpr double kRaspHighHz = 5000;
    // The linear and dB forms of one limit: 10^(1.5/20) = 1.1885. Change both together, or the
    // excess sent to the shelf no longer matches what the clamp removed; the message below spells
    // out 1.5 as well.
    constexpr double kMaxBoost = 1.1885022274370185;  // +1.5 dB
    constexpr double kMaxBoostDb = 1.5;
    constexpr double kShelfHz = 10000;
    constexpr double kMaxShelfDb = 3;

    const size_t n = s.size();
    std::vector<double> f(n);
    // The last bin sits at half the sample rate: 2049 bins at 48000 Hz are about 11.72 Hz apart,
    // with bin 2048 at 24000 Hz.
    for (size_t k = 0; k < n; ++k)
        f[k] = static_cast<double>(k) * (sampleRate / 2) / static_cast<double>(n - 1);
    const size_t m = profile.spectrum.size();
    std::vector<double> g(m);
    // The profile has its own rate and point count, so it gets its own frequency axis.
    // profileUsable guarantees at least two points, which keeps m - 1 above 0.
    for (size_t j = 0; j < m; ++j)
        g[j] = static_cast<double>(j) * (profile.spectrumFs / 2.0) / static_cast<double>(m - 1);
    // Source bins above the profile's top frequency take its last value, as with a 48000 Hz source
    // and a 44100 Hz profile.
    const std::vector<double> t = detail::interp(f, g, profile.spectrum);

    double sumS = 0, sumT = 0;
    for (size_t k = 0; k < n; ++k) {
        sumS += s[k];
        sumT += t[k];
    }
    // Scales the profile to the source's mean magnitude, so that its shape alone bends the target
    // and not its level.
    const double level = (sumS / static_cast<double>(n)) / (sumT / static_cast<double>(n));

    std::vector<double> target(n);
    // A weighted geometric mean, which is a straight blend in dB: s = 0.1 and level * t = 0.4 at
    // strength 0.5 give 0.2.
    for (size_t k = 0; k < n; ++k)
        target[k] = std::pow(s[k], 1 - strength) * std::pow(level * t[k], strength);

    int clamped = 0;
    double excessDb = 0, wantedDb = 0;
    for (size_t k = 0; k < n; ++k) {
        if (f[k] < kRaspLowHz || f[k] > kRaspHighHz)
            continue;
        const double r = target[k] / std::max(s[k], 1e-12);
        // A ratio of 2 is +6.02 dB: the bin is held at 1.1885 * s and 4.52 dB count as excess.
        if (r > kMaxBoost) {
            const double db = 20 * std::log10(r);
            ++clamped;
            excessDb += db - kMaxBoostDb;
            wantedDb = std::max(wantedDb, db);
            target[k] = s[k] * kMaxBoost;
        }
    }
    if (clamped > 0) {
        // The mean excess over the clamped bins, not their sum: bins wanting +2.5 and +4.5 dB
        // exceed by 1 and 3, so the shelf is 2 dB.
        const double shelfDb = std::min(excessDb / clamped, kMaxShelfDb);
        const double shelf = std::pow(10.0, shelfDb / 20);
        for (size_t k = 0; k < n; ++k)
            if (f[k] >= kShelfHz)
                target[k] *= shelf;
        std::fprintf(stderr,
                     "profile anti-rasp: wanted +%.1f dB @ 2-5k -> clamped to +1.5; +%.1f dB moved to >=10k shelf\n",
                     wantedDb, shelfDb);
    }
    return target;
}

// Moves a stereo buffer's side-to-mid ratio toward the profile's width by strength (ratio change 0.3 to 3).
void widthToward(AudioBuffer& x, double profileWidth, double strength)
{
    constexpr double kMinRatio = 0.3;
    constexpr double kMaxRatio = 3;

    const size_t frames = x.frames();
    // Without exactly two channels there is no side signal to scale.
    if (x.channels != 2 || frames == 0)
        return;
    double* v = x.samples.data();
    double sumMid = 0, sumSide = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double m = (v[2 * f] + v[2 * f + 1]) * 0.5, d = (v[2 * f] - v[2 * f + 1]) * 0.5;
        sumMid += m * m;
        sumSide += d * d;
    }
    const double n = static_cast<double>(frames);
    // RMS of side over RMS of mid; the floor avoids a division by zero when the mid is silent.
    const double current = std::sqrt(sumSide / n) / std::max(std::sqrt(sumMid / n), 1e-9);
    // With current 0.2, profile 0.4 and strength 0.5 the wanted width is 0.3, so the side is
    // scaled by 1.5. If the side is all zeros the ratio has nothing to scale and the buffer stays
    // mono.
    const double wanted = current + strength * (profileWidth - current);
    const double ratio = std::clamp(wanted / std::max(current, 1e-9), kMinRatio, kMaxRatio);
    for (size_t f = 0; f < frames; ++f) {
        const double m = (v[2 * f] + v[2 * f + 1]) * 0.5, d = (v[2 * f] - v[2 * f + 1]) * 0.5;
        // The mid is put back unscaled, so the mono sum keeps its level whatever the ratio.
        v[2 * f] = m + ratio * d;
        v[2 * f + 1] = m - ratio * d;
    }
}

}  // namespace

MasterSettings detail::profileSettings(const Profile& profile, double strength, bool useProfileLoudness,
                                       double targetLufs, const MasterSettings* settings)
{
    MasterSettings t;
    if (settings) {
        // The caller's settings are taken whole: nothing but the loudness target below is changed,
        // and strength has no part in them.
        t = *settings;
    } else {
        t = presetByName("studio");
        t.name = "Profile: " + profile.name;
        const double c = t.compAmount;
        // Lower crest asks for more compression: 10 dB gives 0.375, 16 dB or more gives 0.1, and
        // 6.4 dB or less gives 0.6. Strength 0 keeps the preset's amount.
        t.compAmount = c + (std::clamp((16 - profile.crestDb) * 0.0625, 0.1, 0.6) - c) * strength;
        t.presetFactor = 1.0;
        if (profile.bassMonoHz != 0)
            t.stereoLowCrossoverHz = profile.bassMonoHz;
        t.character = 0.45;
    }
    t.targetLufs = useProfileLoudness && std::isfinite(profile.lufs) ? profile.lufs : targetLufs;
    return t;
}

AudioBuffer applyProfile(const AudioBuffer& source, const Profile& profile, double strength,
                         bool useProfileLoudness, double targetLufs, const MasterSettings* settings)
{
    constexpr double kMinProfileWidth = 1e-6;

    // Checked before any rendering, and needed by blendedTarget, which divides by the profile's
    // point count less one and by its summed spectrum.
    if (!profileUsable(profile))
        throw std::invalid_argument("profile: unusable spectrum");

    const MasterSettings t = detail::profileSettings(profile, strength, useProfileLoudness, targetLufs, settings);
    AudioBuffer toned;
    {
        // avgSpectrum gives 2049 bins and blendedTarget keeps that count, which is the size
        // matchCurve demands.
        const std::vector<double> target = blendedTarget(avgSpectrum(source), source.sampleRate, profile, strength);
        toned = processTone(matchCurve(source, target), t, nullptr, nullptr);
    }

    // A width that is not finite (a built profile with correlation -1) leaves the width alone.
    if (std::isfinite(profile.width) && profile.width > kMinProfileWidth)
        widthToward(toned, profile.width, strength);

    if (t.smartBass)
        toned = detail::smartBassStage(toned, t);
    // Limiting comes last because the width and bass stages change the peaks and loudness it has
    // to deal with.
    return limitToTarget(std::move(toned), t);
}

}  // namespace mastering
