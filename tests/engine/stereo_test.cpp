/*
 * Checks the stereo stages against results worked out independently: closed-form filter responses,
 * a plain all-pass recursion, hand-computed echo taps and fixed tables. Test signals are
 * interleaved left/right buffers, reasoned about as mid (L + R) / 2 and side (L - R) / 2. Settings
 * become per-band side gains and crossovers, the processing stages turn one buffer into another,
 * and the analysis reduces a buffer to correlations, a verdict and finally a JSON line. The master
 * analysis expects the stage's output together with the settings that produced it. The tests share
 * no buffers; the process locale is the one global state touched, and it is put back.
 */
#include "stereo.h"

#include "filters.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <complex>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace mastering;
using testsig::channelOf;
using testsig::sines;
using testsig::stereoOf;

namespace {

// NaN compares unequal to everything, itself included, so results are tested with std::isnan, and
// a threshold test such as x < 0.2 is false for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Frequency response of one section at freqHz.
std::complex<double> response(const BiquadCoeffs& c, double freqHz, int sampleRate)
{
    // z1 is a delay of one sample at this frequency: 1 at 0 Hz, -1 at half the sample rate. The
    // coefficients are taken as normalised, with a leading 1 in the denominator and a1, a2 added
    // rather than subtracted.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * freqHz / sampleRate);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

// RMS of a channel over frames startFrame .. endFrame - 1.
double rmsBetween(const AudioBuffer& b, int ch, size_t startFrame, size_t endFrame)
{
    // The range must hold at least one frame, since an empty one divides zero by zero. To measure
    // a tone exactly it should also span whole periods.
    double sum = 0;
    size_t count = 0;
    for (size_t f = startFrame; f < endFrame; ++f, ++count)
        sum += b.samples[f * b.channels + ch] * b.samples[f * b.channels + ch];
    return std::sqrt(sum / count);
}

}  // namespace

// Pins the curve from the width knob to three side gains. The low gain stays 0. Up to 0.5 the mid
// and high gains are both width + 0.5; above it they part, mid rising by 0.8 and high by 2 per
// unit of width. Width 0.75 gives 1 + 0.8 x 0.25 = 1.2 and 1 + 2 x 0.25 = 1.5.
TEST(WidthMacro, TableOfSideGains)
{
    struct Case {
        double width, low, mid, high;
    };
    // Widths 1.5 and -1 show that the input is not clamped: the straight lines simply go on, even
    // to negative gains, which flip the side's polarity.
    const Case cases[] = {{0, 0, 0.5, 0.5}, {0.25, 0, 0.75, 0.75}, {0.5, 0, 1, 1}, {0.75, 0, 1.2, 1.5},
                          {1, 0, 1.4, 2}, {1.5, 0, 1.8, 3}, {-1, 0, -0.5, -0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // -9 is no expected gain, so an output the function fails to write shows up as a mismatch.
        double low = -9, mid = -9, high = -9;
        widthMacroToBands(c.width, low, mid, high);
        EXPECT_EQ(low, c.low);
        EXPECT_NEAR(mid, c.mid, 1e-15);
        EXPECT_NEAR(high, c.high, 1e-15);
    }
    // The low gain does not depend on the width, so it is still 0 when the width is NaN, while the
    // other two carry the NaN on to the caller.
    double low = -9, mid = 0, high = 0;
    widthMacroToBands(kNaN, low, mid, high);
    EXPECT_EQ(low, 0);
    EXPECT_TRUE(std::isnan(mid) && std::isnan(high));
}

// Anything but two channels has no mid and side, so the stages must hand it back sample for
// sample, and the analysis must report full correlation, zero width and the harmless verdict
// instead of failing.
TEST(StereoStages, NonStereoBuffersPassThroughUnchanged)
{
    MasterSettings wide;
    wide.width = 1;
    for (int channels : {1, 3, 6}) {
        SCOPED_TRACE(channels);
        AudioBuffer in = testsig::noise(0.5, 0.05, 44100, channels, 3);
        in.samples.push_back(0.25);  // a partial trailing frame is kept as well
        for (const AudioBuffer& out :
             {stereo(in, wide), granularMs(in, 0, 2, 3, 120, 2500), spatialDepth(in, 1, 300)}) {
            EXPECT_EQ(out.channels, in.channels);
            EXPECT_EQ(out.sampleRate, in.sampleRate);
            EXPECT_EQ(out.samples, in.samples);
        }
        // Exact equality is meant here: 1 is the fixed answer for a buffer without a stereo pair,
        // not a measured value that could be off by rounding.
        EXPECT_EQ(stereoCorrelation(in), 1);
        EXPECT_EQ(stereoBandCorr(in, 44100, 0, 120), 1);
        const StereoField f = analyzeStereo(in, 120, 2500);
        EXPECT_EQ(f.correlation, 1);
        EXPECT_EQ(f.lowCorr, 1);
        EXPECT_EQ(f.midCorr, 1);
        EXPECT_EQ(f.highCorr, 1);
        EXPECT_EQ(f.widthPct, 0);
        EXPECT_EQ(f.verdict, "MONO SAFE");
    }
}

// With stereo input a lone trailing sample is dropped, unlike the other channel counts, where the
// buffer comes back with its partial frame. No frames at all must give an empty stereo buffer and
// count as mono safe.
TEST(StereoStages, EmptyAndOddStereoBuffers)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 48000;
    for (const AudioBuffer& out : {stereo(empty, MasterSettings{}), spatialDepth(empty, 1, 300)}) {
        EXPECT_EQ(out.channels, 2);
        EXPECT_TRUE(out.samples.empty());
    }
    EXPECT_EQ(analyzeStereo(empty, 120, 2500).verdict, "MONO SAFE");

    AudioBuffer odd = testsig::noise(0.5, 0.01, 48000, 2, 5);
    odd.samples.push_back(0.9);
    // The size before the extra sample was pushed, which is the length of the whole frames.
    const size_t even = odd.samples.size() - 1;
    for (const AudioBuffer& out : {stereo(odd, MasterSettings{}), granularMs(odd, 1, 1, 1, 120, 2500),
                                   spatialDepth(odd, 0.5, 300)}) {
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.sampleRate, 48000);
        EXPECT_EQ(out.samples.size(), even);
    }
}

