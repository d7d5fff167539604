/*
 * Checks a level-dependent cut on synthetic signals, run as one band by deboom and as several
 * bands by multibandDynamics. Buffers come from boomy or the testsig generators, and settings from
 * boomParams with single fields changed per case. Results are judged on the output samples,
 * through changeDb, maxAbsDiff or exact equality, and on the threshold, active fraction and
 * deepest reduction reported through an info pointer. Exact comparison is used where two runs
 * should do the same arithmetic or where nothing may change.
 */
#include "dynamics.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace mastering;
using testsig::allFinite;

namespace {

constexpr int kFs = 44100;

// The album's Tame Boom settings at full depth.
DeboomParams boomParams()
{
    // Positional initialisation, so the values must stay in the field order of DeboomParams. They
    // repeat the boom row checked in DefaultBandTable.
    return {230, 1.2, 150, 350, 1.0, 15, 140, 75, 6, 128};
}

// A quiet 230 Hz bed with a 100 ms burst 20 dB louder every 2.5 s (bursts start at 0.5 s).
AudioBuffer boomy(double seconds)
{
    AudioBuffer b = testsig::sine(230, 0.05, seconds, kFs);
    for (size_t f = 0; f < b.frames(); ++f) {
        // Folds time into a 2.5 s cycle: t = 3.05 s becomes 0.55 s and falls in the second burst.
        // A buffer of 0.5 s or less holds no burst.
        const double t = std::fmod(static_cast<double>(f) / kFs, 2.5);
        if (t >= 0.5 && t < 0.6)
            for (int c = 0; c < b.channels; ++c)
                b.samples[f * b.channels + c] *= 10;
    }
    return b;
}

// Level change in dB of channel 0 over [from, to) seconds.
double changeDb(const AudioBuffer& in, const AudioBuffer& out, double from, double to)
{
    // Both sums cover the same number of frames, so their ratio needs no averaging; half the
    // energy gives about -3 dB. The window must lie inside both buffers and hold some input
    // energy.
    double a = 0, b = 0;
    for (size_t f = static_cast<size_t>(from * kFs); f < static_cast<size_t>(to * kFs); ++f) {
        a += in.samples[f * in.channels] * in.samples[f * in.channels];
        b += out.samples[f * out.channels] * out.samples[f * out.channels];
    }
    return 10 * std::log10(b / a);
}

double maxAbsDiff(const AudioBuffer& a, const AudioBuffer& b)
{
    double d = 0;
    // The length comes from a, so b must hold at least as many samples.
    for (size_t i = 0; i < a.samples.size(); ++i)
        d = std::max(d, std::abs(a.samples[i] - b.samples[i]));
    return d;
}

}  // namespace

TEST(Deboom, CutsBurstsAboveThePercentileAndLeavesTheBed)
{
    const AudioBuffer in = boomy(5.0);
    DeboomInfo info;
    const AudioBuffer out = deboom(in, boomParams(), &info);

    // Without bursts the percentile can only land on the bed, which makes this run the reference
    // for the threshold.
    DeboomInfo steady;
    deboom(testsig::sine(230, 0.05, 5.0, kFs), boomParams(), &steady);

    // The threshold sits on the bed: the bursts and their release tails are under a quarter of the frames.
    EXPECT_NEAR(info.threshold / steady.threshold, 1.0, 0.05);
    // Bursts 20 dB over the threshold: (1 - 1/10) x -6 dB at most.
    EXPECT_LT(info.deepestReductionDb, -4.5);
    // The formula gives 0.9 x -6 = -5.4 dB, so the bound above leaves 0.9 dB of slack, while -6 is
    // the configured maximum cut.
    EXPECT_GE(info.deepestReductionDb, -6.0);
    // Two 0.1 s bursts fill only 0.04 of the 5 s, so reaching 0.1 requires the release tails to
    // count as active too.
    EXPECT_GT(info.activeFraction, 0.1);
    EXPECT_LT(info.activeFraction, 0.35);
    // Starts 30 ms into the burst, twice the 15 ms attack, so that the cut has had time to build
    // up.
    EXPECT_LT(changeDb(in, out, 0.53, 0.6), -3.0);
    EXPECT_LT(changeDb(in, out, 3.03, 3.1), -3.0);
    // From 1 s after the first burst ends until just before the second starts at 3.0 s: the gain
    // must have recovered by then.
    EXPECT_NEAR(changeDb(in, out, 1.6, 2.9), 0.0, 0.1);

    // A steady tone is never cut noticeably.
    EXPECT_GT(steady.deepestReductionDb, -0.3);
}

