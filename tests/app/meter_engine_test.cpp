/*
 * Feeds generated audio to a MeterEngine and checks what its readers get back: loudness history,
 * mid samples, goniometer points and the two correlation values. Each case makes its own engine,
 * in most tests calls prepare() with a channel count and rate, pushes blocks through pushAudio(),
 * then reads the rings through the copy calls. The copies hand out the newest entries, oldest
 * first, and return how many they wrote. Signals are chosen so that the expected readings can be
 * worked out by hand.
 */
#include "controller/MeterEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using LoudPoint = MeterEngine::LoudPoint;

constexpr double kPi = 3.14159265358979323846;
// A 1 kHz sine at -23 dBFS peak reads -26 LUFS in one channel and -23 LUFS in two (EBU R128).
constexpr double kSineAmplitude = 0.0707945784;   // 10^(-23/20)
constexpr double kMeterTolerance = 0.1;           // K-weighting is within 0.1 dB of flat at 1 kHz

// `amplitude` is the peak, not the RMS level. The phase is computed from the frame index in double
// precision for each sample, so no rounding error builds up over long signals.
std::vector<float> sine(double freq, double amplitude, int frames, double rate)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * freq * i / rate));
    return s;
}

// The seed fixes the sequence: a test gets the same samples on each run, and two different seeds
// give channels that are unrelated to each other.
std::vector<float> noise(int frames, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> s(static_cast<size_t>(frames));
    for (auto& v : s)
        v = dist(gen);
    return s;
}

// Feeds whole channels in blocks of `block` frames, as the player and the meters mode do.
void feed(MeterEngine& m, const std::vector<const std::vector<float>*>& chans, int block)
{
    // The first channel sets the length, so there must be at least one and the others must not be
    // shorter. `block` must be above zero or the loop would not advance.
    const int frames = static_cast<int>(chans[0]->size());
    std::vector<const float*> ptrs(chans.size());
    for (int start = 0; start < frames; start += block) {
        for (size_t c = 0; c < chans.size(); ++c)
            ptrs[c] = chans[c]->data() + start;
        // The last block carries only what is left: 8819 frames in blocks of 512 make 17 full
        // blocks and one of 115.
        m.pushAudio(ptrs.data(), static_cast<int>(ptrs.size()), std::min(block, frames - start));
    }
}

// Counts by copying into a buffer as large as the ring, so the result stops at kHistorySize
// however much was pushed.
int historyCount(const MeterEngine& m)
{
    std::vector<LoudPoint> out(MeterEngine::kHistorySize);
    return m.historyCopy(out.data(), static_cast<int>(out.size()));
}

// The newest point is the last one copied. An empty history is recorded as a failure but does not
// stop the test, since a gtest ASSERT cannot be used in a function that returns a value; the
// fallback avoids indexing at -1.
LoudPoint lastPoint(const MeterEngine& m)
{
    std::vector<LoudPoint> out(MeterEngine::kHistorySize);
    const int n = m.historyCopy(out.data(), static_cast<int>(out.size()));
    EXPECT_GT(n, 0);
    return n > 0 ? out[static_cast<size_t>(n - 1)] : LoudPoint { -120.0f, -120.0f };
}

TEST(MeterEngine, FreshEngineHasEmptyRingsAndFullCorrelation)
{
    auto m = std::make_unique<MeterEngine>();
    EXPECT_EQ(m->correlation.load(), 1.0f);
    EXPECT_EQ(m->meanCorrelation.load(), 1.0f);
    EXPECT_EQ(historyCount(*m), 0);
    MeterEngine::StereoPt pts[4];
    EXPECT_EQ(m->goniometerCopy(pts, 4), 0);
    // Filled with 5 so that the zeros checked below must have been written by spectrumCopy(),
    // which clears the part of the buffer it has no samples for.
    std::vector<float> spectrum(16, 5.0f);
    EXPECT_EQ(m->spectrumCopy(spectrum.data(), 16), 0);
    EXPECT_EQ(spectrum, std::vector<float>(16, 0.0f));
}

