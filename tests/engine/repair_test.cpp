/*
 * Checks the search for narrow resonances and the cuts made from its findings. Some tests run
 * whole signals through detectResonances; others hand a made-up residual spectrum to
 * detail::resonancesFromResidual, so that each selection rule can be tried with exact bins and
 * heights. The repair tests first call detectResonances with the same limits (4, 3.0, 90.0) and
 * then expect the repairs to follow that list, so they depend on the repair code searching with
 * those limits too. Analysis bins are fs / 8192 wide throughout.
 */
#include "repair.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace mastering;

namespace {

// Half of the 8192-point analysis plus one: bins 0 to 4096, from zero to half the sample rate.
constexpr int kResidualBins = 4097;

// A flat residual with peaks of the given heights (dB) at the given bins, one bin wide.
std::vector<double> residualWith(std::initializer_list<std::pair<size_t, double>> peaks)
{
    // The bins not listed stay at 0 dB, so the height given for a peak is also how far it stands
    // out from its surroundings.
    std::vector<double> r(kResidualBins, 0.0);
    for (const auto& [bin, height] : peaks)
        r[bin] = height;
    return r;
}

// At 44100 Hz a bin is about 5.38 Hz wide, at 81920 Hz exactly 10 Hz.
double binHz(size_t bin, double fs) { return bin * fs / 8192; }

// A 1 kHz tone with a little noise under it, mono.
AudioBuffer toneBuffer(double seconds, int fs)
{
    // Tone and noise get the same length and rate, which the addition below needs. The noise has a
    // fixed seed, so the findings are the same on every run.
    AudioBuffer b = testsig::sine(1000, 0.5, seconds, fs, 1);
    const AudioBuffer n = testsig::noise(0.001, seconds, fs, 1, 11);
    for (size_t i = 0; i < b.samples.size(); ++i)
        b.samples[i] += n.samples[i];
    return b;
}

}  // namespace

TEST(DetectResonances, PureToneComesFirstAtNearestBinWithTopQ)
{
    for (int fs : {44100, 48000}) {
        SCOPED_TRACE(fs);
        for (const AudioBuffer& b : {testsig::sine(1000, 0.5, 1.0, fs, 1), toneBuffer(1.0, fs)}) {
            const auto found = detectResonances(b, 4, 3.0, 90.0);
            ASSERT_FALSE(found.empty());
            // A tone between bins is reported at the nearest one. At 44100 Hz, 1000 * 8192 / 44100
            // is 185.76, so bin 186 or 1001.29 Hz; at 48000 Hz it is 170.67, so bin 171 or 1001.95
            // Hz.
            EXPECT_DOUBLE_EQ(found[0].freqHz, binHz(std::lround(1000.0 * 8192 / fs), fs));
            // A tone is far narrower than any Q in range would need, so it lands on the upper
            // limit.
            EXPECT_EQ(found[0].q, 8);
            EXPECT_GT(found[0].prominenceDb, 20);
            EXPECT_LE(found.size(), 4u);
        }
    }
}

TEST(DetectResonances, NeedsOneWholeSegmentAndAChannel)
{
    const AudioBuffer tone = toneBuffer(1.0, 44100);
    // The tone is mono, so a count of samples is a count of frames.
    auto cut = [&](size_t frames) {
        AudioBuffer b = tone;
        b.samples.resize(frames);
        return b;
    };
    // One frame short of the 8192-frame segment gives no result; the next line has exactly one
    // segment and does.
    EXPECT_TRUE(detectResonances(cut(8191), 4, 3.0, 90.0).empty());
    EXPECT_FALSE(detectResonances(cut(8192), 4, 3.0, 90.0).empty());
    AudioBuffer noChannels = tone;
    noChannels.channels = 0;
    EXPECT_TRUE(detectResonances(noChannels, 4, 3.0, 90.0).empty());
    EXPECT_TRUE(detectResonances(testsig::silence(1.0, 44100, 2), 4, 3.0, 90.0).empty());
}

TEST(DetectResonances, MaxCountBelowOneGivesEmptyList)
{
    const AudioBuffer tone = toneBuffer(1.0, 44100);
    // Negative counts must mean none, as 0 does. Turned into an unsigned size, -1 would ask for a
    // huge number instead.
    for (int maxCount : {0, -1, -1000}) {
        SCOPED_TRACE(maxCount);
        EXPECT_TRUE(detectResonances(tone, maxCount, 3.0, 90.0).empty());
        // A 10 dB peak at bin 400, about 2153 Hz, passes the other rules, so only the count can
        // empty this list.
        EXPECT_TRUE(detail::resonancesFromResidual(residualWith({{400, 10}}), 44100, maxCount, 3, 90).empty());
    }
}

