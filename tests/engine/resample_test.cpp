/*
 * Checks resampling, true-peak measurement, oversampled stages and FIR design against references
 * built separately: direct windowed-sinc sums, the partials of a signal, stored scipy values, or a
 * second route through the same functions. Inputs come from seeded generators, so a failing test
 * fails again with the same numbers, and no test depends on another. A tolerance is used where the
 * two sides add their terms in a different way. Exact equality is demanded where two routes
 * promise the same doubles, as between CPU levels, between a span and its whole channel, or
 * between a stereo channel and that channel alone.
 */
#include "resample.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

using namespace mastering;
using testsig::channelOf;
using testsig::monoOf;

namespace {

// The generator is created anew on each call, so the same n and seed give the same values in [-1,
// 1). Two signals that must differ need different seeds.
std::vector<double> randomVector(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& s : v)
        s = dist(rng);
    return v;
}

// Per-frame peak of resamplePoly4x and of the samples, NaN skipped: the streaming routines' peaks at 48 kHz.
std::vector<double> referenceFramePeaks(const std::vector<double>& x)
{
    // Four points come back per frame, so k / 4 is the frame of point k: points 8 to 11 belong to
    // frame 2, from its own sample up to just before the next one. A NaN compares false with >,
    // which leaves the stored peak as it was.
    const auto y = resamplePoly4x(x);
    std::vector<double> peak(x.size(), 0.0);
    for (size_t k = 0; k < y.size(); ++k)
        if (std::fabs(y[k]) > peak[k / 4])
            peak[k / 4] = std::fabs(y[k]);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > peak[i])
            peak[i] = std::fabs(x[i]);
    return peak;
}

}  // namespace

// Every fourth output must be the input sample bit for bit, so the interpolation may not filter
// the points that fall on samples. Other tests use this when they treat sample and grid peaks as
// one set.
TEST(Interp4x, PointsOnSamplesAreTheSamplesAndEmptyInput)
{
    const auto x = randomVector(300, 5);
    const auto y = resamplePoly4x(x);
    ASSERT_EQ(y.size(), 4 * x.size());
    for (size_t m = 0; m < x.size(); ++m)
        ASSERT_EQ(y[4 * m], x[m]) << m;
    EXPECT_EQ(resamplePoly4x({1.0}).size(), 4u);
    EXPECT_TRUE(resamplePoly4x({}).empty());
}

