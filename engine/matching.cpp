/*
 * Reshapes the average spectrum of a mix towards a target with one linear-phase filter that all
 * its channels share. avgSpectrum measures 2049 bins, and matchCurve divides the target by that
 * measurement, turns the ratio into a filter and convolves each channel with it. matchReference
 * and profileMatch only build the target, so theirs must be on avgSpectrum's bins and scale. The
 * output keeps the input's length, channel count and rate, and no state survives a call.
 */
#include "matching.h"

#include "fft.h"
#include "savgol.h"
#include "welch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace mastering {
namespace {

constexpr int kFrameSize = 4096;
constexpr int kHop = kFrameSize / 2;
constexpr int kBins = kFrameSize / 2 + 1;
constexpr double kSpectrumFloor = 1e-9;

size_t nextPowerOfTwo(size_t n)
{
    size_t m = 1;
    while (m < n)
        m <<= 1;
    return m;
}

}  // namespace

std::vector<double> avgSpectrum(const AudioBuffer& buffer)
{
    // Frames of the mix padded by kHop zeros on both sides, stepping by kHop.
    SegmentSpectra spectra =
        sumSegmentSpectra(buffer.samples.data(), buffer.frames(), buffer.channels,
                          hannWindow(kFrameSize, HannKind::Periodic),
                          {.hop = kHop, .pad = kHop, .measure = BinMeasure::Magnitude});
    std::vector<double> sum = std::move(spectra.sums);
    // The divisor is at least 1, so a count of zero segments cannot divide by zero. The added
    // floor keeps each bin above zero for the division and logarithm in matchCurve.
    const double n = static_cast<double>(std::max<size_t>(1, spectra.segments));
    for (double& v : sum)
        v = v / n + kSpectrumFloor;
    return sum;
}

AudioBuffer matchCurve(const AudioBuffer& buffer, const std::vector<double>& target)
{
    constexpr int kSmoothBins = 31;
    constexpr double kMaxDb = 12;
    constexpr int kTaps = kFrameSize;
    constexpr size_t kOutputOffset = kTaps / 2 - 1;  // peak at tap 2048: the result lags by one sample

    // Checked before the empty-buffer return, so a short target throws even when there is nothing
    // to filter. Bins past 2049 are ignored.
    if (target.size() < static_cast<size_t>(kBins))
        throw std::invalid_argument("matchCurve: target needs 2049 bins");

    AudioBuffer out;
    out.channels = buffer.channels;
    out.sampleRate = buffer.sampleRate;
    const size_t frames = buffer.frames();
    if (frames == 0)
        return out;

    const std::vector<double> own = avgSpectrum(buffer);
    std::vector<double> diffDb(kBins);
    for (int k = 0; k < kBins; ++k) {
        // NaN, infinite, zero and negative targets all become the floor, which asks for a deep cut
        // rather than spoiling the curve with a NaN.
        const double t = std::isfinite(target[k]) ? std::max(target[k], kSpectrumFloor) : kSpectrumFloor;
        diffDb[k] = 20 * std::log10(t / own[k]);
    }
    // Smoothing runs on the unclamped differences and the 12 dB limit comes after it, so overshoot
    // of the cubic fit cannot exceed the limit.
    const std::vector<double> curveDb = savgolCubic(diffDb, kSmoothBins);

    // Zero-phase response, centred at tap 2048 and Hann-windowed.
    std::vector<double> re(kBins), im(kBins, 0.0), u(kTaps);
    for (int k = 0; k < kBins; ++k)
        re[k] = std::pow(10.0, std::clamp(curveDb[k], -kMaxDb, kMaxDb) / 20);
    // With a zero imaginary part the response is symmetric around tap 0 and wraps round the end of
    // u. The rotation below moves it to the middle: tap 2048 reads u[0].
    realInverseFft(re.data(), im.data(), kTaps, u.data());

    // Linear convolution of each channel with h by overlap-add: one FFT for a short buffer, blocks of
    // kMaxFftSize - (kTaps - 1) frames for a long one.
    constexpr size_t kMaxFftSize = 32768;
    const size_t fftSize = std::min(nextPowerOfTwo(frames + kTaps - 1), kMaxFftSize);
    // A block plus the filter tail exactly fills the FFT, so nothing wraps round. 1000 frames need
    // 5095 points, hence an FFT of 8192 and a single pass; long buffers go in blocks of 28673.
    const size_t block = fftSize - (kTaps - 1);
    const int n = static_cast<int>(fftSize);
    const size_t bins = fftSize / 2 + 1;

    const std::vector<double> taper = hannWindow(kTaps, HannKind::Symmetric);
    std::vector<double> work(fftSize, 0.0);
    for (int j = 0; j < kTaps; ++j)
        work[j] = u[(j + kTaps / 2) % kTaps] / kTaps * taper[j];
    std::vector<double> filterRe(bins), filterIm(bins);
    realForwardFft(work.data(), n, filterRe.data(), filterIm.data());

    std::vector<double> specRe(bins), specIm(bins);
    const size_t ch = static_cast<size_t>(buffer.channels);
    const double scale = 1.0 / static_cast<double>(fftSize);
    out.samples.assign(frames * ch, 0.0);
    for (size_t c = 0; c < ch; ++c) {
        for (size_t start = 0; start < frames; start += block) {
            const size_t len = std::min(block, frames - start);
            for (size_t i = 0; i < len; ++i)
                work[i] = buffer.samples[(start + i) * ch + c];
            // work still holds the filter taps or the previous block's output, so the rest must be
            // cleared before each transform.
            std::fill(work.begin() + static_cast<ptrdiff_t>(len), work.end(), 0.0);
            realForwardFft(work.data(), n, specRe.data(), specIm.data());
            for (size_t k = 0; k < bins; ++k) {
                const double a = specRe[k], b = specIm[k];
                specRe[k] = a * filterRe[k] - b * filterIm[k];
                specIm[k] = a * filterIm[k] + b * filterRe[k];
            }
            realInverseFft(specRe.data(), specIm.data(), n, work.data());
            // Convolution sample start + j lands on output frame start + j - kOutputOffset.
            const size_t produced = len + kTaps - 1;
            // Drops the filter's lead-in and whatever falls past the end. With 1000 frames, j runs
            // from 2047 to 3046 and fills output frames 0 to 999.
            const size_t first = start >= kOutputOffset ? 0 : kOutputOffset - start;
            const size_t last = std::min(produced, frames + kOutputOffset - start);
            // Adds rather than assigns, because the 4095-sample tail of one block overlaps the
            // next.
            for (size_t j = first; j < last; ++j)
                out.samples[(start + j - kOutputOffset) * ch + c] += work[j] * scale;
        }
    }
    return out;
}

