/*
 * Renders synthetic signals through the mastering entry points and checks layout, loudness,
 * ceiling, progress calls and refused settings. Stage order is checked by building the expected
 * render by hand from the single stages and comparing it sample for sample with the result of the
 * chain. The loudAuto rules are checked on the settings that detail::loudAutoSettings returns,
 * using two-tone sources with a known difference between two bands. The helpers in the unnamed
 * namespace hold no state, and each test makes its own source, so tests can run in any order.
 */
#include "chain.h"

#include "album.h"

#include "dynamics.h"
#include "filters.h"
#include "limiters.h"
#include "linear_eq.h"
#include "loudness.h"
#include "matching.h"
#include "repair.h"
#include "stereo.h"
#include "tone.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mastering;

namespace {

// Stops at the first NaN or infinity. An empty buffer passes, so callers pair this with a layout
// check or a loudness check.
bool allFinite(const AudioBuffer& b)
{
    for (double v : b.samples)
        if (!std::isfinite(v))
            return false;
    return true;
}

void expectSameLayout(const AudioBuffer& got, const AudioBuffer& source)
{
    EXPECT_EQ(got.channels, source.channels);
    EXPECT_EQ(got.sampleRate, source.sampleRate);
    EXPECT_EQ(got.frames(), source.frames());
    EXPECT_EQ(got.samples.size(), source.samples.size());
}

// Exact comparison without a tolerance; a NaN counts as differing even from another NaN.
// Mismatches are counted, so a wrong render gives one failure line instead of one for each sample.
// The ASSERT on the size leaves only this helper, before the loop could index past the shorter
// buffer; the calling test goes on.
void expectIdentical(const AudioBuffer& got, const AudioBuffer& want)
{
    ASSERT_EQ(got.samples.size(), want.samples.size());
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.sampleRate, want.sampleRate);
    size_t differing = 0;
    for (size_t i = 0; i < want.samples.size(); ++i)
        if (got.samples[i] != want.samples[i])
            ++differing;
    EXPECT_EQ(differing, 0u);
}

// Looks at the common length only. A NaN difference does not raise the result, because std::max
// keeps its first argument when the comparison is false, so use this to show that two renders
// differ and not that they agree.
double maxAbsDiff(const AudioBuffer& a, const AudioBuffer& b)
{
    double worst = 0;
    for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i)
        worst = std::max(worst, std::fabs(a.samples[i] - b.samples[i]));
    return worst;
}

// Band level as the loud tweaks read it: mean squared avgSpectrum bin over f1..f2 Hz, in dB.
double bandDb(const AudioBuffer& b, double f1, double f2)
{
    const std::vector<double> s = avgSpectrum(b);
    // Bin k of the 4096-point spectrum lies at k * rate / 4096 Hz. At 44100 Hz, 200-500 Hz gives
    // 18.57 and 46.44, truncated to bins 18 and 46. Bin 2048 is half the rate, hence the cap on
    // the upper end.
    const int first = static_cast<int>(f1 * 4096 / b.sampleRate);
    const int last = std::min(2048, static_cast<int>(f2 * 4096 / b.sampleRate));
    double sum = 0;
    for (int k = first; k <= last; ++k)
        sum += s[k] * s[k];
    // Both ends are included, so bins 18 to 46 are divided by 29. Taking the mean instead of the
    // sum keeps bands of different widths comparable.
    return 10 * std::log10(sum / (last - first + 1));
}

// Two sines on both channels, the second scaled so that the band of `lowHz` sits `wantDb` above the band of
// `highHz` (bands as given).
AudioBuffer twoToneWithBandDifference(double lowHz, double highHz, double wantDb, double a1, double a2, double b1,
                                      double b2)
{
    constexpr double kSeconds = 2;
    constexpr int kRate = 44100;
    // The first tone keeps its level and the second one is adjusted. Despite the names, lowHz may
    // be the higher frequency: the shimmer test passes 4000 Hz first and 100 Hz second.
    const AudioBuffer low = testsig::sine(lowHz, 0.3, kSeconds, kRate);
    AudioBuffer high = testsig::sine(highHz, 0.3, kSeconds, kRate);
    AudioBuffer mix = low;
    for (size_t i = 0; i < mix.samples.size(); ++i)
        mix.samples[i] += high.samples[i];
    // A trial mix at equal amplitude shows the difference the two bands already have. If that is 8
    // dB and 6 dB is wanted, the second tone is raised by 8 - 6 = 2 dB. This relies on each band
    // being dominated by its own tone.
    const double measured = bandDb(mix, a1, a2) - bandDb(mix, b1, b2);
    testsig::gainDb(high, measured - wantDb);
    mix = low;
    for (size_t i = 0; i < mix.samples.size(); ++i)
        mix.samples[i] += high.samples[i];
    return mix;
}

