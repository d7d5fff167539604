/*
 * Measures a track and turns the numbers into a list of issues with texts and a set of suggested
 * processing settings. Both listen overloads wrap their sample layout in Channel views, measure
 * the loudness, and pass analyse a callback for the clipped share, so one template serves
 * interleaved doubles and planar floats. analyse first works on a mono mix (bass against the rest,
 * crest factors, band balances, narrow peaks), then on the first two channels for correlation.
 * Issues and settings are decided on the unrounded values; rounding happens only as results are
 * stored.
 */
#include "listen.h"

#include "cancel.h"
#include "filters.h"
#include "loudness.h"
#include "repair.h"
#include "welch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace mastering {

namespace {

constexpr double kBassSplitHz = 120;
constexpr int kBassSplitOrder = 4;

// Rounded to 0.1 / 0.01, halves away from zero.
double q1(double x) { return std::round(x * 10) / 10; }
double q2(double x) { return std::round(x * 100) / 100; }

// Zero-phase Butterworth filtering, forwards and backwards, so peaks are not shifted by the
// filter's delay. The cutoff is a fraction of Nyquist: 120 Hz at 48 kHz is 0.005.
std::vector<double> filtfiltBA(int order, double normalisedCutoff, bool highpass, const std::vector<double>& x)
{
    std::vector<double> b, a;
    butterBA(order, normalisedCutoff, highpass, b, a);
    return filtfilt(b, a, x);
}

// One channel of a track, `stride` apart, read where it lies.
template <class Sample>
struct Channel {
    // May be null for a source without channels; the callers then pass 0 frames, so it is never
    // read.
    const Sample* at;
    size_t stride;
    double operator[](size_t f) const { return static_cast<double>(at[f * stride]); }
};

// The low band of a channel, as filtfiltBA gives it on the channel's samples.
template <class Sample>
std::vector<double> lowBandOf(const Channel<Sample>& channel, size_t frames, double normalisedCutoff)
{
    std::vector<double> b, a;
    butterBA(kBassSplitOrder, normalisedCutoff, false, b, a);
    return filtfilt(b, a, channel.at, frames, channel.stride);
}

// As uncentredCorrelation on two channels of `frames` samples.
template <class A, class B>
double correlationOf(const A& a, const B& b, size_t frames)
{
    // The means are not removed. Identical channels give about 1, inverted ones about -1, and the
    // small term in the divisor makes silence 0 instead of NaN.
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < frames; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / (std::sqrt(aa * bb) + 1e-12);
}

double maxAbs(const std::vector<double>& x)
{
    double m = 0;
    for (const double v : x)
        m = std::max(m, std::abs(v));
    return m;
}

// Crest factor in dB; 0 for an empty vector.
double crestDb(const std::vector<double>& x)
{
    // Peak over RMS: a full sine wave gives about 3 dB. The equal offsets above and below the
    // division make silence 0 dB.
    double sum = 0;
    for (const double v : x)
        sum += v * v;
    const double rms = std::sqrt(sum / static_cast<double>(std::max<size_t>(x.size(), 1)));
    return 20 * std::log10((maxAbs(x) + 1e-12) / (rms + 1e-12));
}

constexpr int kWelchSize = 16384;

// Band level in dB of the bins with loHz <= f < hiHz.
double bandDb(const std::vector<double>& psd, double fs, double loHz, double hiHz)
{
    // The upper edge is excluded, so adjoining bands share no bin. The sum is not scaled by the
    // bin width, which cancels because callers only subtract one band from another. A band without
    // energy gives -200 dB. psd must come from a transform of kWelchSize, or the bin frequencies
    // are wrong.
    double e = 0;
    for (size_t k = 0; k < psd.size(); ++k) {
        const double f = static_cast<double>(k) * fs / kWelchSize;
        if (f >= loHz && f < hiHz)
            e += psd[k];
    }
    return 10 * std::log10(e + 1e-20);
}

// Value at x = 0 of the least-squares cubic through (x[i], y[i]): normal equations solved by Gauss-Jordan
// elimination with partial pivoting.
double cubicFitAtZero(const double* x, const double* y, int n)
{
    // Entry (r, c) of the normal equations is the sum of x to the power r + c, so a cubic needs
    // powers 0 to 6; the right-hand side needs y times powers 0 to 3.
    double powerSums[7] = {};
    double moments[4] = {};
    for (int i = 0; i < n; ++i) {
        double p = 1;
        for (int j = 0; j < 7; ++j) {
            powerSums[j] += p;
            if (j < 4)
                moments[j] += y[i] * p;
            p *= x[i];
        }
    }
    double m[4][5];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            m[r][c] = powerSums[r + c];
        m[r][4] = moments[r];
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col]))
                pivot = r;
        // The sums range from the number of points up to sixth powers of x, so the largest
        // remaining entry is taken as pivot to limit rounding error.
        if (pivot != col)
            std::swap(m[pivot], m[col]);
        const double d = m[col][col];
        for (int c = col; c < 5; ++c)
            m[col][c] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double factor = m[r][col];
            for (int c = col; c < 5; ++c)
                m[r][c] -= factor * m[col][c];
        }
    }
    // The last column now holds the coefficients, and at x = 0 only the constant one remains.
    return m[0][4];
}