// Between the samples the interpolation follows a band-limited signal closely up to 0.79 of Nyquist.
TEST(Interp4x, FollowsSinesUpTo079OfNyquist)
{
    constexpr double kPi = 3.14159265358979323846;
    const double rate = 48000;
    for (double share : {0.05, 0.3, 0.55, 0.7, 0.79}) {
        SCOPED_TRACE(share);
        // The share is taken of Nyquist, half the rate: 0.79 at 48 kHz is 18960 Hz.
        const double hz = share * rate / 2;
        std::vector<double> x(2000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(2 * kPi * hz * static_cast<double>(i) / rate + 0.3);
        const auto y = resamplePoly4x(x);
        double worst = 0;
        // Point k lies at time k / (4 * rate). The first and last 40 frames, 160 points each, are
        // left out because the filter reaches past the signal's ends there and cannot follow the
        // sine.
        for (size_t k = 4 * 40; k < y.size() - 4 * 40; ++k)
            worst = std::max(worst, std::fabs(y[k] - std::sin(2 * kPi * hz * static_cast<double>(k) / (4 * rate) + 0.3)));
        EXPECT_LT(worst, 1e-4);
    }
}

// Compares the streaming peak functions with the slower reference that interpolates the whole
// vector first. Short inputs are the hard case: with fewer frames than taps, both ends of the
// signal fall inside one filter span.
TEST(Interp4x, StreamingPeaksEqualReferenceForAllLengths)
{
    // At 48 kHz the true-peak grid is the 4x grid. Lengths shorter than the filter, odd, and around the
    // streaming block edges.
    for (size_t n : {1u, 2u, 5u, 20u, 31u, 32u, 33u, 40u, 80u, 255u, 256u, 257u, 777u, 1023u, 2000u}) {
        SCOPED_TRACE(n);
        // The seeds differ by 1000 so that left and right are different signals. A mix-up of
        // channels or a wrong stride would then show in the peaks.
        const auto left = randomVector(n, static_cast<uint32_t>(n));
        const auto right = randomVector(n, static_cast<uint32_t>(n + 1000));
        AudioBuffer st;
        st.channels = 2;
        st.sampleRate = 48000;
        for (size_t i = 0; i < n; ++i)
            st.samples.insert(st.samples.end(), {left[i], right[i]});

        const auto refL = referenceFramePeaks(left);
        const auto refR = referenceFramePeaks(right);
        const auto linked = frameTruePeaks(st);
        ASSERT_EQ(linked.size(), n);
        // At this rate both functions use the same grid, so their results are compared exactly.
        // The reference below gets a tolerance of 1e-12, since it may add its products in another
        // order.
        EXPECT_EQ(framePeaks4x(st), linked);
        double refMaxL = 0;
        for (size_t i = 0; i < n; ++i) {
            // A stereo frame has one linked peak, the larger of its two channels' peaks.
            ASSERT_NEAR(linked[i], std::max(refL[i], refR[i]), 1e-12) << i;
            refMaxL = std::max(refMaxL, refL[i]);
        }
        // With a stride of 2 and a pointer to the first value, this call reads the left channel
        // alone, so it is held against refMaxL and not against the linked peaks.
        EXPECT_NEAR(maxAbsTruePeak(st.samples.data(), n, 2, 48000), refMaxL, 1e-12);

        // Folding keeps peaks that are already higher.
        std::vector<double> peak(n, 0.5);
        // Folding takes the maximum with what the array already holds. With 0.5 in each place, a
        // frame whose peak is 0.3 stays at 0.5 and one whose peak is 0.8 becomes 0.8.
        foldTruePeaks(left.data(), n, 1, 48000, peak.data());
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(peak[i], std::max(0.5, refL[i]), 1e-12) << i;
    }
    // Zero frames give a peak of 0, even with a null data pointer.
    EXPECT_EQ(maxAbsTruePeak(nullptr, 0, 1, 44100), 0.0);
    EXPECT_TRUE(frameTruePeaks(AudioBuffer {}).empty());
    EXPECT_TRUE(framePeaks4x(AudioBuffer {}).empty());
}

// At 44.1 kHz the grid has 640 points per 147 frames: each frame's peak is the largest of the signal's values
// at the grid points inside the frame and at its sample, taken here from the partials themselves.
TEST(Interp4x, FramePeaksAt441kHzFollowThe192kHzGrid)
{
    constexpr double kPi = 3.14159265358979323846;
    const int rate = 44100;
    const std::vector<testsig::Partial> partials = {{440, 0.3, 0.1}, {5100, 0.25, 1.2}, {12000, 0.2, 2.0},
                                                    {16900, 0.15, 0.7}};
    // Evaluates the continuous signal at a time in seconds, so the expected values owe nothing to
    // the interpolation filter under test.
    auto at = [&](double t) {
        double v = 0;
        for (const auto& p : partials)
            v += p.amp * std::sin(2 * kPi * p.hz * t + p.phase);
        return v;
    };
    const size_t frames = 3000;
    const auto x = testsig::sineSum(partials, frames, rate);
    const auto peaks = frameTruePeaks(monoOf(x, rate));
    ASSERT_EQ(peaks.size(), frames);
    // The first and last 100 frames are skipped, because the filter sees the signal cut off there
    // while the partials go on.
    for (size_t i = 100; i + 100 < frames; ++i) {
        double expected = std::fabs(x[i]);
        // Grid point n lies at frame position n * 147 / 640, and adding 146 before dividing rounds
        // the first n up. Frame 1 begins at (640 + 146) / 147 = 5 and runs while n * 147 < 1280,
        // so it owns points 5 to 8. The grid rate is 44100 * 640 / 147 = 192000 Hz.
        for (int64_t n = (static_cast<int64_t>(i) * 640 + 146) / 147; n * 147 < (static_cast<int64_t>(i) + 1) * 640; ++n)
            expected = std::max(expected, std::fabs(at(static_cast<double>(n) / 192000)));
        // The tolerance is wide because a finite filter only approximates the true partials.
        ASSERT_NEAR(peaks[i], expected, 2e-4) << i;
    }
    // The 4x peaks stay on the 4x grid at every rate.
    const auto fourTimes = framePeaks4x(monoOf(x, rate));
    // Both sides of this comparison interpolate the samples with a filter, so it can be held to
    // 1e-12, and the ends need not be skipped.
    const auto reference = referenceFramePeaks(x);
    ASSERT_EQ(fourTimes.size(), frames);
    for (size_t i = 0; i < frames; ++i)
        ASSERT_NEAR(fourTimes[i], reference[i], 1e-12) << i;
}

// Every frame's peak, at rates with one, several or many grid points per frame, equals the largest of its
// sample and of the grid's points, each the 32-tap Kaiser-windowed sinc (beta 9, unity gain) summed directly here.
// Near-Nyquist partials put the peaks between the samples; a stretch from a part of the channel gives the same.
// The code of every x86-64 level the CPU runs is checked, each giving the very values of the others.
class TruePeakLevel : public testing::TestWithParam<detail::CpuLevel> {};

// The expected peak is built without the library: the kernel for a point's fraction is computed
// from its formula, applied to the samples around the frame, and the largest magnitude kept. The
// level under test is then compared with that, with the baseline level and with the public
// functions.
TEST_P(TruePeakLevel, FramePeaksEqualADirectSumOnTheGrid)
{
    const detail::CpuLevel level = GetParam();
    // Running code for a level the CPU lacks would stop the process with an illegal instruction,
    // so the test is skipped before any such call.
    if (!detail::cpuRuns(level))
        GTEST_SKIP() << "the CPU does not run this level";
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kHalf = 16;
    // Fills the 32 taps for a point at fraction f past a frame. Tap o belongs to the frame o - 15
    // away, so the taps cover 15 frames before it, the frame itself and 16 after.
    auto kernel = [&](double f, double* h) {
        double sum = 0;
        for (int o = 0; o < 2 * kHalf; ++o) {
            const double d = f - (o - (kHalf - 1));
            const double r = d / kHalf;
            // The distance d runs from f + 15 down to f - 16, so r stays within -1 to 1. The clamp
            // keeps rounding at the window's edge from passing a negative number to sqrt.
            const double w = std::cyl_bessel_i(0.0, 9.0 * std::sqrt(std::max(0.0, 1 - r * r))) /
                             std::cyl_bessel_i(0.0, 9.0);
            h[o] = std::sin(kPi * d) / (kPi * d) * w;
            sum += h[o];
        }
        // Dividing by the sum makes the taps add up to 1, so a constant signal keeps its level at
        // each fraction.
        for (int o = 0; o < 2 * kHalf; ++o)
            h[o] /= sum;
    };
    // Rate, grid period in frames and points per period.
    struct Case {
        int rate;
        int64_t period, points;
    };
    // The grid rate is rate * points / period. It comes to 192000 in the cases here except the
    // last: 12345 * 12800 / 823 = 192000, while 11111 Hz takes 18 whole points per frame, which
    // makes 199998.
    for (const Case c : {Case {44100, 147, 640}, Case {22050, 147, 1280}, Case {88200, 147, 320}, Case {8000, 1, 24},
                         Case {32000, 1, 6}, Case {37800, 63, 320}, Case {12345, 823, 12800},
                         Case {11111, 1, 18}}) {
        SCOPED_TRACE(c.rate);
        const size_t frames = 2500;
        const auto partials = testsig::randomPartials(6, 0.3 * c.rate, 0.49 * c.rate, 0.05, 0.2, 6.28,
                                                      static_cast<uint32_t>(c.rate));
        const auto x = testsig::sineSum(partials, frames, c.rate);
        const auto peaks = detail::frameTruePeaksAt(level, monoOf(x, c.rate));
        ASSERT_EQ(peaks.size(), frames);
        // Exact equality, not a tolerance: a vectorised level has to round just as the baseline
        // does, so that results don't depend on the machine. The next check holds the public
        // function to the same values.
        EXPECT_EQ(peaks, detail::frameTruePeaksAt(detail::CpuLevel::Baseline, monoOf(x, c.rate)));
        EXPECT_EQ(peaks, frameTruePeaks(monoOf(x, c.rate)));
        // Fractions repeat after one period, so a kernel is built on first use and kept under its
        // numerator. At 44.1 kHz, point 5 in frame 1 has r = 5 * 147 - 640 = 95, a fraction of 95
        // / 640.
        std::vector<std::vector<double>> kernels(static_cast<size_t>(c.points));  // by fraction x points
        double largest = 0;
        for (size_t i = 0; i < frames; ++i) {
            double expected = std::fabs(x[i]);
            const auto q = static_cast<int64_t>(i);
            for (int64_t n = (q * c.points + c.period - 1) / c.period; n * c.period < (q + 1) * c.points; ++n) {
                const int64_t r = n * c.period - q * c.points;
                auto& h = kernels[static_cast<size_t>(r)];
                if (h.empty()) {
                    h.resize(2 * kHalf);
                    kernel(static_cast<double>(r) / static_cast<double>(c.points), h.data());
                }
                double v = 0;
                for (int o = 0; o < 2 * kHalf; ++o) {
                    // Taps that fall before the first frame or after the last add zero, so the
                    // signal counts as silence beyond its ends. This is why the comparison can
                    // cover the end frames too.
                    const int64_t m = q + o - (kHalf - 1);
                    v += m >= 0 && m < static_cast<int64_t>(frames) ? h[o] * x[static_cast<size_t>(m)] : 0.0;
                }
                // A point with r = 0 lies on the sample, where the kernel's sin(0) / 0 is NaN.
                // std::max keeps its first argument then, so expected stays at the sample's own
                // magnitude or a larger value already found. The order of the two arguments
                // matters.
                expected = std::max(expected, std::fabs(v));
            }
            ASSERT_NEAR(peaks[i], expected, 1e-12) << i;
            largest = std::max(largest, expected);
        }
        // The direct sum needs a tolerance here as well, while the comparison with the baseline
        // that follows is exact.
        EXPECT_NEAR(detail::maxAbsTruePeakAt(level, x.data(), frames, 1, c.rate), largest, 1e-12);
        EXPECT_EQ(detail::maxAbsTruePeakAt(level, x.data(), frames, 1, c.rate),
                  detail::maxAbsTruePeakAt(detail::CpuLevel::Baseline, x.data(), frames, 1, c.rate));
        std::vector<double> part(700, 0.0);
        // The part passed in holds frames 1000 to 1899 and peaks are asked for frames 1100 to
        // 1799, which leaves 100 frames on either side for the filter. Frame numbers count from
        // the channel's start, because the position in the period decides where the grid points
        // fall.
        foldTruePeaksSpan(x.data() + 1000, 1000, 900, 1, c.rate, 1100, part.size(), part.data());
        EXPECT_EQ(part, std::vector<double>(peaks.begin() + 1100, peaks.begin() + 1800));
    }
}

// All three levels are listed on every machine; those the CPU lacks report as skipped.
INSTANTIATE_TEST_SUITE_P(Interp4x, TruePeakLevel,
                         testing::Values(detail::CpuLevel::Baseline, detail::CpuLevel::X86_64_V3,
                                         detail::CpuLevel::X86_64_V4));

// One NaN sample spoils the interpolated points whose taps reach it. Neighbouring frames must then
// fall back on what remains finite, at least their own sample, and the result may not contain NaN.
TEST(Interp4x, NanNeverReplacesAPeak)
{
    auto x = randomVector(600, 11);
    x[300] = std::numeric_limits<double>::quiet_NaN();
    const auto ref = referenceFramePeaks(x);
    // Starting from zero lets the last check see that frame 300, where the sample is NaN too, was
    // left alone.
    std::vector<double> peak(x.size(), 0.0);
    foldTruePeaks(x.data(), x.size(), 1, 48000, peak.data());
    double refMax = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_FALSE(std::isnan(peak[i])) << i;
        ASSERT_NEAR(peak[i], ref[i], 1e-12) << i;
        refMax = std::max(refMax, ref[i]);
    }
    EXPECT_NEAR(maxAbsTruePeak(x.data(), x.size(), 1, 48000), refMax, 1e-12);
    // Frames whose every interpolated value is NaN keep the peak they had.
    EXPECT_EQ(peak[300], 0.0);
}