// Works on a copy, so the caller's settings keep loudAuto as it was. The tests below use that to
// pass the same settings with and without the flag.
MasterSettings loudAuto(MasterSettings s)
{
    s.loudAuto = true;
    return s;
}

}  // namespace

TEST(MasterFull, ProgressReportsExactlyThreePointsInOrder)
{
    const AudioBuffer source = testsig::music(1.5, 44100);
    std::vector<double> seen;
    const AudioBuffer master = masterFull(source, presetByName("streaming"), nullptr, nullptr, [&](double f) {
        seen.push_back(f);
        return true;
    });
    // The doubles are compared exactly, and the size with them, so an extra, missing or slightly
    // different progress value fails.
    EXPECT_EQ(seen, (std::vector<double>{0.02, 0.55, 1.0}));
    expectSameLayout(master, source);

    // An empty callback is never called and changes nothing.
    expectIdentical(masterFull(source, presetByName("streaming"), nullptr, nullptr, ProgressFn{}), master);
}

TEST(MasterFull, ASourceGivenUpRendersTheSameMaster)
{
    // The Mid tier's anticipatory bass control and a reference match among the settings.
    const AudioBuffer source = testsig::music(2.0, 44100);
    const AudioBuffer reference = testsig::music(2.0, 44100, 2, 5);
    MasterSettings mid = presetByName("streaming");
    mid.targetLufs = -11;
    mid.anticipatoryBass = true;
    // The cases point at local objects, which outlive the loop. A null reference means no
    // matching, so only the club case takes that path.
    struct Case {
        const char* name;
        MasterSettings settings;
        const AudioBuffer* reference;
    } cases[] = {{"streaming", presetByName("streaming"), nullptr}, {"mid", mid, nullptr},
                 {"club with a reference", presetByName("club"), &reference}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // AudioBuffer(source) is a temporary that masterFull may take over and use as working
        // memory, while the second call gets the named source. Because a copy is given up, the
        // source stays intact whichever argument is evaluated first, and for the next case.
        expectIdentical(masterFull(AudioBuffer(source), c.settings, c.reference, nullptr, {}),
                        masterFull(source, c.settings, c.reference, nullptr, {}));
    }
}

