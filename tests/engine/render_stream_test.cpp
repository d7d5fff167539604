// The renders against the whole-buffer reference: same samples to 1e-9 of full scale, at block edges too.
#include "chain.h"
#include "limiter_core.h"
#include "filters.h"
#include "limiter_stream.h"
#include "limiters.h"
#include "loudness.h"
#include "records.h"
#include "resample.h"
#include "render_reference.h"
#include "stereo.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

using namespace mastering;

namespace {

// One billionth of full scale, about -180 dB. It leaves room for rounding in a different order of
// additions, but not for a lost frame or a window off by one.
constexpr double kTolerance = 1e-9;

// The signal is made one frame longer than asked and then cut, so rounding in seconds times rate
// cannot leave it short and have resize pad it with zeros. With 0 frames the result is empty but
// still carries its rate and channel count. The default 9 dB multiplies by about 2.8, which drives
// the limiters hard.
AudioBuffer hot(size_t frames, int rate, int channels, double gainDb = 9, uint32_t seed = 7)
{
    const double seconds = static_cast<double>(frames + 1) / rate;
    AudioBuffer b = testsig::music(seconds, rate, channels, seed);
    testsig::gainDb(b, gainDb);
    b.samples.resize(frames * static_cast<size_t>(channels));
    return b;
}

// Compares layout first and then reports only the single largest difference, so a failing render
// gives one message and not thousands. The ASSERT lines leave this helper only; the calling test
// goes on to its next comparison.
void expectSame(const AudioBuffer& got, const AudioBuffer& want)
{
    ASSERT_EQ(got.channels, want.channels);
    ASSERT_EQ(got.sampleRate, want.sampleRate);
    // Must come before the loop, which indexes want by the length of got.
    ASSERT_EQ(got.samples.size(), want.samples.size());
    double worst = 0;
    for (size_t i = 0; i < got.samples.size(); ++i)
        worst = std::max(worst, std::fabs(got.samples[i] - want.samples[i]));
    EXPECT_LE(worst, kTolerance);
}

// Starts from a preset so that the settings not named here hold the same values in each case, and
// the stream and the reference get identical input.
MasterSettings flags(bool bassProtect, bool bassLimiter, double character = 0.3)
{
    MasterSettings s = presetByName("streaming");
    s.bassProtect = bassProtect;
    s.bassLimiter = bassLimiter;
    s.character = character;
    return s;
}

// Lengths around the render blocks: none, one frame, the whole-band limit, a block, a block and one, and several
// blocks with windows reaching across them.
const size_t kLengths[] = {0, 1, 15, 16, 4096, 4097, 3 * 4096 + 17};

// Runs a stage over x in pushes of the given sizes in turn, far smaller than a lookahead window.
AudioBuffer inPushes(FrameStream& stage, const AudioBuffer& x, const std::vector<size_t>& sizes)
{
    // The copy is made for its channel count and rate; its samples are dropped and refilled by the
    // stage. The sizes are used in rotation and the last push is cut to what is left, so sizes
    // must not be empty and must hold at least one positive number, or the loop would not end. An
    // empty x gets no push at all, only the finish.
    AudioBuffer out = x;
    out.samples.clear();
    const size_t channels = static_cast<size_t>(x.channels);
    size_t at = 0;
    for (size_t k = 0; at < x.frames(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], x.frames() - at);
        // The position counts frames, while the data is interleaved, hence the factor of channels.
        stage.push(x.samples.data() + at * channels, n, out.samples);
        at += n;
    }
    // Collects the frames the stage still holds back for its lookahead. Without it the output
    // would end early and the length check in expectSame would fail.
    stage.finish(out.samples);
    return out;
}

// One round is 577 frames, which does not divide 4096, so the push edges keep shifting against the
// render blocks. The size of 1 makes a stage cope with less than it needs for any output.
const std::vector<size_t> kPushes = {1, 7, 64, 3, 500, 2};

}  // namespace