// Peaks of a stretch of frames from a part of the channel that holds their neighbourhood (or the real ends)
// equal the peaks taken over the whole channel; lengths below, at and across the block size, at a rate whose
// grid is the same in every frame and at one whose grid repeats every 147 frames.
TEST(Interp4x, SpanPeaksEqualWholeChannelPeaks)
{
    for (int rate : {48000, 44100})
        for (size_t frames : {size_t{5}, size_t{256}, size_t{1000}}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
            // The data is interleaved stereo and the calls start at index 1 with a stride of 2, so
            // the second channel is measured.
            const auto x = randomVector(2 * frames, 21);
            std::vector<double> whole(frames, 0.0);
            foldTruePeaks(x.data() + 1, frames, 2, rate, whole.data());
            for (size_t p0 : {size_t{0}, frames / 3}) {
                // The stretch stops a quarter of the channel before the end, so its last frames
                // need real neighbours behind them. With 1000 frames and p0 = 333, count is 1000 -
                // 333 - 250 = 417, frames 333 to 749.
                const size_t count = frames - p0 - frames / 4;
                const auto reach = static_cast<size_t>(kTruePeakReach);
                // The part starts kTruePeakReach frames early, or at frame 0 if there are fewer.
                // The comparison comes first because the unsigned subtraction would wrap. The end
                // is cut to the channel's length in the same way.
                const size_t first = p0 >= reach ? p0 - reach : 0;
                const size_t end = std::min(frames, p0 + count + reach);
                std::vector<double> part(count, 0.0);
                // The pointer is moved to frame first of the second channel, and the same number
                // is passed on as the part's position. The two must agree, or at 44.1 kHz the grid
                // would be out of step with the whole-channel run.
                foldTruePeaksSpan(x.data() + 2 * first + 1, static_cast<int64_t>(first),
                                  static_cast<int64_t>(end - first), 2, rate, static_cast<int64_t>(p0), count,
                                  part.data());
                EXPECT_EQ(part, std::vector<double>(whole.begin() + static_cast<std::ptrdiff_t>(p0),
                                                    whole.begin() + static_cast<std::ptrdiff_t>(p0 + count)));
            }
        }
}

