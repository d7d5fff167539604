#include "linear_eq.h"

#include "tone.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mastering;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Least-squares amplitude and phase of a sine at freqHz in frames [from, to) of channel 0.
void fitSine(const AudioBuffer& b, double freqHz, size_t from, size_t to, double& amplitude, double& phase)
{
    const size_t ch = static_cast<size_t>(b.channels);
    double sc = 0, cc = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * kPi * freqHz * static_cast<double>(i) / b.sampleRate;
        sc += b.samples[i * ch] * std::sin(w);
        cc += b.samples[i * ch] * std::cos(w);
    }
    const double n = static_cast<double>(to - from);
    amplitude = 2 * std::hypot(sc, cc) / n;
    phase = std::atan2(cc, sc);
}

}  // namespace

// With a flat EQ the design is a unit impulse at the centre tap (Hamming weight exactly 1 there).
TEST(EqLinearPhase, FlatSettingsReturnTheInput)
{
    MasterSettings flat;
    for (double seconds : {0.01, 1.0}) {  // 441 frames (shorter than the delay) and a long signal
        const AudioBuffer in = testsig::music(seconds, 44100);
        const AudioBuffer out = eqLinearPhase(in, flat);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        EXPECT_EQ(out.channels, in.channels);
        EXPECT_EQ(out.sampleRate, in.sampleRate);
        double worst = 0;
        for (size_t i = 0; i < in.samples.size(); ++i)
            worst = std::max(worst, std::fabs(out.samples[i] - in.samples[i]));
        EXPECT_LT(worst, 1e-12);
    }
}

// Same magnitude as eq at 1 kHz (within the FIR's design error), but no delay or phase shift.
TEST(EqLinearPhase, MatchesEqMagnitudeWithZeroPhase)
{
    MasterSettings s;
    s.presenceDb = 3;
    const AudioBuffer in = testsig::sine(1000, 0.5, 1, 48000, 1);
    const AudioBuffer linear = eqLinearPhase(in, s);
    const AudioBuffer minimum = eq(in, s);
    double aIn, pIn, aLin, pLin, aMin, pMin;
    fitSine(in, 1000, 12000, 36000, aIn, pIn);
    fitSine(linear, 1000, 12000, 36000, aLin, pLin);
    fitSine(minimum, 1000, 12000, 36000, aMin, pMin);
    EXPECT_NEAR(20 * std::log10(aLin / aMin), 0, 0.02);
    EXPECT_GT(20 * std::log10(aLin / aIn), 0.3);  // the skirt of the 3 kHz presence peak
    EXPECT_NEAR(pLin, pIn, 1e-3);
    EXPECT_GT(std::fabs(pMin - pIn), 0.01);
}

TEST(EqLinearPhase, IdenticalChannelsStayIdenticalAndMatchMono)
{
    const MasterSettings s = presetByName("trapsoul");
    const AudioBuffer mono = testsig::music(0.5, 44100, 1);
    AudioBuffer stereo;
    stereo.channels = 2;
    stereo.sampleRate = 44100;
    for (double v : mono.samples) {
        stereo.samples.push_back(v);
        stereo.samples.push_back(v);
    }
    const AudioBuffer m = eqLinearPhase(mono, s);
    const AudioBuffer st = eqLinearPhase(stereo, s);
    for (size_t i = 0; i < mono.samples.size(); ++i) {
        ASSERT_EQ(st.samples[2 * i], st.samples[2 * i + 1]);
        ASSERT_EQ(st.samples[2 * i], m.samples[i]);
    }
}

TEST(EqLinearPhase, EmptyBuffersPassThrough)
{
    AudioBuffer none;
    none.channels = 2;
    none.sampleRate = 44100;
    EXPECT_TRUE(eqLinearPhase(none, presetByName("club")).samples.empty());
    AudioBuffer noChannels;
    noChannels.samples = {0.5, 0.25};
    EXPECT_EQ(eqLinearPhase(noChannels, presetByName("club")).samples, noChannels.samples);
}
