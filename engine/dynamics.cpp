#include "dynamics.h"

#include "filters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mastering {

namespace {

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

// Interleaved audio as the de-boom reads it.
struct Frames {
    const double* samples;
    size_t frames;
    size_t channels;
    double sampleRate;
};

// The de-boom detector streamed over consecutive frames from frame 0: the band-pass cascade on every channel,
// the mean absolute value over the channels, then the attack/release follower. Reads each frame once, when asked.
class BandEnvelope {
public:
    static constexpr size_t kChunkFrames = 512;
    static constexpr size_t kOrder = 4;  // butterworthBandpass gives one section per order

    BandEnvelope(const Frames& in, const DeboomParams& p)
        : in_(in),
          perChannel_(1.0 / static_cast<double>(in.channels)),
          sections_(butterworthBandpass(static_cast<int>(kOrder), p.detectorLowHz, p.detectorHighHz, in.sampleRate)),
          attack_(std::exp(-1 / (p.attackMs * in.sampleRate / 1000))),
          release_(std::exp(-1 / (p.releaseMs * in.sampleRate / 1000))),
          state_(2 * kOrder * in.channels),
          scratch_(kChunkFrames * in.channels)
    {
        sections_.resize(kOrder);  // pass-through sections should the design give fewer
    }

    // Back to frame 0 with the filters and the follower at rest.
    void restart()
    {
        std::fill(state_.begin(), state_.end(), 0.0);
        envelope_ = 0;
        next_ = 0;
    }

    // Envelope of the next n frames (at most kChunkFrames) into env.
    void next(size_t n, double* env)
    {
        const size_t channels = in_.channels;
        double* x = scratch_.data();
        std::copy_n(in_.samples + next_ * channels, n * channels, x);
        next_ += n;
        runBiquads(sections_.data(), kOrder, state_.data(), x, n, channels);
        const double perChannel = perChannel_, attack = attack_, release = release_;
        double e = envelope_;
        for (size_t f = 0; f < n; ++f) {
            double sum = 0;
            for (size_t ch = 0; ch < channels; ++ch)
                sum += std::abs(x[f * channels + ch]);
            const double det = sum * perChannel;
            // Both candidates, then a select: audio's rise and fall defeat a branch.
            const double rising = attack * e + (1 - attack) * det;
            const double falling = release * e + (1 - release) * det;
            e = e < det ? rising : falling;
            env[f] = e;
        }
        envelope_ = e;
    }

private:
    Frames in_;
    double perChannel_;
    std::vector<BiquadCoeffs> sections_;
    double attack_, release_;
    std::vector<double> state_;
    std::vector<double> scratch_;
    double envelope_ = 0;
    size_t next_ = 0;
};

// The de-boom of in (at least one frame) into out, which may be in.samples itself. env has room for one value
// per frame; it may be out when out is not in (the cut writes out only after the envelope is used up).
// The envelope is computed twice rather than kept: once for the threshold, once for the gains.
void cutBand(const Frames& in, double* out, const DeboomParams& p, DeboomInfo* info, double* env)
{
    constexpr double kSilentEnvelope = 1e-6;
    constexpr double kActiveDb = -0.01;

    // A detector band that starts at or above Nyquist (or a rate that is not positive) hears nothing.
    if (!(in.sampleRate > 0 && p.detectorLowHz < in.sampleRate / 2)) {
        if (out != in.samples)
            std::copy_n(in.samples, in.frames * in.channels, out);
        if (info)
            *info = {1.0, 0.0, 0.0};
        return;
    }

    const size_t frames = in.frames;
    const size_t channels = in.channels;
    BandEnvelope detector(in, p);

    // Threshold: the percentile of the audible envelope values.
    detector.restart();
    for (size_t start = 0; start < frames; start += BandEnvelope::kChunkFrames)
        detector.next(std::min(BandEnvelope::kChunkFrames, frames - start), env + start);
    size_t audible = 0;
    for (size_t f = 0; f < frames; ++f)
        if (env[f] > kSilentEnvelope)
            env[audible++] = env[f];
    const double threshold = audible > 0 ? percentileOf(env, audible, p.percentile) : 1.0;

    // Per-frame gain in dB between floorDb and 0; a cut depth that is not positive never cuts.
    // Each block is cut by a peaking section at the block's mean gain, the state running on across blocks.
    const double floorDb = -(p.amount * p.maxCutDb);
    const size_t block = static_cast<size_t>(std::max<int32_t>(1, p.blockSize));
    std::vector<double> state(2 * channels, 0.0);
    double chunkEnv[BandEnvelope::kChunkFrames];
    size_t active = 0;
    double deepest = 0;
    detector.restart();
    for (size_t start = 0; start < frames; start += block) {
        const size_t n = std::min(block, frames - start);
        double sum = 0;
        for (size_t done = 0; done < n; done += BandEnvelope::kChunkFrames) {
            const size_t m = std::min(BandEnvelope::kChunkFrames, n - done);
            detector.next(m, chunkEnv);
            for (size_t f = 0; f < m; ++f) {
                double g = 0;
                if (floorDb < 0 && chunkEnv[f] > threshold)
                    g = std::max(floorDb, (1 - threshold / (chunkEnv[f] + 1e-9)) * floorDb);
                sum += g;
                active += g < kActiveDb;
                deepest = std::min(deepest, g);
            }
        }
        const BiquadCoeffs c = designBiquad(Peaking, in.sampleRate, p.centreHz, sum / n, p.q);
        double* x = out + start * channels;
        if (x != in.samples + start * channels)
            std::copy_n(in.samples + start * channels, n * channels, x);
        runBiquads(&c, 1, state.data(), x, n, channels);
    }

    if (info)
        *info = {threshold, static_cast<double>(active) / frames, deepest};
}

}  // namespace

