// Building profiles from reference tracks: the built form's band summary and the engine's full profile.
#include "profiles.h"
#include "cancel.h"

#include "filters.h"
#include "loudness.h"
#include "matching.h"
#include "stereo.h"
#include "welch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace mastering {
namespace {

// Halves round away from zero: r2(-0.125) is -0.13.
double r2(double x) { return std::round(x * 100) / 100; }
double r3(double x) { return std::round(x * 1000) / 1000; }

// One reference's summary: the seven band levels, overall and bass correlation, tilt.
struct FP {
    // In dB relative to the 400-2000 Hz band, in the order of kBandEdges.
    std::array<double, 7> bands {};
    // Correlations run from -1 to 1, where 1 means that left and right differ by a positive factor
    // at most.
    double corrOverall = 0;
    double corrBass = 0;
    double tilt = 0;
};

// Includes lowHz and excludes highHz, so neighbouring bands share no bin.
struct Band {
    double lowHz, highHz;
};
// The order must match kBandNames, since buildTonalProfile pairs the two by index. Index 3,
// 400-2000 Hz, is the band the others are measured against.
constexpr Band kBandEdges[7] = {{20, 60},     {60, 120},    {120, 400},    {400, 2000},
                                {2000, 5000}, {5000, 10000}, {10000, 18000}};

// Takes band levels and tilt from the power density of the mid signal, and the two correlations
// from the left and right samples themselves.
FP measure(const AudioBuffer& ref)
{
    constexpr double kBassCorrHz = 120;
    constexpr double kFloor = 1e-20;

    const size_t c = ref.channels > 0 ? static_cast<size_t>(ref.channels) : 0;
    // Whole frames: the division drops an incomplete last one, and a channel count of 0 or less
    // gives no frames.
    const size_t n = (c >= 1 && ref.samples.size() >= c) ? ref.samples.size() / c : 0;
    const double fs = ref.sampleRate;

    std::vector<double> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = ref.samples[i * c];
        // Mono is copied to the right, so the mid equals the signal; channels beyond the second
        // are ignored.
        right[i] = c >= 2 ? ref.samples[i * c + 1] : left[i];
    }

    // The mid signal (left + right) / 2, as the density reads it.
    constexpr int kWelchSegment = 16384;
    std::vector<double> mid(n);
    for (size_t i = 0; i < n; ++i)
        mid[i] = (left[i] + right[i]) * 0.5;
    const std::vector<double> density = welchPsd(mid.data(), n, 1, kWelchSegment, fs);
    const double binHz = fs / kWelchSegment;
    // Sums the density without multiplying by the bin width. The levels are used as differences
    // alone, where that common factor cancels.
    auto power = [&](double lowHz, double highHz) {
        double sum = 0;
        for (size_t k = 0; k < density.size(); ++k) {
            const double f = static_cast<double>(k) * binHz;
            if (f >= lowHz && f < highHz)
                sum += density[k];
        }
        return sum;
    };
    // The floor turns a silent band into -200 dB instead of minus infinity, which keeps the
    // differences finite.
    auto levelDb = [&](double lowHz, double highHz) { return 10 * std::log10(power(lowHz, highHz) + kFloor); };

    FP fp;
    const double ref400 = levelDb(400, 2000);
    // The 400-2000 Hz band minus itself is exactly 0, the value builtFormProblem insists on for
    // "mid".
    for (int b = 0; b < 7; ++b)
        fp.bands[b] = r2(levelDb(kBandEdges[b].lowHz, kBandEdges[b].highHz) - ref400);
    // Positive when 4-12 kHz holds more power than 80-400 Hz.
    fp.tilt = r2(levelDb(4000, 12000) - levelDb(80, 400));

    fp.corrOverall = r3(uncentredCorrelation(left, right));
    std::vector<double> b, a;
    // The cutoff is given as a fraction of half the sample rate: 120 / 22050 = 0.00544 at 44100
    // Hz.
    butterBA(4, kBassCorrHz / (fs / 2), false, b, a);
    const std::vector<double> lowLeft = filtfilt(b, a, left);
    // left is emptied here, so whatever reads it, such as the overall correlation, has to come
    // earlier.
    left = {};
    const std::vector<double> lowRight = c >= 2 ? filtfilt(b, a, right) : lowLeft;
    fp.corrBass = r3(uncentredCorrelation(lowLeft, lowRight));
    return fp;
}

}  // namespace

