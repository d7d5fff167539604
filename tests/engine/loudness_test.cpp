#include "loudness.h"

#include "resample.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace mastering;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEbuToleranceLu = 0.1;  // EBU Tech 3341 conformance tolerance

struct Segment {
    double levelDbfs;
    double seconds;
};

// Fills b with a stereo 1 kHz sine (both channels) through consecutive segments of the given peak levels.
// Reusing one buffer keeps long signals cheap to build.
void fillSteppedSine(AudioBuffer& b, const std::vector<Segment>& segments)
{
    constexpr int kRate = 48000;
    constexpr int kPeriod = kRate / 1000;  // whole samples per cycle: one cycle serves the whole signal
    double cycle[kPeriod];
    for (int k = 0; k < kPeriod; ++k)
        cycle[k] = std::sin(2 * kPi * k / kPeriod);
    b.channels = 2;
    b.sampleRate = kRate;
    size_t total = 0;
    for (const auto& s : segments)
        total += static_cast<size_t>(std::llround(s.seconds * kRate));
    b.samples.resize(2 * total);
    size_t i = 0;
    for (const auto& s : segments) {
        const double amp = std::pow(10.0, s.levelDbfs / 20);
        const size_t n = static_cast<size_t>(std::llround(s.seconds * kRate));
        for (size_t k = 0; k < n; ++k, ++i)
            b.samples[2 * i] = b.samples[2 * i + 1] = amp * cycle[i % kPeriod];
    }
}

AudioBuffer steppedSine(const std::vector<Segment>& segments)
{
    AudioBuffer b;
    fillSteppedSine(b, segments);
    return b;
}

std::vector<float> toFloat(const AudioBuffer& b)
{
    return std::vector<float>(b.samples.begin(), b.samples.end());
}

}  // namespace

TEST(IntegratedLoudness, EbuTech3341GeneratedCasesWithinTolerance)
{
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        double expected;
    };
    const Case cases[] = {
        {"case 4: both gates", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23},
        {"case 3: relative gate", {{-36, 10}, {-23, 60}, {-36, 10}}, -23},
        {"case 5: level steps", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23},
        {"case 1: -23 dBFS sine", {{-23, 20}}, -23},
        {"case 2: -33 dBFS sine", {{-33, 20}}, -33},
    };
    AudioBuffer signal;  // longest case first: the others reuse its memory
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fillSteppedSine(signal, c.segments);
        EXPECT_NEAR(integratedLoudness(signal), c.expected, kEbuToleranceLu);
    }
}

TEST(LoudnessRange, EbuTech3342GeneratedCasesWithinTolerance)
{
    // Tech 3342's stepped 1 kHz sines; the last two need its gates (the -50 dBFS parts fall under the relative
    // gate, which a plain percentile of every block above -70 LUFS would keep).
    constexpr double kTech3342ToleranceLu = 1;
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        double expected;
    };
    const Case cases[] = {
        {"case 4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
        {"case 3", {{-40, 20}, {-20, 20}}, 20},
        {"case 1", {{-20, 20}, {-30, 20}}, 10},
        {"case 2", {{-20, 20}, {-15, 20}}, 5},
    };
    AudioBuffer signal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fillSteppedSine(signal, c.segments);
        EXPECT_NEAR(loudnessRange(signal), c.expected, kTech3342ToleranceLu);
    }
}

TEST(LoudnessRange, UnmeasurableWithoutABlockAboveTheAbsoluteGate)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 44100;
    AudioBuffer quiet = testsig::noise(0.5, 6, 44100, 2);
    testsig::gainDb(quiet, -80);
    AudioBuffer shortNoise = testsig::noise(0.5, 2.5, 44100, 2);  // no whole 3 s block
    for (const AudioBuffer* b : {&empty, &quiet, &shortNoise})
        EXPECT_TRUE(std::isnan(loudnessRange(*b)));
    // A steady signal has a range of zero, which is a measurement.
    EXPECT_NEAR(loudnessRange(steppedSine({{-20, 3}})), 0, 0.1);
}

TEST(ShortTermLufs, ReadsSteadySineAfterTheWindowFills)
{
    const auto s = steppedSine({{-23, 10}});
    const auto series = shortTermLufs(s, 1.0);
    ASSERT_EQ(series.size(), 10u);
    // After 1 s the 3 s window holds 2 s of assumed silence: a third of the energy.
    EXPECT_NEAR(series[0], -23 + 10 * std::log10(1.0 / 3), kEbuToleranceLu);
    for (size_t k = 2; k < series.size(); ++k)
        EXPECT_NEAR(series[k], -23, kEbuToleranceLu) << k;
}

