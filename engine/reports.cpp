/*
 * Measures a finished mix and writes the results as one compact JSON text. A single MixMeasures
 * record carries most of the data: the measuring functions fill it from the interleaved samples
 * and from a mono mix, judge turns it into findings and a score, and appendMeasures writes it out.
 * Judging reads the octave balance and the resonances, so it has to follow all the measuring. The
 * loudness series and the display spectrum bypass the record and are computed as they are written.
 */
#include "reports.h"

#include "filters.h"
#include "json_text.h"
#include "loudness.h"
#include "savgol.h"
#include "stereo.h"
#include "welch.h"
#include "suggest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mastering {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr size_t kOctaveBands = 9;

struct Resonance {
    double hz;        // whole Hz
    double excessDb;  // rounded to 0.1 dB
};

// Up to three narrow peaks of the mono mix's long-term power spectrum (8192-point frames) above its local
// cubic trend over 101 bins, strongest first, at least 20 bins apart, 150-12000 Hz, 3 dB or more.
std::vector<Resonance> findResonances(const std::vector<double>& mono, int sampleRate)
{
    // Bins are sampleRate / 8192 apart. At 48 kHz that is 5.86 Hz, so the trend spans about 592 Hz
    // and two reported peaks lie at least 117 Hz apart.
    constexpr int kSize = 8192;
    constexpr size_t kHop = kSize / 2;
    constexpr int kBins = kSize / 2 + 1;
    constexpr int kTrendBins = 101;
    constexpr double kMinHz = 150;
    constexpr double kMaxHz = 12000;
    constexpr double kMinExcessDb = 3.0;
    constexpr int kMinSpacingBins = 20;
    constexpr size_t kMaxResonances = 3;

    if (mono.size() < static_cast<size_t>(kSize))
        return {};

    const SegmentSpectra power = sumSegmentSpectra(mono.data(), mono.size(), 1, hannWindow(kSize, HannKind::Periodic),
                                                   {.hop = kHop, .removeMean = true});
    std::vector<double> level(kBins);
    // The 1e-12 floor gives an empty bin -120 dB instead of minus infinity, which would turn the
    // excess into NaN.
    for (int k = 0; k < kBins; ++k)
        level[k] = 10 * std::log10(power.sums[k] / static_cast<double>(power.segments) + 1e-12);
    const std::vector<double> trend = savgolCubic(level, kTrendBins);
    std::vector<double> excess(kBins);
    for (int k = 0; k < kBins; ++k)
        excess[k] = level[k] - trend[k];

    std::vector<std::pair<double, int>> candidates;  // excess, bin
    // The first and last bins lack a neighbour on one side and are left out. The comparison is
    // strict, so a peak topped by two equal bins gives no candidate.
    for (int b = 1; b < kBins - 1; ++b) {
        const double f = static_cast<double>(b) * sampleRate / kSize;
        if (f > kMinHz && f < kMaxHz && excess[b] > excess[b - 1] && excess[b] > excess[b + 1] &&
            excess[b] >= kMinExcessDb)
            candidates.emplace_back(excess[b], b);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<int> kept;
    std::vector<Resonance> found;
    for (const auto& [ex, bin] : candidates) {
        if (found.size() == kMaxResonances)
            break;
        // Only kept peaks block others. With bins 100 (8 dB), 115 (6 dB) and 130 (5 dB), 115 is
        // dropped as too close to 100, while 130 stays because it is 30 bins from 100.
        const bool apart = std::all_of(kept.begin(), kept.end(),
                                       [&](int k) { return std::abs(bin - k) >= kMinSpacingBins; });
        if (!apart)
            continue;
        kept.push_back(bin);
        // Bin 171 at 48 kHz is 1001.95 Hz and is stored as 1002. judge compares the rounded
        // excess, so 4.96 dB counts as 5.0 there.
        found.push_back({std::round(static_cast<double>(bin) * sampleRate / kSize), std::round(ex * 10) / 10});
    }
    return found;
}

// The measures of the report's first section.
struct MixMeasures {
    double lufs = 0;
    double truePeakDb = 0;
    double crestDb = 0;
    // True peak minus integrated loudness: -1.0 dBTP at -14.0 LUFS gives 13.0.
    double plrDb = 0;
    double sideMidRatio = 0;
    double bassMonoCorr = 1;
    double dcOffset = 0;
    int64_t clippedSamples = 0;
    // Shares its index with kOctaveKeys in appendMeasures, and judge picks bands by the same
    // index.
    std::array<double, kOctaveBands> octaveBalanceDb{};
    std::vector<Resonance> resonances;
    int score = 100;
    std::vector<std::string> findings;
};

// One pass over the interleaved samples gathers peak, sum and squares for all channels together. A
// full-scale sine has peak 1 and rms 0.707, hence a crest of 3.0 dB.
void measureLevels(const AudioBuffer& buffer, MixMeasures& m)
{
    constexpr double kClipLevel = 0.999;
    double peak = 0, sum = 0, squares = 0;
    int64_t clipped = 0;
    for (const double x : buffer.samples) {
        const double a = std::fabs(x);
        peak = a > peak ? a : peak;
        sum += x;
        squares += x * x;
        // Counts samples, not frames: a frame at full scale in both channels adds 2. Both
        // polarities count, so -0.9995 is included.
        clipped += a >= kClipLevel ? 1 : 0;
    }
    const double n = static_cast<double>(buffer.samples.size());
    const double rms = std::sqrt(squares / n);
    // An empty buffer has no rms (NaN), and so no crest and no offset.
    m.crestDb = 20 * std::log10(peak / std::max(rms, 1e-9));
    m.dcOffset = sum / n;
    m.clippedSamples = clipped;
    m.lufs = integratedLoudness(buffer);
    m.truePeakDb = truePeakDb(buffer);
    m.plrDb = m.truePeakDb - m.lufs;
}

// Left/right correlation below 100 Hz: both channels through a fourth-order Butterworth low-pass (two
// sections, forward only, from zero state), then Pearson's correlation. 0 without a whole frame.
double bassMonoCorrelation(const AudioBuffer& stereo)
{
    const size_t frames = stereo.frames();
    if (frames == 0)
        return 0;
    const double w0 = 2 * kPi * 100 / stereo.sampleRate;
    const double c = std::cos(w0), s = std::sin(w0);
    BiquadCoeffs sections[2];
    // The two sections of a fourth-order Butterworth filter have Q 0.5412 and 1.3066, and alpha is
    // sin(w0) / 2Q.
    const double twiceQ[2] = {1.0823922, 2.61312592};
    for (int i = 0; i < 2; ++i) {
        const double alpha = s / twiceQ[i];
        const double a0 = 1 + alpha;
        // Dividing by a0 leaves it implied as 1. The b terms add up to 2(1 - c) / a0, and so does
        // 1 + a1 + a2, so each section passes 0 Hz with gain 1.
        sections[i].b0 = (1 - c) / 2 / a0;
        sections[i].b1 = (1 - c) / a0;
        sections[i].b2 = sections[i].b0;
        sections[i].a1 = -2 * c / a0;
        sections[i].a2 = (1 - alpha) / a0;
    }
    std::vector<double> low(stereo.samples.begin(), stereo.samples.begin() + static_cast<ptrdiff_t>(2 * frames));
    double state[2 * 2 * 2] = {};
    runBiquads(sections, 2, state, low.data(), frames, 2);

    const PairMoments m = centredPairMoments(low.data(), frames);
    // If either channel has no low end, covariance and product are both 0, and the floor makes
    // that 0 / 1e-150 = 0 rather than NaN.
    return m.lr / std::sqrt(std::max(m.ll * m.rr, 1e-300));
}

void measureStereo(const AudioBuffer& buffer, MixMeasures& m)
{
    // Any channel count but two gets the values of a mono mix, which trigger none of the stereo
    // findings.
    if (buffer.channels != 2) {
        m.sideMidRatio = 0.0;
        m.bassMonoCorr = 1.0;
        return;
    }
    const size_t frames = buffer.frames();
    double mid2 = 0, side2 = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double l = buffer.samples[2 * f], r = buffer.samples[2 * f + 1];
        const double mid = (l + r) / 2, side = (l - r) / 2;
        mid2 += mid * mid;
        side2 += side * side;
    }
    const double n = static_cast<double>(frames);
    // The floor keeps the ratio finite when left and right cancel in the mid. Without a whole
    // frame the means are 0 / 0 and the ratio is NaN, which appears as null in the JSON.
    m.sideMidRatio = std::sqrt(side2 / n) / std::max(std::sqrt(mid2 / n), 1e-9);
    m.bassMonoCorr = bassMonoCorrelation(buffer);
}