// Equal channels average to the mono signal and keep its resonance. Opposite channels average to
// zero, so a resonance that lives only in the side is not found.
TEST(DetectResonances, AnalysesTheChannelMean)
{
    AudioBuffer mid = toneBuffer(1.0, 44100);
    AudioBuffer stereo, side;
    stereo.channels = side.channels = 2;
    stereo.sampleRate = side.sampleRate = 44100;
    for (double v : mid.samples) {
        stereo.samples.insert(stereo.samples.end(), {v, v});
        side.samples.insert(side.samples.end(), {v, -v});
    }
    EXPECT_FALSE(detectResonances(stereo, 4, 3.0, 90.0).empty());
    EXPECT_TRUE(detectResonances(side, 4, 3.0, 90.0).empty());
}

// Peaks fewer than 15 bins apart compete: the higher stays, and at equal height the one higher in
// frequency. The survivors are sorted by prominence, with ties in ascending frequency, and cut to
// four, so of five equal peaks the one at bin 1100 is dropped. A height of exactly 3.0 dB still
// counts.
TEST(ResonancesFromResidual, PeakSelectionRules)
{
    struct Case {
        const char* name;
        std::vector<double> residual;
        std::vector<size_t> expectedBins;  // in result order
    };
    const Case cases[] = {
        {"equal peaks 10 bins apart: the right one wins", residualWith({{400, 6}, {410, 6}}), {410}},
        {"equal peaks 14 bins apart: the right one wins", residualWith({{400, 6}, {414, 6}}), {414}},
        {"peaks 15 bins apart both survive", residualWith({{400, 6}, {415, 6}}), {400, 415}},
        {"the higher of two close peaks wins", residualWith({{400, 7}, {410, 6}}), {400}},
        {"a removed peak still cannot shield a third", residualWith({{400, 5}, {410, 6}, {420, 5}}), {410}},
        {"five peaks: four most prominent in order",
         residualWith({{300, 4}, {500, 9}, {700, 5}, {900, 7}, {1100, 8}}),
         {500, 1100, 900, 700}},
        {"five equal peaks: ascending frequency",
         residualWith({{1100, 6}, {300, 6}, {900, 6}, {500, 6}, {700, 6}}),
         {300, 500, 700, 900}},
        {"below the height rule", residualWith({{400, 2.999}, {600, 3.0}}), {600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = detail::resonancesFromResidual(c.residual, 44100, 4, 3.0, 90.0);
        std::vector<size_t> bins;
        for (const Resonance& r : found)
            bins.push_back(static_cast<size_t>(std::lround(r.freqHz * 8192 / 44100)));
        EXPECT_EQ(bins, c.expectedBins);
    }
}

TEST(ResonancesFromResidual, SearchBandIsStrictlyInside150To12000Hz)
{
    // At 81920 Hz every bin is 10 Hz wide.
    struct Case {
        double minHz;
        size_t bin;
        bool found;
    };
    // Bin 15 is 150 Hz and stays out even with a lower minHz, so 150 Hz is a floor that minHz can
    // only raise: with 400, bin 40 is out and bin 42 is in. At the top, bin 1198 (11980 Hz) is
    // found, but bin 1199, the last below 12000 Hz, is not.
    const Case cases[] = {
        {90, 15, false},  {90, 17, true},    {0, 15, false},     {-1e9, 14, false}, {400, 40, false},
        {400, 42, true},  {90, 1198, true},  {90, 1199, false},  {90, 1200, false}, {90, 1300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("minHz " + std::to_string(c.minHz) + " bin " + std::to_string(c.bin));
        const auto found = detail::resonancesFromResidual(residualWith({{c.bin, 10}}), 81920, 4, 3.0, c.minHz);
        EXPECT_EQ(!found.empty(), c.found);
        if (c.found)
            EXPECT_DOUBLE_EQ(found[0].freqHz, c.bin * 10.0);
    }
}

TEST(ResonancesFromResidual, PlateauPeaksSitAtTheirMiddle)
{
    std::vector<double> r(kResidualBins, 0.0);
    for (size_t k = 500; k <= 503; ++k)
        r[k] = 6;
    const auto found = detail::resonancesFromResidual(r, 81920, 4, 3.0, 90.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found[0].freqHz, 5010);  // (500 + 503) / 2 = 501
}

TEST(ResonancesFromResidual, QFromTheMinus3DbWidth)
{
    // A triangle of 6 dB falling 0.5 dB per bin: the -3 dB edges lie 6 bins either side.
    std::vector<double> r(kResidualBins, 0.0);
    // Bins 38 to 62, reaching 0 dB at both ends. The width at 3 dB below the top runs from bin 44
    // to 56, 12 bins or 120 Hz, and the centre is 500 Hz, so Q is 500 / 120, about 4.17.
    for (int d = -12; d <= 12; ++d)
        r[50 + d] = 6 - 0.5 * std::abs(d);
    const auto found = detail::resonancesFromResidual(r, 81920, 4, 3.0, 90.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_DOUBLE_EQ(found[0].prominenceDb, 6);
    EXPECT_DOUBLE_EQ(found[0].q, 500.0 / 120);

    // Wider than the frequency itself: clamped to 1.
    std::vector<double> wide(kResidualBins, 0.0);
    // The top is at bin 20, 200 Hz, and the right side has not fallen by 3 dB before bin 320. The
    // width is thus at least 3000 Hz and the plain ratio far below 1.
    for (size_t k = 0; k < 400; ++k)
        wide[k] = 6 - 0.01 * std::abs(static_cast<double>(k) - 20);
    const auto low = detail::resonancesFromResidual(wide, 81920, 4, 3.0, 90.0);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].q, 1);
}

TEST(AutoDynamics, NothingFoundGivesAnIdenticalCopyAndNoActions)
{
    AudioBuffer shortTone = toneBuffer(1.0, 44100);
    shortTone.samples.resize(8191);
    for (const AudioBuffer& b : {testsig::silence(1.0, 44100, 2), shortTone}) {
        // Starts with three entries, so an empty list afterwards shows that old actions are
        // cleared even when there is nothing to repair.
        std::vector<RepairAction> actions(3);
        EXPECT_EQ(autoDynamics(b, 0.35, &actions).samples, b.samples);
        EXPECT_TRUE(actions.empty());
        EXPECT_EQ(autoRepairSelected(b, 0.35, {1000.0}, &actions).samples, b.samples);
        EXPECT_TRUE(actions.empty());
    }
}

TEST(AutoDynamics, RepairsEveryFindingMostProminentFirst)
{
    const AudioBuffer b = toneBuffer(1.0, 44100);
    const auto found = detectResonances(b, 4, 3.0, 90.0);
    ASSERT_FALSE(found.empty());
    std::vector<RepairAction> actions;
    const AudioBuffer y = autoDynamics(b, 0.35, &actions);
    ASSERT_EQ(actions.size(), found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i].freqHz, found[i].freqHz);
        EXPECT_EQ(actions[i].prominenceDb, found[i].prominenceDb);
        EXPECT_EQ(actions[i].q, found[i].q);
        // The cut is 0.6 of the prominence, held between 1 and 5 dB, and then scaled by the
        // amount. A prominence of 10 dB gives 6, held to 5, times 0.35 is 1.75 dB; the cap is
        // reached from about 8.3 dB.
        EXPECT_DOUBLE_EQ(actions[i].cutDb, std::clamp(0.6 * found[i].prominenceDb, 1.0, 5.0) * 0.35);
    }
    EXPECT_DOUBLE_EQ(actions[0].cutDb, 1.75);  // a strong tone takes the largest cut
    EXPECT_NE(y.samples, b.samples);
    EXPECT_EQ(y.frames(), b.frames());
    // The action list is optional, and leaving it out must not change the audio.
    EXPECT_EQ(autoDynamics(b, 0.35, nullptr).samples, y.samples);
}