AudioBuffer deboom(const AudioBuffer& buffer, const DeboomParams& p, DeboomInfo* info)
{
    const size_t frames = buffer.frames();
    if (frames == 0)
        return buffer;
    // The result's storage (one value per frame at least) holds the envelope until the cut fills it.
    AudioBuffer out;
    out.channels = buffer.channels;
    out.sampleRate = buffer.sampleRate;
    out.samples.resize(buffer.samples.size());
    const size_t used = frames * static_cast<size_t>(buffer.channels);
    std::copy(buffer.samples.begin() + static_cast<std::ptrdiff_t>(used), buffer.samples.end(),
              out.samples.begin() + static_cast<std::ptrdiff_t>(used));
    const Frames in{buffer.samples.data(), frames, static_cast<size_t>(buffer.channels),
                    static_cast<double>(buffer.sampleRate)};
    cutBand(in, out.samples.data(), p, info, out.samples.data());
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

AudioBuffer multibandDynamics(const AudioBuffer& buffer, const std::vector<MultibandBand>& bands, double amount,
                              const std::vector<double>& bandAmounts, MultibandInfo* info)
{
    constexpr int32_t kBlockSize = 128;

    if (info) {
        info->bandNames.clear();
        info->perBand.clear();
    }
    AudioBuffer out = buffer;
    const size_t frames = out.frames();
    const Frames audio{out.samples.data(), frames, frames > 0 ? static_cast<size_t>(out.channels) : 0,
                       static_cast<double>(out.sampleRate)};
    std::vector<double> env;
    for (size_t i = 0; i < bands.size(); ++i) {
        const MultibandBand& b = bands[i];
        const double a = (i < bandAmounts.size() ? bandAmounts[i] : 1.0) * amount;
        DeboomInfo bandInfo;
        if (a > 0) {
            const DeboomParams params{b.centreHz, b.q,         b.lowHz,      b.highHz,   a,
                                      b.attackMs, b.releaseMs, b.percentile, b.maxCutDb, kBlockSize};
            env.resize(frames);
            if (frames > 0)
                cutBand(audio, out.samples.data(), params, info ? &bandInfo : nullptr, env.data());
        }
        if (info) {
            info->bandNames.push_back(b.name);
            info->perBand.push_back(bandInfo);
        }
    }
    return out;
}

AudioBuffer multibandDynamics(const AudioBuffer& buffer, const std::vector<MultibandBand>& bands, double amount,
                              MultibandInfo* info)
{
    return multibandDynamics(buffer, bands, amount, std::vector<double>(bands.size(), 1.0), info);
}

}  // namespace mastering