std::string fixedText(double value, int precision, bool showSign = false)
{
    std::string out;
    appendFixed(out, value, precision, showSign);
    return out;
}

// The findings in their fixed order and the score they leave.
void judge(MixMeasures& m)
{
    const std::string dash = "  -  ";
    // A deduction of 0 records a remark without touching the score.
    auto add = [&m](std::string text, int deduction) {
        m.findings.push_back(std::move(text));
        m.score -= deduction;
    };

    // NaN satisfies none of the comparisons in this function, so a measure without a value draws
    // no finding. The explicit test also keeps out an infinite peak.
    if (std::isfinite(m.truePeakDb) && m.truePeakDb > -1.0)
        add("True peak " + fixedText(m.truePeakDb, 1, true) + " dBTP exceeds -1.0 dBTP (inter-sample clipping risk).",
             12);
    if (m.clippedSamples > 0)
        add(std::to_string(m.clippedSamples) + " sample(s) at full scale (hard clipping).", 10);
    if (m.crestDb < 6)
        add("Crest factor " + fixedText(m.crestDb, 1) + " dB is very low" + dash +
                 "over-squashed, little dynamic range left.",
             12);
    else if (m.crestDb > 22)
        add("Crest factor " + fixedText(m.crestDb, 1) + " dB is high" + dash +
                 "very dynamic, lots of headroom for mastering.",
             0);
    if (m.bassMonoCorr < 0.9)
        add("Low end is not mono (sub-100 Hz L/R corr " + fixedText(m.bassMonoCorr, 2) + ")" + dash +
                 "can lose punch on club systems.",
             8);
    if (m.sideMidRatio > 0.8)
        add("Stereo image is very wide" + dash + "check mono compatibility.", 5);
    if (std::fabs(m.dcOffset) > 0.002)
        add("DC offset present (" + fixedText(m.dcOffset, 4, true) + ")" + dash + "should be removed.", 5);
    // Bands 0 and 1 are 20-60 and 60-120 Hz, bands 7 and 8 are 4-8 and 8-16 kHz. Either low band
    // alone triggers the first finding, while the second needs both high bands to be weak.
    const auto& balance = m.octaveBalanceDb;
    if (balance[0] > 14 || balance[1] > 12)
        add("Sub/bass region is hot relative to the mids (muddy / boomy risk).", 6);
    if (balance[7] < -16 && balance[8] < -18)
        add("Top end is rolled off" + dash + "could sound dull; a little 'air' may help.", 0);
    // Peaks are collected from 3 dB but cost points only from 5 dB, so the JSON can list a
    // resonance that no finding mentions.
    for (const Resonance& r : m.resonances)
        if (r.excessDb >= 5.0)
            add("Resonance ~" + std::to_string(static_cast<int>(r.hz)) + " Hz (" + fixedText(r.excessDb, 1, true) +
                     " dB above local average)" + dash + "candidate for a narrow cut.",
                 3);
    // Must come after every other test. Remarks without a deduction also suppress it, so a score
    // of 100 can come without this text.
    if (m.findings.empty())
        add("No major issues detected" + dash + "clean starting point.", 0);
    // The deductions add up to at most 67 (12 + 10 + 12 + 8 + 5 + 5 + 6 and three times 3), which
    // leaves 33, so the floor matters only once rules are added.
    m.score = std::max(m.score, 0);
}

