#include "signals.h"

#include <algorithm>
#include <cmath>

namespace testsig {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Small fast deterministic generator (xorshift32), uniform in [-1, 1).
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 0x9e3779b9u) {}
    double next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s * (2.0 / 4294967296.0) - 1.0;
    }
};

mastering::AudioBuffer make(size_t frames, int sampleRate, int channels)
{
    mastering::AudioBuffer b;
    b.channels = channels;
    b.sampleRate = sampleRate;
    b.samples.assign(frames * static_cast<size_t>(channels), 0.0);
    return b;
}

size_t framesOf(double seconds, int sampleRate)
{
    return static_cast<size_t>(std::llround(seconds * sampleRate));
}

}  // namespace

mastering::AudioBuffer sine(double freqHz, double amplitude, double seconds, int sampleRate, int channels)
{
    return sines({{freqHz, amplitude}}, seconds, sampleRate, channels);
}

std::vector<double> sineSum(const std::vector<Partial>& partials, size_t frames, int sampleRate)
{
    std::vector<double> x(frames, 0.0);
    for (size_t i = 0; i < frames; ++i)
        for (const Partial& p : partials)
            x[i] += p.amp * std::sin(2 * kPi * p.hz * static_cast<double>(i) / sampleRate + p.phase);
    return x;
}

mastering::AudioBuffer sines(const std::vector<Partial>& partials, double seconds, int sampleRate, int channels)
{
    auto b = make(framesOf(seconds, sampleRate), sampleRate, channels);
    const std::vector<double> x = sineSum(partials, b.frames(), sampleRate);
    for (size_t i = 0; i < x.size(); ++i)
        for (int c = 0; c < channels; ++c)
            b.samples[i * channels + c] = x[i];
    return b;
}

mastering::AudioBuffer noise(double amplitude, double seconds, int sampleRate, int channels, uint32_t seed)
{
    auto b = make(framesOf(seconds, sampleRate), sampleRate, channels);
    Rng rng(seed);
    for (double& v : b.samples)
        v = amplitude * rng.next();
    return b;
}

mastering::AudioBuffer silence(double seconds, int sampleRate, int channels)
{
    return make(framesOf(seconds, sampleRate), sampleRate, channels);
}

mastering::AudioBuffer impulse(size_t frames, size_t frame, double amplitude, int sampleRate, int channels)
{
    auto b = make(frames, sampleRate, channels);
    if (frame < frames)
        for (int c = 0; c < channels; ++c)
            b.samples[frame * channels + c] = amplitude;
    return b;
}