BuiltProfile buildTonalProfile(const std::vector<std::string>& /*names*/, const std::vector<AudioBuffer>& refs,
                               const std::string& name)
{
    BuiltProfile profile;
    profile.name = name;
    profile.sourceCount = static_cast<int32_t>(refs.size());
    // Returning here also keeps the mean below from dividing by a count of 0.
    if (refs.empty())
        return profile;

    std::vector<FP> fps;
    fps.reserve(refs.size());
    for (const AudioBuffer& ref : refs) {
        checkCancel();
        fps.push_back(measure(ref));
    }

    const double count = static_cast<double>(fps.size());
    // Each reference weighs the same, however long it is. The field is a callable rather than a
    // member pointer because the band levels need an index.
    auto mean = [&](auto field) {
        double sum = 0;
        for (const FP& fp : fps)
            sum += field(fp);
        return sum / count;
    };
    // Averages decibels, not powers: -2 and -4 dB give -3. The inputs are already rounded per
    // reference and the mean is rounded again.
    for (int b = 0; b < 7; ++b)
        profile.tonalTargetsDb.emplace_back(kBandNames[b], r2(mean([b](const FP& fp) { return fp.bands[b]; })));
    // Holds a correlation despite its name, so a larger value is narrower; profileFromJson turns
    // it into a side-to-mid ratio.
    profile.widthOverall = r3(mean([](const FP& fp) { return fp.corrOverall; }));
    profile.widthBass = r3(mean([](const FP& fp) { return fp.corrBass; }));
    profile.tiltDb = r2(mean([](const FP& fp) { return fp.tilt; }));
    return profile;
}

namespace {

// Pearson correlation of left and right after a 4th-order Butterworth band-pass over lowHz-highHz; 1 for
// anything but two channels, 0 without frames.
double bandCorr(const AudioBuffer& buffer, int sampleRate, double lowHz, double highHz)
{
    if (buffer.channels != 2)
        return 1;
    const size_t frames = buffer.frames();
    if (frames == 0)
        return 0;
    // The upper edge stays 1 Hz below half the sample rate: at 22050 Hz a band of 4000-16000 Hz
    // ends at 11024 Hz.
    const std::vector<BiquadCoeffs> sections =
        butterworthBandpass(4, std::max(lowHz, 20.0), std::min(highHz, sampleRate / 2.0 - 1), sampleRate);
    // The filter works in place, so it gets a copy of the interleaved samples.
    std::vector<double> x(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    std::vector<double> state(sections.size() * 4, 0.0);
    runBiquads(sections.data(), sections.size(), state.data(), x.data(), frames, 2);

    const PairMoments m = centredPairMoments(x.data(), frames);
    // The floor makes a silent band give 0 instead of 0 / 0.
    return m.lr / std::sqrt(std::max(m.ll * m.rr, 1e-300));
}

// The median of the finite values; 0 when there are none.
double medianFinite(std::vector<double> values)
{
    // NaN has to go before the sort, which needs a consistent ordering. It also lets fingerprint
    // mark an unmeasurable value as NaN or infinite and have it left out.
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t h = values.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 10 gives 3.
    return values.size() % 2 ? values[h] : (values[h - 1] + values[h]) / 2;
}

// Divides by the mean in place, removing level and keeping shape: {1, 3} becomes {0.5, 1.5}.
void normaliseToMean(std::vector<double>& v)
{
    if (v.empty())
        return;
    double sum = 0;
    for (double x : v)
        sum += x;
    const double mean = sum / static_cast<double>(v.size());
    for (double& x : v)
        x /= mean;
}

// Collects one member, named by a pointer to it, from each fingerprint.
template <class Field>
double medianOf(const std::vector<Fingerprint>& fps, Field field)
{
    std::vector<double> values;
    values.reserve(fps.size());
    for (const Fingerprint& fp : fps)
        values.push_back(fp.*field);
    return medianFinite(std::move(values));
}

}  // namespace

// Piecewise linear interpolation, with the end values held outside xp. Both x and xp must ascend,
// and yp must be as long as xp. With xp {0, 10} and yp {1, 3}, x = 5 gives 2.
std::vector<double> detail::interp(const std::vector<double>& x, const std::vector<double>& xp,
                                   const std::vector<double>& yp)
{
    std::vector<double> y(x.size(), 0.0);
    if (xp.empty())
        return y;
    const size_t last = xp.size() - 1;
    // The upper end of the current segment. It carries over from one x to the next, so the whole
    // call is a single pass over both axes; an x that went backwards would be read from the wrong
    // segment.
    size_t h = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        // Written as a negation so that a NaN x takes the first value too.
        if (!(x[i] > xp[0])) {
            y[i] = yp[0];
        } else if (x[i] >= xp[last]) {
            y[i] = yp[last];
        } else {
            // Cannot run past the end, because x[i] is below xp[last] here.
            while (xp[h] < x[i])
                ++h;
            y[i] = yp[h - 1] + (yp[h] - yp[h - 1]) * (x[i] - xp[h - 1]) / (xp[h] - xp[h - 1]);
        }
    }
    return y;
}