struct Platform {
    const char* name;
    double targetLufs;
    double truePeakLimitDb;
};

constexpr Platform kPlatforms[] = {
    {"Spotify", -14.0, -1.0},      {"Apple Music", -16.0, -1.0},  {"YouTube", -14.0, -1.0},
    {"Tidal", -14.0, -1.0},        {"Amazon Music", -14.0, -2.0}, {"Club / DJ", -8.0, -0.3},
};

// The gain is target minus measured loudness: -9.3 LUFS against -14 gives -4.7, worded as turned
// down 4.7 dB. A difference of exactly 0.5 dB still counts as on target.
std::string normalizationText(double lufs, double targetLufs)
{
    constexpr double kOnTargetDb = 0.5;
    const std::string onTarget = "played at your level (on target)";
    // A loudness of minus infinity would otherwise give an infinite gain and read as turned up.
    if (!std::isfinite(lufs))
        return onTarget;
    const double gain = targetLufs - lufs;
    if (gain < -kOnTargetDb)
        return "turned DOWN " + fixedText(-gain, 1) + " dB (you're louder than target)";
    if (gain > kOnTargetDb)
        return "turned UP " + fixedText(gain, 1) + " dB (you're quieter than target)";
    return onTarget;
}

// Writes the key unescaped, so it takes only keys free of quotes and backslashes. The comma
// between members is left to the caller.
void appendKey(std::string& out, const char* key)
{
    out += '"';
    out += key;
    out += "\":";
}