TEST(MeterEngine, UnpreparedEngineStepsAtDefaultRate)
{
    // Default: 44100 Hz, one history point per 2205 samples.
    auto m = std::make_unique<MeterEngine>();
    // Three full steps and one sample less than a fourth, so a count of 4 would show that a point
    // is written too early.
    const auto s = sine(1000.0, kSineAmplitude, 2205 * 3 + 2204, 44100.0);
    feed(*m, { &s, &s }, 512);
    EXPECT_EQ(historyCount(*m), 3);
}

TEST(MeterEngine, PrepareClampsChannelsAndRateAndStepsEvery50ms)
{
    struct Case {
        int channels;
        double rate;
        int step;             // samples per history point
        double expectedLufs;  // mono -23 dBFS sine as read by the prepared channel count
    };
    const Case cases[] = {
        { 2, 48000.0, 2400, -23.0 },  // mono input repeated into the second channel
        { 1, 48000.0, 2400, -26.0 },
        { 0, 48000.0, 2400, -26.0 },  // below 1 -> 1
        { -3, 32000.0, 1600, -26.0 },
        { 2, 0.0, 2205, -23.0 },      // 0 or below -> 44100
        { 2, -48000.0, 2205, -23.0 },
        { 2, std::numeric_limits<double>::quiet_NaN(), 2205, -23.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "channels " << c.channels << " rate " << c.rate);
        auto m = std::make_unique<MeterEngine>();
        m->prepare(c.channels, c.rate);
        // Twenty steps of 50 ms make a second, so this is the rate the engine should have settled
        // on: 2205 * 20 = 44100 for the rejected rates. The sine is made at that rate to keep it
        // at 1 kHz.
        const double rate = c.step * 20.0;
        const int points = 64;  // 3.2 s: past the short-term window
        // The extra step - 1 samples must not produce a 65th point. Only one channel is fed in
        // each case; an engine prepared for two reads it 3 dB louder because the copy doubles the
        // energy.
        const auto s = sine(1000.0, kSineAmplitude, c.step * points + c.step - 1, rate);
        feed(*m, { &s }, 512);
        EXPECT_EQ(historyCount(*m), points);
        const auto last = lastPoint(*m);
        EXPECT_NEAR(last.momentary, c.expectedLufs, kMeterTolerance);
        EXPECT_NEAR(last.shortTerm, c.expectedLufs, kMeterTolerance);
    }
}

TEST(MeterEngine, BlocksLargerThanTheScratchReachTheMeterWhole)
{
    auto m = std::make_unique<MeterEngine>();
    m->prepare(2, 48000.0);
    const auto s = sine(1000.0, kSineAmplitude, 48000 * 3 + 100, 48000.0);
    // The whole signal goes in as one block of 144100 frames. 144100 / 2400 gives 60 points, just
    // the 3 s that the short-term window needs.
    feed(*m, { &s, &s }, static_cast<int>(s.size()));
    EXPECT_EQ(historyCount(*m), static_cast<int>(s.size()) / 2400);
    const auto last = lastPoint(*m);
    EXPECT_NEAR(last.momentary, -23.0, kMeterTolerance);
    EXPECT_NEAR(last.shortTerm, -23.0, kMeterTolerance);
}

