#include "limiters.h"

#include "cancel.h"
#include "envelope.h"
#include "filters.h"
#include "limiter_core.h"
#include "limiter_stream.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace mastering {

namespace {

double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// Two cascaded sections over every channel in one pass, each channel from zero state.
void applyPairFromSilence(AudioBuffer& buffer, const BiquadCoeffs (&pair)[2])
{
    if (buffer.channels <= 0 || buffer.samples.size() < static_cast<size_t>(buffer.channels))
        return;
    const size_t channels = static_cast<size_t>(buffer.channels);
    std::vector<double> state(2 * 2 * channels, 0.0);
    runBiquads(pair, 2, state.data(), buffer.samples.data(), buffer.frames(), channels);
}

// A lookahead window or time in frames as an int, 0 when it is not positive (NaN included).
int framesOf(double ms, double sampleRate)
{
    const double frames = std::trunc(0.001 * ms * sampleRate);
    if (!(frames >= 1))
        return 0;
    return static_cast<int>(std::min(frames, static_cast<double>(std::numeric_limits<int>::max())));
}

// Bass peak control: zero-phase split at splitHz, a target gain per frame from the bass band's linked peak
// (targetLaw(peak) where the peak exceeds the threshold, else 1), its lookahead minimum, attack/release
// smoothing, and the scaled bass band put back onto the untouched upper band.
template <class TargetLaw>
AudioBuffer bassPeakControl(AudioBuffer input, double splitHz, double thresholdDb, double lookaheadMs,
                            double releaseMs, double* reductionOut, TargetLaw targetLaw)
{
    constexpr int kSplitOrder = 4;
    constexpr double kReducedBelow = 0.99;

    const size_t frames = input.frames();
    if (reductionOut)
        *reductionOut = 0;
    if (frames == 0)
        return input;

    const size_t channels = static_cast<size_t>(input.channels);
    const double rate = input.sampleRate;
    std::vector<double> b, a;
    butterLowpassBA(kSplitOrder, splitHz / (rate * 0.5), b, a);
    // One channel's bass band, the low band of zeroPhaseSplit. It is made twice, for the peaks and for the output,
    // so that neither band of the whole track is ever held.
    const auto lowBand = [&](size_t c) {
        checkCancel();
        return filtfilt(b, a, input.samples.data() + c, frames, channels);
    };
    const double threshold = dbToLinear(thresholdDb);

    // The bass band's sample peaks linked across channels (a NaN never becomes a peak).
    std::vector<double> gain(frames, 0.0);
    for (size_t c = 0; c < channels; ++c) {
        const std::vector<double> low = lowBand(c);
        for (size_t f = 0; f < frames; ++f) {
            const double v = std::fabs(low[f]);
            if (v > gain[f])
                gain[f] = v;
        }
    }
    for (double& g : gain)
        g = g > threshold ? targetLaw(g) : 1.0;

    gain = lookaheadMin(std::move(gain), framesOf(lookaheadMs, rate));

    const double attack = onePole(lookaheadMs, rate);
    const double release = onePole(releaseMs, rate);
    double state = 1.0;
    size_t reduced = 0;
    for (double& g : gain) {
        const double c = g < state ? attack : release;
        state = c * state + (1.0 - c) * g;
        g = state;
        if (state < kReducedBelow)
            ++reduced;
    }
    if (reductionOut)
        *reductionOut = 100.0 * static_cast<double>(reduced) / static_cast<double>(frames);

    // The scaled bass band put back onto the rest of the input (the split's high band).
    for (size_t c = 0; c < channels; ++c) {
        const std::vector<double> low = lowBand(c);
        for (size_t f = 0; f < frames; ++f) {
            double& out = input.samples[f * channels + c];
            const double high = out - low[f];
            out = low[f] * gain[f] + high;
        }
    }
    return input;
}

}  // namespace

AudioBuffer limit(const AudioBuffer& input, double ceilingDb, double releaseMs, double character,
                  int truePeakOversample)
{
    return limit(AudioBuffer(input), ceilingDb, releaseMs, character, truePeakOversample);
}

AudioBuffer limit(AudioBuffer&& input, double ceilingDb, double releaseMs, double character, int truePeakOversample)
{
    if (input.frames() == 0)
        return std::move(input);
    LimiterStream stage(input.channels, input.sampleRate, ceilingDb, releaseMs, character, truePeakOversample);
    return runStream(stage, std::move(input), kStreamBlockFrames);
}

void lr4Split(const AudioBuffer& input, double crossoverHz, AudioBuffer& low, AudioBuffer& high)
{
    lr4Split(AudioBuffer(input), crossoverHz, low, high);
}

void lr4Split(AudioBuffer&& input, double crossoverHz, AudioBuffer& low, AudioBuffer& high)
{
    const BiquadCoeffs lowPass = designButter2(false, input.sampleRate, crossoverHz);
    const BiquadCoeffs highPass = designButter2(true, input.sampleRate, crossoverHz);
    const BiquadCoeffs highPair[] = {highPass, highPass};
    const BiquadCoeffs lowPair[] = {lowPass, lowPass};
    high = input;
    applyPairFromSilence(high, highPair);
    low = std::move(input);
    applyPairFromSilence(low, lowPair);
}