TEST(Deboom, PercentileIsClampedToZeroToHundred)
{
    const AudioBuffer in = boomy(3.0);
    const auto run = [&](double percentile, DeboomInfo& info) {
        DeboomParams p = boomParams();
        p.percentile = percentile;
        return deboom(in, p, &info);
    };
    struct Case {
        double given, same;
    };
    // Values below 0 act as 0 and values above 100 as 100. NaN acts as 0.
    const Case cases[] = {{-10, 0}, {150, 100}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        DeboomInfo a, b;
        const AudioBuffer outA = run(c.given, a);
        const AudioBuffer outB = run(c.same, b);
        // Equality also rules out a NaN threshold, because NaN never equals itself.
        EXPECT_EQ(a.threshold, b.threshold);
        EXPECT_EQ(a.activeFraction, b.activeFraction);
        EXPECT_EQ(outA.samples, outB.samples);
    }
    // The envelope varies over bed and burst, so a higher percentile must pick a strictly higher
    // threshold.
    DeboomInfo p0, p50, p100;
    run(0, p0);
    run(50, p50);
    run(100, p100);
    EXPECT_LT(p0.threshold, p50.threshold);
    EXPECT_LT(p50.threshold, p100.threshold);
    // Nothing lies above the loudest envelope value.
    EXPECT_EQ(p100.activeFraction, 0);
    EXPECT_EQ(p100.deepestReductionDb, 0);
}