TEST(MeterEngine, HistoryCopyGivesNewestPointsOldestFirst)
{
    // 61 s of a sine rising 1 dB per second at a low rate: the history holds the last 60 s,
    // and its momentary loudness rises from point to point.
    const double rate = 8000.0;
    const int frames = static_cast<int>(rate * 61.0);
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        // The level climbs from -70 dB to -9 dB over the 61 s, so a point's loudness also tells
        // its age.
        s[static_cast<size_t>(i)] = static_cast<float>(std::pow(10.0, (-70.0 + t) / 20.0) * std::sin(2.0 * kPi * 500.0 * t));
    }
    auto m = std::make_unique<MeterEngine>();
    m->prepare(1, rate);
    EXPECT_EQ(historyCount(*m), 0);
    feed(*m, { &s }, 512);

    // Larger than the ring, so the returned count shows the ring's limit and not the buffer's.
    std::vector<LoudPoint> all(2000);
    ASSERT_EQ(m->historyCopy(all.data(), 2000), MeterEngine::kHistorySize);
    for (int k = 1; k < MeterEngine::kHistorySize; ++k)
        ASSERT_GE(all[static_cast<size_t>(k)].momentary, all[static_cast<size_t>(k - 1)].momentary - 0.01f) << k;
    // 61 s of points minus the 60 s kept: the oldest kept point is from about 1 s in.
    const auto newest = all[MeterEngine::kHistorySize - 1];
    EXPECT_NEAR(all.front().momentary, newest.momentary - 60.0f, 0.5f);

    LoudPoint five[5];
    ASSERT_EQ(m->historyCopy(five, 5), 5);
    for (int k = 0; k < 5; ++k) {
        // A short request gets the end of the history, not its start, and still in time order. The
        // values are plain copies, hence the exact comparison.
        EXPECT_EQ(five[k].momentary, all[static_cast<size_t>(MeterEngine::kHistorySize - 5 + k)].momentary);
        EXPECT_EQ(five[k].shortTerm, all[static_cast<size_t>(MeterEngine::kHistorySize - 5 + k)].shortTerm);
    }
    EXPECT_EQ(m->historyCopy(five, 0), 0);
    EXPECT_EQ(m->historyCopy(five, -1), 0);

    m->prepare(1, rate);
    EXPECT_EQ(historyCount(*m), 0);
}

TEST(MeterEngine, MidAndGoniometerRingsKeepNewestSamplesInOrder)
{
    const int frames = 10000;
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        // The samples are their own frame numbers, so a value read back names the frame it came
        // from. Mid is the half sum, (i - 2i) / 2 = -0.5i. Floats hold whole and half numbers of
        // this size exactly, which allows EXPECT_EQ.
        left[static_cast<size_t>(i)] = static_cast<float>(i);
        right[static_cast<size_t>(i)] = static_cast<float>(-2 * i);
    }
    auto m = std::make_unique<MeterEngine>();
    m->prepare(2, 44100.0);
    feed(*m, { &left, &right }, 480);

    std::vector<float> spectrum(16384, 7.0f);
    ASSERT_EQ(m->spectrumCopy(spectrum.data(), 16384), MeterEngine::kMidSize);
    for (int k = 0; k < MeterEngine::kMidSize; ++k)
        ASSERT_EQ(spectrum[static_cast<size_t>(k)], -0.5f * static_cast<float>(frames - MeterEngine::kMidSize + k)) << k;
    EXPECT_TRUE(std::all_of(spectrum.begin() + MeterEngine::kMidSize, spectrum.end(), [](float v) { return v == 0.0f; }));

    // Points at frames 3, 7, 11, ...: 2500 written, the last 2048 kept.
    std::vector<MeterEngine::StereoPt> pts(3000);
    ASSERT_EQ(m->goniometerCopy(pts.data(), 3000), MeterEngine::kGoniometerSize);
    for (int k = 0; k < MeterEngine::kGoniometerSize; ++k) {
        // Every fourth frame makes a point. The ring drops the first 2500 - 2048 = 452 of them, so
        // k = 0 is frame 4 * 452 + 3 = 1811 and the last is frame 9999.
        const int frame = 4 * (frames / 4 - MeterEngine::kGoniometerSize + k) + 3;
        ASSERT_EQ(pts[static_cast<size_t>(k)].left, static_cast<float>(frame)) << k;
        ASSERT_EQ(pts[static_cast<size_t>(k)].right, static_cast<float>(-2 * frame)) << k;
    }
    EXPECT_EQ(m->goniometerCopy(pts.data(), 3), 3);
    EXPECT_EQ(pts[2].left, static_cast<float>(frames - 1));
}

