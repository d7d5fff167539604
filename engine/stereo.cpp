/*
 * Shapes and measures the stereo image of interleaved two-channel audio. Processing works on mid
 * (L + R) / 2 and side (L - R) / 2: stereo turns the settings into three side gains for
 * granularMs, which rebuilds the buffer in place, while spatialDepth adds a diffused copy of the
 * mid. Measurement filters a copy of the buffer per band and correlates left with right, then
 * derives a width and a verdict from the results. Buffers that are not stereo pass through
 * processing unchanged and measure as fully correlated.
 */
#include "stereo.h"

#include "cancel.h"
#include "filters.h"
#include "json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace mastering {

namespace {

constexpr double kDefaultLowCrossoverHz = 120;
constexpr double kDefaultHighCrossoverHz = 2500;

AudioBuffer stereoLike(const AudioBuffer& buffer, size_t frames)
{
    AudioBuffer out;
    out.channels = 2;
    out.sampleRate = buffer.sampleRate;
    out.samples.resize(2 * frames);
    // The new samples are zero, and taking the frame count from the caller leaves out a stray odd
    // sample.
    return out;
}

// Schroeder all-pass in place over every `stride`-th value of x (n values):
// y[i] = -g x[i] + x[i - delay] + g y[i - delay], zero history before the start.
// Only the last `delay` inputs are kept aside; the delayed outputs are already in x.
void allpass(double* x, size_t n, size_t stride, size_t delay, double g)
{
    // A ring of the last `delay` inputs, needed because each output overwrites its input. The
    // delay must be at least 1, which delaySamples ensures.
    std::vector<double> inputs(delay);
    size_t slot = 0;
    const size_t head = std::min(delay, n);
    for (size_t i = 0; i < head; ++i) {
        inputs[i] = x[i * stride];
        // No delayed input or output exists yet, so only the direct term remains.
        x[i * stride] = -g * inputs[i];
    }
    for (size_t i = head; i < n; ++i) {
        const double in = x[i * stride];
        // A unit impulse with delay 2 and g = 0.7 gives -0.7, 0, 1 - 0.49 = 0.51, 0, then 0.7 *
        // 0.51 = 0.357. The slot is read before the current input replaces it.
        x[i * stride] = -g * in + inputs[slot] + g * x[(i - delay) * stride];
        inputs[slot] = in;
        if (++slot == delay)
            slot = 0;
    }
}

size_t delaySamples(double seconds, int sampleRate)
{
    // Rounds to the nearest sample: 0.0107 s at 48000 Hz is 513.6, so 514.
    return static_cast<size_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

// Pearson correlation of the whole frames of an interleaved stereo buffer; 1 when it cannot be told.
double correlationOf(const AudioBuffer& buffer)
{
    constexpr double kSilentDeviation = 1e-12;
    if (buffer.channels != 2 || buffer.samples.size() < 2)
        return 1;
    const size_t frames = buffer.samples.size() / 2;
    const PairMoments m = centredPairMoments(buffer.samples.data(), frames);
    const double sLL = m.ll, sRR = m.rr, sLR = m.lr;
    // The moments are sums, so dividing by the frame count gives variances. A channel that is
    // silent or constant has almost none, and the quotient below would be 0 / 0 or noise.
    if (std::sqrt(sLL / frames) < kSilentDeviation || std::sqrt(sRR / frames) < kSilentDeviation)
        return 1;
    return sLR / std::sqrt(sLL * sRR);
}

// Band correlation, filtering in `scratch` so that several bands can share one allocation.
double bandCorrelation(const AudioBuffer& buffer, int sampleRate, double lowHz, double highHz, AudioBuffer& scratch)
{
    if (buffer.channels != 2)
        return 1;
    scratch.channels = 2;
    scratch.sampleRate = buffer.sampleRate;
    // Assigning reuses the capacity left by an earlier band and keeps the caller's buffer
    // unfiltered.
    scratch.samples.assign(buffer.samples.begin(), buffer.samples.end());

    if (lowHz <= 0) {
        const BiquadCoeffs c = designButter2(false, sampleRate, highHz);
        applyBiquad(scratch, c);
        // Running the same second-order section twice gives a fourth-order slope, 6 dB down at the
        // cutoff.
        applyBiquad(scratch, c);
    } else if (highHz >= 0.5 * sampleRate) {
        const BiquadCoeffs c = designButter2(true, sampleRate, lowHz);
        applyBiquad(scratch, c);
        applyBiquad(scratch, c);
    } else {
        constexpr int kBandpassOrder = 4;
        for (const BiquadCoeffs& c : butterworthBandpass(kBandpassOrder, lowHz, highHz, sampleRate))
            applyBiquad(scratch, c);
    }
    return correlationOf(scratch);
}

}  // namespace

// Takes two passes, means first and then products of the deviations. The results are not divided
// by the frame count: L = 1, 3 and R = 2, 6 give ll = 2, rr = 8 and lr = 4, a correlation of 4 /
// sqrt(16) = 1.
PairMoments centredPairMoments(const double* s, size_t frames)
{
    PairMoments m;
    if (frames == 0)
        return m;
    double sumL = 0, sumR = 0;
    for (size_t i = 0; i < frames; ++i) {
        sumL += s[2 * i];
        sumR += s[2 * i + 1];
    }
    const double meanL = sumL / frames;
    const double meanR = sumR / frames;
    for (size_t i = 0; i < frames; ++i) {
        const double l = s[2 * i] - meanL;
        const double r = s[2 * i + 1] - meanR;
        m.ll += l * l;
        m.rr += r * r;
        m.lr += l * r;
    }
    return m;
}

// The means stay in, so a shared constant offset raises the result. b must be at least as long as
// a. The small term in the divisor makes silence give 0 instead of NaN.
double uncentredCorrelation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / (std::sqrt(aa * bb) + 1e-12);
}