struct NarrowPeaks {
    int count = 0;
    double maxExcessDb = 0;
};

constexpr int kTrendHalf = 50;  // the trend window holds 2 x 50 + 1 bins
constexpr double kResonanceLoHz = 80;
constexpr double kResonanceHiHz = 8000;
constexpr double kResonanceExcessDb = 6;

// Bins between 80 and 8000 Hz standing more than 6 dB above a local cubic trend of the dB spectrum.
NarrowPeaks narrowPeaks(const std::vector<double>& psd, double fs)
{
    const int bins = static_cast<int>(psd.size());
    constexpr int width = 2 * kTrendHalf + 1;
    std::vector<double> s(bins);
    for (int k = 0; k < bins; ++k)
        s[k] = 10 * std::log10(psd[k] + 1e-20);

    NarrowPeaks out;
    double x[width];
    for (int k = 0; k < bins; ++k) {
        const double f = k * fs / kWelchSize;
        if (!(f > kResonanceLoHz && f < kResonanceHiHz))
            continue;
        // Near the ends the window stops moving and the bin sits off its centre; x is measured
        // from bin k, so the fit at 0 is still the trend at k. At 48 kHz bin 28 (82 Hz) gets start
        // 0 and x from -28 to 72. The clamp needs at least 101 bins.
        const int start = std::clamp(k - kTrendHalf, 0, bins - width);
        for (int i = 0; i < width; ++i)
            x[i] = start + i - k;
        const double excess = s[k] - cubicFitAtZero(x, s.data() + start, width);
        if (excess > kResonanceExcessDb)
            ++out.count;
        // Taken over all bins in range, so it can be between 0 and 6 dB while count is 0.
        out.maxExcessDb = std::max(out.maxExcessDb, excess);
    }
    return out;
}

// Samples above 0.999 in magnitude.
template <class Sample>
size_t clippedCount(const Sample* x, size_t n)
{
    constexpr double kFullScale = 0.999;
    size_t clipped = 0;
    for (size_t i = 0; i < n; ++i)
        clipped += std::abs(static_cast<double>(x[i])) > kFullScale;
    return clipped;
}

// Share in percent of `clipped` among `samples`.
double percentOf(size_t clipped, size_t samples)
{
    return static_cast<double>(clipped) / static_cast<double>(std::max<size_t>(samples, 1)) * 100;
}

// Integrated loudness of planar float channels, widened to interleaved doubles a block at a time.
double integratedLoudnessOf(const FloatChannels& source)
{
    // Only one block is held as doubles at a time. The meter gets the blocks in track order and
    // gives its result after the last one.
    constexpr size_t kBlockFrames = 65536;
    LoudnessIntegrator meter(source.count, source.sampleRate);
    const size_t channels = source.count > 0 ? static_cast<size_t>(source.count) : 0;
    std::vector<double> block;
    for (size_t first = 0; first < source.frames && channels > 0; first += kBlockFrames) {
        const size_t n = std::min(kBlockFrames, source.frames - first);
        block.resize(n * channels);
        for (size_t c = 0; c < channels; ++c)
            for (size_t f = 0; f < n; ++f)
                block[f * channels + c] = source.channels[c][first + f];
        meter.add(block.data(), n);
    }
    return meter.result();
}

// The analysis of a track of `ch` channels (left and right read through their Channel views), its integrated
// loudness and its share of clipped samples given.
template <class Sample>
ListenResult analyse(Channel<Sample> left, Channel<Sample> right, int ch, size_t frames, double fs, double lufs,
                     const std::function<double()>& clippedShare);

}  // namespace

ListenResult listen(const AudioBuffer& source)
{
    const int ch = source.channels;
    // Fewer samples than channels means not even one whole frame, which counts as an empty track.
    const size_t frames = (ch < 1 || source.samples.size() < static_cast<size_t>(ch)) ? 0 : source.frames();
    const size_t step = ch > 0 ? static_cast<size_t>(ch) : 1;
    const double* s = source.samples.data();
    const Channel<double> left { s, step };
    const Channel<double> right { ch > 1 ? s + 1 : s, step };
    // The clipped share covers the samples of all channels, while the two views cover at most the
    // first two. The callback captures by reference and is called before analyse returns.
    return analyse(left, right, ch, frames, static_cast<double>(source.sampleRate), integratedLoudness(source), [&] {
        return percentOf(clippedCount(s, source.samples.size()), source.samples.size());
    });
}