TEST(MasterFull, RefusingAtAnyPointThrowsCanceledAndStopsThere)
{
    const AudioBuffer source = testsig::music(1, 44100);
    const double points[] = {0.02, 0.55, 1.0};
    for (int refuseAt = 0; refuseAt < 3; ++refuseAt) {
        SCOPED_TRACE(refuseAt);
        std::vector<double> seen;
        try {
            masterFull(source, presetByName("club"), nullptr, nullptr, [&](double f) {
                seen.push_back(f);
                // The value is recorded before the answer is given, so the first refuseAt calls
                // return true and the next returns false. With refuseAt 1 the sizes 1 and 2 give 0
                // < 1 and then 1 < 1, which leaves two recorded points. Refusing at 1.0, the last
                // point, must cancel as well.
                return static_cast<int>(seen.size()) - 1 < refuseAt;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "canceled");
        }
        // Has to be an ASSERT: back() on an empty vector is undefined. One value more would mean
        // that work went on after the refusal.
        ASSERT_EQ(seen.size(), static_cast<size_t>(refuseAt + 1));
        EXPECT_EQ(seen.back(), points[refuseAt]);
    }
}

// The loudness loop stops within 0.15 LU; the true-peak limiters keep the ceiling.
class BasicPresetLanding : public testing::TestWithParam<const char*> {};

// Each preset is rendered at three targets that replace its own, while its ceiling stays. The
// loudness may miss by the loop's tolerance, but the true peak gets no allowance.
TEST_P(BasicPresetLanding, WithinToleranceUnderTheCeiling)
{
    const AudioBuffer source = testsig::music(3, 44100);
    for (double target : {-14.0, -11.0, -9.0}) {
        SCOPED_TRACE(target);
        MasterSettings s = presetByName(GetParam());
        s.targetLufs = target;
        const AudioBuffer master = masterFull(source, s, nullptr, nullptr, {});
        expectSameLayout(master, source);
        EXPECT_NEAR(integratedLoudness(master), target, 0.15);
        EXPECT_LE(truePeakDb(master), s.ceilingDbtp);
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, BasicPresetLanding, testing::Values("studio", "streaming", "club", "trapsoul"));

TEST(MasterFull, SilenceStaysSilent)
{
    const AudioBuffer silence = testsig::silence(1, 44100);
    // The level-dependent stages are switched on because silence is their edge case: its loudness
    // is minus infinity, so a gain computed as target minus loudness would be infinite, and
    // infinity times zero is NaN.
    MasterSettings s = presetByName("club");
    s.loudAuto = true;
    s.smartBass = true;
    s.anticipatoryBass = true;
    // The same silence goes through the full render, the chain with auto-dynamics and multiband
    // on, and the limiter alone, so a failing entry shows which path makes sound out of nothing.
    const AudioBuffer renders[] = {
        masterFull(silence, s, nullptr, nullptr, {}),
        masterChain(silence, s, nullptr, 1, true, 1.5, true, 1),
        limitToTarget(silence, s),
    };
    for (const AudioBuffer& r : renders) {
        expectSameLayout(r, silence);
        EXPECT_EQ(testsig::samplePeak(r), 0.0);
    }
}

TEST(MasterFull, HighQualityModeKeepsLayoutAndLandsOnTarget)
{
    const AudioBuffer source = testsig::music(1, 44100);
    MasterSettings s = presetByName("streaming");
    s.targetLufs = -11;
    s.audiophile = true;
    s.oversampling = 16;
    s.linearPhase = true;
    const AudioBuffer master = masterFull(source, s, nullptr, nullptr, {});
    expectSameLayout(master, source);
    // Stops the test here on NaN or infinity, since loudness and true peak measured on such
    // samples would say nothing.
    ASSERT_TRUE(allFinite(master));
    EXPECT_NEAR(integratedLoudness(master), -11, 0.15);
    EXPECT_LE(truePeakDb(master), s.ceilingDbtp);
}

TEST(LimitToTarget, UnreachableTargetEndsUnderTheCeiling)
{
    MasterSettings s;
    // Music cannot average 0 LUFS under the ceiling, so the loudness loop has to give up by
    // itself. What is required is that it ends, stays finite and keeps the ceiling, not how close
    // it gets.
    s.targetLufs = 0;
    const AudioBuffer master = limitToTarget(testsig::music(2, 44100), s);
    ASSERT_TRUE(allFinite(master));
    EXPECT_LT(integratedLoudness(master), 0);
    EXPECT_LE(truePeakDb(master), s.ceilingDbtp);
}

TEST(LimitToTarget, NonFiniteTargetIsRefused)
{
    MasterSettings s;
    // Comparisons with NaN are false, so a loop waiting for the loudness to come near such a
    // target could not tell that it has arrived. Hence an exception is expected before any
    // rendering.
    s.targetLufs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(limitToTarget(testsig::music(0.5, 44100), s), std::invalid_argument);
}

// A ceiling or width that is not finite would render NaN throughout: every render refuses it.
TEST(MasterFull, NonFiniteCeilingOrWidthIsRefusedByEveryRender)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const auto track = testsig::music(0.5, 44100);
    struct Case {
        const char* name;
        double ceiling;
        double width;
        const char* message;
    };
    // Each case spoils one value and keeps the other finite, so the message can only come from the
    // intended check. Both NaN and an infinity are tried, as a test for NaN alone would let the
    // infinity through.
    const Case cases[] = {
        {"NaN ceiling", std::nan(""), 1.0, "ceiling must be finite"},
        {"infinite ceiling", -kInf, 1.0, "ceiling must be finite"},
        {"NaN width", -1.0, std::nan(""), "width must be finite"},
        {"infinite width", -1.0, kInf, "width must be finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterSettings s = presetByName("studio");
        s.ceilingDbtp = c.ceiling;
        s.width = c.width;
        // Compares the whole message, including the prefix that the album renders put in front,
        // for example "album: width must be finite". An exception of another type is not caught
        // here and fails the test.
        const auto expectRefused = [&](const std::function<void()>& render, const std::string& prefix) {
            try {
                render();
                ADD_FAILURE() << prefix << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), prefix + c.message);
            }
        };
        expectRefused([&] { masterFull(track, s, nullptr, nullptr, {}); }, "");
        expectRefused([&] { limitToTarget(track, s); }, "");
        expectRefused([&] { masterChain(track, s, nullptr, 1.0, false, 1.0, false, 0.0); }, "");
        expectRefused([&] { masterAlbum({track, track}, s, AlbumRefMode::Album, nullptr, nullptr, 1.0, {}, false); },
                      "album: ");
        expectRefused([&] { masterAlbumListen({track, track}, s, {}, nullptr, 1.0, {}, false); }, "album-listen: ");
    }
}