void widthMacroToBands(double width, double& sideLow, double& sideMid, double& sideHigh)
{
    sideLow = 0;
    if (width >= 0.5) {
        const double t = 2 * (width - 0.5);
        sideMid = 1 + 0.4 * t;
        sideHigh = 1 + t;
    } else {
        sideMid = sideHigh = (0.5 - width) * 2 * (-0.5) + 1;
    }
}

AudioBuffer granularMs(const AudioBuffer& buffer, double sideLow, double sideMid, double sideHigh, double lowHz,
                       double highHz)
{
    return granularMs(AudioBuffer(buffer), sideLow, sideMid, sideHigh, lowHz, highHz);
}

// Only the side is scaled, so L + R of each frame stays the same apart from rounding, whatever the
// gains. With all three gains at 1 the bands add up to the original side again.
AudioBuffer granularMs(AudioBuffer&& buffer, double sideLow, double sideMid, double sideHigh, double lowHz,
                       double highHz)
{
    constexpr size_t kBlock = 4096;
    constexpr int kSplitOrder = 2;
    if (buffer.channels != 2)
        return std::move(buffer);
    const double sampleRate = buffer.sampleRate;
    const size_t frames = buffer.samples.size() / 2;
    const auto total = static_cast<int64_t>(frames);
    double* x = buffer.samples.data();

    // The side's low band (the zero-phase low-pass at lowHz) and the remainder above it; the remainder's mid band
    // (the same at highHz) and what is left. Each low-pass is real between 0 and 1 at every frequency, so the three
    // band weights are never negative and sum to one. The splits hand their frames on with a delay; a frame is
    // rebuilt in place once both have finished it, and its mid is still the input's then.
    ZeroPhaseSplitter lowSplit(1, sampleRate, kSplitOrder, lowHz, total);
    ZeroPhaseSplitter midSplit(1, sampleRate, kSplitOrder, highHz, total);
    FrameQueue lows(1);
    std::vector<double> side(kBlock), low, rest, band, high;
    // Frames rebuilt so far. It never passes the frames already read into `side`, so no input is
    // overwritten before it is used.
    size_t done = 0;
    auto rebuild = [&] {
        for (size_t j = 0; j < band.size(); ++j) {
            const size_t i = done + j;
            const double mid = (x[2 * i] + x[2 * i + 1]) * 0.5;
            // The second split delays its output further, so the low band of frame i is already
            // waiting in the queue, which is indexed by absolute frame number.
            const double s = sideLow * *lows.frame(static_cast<int64_t>(i)) + sideMid * band[j] + sideHigh * high[j];
            x[2 * i] = mid + s;
            x[2 * i + 1] = mid - s;
        }
        done += band.size();
        lows.dropBefore(static_cast<int64_t>(done));
    };
    // The low band must be queued before rebuild runs, since rebuild looks it up for every frame
    // that midSplit releases.
    auto handOn = [&] {
        lows.append(low.data(), low.size());
        midSplit.split(rest.data(), rest.size(), band, high);
        rebuild();
    };
    for (size_t f0 = 0; f0 < frames; f0 += kBlock) {
        checkCancel();
        const size_t n = std::min(kBlock, frames - f0);
        for (size_t j = 0; j < n; ++j) {
            const size_t i = f0 + j;
            side[j] = (x[2 * i] - x[2 * i + 1]) * 0.5;
        }
        lowSplit.split(side.data(), n, low, rest);
        handOn();
    }
    // The order matters: flushing the first split releases the last of the remainder, which must
    // pass through the second split before that one is flushed. Swapped, the final frames would
    // miss their mid and high bands.
    lowSplit.finish(low, rest);
    handOn();
    midSplit.finish(band, high);
    rebuild();
    buffer.samples.resize(2 * frames);  // a stray sample past the last frame is dropped
    return std::move(buffer);
}