// With a floor, frames whose peak is above it keep the exact peak and the others stay at or below it, at a rate
// whose grid repeats and at one whose grid is the same in every frame: quiet and loud stretches side by side, a low
// tone whose crests graze the floor under a faint high partial (with a run of NaN), and samples close together
// around an offset just under the floor.
TEST(Interp4x, SpanPeaksAboveAFloorAreExact)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kFloor = 0.6;
    const size_t frames = 20000;
    // The signal is made per rate because the tone's frequencies are in Hz; the two noise cases
    // ignore the argument.
    struct Case {
        const char* name;
        std::function<std::vector<double>(int rate)> make;
    };
    const std::vector<Case> cases = {
        {"loud and quiet noise",
         [&](int) {
             auto x = randomVector(frames, 31);
             for (size_t i = 0; i < frames; ++i)
                 x[i] *= (i / 700) % 3 == 0 ? 1.0 : 0.2;  // loud, quiet, quiet, loud, ...
             return x;
         }},
        {"grazing low tone",
         [&](int rate) {
             std::vector<double> x(frames);
             for (size_t i = 0; i < frames; ++i) {
                 const double t = static_cast<double>(i) / rate;
                 // The low tone crests at 0.6015, just over the floor of 0.6, and the faint
                 // partial moves that by up to 0.002 either way. Whether a frame passes the floor
                 // thus hangs on the small high-frequency part, which a coarse estimate would
                 // miss.
                 x[i] = 0.6015 * std::sin(2 * kPi * 55 * t) + 0.002 * std::sin(2 * kPi * 9000 * t + 1);
             }
             std::fill(x.begin() + 7001, x.begin() + 7021, std::numeric_limits<double>::quiet_NaN());
             return x;
         }},
        {"offset just under the floor",
         [&](int) {
             auto x = randomVector(frames, 37);
             // Values fall between -0.605 and -0.565, so magnitudes lie on both sides of the
             // floor, and their sign is negative to show that the floor applies to magnitude.
             for (double& v : x)
                 v = -0.585 + 0.02 * v;
             return x;
         }},
    };
    for (const auto& c : cases)
        for (int rate : {44100, 48000}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rate) + " Hz");
            const auto x = c.make(rate);
            std::vector<double> exact(frames, 0.0);
            // The run without a floor gives the exact peaks; the second run differs in the floor
            // and is judged against it.
            foldTruePeaks(x.data(), frames, 1, rate, exact.data());
            std::vector<double> part(frames, 0.0);
            foldTruePeaksSpan(x.data(), 0, static_cast<int64_t>(frames), 1, rate, 0, frames, part.data(), kFloor);
            size_t above = 0, below = 0;
            for (size_t i = 0; i < frames; ++i) {
                if (exact[i] > kFloor) {
                    ASSERT_EQ(part[i], exact[i]) << i;
                    ++above;
                } else {
                    // A frame at or below the floor may get a smaller value than its exact peak,
                    // but not one above the floor and not one below its own sample.
                    ASSERT_LE(part[i], kFloor) << i;
                    // A NaN sample has no magnitude to compare with, and ASSERT_GE would fail on
                    // it.
                    if (!std::isnan(x[i]))
                        ASSERT_GE(part[i], std::fabs(x[i])) << i;
                    ++below;
                }
            }
            // These counts keep the test from passing with one branch hardly used: of 20000
            // frames, more than 200 must be above the floor and more than 2000 at or below it.
            EXPECT_GT(above, frames / 100);
            EXPECT_GT(below, frames / 10);
        }
}