TEST(ShortTermLufs, HopRules)
{
    const auto b = testsig::noise(0.5, 0.01, 10000, 2);  // 100 frames
    struct Case {
        double hop;
        size_t values;
    };
    const Case cases[] = {
        {0.0, 100},   {1e-6, 100}, {-1.0, 100}, {std::numeric_limits<double>::quiet_NaN(), 100},
        {kInf, 100},  {-kInf, 100}, {0.00305, 4}, {5.0, 1}, {1e300, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hop);
        EXPECT_EQ(shortTermLufs(b, c.hop).size(), c.values);
    }
}

TEST(TruePeak, SineThatMissesItsCrestReadsNearFullScale)
{
    // fs/4 at 45 degrees: samples at +-0.7071 (-3.01 dBFS), crest of 1.0 between them.
    AudioBuffer b;
    b.channels = 2;
    b.sampleRate = 48000;
    for (int i = 0; i < 4800; ++i) {
        const double v = std::sin(kPi / 2 * i + kPi / 4);
        b.samples.insert(b.samples.end(), {v, v});
    }
    EXPECT_NEAR(20 * std::log10(testsig::samplePeak(b)), -3.01, 0.01);
    const double tp = truePeakDb(b);
    EXPECT_GE(tp, -0.4);  // EBU Tech 3341 true-peak tolerance +0.2 / -0.4 dB
    EXPECT_LE(tp, 0.2);
}

TEST(TruePeak, NeverBelowSamplePeak)
{
    for (int rate : {44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const auto b = testsig::noise(0.8, 0.5, rate, 2, 9);
        EXPECT_GE(truePeakDb(b), 20 * std::log10(testsig::samplePeak(b)));
    }
}

TEST(TruePeak, EqualsMaxOfFourTimesInterpolationOverChannelsAt48kHz)
{
    auto b = testsig::music(2.0, 48000, 2, 3);
    b.samples[1001] = std::numeric_limits<double>::quiet_NaN();  // a NaN never replaces the running peak
    double peak = 0;
    for (int c = 0; c < 2; ++c) {
        std::vector<double> x(b.frames());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = b.samples[i * 2 + c];
        for (double v : resamplePoly4x(x))
            if (std::fabs(v) > peak)
                peak = std::fabs(v);
    }
    EXPECT_NEAR(truePeakDb(b), 20 * std::log10(peak), 1e-12);
}

namespace {

// Cosine partials under a Gaussian envelope, all at their crest at time t0 (seconds): the signal's largest
// value is the sum of the amplitudes, reached at t0.
double burstAt(const std::vector<testsig::Partial>& partials, double t0, double t)
{
    constexpr double kWidthSeconds = 0.002;
    const double u = (t - t0) / kWidthSeconds;
    double v = 0;
    for (const auto& p : partials)
        v += p.amp * std::cos(2 * kPi * p.hz * (t - t0));
    return v * std::exp(-u * u);
}

AudioBuffer burstBuffer(const std::vector<testsig::Partial>& partials, double t0, int rate, size_t frames)
{
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = burstAt(partials, t0, static_cast<double>(i) / rate);
    return testsig::stereoOf(x, x, rate);
}

}  // namespace

// A crest that falls between samples, on a point of the 192 kHz grid: the true peak reads it, also where a
// 4x grid passes a tenth of a frame beside it (44.1 kHz) and with partials up to 0.79 of Nyquist.
TEST(TruePeak, ReadsACrestBetweenSamples)
{
    struct Case {
        int rate;
        double t0Frames;  // crest position in frames
    };
    // The grid starts on frame 0 and repeats every 147 frames at 44.1 and 88.2 kHz.
    for (const Case& c : {Case {44100, 14 * 147 + 5 * 147.0 / 640}, Case {48000, 2000.5}, Case {96000, 4000.5},
                          Case {88200, 28 * 147 + 3 * 147.0 / 320}}) {
        SCOPED_TRACE(c.rate);
        const double nyquist = c.rate / 2.0;
        const std::vector<testsig::Partial> partials = {
            {0.2 * nyquist, 0.2, 0}, {0.45 * nyquist, 0.2, 0}, {0.6 * nyquist, 0.2, 0},
            {0.7 * nyquist, 0.15, 0}, {0.79 * nyquist, 0.15, 0}};
        const AudioBuffer b = burstBuffer(partials, c.t0Frames / c.rate, c.rate, static_cast<size_t>(2 * c.t0Frames));
        EXPECT_LT(20 * std::log10(testsig::samplePeak(b)), -1.0);  // the samples miss the crest
        EXPECT_NEAR(truePeakDb(b), 20 * std::log10(0.9), 0.01);
    }
}

// Dense material: the true peak is the largest value of the signal itself sampled on the 192 kHz grid (and at
// the samples), computed here from the partials, not by interpolation.
TEST(TruePeak, DenseSignalReadsItsLargestValueOnThe192kHzGrid)
{
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        auto partials = testsig::randomPartials(40, 50, 0.78 * rate / 2, 0.02, 0.05, 2 * kPi, 12345);
        // Smooth ramps at both ends keep the interpolation away from the steps to the zeros beyond them.
        const size_t frames = static_cast<size_t>(rate) / 4;
        const double seconds = static_cast<double>(frames) / rate;
        constexpr double kRampSeconds = 0.04;
        auto at = [&](double t) {
            double v = 0;
            for (const auto& p : partials)
                v += p.amp * std::sin(2 * kPi * p.hz * t + p.phase);
            const double edge = std::min(t, seconds - t) / kRampSeconds;
            return edge >= 1 ? v : v * 0.5 * (1 - std::cos(kPi * std::max(edge, 0.0)));
        };
        std::vector<double> x(frames);
        for (size_t i = 0; i < frames; ++i)
            x[i] = at(static_cast<double>(i) / rate);
        double expected = 0;
        for (int64_t n = 0; n < static_cast<int64_t>(seconds * 192000); ++n)
            expected = std::max(expected, std::fabs(at(static_cast<double>(n) / 192000)));
        for (double v : x)
            expected = std::max(expected, std::fabs(v));
        const AudioBuffer b = testsig::stereoOf(x, x, rate);
        EXPECT_NEAR(truePeakDb(b), 20 * std::log10(expected), 0.005);
    }
}