// Bins are paired by index, so both buffers need the same sample rate for frequencies to line up.
// Levels are not equalised: a louder reference also raises the gain.
AudioBuffer matchReference(const AudioBuffer& buffer, const AudioBuffer& reference)
{
    return matchCurve(buffer, avgSpectrum(reference));
}

bool profileUsable(const Profile& profile)
{
    // Two points are the minimum because the grid spacing divides by their count less one; the
    // negated comparison also rejects a NaN rate.
    if (profile.spectrum.size() < 2 || !(profile.spectrumFs > 0))
        return false;
    for (double p : profile.spectrum)
        if (!(std::isfinite(p) && p > 0))
            return false;
    return true;
}

AudioBuffer profileMatch(const AudioBuffer& x, const Profile& profile, double strength)
{
    constexpr double kRaspLowHz = 2000;
    constexpr double kRaspHighHz = 5000;
    constexpr double kMaxRaspBoost = 1.1885022274370185;  // +1.5 dB
    constexpr double kMaxRaspBoostDb = 1.5;
    constexpr double kShelfHz = 10000;
    constexpr double kMaxShelfDb = 3;

    if (!profileUsable(profile))
        throw std::invalid_argument("profile: unusable spectrum");

    const std::vector<double> s = avgSpectrum(x);
    const size_t bins = s.size();
    const std::vector<double>& p = profile.spectrum;
    const size_t points = p.size();
    const double halfRate = profile.spectrumFs * 0.5;
    auto grid = [&](size_t j) { return static_cast<double>(j) * halfRate / static_cast<double>(points - 1); };
    auto binHz = [&](size_t k) { return static_cast<double>(k) * x.sampleRate / kFrameSize; };

    // The profile at the buffer's bins, linearly interpolated.
    std::vector<double> a(bins);
    // Bin frequencies only rise, so j carries over from bin to bin and the profile is walked once.
    size_t j = 0;
    for (size_t k = 0; k < bins; ++k) {
        const double f = binHz(k);
        if (f <= grid(0)) {
            a[k] = p[0];
        } else if (f >= grid(points - 1)) {
            a[k] = p[points - 1];
        } else {
            while (grid(j + 1) < f)
                ++j;
            a[k] = p[j] + (p[j + 1] - p[j]) * (f - grid(j)) / (grid(j + 1) - grid(j));
        }
    }

    double sumS = 0, sumA = 0;
    for (size_t k = 0; k < bins; ++k) {
        sumS += s[k];
        sumA += a[k];
    }
    // Scales the profile to the mix's mean magnitude, so that its shape counts and not its level.
    const double level = (sumS / bins) / (sumA / bins);

    std::vector<double> t(bins);
    // A geometric blend, linear in dB: 0.01 against a levelled 0.04 at strength 0.5 gives 0.02,
    // half of the 12 dB step.
    for (size_t k = 0; k < bins; ++k)
        t[k] = std::pow(s[k], 1 - strength) * std::pow(a[k] * level, strength);

    int clamped = 0;
    double excessSumDb = 0, wantedDb = 0;
    for (size_t k = 0; k < bins; ++k) {
        const double f = binHz(k);
        if (f < kRaspLowHz || f > kRaspHighHz)
            continue;
        // Only boosts are capped; cuts in this band pass unchanged. A ratio of 2 is 6.0 dB, so 4.5
        // dB counts as excess and the bin is held at +1.5 dB.
        const double r = t[k] / std::max(s[k], 1e-12);
        if (r > kMaxRaspBoost) {
            const double db = 20 * std::log10(r);
            ++clamped;
            excessSumDb += db - kMaxRaspBoostDb;
            wantedDb = std::max(wantedDb, db);
            t[k] = s[k] * kMaxRaspBoost;
        }
    }
    if (clamped > 0) {
        // The mean is over the capped bins alone: excesses of 4.5 and 0.5 dB give a 2.5 dB shelf,
        // a factor of 1.33 on top of the gain already wanted there.
        const double shelfDb = std::min(excessSumDb / clamped, kMaxShelfDb);
        const double shelf = std::pow(10.0, shelfDb / 20);
        for (size_t k = 0; k < bins; ++k)
            if (binHz(k) >= kShelfHz)
                t[k] *= shelf;
        std::fprintf(stderr,
                     "profileMatch anti-rasp: wanted +%.1f dB @ 2-5k -> clamped to +1.5; +%.1f dB moved to >=10k "
                     "shelf\n",
                     wantedDb, shelfDb);
    }
    // matchCurve measures x again and gets the same s, so t / s is the gain requested here, before
    // its smoothing and 12 dB limit.
    return matchCurve(x, t);
}

}  // namespace mastering