namespace {

// How loud each part of the band plays at a moment of the song; 1 is the plain band's level.
struct Parts {
    double kick = 1, bass = 1, pad = 1, hats = 1, clap = 0;
};

// A song in ten bars of 2.5 s: intro, verse, a build, the drop, a breakdown and an outro.
Parts arrangement(double t)
{
    const double bar = t / 2.5;
    const auto ramp = [bar](double from, double to) { return std::clamp((bar - from) / (to - from), 0.0, 1.0); };
    Parts p;
    if (bar < 2) {  // intro: pads, hats coming in
        p = { 0, 0, 3.0, 0.6 * ramp(0, 2), 0 };
    } else if (bar < 4) {  // verse
        p = { 0.6, 0.6, 2.6, 0.5, 0.45 };
    } else if (bar < 5) {  // build
        p = { 0, 0, 2.6 + 1.0 * ramp(4, 5), 0.5 + 0.5 * ramp(4, 5), 0.3 * ramp(4, 5) };
    } else if (bar < 8) {  // drop
        p = { 0.8, 1, 3.4, 1, 1 };
    } else if (bar < 9) {  // breakdown
        p = { 0, 0.5, 3.0, 0.3, 0 };
    } else {  // outro
        const double fade = 1 - ramp(9, 10);
        p = { 0, 0, 3.0 * fade, 0.3 * fade, 0 };
    }
    return p;
}

// The band: kick, sub bass, detuned pads, hats and a noise bed, each part at the level `arrange`
// gives it (all full when null), with claps on beats 2 and 4 where it asks for them.
mastering::AudioBuffer band(double seconds, int sampleRate, int channels, uint32_t seed, Parts (*arrange)(double))
{
    auto b = make(framesOf(seconds, sampleRate), sampleRate, channels);
    const size_t n = b.frames();
    const double fs = sampleRate;
    const double beat = 60.0 / 96.0;  // 96 BPM
    Rng rng(seed);
    Rng clapRng(seed ^ 0x5bd1e995u);
    // Chord roots cycle every bar; the pads play a minor triad, detuned left and right.
    const double roots[4] = {55.0, 43.65, 49.0, 41.2};
    double hpState[2] = {0, 0};
    double lpState[2] = {0, 0};
    double prevNoise[2] = {0, 0};
    double clapLp[2] = {0, 0};
    double clapHp[2] = {0, 0};
    double clapPrev[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const Parts parts = arrange != nullptr ? arrange(t) : Parts {};
        const double beatPos = std::fmod(t, beat);
        const int bar = static_cast<int>(t / (4 * beat)) % 4;
        const double root = roots[bar];

        // Kick: pitch-swept sine with a fast decay on every beat.
        const double kf = 45.0 + 90.0 * std::exp(-beatPos * 30.0);
        const double kick = 0.9 * std::sin(2 * kPi * kf * beatPos) * std::exp(-beatPos * 7.0);

        // Sub bass: the root an octave down, gated on the off-beat eighth.
        const double eighth = std::fmod(t, beat / 2);
        const double bassEnv = std::exp(-eighth * 3.0) * 0.35;
        const double bass = bassEnv * (std::sin(2 * kPi * root * t) + 0.3 * std::sin(2 * kPi * 2 * root * t));

        // Hats on sixteenths: short bursts of high-passed noise.
        const double six = std::fmod(t, beat / 4);
        const double hatEnv = std::exp(-six * 60.0) * 0.12;

        // Claps on beats 2 and 4: band-passed noise with a quick decay.
        const double clapPos = std::fmod(t + beat, 2 * beat);
        const double clapEnv = parts.clap > 0 ? parts.clap * 0.5 * std::exp(-clapPos * 22.0) : 0.0;

        const auto chord = [root, t](double detune) {
            double sum = 0;
            const double ratios[3] = {4.0, 4.0 * 1.1892, 4.0 * 1.4983};
            for (double r : ratios)
                sum += std::sin(2 * kPi * root * r * detune * t) + 0.25 * std::sin(2 * kPi * root * r * 2 * detune * t);
            return sum;
        };
        for (int c = 0; c < channels; ++c) {
            const double detune = (c == 0) ? 0.997 : 1.003;
            double pad = chord(detune);
            // The arranged song leaks each side's pad into the other, as a real mix's pads are
            // mostly shared by both sides.
            if (arrange != nullptr && channels == 2)
                pad = (pad + 0.7 * chord(c == 0 ? 1.003 : 0.997)) / 1.7;
            pad *= 0.05 * (0.8 + 0.2 * std::sin(2 * kPi * 0.25 * t + c));

            const double w = rng.next();
            const int k = c % 2;
            // First-order high-pass for the hats, low-pass for a soft noise bed.
            hpState[k] = 0.6 * (hpState[k] + w - prevNoise[k]);
            prevNoise[k] = w;
            lpState[k] += 0.05 * (w - lpState[k]);
            const double hats = hatEnv * hpState[k];
            const double bed = 0.03 * lpState[k];

            double sample = 0.55 * (parts.kick * kick + parts.bass * bass) + parts.pad * pad + parts.hats * hats + bed;
            if (clapEnv > 0) {
                const double cw = clapRng.next();
                clapLp[k] += 0.35 * (cw - clapLp[k]);
                clapHp[k] = 0.8 * (clapHp[k] + clapLp[k] - clapPrev[k]);
                clapPrev[k] = clapLp[k];
                sample += clapEnv * clapHp[k];
            }
            b.samples[i * channels + c] = sample;
        }
    }
    const double peak = samplePeak(b);
    if (peak > 0)
        for (double& v : b.samples)
            v *= 0.89 / peak;  // about -1 dBFS
    return b;
}

}  // namespace

mastering::AudioBuffer music(double seconds, int sampleRate, int channels, uint32_t seed)
{
    return band(seconds, sampleRate, channels, seed, nullptr);
}

mastering::AudioBuffer song(int sampleRate, uint32_t seed)
{
    return band(25.0, sampleRate, 2, seed, arrangement);
}

mastering::AudioBuffer stereoOf(const std::vector<double>& left, const std::vector<double>& right, int sampleRate)
{
    auto b = make(left.size(), sampleRate, 2);
    for (size_t i = 0; i < left.size(); ++i) {
        b.samples[2 * i] = left[i];
        b.samples[2 * i + 1] = right[i];
    }
    return b;
}

mastering::AudioBuffer monoOf(const std::vector<double>& x, int sampleRate)
{
    mastering::AudioBuffer b;
    b.channels = 1;
    b.sampleRate = sampleRate;
    b.samples = x;
    return b;
}

std::vector<double> channelOf(const mastering::AudioBuffer& b, int channel)
{
    std::vector<double> x(b.frames());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = b.samples[i * b.channels + channel];
    return x;
}

void gainDb(mastering::AudioBuffer& b, double db)
{
    const double g = std::pow(10.0, db / 20.0);
    for (double& v : b.samples)
        v *= g;
}

double samplePeak(const mastering::AudioBuffer& b)
{
    double p = 0;
    for (double v : b.samples)
        p = std::max(p, std::abs(v));
    return p;
}

bool allFinite(const std::vector<double>& x)
{
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

bool allFinite(const mastering::AudioBuffer& b)
{
    return allFinite(b.samples);
}

std::vector<Partial> randomPartials(int count, double loHz, double hiHz, double minAmp, double ampSpan,
                                    double phaseSpan, uint32_t seed)
{
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    std::vector<Partial> partials;
    for (int k = 0; k < count; ++k) {
        // Drawn in this order: frequency, amplitude, phase.
        const double hz = loHz + next() * (hiHz - loHz);
        const double amp = minAmp + ampSpan * next();
        partials.push_back({ hz, amp, phaseSpan * next() });
    }
    return partials;
}

}  // namespace testsig
