/*
 * Tests the spectral analysis from the window up: hannWindow, then sumSegmentSpectra, which adds
 * up the spectra of overlapping windowed segments, then welchPsd, which yields a power density.
 * The segment sums are compared with a slow direct transform written here, so the reference shares
 * no transform code with the function under test. The density is checked through the signal power
 * it must add up to. Inputs too short for a segment, or with an unusable rate, hop or channel
 * count, must give empty or zero results.
 */
#include "welch.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace mastering;

namespace {

// Per-bin sums by the definition: a direct DFT of every padded, mean-removed and windowed segment.
std::vector<double> directSums(const std::vector<double>& x, const std::vector<double>& window,
                               const SegmentScheme& scheme)
{
    // The window length sets the segment length n. The loop below needs a hop above 0, as it would
    // otherwise never advance.
    const size_t n = window.size();
    std::vector<double> padded(scheme.pad, 0.0);
    padded.insert(padded.end(), x.begin(), x.end());
    padded.insert(padded.end(), scheme.pad, 0.0);
    // A real signal's spectrum is mirrored, so bins 0 to n/2 suffice. The sums are raw: mirrored
    // bins are not doubled and nothing is divided by the number of segments.
    std::vector<double> sums(n / 2 + 1, 0.0);
    // A tail shorter than a whole segment is dropped.
    for (size_t start = 0; start + n <= padded.size(); start += scheme.hop) {
        double mean = 0;
        // The mean is taken over the padded segment before windowing, so padding zeros count
        // towards it. Removing it after the window would give different low bins.
        for (size_t i = 0; i < n; ++i)
            mean += scheme.removeMean ? padded[start + i] / static_cast<double>(n) : 0.0;
        for (size_t k = 0; k < sums.size(); ++k) {
            std::complex<double> bin = 0;
            for (size_t i = 0; i < n; ++i)
                bin += (padded[start + i] - mean) * window[i] *
                       std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i) / static_cast<double>(n));
            // Power adds squared magnitudes and the other measure adds plain magnitudes. The
            // choice is applied per segment, before summing, because a sum of magnitudes can't be
            // derived from a sum of squares.
            sums[k] += scheme.measure == BinMeasure::Power ? std::norm(bin) : std::abs(bin);
        }
    }
    return sums;
}

}  // namespace

TEST(HannWindow, PeriodicAndSymmetricShapes)
{
    const std::vector<double> periodic = hannWindow(8, HannKind::Periodic);
    const std::vector<double> symmetric = hannWindow(5, HannKind::Symmetric);
    const double h = (2 - std::numbers::sqrt2) / 4;  // 0.5 - 0.5 cos(pi / 4)
    // The periodic window divides the cycle by its length, 8, so the closing zero is left out. The
    // symmetric one divides by length minus one, 4, and ends on zero.
    const std::vector<double> wantPeriodic = {0, h, 0.5, 1 - h, 1, 1 - h, 0.5, h};
    const std::vector<double> wantSymmetric = {0, 0.5, 1, 0.5, 0};
    ASSERT_EQ(periodic.size(), wantPeriodic.size());
    for (size_t i = 0; i < periodic.size(); ++i)
        EXPECT_NEAR(periodic[i], wantPeriodic[i], 1e-15) << i;
    ASSERT_EQ(symmetric.size(), wantSymmetric.size());
    for (size_t i = 0; i < symmetric.size(); ++i)
        EXPECT_NEAR(symmetric[i], wantSymmetric[i], 1e-15) << i;

    // Length 1 would divide by zero in the symmetric formula and is defined as 1. Zero and
    // negative lengths give an empty window.
    EXPECT_EQ(hannWindow(1, HannKind::Symmetric), std::vector<double>{1.0});
    EXPECT_TRUE(hannWindow(0, HannKind::Periodic).empty());
    EXPECT_TRUE(hannWindow(-3, HannKind::Symmetric).empty());
}

TEST(SumSegmentSpectra, SegmentCountFollowsPaddingAndHop)
{
    struct Case {
        size_t frames, size, hop, pad, segments;
    };
    // The count is (frames + 2 pad - size) / hop + 1, rounded down, once a whole segment fits. For
    // 10000 frames with pad 2048 that is 10000 / 2048 = 4, plus 1 = 5. Padding alone yields one
    // segment from no frames, and a hop of 0 yields none.
    const Case cases[] = {
        {8191, 8192, 4096, 0, 0},    {8192, 8192, 4096, 0, 1},    {12287, 8192, 4096, 0, 1},
        {12288, 8192, 4096, 0, 2},   {0, 4096, 2048, 2048, 1},    {2047, 4096, 2048, 2048, 1},
        {2048, 4096, 2048, 2048, 2}, {10000, 4096, 2048, 2048, 5}, {10000, 4096, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, hop " + std::to_string(c.hop) + ", pad " +
                     std::to_string(c.pad));
        const std::vector<double> x(c.frames, 0.25);
        const SegmentSpectra s = sumSegmentSpectra(x.data(), x.size(), 1,
                                                   hannWindow(static_cast<int>(c.size), HannKind::Periodic),
                                                   {.hop = c.hop, .pad = c.pad});
        EXPECT_EQ(s.segments, c.segments);
        // The sums keep their full length even when no segment was analysed, so they can be
        // indexed without checking the count.
        EXPECT_EQ(s.sums.size(), c.size / 2 + 1);
    }
}