// Pushes of a few frames, with lookahead windows and filter memories reaching across many of them; at 44.1 kHz
// the true-peak detection waits for whole steps of 1176 frames.
TEST(RenderStream, StagesInSmallPushesMatchTheReference)
{
    for (int rate : {48000, 44100})
        for (size_t frames : {size_t{0}, size_t{1}, size_t{16}, size_t{3000}})
            for (int tp : {1, 4}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames, tp " +
                             std::to_string(tp));
                const AudioBuffer x = hot(frames, rate, 2);
                LimiterStream limiter(2, rate, -1, 120, 0.4, tp);
                expectSame(inPushes(limiter, x, kPushes), reference::limit(x, -1, 120, 0.4, tp));
                // The split lies at 110 Hz and the bass has its own release of 170 ms beside the
                // 120 ms of the rest; the reference call below must repeat the same numbers.
                const auto protect = bassProtectStream(2, rate, -1, 120, 0.4, 110, 170, tp);
                expectSame(inPushes(*protect, x, kPushes),
                           reference::limitBassProtect(x, -1, 120, 0.4, 110, 170, tp));
                // Bit 0 turns on bassProtect and bit 1 bassLimiter, so 0 to 3 covers neither, each
                // alone and both.
                for (int flagSet = 0; flagSet < 4; ++flagSet) {
                    const MasterSettings s = flags(flagSet & 1, flagSet & 2);
                    // The total length is given before the first push, and must equal the frames
                    // then pushed.
                    const auto core = limitCoreStream(2, rate, static_cast<int64_t>(frames), s, tp);
                    expectSame(inPushes(*core, x, kPushes), reference::limitCore(x, s, tp));
                }
            }
}

// The zero-phase split in blocks: its backward passes start an overlap beyond each chunk (several pushes and
// several chunks here) and the last one at the very end.
TEST(RenderStream, ZeroPhaseSplitInSmallPushesMatchesTheWholeBuffer)
{
    for (size_t frames : {size_t{0}, size_t{1}, size_t{2}, size_t{9}, size_t{30011}})
        for (int order : {1, 2})  // mbLimit's order and below; higher orders in this form are ill-conditioned
            for (double splitHz : {110.0, 40.0}) {
                SCOPED_TRACE(std::to_string(frames) + " frames, order " + std::to_string(order) + " at " +
                             std::to_string(splitHz) + " Hz");
                const AudioBuffer x = hot(frames, 44100, 2);
                AudioBuffer wantLow, wantHigh;
                // The whole-buffer split gives the expected bands; the splitter below has to reach
                // the same samples from pieces.
                zeroPhaseSplit(x, order, splitHz, wantLow, wantHigh);
                ZeroPhaseSplitter splitter(2, 44100, order, splitHz, static_cast<int64_t>(frames));
                AudioBuffer low = x, high = x;
                low.samples.clear();
                high.samples.clear();
                // Both are appended after every call, so a call has to leave in them just the
                // frames it has newly completed, possibly none. Frames kept from the call before
                // would be counted twice and break the length check.
                std::vector<double> l, h;
                for (size_t at = 0, k = 0; at < frames; ++k) {
                    // Three times the push sizes, 1731 frames a round, so 30011 frames take a
                    // little over 17 rounds and end inside a push.
                    const size_t n = std::min(kPushes[k % kPushes.size()] * 3, frames - at);
                    splitter.split(x.samples.data() + at * 2, n, l, h);
                    low.samples.insert(low.samples.end(), l.begin(), l.end());
                    high.samples.insert(high.samples.end(), h.begin(), h.end());
                    at += n;
                }
                // Delivers the end of both bands, which can only be filtered backwards once the
                // last frame is known.
                splitter.finish(l, h);
                low.samples.insert(low.samples.end(), l.begin(), l.end());
                high.samples.insert(high.samples.end(), h.begin(), h.end());
                expectSame(low, wantLow);
                expectSame(high, wantHigh);
            }
    // mbLimit over the same split, with its lookahead windows and the split's chunks out of step.
    const AudioBuffer x = hot(30011, 44100, 2);
    // The 30011 is the stream's total length and must match the buffer above.
    const auto stage = mbLimitStream(2, 44100, 30011, -1, 120, 0.4, 110, 4);
    expectSame(inPushes(*stage, x, kPushes), reference::mbLimit(x, -1, 120, 0.4, 110, 4));
}