TEST(Deboom, NoCutCases)
{
    struct Case {
        const char* name;
        AudioBuffer in;
        double amount;
        double threshold;  // < 0: not checked
    };
    // When the detector finds no level, the reported threshold is exactly 1.0. In the two amount
    // rows it depends on the signal and is left unchecked.
    const Case cases[] = {
        {"silence", testsig::silence(1.0, kFs), 1, 1.0},
        {"amount 0", boomy(1.0), 0, -1},
        {"negative amount does not boost", boomy(1.0), -1, -1},
        {"detector band above Nyquist", testsig::noise(0.5, 1.0, 8000), 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeboomParams p = boomParams();
        p.amount = c.amount;
        // The 8000 Hz rate marks the Nyquist row; 4500 to 6000 Hz lies wholly above its 4000 Hz
        // limit.
        if (c.in.sampleRate == 8000)
            p.detectorLowHz = 4500, p.detectorHighHz = 6000;
        // The sevens make sure that the zeros expected below were really written by the call.
        DeboomInfo info{7, 7, 7};
        const AudioBuffer out = deboom(c.in, p, &info);
        EXPECT_LE(maxAbsDiff(out, c.in), 1e-12);
        EXPECT_EQ(info.activeFraction, 0);
        EXPECT_EQ(info.deepestReductionDb, 0);
        if (c.threshold >= 0)
            EXPECT_EQ(info.threshold, c.threshold);
    }
}

TEST(Deboom, OddShapesAreHandled)
{
    // No channels or no whole frame: the copy, info untouched.
    for (const int channels : {0, 3}) {
        // Two samples cannot fill a frame of three channels, and zero channels leave no frame size
        // to divide by.
        AudioBuffer in;
        in.channels = channels;
        in.sampleRate = kFs;
        in.samples = {0.5, -0.5};
        DeboomInfo info{7, 7, 7};
        const AudioBuffer out = deboom(in, boomParams(), &info);
        EXPECT_EQ(out.samples, in.samples);
        EXPECT_EQ(out.channels, channels);
        EXPECT_EQ(info.threshold, 7);
        EXPECT_EQ(info.activeFraction, 7);
    }
    // Shorter than a block, and gains changing every frame.
    struct Case {
        double seconds;
        int32_t blockSize;
    };
    // The first buffer has 100 frames against a block of 128. Block size 0 must still work and cut
    // as deeply as size 1 is required to.
    const Case cases[] = {{100.0 / kFs, 128}, {2.5, 0}, {2.5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        DeboomParams p = boomParams();
        p.blockSize = c.blockSize;
        const AudioBuffer in = boomy(c.seconds);
        DeboomInfo info;
        const AudioBuffer out = deboom(in, p, &info);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        EXPECT_TRUE(allFinite(out));
        // The 100-frame buffer ends after about 2 ms, long before the first burst at 0.5 s, so it
        // has nothing to cut.
        if (c.seconds > 1.0)
            EXPECT_LT(info.deepestReductionDb, -4.5);
    }
}

TEST(Multiband, DefaultBandTable)
{
    struct Row {
        const char* name;
        double centre, q, low, high, cut, attack, release, percentile;
    };
    const Row rows[] = {
        {"sub", 60, 1.0, 35, 90, 3, 20, 180, 90},
        {"boom", 230, 1.2, 150, 350, 6, 15, 140, 75},
        {"body", 700, 1.0, 450, 1100, 4, 20, 150, 80},
        {"harsh", 3800, 1.4, 2800, 5500, 5, 8, 120, 80},
    };
    const auto& bands = defaultBands();
    ASSERT_EQ(bands.size(), 4u);
    // Each call must return the same object, so a reference to the table stays usable.
    EXPECT_EQ(&bands, &defaultBands());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        const MultibandBand& b = bands[i];
        EXPECT_EQ(b.name, rows[i].name);
        EXPECT_EQ(std::vector<double>({b.centreHz, b.q, b.lowHz, b.highHz, b.maxCutDb, b.attackMs, b.releaseMs,
                                       b.percentile}),
                  std::vector<double>({rows[i].centre, rows[i].q, rows[i].low, rows[i].high, rows[i].cut,
                                       rows[i].attack, rows[i].release, rows[i].percentile}));
    }
}

TEST(Multiband, BandAmountsSkipBandsAndInfoListsEveryBand)
{
    const AudioBuffer in = testsig::music(2.0, kFs);
    MultibandInfo info;
    // Old contents must be replaced, not appended to.
    info.bandNames = {"stale"};
    // Three amounts for four bands: the missing last one counts as active, so harsh still reports
    // a threshold, while the 0 switches boom off.
    multibandDynamics(in, defaultBands(), 1.0, {1, 0, 1}, &info);
    ASSERT_EQ(info.bandNames, (std::vector<std::string>{"sub", "boom", "body", "harsh"}));
    ASSERT_EQ(info.perBand.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(info.bandNames[i]);
        // A skipped band keeps its slot with zeroed values, so perBand stays aligned with
        // bandNames.
        if (i == 1) {
            EXPECT_EQ(info.perBand[i].threshold, 0);
            EXPECT_EQ(info.perBand[i].activeFraction, 0);
            EXPECT_EQ(info.perBand[i].deepestReductionDb, 0);
        } else {
            EXPECT_GT(info.perBand[i].threshold, 0);
            EXPECT_LT(info.perBand[i].threshold, 1);
        }
    }

    // Without band amounts every band runs at 1.
    EXPECT_EQ(multibandDynamics(in, defaultBands(), 0.7, nullptr).samples,
              multibandDynamics(in, defaultBands(), 0.7, {1, 1, 1, 1}, nullptr).samples);
    // Amount 0 skips everything.
    MultibandInfo none;
    // The samples must be bit-identical here, not just close.
    EXPECT_EQ(multibandDynamics(in, defaultBands(), 0, &none).samples, in.samples);
    EXPECT_EQ(none.bandNames.size(), 4u);
    for (const DeboomInfo& d : none.perBand)
        EXPECT_EQ(d.threshold, 0);
}

TEST(Multiband, LowSampleRatesStayFinite)
{
    // At 8000 Hz the harsh band, 2800 to 5500 Hz, reaches past the 4000 Hz Nyquist limit; at 11025
    // Hz it just fits below 5512.5 Hz.
    for (const int rate : {8000, 11025}) {
        SCOPED_TRACE(rate);
        const AudioBuffer in = testsig::music(2.0, rate);
        MultibandInfo info;
        const AudioBuffer out = multibandDynamics(in, defaultBands(), 1.0, &info);
        EXPECT_EQ(out.samples.size(), in.samples.size());
        EXPECT_TRUE(allFinite(out));
        ASSERT_EQ(info.perBand.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(std::isfinite(info.perBand[i].threshold));
            // Each band is held to its own maximum cut, not to a shared one.
            EXPECT_GE(info.perBand[i].deepestReductionDb, -defaultBands()[i].maxCutDb);
        }
    }
}

TEST(Multiband, EmptyBufferPassesThrough)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = kFs;
    // The band list is filled in even though there is no audio to process.
    MultibandInfo info;
    const AudioBuffer out = multibandDynamics(empty, defaultBands(), 1.0, &info);
    EXPECT_TRUE(out.samples.empty());
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(info.bandNames.size(), 4u);
}
