/*
 * Pins down limitCore and clipShave from outside, by rebuilding what each should return from
 * simpler parts. For limitCore the reference is a whole-band limiter where the input is too slow
 * or too short to split, and otherwise a chain of split, band limits, sum, soft knee and final
 * limit put together in the test. For clipShave it is the knee formula worked out on sines of
 * known peak. Settings travel in a MasterSettings whose two bass flags, together with a
 * BassLimiterBranch, choose the path. The tests share no state, so they can run in any order.
 */
#include "limiter_core.h"
#include "limiters.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace mastering;
using testsig::allFinite;

namespace {

// Amplitude decibels, 20 to a factor of ten: -1 gives about 0.891 and -2 about 0.794.
double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// The 9 dB multiply the music by about 2.82, so that the limiters have peaks to work on. A frames
// value of 0 keeps the whole length; any other value sets the length, and one beyond the generated
// music would pad it with zeros.
AudioBuffer hotMusic(double seconds, int rate, size_t frames = 0)
{
    AudioBuffer b = testsig::music(seconds, rate);
    testsig::gainDb(b, 9);
    // Samples are interleaved, so the size is frames times channels: 15 stereo frames are 30
    // samples.
    if (frames > 0)
        b.samples.resize(frames * static_cast<size_t>(b.channels));
    return b;
}

MasterSettings withFlags(bool bassProtect, bool bassLimiter)
{
    MasterSettings s;
    s.bassProtect = bassProtect;
    s.bassLimiter = bassLimiter;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// limitCore

// At 13200 Hz and below, or with 15 frames or fewer, the core is the band limiter of the flags, whole-band.
TEST(LimitCore, WholeBandFallbackIsTheFlagsBandLimiter)
{
    struct Case {
        int rate;
        size_t frames;
        bool bassProtect, bassLimiter;
        BassLimiterBranch branch;
    };
    const BassLimiterBranch on = BassLimiterBranch::Enabled, off = BassLimiterBranch::Disabled;
    // The rows from 8000 to 13200 Hz reach the fallback by their rate, 13200 being the highest
    // that does. The 44100 and 48000 Hz rows reach it by length, at the limit of 15 frames and at
    // a single frame.
    const Case cases[] = {
        {8000, 0, false, false, on},   {8000, 0, true, false, on},   {8000, 0, false, true, on},
        {8000, 0, true, true, on},     {8000, 0, true, true, off},   {8000, 0, false, true, off},
        {11025, 0, false, false, on},  {13200, 0, true, false, on},  {13200, 0, false, true, on},
        {44100, 15, false, false, on}, {44100, 15, true, true, on},  {44100, 1, false, true, off},
        {48000, 15, true, false, on},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames, protect " +
                     std::to_string(c.bassProtect) + " limiter " + std::to_string(c.bassLimiter));
        const AudioBuffer x = hotMusic(0.5, c.rate, c.frames);
        const MasterSettings s = withFlags(c.bassProtect, c.bassLimiter);
        AudioBuffer expected;
        // The bass limiter takes precedence over bass protection, but only while its branch is
        // enabled. With both flags set, the enabled row expects mbLimit and the disabled row falls
        // through to limitBassProtect; with the limiter flag alone and the branch disabled, plain
        // limit is left.
        if (c.bassLimiter && c.branch == on)
            expected = mbLimit(x, s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz, 4);
        else if (c.bassProtect)
            expected = limitBassProtect(x, s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                                        s.bassProtectReleaseMs, 4);
        else
            expected = limit(x, s.ceilingDbtp, s.releaseMs, s.character, 4);
        const AudioBuffer got = limitCore(x, s, 4, c.branch);
        // Exact equality is meant: the fallback has to hand over the same arguments, and any extra
        // stage would change some bits.
        EXPECT_EQ(got.samples, expected.samples);
        EXPECT_EQ(got.channels, x.channels);
        EXPECT_EQ(got.sampleRate, x.sampleRate);
    }
}

TEST(LimitCore, SplitPathAboveFallbackLimits)
{
    struct Case {
        int rate;
        size_t frames;
    };
    // 13201 Hz and 16 frames are each one step past the fallback's limits, so a comparison that is
    // off by one fails here or in the test above.
    const Case cases[] = {{13201, 0}, {44100, 16}, {44100, 0}, {48000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
        const AudioBuffer x = hotMusic(0.5, c.rate, c.frames);
        const MasterSettings s;
        const AudioBuffer got = limitCore(x, s, 1);
        EXPECT_NE(got.samples, limit(x, s.ceilingDbtp, s.releaseMs, s.character, 1).samples);
        // The split must not add filter delay or a tail, so the length stays that of the input.
        EXPECT_EQ(got.samples.size(), x.samples.size());
        // The last pass is a sample-peak limiter: nothing above 0.97 x the ceiling.
        EXPECT_LE(testsig::samplePeak(got), 0.97 * dbToLinear(s.ceilingDbtp) * (1 + 1e-12));
    }
}

// The core in the stages' own terms: split, band limiters, a reference limiter on the band sum whose gain
// (per sample) scales the low band, the soft knee and the last pass. The core works without storing the sum,
// so it matches to rounding.
TEST(LimitCore, MatchesTheComposedStages)
{
    for (int tp : {1, 4}) {
        // The bass limiter flag stays off here, because with it on the default branch gives a
        // different result from the chain composed below.
        for (bool bassProtect : {false, true}) {
            SCOPED_TRACE(testing::Message() << "tp " << tp << " bassProtect " << bassProtect);
            const AudioBuffer x = hotMusic(0.5, 44100);
            const MasterSettings s = withFlags(bassProtect, false);
            AudioBuffer low, high;
            lr4Split(x, 6000, low, high);
            const AudioBuffer l = bassProtect ? limitBassProtect(low, s.ceilingDbtp, s.releaseMs, s.character,
                                                                 s.bassProtectLowHz, s.bassProtectReleaseMs, tp)
                                              : limit(low, s.ceilingDbtp, s.releaseMs, s.character, tp);
            const AudioBuffer h = limit(high, s.ceilingDbtp, s.releaseMs, s.character, tp);
            // The bands are added before the reference limiter so that it sees peaks which exist
            // only in the sum, even though each band is already under its own limit.
            AudioBuffer sum = l;
            for (size_t i = 0; i < sum.samples.size(); ++i)
                sum.samples[i] += h.samples[i];
            // This pass has fixed values, 8 ms release and character 0, and does not follow the
            // user's release and character. The last pass below is fixed likewise at 3 ms.
            const AudioBuffer r = limit(sum, s.ceilingDbtp, 8, 0, tp);
            const double c = dbToLinear(s.ceilingDbtp);
            AudioBuffer out = sum;
            for (size_t i = 0; i < out.samples.size(); ++i) {
                // The gain is recovered as output over input, which has no usable value when the
                // sum is almost zero, so such samples take a gain of 1.
                const double g = std::fabs(sum.samples[i]) > 1e-9 ? r.samples[i] / sum.samples[i] : 1.0;
                // Only the low band is turned down; the high band joins at full level, and the
                // knee then deals with what still sticks out. The knee's start and range add up to
                // the ceiling, 0.92 + 0.08 = 1.
                out.samples[i] = softKnee(g * l.samples[i] + h.samples[i], 0.92 * c, 0.08 * c);
            }
            out = limit(out, s.ceilingDbtp, 3, 0, tp);

            const AudioBuffer got = limitCore(x, s, tp);
            // A fatal check, since the loop below indexes both buffers by the length of one.
            ASSERT_EQ(got.samples.size(), out.samples.size());
            double worst = 0;
            for (size_t i = 0; i < out.samples.size(); ++i)
                worst = std::max(worst, std::fabs(got.samples[i] - out.samples[i]));
            EXPECT_LT(worst, 1e-12);
        }
    }
}

TEST(LimitCore, AlbumBranchIgnoresBassLimiter)
{
    const AudioBuffer x = hotMusic(1.0, 44100);
    for (bool bassProtect : {false, true}) {
        SCOPED_TRACE(bassProtect);
        const AudioBuffer withoutFlag = limitCore(x, withFlags(bassProtect, false), 4);
        // Disabling the branch must equal clearing the flag, bit for bit. The inequality that
        // follows shows that the flag does matter on the default branch, without which the
        // equality would prove nothing.
        EXPECT_EQ(limitCore(x, withFlags(bassProtect, true), 4, BassLimiterBranch::Disabled).samples,
                  withoutFlag.samples);
        EXPECT_NE(limitCore(x, withFlags(bassProtect, true), 4).samples, withoutFlag.samples);
    }
}

TEST(LimitCore, EveryFlagCombinationHoldsCeilingAndStaysFiniteAtAnyRate)
{
    for (int rate : {8000, 11025, 16000, 44100}) {
        const AudioBuffer x = hotMusic(0.5, rate);
        // Bit 0 is bass protection and bit 1 the bass limiter, so 3 sets both. The rates 8000 and
        // 11025 go through the whole-band fallback, 16000 and 44100 through the split.
        for (int flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, flags " + std::to_string(flags));
            MasterSettings s = withFlags(flags & 1, flags & 2);
            s.ceilingDbtp = -2;
            const AudioBuffer out = limitCore(x, s, 1);
            EXPECT_TRUE(allFinite(out));
            // At -2 dB the bound is 0.97 x 0.794, about 0.770. The factor 1 + 1e-12 leaves room
            // for rounding only.
            EXPECT_LE(testsig::samplePeak(out), 0.97 * dbToLinear(-2) * (1 + 1e-12));
            EXPECT_TRUE(allFinite(limitCore(x, s, 4)));
        }
    }
}

TEST(LimitCore, EmptyAndChannellessBuffersPassThrough)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 44100;
    EXPECT_TRUE(limitCore(empty, MasterSettings{}, 4).samples.empty());
    AudioBuffer channelless;
    channelless.sampleRate = 44100;
    // The 2.0 lies far above the ceiling, so any limiting at all would show.
    channelless.samples = {0.5, 2.0};
    EXPECT_EQ(limitCore(channelless, withFlags(true, true), 4).samples, channelless.samples);
}

// ---------------------------------------------------------------------------------------------------------------
// clipShave

TEST(ClipShave, SilenceAndEmptyComeBackUnchanged)
{
    // The knee is placed relative to the buffer's peak, as the level test below shows, and silence
    // has a peak of zero. It must come back as zeros, not as the NaN that dividing by that peak
    // would give.
    const AudioBuffer silence = testsig::silence(0.1, 44100);
    for (int os : {1, 16}) {
        EXPECT_EQ(clipShave(silence, 2, os).samples, silence.samples);
        AudioBuffer empty;
        empty.channels = 2;
        empty.sampleRate = 44100;
        const AudioBuffer out = clipShave(empty, 1, os);
        EXPECT_TRUE(out.samples.empty());
        EXPECT_EQ(out.sampleRate, 44100);
    }
}

TEST(ClipShave, FullScaleSineLosesOnlyItsCrestsToAbout998Thousandths)
{
    // 1 kHz at 48 kHz puts a crest exactly on every 48th sample.
    const AudioBuffer in = testsig::sine(1000, 1.0, 0.25, 48000);
    const AudioBuffer out = clipShave(in, 1, 1);
    // The peak is scaled to 0.9, bent above 0.85 and scaled back: tanh(1/3) is about 0.3215, so
    // 0.85 + 0.15 x 0.3215 = 0.8982, and over 0.9 that is 0.998.
    const double expectedPeak = (0.85 + 0.15 * std::tanh((0.9 - 0.85) / 0.15)) / 0.9;
    EXPECT_NEAR(expectedPeak, 0.998, 5e-4);
    EXPECT_NEAR(testsig::samplePeak(out), expectedPeak, 1e-12);
    // Samples under 0.85 / 0.9 (about 94 %) of the peak pass unchanged.
    for (size_t i = 0; i < in.samples.size(); ++i) {
        // Samples within 1e-9 of the knee's start are left unchecked, because rounding decides on
        // which side they fall.
        if (std::fabs(in.samples[i]) <= 0.85 / 0.9 - 1e-9)
            ASSERT_NEAR(out.samples[i], in.samples[i], 1e-15) << "sample " << i;
        else if (std::fabs(in.samples[i]) >= 0.85 / 0.9 + 1e-9)
            ASSERT_LT(std::fabs(out.samples[i]), std::fabs(in.samples[i])) << "sample " << i;
    }
}

TEST(ClipShave, DriveTwoBendsFromAboutHalfThePeak)
{
    const AudioBuffer in = testsig::sine(1000, 0.6, 0.1, 48000);
    const AudioBuffer out = clipShave(in, 2, 1);
    // Drive 2 scales the peak to 1.8 instead of 0.9, so the knee starts at 0.85 / 1.8 = 0.472 of
    // the peak, which for a peak of 0.6 is 0.2833.
    const double start = 0.85 / (0.9 * 2) * 0.6;
    for (size_t i = 0; i < in.samples.size(); ++i) {
        if (std::fabs(in.samples[i]) <= start - 1e-9)
            ASSERT_NEAR(out.samples[i], in.samples[i], 1e-15) << "sample " << i;
        else if (std::fabs(in.samples[i]) >= start + 1e-9)
            ASSERT_LT(std::fabs(out.samples[i]), std::fabs(in.samples[i])) << "sample " << i;
    }
}

TEST(ClipShave, ResultScalesWithInputLevel)
{
    const AudioBuffer in = testsig::music(0.5, 44100);
    for (int os : {1, 4}) {
        SCOPED_TRACE(os);
        AudioBuffer half = in;
        // This is about -6.02 dB, a factor of exactly one half up to rounding.
        testsig::gainDb(half, 20 * std::log10(0.5));
        const AudioBuffer full = clipShave(in, 2, os);
        const AudioBuffer scaled = clipShave(half, 2, os);
        for (size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_NEAR(scaled.samples[i], 0.5 * full.samples[i], 1e-12) << "sample " << i;
    }
}

TEST(ClipShave, OversampledKeepsFormatAndShavesCrests)
{
    const AudioBuffer in = testsig::sine(100, 0.7, 0.5, 44100);
    const AudioBuffer out = clipShave(in, 1, 16);
    EXPECT_EQ(out.channels, in.channels);
    EXPECT_EQ(out.sampleRate, in.sampleRate);
    EXPECT_EQ(out.frames(), in.frames());
    // Away from the ends, a slow sine is shaved as at the track's rate: crests at about 0.998 of the peak.
    double p = 0;
    // Leaves out 4410 frames, a tenth of a second, at each end, where the resampling filters run
    // past the signal. Adding on the left side of the comparison keeps the unsigned arithmetic
    // from wrapping on a short buffer.
    for (size_t f = 4410; f + 4410 < out.frames(); ++f)
        p = std::max(p, std::fabs(out.samples[2 * f]));
    EXPECT_NEAR(p / 0.7, (0.85 + 0.15 * std::tanh(1.0 / 3)) / 0.9, 1e-3);
    // The sine is the same in both channels, and only the first is measured above; this ties the
    // second to it at the first frame.
    EXPECT_EQ(out.samples[1], out.samples[0]);
}