TEST(SumSegmentSpectra, MatchesADirectTransformOfEverySegment)
{
    const std::vector<double> x = testsig::noise(0.5, 1, 100, 1, 9).samples;  // 100 samples
    const std::vector<double> window = hannWindow(16, HannKind::Periodic);
    const SegmentScheme schemes[] = {
        {.hop = 8},
        {.hop = 8, .removeMean = true},
        {.hop = 8, .pad = 8, .measure = BinMeasure::Magnitude},
        {.hop = 5, .pad = 3, .removeMean = true, .measure = BinMeasure::Magnitude},
    };
    for (const SegmentScheme& scheme : schemes) {
        SCOPED_TRACE("hop " + std::to_string(scheme.hop) + " pad " + std::to_string(scheme.pad));
        const SegmentSpectra got = sumSegmentSpectra(x.data(), x.size(), 1, window, scheme);
        const std::vector<double> want = directSums(x, window, scheme);
        // For 100 samples and a window of 16, hop 8 gives 84 / 8 + 1 = 11 segments; hop 5 with pad
        // 3 gives 90 / 5 + 1 = 19.
        EXPECT_EQ(got.segments, (x.size() + 2 * scheme.pad - window.size()) / scheme.hop + 1);
        ASSERT_EQ(got.sums.size(), want.size());
        // The tolerance is relative for large sums and turns absolute near zero, where a purely
        // relative one would be too strict.
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(got.sums[k], want[k], 1e-12 * (1 + want[k])) << "bin " << k;
    }
}

TEST(SumSegmentSpectra, InterleavedChannelsAreAnalysedAsTheirMean)
{
    const AudioBuffer stereo = testsig::music(0.5, 44100, 2);
    const std::vector<double> mono = monoSum(stereo);
    const std::vector<double> window = hannWindow(4096, HannKind::Periodic);
    for (const SegmentScheme& scheme : {SegmentScheme{.hop = 2048, .removeMean = true},
                                        SegmentScheme{.hop = 2048, .pad = 2048, .measure = BinMeasure::Magnitude}}) {
        // The length is passed in frames, not samples. Equality is exact, so the internal channel
        // average must round the same way as monoSum.
        const SegmentSpectra a = sumSegmentSpectra(stereo.samples.data(), stereo.frames(), 2, window, scheme);
        const SegmentSpectra b = sumSegmentSpectra(mono.data(), mono.size(), 1, window, scheme);
        EXPECT_EQ(a.segments, b.segments);
        EXPECT_EQ(a.sums, b.sums);
    }
    const SegmentSpectra none = sumSegmentSpectra(stereo.samples.data(), stereo.frames(), 0, window, {.hop = 2048});
    EXPECT_EQ(none.segments, 0u);
}

TEST(WelchPsd, DensityIntegratesToTheMeanSquareOfWhiteNoise)
{
    constexpr double kAmplitude = 0.5;
    constexpr int kSize = 1024;
    const double fs = 48000;
    const AudioBuffer noise = testsig::noise(kAmplitude, 4, 48000, 2, 3);
    const std::vector<double> psd = welchPsd(noise.samples.data(), noise.frames(), 2, kSize, fs);
    ASSERT_EQ(psd.size(), kSize / 2 + 1u);
    // Density times the bin width, 48000 / 1024 = 46.875 Hz, is the power per bin. The 513 bins
    // must add up to the full mean square, about 0.0417, so they also have to carry the energy of
    // the negative frequencies.
    double power = 0;
    for (const double p : psd)
        power += p * fs / kSize;
    // Two independent uniform channels averaged: variance (a^2 / 3) / 2; 2 % covers the estimate's spread.
    EXPECT_NEAR(power, kAmplitude * kAmplitude / 6, 0.02 * kAmplitude * kAmplitude / 6);
}

TEST(WelchPsd, AllZeroWithoutAWholeSegmentOrARate)
{
    const std::vector<double> x = testsig::noise(0.5, 1, 44100, 1).samples;
    // The first case is one frame short of a segment. The other two have enough frames, so the
    // rate alone must force the zeros and no division by it may leak through as infinity or a
    // negative density.
    const std::pair<size_t, double> cases[] = {{8191, 44100}, {x.size(), 0}, {x.size(), -44100}};
    for (const auto& [frames, rate] : cases) {
        SCOPED_TRACE(std::to_string(frames) + " frames at " + std::to_string(rate) + " Hz");
        const std::vector<double> psd = welchPsd(x.data(), frames, 1, 8192, rate);
        EXPECT_EQ(psd, std::vector<double>(4097, 0.0));
    }
}