void zeroPhaseSplit(const AudioBuffer& input, int order, double splitHz, AudioBuffer& low, AudioBuffer& high)
{
    zeroPhaseSplit(AudioBuffer(input), order, splitHz, low, high);
}

void zeroPhaseSplit(AudioBuffer&& input, int order, double splitHz, AudioBuffer& low, AudioBuffer& high)
{
    // Copying a long track takes a while: a cancel request is looked at between the copies.
    checkCancel();
    high = input;
    low = std::move(input);
    const size_t frames = low.frames();
    if (frames == 0)
        return;
    checkCancel();

    std::vector<double> b, a;
    butterLowpassBA(order, splitHz / (low.sampleRate * 0.5), b, a);
    const size_t channels = static_cast<size_t>(low.channels);
    std::vector<double> x(frames);
    for (size_t c = 0; c < channels; ++c) {
        checkCancel();
        for (size_t f = 0; f < frames; ++f)
            x[f] = low.samples[f * channels + c];
        const std::vector<double> y = filtfilt(b, a, x);
        for (size_t f = 0; f < frames; ++f) {
            low.samples[f * channels + c] = y[f];
            high.samples[f * channels + c] = x[f] - y[f];
        }
    }
}

AudioBuffer limitBassProtect(const AudioBuffer& input, double ceilingDb, double releaseMs, double character,
                             double splitHz, double bassReleaseMs, int truePeakOversample)
{
    return limitBassProtect(AudioBuffer(input), ceilingDb, releaseMs, character, splitHz, bassReleaseMs,
                            truePeakOversample);
}

AudioBuffer limitBassProtect(AudioBuffer&& input, double ceilingDb, double releaseMs, double character,
                             double splitHz, double bassReleaseMs, int truePeakOversample)
{
    // Without frames the splitter hands back two copies of the input; their sum would double it.
    if (input.frames() == 0)
        return input;
    const auto stage = bassProtectStream(input.channels, input.sampleRate, ceilingDb, releaseMs, character, splitHz,
                                         bassReleaseMs, truePeakOversample);
    return runStream(*stage, std::move(input), kStreamBlockFrames);
}

AudioBuffer mbLimit(const AudioBuffer& input, double ceilingDb, double releaseMs, double character,
                    double splitHz, int truePeakOversample)
{
    return mbLimit(AudioBuffer(input), ceilingDb, releaseMs, character, splitHz, truePeakOversample);
}

AudioBuffer mbLimit(AudioBuffer&& input, double ceilingDb, double releaseMs, double character, double splitHz,
                    int truePeakOversample)
{
    if (input.frames() == 0)
        return input;
    const auto stage = mbLimitStream(input.channels, input.sampleRate, static_cast<int64_t>(input.frames()), ceilingDb,
                                     releaseMs, character, splitHz, truePeakOversample);
    return runStream(*stage, std::move(input), kStreamBlockFrames);
}

AudioBuffer smartBassLimiter(const AudioBuffer& input, double splitHz, double ceilingDb, double thresholdDb,
                             double strength, double lookaheadMs, double releaseMs, double* reductionOut)
{
    constexpr double kMinPeak = 1e-9;
    constexpr double kFloor = 0.05;  // deepest cut, about -26 dB
    const double ceiling = dbToLinear(ceilingDb);
    return bassPeakControl(input, splitHz, thresholdDb, lookaheadMs, releaseMs, reductionOut, [&](double peak) {
        return 1.0 - strength * (1.0 - std::max(ceiling / (peak + kMinPeak), kFloor));
    });
}

AudioBuffer anticipatoryBass(const AudioBuffer& input, double splitHz, double ceilingDb, double thresholdDb,
                             double strength, double lookaheadMs, double releaseMs, double* reductionOut)
{
    return anticipatoryBass(AudioBuffer(input), splitHz, ceilingDb, thresholdDb, strength, lookaheadMs, releaseMs,
                            reductionOut);
}

AudioBuffer anticipatoryBass(AudioBuffer&& input, double splitHz, double ceilingDb, double thresholdDb,
                             double strength, double lookaheadMs, double releaseMs, double* reductionOut)
{
    constexpr double kMinPeak = 1e-9;
    constexpr double kMinKneeDb = 0.001;
    const double kneeDb = std::max(kMinKneeDb, ceilingDb - thresholdDb);
    const auto law = [&](double peak) {
        const double peakDb = 20.0 * std::log10(peak + kMinPeak);
        const double outDb = ceilingDb - kneeDb * std::exp(-(peakDb - thresholdDb) / kneeDb);
        return std::pow(10.0, strength * (outDb - peakDb) / 20.0);
    };
    return bassPeakControl(std::move(input), splitHz, thresholdDb, lookaheadMs, releaseMs, reductionOut, law);
}

}  // namespace mastering
