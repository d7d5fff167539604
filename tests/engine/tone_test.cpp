/*
 * Tests the tone stages eq, compress and saturate one at a time, each as a function from a buffer
 * and MasterSettings to a new buffer. The equaliser is compared sample for sample with a chain of
 * biquads built here, and its tilt is also measured as a level change on sine tones. Compressor
 * and saturator are fed constant signals, so the expected output follows from a closed formula.
 * Settings that switch a stage off must return the input unchanged.
 */
#include "filters.h"
#include "signals.h"
#include "tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace mastering;

namespace {

constexpr int kFs = 44100;

// Every tone gain off, no high-pass.
MasterSettings flatSettings()
{
    MasterSettings s;
    s.lowShelfDb = s.highShelfDb = s.tiltDb = s.presenceDb = s.extraPeakDb = s.highPassHz = 0;
    return s;
}

// RMS of channel 0 over the frames from `first` on.
double rmsFrom(const AudioBuffer& b, size_t first)
{
    // `first` must lie below frames(): at equality the division is 0/0 and the result is not a
    // number.
    double sum = 0;
    for (size_t f = first; f < b.frames(); ++f)
        sum += b.samples[f * b.channels] * b.samples[f * b.channels];
    return std::sqrt(sum / static_cast<double>(b.frames() - first));
}

AudioBuffer constant(double value, double seconds)
{
    // The silent buffer supplies the length, rate and channel layout; its samples are then
    // overwritten in all channels.
    AudioBuffer b = testsig::silence(seconds, kFs);
    for (double& v : b.samples)
        v = value;
    return b;
}

}  // namespace

TEST(Tone, EmptyBuffersPassThroughEveryStage)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = kFs;
    MasterSettings s = presetByName("club");
    // An amount of 0 would let compress return its input early, so full compression is set to take
    // the empty buffer through the real path.
    s.compAmount = 1;
    for (const AudioBuffer& out : {eq(empty, s), compress(empty, s), saturate(empty, s)}) {
        EXPECT_TRUE(out.samples.empty());
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.sampleRate, kFs);
    }
}

TEST(Eq, FlatSettingsLeaveSamplesUnchanged)
{
    const AudioBuffer in = testsig::music(0.5, kFs);
    EXPECT_EQ(eq(in, flatSettings()).samples, in.samples);
}

TEST(Eq, SectionsRunInOrderAndOnlyWhenSet)
{
    const double fs = kFs;
    // These designs restate the fixed frequencies and Q values of eq. Changing one there means
    // changing it here as well.
    const BiquadCoeffs hp = designButter2(true, fs, 30);
    const BiquadCoeffs low = designBiquad(LowShelf, fs, 100, 1.5, 0.707);
    const BiquadCoeffs high = designBiquad(HighShelf, fs, 10000, -1, 0.707);
    const BiquadCoeffs presence = designBiquad(Peaking, fs, 3000, 0.8, 0.9);
    const BiquadCoeffs extra = designBiquad(Peaking, fs, 300, -2.5, 1);
    // One tilt value drives two shelves with opposite gains at the same corner: a tilt of 2 gives
    // -2 dB below 700 Hz and +2 dB above.
    const BiquadCoeffs tiltLow = designBiquad(LowShelf, fs, 700, -2, 0.707);
    const BiquadCoeffs tiltHigh = designBiquad(HighShelf, fs, 700, 2, 0.707);

    struct Case {
        const char* name;
        std::function<void(MasterSettings&)> set;
        std::vector<BiquadCoeffs> sections;
    };
    const Case cases[] = {
        {"high-pass", [](MasterSettings& s) { s.highPassHz = 30; }, {hp}},
        {"low shelf", [](MasterSettings& s) { s.lowShelfDb = 1.5; }, {low}},
        {"high shelf", [](MasterSettings& s) { s.highShelfDb = -1; }, {high}},
        {"presence", [](MasterSettings& s) { s.presenceDb = 0.8; }, {presence}},
        {"extra peak", [](MasterSettings& s) { s.extraPeakDb = -2.5, s.extraPeakHz = 300; }, {extra}},
        {"extra peak frequency alone", [](MasterSettings& s) { s.extraPeakHz = 1000; }, {}},
        {"tilt pair", [](MasterSettings& s) { s.tiltDb = 2; }, {tiltLow, tiltHigh}},
        {"all, in order",
         [](MasterSettings& s) {
             s.highPassHz = 30, s.lowShelfDb = 1.5, s.highShelfDb = -1, s.presenceDb = 0.8;
             s.extraPeakDb = -2.5, s.extraPeakHz = 300, s.tiltDb = 2;
         },
         {hp, low, high, presence, extra, tiltLow, tiltHigh}},
    };
    const AudioBuffer in = testsig::music(0.5, kFs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterSettings s = flatSettings();
        c.set(s);
        AudioBuffer expected = in;
        // In exact arithmetic the order of linear filters would not matter, but rounding differs
        // with it, so the exact comparison below also checks the order. An empty section list, as
        // for the frequency without a gain, expects the input itself.
        for (const BiquadCoeffs& section : c.sections)
            applyBiquad(expected, section);
        EXPECT_EQ(eq(in, s).samples, expected.samples);
    }
}