TEST(Loudness, UnmeasurableInputs)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 48000;
    AudioBuffer noChannels = testsig::noise(0.5, 1, 48000, 2);
    noChannels.channels = 0;
    const auto zeros = testsig::silence(5, 48000, 2);
    const auto shortNoise = testsig::noise(0.9, 0.3, 48000, 2);
    AudioBuffer badRate = testsig::noise(0.5, 1, 48000, 2);
    badRate.sampleRate = 0;

    for (const AudioBuffer* b : {&empty, &noChannels, &badRate}) {
        EXPECT_EQ(integratedLoudness(*b), -kInf);
        EXPECT_TRUE(shortTermLufs(*b, 1.0).empty());
    }
    EXPECT_EQ(truePeakDb(empty), -180);
    EXPECT_EQ(truePeakDb(noChannels), -180);

    EXPECT_EQ(integratedLoudness(zeros), -kInf);
    const auto zeroSeries = shortTermLufs(zeros, 1.0);
    ASSERT_EQ(zeroSeries.size(), 5u);
    for (double v : zeroSeries)
        EXPECT_EQ(v, -kInf);
    EXPECT_EQ(truePeakDb(zeros), -180);

    // 300 ms has no complete 400 ms block; the short-term window reads it against 2.7 s of silence.
    EXPECT_EQ(integratedLoudness(shortNoise), -kInf);
    const auto series = shortTermLufs(shortNoise, 1.0);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_TRUE(std::isfinite(series[0]));
}

