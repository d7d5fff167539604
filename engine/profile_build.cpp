// Building profiles from reference tracks: the built form's band summary and the engine's full profile.
#include "profiles.h"

#include "fft.h"
#include "filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace mastering {
namespace {

double r2(double x) { return std::round(x * 100) / 100; }
double r3(double x) { return std::round(x * 1000) / 1000; }

// One reference's summary: the seven band levels, overall and bass correlation, tilt.
struct FP {
    std::array<double, 7> bands {};
    double corrOverall = 0;
    double corrBass = 0;
    double tilt = 0;
};

struct Band {
    double lowHz, highHz;
};
constexpr Band kBandEdges[7] = {{20, 60},     {60, 120},    {120, 400},    {400, 2000},
                                {2000, 5000}, {5000, 10000}, {10000, 18000}};

// One-sided Welch power density of the mid signal (left + right) / 2 (periodic Hann, 16384-point segments,
// half overlap, each segment's mean removed), as SciPy's welch gives it. All zeros when shorter than a segment.
std::vector<double> welchDensity(const std::vector<double>& left, const std::vector<double>& right,
                                 double sampleRate)
{
    constexpr int kSegment = 16384;
    constexpr int kHop = kSegment / 2;
    constexpr int kBins = kSegment / 2 + 1;

    std::vector<double> window(kSegment);
    double windowPower = 0;
    for (int i = 0; i < kSegment; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSegment);
        windowPower += window[i] * window[i];
    }

    std::vector<double> density(kBins, 0.0), segment(kSegment), re(kBins), im(kBins);
    size_t segments = 0;
    for (size_t start = 0; start + kSegment <= left.size(); start += kHop, ++segments) {
        double mean = 0;
        for (int i = 0; i < kSegment; ++i) {
            segment[i] = (left[start + i] + right[start + i]) * 0.5;
            mean += segment[i];
        }
        mean /= kSegment;
        for (int i = 0; i < kSegment; ++i)
            segment[i] = (segment[i] - mean) * window[i];
        realForwardFft(segment.data(), kSegment, re.data(), im.data());
        for (int k = 0; k < kBins; ++k)
            density[k] += re[k] * re[k] + im[k] * im[k];
    }
    if (segments == 0)
        return density;
    const double scale = 1.0 / (sampleRate * windowPower * static_cast<double>(segments));
    for (int k = 0; k < kBins; ++k)
        density[k] *= (k == 0 || k == kBins - 1) ? scale : 2 * scale;
    return density;
}

// sum(a b) / (sqrt(sum a^2 x sum b^2) + 1e-12), no mean removed.
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / (std::sqrt(aa * bb) + 1e-12);
}

FP measure(const AudioBuffer& ref)
{
    constexpr double kBassCorrHz = 120;
    constexpr double kFloor = 1e-20;

    const size_t c = ref.channels > 0 ? static_cast<size_t>(ref.channels) : 0;
    const size_t n = (c >= 1 && ref.samples.size() >= c) ? ref.samples.size() / c : 0;
    const double fs = ref.sampleRate;

    std::vector<double> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = ref.samples[i * c];
        right[i] = c >= 2 ? ref.samples[i * c + 1] : left[i];
    }

    const std::vector<double> density = welchDensity(left, right, fs);
    const double binHz = fs / 16384;
    auto power = [&](double lowHz, double highHz) {
        double sum = 0;
        for (size_t k = 0; k < density.size(); ++k) {
            const double f = static_cast<double>(k) * binHz;
            if (f >= lowHz && f < highHz)
                sum += density[k];
        }
        return sum;
    };
    auto levelDb = [&](double lowHz, double highHz) { return 10 * std::log10(power(lowHz, highHz) + kFloor); };

    FP fp;
    const double ref400 = levelDb(400, 2000);
    for (int b = 0; b < 7; ++b)
        fp.bands[b] = r2(levelDb(kBandEdges[b].lowHz, kBandEdges[b].highHz) - ref400);
    fp.tilt = r2(levelDb(4000, 12000) - levelDb(80, 400));

    fp.corrOverall = r3(correlation(left, right));
    std::vector<double> b, a;
    butterBA(4, kBassCorrHz / (fs / 2), false, b, a);
    const std::vector<double> lowLeft = filtfilt(b, a, left);
    left = {};
    const std::vector<double> lowRight = c >= 2 ? filtfilt(b, a, right) : lowLeft;
    fp.corrBass = r3(correlation(lowLeft, lowRight));
    return fp;
}

}  // namespace

BuiltProfile buildTonalProfile(const std::vector<std::string>& /*names*/, const std::vector<AudioBuffer>& refs,
                               const std::string& name)
{
    BuiltProfile profile;
    profile.name = name;
    profile.sourceCount = static_cast<int32_t>(refs.size());
    if (refs.empty())
        return profile;

    std::vector<FP> fps;
    fps.reserve(refs.size());
    for (const AudioBuffer& ref : refs)
        fps.push_back(measure(ref));

    const double count = static_cast<double>(fps.size());
    auto mean = [&](auto field) {
        double sum = 0;
        for (const FP& fp : fps)
            sum += field(fp);
        return sum / count;
    };
    for (int b = 0; b < 7; ++b)
        profile.tonalTargetsDb.emplace_back(kBandNames[b], r2(mean([b](const FP& fp) { return fp.bands[b]; })));
    profile.widthOverall = r3(mean([](const FP& fp) { return fp.corrOverall; }));
    profile.widthBass = r3(mean([](const FP& fp) { return fp.corrBass; }));
    profile.tiltDb = r2(mean([](const FP& fp) { return fp.tilt; }));
    return profile;
}

}  // namespace mastering
