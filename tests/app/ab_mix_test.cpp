#include "controller/PreviewPlayer.h"
#include "float_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Buffer = juce::AudioBuffer<float>;

Buffer make(int channels, int frames, const std::function<float(int, int)>& f)
{
    return apptest::makeBuffer(channels, frames, f);
}

Buffer filled(int channels, int frames, float value)
{
    return make(channels, frames, [value](int, int) { return value; });
}

TEST(MixAbBlock, CrossfadeRampsByStepAndStopsAtTarget)
{
    // a = 0 and b = 1 at unity gain: the output is the B weight itself.
    const auto a = filled(1, 1000, 0.0f);
    const auto b = filled(1, 1000, 1.0f);
    struct Case {
        float from, to, step;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0f / 441.0f },  // 10 ms at 44.1 kHz
        { 1.0f, 0.0f, 1.0f / 441.0f },
        { 0.2f, 0.5f, 0.07f },
        { 0.5f, 0.5f, 0.1f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " by " << c.step);
        Buffer out(1, 600);
        float mix = c.from;
        long long position = 0;
        zolt::mixAbBlock(a, b, 1.0f, 1.0f, c.step, c.to, mix, position, 1000, out, 0, 600);
        EXPECT_EQ(mix, c.to);
        EXPECT_EQ(position, 600);
        float previous = c.from;
        for (int j = 0; j < 600; ++j) {
            const float v = out.getSample(0, j);
            ASSERT_LE(std::abs(v - previous), c.step * 1.0001f) << j;
            ASSERT_GE((v - c.to) * (c.from - c.to), -1e-6f) << "past the target at " << j;
            ASSERT_GE((v - previous) * (c.to - c.from), -1e-6f) << "moving away at " << j;
            previous = v;
        }
        const int rampFrames = static_cast<int>(std::ceil(std::abs(c.to - c.from) / c.step));
        EXPECT_EQ(out.getSample(0, std::min(599, rampFrames + 1)), c.to);
    }
}

TEST(MixAbBlock, WeighsSidesByGainsAndMix)
{
    const auto a = filled(1, 8, 0.5f);
    const auto b = filled(1, 8, 0.25f);
    Buffer out(1, 8);
    float mix = 0.75f;
    long long position = 0;
    zolt::mixAbBlock(a, b, 2.0f, 4.0f, 0.0f, 0.75f, mix, position, 8, out, 0, 8);
    // 0.25 x 4 x 0.75 + 0.25 x 0.5 x 2
    for (int j = 0; j < 8; ++j)
        EXPECT_FLOAT_EQ(out.getSample(0, j), 1.0f);
}

TEST(MixAbBlock, PositionWrapsAtLength)
{
    const auto ramp = make(1, 10, [](int, int i) { return static_cast<float>(i); });
    struct Case {
        long long startPosition;
        int n;
        std::vector<float> expected;
        long long endPosition;
    };
    const Case cases[] = {
        { 7, 8, { 7, 8, 9, 0, 1, 2, 3, 4 }, 5 },
        { 10, 3, { 0, 1, 2 }, 3 },          // a seek to the end plays sample 0 next
        { 0, 10, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 10 },  // stored back equal to length
        { 25, 2, { 0, 1 }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.startPosition);
        Buffer out(1, c.n);
        float mix = 0.0f;
        long long position = c.startPosition;
        zolt::mixAbBlock(ramp, ramp, 1.0f, 1.0f, 0.01f, 0.0f, mix, position, 10, out, 0, c.n);
        std::vector<float> got(out.getReadPointer(0), out.getReadPointer(0) + c.n);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(position, c.endPosition);
    }
}

TEST(MixAbBlock, OutputChannelsBeyondASideRepeatItsLastChannel)
{
    const auto monoA = make(1, 4, [](int, int) { return 1.0f; });
    const auto stereoB = make(2, 4, [](int c, int) { return 10.0f * static_cast<float>(c + 1); });
    struct Case {
        float mix;
        std::vector<float> perChannel;
    };
    const Case cases[] = { { 0.0f, { 1.0f, 1.0f, 1.0f } }, { 1.0f, { 10.0f, 20.0f, 20.0f } } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mix " << c.mix);
        Buffer out(3, 4);
        float mix = c.mix;
        long long position = 0;
        zolt::mixAbBlock(monoA, stereoB, 1.0f, 1.0f, 0.1f, c.mix, mix, position, 4, out, 0, 4);
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                ASSERT_EQ(out.getSample(k, j), c.perChannel[static_cast<size_t>(k)]) << "channel " << k;
    }
}