// Takes every byte of memory the process may still get: the address space is limited to what it uses, and
// what the allocator still hands out is held.
void exhaustMemory()
{
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
        std::_Exit(2);
    std::fclose(statm);
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit {used + (rlim_t {16} << 20), used + (rlim_t {16} << 20)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    // Large blocks first, then every small size, since the allocator keeps freed small blocks by size.
    for (size_t size = size_t {1} << 20; size > 4096; size /= 2)
        while (std::malloc(size) != nullptr) {
        }
    for (size_t size = 4096; size >= 1; --size)
        while (std::malloc(size) != nullptr) {
        }
    // The allocator asks the system for 1 MB or more at a time: what is left under that is taken too.
    for (size_t size = size_t {1} << 20; size >= 4096; size /= 2)
        while (::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
        }
}

TEST(Loudness, WantOfMemoryIsAMemoryErrorNotSilence)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process when memory runs out";
#else
    const auto music = testsig::noise(0.5, 3, 48000, 2);
    EXPECT_EXIT(
        {
            exhaustMemory();
            try {
                integratedLoudness(music);
            } catch (const std::bad_alloc&) {
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
#endif
}

TEST(Loudness, TrailingPartialFrameIsIgnored)
{
    auto b = testsig::noise(0.5, 1, 48000, 2);
    const double integrated = integratedLoudness(b);
    const double peak = truePeakDb(b);
    const auto series = shortTermLufs(b, 0.25);
    b.samples.push_back(10.0);  // half a frame, far louder than the rest
    EXPECT_EQ(integratedLoudness(b), integrated);
    EXPECT_EQ(truePeakDb(b), peak);
    EXPECT_EQ(shortTermLufs(b, 0.25), series);

    AudioBuffer tiny;
    tiny.channels = 2;
    tiny.sampleRate = 48000;
    tiny.samples = {0.1, 0.2, 0.3, 0.4, 10.0};
    EXPECT_EQ(shortTermLufs(tiny, 0).size(), 2u);
    EXPECT_LT(truePeakDb(tiny), 0);
}

TEST(Loudness, MonoReadsAbout3dBBelowTheSameSignalOnBothChannels)
{
    const auto stereo = testsig::noise(0.3, 4, 48000, 2, 4);
    AudioBuffer mono = stereo;
    mono.channels = 1;
    mono.samples.clear();
    for (size_t i = 0; i < stereo.frames(); ++i)
        mono.samples.push_back(stereo.samples[2 * i]);
    AudioBuffer dual = mono;
    dual.channels = 2;
    dual.samples.clear();
    for (double v : mono.samples)
        dual.samples.insert(dual.samples.end(), {v, v});
    EXPECT_NEAR(integratedLoudness(dual) - integratedLoudness(mono), 10 * std::log10(2.0), 0.01);
}

TEST(LoudnessMeter, UnpreparedOrUnusableMeterReadsFloor)
{
    const std::vector<float> frames(2 * 48000, 0.5f);
    LoudnessMeter never;
    never.addInterleaved(frames.data(), 48000);
    EXPECT_EQ(never.momentary(), -1e9);
    EXPECT_EQ(never.shortTerm(), -1e9);

    for (auto [channels, rate] : {std::pair {0, 48000}, std::pair {2, 0}, std::pair {-1, 48000}}) {
        LoudnessMeter m;
        m.prepare(channels, rate);
        EXPECT_EQ(m.channels, channels);
        EXPECT_EQ(m.sampleRate, rate);
        m.addInterleaved(frames.data(), 48000);
        EXPECT_EQ(m.momentary(), -1e9);
        EXPECT_EQ(m.shortTerm(), -1e9);
    }
}

TEST(LoudnessMeter, ReadsFedAudioAndStartsOverOnPrepare)
{
    LoudnessMeter m;
    m.prepare(2, 48000);
    EXPECT_EQ(m.momentary(), -1e9);  // prepared, nothing fed
    EXPECT_EQ(m.shortTerm(), -1e9);

    const auto silent = toFloat(testsig::silence(1, 48000, 2));
    m.addInterleaved(silent.data(), 48000);
    EXPECT_EQ(m.momentary(), -1e9);
    EXPECT_EQ(m.shortTerm(), -1e9);

    const auto tone = toFloat(steppedSine({{-23, 3}}));
    m.addInterleaved(nullptr, 1000);
    m.addInterleaved(tone.data(), 0);
    m.addInterleaved(tone.data(), -5);
    EXPECT_EQ(m.momentary(), -1e9);
    m.addInterleaved(tone.data(), 3 * 48000);
    EXPECT_NEAR(m.momentary(), -23, kEbuToleranceLu);
    EXPECT_NEAR(m.shortTerm(), -23, kEbuToleranceLu);

    m.prepare(2, 48000);
    EXPECT_EQ(m.momentary(), -1e9);
    EXPECT_EQ(m.shortTerm(), -1e9);
}