TEST(Eq, TiltOfTwoDbPivotsAt700HzWithinHundredthDb)
{
    struct Case {
        double hz, expectedDb;
    };
    const Case cases[] = {{50, -2}, {700, 0}, {15000, 2}};
    MasterSettings s = flatSettings();
    s.tiltDb = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const AudioBuffer in = testsig::sine(c.hz, 0.5, 1.0, kFs);
        const AudioBuffer out = eq(in, s);
        // Measuring from the middle on leaves out the filters' start-up transient, which would
        // spoil a 0.01 dB tolerance.
        const size_t half = in.frames() / 2;  // whole periods at every test frequency
        EXPECT_NEAR(20 * std::log10(rmsFrom(out, half) / rmsFrom(in, half)), c.expectedDb, 0.01);
    }
}

TEST(Compress, AmountZeroReturnsInput)
{
    const AudioBuffer in = testsig::music(0.5, kFs);
    MasterSettings s;
    s.compAmount = 0;
    EXPECT_EQ(compress(in, s).samples, in.samples);
}

TEST(Compress, SteadyLevelFollowsGainCurveWithKnee)
{
    // Level relative to a -18 dB threshold in, gain out. Knee 9c + 3 dB wide, slope 1/(1 + 3 amount) - 1.
    struct Case {
        double character, amount, levelDb, gainDb;
    };
    // With knee width w, the gain inside the knee is slope x (level + w/2)^2 / (2w). For character
    // 0, w is 3, so level 1 gives -0.75 x 2.5^2 / 6 = -0.78125. Above the knee it is slope x
    // level. In the last case an unclamped character would widen the knee to 21 dB and give about
    // -7.504, which the tolerance would catch.
    const Case cases[] = {
        {0, 1, -10, 0},          // below the 3 dB knee
        {0, 1, -1, -0.03125},    // -0.75 x 0.5^2 / 6
        {0, 1, 1, -0.78125},     // -0.75 x 2.5^2 / 6
        {0, 1, 10, -7.5},        // 4:1 above the knee
        {1, 1, -7, 0},           // below the 12 dB knee
        {1, 1, -5, -0.03125},    // -0.75 x 1^2 / 24
        {1, 1, 5, -3.78125},     // -0.75 x 11^2 / 24
        {1, 1, 10, -7.5},
        {0.5, 0.5, 10, -6},      // 2.5:1
        {2, 1, 10, -7.5},        // character clamped to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "character " << c.character << " amount " << c.amount << " level "
                                        << c.levelDb);
        MasterSettings s;
        s.compThresholdDb = -18;
        s.character = c.character;
        s.compAmount = c.amount;
        const double in = std::pow(10.0, (s.compThresholdDb + c.levelDb) / 20);
        const AudioBuffer out = compress(constant(in, 1.0), s);
        // The last sample is read because by then the gain has settled on the constant input;
        // earlier ones may still show the attack. No make-up gain is expected, since levels below
        // the knee must come out at 0 dB.
        EXPECT_NEAR(20 * std::log10(out.samples.back() / in), c.gainDb, 1e-6);
    }
}

TEST(Saturate, FollowsTanhBlendAndKeepsFullScale)
{
    struct Case {
        double saturation, in, out, tolerance;
    };
    // The output is (1 - s) x + s tanh(d x) / tanh(d). The cases fit a drive d of 1 + 4s: 5 at
    // saturation 1 and 2.2 at 0.3. Dividing by tanh(d) keeps full scale at exactly 1, and zero or
    // negative saturation returns the sample untouched. A tolerance of 0 demands equality.
    const Case cases[] = {
        {1, 1.0, 1.0, 0},
        {1, -1.0, -1.0, 0},
        {1, 1e-4, 1e-4 * 5 / std::tanh(5.0), 1e-10},  // cubic term ~1e-7 relative
        {0.3, 0.5, 0.5 * 0.7 + 0.3 * std::tanh(1.1) / std::tanh(2.2), 1e-15},
        {0, 0.7, 0.7, 0},
        {-0.5, 0.7, 0.7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "saturation " << c.saturation << " sample " << c.in);
        MasterSettings s;
        s.saturation = c.saturation;
        AudioBuffer b = constant(c.in, 0.001);
        EXPECT_NEAR(saturate(b, s).samples[0], c.out, c.tolerance);
    }
}