ListenResult listen(const FloatChannels& source)
{
    const int ch = source.channels != nullptr ? source.count : 0;
    const size_t frames = ch < 1 ? 0 : source.frames;
    const Channel<float> left { ch > 0 ? source.channels[0] : nullptr, 1 };
    const Channel<float> right { ch > 1 ? source.channels[1] : left.at, 1 };
    // Without channels the loudness is that of an empty buffer, so both overloads report the same
    // value for an empty source.
    const double lufs = ch > 0 ? integratedLoudnessOf(source) : integratedLoudness(AudioBuffer {});
    return analyse(left, right, ch, frames, static_cast<double>(source.sampleRate), lufs, [&] {
        size_t clipped = 0;
        for (int c = 0; c < ch; ++c)
            clipped += clippedCount(source.channels[c], frames);
        return percentOf(clipped, frames * static_cast<size_t>(std::max(ch, 0)));
    });
}

namespace {

template <class Sample>
ListenResult analyse(Channel<Sample> left, Channel<Sample> right, int ch, size_t frames, double fs, double lufs,
                     const std::function<double()>& clippedShare)
{
    // Each measurement done tells the thread's progress listener and honours its stop test (cancel.h).
    const auto reached = [](double fraction) {
        noteProgress(fraction);
        checkCancel();
    };
    ListenResult r;
    r.sourceLufs = q1(lufs);
    reached(0.15);

    const double wn = kBassSplitHz / (0.5 * fs);
    double e, bassCrest, restCrest;
    double lowEnd, lowMid, harsh, tilt;
    NarrowPeaks peaks;
    int repairable = 0;
    {
        // The inner scopes free each filtered band before the next is made; only the results
        // declared above outlive them. With one channel both views are the same, so the mix is the
        // channel itself.
        std::vector<double> mono(frames);
        for (size_t f = 0; f < frames; ++f)
            mono[f] = (left[f] + right[f]) * 0.5;
        double lowPeak, highPeak;
        {
            const std::vector<double> low = filtfiltBA(kBassSplitOrder, wn, false, mono);
            lowPeak = maxAbs(low);
            bassCrest = crestDb(low);
        }
        reached(0.3);
        {
            const std::vector<double> high = filtfiltBA(kBassSplitOrder, wn, true, mono);
            highPeak = maxAbs(high);
            restCrest = crestDb(high);
        }
        reached(0.45);
        // Positive when the bass peaks higher than the rest: 0.8 against 0.4 is 6.02 dB.
        e = 20 * std::log10((lowPeak + 1e-9) / (highPeak + 1e-9));

        const std::vector<double> psd = welchPsd(mono.data(), mono.size(), 1, kWelchSize, fs);
        // Differences of two bands, so the overall level of the track cancels out.
        lowEnd = bandDb(psd, fs, 20, 120) - bandDb(psd, fs, 120, 2000);
        lowMid = bandDb(psd, fs, 200, 400) - bandDb(psd, fs, 400, 2000);
        harsh = bandDb(psd, fs, 2000, 5000) - bandDb(psd, fs, 500, 2000);
        tilt = bandDb(psd, fs, 4000, 12000) - bandDb(psd, fs, 80, 400);
        peaks = narrowPeaks(psd, fs);
        // The finding counts what Smart Repair will treat: the resonances its own detection keeps.
        if (peaks.count > 0)
            repairable = static_cast<int>(detectResonances(mono.data(), frames, 1, static_cast<int>(fs),
                                                           kRepairMaxCount, kRepairMinProminenceDb, kRepairMinHz)
                                              .size());
    }
    reached(0.6);

    // Read where the channels lie: no copy of them is made, only of their low bands.
    double corr = 0, bassCorr = 0;
    if (frames > 0) {
        if (ch > 1) {
            corr = correlationOf(left, right, frames);
            const std::vector<double> lowRight = lowBandOf(right, frames, wn);
            const std::vector<double> lowLeft = lowBandOf(left, frames, wn);
            bassCorr = correlationOf(lowLeft, lowRight, frames);
        } else {
            // A single channel is compared with itself: any signal well above the tiny offset
            // gives about 1, which raises neither the phase nor the mono-bass issue.
            corr = correlationOf(left, left, frames);
            const std::vector<double> lowLeft = lowBandOf(left, frames, wn);
            bassCorr = correlationOf(lowLeft, lowLeft, frames);
        }
    }

    reached(0.9);
    const double clipPct = clippedShare();

    // One buffer shared by the issues below: add uses whatever text holds when it is called, so
    // each message must be formatted right before its add.
    char text[256];
    const auto add = [&](const char* id, const char* severity, double value) {
        r.issues.push_back(ListenIssue{id, severity, text, value});
    };
    if (e > 4) {
        std::snprintf(text, sizeof text,
                      "Bass peaks tower %.0fdB over the mix -> a wideband limiter would duck the whole song "
                      "(pumping) at loud targets.",
                      e);
        // Severity is decided on the unrounded value: 6.02 dB is "high" although the stored value
        // is 6.
        add("dominant_808", e > 6 ? "high" : "warn", q1(e));
    }
    const bool transientBass = bassCrest > 18;
    if (transientBass) {
        std::snprintf(text, sizeof text,
                      "Very transient bass (crest %.0fdB) -> use lookahead peak control, not fast limiting.",
                      bassCrest);
        add("transient_bass", "warn", q1(bassCrest));
    }
    if (bassCorr < 0.85) {
        std::snprintf(text, sizeof text,
                      "Low end isn't mono (bass corr %.2f) -> mono the sub for a solid, translatable low end.",
                      bassCorr);
        add("bass_not_mono", "warn", q2(bassCorr));
    }
    if (corr < 0) {
        std::snprintf(text, sizeof text, "Out-of-phase content (corr %.2f) -> mono compatibility risk.", corr);
        add("phase", "high", q2(corr));
    }
    if (lowMid > 2) {
        std::snprintf(text, sizeof text,
                      "Low-mid buildup (+%.0fdB around 200-400Hz) -> de-boom / multiband to clear it.", lowMid);
        add("mud", "warn", q1(lowMid));
    }
    if (harsh > 1) {
        std::snprintf(text, sizeof text, "Harshness (+%.0fdB in 2-5kHz) -> gentle dynamic tame.", harsh);
        add("harsh", "warn", q1(harsh));
    }
    // Narrow peaks that Smart Repair finds none of are not its to fix.
    const bool resonances = peaks.count > 0 && repairable > 0;
    if (resonances) {
        // The number is what the repair detection found, but the excess comes from narrowPeaks, so
        // the two come from different measurements.
        std::snprintf(text, sizeof text, "%d narrow resonance(s) up to +%.0fdB -> Smart Repair.", repairable,
                      peaks.maxExcessDb);
        add("resonances", "warn", static_cast<double>(repairable));
    }
    if (clipPct > 0.05) {
        std::snprintf(text, sizeof text,
                      "Source already clips (%.1f%% of samples at full scale) -> fix in the mix; mastering can't "
                      "undo it.",
                      clipPct);
        add("source_clipping", "high", q2(clipPct));
    }
    if (std::abs(tilt) > 6) {
        std::snprintf(text, sizeof text, "Tonal tilt %+.0fdB (%s).", tilt, tilt > 0 ? "bright" : "dark");
        add("tilt", "info", q1(tilt));
    }

    // Smart Bass is the chain's lookahead bass peak control: a towering or a very transient bass asks for it.
    r.smartBass = e > 4 || transientBass;
    // Grows with the bass excess: 6 dB gives 0.5, and 10 dB or more gives 1. The floor of 0.3 also
    // covers bass that is only transient, where e may be small or negative.
    r.smartBassAmount = r.smartBass ? q2(std::min(std::max((e - 2) * 0.125, 0.3), 1.0)) : 0;
    r.monoBassHz = bassCorr < 0.85 ? 150 : 120;
    r.smartRepair = resonances;
    // An excess of 9 dB gives 0.75, and 12 dB or more gives 1. It is set even when smartRepair is
    // false.
    r.repairIntensity = peaks.maxExcessDb / 12 < 1 ? q2(peaks.maxExcessDb / 12) : 1;
    r.tameBoom = lowMid > 2;
    r.tameBoomAmount = lowMid / 5 < 1 ? q2(lowMid / 5) : 1;
    r.tameHarshness = harsh > 1;
    // Louder bass peaks lower the suggested loudness in steps. The edges belong to the lower step:
    // exactly 4 dB gives -10.5, exactly 7 dB gives -11.5.
    r.cleanCeilingLufs = e < 4 ? -9 : (e < 7 ? -10.5 : -11.5);

    r.bassExcessDb = q1(e);
    r.lowEndBalanceDb = q1(lowEnd);
    r.crestDb = q1(restCrest);
    r.correlation = q2(corr);
    r.bassCorrelation = q2(bassCorr);
    r.lowMidDb = q1(lowMid);
    r.harshDb = q1(harsh);
    r.tiltDb = q1(tilt);
    return r;
}

}  // namespace

}  // namespace mastering