// Measures one reference: spectrum shape, crest and loudness for any channel count, then width,
// correlations and bass-mono frequency for stereo alone.
Fingerprint fingerprint(const AudioBuffer& buffer)
{
    constexpr double kMonoCorr = 0.9;
    struct Rung {
        double testHighHz, monoHz;
    };
    // Tried from the narrowest band up. If 20-100 Hz still correlates at 0.95 but 20-120 Hz falls
    // to 0.85, the third rung is the first to fail and gives 100 Hz.
    constexpr Rung kLadder[] = {{80, 60}, {100, 80}, {120, 100}, {150, 130}, {200, 180}};
    constexpr double kAllCorrelatedHz = 200;

    Fingerprint fp;
    fp.spectrum = avgSpectrum(buffer);
    normaliseToMean(fp.spectrum);
    // Kept with the spectrum because its bins have no frequency without the rate; buildProfile
    // needs it to rebuild the axis.
    fp.sampleRate = buffer.sampleRate;

    double peak = 0, sumSquares = 0;
    for (double v : buffer.samples) {
        peak = std::max(peak, std::abs(v));
        sumSquares += v * v;
    }
    const double rms = buffer.samples.empty() ? 0 : std::sqrt(sumSquares / static_cast<double>(buffer.samples.size()));
    // Peak over RMS across the samples of all channels; a steady sine gives about 3 dB. Silence
    // gives minus infinity, which the median later drops.
    fp.crestDb = 20 * std::log10(peak / std::max(rms, 1e-9));
    fp.lufs = integratedLoudness(buffer);

    if (buffer.channels != 2)
        return fp;
    const size_t frames = buffer.frames();
    double sumMid = 0, sumSide = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double l = buffer.samples[2 * f], r = buffer.samples[2 * f + 1];
        const double m = (l + r) * 0.5, d = (l - r) * 0.5;
        sumMid += m * m;
        sumSide += d * d;
    }
    const double n = static_cast<double>(frames);
    // NaN for an empty buffer keeps it out of the median width, where a 0 would count as mono.
    fp.width = frames > 0 ? std::sqrt(sumSide / n) / std::max(std::sqrt(sumMid / n), 1e-9)
                          : std::numeric_limits<double>::quiet_NaN();
    const int rate = buffer.sampleRate;
    fp.lowCorr = bandCorr(buffer, rate, 20, 250);
    fp.highCorr = bandCorr(buffer, rate, 4000, 16000);
    // Stands when no rung falls below the threshold.
    fp.bassMonoHz = kAllCorrelatedHz;
    for (const Rung& rung : kLadder) {
        if (bandCorr(buffer, rate, 20, rung.testHighHz) < kMonoCorr) {
            fp.bassMonoHz = rung.monoHz;
            break;
        }
    }
    return fp;
}