// Equal channels have a side of exactly zero, so no gain can bring anything in. The mid (x + x) x
// 0.5 is exactly x in binary floating point, which is why the samples are compared without a
// tolerance.
TEST(StereoStages, IdenticalChannelsUnchangedWhateverTheGains)
{
    const AudioBuffer in = testsig::music(0.5, 44100, 1);
    const AudioBuffer dual = stereoOf(in.samples, in.samples, 44100);
    for (const double gains : {0.0, 1.0, 2.5}) {
        SCOPED_TRACE(gains);
        MasterSettings s;
        s.widthByBand = true;
        s.sideGainLow = s.sideGainMid = s.sideGainHigh = gains;
        EXPECT_EQ(stereo(dual, s).samples, dual.samples);
    }
}

TEST(StereoStages, UnitGainsReturnInputAndMidIsUntouched)
{
    const AudioBuffer in = testsig::noise(0.8, 0.5, 44100, 2, 11);
    // With all gains at 1 the three bands must add up to the original side again. That holds only
    // if each band is split off by subtraction from what is left, so that whatever one filter
    // loses stays in the next band.
    const AudioBuffer same = granularMs(in, 1, 1, 1, 120, 2500);
    ASSERT_EQ(same.samples.size(), in.samples.size());
    for (size_t i = 0; i < in.samples.size(); ++i)
        ASSERT_NEAR(same.samples[i], in.samples[i], 1e-12) << i;

    // Uneven gains change the side alone. Left is mid + side and right is mid - side, so the side
    // cancels in their sum and the output's mid must match the input's on every frame.
    const AudioBuffer wide = granularMs(in, 0.3, 1.7, 2.2, 150, 3000);
    for (size_t f = 0; f < in.frames(); ++f) {
        const double midIn = (in.samples[2 * f] + in.samples[2 * f + 1]) * 0.5;
        const double midOut = (wide.samples[2 * f] + wide.samples[2 * f + 1]) * 0.5;
        ASSERT_NEAR(midOut, midIn, 1e-12) << f;
    }
}

// Ties the settings to the band gains and crossovers they stand for. The comparisons are exact
// because both sides should run the same arithmetic, so even a small difference means another gain
// or frequency was chosen.
TEST(StereoStages, SettingsChooseGainsAndCrossovers)
{
    const AudioBuffer in = testsig::noise(0.5, 0.3, 48000, 2, 2);

    MasterSettings macro;
    macro.width = 1;
    EXPECT_EQ(stereo(in, macro).samples, granularMs(in, 0, 1.4, 2, 120, 2500).samples);

    MasterSettings perBand;
    perBand.width = 1;  // ignored when per band
    perBand.widthByBand = true;
    perBand.sideGainLow = 0.5;
    perBand.sideGainMid = 0.8;
    perBand.sideGainHigh = 1.3;
    perBand.stereoLowCrossoverHz = 200;
    perBand.stereoHighCrossoverHz = 4000;
    EXPECT_EQ(stereo(in, perBand).samples, granularMs(in, 0.5, 0.8, 1.3, 200, 4000).samples);

    // Zero and negative crossovers mean "not set" and must give the same result as default
    // settings.
    MasterSettings unset;
    unset.stereoLowCrossoverHz = 0;
    unset.stereoHighCrossoverHz = -5;
    EXPECT_EQ(stereo(in, unset).samples, stereo(in, MasterSettings{}).samples);
}