// The whole-channel true peak equals the largest per-frame peak wherever the loudest sample lies, in a mono and
// in either channel of a stereo buffer, at lengths around the eight frames read side by side.
TEST(Interp4x, ChannelPeakFindsTheLoudestSampleAnywhere)
{
    for (size_t channels : {size_t{1}, size_t{2}})
        for (size_t frames : {size_t{1}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, size_t{40}})
            for (size_t c = 0; c < channels; ++c)
                for (size_t at : {size_t{0}, frames / 2, frames - 1}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames, " +
                                 "channel " + std::to_string(c) + ", frame " + std::to_string(at));
                    // The noise is scaled down to 0.01, so the single -0.9 decides the peak
                    // wherever it is placed. Its negative sign makes a search for the largest
                    // signed value fail.
                    auto x = randomVector(channels * frames, static_cast<uint32_t>(frames));
                    for (double& v : x)
                        v *= 0.01;
                    x[at * channels + c] = -0.9;
                    std::vector<double> peaks(frames, 0.0);
                    foldTruePeaks(x.data() + c, frames, channels, 44100, peaks.data());
                    const double largest = *std::max_element(peaks.begin(), peaks.end());
                    EXPECT_GE(largest, 0.9);
                    // Both functions must arrive at the same double, so a search that skips frames
                    // may not lose the one holding the peak.
                    EXPECT_EQ(maxAbsTruePeak(x.data() + c, frames, channels, 44100), largest);
                }
}

// The output length is frames * up / down rounded up: 11 * 3 / 2 = 16.5 gives 17, and 11 * 147 /
// 160 = 10.1 gives 11. First, middle and last samples are checked, so both edges and the alignment
// are covered.
TEST(ResamplePoly, MatchesScipyResamplePolyOnShortVector)
{
    const std::vector<double> x = {0.5, -0.25, 1.0, 0.75, -1.0, 0.1, 0.0, -0.3, 0.9, -0.6, 0.2};
    struct Case {
        int up, down;
        size_t length;
        size_t at[3];
        double expected[3];
    };
    // Values from scipy.signal.resample_poly(x, up, down).
    const Case cases[] = {
        {3, 2, 17, {0, 8, 16}, {0.5003030867768886, 0.43827583144421184, 0.25364875468936954}},
        {4, 1, 44, {0, 22, 43}, {0.5003182825445559, 0.4646007862735429, 0.19288832288359414}},
        {1, 3, 4, {0, 2, 3}, {0.30729077665419885, -0.13524362961676617, 0.13428344286607224}},
        {147, 160, 11, {0, 5, 10}, {0.45233240291906673, 0.4531579835234268, 0.18412105647880944}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.up << "/" << c.down);
        const auto y = resamplePoly(monoOf(x, 44100), c.up, c.down);
        ASSERT_EQ(y.samples.size(), c.length);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(y.samples[c.at[i]], c.expected[i], 1e-13);
    }
}