// The width stage splits the side in chunks; the whole-buffer filtfilt gives the same samples.
TEST(RenderStream, WidthStageInChunksMatchesTheWholeBuffer)
{
    struct Case {
        double low, mid, high, lowHz, highHz;
    };
    // Varies the three side gains together with both split frequencies. A gain of 0 removes a
    // band, so leakage from a neighbouring band would show, and the 40 Hz split has the longest
    // filter memory of the three.
    const Case cases[] = {{0, 1, 1, 120, 2500}, {0.3, 1.7, 2.2, 40, 800}, {1, 0, 0.5, 300, 6000}};
    for (size_t frames : {size_t{0}, size_t{1}, size_t{2}, size_t{9}, size_t{4097}, size_t{60011}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << frames << " frames at " << c.lowHz << " and " << c.highHz << " Hz");
            const AudioBuffer x = hot(frames, 44100, 2);
            expectSame(granularMs(x, c.low, c.mid, c.high, c.lowHz, c.highHz),
                       reference::granularMs(x, c.low, c.mid, c.high, c.lowHz, c.highHz));
        }
}

// Checks both the samples and the length the stream announces, for lengths down to none and one
// frame, where the filter is longer than the signal.
TEST(RenderStream, ResamplingInSmallPushesMatchesTheWholeBuffer)
{
    // Up and down factors: 16 times up and back down, 4/4 which leaves the rate as it is, 147/160
    // which is 48 kHz to 44.1 kHz, and 3/2.
    const std::pair<int, int> factors[] = {{16, 1}, {1, 16}, {4, 4}, {147, 160}, {3, 2}};
    for (size_t frames : {size_t{0}, size_t{1}, size_t{5}, size_t{2000}})
        for (const auto& [up, down] : factors) {
            SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(up) + "/" + std::to_string(down));
            const AudioBuffer x = hot(frames, 44100, 2);
            ResampleStream stage(2, static_cast<int64_t>(frames), up, down);
            AudioBuffer got = inPushes(stage, x, kPushes);
            const AudioBuffer want = resamplePoly(x, up, down);
            // inPushes copies the input's rate, since a stage hands back bare samples. The rate is
            // taken from the expected buffer so that expectSame goes on to the samples.
            got.sampleRate = want.sampleRate;
            EXPECT_EQ(stage.outputFrames(), static_cast<int64_t>(want.frames()));
            expectSame(got, want);
        }
}

TEST(RenderStream, LoudnessInBlocksIsTheWholeBuffersLoudness)
{
    // Three seconds and 11 frames, so the signal does not end on a whole second.
    const AudioBuffer x = hot(3 * 44100 + 11, 44100, 2, -10);
    LoudnessIntegrator meter(2, 44100);
    for (size_t at = 0, k = 0; at < x.frames(); ++k) {
        const size_t n = std::min(kPushes[k % kPushes.size()] * 13, x.frames() - at);
        meter.add(x.samples.data() + at * 2, n);
        at += n;
    }
    EXPECT_NEAR(meter.result(), integratedLoudness(x), 1e-9);
    // A meter that was given nothing must agree exactly with the loudness of an empty buffer.
    EXPECT_EQ(LoudnessIntegrator(2, 44100).result(), integratedLoudness(AudioBuffer {}));
}