// Every preset, mono and stereo, at low and high rates: no stage may produce inf or NaN.
class EveryPresetFinite : public testing::TestWithParam<int> {};

TEST_P(EveryPresetFinite, MastersToFiniteResult)
{
    const int rate = GetParam();
    for (int channels : {1, 2}) {
        const AudioBuffer source = testsig::music(0.6, rate, channels);
        for (const char* key : {"studio", "streaming", "club", "trapsoul"}) {
            SCOPED_TRACE(std::string(key) + " channels " + std::to_string(channels));
            MasterSettings s = presetByName(key);
            // Presets aimed above -10 LUFS also run the loud tweaks, so their clipping and extra
            // filters are covered by the finiteness check.
            s.loudAuto = s.targetLufs > -10;  // as the controller sets it for loud targets
            const AudioBuffer master = masterFull(source, s, nullptr, nullptr, {});
            expectSameLayout(master, source);
            EXPECT_TRUE(allFinite(master));
        }
        for (const char* key : {"radio_mix", "thump", "super_depth", "spatial"}) {
            SCOPED_TRACE(std::string(key) + " channels " + std::to_string(channels));
            const AudioBuffer master = masterFull(source, advancedPresetByName(key), nullptr, nullptr, {});
            expectSameLayout(master, source);
            EXPECT_TRUE(allFinite(master));
        }
    }
}

// Each rate runs eight presets in mono and stereo, 16 renders, or 112 for the seven rates. The low
// rates are the hard ones for filter design: half of 8000 or 11025 Hz is below the 6000 Hz
// compression split, and half of 16000 Hz is still below the 10500 Hz shimmer shelf.
INSTANTIATE_TEST_SUITE_P(Rates, EveryPresetFinite, testing::Values(8000, 11025, 16000, 22050, 44100, 48000, 96000));

TEST(LoudAutoSettings, ClipHighPassAndOversamplingDefaults)
{
    const AudioBuffer source = testsig::music(1, 44100);
    MasterSettings s;  // clipAmount 0, clipOversampling 16, highPassHz 0
    // A crossover of 0 counts as unset and becomes 150 Hz. An oversampling of 3 is not accepted
    // and becomes 16, while the 4 used further down is kept.
    s.clipCrossoverHz = 0;
    s.clipOversampling = 3;
    const MasterSettings t = detail::loudAutoSettings(source, loudAuto(s));
    EXPECT_EQ(t.clipAmount, 1);
    EXPECT_EQ(t.clipCrossoverHz, 150);
    EXPECT_EQ(t.clipOversampling, 16);
    EXPECT_EQ(t.highPassHz, 30);

    // Now the caller has chosen each value, and the tweaks must leave them alone. The same
    // settings, without the flag, then serve as the case where nothing is touched.
    s.clipAmount = 0.5;
    s.clipCrossoverHz = 200;
    s.clipOversampling = 4;
    s.highPassHz = 25;
    const MasterSettings kept = detail::loudAutoSettings(source, loudAuto(s));
    EXPECT_EQ(kept.clipAmount, 0.5);
    EXPECT_EQ(kept.clipCrossoverHz, 200);
    EXPECT_EQ(kept.clipOversampling, 4);
    EXPECT_EQ(kept.highPassHz, 25);

    // Without loudAuto nothing changes.
    const MasterSettings off = detail::loudAutoSettings(source, s);
    EXPECT_EQ(off.clipAmount, 0.5);
    EXPECT_EQ(off.highPassHz, 25);
}

