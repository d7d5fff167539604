#include "dynamics.h"

#include "cancel.h"

#include "filters.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mastering {

namespace {

// Frames between two polls of the thread's cancel request in the long sample loops.
constexpr size_t kCancelCheckFrames = 65536;

// Linearly interpolated percentile (clamped to 0..100; NaN counts as 0) of count >= 1 values.
// Reorders the values.
double percentileOf(double* v, size_t count, double percentile)
{
    const double pct = percentile >= 0 ? std::min(percentile, 100.0) : 0.0;
    const double position = pct / 100 * static_cast<double>(count - 1);
    const size_t lo = std::min(static_cast<size_t>(position), count - 1);
    const double frac = position - static_cast<double>(lo);
    std::nth_element(v, v + lo, v + count);
    const double low = v[lo];
    if (frac <= 0 || lo + 1 >= count)
        return low;
    // Everything after lo is at least v[lo]; the next order statistic is the smallest of them.
    std::nth_element(v + lo + 1, v + lo + 1, v + count);
    return low + (v[lo + 1] - low) * frac;
}

// The de-boom detector envelope of audio (at least one frame) into env, one value per frame: the band-pass
// cascade on every channel, the mean absolute value over the channels, then the attack/release follower.
// Works through the audio in chunks, so only a chunk of band-passed samples exists at a time.
void detectorEnvelope(const AudioBuffer& audio, const DeboomParams& p, double* env)
{
    constexpr size_t kChunkFrames = 512;
    constexpr size_t kOrder = 4;  // butterworthBandpass gives one section per order

    const size_t frames = audio.frames();
    const size_t channels = static_cast<size_t>(audio.channels);
    const double fs = audio.sampleRate;
    std::vector<BiquadCoeffs> sections =
        butterworthBandpass(static_cast<int>(kOrder), p.detectorLowHz, p.detectorHighHz, fs);
    sections.resize(kOrder);  // pass-through sections should the design give fewer
    std::vector<double> state(2 * kOrder * channels, 0.0);
    std::vector<double> chunk(kChunkFrames * channels);
    const double perChannel = 1.0 / static_cast<double>(channels);
    const double attack = std::exp(-1 / (p.attackMs * fs / 1000));
    const double release = std::exp(-1 / (p.releaseMs * fs / 1000));

    double e = 0;
    for (size_t start = 0; start < frames; start += kChunkFrames) {
        if (start % kCancelCheckFrames < kChunkFrames)
            checkCancel();
        const size_t n = std::min(kChunkFrames, frames - start);
        double* x = chunk.data();
        std::copy_n(audio.samples.data() + start * channels, n * channels, x);
        runBiquads(sections.data(), kOrder, state.data(), x, n, channels);
        for (size_t f = 0; f < n; ++f) {
            double sum = 0;
            for (size_t ch = 0; ch < channels; ++ch)
                sum += std::abs(x[f * channels + ch]);
            const double det = sum * perChannel;
            // Both candidates, then a select: audio's rise and fall defeat a branch.
            const double rising = attack * e + (1 - attack) * det;
            const double falling = release * e + (1 - release) * det;
            e = e < det ? rising : falling;
            env[start + f] = e;
        }
    }
}

// Scratch arrays of the de-boom, one value per frame, kept from band to band.
struct DeboomScratch {
    std::vector<double> env;
    std::vector<double> audible;
};

// The de-boom of audio in place; a buffer without a whole frame is left as it is, and info untouched.
void cutBand(AudioBuffer& audio, const DeboomParams& p, DeboomInfo* info, DeboomScratch& scratch)
{
    constexpr double kSilentEnvelope = 1e-6;
    constexpr double kActiveDb = -0.01;

    const size_t frames = audio.frames();
    if (frames == 0)
        return;
    const size_t channels = static_cast<size_t>(audio.channels);
    const double fs = audio.sampleRate;

    // A detector band that starts at or above Nyquist (or a rate that is not positive) hears nothing.
    if (!(fs > 0 && p.detectorLowHz < fs / 2)) {
        if (info)
            *info = {1.0, 0.0, 0.0};
        return;
    }

    std::vector<double>& env = scratch.env;
    env.resize(frames);
    detectorEnvelope(audio, p, env.data());

    // Threshold: the percentile of the audible envelope values.
    std::vector<double>& audible = scratch.audible;
    audible.clear();
    audible.reserve(frames);
    for (double e : env)
        if (e > kSilentEnvelope)
            audible.push_back(e);
    const double threshold = audible.empty() ? 1.0 : percentileOf(audible.data(), audible.size(), p.percentile);

    // Per-frame gain in dB between floorDb and 0; a cut depth that is not positive never cuts.
    // Each block is cut by a peaking section at the block's mean gain, the state running on across blocks.
    const double floorDb = -(p.amount * p.maxCutDb);
    const size_t block = static_cast<size_t>(std::max<int32_t>(1, p.blockSize));
    std::vector<double> state(2 * channels, 0.0);
    size_t active = 0;
    double deepest = 0;
    for (size_t start = 0; start < frames; start += block) {
        if (start % kCancelCheckFrames < block)
            checkCancel();
        const size_t n = std::min(block, frames - start);
        double sum = 0;
        for (size_t f = start; f < start + n; ++f) {
            double g = 0;
            if (floorDb < 0 && env[f] > threshold)
                g = std::max(floorDb, (1 - threshold / (env[f] + 1e-9)) * floorDb);
            sum += g;
            active += g < kActiveDb;
            deepest = std::min(deepest, g);
        }
        const BiquadCoeffs c = designBiquad(Peaking, fs, p.centreHz, sum / static_cast<double>(n), p.q);
        runBiquads(&c, 1, state.data(), audio.samples.data() + start * channels, n, channels);
    }

    if (info)
        *info = {threshold, static_cast<double>(active) / static_cast<double>(frames), deepest};
}

}  // namespace