// Averages the references' spectra on one frequency grid, raises the top end to its trend, and
// takes medians of the other measurements.
Profile buildProfile(const std::string& name, const std::vector<std::string>& refNames,
                     const std::vector<AudioBuffer>& refs, double hfExtendHz)
{
    constexpr double kGridNyquist = 22050;
    constexpr double kFitLowHz = 8000;
    constexpr size_t kMinFitPoints = 6;
    struct SpreadBand {
        int lowHz, highHz;
    };
    constexpr SpreadBand kSpreadBands[] = {{20, 60},     {60, 120},    {120, 250},   {250, 500},  {500, 1000},
                                           {1000, 2000}, {2000, 4000}, {4000, 8000}, {8000, 16000}};

    Profile profile;
    profile.name = name;
    profile.refNames = refNames;
    // Without references the profile carries its names and no spectrum; fps[0] below needs at
    // least one.
    if (refs.empty())
        return profile;

    std::vector<Fingerprint> fps;
    fps.reserve(refs.size());
    for (const AudioBuffer& ref : refs)
        fps.push_back(fingerprint(ref));

    // Every reference's spectrum on the common 44100 Hz grid, mean 1.
    const size_t n = fps[0].spectrum.size();
    std::vector<double> grid(n);
    // Steps of about 10.77 Hz for 2049 bins.
    for (size_t k = 0; k < n; ++k)
        grid[k] = static_cast<double>(k) * kGridNyquist / static_cast<double>(n - 1);
    std::vector<std::vector<double>> onGrid;
    onGrid.reserve(fps.size());
    for (const Fingerprint& fp : fps) {
        const size_t m = fp.spectrum.size();
        std::vector<double> own(m);
        // Bins of different rates do not line up: grid bin 1000, at 10766.6 Hz, falls at bin
        // 918.75 of a 48000 Hz reference.
        for (size_t j = 0; j < m; ++j)
            own[j] = static_cast<double>(j) * (fp.sampleRate / 2.0) / static_cast<double>(m - 1);
        onGrid.push_back(detail::interp(grid, own, fp.spectrum));
        // Moving to another range changes the mean, so it is set to 1 again to give each reference
        // equal weight in the average.
        normaliseToMean(onGrid.back());
    }

    std::vector<double> mean(n, 0.0);
    for (const std::vector<double>& r : onGrid)
        for (size_t k = 0; k < n; ++k)
            mean[k] += r[k];
    for (double& v : mean)
        v /= static_cast<double>(onGrid.size());
    normaliseToMean(mean);

    // Raise the top end to the trend of 8 kHz up to hfExtendHz where it falls below it.
    size_t extended = 0;
    // Running sums for a least-squares line through level in dB against log10 of frequency.
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    size_t points = 0;
    for (size_t k = 0; k < n; ++k) {
        // Bins from hfExtendHz up are the ones to raise and stay out of the fit, so a rolled-off
        // top cannot pull down its own trend.
        if (grid[k] >= hfExtendHz) {
            ++extended;
        } else if (grid[k] >= kFitLowHz) {
            const double x = std::log10(grid[k] + 1), y = 20 * std::log10(mean[k] + 1e-9);
            sx += x;
            sy += y;
            sxy += x * y;
            sxx += x * x;
            ++points;
        }
    }
    // An hfExtendHz of 8000 or less leaves no points to fit, and one above 22050 leaves no bins to
    // raise; both skip the extension.
    if (extended >= 1 && points >= kMinFitPoints) {
        const double count = static_cast<double>(points);
        // The usual closed form: points (4.0, -10) and (4.2, -14) give slope -20 dB per decade and
        // intercept 70.
        const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        const double intercept = (sy - slope * sx) / count;
        for (size_t k = 0; k < n; ++k) {
            if (grid[k] < hfExtendHz)
                continue;
            const double trendDb = slope * std::log10(grid[k] + 1) + intercept;
            // The larger of the two levels wins, so a bin is not lowered: -60 dB under a trend of
            // -50 becomes -50, while -40 stays.
            mean[k] = std::pow(10.0, std::max(trendDb, 20 * std::log10(mean[k] + 1e-9)) / 20);
        }
        // Raised bins lift the mean, and engineFormProblem accepts a spectrum only if its mean is
        // within 0.01 of 1.
        normaliseToMean(mean);
    }

    profile.nRefs = static_cast<int32_t>(refs.size());
    profile.spectrum = std::move(mean);
    profile.spectrumFs = 44100;
    // Medians, unlike the averaged spectrum, keep one unusual reference from shifting the result:
    // -14, -9 and -8 LUFS give -9.
    profile.lufs = medianOf(fps, &Fingerprint::lufs);
    profile.crestDb = medianOf(fps, &Fingerprint::crestDb);
    profile.width = medianOf(fps, &Fingerprint::width);
    profile.lowCorr = medianOf(fps, &Fingerprint::lowCorr);
    profile.highCorr = medianOf(fps, &Fingerprint::highCorr);
    profile.bassMonoHz = medianOf(fps, &Fingerprint::bassMonoHz);

    // The spread of the references' band levels: the median over the bands of (loudest - quietest).
    std::vector<double> spreads;
    // Works on the separate spectra in onGrid, so the top-end extension has no effect on the
    // spread.
    for (const SpreadBand& b : kSpreadBands) {
        double highest = -1e9, lowest = 1e9;
        for (const std::vector<double>& r : onGrid) {
            double sum = 0;
            size_t bins = 0;
            for (size_t k = 0; k < n; ++k) {
                if (grid[k] >= b.lowHz && grid[k] < b.highHz) {
                    sum += r[k];
                    ++bins;
                }
            }
            if (bins == 0)
                continue;
            // Averages magnitudes over the band first and converts to dB after; the small offset
            // keeps a zero mean finite.
            const double level = 20 * std::log10(sum / static_cast<double>(bins) + 1e-9);
            highest = std::max(highest, level);
            lowest = std::min(lowest, level);
        }
        // Bands without a difference are left out rather than counted as 0. A single reference
        // therefore yields no entries, and medianFinite returns 0.
        if (highest > lowest)
            spreads.push_back(highest - lowest);
    }
    profile.spreadDb = medianFinite(std::move(spreads));
    return profile;
}

}  // namespace mastering