// 200-500 Hz against 500-2000 Hz: half the excess as a cut at 300 Hz, at most 2 dB; a caller's value stays.
TEST(LoudAutoSettings, ExtraPeakFromLowMidExcess)
{
    struct Case {
        double excessDb;
        double callerExtraPeakDb;
        double wantDb;
        double wantHz;
    };
    // Half of 6 dB would be 3, so the cut stops at 2 dB; 1 and 3 dB give 0.5 and 1.5. With -2 dB
    // there is no excess, and with a caller's -1 dB the rule steps aside. In those two cases the
    // frequency must remain at 500 Hz, the value set below to reveal an unwanted change.
    const Case cases[] = {
        {6, 0, -2, 300}, {1, 0, -0.5, 300}, {3, 0, -1.5, 300}, {-2, 0, 0, 500}, {6, -1, -1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excessDb);
        const AudioBuffer source = twoToneWithBandDifference(300, 1000, c.excessDb, 200, 500, 500, 2000);
        MasterSettings s;
        s.extraPeakDb = c.callerExtraPeakDb;
        s.extraPeakHz = 500;
        const MasterSettings t = detail::loudAutoSettings(source, loudAuto(s));
        EXPECT_NEAR(t.extraPeakDb, c.wantDb, 0.02);
        EXPECT_EQ(t.extraPeakHz, c.wantHz);
    }
}

// When 2-8 kHz sits below 60-200 Hz, shimmer rises by 0.1 up to 0.2 (never lowered).
TEST(LoudAutoSettings, ShimmerRule)
{
    struct Case {
        double presenceOverBassDb;
        double shimmer;
        double want;
    };
    // Traced: 0.05 + 0.1 = 0.15, and 0.15 + 0.1 = 0.25 is cut to 0.2. A value of 0.4 is already
    // above the limit and stays. With the presence band 6 dB above the bass nothing is added.
    const Case cases[] = {
        {-6, 0.4, 0.4}, {-6, 0.05, 0.15}, {-6, 0.15, 0.2}, {-6, 0, 0.1}, {6, 0.05, 0.05}, {6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.presenceOverBassDb << " dB, shimmer " << c.shimmer);
        const AudioBuffer source = twoToneWithBandDifference(4000, 100, c.presenceOverBassDb, 2000, 8000, 60, 200);
        MasterSettings s;
        s.shimmer = c.shimmer;
        EXPECT_NEAR(detail::loudAutoSettings(source, loudAuto(s)).shimmer, c.want, 1e-12);
    }
}

// The loud tweaks reach the render: a caller's -1 dB at 300 Hz renders exactly as without loudAuto's own cut.
TEST(MasterFull, LoudAutoRendersWithTweakedSettings)
{
    const AudioBuffer source = testsig::music(1.5, 44100);
    MasterSettings s = presetByName("streaming");
    s.targetLufs = -9;
    s.loudAuto = true;
    MasterSettings manual = detail::loudAutoSettings(source, s);
    // The tweaks are already in these settings, so the flag is cleared to render them as they
    // stand. Both renders must then agree bit for bit.
    manual.loudAuto = false;
    EXPECT_EQ(manual.clipAmount, 1);
    expectIdentical(masterFull(source, s, nullptr, nullptr, {}), masterFull(source, manual, nullptr, nullptr, {}));
}

// processTone is EQ, multiband, split compression, stereo, depth, saturation, shimmer, in that order.
TEST(ProcessTone, RunsTheStagesInOrder)
{
    const AudioBuffer source = testsig::music(1.5, 44100);
    MasterSettings s = advancedPresetByName("super_depth");  // depth > 0
    s.multibandAmount = 0.8;
    s.bandAmounts[1] = 0.5;

    // The expected render is made by hand, stage by stage. The band amounts are written out, with
    // 0.5 for the second band and 1 for the others, to match what was set above.
    AudioBuffer x = eq(source, s);
    x = multibandDynamics(x, defaultBands(), 0.8, {1, 0.5, 1, 1}, nullptr);
    AudioBuffer low, high;
    // Below and above 6000 Hz the signal is compressed separately and then added up again.
    // masterChain, tested further down, compresses the whole band at once.
    lr4Split(x, 6000, low, high);
    x = compress(low, s);
    const AudioBuffer compressedHigh = compress(high, s);
    for (size_t i = 0; i < x.samples.size(); ++i)
        x.samples[i] += compressedHigh.samples[i];
    x = stereo(x, s);
    x = spatialDepth(x, s.depth, 300);
    x = saturate(x, s);
    // The shelf gain is twice the shimmer amount: 2 * 0.4 = 0.8 dB for this preset. The literal
    // also pins the preset's value, so changing the preset means changing this line.
    applyBiquad(x, designBiquad(HighShelf, x.sampleRate, 10500, 2 * 0.4, 0.7));

    MultibandInfo info;
    // The hand-made render passes no info pointer and this call does, so equality also shows that
    // collecting the info leaves the sound alone.
    expectIdentical(processTone(source, s, nullptr, &info), x);
    EXPECT_EQ(info.bandNames.size(), 4u);

    // With a reference the match comes first.
    const AudioBuffer reference = testsig::noise(0.2, 1, 44100);
    // EQ, multiband, depth and shimmer are left out of the expected render below, so at these
    // settings they must not change a single bit. Splitting and stereo still run and have to be
    // repeated by hand.
    MasterSettings plain;
    plain.compAmount = 0;
    plain.saturation = 0;
    AudioBuffer y = matchReference(source, reference);
    lr4Split(y, 6000, low, high);  // compAmount 0 compresses nothing, but the bands still sum to an all-pass
    y = low;
    for (size_t i = 0; i < y.samples.size(); ++i)
        y.samples[i] += high.samples[i];
    y = stereo(y, plain);
    expectIdentical(processTone(source, plain, &reference, nullptr), y);
}