TEST(MeterEngine, CorrelationOfIdenticalInvertedUncorrelatedAndSilentChannels)
{
    const int frames = 44100;
    const auto a = noise(frames, 1);
    const auto b = noise(frames, 2);
    std::vector<float> inverted(a.size());
    std::transform(a.begin(), a.end(), inverted.begin(), [](float v) { return -v; });
    const std::vector<float> silence(frames, 0.0f);

    struct Case {
        const char* name;
        std::vector<const std::vector<float>*> channels;
        float expected;
        float tolerance;  // noise: about 1/sqrt(0.3 s of samples) of chance correlation
    };
    // The vectors hold pointers to the signals above, which must outlive the cases. 0.3 s is 13230
    // samples, a chance correlation of about 0.009, well under the 0.05 allowed. Silence has no
    // energy to divide by and must read exactly 0, with no tolerance.
    const Case cases[] = {
        { "identical", { &a, &a }, 1.0f, 1e-5f },
        { "mono", { &a }, 1.0f, 1e-5f },
        { "inverted", { &a, &inverted }, -1.0f, 1e-5f },
        { "uncorrelated", { &a, &b }, 0.0f, 0.05f },
        { "silence", { &silence, &silence }, 0.0f, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = std::make_unique<MeterEngine>();
        m->prepare(2, 44100.0);
        feed(*m, c.channels, 512);
        EXPECT_NEAR(m->correlation.load(), c.expected, c.tolerance);
        EXPECT_TRUE(std::isfinite(m->meanCorrelation.load()));
    }
}

TEST(MeterEngine, MeanCorrelationIsTheMeanOfBlockCorrelationsSincePrepare)
{
    const auto a = noise(44100, 3);
    std::vector<float> inverted(a.size());
    std::transform(a.begin(), a.end(), inverted.begin(), [](float v) { return -v; });

    auto m = std::make_unique<MeterEngine>();
    m->prepare(2, 44100.0);
    double sum = 0.0;
    int blocks = 0;
    // Stops after 44 whole blocks and leaves the last 100 samples out, so that each block has the
    // same length.
    for (int start = 0; start + 1000 <= 44100; start += 1000) {
        // Five blocks with equal channels alternate with five where the right one is inverted, so
        // the correlation keeps moving and a mean that merely followed the latest value would
        // fail.
        const float* ptrs[] = { a.data() + start, (blocks % 10 < 5 ? a.data() : inverted.data()) + start };
        m->pushAudio(ptrs, 2, 1000);
        sum += m->correlation.load();
        ++blocks;
        ASSERT_NEAR(m->meanCorrelation.load(), sum / blocks, 1e-6) << blocks;
    }
    EXPECT_LT(m->meanCorrelation.load(), 0.9f);

    m->prepare(2, 44100.0);
    EXPECT_EQ(m->correlation.load(), 1.0f);
    EXPECT_EQ(m->meanCorrelation.load(), 1.0f);
}

TEST(MeterEngine, BlocksWithoutChannelsOrSamplesChangeNothing)
{
    const auto a = noise(4096, 4);
    std::vector<float> inverted(a.size());
    std::transform(a.begin(), a.end(), inverted.begin(), [](float v) { return -v; });
    // Opposite channels, long enough for a history point at 2205 samples. If a rejected block were
    // processed after all, the correlation would leave 1 and the rings would no longer be empty.
    const float* ptrs[] = { a.data(), inverted.data() };
    struct Case {
        int channels;
        int samples;
    };
    const Case cases[] = { { 0, 4096 }, { -1, 4096 }, { 2, 0 }, { 2, -5 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.samples << " samples");
        auto m = std::make_unique<MeterEngine>();
        m->prepare(2, 44100.0);
        m->pushAudio(ptrs, c.channels, c.samples);
        EXPECT_EQ(m->correlation.load(), 1.0f);
        EXPECT_EQ(m->meanCorrelation.load(), 1.0f);
        EXPECT_EQ(historyCount(*m), 0);
        float spectrum[4];
        EXPECT_EQ(m->spectrumCopy(spectrum, 4), 0);
    }
}

}  // namespace