TEST(MixAbBlock, NothingToPlayLeavesSilenceInTheRangeAndStateUnchanged)
{
    const auto side = filled(2, 16, 0.5f);
    const Buffer none;
    struct Case {
        const char* name;
        const Buffer* a;
        const Buffer* b;
        long long length;
    };
    const Case cases[] = {
        { "length 0", &side, &side, 0 },
        { "negative length", &side, &side, -4 },
        { "a without channels", &none, &side, 16 },
        { "b without channels", &side, &none, 16 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = filled(2, 12, 7.0f);
        float mix = 0.3f;
        long long position = 5;
        zolt::mixAbBlock(*c.a, *c.b, 1.0f, 1.0f, 0.1f, 1.0f, mix, position, c.length, out, 4, 6);
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 12; ++j)
                ASSERT_EQ(out.getSample(k, j), j >= 4 && j < 10 ? 0.0f : 7.0f) << k << ", " << j;
        EXPECT_EQ(mix, 0.3f);
        EXPECT_EQ(position, 5);
    }

    Buffer noOutput;
    float mix = 0.3f;
    long long position = 5;
    zolt::mixAbBlock(side, side, 1.0f, 1.0f, 0.1f, 1.0f, mix, position, 16, noOutput, 0, 6);
    EXPECT_EQ(mix, 0.3f);
    EXPECT_EQ(position, 5);
}

TEST(MixAbBlock, NeverWritesOrReadsOutsideTheBuffers)
{
    // A range running past out's end is cut at the end; a length beyond the sides wraps at
    // the shorter side.
    const auto a = make(1, 6, [](int, int i) { return static_cast<float>(i); });
    const auto b = make(1, 4, [](int, int i) { return static_cast<float>(i); });
    Buffer out(1, 8);
    out.clear();
    float mix = 0.0f;
    long long position = 2;
    zolt::mixAbBlock(a, b, 1.0f, 1.0f, 0.0f, 0.0f, mix, position, 100, out, 3, 50);
    const std::vector<float> expected = { 0, 0, 0, 2, 3, 0, 1, 2 };
    EXPECT_EQ(std::vector<float>(out.getReadPointer(0), out.getReadPointer(0) + 8), expected);
    EXPECT_EQ(position, 3);

    position = 2;
    zolt::mixAbBlock(a, b, 1.0f, 1.0f, 0.0f, 0.0f, mix, position, 4, out, 8, 4);
    zolt::mixAbBlock(a, b, 1.0f, 1.0f, 0.0f, 0.0f, mix, position, 4, out, -1, 4);
    EXPECT_EQ(position, 2);
}

// Matched sides go to the device at one trim: the quieter side is lifted as far as its own peak allows,
// the louder side is lowered only by the rest of the gap, and neither goes over full scale.
TEST(AbOutputTrim, LiftsTheQuieterSideToItsHeadroomAndLowersTheLouderByTheRest)
{
    const auto db = [](double v) { return static_cast<float>(std::pow(10.0, v / 20.0)); };
    struct Case {
        const char* name;
        float gainA, gainB, peakA, peakB;
        double trimDb;  // what both sides get on the way to the device
    };
    const Case cases[] = {
        // A 22 dB under its master with peaks at -12 dBFS: A up 12 dB, B down the other 10.
        { "source far under its master", db(22), 1.0f, db(-12), db(-1), -10.0 },
        // Room enough for the whole gap: A up 6 dB, the master at its own level.
        { "source with headroom to spare", db(6), 1.0f, db(-12), db(-1), 0.0 },
        // No headroom at all: the master takes the whole gap, as before.
        { "source at full scale", db(6), 1.0f, 1.0f, db(-1), -6.0 },
        // A side already over full scale is not lifted, and not lowered for it either.
        { "source over full scale", db(6), 1.0f, 1.5f, db(-1), -6.0 },
        // The source louder than the master: the master is the quieter side and takes its 1 dB.
        { "source over its master", db(-3), 1.0f, 1.0f, db(-1), 1.0 },
        // A silent side has all the headroom there is.
        { "silent source", db(10), 1.0f, 0.0f, db(-1), 0.0 },
        { "equal gains", 1.0f, 1.0f, 0.5f, 0.5f, 0.0 },
        // Gains that are no gains count as unity.
        { "no gains", 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float trim = zolt::abOutputTrim(c.gainA, c.gainB, c.peakA, c.peakB);
        EXPECT_NEAR(20.0 * std::log10(trim), c.trimDb, 0.001);
        const auto usable = [](float g) { return std::isfinite(g) && g > 0.0f ? g : 1.0f; };
        // What the device gets: the lifted side up to full scale at most, unless it held more already.
        EXPECT_LE(usable(c.gainA) * trim * c.peakA, std::max(1.0f, c.peakA));
        EXPECT_LE(usable(c.gainB) * trim * c.peakB, std::max(1.0f, c.peakB));
    }
}

TEST(AbOutputTrim, SamplePeakIsTheLargestMagnitudeOfAnyChannel)
{
    EXPECT_EQ(zolt::samplePeak(make(2, 5, [](int c, int i) { return c == 1 && i == 3 ? -0.7f : 0.2f; })), 0.7f);
    EXPECT_EQ(zolt::samplePeak(Buffer()), 0.0f);
}

}  // namespace