AudioBuffer stereo(const AudioBuffer& buffer, const MasterSettings& settings)
{
    return stereo(AudioBuffer(buffer), settings);
}

AudioBuffer stereo(AudioBuffer&& buffer, const MasterSettings& settings)
{
    if (buffer.channels != 2)
        return std::move(buffer);
    double sideLow, sideMid, sideHigh;
    if (settings.widthByBand) {
        sideLow = settings.sideGainLow;
        sideMid = settings.sideGainMid;
        sideHigh = settings.sideGainHigh;
    } else {
        widthMacroToBands(settings.width, sideLow, sideMid, sideHigh);
    }
    // A crossover that is zero, negative or NaN fails the comparison and falls back to the
    // default.
    const double lowHz = settings.stereoLowCrossoverHz > 0 ? settings.stereoLowCrossoverHz : kDefaultLowCrossoverHz;
    const double highHz =
        settings.stereoHighCrossoverHz > 0 ? settings.stereoHighCrossoverHz : kDefaultHighCrossoverHz;
    return granularMs(std::move(buffer), sideLow, sideMid, sideHigh, lowHz, highHz);
}

// Adds ambience to an otherwise unchanged signal. The mid is high-passed, sent through two
// all-passes per channel and mixed back at a scaled level. An all-pass changes phase and not the
// level at any frequency, so the different delays decorrelate the channels without colouring
// either one.
AudioBuffer spatialDepth(const AudioBuffer& buffer, double amount, double highPassHz)
{
    if (buffer.channels != 2)
        return buffer;
    const int sampleRate = buffer.sampleRate;
    const size_t frames = buffer.samples.size() / 2;
    const double* in = buffer.samples.data();

    // The result first holds the high-passed mid on both channels, diffused differently on each.
    AudioBuffer out = stereoLike(buffer, frames);
    double* o = out.samples.data();
    for (size_t i = 0; i < frames; ++i)
        o[2 * i] = o[2 * i + 1] = (in[2 * i] + in[2 * i + 1]) * 0.5;
    // Filtering before the diffusion keeps low frequencies out of the ambience, so the bass gains
    // no left-right differences from it.
    applyBiquad(out, designButter2(true, sampleRate, highPassHz));

    constexpr double kDelay1 = 0.0107, kDelay2 = 0.0231, kDelay3 = 0.0149, kDelay4 = 0.0083;
    constexpr double kFirstGain = 0.7, kSecondGain = 0.6;
    allpass(o, frames, 2, delaySamples(kDelay1, sampleRate), kFirstGain);
    allpass(o, frames, 2, delaySamples(kDelay2, sampleRate), kSecondGain);
    // Starting one value later with stride 2 walks the right channel. At 48000 Hz the delays are
    // 514 and 1109 samples on the left, 715 and 398 on the right.
    allpass(o + 1, frames, 2, delaySamples(kDelay3, sampleRate), kFirstGain);
    allpass(o + 1, frames, 2, delaySamples(kDelay4, sampleRate), kSecondGain);

    constexpr double kAmbienceScale = 0.35;
    const double k = amount * kAmbienceScale;
    for (size_t i = 0; i < frames; ++i) {
        const double mid = (in[2 * i] + in[2 * i + 1]) * 0.5;
        const double side = (in[2 * i] - in[2 * i + 1]) * 0.5;
        // Here mid + side is the left input and mid - side the right. An amount of 1 adds the
        // ambience at 0.35, and 0 adds nothing.
        o[2 * i] = mid + side + k * o[2 * i];
        o[2 * i + 1] = mid - side + k * o[2 * i + 1];
    }
    return out;
}