void appendMeasures(std::string& out, const MixMeasures& m)
{
    static const char* const kOctaveKeys[kOctaveBands] = {"20-60",     "60-120",    "120-250",
                                                          "250-500",   "500-1000",  "1000-2000",
                                                          "2000-4000", "4000-8000", "8000-16000"};
    out += '{';
    appendKey(out, "lufs");
    appendJsonNumber(out, m.lufs, 2);
    out += ',';
    appendKey(out, "true_peak_dbtp");
    appendJsonNumber(out, m.truePeakDb, 2);
    out += ',';
    appendKey(out, "crest_db");
    appendJsonNumber(out, m.crestDb, 1);
    out += ',';
    appendKey(out, "plr_db");
    appendJsonNumber(out, std::isfinite(m.lufs) ? m.plrDb : kNaN, 1);
    out += ',';
    appendKey(out, "stereo");
    out += '{';
    appendKey(out, "side_mid_ratio");
    appendJsonNumber(out, m.sideMidRatio, 3);
    out += ',';
    appendKey(out, "bass_mono_corr");
    appendJsonNumber(out, m.bassMonoCorr, 3);
    out += "},";
    appendKey(out, "dc_offset");
    appendJsonNumber(out, m.dcOffset, 5);
    out += ',';
    appendKey(out, "clipped_samples");
    out += std::to_string(m.clippedSamples);
    out += ',';
    appendKey(out, "octave_balance_db");
    out += '{';
    for (size_t b = 0; b < kOctaveBands; ++b) {
        if (b)
            out += ',';
        appendKey(out, kOctaveKeys[b]);
        appendJsonNumber(out, m.octaveBalanceDb[b], 1);
    }
    out += "},";
    appendKey(out, "resonances_hz_db");
    out += '[';
    for (size_t i = 0; i < m.resonances.size(); ++i) {
        out += i ? ",[" : "[";
        out += std::to_string(static_cast<int>(m.resonances[i].hz));
        out += ',';
        appendJsonNumber(out, m.resonances[i].excessDb, 1);
        out += ']';
    }
    out += "],";
    appendKey(out, "score");
    out += std::to_string(m.score);
    out += ',';
    appendKey(out, "findings");
    out += '[';
    for (size_t i = 0; i < m.findings.size(); ++i) {
        if (i)
            out += ',';
        appendJsonString(out, m.findings[i]);
    }
    out += "]}";
}

void appendShortTermLoudness(std::string& out, const AudioBuffer& buffer)
{
    constexpr double kPoints = 150;
    constexpr double kMinHopSeconds = 0.1;
    constexpr double kUnmeasurableLufs = -70.0;

    // Aims at about 150 points: 180 s gives a step of 1.2 s, while 10 s would give 0.067 s and is
    // held at 0.1, so short mixes get fewer points.
    const double quotient = static_cast<double>(buffer.frames()) / buffer.sampleRate / kPoints;
    const double hop = quotient > kMinHopSeconds ? quotient : kMinHopSeconds;  // NaN takes the minimum
    out += '{';
    appendKey(out, "hop_s");
    appendJsonNumber(out, hop, 4);
    out += ',';
    appendKey(out, "values");
    out += '[';
    const std::vector<double> values = shortTermLufs(buffer, hop);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        // Windows without a finite loudness become -70, so they do not appear as null.
        appendJsonNumber(out, std::isfinite(values[i]) ? values[i] : kUnmeasurableLufs, 2);
    }
    out += "]}";
}