TEST(ResamplePoly, MatchesScipyResamplePolyOnLongSignals)
{
    // x[i] = sin(0.37 i) + 0.5 cos(0.011 i); scipy.signal.resample_poly values past 65536 outputs.
    struct Case {
        size_t frames;
        int up, down;
        size_t length;
        size_t at[3];
        double expected[3];
    };
    // Outputs 65535 and 65536 lie on either side of a 65536 boundary and the last one is at the
    // signal's end, places where an error in splitting the work or in an index would show.
    const Case cases[] = {
        {50000, 3, 2, 75000, {65535, 65536, 74999}, {-1.4720494716775376, -1.3861090104733471, 0.3002400604400768}},
        {200000, 1, 3, 66667, {65535, 65536, 66666}, {-0.10607710579889651, -0.8354482365158465, 1.0648595844587694}},
        {20000, 4, 1, 80000, {65535, 65536, 79999}, {-1.1649907555886532, -1.1332770900313838, -0.10193489198270997}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.up << "/" << c.down);
        std::vector<double> x(c.frames);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.5 * std::cos(0.011 * static_cast<double>(i));
        const auto y = resamplePoly(monoOf(x, 44100), c.up, c.down);
        ASSERT_EQ(y.samples.size(), c.length);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(y.samples[c.at[i]], c.expected[i], 1e-12);
    }
}

TEST(ResamplePoly, LengthsAndRates)
{
    // The second case's length is 4410 * 147 / 160 = 4051.7 rounded up to 4052; adding 159 before
    // the integer division does the rounding.
    const auto in = testsig::noise(0.5, 0.1, 44100, 2);  // 4410 frames
    struct Case {
        int up, down;
        int rate;
        size_t frames;
    };
    const Case cases[] = {
        {1, 3, 14700, 1470},
        {147, 160, 40517, (4410 * 147 + 159) / 160},  // 40516.875 Hz rounds to 40517
        {2, 1, 88200, 8820},
        {3, 2, 66150, 6615},
        {2, 4, 22050, 2205},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.up << "/" << c.down);
        const auto out = resamplePoly(in, c.up, c.down);
        EXPECT_EQ(out.sampleRate, c.rate);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.frames(), c.frames);
        EXPECT_EQ(out.samples.size(), c.frames * 2);
    }
    // (2, 4) is reduced to (1, 2).
    EXPECT_EQ(resamplePoly(in, 2, 4).samples, resamplePoly(in, 1, 2).samples);
}

TEST(ResamplePoly, EqualFactorsCopyExactly)
{
    auto in = testsig::noise(0.9, 0.05, 48000, 2);
    in.samples.push_back(0.123);  // a trailing partial frame is dropped
    // Both pairs reduce to 1/1, where the samples are copied without filtering. The comparison is
    // therefore exact, and it leaves out the one value that does not fill a stereo frame.
    for (auto [up, down] : {std::pair {4, 4}, std::pair {1, 1}}) {
        const auto out = resamplePoly(in, up, down);
        EXPECT_EQ(out.sampleRate, 48000);
        EXPECT_EQ(out.samples, std::vector<double>(in.samples.begin(), in.samples.end() - 1));
    }
}

// Resampling a channel on its own as mono must give the same doubles as resampling it inside the
// stereo buffer, so nothing may leak from one channel to the other.
TEST(ResamplePoly, StereoChannelsAreResampledIndependently)
{
    auto in = testsig::noise(0.7, 0.05, 44100, 2, 5);
    const auto out = resamplePoly(in, 3, 7);
    for (int c = 0; c < 2; ++c) {
        const auto single = resamplePoly(monoOf(channelOf(in, c), 44100), 3, 7);
        EXPECT_EQ(channelOf(out, c), single.samples);
    }
}

// The filter's code of every x86-64 level the CPU runs gives the baseline's samples bit for bit, as resamplePoly does.
class ResamplePolyLevel : public testing::TestWithParam<detail::CpuLevel> {};

TEST_P(ResamplePolyLevel, GivesTheBaselineSamples)
{
    const detail::CpuLevel level = GetParam();
    if (!detail::cpuRuns(level))
        GTEST_SKIP() << "the CPU does not run this level";
    struct Case {
        double seconds;
        int channels;
        int up, down;
    };
    // The cases mix long and short inputs, one and two channels, and factors up, down and
    // fractional. The first makes 220500 * 4 = 882000 samples, the last 441 * 4 = 1764.
    for (const Case c : {Case {5.0, 1, 4, 1}, Case {1.0, 2, 16, 1}, Case {1.0, 2, 1, 4}, Case {1.0, 2, 160, 147},
                         Case {1.0, 1, 147, 160}, Case {0.01, 1, 4, 1}}) {
        SCOPED_TRACE(std::to_string(c.up) + "/" + std::to_string(c.down) + ", " + std::to_string(c.seconds) + " s");
        const auto in = testsig::noise(0.5, c.seconds, 44100, c.channels, 7);
        const auto baseline = detail::resamplePolyAt(detail::CpuLevel::Baseline, in, c.up, c.down);
        // Samples of `out` that differ from the baseline's in any bit.
        const auto differing = [&](const AudioBuffer& out) {
            // EXPECT is used because the ASSERT macros return from a void function and this lambda
            // returns a count. A size mismatch therefore does not stop it, and the loop below is
            // bounded by the shorter vector.
            EXPECT_EQ(out.sampleRate, baseline.sampleRate);
            EXPECT_EQ(out.samples.size(), baseline.samples.size());
            size_t count = 0;
            for (size_t i = 0; i < std::min(out.samples.size(), baseline.samples.size()); ++i)
                count += out.samples[i] != baseline.samples[i] ? 1 : 0;
            return count;
        };
        // Comparing a count with zero keeps a failure message to one number instead of a dump of
        // long vectors.
        EXPECT_EQ(differing(detail::resamplePolyAt(level, in, c.up, c.down)), 0u) << "of " << baseline.samples.size();
        EXPECT_EQ(differing(resamplePoly(in, c.up, c.down)), 0u) << "of " << baseline.samples.size();
    }
}