TEST(StereoStages, SideGainFollowsTheCrossoverResponse)
{
    // Side-only tones, measured over whole periods a half second away from both ends (the zero-phase split
    // settles towards either end). The low band is the side's zero-phase
    // low-pass H1 = |B1|^2 at the low crossover (B1 the Butterworth section), the mid band the same H2 of the
    // remainder, the high band what is left: side gain = gLow H1 + gMid H2 (1 - H1) + gHigh (1 - H2)(1 - H1).
    constexpr int kRate = 44100;
    // Half a second is 22050 frames. Cut from both ends of the two-second tone it leaves exactly
    // one second, which holds whole periods of each listed frequency, as they are all whole
    // numbers of hertz.
    constexpr size_t kSettle = kRate / 2;
    const BiquadCoeffs lowSection = designButter2(false, kRate, 120);
    const BiquadCoeffs highSection = designButter2(false, kRate, 2500);
    struct Case {
        double freq, width;
    };
    // The tones lie well below, between and above the two crossovers. At 300 Hz with width 0 the
    // mid and high gains are both 0.5, so H2 drops out and the side gain is 0.5 (1 - H1); H1 is
    // about 0.025 there, giving roughly 0.49.
    const Case cases[] = {{10, 0.5}, {50, 0.5}, {300, 0.5}, {1000, 1}, {300, 0}, {10000, 0.5}, {10000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz, width " << c.width);
        const std::vector<double> x = sines({{c.freq, 0.5, 0}}, 2.0, kRate, 1).samples;
        std::vector<double> inverted(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            inverted[i] = -x[i];
        // Right is the negative of left, so the mid is zero and the side is the tone itself. Each
        // output channel then shows the side gain directly.
        const AudioBuffer in = stereoOf(x, inverted, kRate);
        const size_t settled = in.frames() - kSettle;
        MasterSettings s;
        s.width = c.width;
        const AudioBuffer out = stereo(in, s);

        double gLow, gMid, gHigh;
        widthMacroToBands(c.width, gLow, gMid, gHigh);
        // std::norm is the squared magnitude, which is what a filter run forwards and backwards
        // applies. At the crossover itself a Butterworth section has |B|^2 = 0.5, so half the
        // amplitude goes to each side of the split.
        const double h1 = std::norm(response(lowSection, c.freq, kRate));
        const double h2 = std::norm(response(highSection, c.freq, kRate));
        // An RMS ratio carries no sign, hence the absolute value.
        const double expected = std::abs(gLow * h1 + gMid * h2 * (1.0 - h1) + gHigh * (1.0 - h2) * (1.0 - h1));
        const double inRms = rmsBetween(in, 0, kSettle, settled);
        EXPECT_NEAR(rmsBetween(out, 0, kSettle, settled) / inRms, expected, 2e-3);
        EXPECT_NEAR(rmsBetween(out, 1, kSettle, settled) / inRms, expected, 2e-3);
    }
}

// Crossfading bands with different phase can make the sum louder than any of its parts. This sweep
// checks that with gains up to 1 the side is not raised noticeably at any frequency on the grid.
TEST(StereoStages, SideResponseFromAnImpulseNeverRisesAndMakesTheBassMono)
{
    // A side impulse in the middle of two seconds, so that both tails have died out before the edges; the side's
    // magnitude response is the spectrum of what comes out, on a log grid from 10 Hz to 20 kHz.
    constexpr int kRate = 44100;
    constexpr size_t kFrames = 2 * kRate;
    constexpr double kMaxRiseDb = 0.05;
    constexpr double kBassCutDb = -12;
    std::vector<double> left(kFrames, 0.0), right(kFrames, 0.0);
    left[kFrames / 2] = 0.5;
    right[kFrames / 2] = -0.5;
    const AudioBuffer in = stereoOf(left, right, kRate);
    // One bin of a Fourier transform at a free frequency: turn advances by one sample's phase per
    // step. The impulse's position only affects the phase, which std::abs drops. Its side is (0.5
    // - (-0.5)) / 2 = 0.5, so dividing by 0.5 puts an unchanged side at 0 dB.
    auto sideDb = [&](const AudioBuffer& out, double freq) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * freq / kRate);
        std::complex<double> sum = 0, turn = 1;
        for (size_t i = 0; i < kFrames; ++i, turn *= step)
            sum += (out.samples[2 * i] - out.samples[2 * i + 1]) * 0.5 * turn;
        return 20 * std::log10(std::abs(sum) / 0.5);
    };
    std::vector<double> grid;
    // Steps of 3 % give about 258 points, and each one sums over every frame for every case, so a
    // finer grid or a longer buffer makes this test noticeably slower.
    for (double f = 10; f <= 20000; f *= 1.03)
        grid.push_back(f);

    struct Case {
        double low, mid, high, lowHz, highHz;
    };
    const Case cases[] = {
        {0, 1, 1, 120, 2500},    {0, 1, 1, 40, 800},     {0, 1, 1, 300, 6000}, {1, 0, 1, 120, 2500},
        {0, 0.5, 1, 120, 2500},  {1, 1, 0, 120, 2500},   {0.3, 1, 0.2, 60, 1500}, {0, 0, 1, 120, 2500},
        {1, 0.7, 0.9, 200, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gains " << c.low << ", " << c.mid << ", " << c.high << " at " << c.lowHz
                                        << " and " << c.highHz << " Hz");
        const AudioBuffer out = granularMs(in, c.low, c.mid, c.high, c.lowHz, c.highHz);
        for (double f : grid)
            ASSERT_LE(sideDb(out, f), kMaxRiseDb) << f << " Hz";
        // Only the cases that remove just the low band have a known cut. An octave under the
        // crossover H1 = 1 / (1 + 1/16), about 0.94, so about 0.06 of the side is left, near -24.6
        // dB and well below the limit.
        if (c.low == 0 && c.mid == 1 && c.high == 1)
            EXPECT_LE(sideDb(out, c.lowHz / 2), kBassCutDb);
    }

    // Unit gains return the input to rounding, whatever the crossovers.
    for (const auto& [lowHz, highHz] : {std::pair{120.0, 2500.0}, std::pair{40.0, 800.0}}) {
        const AudioBuffer same = granularMs(in, 1, 1, 1, lowHz, highHz);
        ASSERT_EQ(same.samples.size(), in.samples.size());
        for (size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_NEAR(same.samples[i], in.samples[i], 1e-15) << i;
    }
}

// At these rates half the sample rate is 4000 or 5512.5 Hz, so the 6000 Hz crossover cannot be
// realised as given. The stages must still keep the size and give bounded, finite samples.
TEST(StereoStages, LowSampleRatesWithCrossoverAboveNyquistStayFinite)
{
    for (int rate : {8000, 11025}) {
        SCOPED_TRACE(rate);
        const AudioBuffer in = testsig::noise(0.9, 0.5, rate, 2, 4);
        MasterSettings s;
        s.width = 1;
        s.stereoLowCrossoverHz = 150;
        s.stereoHighCrossoverHz = 6000;  // above half the sample rate
        const AudioBuffer depth = spatialDepth(in, 1, 5000);
        for (const AudioBuffer& out : {stereo(in, s), stereo(in, MasterSettings{}), depth}) {
            ASSERT_EQ(out.samples.size(), in.samples.size());
            for (double v : out.samples)
                ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 10);
        }
        const StereoField f = analyzeStereo(in, 120, 2500);
        // The tiny allowance over 1 is for rounding; a correlation cannot exceed 1 in magnitude
        // mathematically.
        for (double v : {f.correlation, f.lowCorr, f.midCorr, f.highCorr})
            EXPECT_TRUE(std::isfinite(v) && std::abs(v) <= 1 + 1e-12);
        // 3900 Hz is still below half of 8000, so this band exists at both rates.
        EXPECT_TRUE(std::isfinite(stereoBandCorr(in, rate, 3000, 3900)));
    }
}