AudioBuffer deboom(const AudioBuffer& buffer, const DeboomParams& p, DeboomInfo* info)
{
    return deboom(AudioBuffer(buffer), p, info);
}

AudioBuffer deboom(AudioBuffer&& buffer, const DeboomParams& p, DeboomInfo* info)
{
    AudioBuffer out = std::move(buffer);
    DeboomScratch scratch;
    cutBand(out, p, info, scratch);
    return out;
}

const std::vector<MultibandBand>& defaultBands()
{
    static const std::vector<MultibandBand> bands = {
        {"sub", 60, 1.0, 35, 90, 3, 20, 180, 90},
        {"boom", 230, 1.2, 150, 350, 6, 15, 140, 75},
        {"body", 700, 1.0, 450, 1100, 4, 20, 150, 80},
        {"harsh", 3800, 1.4, 2800, 5500, 5, 8, 120, 80},
    };
    return bands;
}

namespace {

// multibandDynamics in the storage of `out`.
AudioBuffer cutBands(AudioBuffer out, const std::vector<MultibandBand>& bands, double amount,
                     const std::vector<double>& bandAmounts, MultibandInfo* info)
{
    constexpr int32_t kBlockSize = 128;

    if (info) {
        info->bandNames.clear();
        info->perBand.clear();
    }
    DeboomScratch scratch;
    for (size_t i = 0; i < bands.size(); ++i) {
        checkCancel();
        const MultibandBand& b = bands[i];
        const double a = (i < bandAmounts.size() ? bandAmounts[i] : 1.0) * amount;
        DeboomInfo bandInfo;
        if (a > 0) {
            const DeboomParams params{b.centreHz, b.q,         b.lowHz,      b.highHz,   a,
                                      b.attackMs, b.releaseMs, b.percentile, b.maxCutDb, kBlockSize};
            cutBand(out, params, info ? &bandInfo : nullptr, scratch);
        }
        if (info) {
            info->bandNames.push_back(b.name);
            info->perBand.push_back(bandInfo);
        }
    }
    return out;
}

}  // namespace

AudioBuffer multibandDynamics(const AudioBuffer& buffer, const std::vector<MultibandBand>& bands, double amount,
                              const std::vector<double>& bandAmounts, MultibandInfo* info)
{
    return cutBands(buffer, bands, amount, bandAmounts, info);
}

AudioBuffer multibandDynamics(const AudioBuffer& buffer, const std::vector<MultibandBand>& bands, double amount,
                              MultibandInfo* info)
{
    return multibandDynamics(buffer, bands, amount, std::vector<double>(bands.size(), 1.0), info);
}

AudioBuffer multibandDynamics(AudioBuffer&& buffer, const std::vector<MultibandBand>& bands, double amount,
                              MultibandInfo* info)
{
    return cutBands(std::move(buffer), bands, amount, std::vector<double>(bands.size(), 1.0), info);
}

}  // namespace mastering