// Runs 84 combinations of length, channels, true-peak factor and character, each through three
// limiters. Mono is included here, while the push tests above use stereo only.
TEST(RenderStream, LimitersMatchTheReference)
{
    for (size_t frames : kLengths)
        for (int channels : {1, 2})
            for (int tp : {1, 4})
                for (double character : {0.0, 0.4, 1.0}) {
                    SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(channels) + " ch, tp " +
                                 std::to_string(tp) + ", character " + std::to_string(character));
                    const AudioBuffer x = hot(frames, 44100, channels);
                    expectSame(limit(x, -1, 120, character, tp), reference::limit(x, -1, 120, character, tp));
                    expectSame(limitBassProtect(x, -1, 120, character, 110, 170, tp),
                               reference::limitBassProtect(x, -1, 120, character, 110, 170, tp));
                    expectSame(mbLimit(x, -1, 120, character, 110, tp),
                               reference::mbLimit(x, -1, 120, character, 110, tp));
                }
}

// Takes each combination twice, with the bass limiter branch left at its default and with it
// disabled. At 8000 Hz the same times in milliseconds span far fewer frames than at 44100 Hz.
TEST(RenderStream, LimiterCoreMatchesTheReference)
{
    for (size_t frames : kLengths)
        for (int tp : {1, 4})
            for (int rate : {8000, 44100})
                for (int flagSet = 0; flagSet < 4; ++flagSet) {
                    SCOPED_TRACE(std::to_string(frames) + " frames at " + std::to_string(rate) + ", tp " +
                                 std::to_string(tp) + ", flags " + std::to_string(flagSet));
                    const AudioBuffer x = hot(frames, rate, 2);
                    const MasterSettings s = flags(flagSet & 1, flagSet & 2);
                    expectSame(limitCore(x, s, tp), reference::limitCore(x, s, tp));
                    expectSame(limitCore(x, s, tp, BassLimiterBranch::Disabled),
                               reference::limitCore(x, s, tp, BassLimiterBranch::Disabled));
                }
}

// Loudness targeting at the track's rate, with every band limiter and the anticipatory bass stage.
TEST(RenderStream, LoudnessTargetingMatchesTheReference)
{
    for (size_t frames : {size_t{0}, size_t{1}, size_t{4097}, size_t{44100}})
        for (int flagSet = 0; flagSet < 5; ++flagSet) {
            SCOPED_TRACE(std::to_string(frames) + " frames, flags " + std::to_string(flagSet));
            MasterSettings s = flags(flagSet & 1, flagSet & 2, 0.6);
            // Value 4 has bits 0 and 1 clear, so the anticipatory bass stage runs with bassProtect
            // and bassLimiter both off.
            s.anticipatoryBass = flagSet == 4;
            s.targetLufs = -9;
            const AudioBuffer x = hot(frames, 44100, 2, -6);
            double want = 0, got = 0;
            const AudioBuffer expected = reference::limitToTarget(x, s, want);
            expectSame(detail::limitToTarget(x, s, got), expected);
            // Very short or empty renders can have an infinite loudness. Minus infinity less
            // itself is not a number, which EXPECT_NEAR would reject, so those are compared for
            // equality.
            if (std::isfinite(want))
                EXPECT_NEAR(got, want, 1e-9);
            else
                EXPECT_EQ(got, want);
        }
}

// The high-quality render at 16 x the rate, with and without the two-band limiters.
TEST(RenderStream, HighQualityTargetingMatchesTheReferenceSlow)
{
    for (size_t frames : {size_t{0}, size_t{1}, size_t{4097}, size_t{11025}})
        for (int flagSet = 0; flagSet < 3; ++flagSet) {
            SCOPED_TRACE(std::to_string(frames) + " frames, flags " + std::to_string(flagSet));
            // Compares with == and not by bits, so the cases are neither, bassProtect alone and
            // bassLimiter alone.
            MasterSettings s = flags(flagSet == 1, flagSet == 2);
            s.audiophile = true;
            // At 16 times the rate, the longest case of 11025 frames becomes 176400, which is why
            // the lengths stay at a quarter of a second or less.
            s.oversampling = 16;
            s.targetLufs = -10;
            const AudioBuffer x = hot(frames, 44100, 2, -6, 3);
            double want = 0, got = 0;
            const AudioBuffer expected = reference::limitToTarget(x, s, want);
            expectSame(detail::limitToTarget(x, s, got), expected);
        }
}