INSTANTIATE_TEST_SUITE_P(ResamplePoly, ResamplePolyLevel,
                         testing::Values(detail::CpuLevel::Baseline, detail::CpuLevel::X86_64_V3,
                                         detail::CpuLevel::X86_64_V4));

// An empty buffer still gets the new rate, 44100 / 3 = 14700, so later steps see a consistent
// format. Samples with a channel count of 0 form no frames and give an empty result, while factors
// below 1 throw.
TEST(ResamplePoly, EmptyInputKeepsNewRateAndBadFactorsThrow)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 44100;
    const auto out = resamplePoly(empty, 1, 3);
    EXPECT_TRUE(out.samples.empty());
    EXPECT_EQ(out.sampleRate, 14700);
    empty.channels = 0;
    empty.samples = {1, 2, 3};
    EXPECT_TRUE(resamplePoly(empty, 2, 1).samples.empty());
    EXPECT_THROW(resamplePoly(monoOf({1, 2}, 44100), 0, 1), std::invalid_argument);
    EXPECT_THROW(resamplePoly(monoOf({1, 2}, 44100), 1, 0), std::invalid_argument);
    EXPECT_THROW(resamplePoly(monoOf({1, 2}, 44100), -2, 1), std::invalid_argument);
}

TEST(ResamplePoly, SinePassesAtUnityGain)
{
    // A 1 kHz sine well inside the pass band keeps its level through 44.1 -> 48 kHz.
    const auto in = testsig::sine(1000, 0.5, 0.5, 44100, 1);
    const auto out = resamplePoly(in, 160, 147);
    EXPECT_EQ(out.sampleRate, 48000);
    double peak = 0;
    // The first and last 2000 samples are left out, as the sine starts and stops abruptly there
    // and the filter may overshoot or fade.
    for (size_t i = 2000; i < out.samples.size() - 2000; ++i)
        peak = std::max(peak, std::fabs(out.samples[i]));
    // At 48 kHz a 1 kHz sine has 48 samples per cycle, so the largest sample lies close to the
    // crest. The tolerance of 0.2 percent allows 0.001 around 0.5.
    EXPECT_NEAR(peak, 0.5, 0.5 * 0.002);
}