TEST(AutoRepairSelected, MatchesWithinOneHzStrictly)
{
    const AudioBuffer b = toneBuffer(1.0, 44100);
    const auto found = detectResonances(b, 4, 3.0, 90.0);
    ASSERT_FALSE(found.empty());
    const double f0 = found[0].freqHz;
    struct Case {
        const char* name;
        std::vector<double> selected;
        size_t repairs;
    };
    // The frequency is a bin number times 44100 / 8192, exact in binary, so adding 1.0 gives a
    // distance of exactly 1 Hz and tests the strict limit. Two selected entries close to one
    // finding still repair it once, as a second cut would double its depth.
    const Case cases[] = {
        {"0.9 Hz above", {f0 + 0.9}, 1},
        {"0.9 Hz below", {f0 - 0.9}, 1},
        {"1.0 Hz above", {f0 + 1.0}, 0},
        {"1.0 Hz below", {f0 - 1.0}, 0},
        {"two entries match one finding", {f0, f0 + 0.5}, 1},
        {"nothing selected", {}, 0},
        {"no such finding", {5.0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two entries to begin with, so the count below also shows that the list is replaced and
        // not appended to.
        std::vector<RepairAction> actions(2);
        const AudioBuffer y = autoRepairSelected(b, 0.35, c.selected, &actions);
        ASSERT_EQ(actions.size(), c.repairs);
        if (c.repairs == 0) {
            EXPECT_EQ(y.samples, b.samples);
        } else {
            EXPECT_EQ(actions[0].freqHz, f0);
            EXPECT_NE(y.samples, b.samples);
        }
    }
}