// Checks each delay and feedback gain by its own echo. One all-pass with gain g answers an impulse
// with -g at 0, 1 - g^2 at D and g (1 - g^2) at 2 D. For A at D1 that is (1 - 0.49) x -0.6 =
// -0.306, and at D2 it is -0.7 x (1 - 0.36) = -0.448.
TEST(SpatialDepth, AllPassDelaysShowInTheMidImpulseResponse)
{
    // A mid impulse with a 1 Hz high-pass (close to an identity): left - impulse = k x A, right - impulse = k x B.
    // A = AP(AP(d, D1, 0.7), D2, 0.6) has taps 0.42 at 0, -0.306 at D1, -0.2142 at 2 D1 and -0.448 at D2;
    // B = AP(AP(d, D3, 0.7), D4, 0.6) has 0.42 at 0, -0.448 at D4, -0.306 at D3 and -0.2688 at 2 D4.
    struct Case {
        int rate;
        size_t d1, d2, d3, d4;
    };
    // The delays are fixed times rounded to whole samples: 0.0107 s is 471.87 samples at 44100 Hz,
    // so 472, and 513.6 at 48000 Hz, so 514.
    const Case cases[] = {{44100, 472, 1019, 657, 366}, {48000, 514, 1109, 715, 398}};
    constexpr double kAmount = 2;
    const double k = kAmount * 0.35;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const AudioBuffer in = testsig::impulse(2500, 0, 1.0, c.rate, 2);
        const AudioBuffer out = spatialDepth(in, kAmount, 1);
        std::vector<double> a = channelOf(out, 0), b = channelOf(out, 1);
        // Takes out the dry impulse at frame 0, leaving the ambience alone; dividing by k = 0.7
        // then brings it back to the plain tap values.
        a[0] -= 1;
        b[0] -= 1;
        for (double& v : a)
            v /= k;
        for (double& v : b)
            v /= k;

        // Every sample up to the last listed tap: the listed value, zero elsewhere.
        struct Tap {
            size_t at;
            double value;
        };
        // The last entry must have the largest position, because the loop below stops there. Later
        // echoes such as 3 D1 or D3 + D4 fall beyond it and need no entry.
        const std::vector<Tap> tapsA = {{0, 0.42}, {c.d1, -0.306}, {2 * c.d1, -0.2142}, {c.d2, -0.448}};
        const std::vector<Tap> tapsB = {{0, 0.42}, {c.d4, -0.448}, {c.d3, -0.306}, {2 * c.d4, -0.2688}};
        for (const auto& [name, taps, y] : {std::tuple{"A", tapsA, a}, std::tuple{"B", tapsB, b}}) {
            SCOPED_TRACE(name);
            for (size_t i = 0; i <= taps.back().at; ++i) {
                double expected = 0;
                for (const Tap& t : taps)
                    if (t.at == i)
                        expected = t.value;
                // The tolerance leaves room for the small tail of the 1 Hz high-pass, which is not
                // quite an identity.
                ASSERT_NEAR(y[i], expected, 1e-3) << "sample " << i;
            }
        }
    }
}