// masterChain: auto-dynamics, multiband, profile match, then EQ, whole-band compression, stereo, saturation,
// shimmer, smart bass and loudness targeting.
TEST(MasterChain, RunsTheStagesInOrderMultibandBeforeEq)
{
    const AudioBuffer source = testsig::music(1, 44100);
    MasterSettings s = presetByName("trapsoul");
    s.smartBass = true;
    s.depth = 0.5;             // not used by this chain
    s.multibandAmount = 0.3;   // nor this
    Profile profile;
    profile.spectrum = avgSpectrum(testsig::noise(0.3, 1, 44100));
    profile.spectrumFs = 44100;

    // The stages from compression onwards, shared by the expected render and the swapped one, so
    // those two differ only in where the EQ stands.
    auto tail = [&](AudioBuffer x) {
        x = compress(x, s);
        x = stereo(x, s);
        x = saturate(x, s);
        applyBiquad(x, designBiquad(HighShelf, x.sampleRate, 10500, 2 * 0.4, 0.7));
        x = smartBassLimiter(x, s.bassSplitHz, s.ceilingDbtp, s.smartBassThresholdDb, s.smartBassStrength,
                             s.smartBassLookaheadMs, s.smartBassReleaseMs, nullptr);
        return limitToTarget(x, s);
    };
    AudioBuffer x = autoDynamics(source, 1.5, nullptr);
    x = multibandDynamics(x, defaultBands(), 1.3, nullptr);
    x = profileMatch(x, profile, 0.7);
    const AudioBuffer want = tail(eq(x, s));
    // The numbers are the profile strength 0.7, the auto-dynamics amount 1.5 and the multiband
    // amount 1.3. The last one is what counts here, not the 0.3 in the settings.
    const AudioBuffer got = masterChain(source, s, &profile, 0.7, true, 1.5, true, 1.3);
    expectIdentical(got, want);

    // EQ before multiband is a different render.
    AudioBuffer swapped = autoDynamics(source, 1.5, nullptr);
    swapped = eq(swapped, s);
    swapped = multibandDynamics(swapped, defaultBands(), 1.3, nullptr);
    // Shows that the comparison above can tell the two orders apart. Multiband gain depends on the
    // level it sees, so moving the EQ changes the result.
    EXPECT_GT(maxAbsDiff(tail(profileMatch(swapped, profile, 0.7)), got), 1e-6);
}

TEST(MasterChain, AudiophileUsesLinearPhaseEq)
{
    const AudioBuffer source = testsig::music(1, 44100);
    MasterSettings s = presetByName("studio");
    s.audiophile = true;
    s.linearPhase = true;
    s.oversampling = 1;  // saturation and limiting at the track's rate
    AudioBuffer x = eqLinearPhase(source, s);
    x = compress(x, s);
    x = stereo(x, s);
    x = saturate(x, s);
    applyBiquad(x, designBiquad(HighShelf, x.sampleRate, 10500, 2 * 0.3, 0.7));
    // Auto-dynamics and multiband are switched off, so their amounts 1.5 and 1 have no effect and
    // the expected render has neither stage.
    expectIdentical(masterChain(source, s, nullptr, 1, false, 1.5, false, 1), limitToTarget(x, s));
}
