// Display bins of interleaved samples.
#include "ui/PeakBins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(PeakBins, EmptyAndSilentInputGiveZeros)
{
    EXPECT_EQ(Zolt::peakBins({}, 2, 240), std::vector<float>(240, 0.0f));
    EXPECT_EQ(Zolt::peakBins({ 0.5, 0.5 }, 0, 240), std::vector<float>(240, 0.0f));
    EXPECT_EQ(Zolt::peakBins({ 0.5 }, 2, 240), std::vector<float>(240, 0.0f));  // no whole frame
    // The loudest bin here is 0, so scaling by it would be 0/0; a NaN in any bin would fail this
    // comparison.
    EXPECT_EQ(Zolt::peakBins(std::vector<double>(2000, 0.0), 2, 240), std::vector<float>(240, 0.0f));
    // A count of 0 or less: nothing, whatever the samples.
    EXPECT_TRUE(Zolt::peakBins({ 0.5, 0.5 }, 2, 0).empty());
    EXPECT_TRUE(Zolt::peakBins({}, 0, -5).empty());
}

TEST(PeakBins, ShortInputFillsOneBinPerFrame)
{
    std::vector<double> samples;
    for (int f = 0; f < 100; ++f) {
        // Both channels carry the same value, so their mean is that value. Frame 99 reaches 1.0,
        // so scaling to the loudest bin leaves the ramp as it is.
        samples.push_back(0.01 * (f + 1));
        samples.push_back(0.01 * (f + 1));
    }
    const auto bins = Zolt::peakBins(samples, 2, 240);
    // Stops the test here on a wrong size, since the loops below index up to 239.
    ASSERT_EQ(bins.size(), 240u);
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(bins[i], (i + 1) / 100.0f) << i;
    for (int i = 100; i < 240; ++i)
        EXPECT_EQ(bins[i], 0.0f) << i;
}

TEST(PeakBins, BinsMeasureTheChannelMean)
{
    // Two frames a bin, each bin peaking at 0.5; divided by the loudest bin, also 0.5, each
    // becomes 1.
    EXPECT_EQ(Zolt::peakBins(std::vector<double>(10, 0.5), 1, 5), std::vector<float>(5, 1.0f));
    std::vector<double> opposed;
    for (int f = 0; f < 10; ++f) {
        // The mean is (0.5 - 0.5) / 2 = 0, whereas a peak taken per channel would give full bins.
        opposed.push_back(0.5);
        opposed.push_back(-0.5);
    }
    EXPECT_EQ(Zolt::peakBins(opposed, 2, 5), std::vector<float>(5, 0.0f));
}

TEST(PeakBins, FramesBeyondTheLastWholeStepAreNotLookedAt)
{
    // 1000 mono frames into 240 bins: 4 frames a bin, frames 960..999 unread.
    std::vector<double> samples(1000, 0.1);
    // Frame 5 falls in bin 5 / 4 = 1. It is negative because bins go by magnitude: 0.4 becomes 1
    // and the 0.1 elsewhere 0.1 / 0.4 = 0.25.
    samples[5] = -0.4;     // bin 1
    // Were this frame counted in the scaling, bin 1 would drop to 0.4 / 0.9, about 0.44.
    samples[980] = 0.9;    // beyond bin 239
    const auto bins = Zolt::peakBins(samples, 1, 240);
    ASSERT_EQ(bins.size(), 240u);
    EXPECT_FLOAT_EQ(bins[1], 1.0f);
    EXPECT_FLOAT_EQ(bins[0], 0.25f);
    EXPECT_FLOAT_EQ(bins[239], 0.25f);
    EXPECT_FLOAT_EQ(*std::max_element(bins.begin(), bins.end()), 1.0f);
}

}  // namespace