TEST(SpatialDepth, MatchesDirectAllPassFormulaOnNoise)
{
    // Against the all-pass formula over whole arrays, at rates whose delays wrap many times in 0.3 s.
    struct Case {
        int rate;
        double amount, highPassHz;
    };
    const Case cases[] = {{8000, 0.7, 300}, {11025, 1.5, 200}, {44100, 1, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const AudioBuffer in = testsig::noise(0.5, 0.3, c.rate, 2, 21);
        const size_t n = in.frames();
        AudioBuffer high;
        high.channels = 1;
        std::vector<double> mid(n), side(n);
        for (size_t i = 0; i < n; ++i) {
            mid[i] = (in.samples[2 * i] + in.samples[2 * i + 1]) * 0.5;
            side[i] = (in.samples[2 * i] - in.samples[2 * i + 1]) * 0.5;
        }
        high.samples = mid;
        applyBiquad(high, designButter2(true, c.rate, c.highPassHz));
        // Plain array version of the all-pass, with no ring buffer to get wrong. Before the first
        // d samples have passed there is no history, so only the direct term -g x remains. The
        // delay is at least one sample, so y[i - d] is always already computed.
        auto ap = [](const std::vector<double>& x, double seconds, int rate, double g) {
            const size_t d = static_cast<size_t>(std::max(1L, std::lround(seconds * rate)));
            std::vector<double> y(x.size());
            for (size_t i = 0; i < x.size(); ++i)
                y[i] = i < d ? -g * x[i] : -g * x[i] + x[i - d] + g * y[i - d];
            return y;
        };
        const std::vector<double> a = ap(ap(high.samples, 0.0107, c.rate, 0.7), 0.0231, c.rate, 0.6);
        const std::vector<double> b = ap(ap(high.samples, 0.0149, c.rate, 0.7), 0.0083, c.rate, 0.6);
        const double k = c.amount * 0.35;
        const AudioBuffer out = spatialDepth(in, c.amount, c.highPassHz);
        ASSERT_EQ(out.frames(), n);
        for (size_t i = 0; i < n; ++i) {
            // The dry mid and side go through in full; the ambience comes from the high-passed mid
            // alone and is added with a different all-pass chain per channel, which is what makes
            // the two sides differ.
            ASSERT_NEAR(out.samples[2 * i], mid[i] + side[i] + k * a[i], 1e-12) << i;
            ASSERT_NEAR(out.samples[2 * i + 1], mid[i] - side[i] + k * b[i], 1e-12) << i;
        }
    }
}

TEST(SpatialDepth, AmountZeroReturnsInputAndAmbienceIsMidOnly)
{
    const AudioBuffer in = testsig::music(0.5, 44100, 2);
    // Amount 0 makes the ambience gain k zero, so only the rounding of splitting into mid and side
    // and joining again may remain.
    const AudioBuffer same = spatialDepth(in, 0, 300);
    ASSERT_EQ(same.samples.size(), in.samples.size());
    for (size_t i = 0; i < in.samples.size(); ++i)
        ASSERT_NEAR(same.samples[i], in.samples[i], 1e-15) << i;

    // A side-only signal gets no ambience: nothing of the mid to diffuse.
    const std::vector<double> x = sines({{1000, 0.5, 0}}, 0.2, 44100, 1).samples;
    std::vector<double> inverted(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        inverted[i] = -x[i];
    const AudioBuffer side = stereoOf(x, inverted, 44100);
    const AudioBuffer out = spatialDepth(side, 1, 300);
    for (size_t i = 0; i < side.samples.size(); ++i)
        ASSERT_NEAR(out.samples[i], side.samples[i], 1e-15) << i;
}

// The differing amplitudes, 0.5 and 0.3, show that level does not count either. A shift of 60
// degrees gives correlation 0.5 and width 50; 180 degrees gives -1 and the full width of 200.
TEST(StereoCorrelation, PhaseShiftedSinesGiveCosineOfShift)
{
    // Whole periods of a 1 kHz tone at 48 kHz: the correlation is cos(shift) and width (1 - cos) x 100,
    // whatever the DC offsets.
    for (double degrees : {0.0, 60.0, 90.0, 120.0, 180.0}) {
        SCOPED_TRACE(degrees);
        const double shift = degrees * std::numbers::pi / 180;
        AudioBuffer b = stereoOf(sines({{1000, 0.5, 0}}, 0.5, 48000, 1).samples,
                                 sines({{1000, 0.3, shift}}, 0.5, 48000, 1).samples, 48000);
        for (size_t f = 0; f < b.frames(); ++f) {  // offsets do not count
            b.samples[2 * f] += 0.3;
            b.samples[2 * f + 1] -= 0.2;
        }
        const double expected = std::cos(shift);
        EXPECT_NEAR(stereoCorrelation(b), expected, 1e-9);
        const StereoField f = analyzeStereo(b, 120, 2500);
        EXPECT_NEAR(f.correlation, expected, 1e-9);
        EXPECT_NEAR(f.widthPct, std::max(1 - expected, 0.0) * 100, 1e-7);
    }
}

// A single frame, a silent channel or a constant one has no variation around its mean, so the
// correlation would be zero divided by zero. Such buffers count as 1 and raise no alarm.
TEST(StereoCorrelation, DegenerateBuffersCountAsCorrelated)
{
    const AudioBuffer singleFrame = stereoOf({0.3}, {-0.7}, 44100);
    const std::vector<double> x = sines({{440, 0.5, 0}}, 0.1, 44100, 1).samples;
    const AudioBuffer oneSilent = stereoOf(x, std::vector<double>(x.size(), 0.0), 44100);
    const AudioBuffer oneConstant = stereoOf(x, std::vector<double>(x.size(), 0.25), 44100);
    for (const AudioBuffer* b : {&singleFrame, &oneSilent, &oneConstant})
        EXPECT_EQ(stereoCorrelation(*b), 1);
    EXPECT_EQ(stereoBandCorr(singleFrame, 44100, 0, 120), 1);
    EXPECT_EQ(stereoBandCorr(oneSilent, 44100, 0, 120), 1);
    // A NaN sample is not treated as a degenerate buffer: it must come through as NaN rather than
    // be hidden behind a 1.
    AudioBuffer nan = stereoOf(x, x, 44100);
    nan.samples[10] = kNaN;
    EXPECT_TRUE(std::isnan(stereoCorrelation(nan)));
}

TEST(StereoBandCorr, BranchesFollowTheFrequencies)
{
    // Bass at 80 Hz inverted between the channels, 6 kHz shared: low band -1, high band +1.
    constexpr int kRate = 44100;
    const std::vector<double> left = sines({{80, 0.4, 0}, {6000, 0.4, 0}}, 1.0, kRate, 1).samples;
    const std::vector<double> right = sines({{80, 0.4, std::numbers::pi}, {6000, 0.4, 0}}, 1.0, kRate, 1).samples;
    AudioBuffer b = stereoOf(left, right, kRate);
    b.sampleRate = 96000;  // the argument's rate designs the filters, not the buffer's

    EXPECT_NEAR(stereoBandCorr(b, kRate, 0, 200), -1, 1e-3);
    EXPECT_NEAR(stereoBandCorr(b, kRate, 2500, 0.5 * kRate), 1, 1e-3);
    EXPECT_NEAR(stereoBandCorr(b, kRate, 2500, 20000), 1, 1e-3);

    // High-pass branch: a highHz at or above half the rate is not a band edge.
    for (double highHz : {0.5 * kRate, 30000.0}) {
        SCOPED_TRACE(highHz);
        AudioBuffer ref = b;
        const BiquadCoeffs hp = designButter2(true, kRate, 2500);
        // The section is applied twice, once after the other, and the result must match exactly,
        // so the reference has to use the same filter in the same number of passes.
        applyBiquad(ref, hp);
        applyBiquad(ref, hp);
        EXPECT_EQ(stereoBandCorr(b, kRate, 2500, highHz), stereoCorrelation(ref));
    }
}

TEST(StereoAnalysis, VerdictsOnTypicalSignals)
{
    constexpr int kRate = 44100;
    const std::vector<double> x = sines({{60, 0.3, 0}, {440, 0.2, 0.3}, {5000, 0.2, 0}}, 1.0, kRate, 1).samples;
    std::vector<double> inverted(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        inverted[i] = -x[i];
    const std::vector<double> bass = sines({{60, 0.4, 0}}, 1.0, kRate, 1).samples;
    const std::vector<double> highs = sines({{5000, 0.4, 0}}, 1.0, kRate, 1).samples;
    std::vector<double> monoBassWideHighsL(x.size()), monoBassWideHighsR(x.size()), wideBassL(x.size()),
        wideBassR(x.size());
    // The two tones have equal level and do not correlate with each other, so the shared one and
    // the inverted one balance out to an overall correlation of 0. Only the band values tell the
    // two signals apart.
    for (size_t i = 0; i < x.size(); ++i) {
        monoBassWideHighsL[i] = bass[i] + highs[i];
        monoBassWideHighsR[i] = bass[i] - highs[i];
        wideBassL[i] = highs[i] + bass[i];
        wideBassR[i] = highs[i] - bass[i];
    }

    struct Case {
        const char* name;
        AudioBuffer buffer;
        double correlation, lowCorr, highCorr, widthPct, tolerance;
        const char* verdict;
    };
    // Noise gets the loose tolerance because a band of 120 Hz over one second holds few
    // independent values, so its correlation strays from 0. Width is 100 x (1 - correlation), so
    // its tolerance is scaled by 100 as well.
    const Case cases[] = {
        {"identical", stereoOf(x, x, kRate), 1, 1, 1, 0, 1e-12, "MONO SAFE"},
        {"inverted", stereoOf(x, inverted, kRate), -1, -1, -1, 200, 1e-12, "PHASE WARNING"},
        {"uncorrelated", testsig::noise(0.5, 1.0, kRate, 2, 9), 0, 0, 0, 100, 0.25, "CHECK BASS"},
        {"mono bass, wide highs", stereoOf(monoBassWideHighsL, monoBassWideHighsR, kRate), 0, 1, -1, 100, 0.01,
         "VERY WIDE"},
        {"inverted bass", stereoOf(wideBassL, wideBassR, kRate), 0, -1, 1, 100, 0.01, "CHECK BASS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StereoField f = analyzeStereo(c.buffer, 120, 2500);
        EXPECT_NEAR(f.correlation, c.correlation, c.tolerance);
        EXPECT_NEAR(f.lowCorr, c.lowCorr, c.tolerance);
        EXPECT_NEAR(f.highCorr, c.highCorr, c.tolerance);
        EXPECT_NEAR(f.widthPct, c.widthPct, 100 * c.tolerance);
        EXPECT_EQ(f.verdict, c.verdict);
        EXPECT_EQ(f.verdict, monoVerdict(f.correlation, f.lowCorr));
    }
}

// When the stage turns the low side down, bass is judged up to half the crossover, but not beyond
// the caller's 120 Hz: 150 gives 75, while 300 would give 150 and is held at 120. With the macro
// the low gain is ignored, since the macro removes the low side itself.
TEST(MasterStereo, BassIsJudgedAnOctaveUnderACrossoverThatTurnsTheSideDown)
{
    struct Case {
        const char* name;
        bool byBand;
        double sideLow, crossoverHz, bassHz;
    };
    const Case cases[] = {
        {"macro, 120 Hz", false, 1, 120, 60},        {"macro, crossover unset", false, 1, 0, 60},
        {"macro, 150 Hz", false, 1, 150, 75},        {"macro, 300 Hz", false, 0, 300, 120},
        {"macro, 40 Hz", false, 1, 40, 20},          {"by band, side removed", true, 0, 120, 60},
        {"by band, side halved", true, 0.5, 200, 100}, {"by band, side kept", true, 1, 120, 120},
        {"by band, side widened", true, 2, 120, 120},  {"by band, gain not a number", true, kNaN, 120, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterSettings s;
        s.widthByBand = c.byBand;
        s.sideGainLow = c.sideLow;
        s.stereoLowCrossoverHz = c.crossoverHz;
        EXPECT_EQ(masterBassHz(s, 120), c.bassHz);
    }
}

TEST(MasterStereo, OwnMonoBassIsNotCalledWideButBassLeftWideStillIs)
{
    constexpr int kRate = 44100;
    // A bass line and a lead in the middle with a wide pad just under the crossover; the same with a
    // sub in the side alone.
    const std::vector<double> lead = sines({{1000, 0.7, 0.4}}, 2.0, kRate, 1).samples;
    const std::vector<double> bass = sines({{50, 0.2, 0}}, 2.0, kRate, 1).samples;
    const std::vector<double> pad = sines({{110, 0.6, 0.2}}, 2.0, kRate, 1).samples;
    const std::vector<double> sub = sines({{35, 0.3, 0}}, 2.0, kRate, 1).samples;
    std::vector<double> padL(lead.size()), padR(lead.size()), subL(lead.size()), subR(lead.size());
    for (size_t i = 0; i < lead.size(); ++i) {
        padL[i] = lead[i] + bass[i] + pad[i];
        padR[i] = lead[i] + bass[i] - pad[i];
        subL[i] = lead[i] + bass[i] + sub[i];
        subR[i] = lead[i] + bass[i] - sub[i];
    }
    const AudioBuffer widePad = stereoOf(padL, padR, kRate);
    const AudioBuffer outOfPhaseSub = stereoOf(subL, subR, kRate);

    MasterSettings macro;  // Width 0.5: the side below 120 Hz goes
    MasterSettings kept;
    kept.widthByBand = true;
    kept.sideGainLow = 1;
    MasterSettings halved = kept;
    halved.sideGainLow = 0.5;

    struct Case {
        const char* name;
        // References avoid copying the long buffers, so sources and settings must be declared
        // before this table and outlive it.
        const AudioBuffer& source;
        const MasterSettings& settings;
        bool checkBass;
    };
    const Case cases[] = {
        {"wide pad, side below the crossover removed", widePad, macro, false},
        {"wide pad, side kept", widePad, kept, true},
        {"sub out of phase, side removed", outOfPhaseSub, macro, false},
        {"sub out of phase, side halved", outOfPhaseSub, halved, true},
        {"sub out of phase, side kept", outOfPhaseSub, kept, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer master = stereo(c.source, c.settings);
        const StereoField plain = analyzeStereo(master, 120, 2500);
        const StereoField f = analyzeMasterStereo(master, c.settings, 120, 2500);
        // Keeps the phase warning out of play, as it would outrank the bass check and hide what is
        // tested here.
        EXPECT_GT(f.correlation, -0.1);
        EXPECT_EQ(f.verdict, c.checkBass ? "CHECK BASS" : "MONO SAFE");
        EXPECT_EQ(f.verdict, monoVerdict(f.correlation, f.lowCorr));
        EXPECT_EQ(f.lowCorr, stereoBandCorr(master, kRate, 0, masterBassHz(c.settings, 120)));
        // Everything but the bass band is the plain analysis.
        EXPECT_EQ(f.correlation, plain.correlation);
        EXPECT_EQ(f.midCorr, plain.midCorr);
        EXPECT_EQ(f.highCorr, plain.highCorr);
        EXPECT_EQ(f.widthPct, plain.widthPct);
    }
    // Measured up to the crossover, where the stage keeps half the side, the pad reads as wide bass.
    EXPECT_EQ(analyzeStereo(stereo(widePad, macro), 120, 2500).verdict, "CHECK BASS");
}

// Rules are tried in the order phase, bass, width, and the first match wins. The limits themselves
// pass: -0.1 is no phase warning, 0.85 is good bass and 0.2 is not very wide. A NaN fails its
// comparison, so that rule is skipped and the next one decides.
TEST(StereoAnalysis, VerdictRuleOrderAndNaNFallThrough)
{
    struct Case {
        double correlation, lowCorr;
        const char* verdict;
    };
    const Case cases[] = {
        {-0.5, 0.0, "PHASE WARNING"}, {-0.1, 0.5, "CHECK BASS"}, {0.9, 0.8499, "CHECK BASS"},
        {0.19, 0.85, "VERY WIDE"},    {0.2, 0.85, "MONO SAFE"},  {kNaN, 0.5, "CHECK BASS"},
        {kNaN, kNaN, "MONO SAFE"},    {0.1, kNaN, "VERY WIDE"},  {-0.2, kNaN, "PHASE WARNING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.correlation << ", " << c.lowCorr);
        EXPECT_EQ(monoVerdict(c.correlation, c.lowCorr), c.verdict);
    }
}

TEST(StereoMeterJson, ExactLineNullForNonFiniteAndPointInAnyLocale)
{
    StereoField f;
    f.correlation = 0.9;
    f.lowCorr = 1;
    f.midCorr = 0.95;
    f.highCorr = 0.8;
    f.widthPct = 10;
    f.verdict = "MONO SAFE";
    const std::string expected =
        R"({"correlation":0.9000,"low":1.0000,"mid":0.9500,"high":0.8000,"width_pct":10.00,"verdict":"MONO SAFE"})";
    EXPECT_EQ(stereoMeterJson(f), expected);

    // A comma-decimal locale must not change the text (when the machine has one).
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // setlocale returns null and changes nothing when the machine lacks the locale, so the
        // next name is tried; with none installed the check is skipped.
        if (std::setlocale(LC_NUMERIC, name)) {
            EXPECT_EQ(stereoMeterJson(f), expected) << name;
            break;
        }
    }
    // The locale belongs to the whole process, so it must be restored before later tests format
    // numbers. EXPECT rather than ASSERT above makes sure a failure still reaches this line.
    std::setlocale(LC_NUMERIC, previous.c_str());

    StereoField odd;
    odd.correlation = kNaN;
    odd.lowCorr = -0.123456;
    odd.midCorr = std::numeric_limits<double>::infinity();
    odd.highCorr = 0.99995;
    odd.widthPct = kNaN;
    odd.verdict = "A \"quoted\" \\ verdict";
    // Non-finite numbers have no JSON form and become null. Quotes and backslashes in the verdict
    // gain a backslash each, and 0.99995 rounds up to 1.0000 at four decimals.
    EXPECT_EQ(stereoMeterJson(odd), R"({"correlation":null,"low":-0.1235,"mid":null,"high":1.0000,)"
                                    R"("width_pct":null,"verdict":"A \"quoted\" \\ verdict"})");

    // A NaN sample reaches the meter as null, not "nan".
    AudioBuffer b = testsig::noise(0.5, 0.1, 44100, 2, 1);
    b.samples[100] = kNaN;
    const std::string text = stereoMeterJson(analyzeStereo(b, 120, 2500));
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("correlation":null)"), std::string::npos) << text;

    StereoField longVerdict = f;
    longVerdict.verdict.assign(400, 'x');
    // The output has a bounded length: a 400-character verdict yields a line of 255 characters,
    // not a longer one.
    EXPECT_EQ(stereoMeterJson(longVerdict).size(), 255u);
}