// 96 log-spaced bands from 20 Hz to min(fs / 2, 20 kHz) over the mean magnitude of 4096-point Hann frames
// (hop 2048, no padding) of the mono mix: [centre Hz, level in dB relative to the loudest band].
void appendDisplaySpectrum(std::string& out, const std::vector<double>& mono, int sampleRate)
{
    constexpr int kSize = 4096;
    constexpr size_t kHop = kSize / 2;
    constexpr int kBins = kSize / 2 + 1;
    constexpr int kBands = 96;
    constexpr double kLowHz = 20;
    constexpr double kHighHz = 20000;

    SegmentSpectra spectra = sumSegmentSpectra(mono.data(), mono.size(), 1, hannWindow(kSize, HannKind::Periodic),
                                               {.hop = kHop, .measure = BinMeasure::Magnitude});
    std::vector<double> magnitude = std::move(spectra.sums);
    // A mix shorter than one frame has no segments; dividing by 1 then avoids 0 / 0.
    for (double& v : magnitude)
        v /= static_cast<double>(std::max<size_t>(spectra.segments, 1));

    // At 48 kHz the top is 20 kHz and the ratio 1000, so each band's upper edge is 1000^(1/96) =
    // 1.075 times its lower edge.
    const double top = std::min(sampleRate / 2.0, kHighHz);
    const double ratio = top / kLowHz;
    double centre[kBands], level[kBands];
    double loudest = -1e9;
    for (int i = 0; i < kBands; ++i) {
        const double lo = kLowHz * std::pow(ratio, static_cast<double>(i) / kBands);
        const double hi = kLowHz * std::pow(ratio, static_cast<double>(i + 1) / kBands);
        centre[i] = std::sqrt(lo * hi);
        double total = 0;
        int bins = 0;
        for (int k = 0; k < kBins; ++k) {
            const double f = static_cast<double>(k) * sampleRate / kSize;
            if (lo <= f && f < hi) {
                total += magnitude[k];
                ++bins;
            }
        }
        double bandMagnitude;
        // Low bands can be narrower than the bin spacing. At 48 kHz the first spans 20-21.5 Hz
        // while the nearest bins lie at 11.7 and 23.4 Hz, so its centre of 20.7 Hz rounds from
        // 1.77 to bin 2.
        if (bins) {
            bandMagnitude = total / bins;
        } else {
            // The nearest bin; a rate of 0 leaves no frequency axis and takes bin 0.
            const double nearest = std::round(centre[i] * kSize / sampleRate);
            // NaN fails both comparisons and ends at 0. The clamp comes before the cast because
            // converting NaN or an out-of-range value to an integer is undefined.
            const double clamped = nearest >= 0 && nearest <= kBins - 1 ? nearest : nearest > 0 ? kBins - 1 : 0;
            bandMagnitude = magnitude[static_cast<size_t>(clamped)];
        }
        level[i] = 20 * std::log10(bandMagnitude + 1e-12);
        loudest = std::max(loudest, level[i]);
    }
    out += '[';
    for (int i = 0; i < kBands; ++i) {
        out += i ? ",[" : "[";
        appendJsonNumber(out, centre[i], 1);
        out += ',';
        // The loudest band reads 0 and the others fall below it; when all bands are equally
        // silent, each reads 0.
        appendJsonNumber(out, level[i] - loudest, 1);
        out += ']';
    }
    out += ']';
}

}  // namespace

namespace detail {

// Checks the same two measurements against each platform in table order. The tolerance lets a peak
// of -0.96 pass a -1.0 limit, while -0.94 fails and is noted as -0.9.
std::string streamingValidationJson(double lufs, double truePeakDb)
{
    constexpr double kTruePeakToleranceDb = 0.05;
    std::string out = "{";
    appendKey(out, "measured_lufs");
    appendJsonNumber(out, lufs, 2);
    out += ',';
    appendKey(out, "measured_tp_dbtp");
    appendJsonNumber(out, truePeakDb, 2);
    out += ',';
    appendKey(out, "platforms");
    out += '[';
    bool first = true;
    for (const Platform& p : kPlatforms) {
        const bool ok = truePeakDb <= p.truePeakLimitDb + kTruePeakToleranceDb;
        out += first ? "{" : ",{";
        first = false;
        appendKey(out, "platform");
        appendJsonString(out, p.name);
        out += ',';
        appendKey(out, "target_lufs");
        appendJsonNumber(out, p.targetLufs, 1);
        out += ',';
        appendKey(out, "normalization");
        appendJsonString(out, normalizationText(lufs, p.targetLufs));
        out += ',';
        appendKey(out, "true_peak_ok");
        out += ok ? "true" : "false";
        out += ',';
        appendKey(out, "tp_note");
        appendJsonString(out, ok ? std::string()
                                 : "TP " + fixedText(truePeakDb, 1, true) + " over " +
                                       fixedText(p.truePeakLimitDb, 1, true) + " limit");
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace detail

std::string mixReportJson(const AudioBuffer& buffer)
{
    MixMeasures m;
    measureLevels(buffer, m);
    measureStereo(buffer, m);
    const std::vector<double> mono = monoSum(buffer);
    m.octaveBalanceDb = octaveBalance(mono, buffer.sampleRate);
    m.resonances = findResonances(mono, buffer.sampleRate);
    judge(m);

    std::string out = "{";
    appendKey(out, "mix_quality_report");
    appendMeasures(out, m);
    out += ',';
    appendKey(out, "streaming_validation");
    out += detail::streamingValidationJson(m.lufs, m.truePeakDb);
    out += ',';
    appendKey(out, "short_term_lufs");
    appendShortTermLoudness(out, buffer);
    out += ',';
    appendKey(out, "spectrum");
    appendDisplaySpectrum(out, mono, buffer.sampleRate);
    out += '}';
    return out;
}

}  // namespace mastering