double stereoCorrelation(const AudioBuffer& buffer)
{
    return correlationOf(buffer);
}

double stereoBandCorr(const AudioBuffer& buffer, int sampleRate, double lowHz, double highHz)
{
    AudioBuffer scratch;
    return bandCorrelation(buffer, sampleRate, lowHz, highHz, scratch);
}

// The tests run from most to least serious and the first match wins: -0.3 overall is a phase
// warning whatever the bass does, while 0.1 overall with 0.9 in the bass is very wide.
std::string monoVerdict(double correlation, double lowCorr)
{
    if (correlation < -0.1)
        return "PHASE WARNING";
    if (lowCorr < 0.85)
        return "CHECK BASS";
    if (correlation < 0.2)
        return "VERY WIDE";
    return "MONO SAFE";
}

namespace {

// The analysis with the low band's correlation taken below bassHz (lowHz for the plain analysis).
StereoField analyzeWithBassBand(const AudioBuffer& buffer, double bassHz, double lowHz, double highHz)
{
    const int sampleRate = buffer.sampleRate;
    AudioBuffer scratch;
    StereoField field;
    field.correlation = correlationOf(buffer);
    // Only this band ends at bassHz. When that lies below lowHz, the frequencies between them
    // belong to neither the low nor the mid figure.
    field.lowCorr = bandCorrelation(buffer, sampleRate, 0, bassHz, scratch);
    field.midCorr = bandCorrelation(buffer, sampleRate, lowHz, highHz, scratch);
    field.highCorr = bandCorrelation(buffer, sampleRate, highHz, 0.5 * sampleRate, scratch);
    // A correlation of 0.3 gives 70 and -1 gives 200; the floor at 0 absorbs a correlation rounded
    // slightly above 1.
    field.widthPct = std::max(1 - field.correlation, 0.0) * 100;
    field.verdict = monoVerdict(field.correlation, field.lowCorr);
    return field;
}

}  // namespace

StereoField analyzeStereo(const AudioBuffer& buffer, double lowHz, double highHz)
{
    return analyzeWithBassBand(buffer, lowHz, lowHz, highHz);
}

// Chooses where the bass measurement of a master ends. The low split fades gradually around its
// crossover, so side there is only partly reduced; an octave lower the cut is much closer to
// complete. A crossover of 120 Hz with lowHz = 150 gives 60.
double masterBassHz(const MasterSettings& settings, double lowHz)
{
    constexpr double kOctaveBelow = 0.5;
    const double sideLow = settings.widthByBand ? settings.sideGainLow : 0.0;  // the macro always removes it
    // Without a cut in the low side the plain band edge applies; the negated test sends a NaN gain
    // the same way.
    if (!(sideLow < 1))
        return lowHz;
    const double crossoverHz =
        settings.stereoLowCrossoverHz > 0 ? settings.stereoLowCrossoverHz : kDefaultLowCrossoverHz;
    return std::min(lowHz, crossoverHz * kOctaveBelow);
}

StereoField analyzeMasterStereo(const AudioBuffer& master, const MasterSettings& settings, double lowHz,
                                double highHz)
{
    return analyzeWithBassBand(master, masterBassHz(settings, lowHz), lowHz, highHz);
}

// Appends the keys by hand in a fixed order, so equal fields give identical text.
std::string stereoMeterJson(const StereoField& field)
{
    constexpr int kCorrDecimals = 4;
    constexpr int kWidthDecimals = 2;
    constexpr size_t kMaxLength = 255;
    std::string text = "{\"correlation\":";
    appendJsonNumber(text, field.correlation, kCorrDecimals);
    text += ",\"low\":";
    appendJsonNumber(text, field.lowCorr, kCorrDecimals);
    text += ",\"mid\":";
    appendJsonNumber(text, field.midCorr, kCorrDecimals);
    text += ",\"high\":";
    appendJsonNumber(text, field.highCorr, kCorrDecimals);
    text += ",\"width_pct\":";
    appendJsonNumber(text, field.widthPct, kWidthDecimals);
    text += ",\"verdict\":";
    appendJsonString(text, field.verdict);
    text += '}';
    if (text.size() > kMaxLength)
        text.resize(kMaxLength);
    return text;
}

}  // namespace mastering