TEST(Oversampled, FactorOneOrLessCallsStageOnceOnTheInput)
{
    const auto in = testsig::noise(0.5, 0.01, 44100, 2);
    // Zero and negative factors are treated like 1 and do not throw, unlike the factors of
    // resamplePoly.
    for (int factor : {1, 0, -3}) {
        int calls = 0;
        const auto out = oversampled(in, factor, [&](const AudioBuffer& b) {
            ++calls;
            EXPECT_EQ(b.samples, in.samples);
            return b;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(out.samples, in.samples);
    }
}

TEST(Oversampled, IdentityStageKeepsLengthAndRate)
{
    const auto in = testsig::sine(440, 0.5, 0.2, 44100, 2);
    int seenRate = 0;
    // The stage runs at the raised rate and must be told so, since a stage with filters would
    // derive its coefficients from it. The result then returns to the input's rate and length.
    const auto out = oversampled(in, 4, [&](const AudioBuffer& b) {
        seenRate = b.sampleRate;
        return b;
    });
    EXPECT_EQ(seenRate, 4 * 44100);
    EXPECT_EQ(out.sampleRate, 44100);
    ASSERT_EQ(out.frames(), in.frames());
    // The samples are interleaved, so 400 values are 200 frames at either end. The tolerance of
    // 0.01 covers the passage through two filters, up and down.
    for (size_t i = 400; i < out.samples.size() - 400; ++i)
        ASSERT_NEAR(out.samples[i], in.samples[i], 0.01) << i;
    // An empty stage throws on the oversampling path and on the direct path of factor 1.
    EXPECT_THROW(oversampled(in, 4, nullptr), std::bad_function_call);
    EXPECT_THROW(oversampled(in, 1, nullptr), std::bad_function_call);
}

TEST(OversampledPointwise1, EqualsWholeSignalResamplingAcrossBlockEdges)
{
    const auto x = randomVector(70001, 21);  // spans three blocks of 32768 result samples
    // Clipping looks at one sample at a time and keeps no state, so the block sizes it is called
    // with cannot change the result. The comparison with the whole-signal route depends on this.
    const auto clip = [](double* d, size_t n) {
        for (size_t i = 0; i < n; ++i)
            d[i] = std::clamp(d[i], -0.6, 0.6);
    };
    for (int factor : {2, 4, 16}) {
        SCOPED_TRACE(factor);
        // The reference does the same three steps on the whole signal: up, clip, down. The blocked
        // version has to carry enough neighbouring samples over each block edge to match it.
        auto up = resamplePoly(monoOf(x, 44100), factor, 1);
        clip(up.samples.data(), up.samples.size());
        const auto whole = resamplePoly(up, 1, factor);
        const auto blocked = oversampledPointwise1(x, factor, clip);
        ASSERT_EQ(blocked.size(), x.size());
        ASSERT_EQ(whole.samples.size(), x.size());
        double worst = 0;
        for (size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(blocked[i] - whole.samples[i]));
        EXPECT_LT(worst, 1e-12);
    }
}

TEST(OversampledPointwise1, SmallFactorsAndEmptyInput)
{
    const std::vector<double> x = {0.1, -0.2, 0.3};
    int calls = 0;
    const auto out = oversampledPointwise1(x, 1, [&](double* d, size_t n) {
        ++calls;
        for (size_t i = 0; i < n; ++i)
            d[i] *= 2;
    });
    // With factor 1 the stage gets the samples directly in one call. Doubling is exact in binary
    // floating point, so the result can be compared without a tolerance.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out, (std::vector<double> {0.2, -0.4, 0.6}));
    EXPECT_TRUE(oversampledPointwise1({}, 4, [](double*, size_t) {}).empty());
    EXPECT_THROW(oversampledPointwise1(x, 4, nullptr), std::bad_function_call);
}

// A flat gain of 1 makes the filter a pure delay: the centre tap, index 1023 of 2047, is 1 and the
// others are 0 within rounding.
TEST(Firwin2, AllPassDesignIsSymmetricWithUnitCentre)
{
    const auto h = firwin2(2047, {0, 1}, {1, 1});
    ASSERT_EQ(h.size(), 2047u);
    for (size_t k = 0; k < h.size(); ++k)
        ASSERT_NEAR(h[k], h[2046 - k], 1e-12) << k;
    EXPECT_NEAR(h[1023], 1.0, 1e-9);
    for (size_t k = 0; k < h.size(); ++k)
        if (k != 1023)
            ASSERT_NEAR(h[k], 0.0, 1e-9) << k;
}

TEST(Firwin2, MatchesScipyFirwin2)
{
    // scipy.signal.firwin2(31, [0, 0.3, 0.5, 1], [1, 1, 0, 0]), taps 0, 9, 14 and 15.
    const auto h = firwin2(31, {0, 0.3, 0.5, 1}, {1, 1, 0, 0});
    ASSERT_EQ(h.size(), 31u);
    EXPECT_NEAR(h[0], -5.2267567642563841e-06, 1e-15);
    EXPECT_NEAR(h[9], 1.7555741685218122e-02, 1e-15);
    EXPECT_NEAR(h[14], 2.9467488407197645e-01, 1e-15);
    // Tap 15 is the centre. Its value lies near the mean of the wanted gain over the band: 0.3 at
    // full gain plus half of the slope's 0.2 gives 0.4.
    EXPECT_NEAR(h[15], 3.9941406250000000e-01, 1e-15);
    for (size_t k = 0; k < h.size(); ++k)
        ASSERT_NEAR(h[k], h[30 - k], 1e-15) << k;
}

TEST(Firwin2, TinyTapCountsStayFinite)
{
    // scipy gives [1] and [0.0341421356..., 0.0341421356...] for these.
    const auto one = firwin2(1, {0, 1}, {1, 1});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], 1.0, 1e-15);
    // Two symmetric taps cancel at Nyquist, so a design with an even number of taps needs a gain
    // of 0 there; the gains are therefore {1, 0} and not {1, 1}.
    const auto two = firwin2(2, {0, 1}, {1, 0});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0], 0.03414213562373098, 1e-15);
    EXPECT_NEAR(two[1], 0.03414213562373098, 1e-15);
    EXPECT_TRUE(firwin2(0, {0, 1}, {1, 1}).empty());
    // Frequencies and gains must be lists of the same length and may not be empty, whereas zero
    // taps simply give an empty filter.
    EXPECT_THROW(firwin2(5, {0, 1}, {1}), std::invalid_argument);
    EXPECT_THROW(firwin2(5, {}, {}), std::invalid_argument);
}

TEST(OversampledPointwise, InPlaceThreadedChannelsEqualEachChannelAlone)
{
    // Three channels over several result blocks, on more threads than the first block needs.
    constexpr size_t kFrames = 70001;
    std::vector<double> x = randomVector(3 * kFrames, 11);
    // The stage may run on several threads at once, so it captures nothing and touches nothing but
    // the range it is given.
    auto clip = [](double* d, size_t n) {
        for (size_t i = 0; i < n; ++i)
            d[i] = std::tanh(3 * d[i]);
    };
    for (int factor : {1, 4, 16}) {
        std::vector<double> out = x;
        // The work is done on a copy, because x is still needed below to pull out the single
        // channels.
        oversampledPointwiseInPlace(out.data(), kFrames, 3, factor, clip, 4);
        for (size_t c = 0; c < 3; ++c) {
            std::vector<double> channel(kFrames);
            for (size_t f = 0; f < kFrames; ++f)
                channel[f] = x[3 * f + c];
            const auto alone = oversampledPointwise1(channel, factor, clip);
            // Exact equality shows that neither the thread count nor the interleaving of three
            // channels affects the arithmetic.
            for (size_t f = 0; f < kFrames; ++f)
                ASSERT_EQ(out[3 * f + c], alone[f]) << "factor " << factor << " channel " << c << " frame " << f;
        }
    }
}
