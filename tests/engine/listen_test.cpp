/*
 * Builds synthetic mixes with one known property each and checks which findings, stored values and
 * recommended settings `listen` derives from them. Seeded noise comes out of one inverse FFT,
 * tones or kicks are added to it sample by sample, and the result is laid out as a stereo or mono
 * buffer before it is measured. The findings are then read back as an ordered id list or looked up
 * by id. The signals depend only on fixed seeds and formulas, so tests share no state and can run
 * in any order. Many expectations lie close to a decision threshold, so changing a helper's level,
 * length or seed can move a finding in several tests at once.
 */
#include "listen.h"

#include "fft.h"
#include "repair.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace mastering;
using testsig::sineSum;
using testsig::stereoOf;

namespace {

constexpr int kRate = 44100;
constexpr double kPi = std::numbers::pi;

// Noise with the magnitude spectrum gain(f) and random phases, built in one inverse FFT, peaking at `peak`.
std::vector<double> shapedNoise(double seconds, const std::function<double(double)>& gain, uint32_t seed,
                                double peak = 0.5)
{
    // The half spectrum below has n / 2 + 1 bins, which describes a real signal of even length, so
    // an odd frame count is raised by one. Callers that add tones take their length from the
    // returned vector for this reason, or use a duration that gives an even count: 2 s is 88200
    // frames.
    size_t n = static_cast<size_t>(seconds * kRate);
    n += n % 2;
    // Everything starts at zero and the loop skips bins 0 and n / 2, so the noise has no DC offset
    // and nothing at the Nyquist frequency.
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1), out(n);
    std::mt19937 rng(seed);
    for (size_t k = 1; k < n / 2; ++k) {
        // Bin k lies at k * kRate / n Hz. For 2 s the bins are 0.5 Hz apart, so k = 2000 asks for
        // the gain at 1000 Hz.
        const double g = gain(static_cast<double>(k) * kRate / static_cast<double>(n));
        // The raw 32-bit output divided by 2^32 gives a fraction in [0, 1). The standard fixes the
        // sequence of mt19937 but not that of its distributions, so this form gives the same
        // phases with every standard library.
        const double phase = 2 * kPi * static_cast<double>(rng()) / 4294967296.0;
        re[k] = g * std::cos(phase);
        im[k] = g * std::sin(phase);
    }
    realInverseFft(re.data(), im.data(), static_cast<int>(n), out.data());
    // The comparison is by magnitude but the element returned keeps its sign, hence the second abs
    // in the scaling. At least one bin needs a non-zero gain, since an all-zero signal has no peak
    // to scale by.
    const double top = *std::max_element(out.begin(), out.end(), [](double a, double b) {
        return std::abs(a) < std::abs(b);
    });
    for (double& v : out)
        v *= peak / std::abs(top);
    return out;
}

// -3 dB per octave above 30 Hz, flat below.
double pinkGain(double f) { return 1 / std::sqrt(std::max(f, 30.0)); }

// Equal seed and length give the same waveform whatever the peak: `pink(2, 1, 0.125)` is the
// default noise at a quarter of its level, and `pink(2, 1, 1.6)` is the same noise driven past
// full scale.
std::vector<double> pink(double seconds = 2, uint32_t seed = 1, double peak = 0.5)
{
    return shapedNoise(seconds, pinkGain, seed, peak);
}

// A band raised (or lowered) by boostDb; its edges are half-octave raised-cosine ramps in dB, smooth enough
// that the resonance finder does not take them for narrow peaks.
struct Band {
    double loHz, hiHz, boostDb;
};

std::vector<double> pinkWithBands(const std::vector<Band>& bands, uint32_t seed)
{
    // Rises from 0 to 1 between a quarter octave below and a quarter octave above centreHz,
    // passing 0.5 at the centre itself.
    const auto edge = [](double f, double centreHz) {
        const double octaves = std::log2(f / centreHz);
        return octaves <= -0.25 ? 0.0 : octaves >= 0.25 ? 1.0 : 0.5 + 0.5 * std::sin(2 * kPi * octaves);
    };
    return shapedNoise(
        2,
        [&](double f) {
            // Each band is the product of a rising and a falling edge, and overlapping bands add
            // in dB. For {200, 400, 8}, 283 Hz is half an octave from both edges and gets the full
            // 8 dB, while 200 Hz gets 4 dB. An upper edge of 40000 Hz lies so far above the 22050
            // Hz Nyquist limit that its ramp never starts, so the boost holds to the top of the
            // spectrum.
            double db = 0;
            for (const Band& b : bands)
                db += b.boostDb * edge(f, b.loHz) * (1 - edge(f, b.hiHz));
            return pinkGain(f) * std::pow(10, db / 20);
        },
        seed);
}

// The length of `a` decides the result and `b` must be at least as long, because it is indexed
// without a check. A scale of -1 subtracts, which puts a component in opposite phase on one
// channel.
std::vector<double> plus(std::vector<double> a, const std::vector<double>& b, double scale = 1)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += scale * b[i];
    return a;
}

AudioBuffer dual(const std::vector<double>& x) { return stereoOf(x, x, kRate); }

// Keeps the order of the findings, so comparing this list checks presence, absence, order and
// duplicates in one step.
std::vector<std::string> idsOf(const ListenResult& r)
{
    std::vector<std::string> ids;
    for (const ListenIssue& issue : r.issues)
        ids.push_back(issue.id);
    return ids;
}

// The pointer refers into `r.issues`, so the result must be a named object that outlives it, not
// the temporary of a nested `listen` call. A null return means that the finding did not fire.
const ListenIssue* find(const ListenResult& r, const std::string& id)
{
    for (const ListenIssue& issue : r.issues)
        if (issue.id == id)
            return &issue;
    return nullptr;
}

// 50 ms raised-cosine fades at both ends, so that the zero-phase filters see no edge transients.
std::vector<double> faded(std::vector<double> x)
{
    // The fade is 2205 frames at this rate. Capping it at half the length keeps the two fades of a
    // short signal from overlapping and attenuating the middle twice.
    const size_t fade = std::min(x.size() / 2, static_cast<size_t>(0.05 * kRate));
    for (size_t i = 0; i < fade; ++i) {
        const double g = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(fade));
        x[i] *= g;
        x[x.size() - 1 - i] *= g;
    }
    return x;
}

// Pink noise rolled off below 150 Hz (second-order high-pass shape), so little of it is in the bass band.
std::vector<double> pinkAbove150(double seconds, uint32_t seed, double peak)
{
    // The extra factor is -3 dB at 150 Hz and about -19 dB at 50 Hz, where (150 / 50)^4 = 81. The
    // division is defined because the generator never asks for the gain at 0 Hz.
    return shapedNoise(
        seconds, [](double f) { return pinkGain(f) / std::sqrt(1 + std::pow(150 / f, 4)); }, seed, peak);
}

// A 50 Hz sub whose peak stands excessDb above the peak of the rest of the mix (0.25).
AudioBuffer subOverMix(double excessDb, double seconds = 2)
{
    const std::vector<double> rest = pinkAbove150(seconds, 3, 0.25);
    // The decibels become an amplitude ratio: 4.5 dB gives 0.25 * 1.68, a sub of about 0.42. Both
    // parts are faded together, so their ratio stays the same at the edges.
    return dual(faded(plus(rest, sineSum({{50, 0.25 * std::pow(10, excessDb / 20)}}, rest.size(), kRate))));
}

// Decaying 50 Hz hits every 1.5 s (20 ms decay) as tall as the rest of the mix.
std::vector<double> sparseKicks()
{
    std::vector<double> x = pinkAbove150(3, 11, 0.25);
    for (size_t i = 0; i < x.size(); ++i) {
        // Time restarts every 1.5 s, so the 3 s signal holds two hits, and each sine starts at
        // zero without a click. With a 20 ms decay the bass is nearly silent between hits, which
        // keeps its RMS low against its peaks and the crest factor high.
        const double t = std::fmod(static_cast<double>(i) / kRate, 1.5);
        x[i] += 0.25 * std::exp(-t / 0.02) * std::sin(2 * kPi * 50 * t);
    }
    return x;
}

// The advice text a finding should carry, formatted from its stored (rounded) value; empty for "resonances",
// whose text also holds the unstored largest excess.
std::string expectedText(const ListenIssue& issue)
{
    // Starts empty, so an id without a branch yields an empty string and its comparison fails
    // unless the caller handles that id first, as it does for resonances.
    char text[256] = "";
    // Formatting from the stored value matters near a half: a measured 5.46 is stored as 5.5 and
    // prints as 6dB, while formatting the raw measurement would print 5dB.
    const double v = issue.value;
    if (issue.id == "dominant_808")
        std::snprintf(text, sizeof text,
                      "Bass peaks tower %.0fdB over the mix -> a wideband limiter would duck the whole song "
                      "(pumping) at loud targets.",
                      v);
    else if (issue.id == "transient_bass")
        std::snprintf(text, sizeof text,
                      "Very transient bass (crest %.0fdB) -> use lookahead peak control, not fast limiting.", v);
    else if (issue.id == "bass_not_mono")
        std::snprintf(text, sizeof text,
                      "Low end isn't mono (bass corr %.2f) -> mono the sub for a solid, translatable low end.", v);
    else if (issue.id == "phase")
        std::snprintf(text, sizeof text, "Out-of-phase content (corr %.2f) -> mono compatibility risk.", v);
    else if (issue.id == "mud")
        std::snprintf(text, sizeof text,
                      "Low-mid buildup (+%.0fdB around 200-400Hz) -> de-boom / multiband to clear it.", v);
    else if (issue.id == "harsh")
        std::snprintf(text, sizeof text, "Harshness (+%.0fdB in 2-5kHz) -> gentle dynamic tame.", v);
    else if (issue.id == "source_clipping")
        std::snprintf(text, sizeof text,
                      "Source already clips (%.1f%% of samples at full scale) -> fix in the mix; mastering can't "
                      "undo it.",
                      v);
    else if (issue.id == "tilt")
        std::snprintf(text, sizeof text, "Tonal tilt %+.0fdB (%s).", v, v > 0 ? "bright" : "dark");
    return text;
}

}  // namespace

// These are the values of a record that was never measured. They differ from what `listen` reports
// for silence, where the mono-bass frequency is 150 and the clean ceiling is -9.
TEST(Listen, DefaultRecordHoldsTheDocumentedValues)
{
    const ListenResult r;
    EXPECT_EQ(r.sourceLufs, 0);
    EXPECT_TRUE(r.issues.empty());
    EXPECT_FALSE(r.smartBass || r.smartRepair || r.tameBoom || r.tameHarshness);
    EXPECT_EQ(r.smartBassThresholdDb, -3.0);
    EXPECT_EQ(r.monoBassHz, 120);
    EXPECT_EQ(r.cleanCeilingLufs, -8);
    EXPECT_EQ(r.defaultTargetLufs, -14);
    EXPECT_EQ(r.suggestedTargetLufs, -14);
}

// Each row expects the complete id list, so an extra finding fails the test just as a missing one
// does. This is why some signals carry a counterweight, such as the added air that keeps the
// 200-400 Hz buildup from also reading as a dark tilt.
TEST(Listen, EachFindingFiresOnTheSignalBuiltToShowItAndOnlyThere)
{
    const std::vector<double> clean = pink();
    const size_t n = clean.size();
    std::vector<double> clipped = pink(2, 1, 1.6);
    for (double& v : clipped)
        v = std::clamp(v, -1.0, 1.0);
    std::vector<double> inverted(n);
    for (size_t i = 0; i < n; ++i)
        inverted[i] = -clean[i];
    // Added with opposite signs to two equal channels, this quiet tone makes the bass band
    // disagree while the louder noise keeps the overall correlation high. That separates
    // "bass_not_mono" from "phase".
    const std::vector<double> bass = sineSum({{60, 0.05}}, n, kRate);

    struct Case {
        const char* name;
        AudioBuffer buffer;
        std::vector<std::string> ids;
        std::vector<std::string> severities;
    };
    // The two sub rows differ in how far the bass stands over the rest, which moves the same
    // finding from "high" to "warn". Inverting one whole channel makes the mono sum cancel
    // completely, yet only the two correlation findings may appear.
    const Case cases[] = {
        {"clean pink, identical channels", dual(clean), {}, {}},
        {"tall 808 sub", dual(plus(pink(2, 1, 0.125), sineSum({{50, 0.8}}, n, kRate))), {"dominant_808"}, {"high"}},
        {"808 sub about 5 dB over the mix", subOverMix(4.5), {"dominant_808"}, {"warn"}},
        {"sparse kicks", dual(sparseKicks()), {"transient_bass"}, {"warn"}},
        {"bass in opposite phase", stereoOf(plus(clean, bass), plus(clean, bass, -1), kRate), {"bass_not_mono"},
         {"warn"}},
        {"whole mix in opposite phase", stereoOf(clean, inverted, kRate), {"bass_not_mono", "phase"}, {"warn", "high"}},
        {"200-400 Hz buildup, some air keeps the tilt", dual(pinkWithBands({{200, 400, 8}, {5000, 40000, 4}}, 5)),
         {"mud"}, {"warn"}},
        {"3-5 kHz band", dual(pinkWithBands({{3000, 5000, 9.5}}, 6)), {"harsh"}, {"warn"}},
        {"1 kHz whistle", dual(plus(clean, sineSum({{1000, 0.02}}, n, kRate))), {"resonances"}, {"warn"}},
        {"hard-clipped peaks", dual(clipped), {"source_clipping"}, {"high"}},
        {"bright: 12 dB more air above 5 kHz", dual(pinkWithBands({{5000, 40000, 12}}, 7)), {"tilt"}, {"info"}},
        {"dark: 12 dB less top above 3 kHz", dual(pinkWithBands({{3000, 40000, -12}}, 8)), {"tilt"}, {"info"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ListenResult r = listen(c.buffer);
        EXPECT_EQ(idsOf(r), c.ids);
        // The double bound keeps a wrong number of findings from reading past the expected list;
        // the id comparison above has already reported that failure.
        for (size_t i = 0; i < r.issues.size() && i < c.severities.size(); ++i)
            EXPECT_EQ(r.issues[i].severity, c.severities[i]) << r.issues[i].id;
        for (const ListenIssue& issue : r.issues) {
            // This text shows the largest excess, which the issue does not store, so only its
            // fixed start and end can be checked. The cast to int is needed because
            // `std::to_string` of a double would print 1.000000, and `rfind` from position 0 tests
            // for a prefix.
            if (issue.id == "resonances") {
                const std::string start =
                    std::to_string(static_cast<int>(issue.value)) + " narrow resonance(s) up to +";
                EXPECT_EQ(issue.text.rfind(start, 0), 0u) << issue.text;
                EXPECT_NE(issue.text.find("dB -> Smart Repair."), std::string::npos) << issue.text;
            } else {
                EXPECT_EQ(issue.text, expectedText(issue));
            }
        }
    }
}

// Sorting by severity would move "source_clipping" ahead of "resonances", so this mix tells the
// two orders apart.
TEST(Listen, FindingsKeepTheirTableOrderWhateverTheirSeverity)
{
    // A tall sub, a whistle, clipped peaks and a bright top: high, warn, high, info.
    std::vector<double> x = pinkWithBands({{5000, 40000, 20}}, 9);
    x = plus(x, sineSum({{50, 0.9}}, x.size(), kRate));
    x = plus(x, sineSum({{1000, 0.05}}, x.size(), kRate));
    // The gain is applied before the clamp, so that peaks are really cut: the sub alone would
    // reach 0.9 * 1.2 = 1.08.
    for (double& v : x)
        v = std::clamp(v * 1.2, -1.0, 1.0);
    const ListenResult r = listen(dual(x));
    EXPECT_EQ(idsOf(r), (std::vector<std::string>{"dominant_808", "resonances", "source_clipping", "tilt"}));
}

TEST(Listen, StoredValuesAreTheRoundedMeasurements)
{
    const std::vector<double> clean = pink();
    const std::vector<double> bass = sineSum({{60, 0.05}}, clean.size(), kRate);
    const ListenResult findings[] = {
        listen(dual(plus(pink(2, 1, 0.125), sineSum({{50, 0.8}}, clean.size(), kRate)))),
        listen(stereoOf(plus(clean, bass), plus(clean, bass, -1), kRate)),
        listen(dual(pinkWithBands({{200, 400, 8}, {5000, 40000, 4}}, 5))),
        listen(dual(pinkWithBands({{3000, 5000, 9.5}}, 6))),
        listen(dual(pinkWithBands({{5000, 40000, 12}}, 7))),
    };
    for (const ListenResult& r : findings) {
        // A value rounded to tenths is a whole number once multiplied by 10. The small tolerance
        // only absorbs the binary error of decimal fractions. The loudness must be finite here,
        // which holds because none of the signals is silent.
        const double tenths[] = {r.sourceLufs, r.bassExcessDb, r.lowEndBalanceDb, r.crestDb,
                                 r.lowMidDb,   r.harshDb,      r.tiltDb};
        for (const double v : tenths)
            EXPECT_NEAR(v * 10, std::round(v * 10), 1e-9) << v;
        const double hundredths[] = {r.correlation, r.bassCorrelation, r.smartBassAmount, r.repairIntensity,
                                     r.tameBoomAmount};
        for (const double v : hundredths)
            EXPECT_NEAR(v * 100, std::round(v * 100), 1e-9) << v;
        const std::pair<const char*, double> stored[] = {
            {"dominant_808", r.bassExcessDb}, {"bass_not_mono", r.bassCorrelation}, {"phase", r.correlation},
            {"mud", r.lowMidDb},              {"harsh", r.harshDb},                 {"tilt", r.tiltDb},
        };
        // Only findings that fired are compared, and exactly: the issue must carry the same
        // rounded number as the field, not a separately rounded one.
        for (const auto& [id, field] : stored)
            if (const ListenIssue* issue = find(r, id))
                EXPECT_EQ(issue->value, field) << id;
    }
}

// The share is taken over all samples of all channels, so 18 clipped samples in 3 * 10000 give
// 0.06 %. Both limits are exclusive: a level of exactly 0.999 does not count, and a share of
// exactly 0.05 % does not fire. 25 of 20000 is 0.125 %, which binary holds exactly, so 0.13 shows
// rounding away from zero where half-to-even would give 0.12.
TEST(Listen, ClippingShareCountsSamplesAboveFullScaleOnEveryChannel)
{
    struct Case {
        const char* name;
        int channels;
        int clipChannel;
        size_t frames;
        int clipped;
        double level;
        bool fires;
        double value;
    };
    const Case cases[] = {
        {"6 of 10000 at full scale", 1, 0, 10000, 6, 1.0, true, 0.06},
        {"6 of 10000 at exactly 0.999", 1, 0, 10000, 6, 0.999, false, 0},
        {"5 of 10000 is exactly the threshold", 1, 0, 10000, 5, -1.0, false, 0},
        {"0.125 % rounds half away from zero", 1, 0, 20000, 25, 1.0, true, 0.13},
        {"only the third channel clips", 3, 2, 10000, 18, -1.0, true, 0.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer b;
        b.channels = c.channels;
        b.sampleRate = kRate;
        // The tone stays at 0.1, far below the clipping level, so only the samples planted below
        // can count.
        const std::vector<double> tone = sineSum({{440, 0.1}}, c.frames, kRate);
        for (size_t f = 0; f < c.frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                b.samples.push_back(tone[f]);
        // 997 shares no factor with 10000 or 20000, so the steps land on different frames and the
        // number of clipped samples is exactly `clipped`. Negative levels in the table check that
        // magnitude counts.
        for (int i = 0; i < c.clipped; ++i)
            b.samples[(static_cast<size_t>(i) * 997 % c.frames) * c.channels + c.clipChannel] = c.level;
        const ListenResult r = listen(b);
        const ListenIssue* issue = find(r, "source_clipping");
        ASSERT_EQ(issue != nullptr, c.fires);
        if (issue)
            EXPECT_EQ(issue->value, c.value);
    }
}

TEST(Listen, SmartBassAndCeilingFollowTheBassExcess)
{
    // A 50 Hz sub over a 1 kHz tone, faded in and out: the excess is the level ratio within a few hundredths.
    const auto subOverTone = [](double excessDb) {
        const size_t n = static_cast<size_t>(2.0 * kRate);
        return dual(faded(sineSum({{1000, 0.1}, {50, 0.1 * std::pow(10, excessDb / 20)}}, n, kRate)));
    };
    struct Case {
        double excessDb;
        bool smartBass;
        double amount;
        double ceilingLufs;
        const char* severity;  // of "dominant_808", or nullptr when it must not fire
    };
    // Rows sit on both sides of each step: smart bass starts between 3.8 and 4.2 dB, "high"
    // between 5.2 and 6.8 dB, and the lowest ceiling between 6.8 and 7.6 dB. The amounts fit
    // (excess - 2) / 8 held between 0.3 and 1: 5.2 gives 0.40, 4.2 gives 0.275 and is raised to
    // 0.30, and 12 gives 1.25 and is cut to 1.
    const Case cases[] = {
        {2, false, 0, -9, nullptr},       {3.8, false, 0, -9, nullptr},  {4.2, true, 0.30, -10.5, "warn"},
        {5.2, true, 0.40, -10.5, "warn"}, {6.8, true, 0.60, -10.5, "high"}, {7.6, true, 0.70, -11.5, "high"},
        {12, true, 1.00, -11.5, "high"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excessDb);
        const ListenResult r = listen(subOverTone(c.excessDb));
        // The field is stored in tenths and so are the table values, so this tolerance admits the
        // nominal value and not its neighbours.
        EXPECT_NEAR(r.bassExcessDb, c.excessDb, 0.05);
        EXPECT_EQ(r.smartBass, c.smartBass);
        EXPECT_EQ(r.smartBassAmount, c.amount);
        EXPECT_EQ(r.smartBassThresholdDb, -3.0);
        EXPECT_EQ(r.cleanCeilingLufs, c.ceilingLufs);
        const ListenIssue* issue = find(r, "dominant_808");
        ASSERT_EQ(issue != nullptr, c.severity != nullptr);
        if (issue)
            EXPECT_EQ(issue->severity, c.severity);
    }
}

TEST(Listen, MonoBassRepairBoomAndHarshnessRecommendations)
{
    const std::vector<double> clean = pink();
    const size_t n = clean.size();
    const std::vector<double> bass = sineSum({{60, 0.05}}, n, kRate);

    const ListenResult plain = listen(dual(clean));
    EXPECT_EQ(plain.monoBassHz, 120);
    EXPECT_FALSE(plain.smartRepair);
    EXPECT_FALSE(plain.tameBoom);
    EXPECT_FALSE(plain.tameHarshness);
    EXPECT_FALSE(plain.smartBass);
    // Recessed low mids give a negative amount: not clamped below.
    EXPECT_LT(plain.lowMidDb, -2);
    // The tolerance adds up two roundings: tenths in lowMidDb shift the quotient by up to 0.05 / 5
    // = 0.01, and hundredths in the amount add 0.005.
    EXPECT_NEAR(plain.tameBoomAmount, plain.lowMidDb / 5, 0.015);
    EXPECT_EQ(plain.defaultTargetLufs, -14);
    EXPECT_EQ(plain.suggestedTargetLufs, -14);

    EXPECT_EQ(listen(stereoOf(plus(clean, bass), plus(clean, bass, -1), kRate)).monoBassHz, 150);

    const ListenResult mud = listen(dual(pinkWithBands({{200, 400, 8}, {5000, 40000, 4}}, 5)));
    EXPECT_TRUE(mud.tameBoom);
    EXPECT_NEAR(mud.tameBoomAmount, mud.lowMidDb / 5, 0.015);
    // Above 5 dB the quotient would pass 1, so this signal checks the upper clamp, the counterpart
    // of the unclamped negative amount above.
    const ListenResult heavyMud = listen(dual(pinkWithBands({{200, 400, 14}}, 5)));
    EXPECT_GT(heavyMud.lowMidDb, 5);
    EXPECT_EQ(heavyMud.tameBoomAmount, 1);

    EXPECT_TRUE(listen(dual(pinkWithBands({{3000, 5000, 9.5}}, 6))).tameHarshness);

    // A faint whistle stands a little above the trend: intensity excess / 12; a loud one saturates at 1.
    const ListenResult faint = listen(dual(plus(clean, sineSum({{1000, 0.008}}, n, kRate))));
    ASSERT_NE(find(faint, "resonances"), nullptr);
    EXPECT_TRUE(faint.smartRepair);
    EXPECT_GT(faint.repairIntensity, 0.5);
    EXPECT_LT(faint.repairIntensity, 1);
    const std::string& text = find(faint, "resonances")->text;
    // `std::stod` stops at the "dB" after the digits, so the text after the plus sign can be
    // passed whole.
    const double shownExcess = std::stod(text.substr(text.find('+') + 1));
    // The text shows whole decibels, up to 0.5 off, and the intensity is rounded to hundredths, up
    // to 0.06 off after multiplying by 12. Together they stay below 0.6.
    EXPECT_NEAR(faint.repairIntensity * 12, shownExcess, 0.6) << text;
    const ListenResult loud = listen(dual(plus(clean, sineSum({{1000, 0.05}}, n, kRate))));
    EXPECT_TRUE(loud.smartRepair);
    EXPECT_EQ(loud.repairIntensity, 1);
}

TEST(Listen, TheResonanceFindingCountsWhatSmartRepairTreats)
{
    const std::vector<double> clean = pink();
    const size_t n = clean.size();
    struct Case {
        const char* name;
        std::vector<double> mix;
        int treated;  // -1: no finding
    };
    // A whistle lifts many neighbouring spectrum bins, so a count of bins would be far above these
    // numbers. The last row has a strong peak that lies below `kRepairMinHz`, so it must produce
    // no finding.
    const Case cases[] = {
        {"clean pink", clean, -1},
        {"one whistle, many bins over the trend", plus(clean, sineSum({{1000, 0.05}}, n, kRate)), 1},
        {"three whistles", plus(clean, sineSum({{700, 0.03}, {2100, 0.03}, {5300, 0.02}}, n, kRate)), 3},
        {"six whistles: Smart Repair treats four",
         plus(clean, sineSum({{400, 0.03}, {900, 0.03}, {1700, 0.03}, {2900, 0.03}, {4300, 0.02}, {6100, 0.02}}, n,
                             kRate)),
         4},
        {"a hum under Smart Repair's band only", plus(clean, sineSum({{100, 0.05}}, n, kRate)), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer mix = dual(c.mix);
        const ListenResult r = listen(mix);
        const ListenIssue* issue = find(r, "resonances");
        // This also holds for the 100 Hz hum, which gets no finding: the intensity reports the
        // excess over the trend even where smart repair is not recommended. Use it together with
        // the `smartRepair` flag.
        if (c.mix != clean)
            EXPECT_GT(r.repairIntensity, 0.5) << "more than 6 dB over the trend";
        // Calls the detector directly with the repair constants, so the reported count is tied to
        // the detector as well as to the table.
        const size_t found = detectResonances(mix, kRepairMaxCount, kRepairMinProminenceDb, kRepairMinHz).size();
        ASSERT_EQ(issue != nullptr, c.treated > 0);
        EXPECT_EQ(r.smartRepair, c.treated > 0);
        if (issue == nullptr)
            continue;
        EXPECT_EQ(found, static_cast<size_t>(c.treated));
        EXPECT_EQ(issue->value, c.treated);
        EXPECT_EQ(issue->text.rfind(std::to_string(c.treated) + " narrow resonance(s) up to +", 0), 0u) << issue->text;
    }
}

TEST(Listen, LookaheadAdviceComesWithSmartBass)
{
    // Sparse kicks: a very transient bass that does not tower over the mix.
    const ListenResult kicks = listen(dual(sparseKicks()));
    ASSERT_NE(find(kicks, "transient_bass"), nullptr);
    ASSERT_EQ(find(kicks, "dominant_808"), nullptr);
    EXPECT_TRUE(kicks.smartBass);
    // Here the transient bass alone switches smart bass on, and the amount is the same 0.3 that a
    // barely dominant sub gets.
    EXPECT_EQ(kicks.smartBassAmount, 0.3);
    // A steady sub as tall as the mix asks for neither.
    const ListenResult steady = listen(subOverMix(0));
    EXPECT_EQ(find(steady, "transient_bass"), nullptr);
    EXPECT_FALSE(steady.smartBass);
    EXPECT_EQ(steady.smartBassAmount, 0);
}

TEST(Listen, SilenceEmptyAndChannelLessBuffersGiveACompleteResult)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = kRate;
    AudioBuffer noChannels;
    noChannels.sampleRate = kRate;
    noChannels.samples.assign(1000, 0.5);
    AudioBuffer oneSample = empty;
    oneSample.samples = {0.0};  // fewer samples than channels

    const std::pair<const char*, AudioBuffer> cases[] = {
        {"stereo silence", testsig::silence(1, kRate)},
        {"mono silence", testsig::silence(0.2, kRate, 1)},
        {"empty", empty},
        {"no channels", noChannels},
        {"fewer samples than channels", oneSample},
    };
    for (const auto& [name, buffer] : cases) {
        SCOPED_TRACE(name);
        const ListenResult r = listen(buffer);
        EXPECT_EQ(r.sourceLufs, -std::numeric_limits<double>::infinity());
        // Without a signal the correlation is reported as 0, not 1, so the bass counts as not mono
        // and the mono-bass frequency rises to 150. This applies to mono silence too, although a
        // mono buffer with sound reports a correlation of 1.
        ASSERT_EQ(idsOf(r), std::vector<std::string>{"bass_not_mono"});
        EXPECT_EQ(r.issues[0].value, 0);
        // Checks the printed form because a negative zero would equal 0 in the line above but
        // print as -0.00.
        EXPECT_NE(r.issues[0].text.find("(bass corr 0.00)"), std::string::npos);
        EXPECT_EQ(r.monoBassHz, 150);
        EXPECT_EQ(r.cleanCeilingLufs, -9);
        EXPECT_FALSE(r.smartBass || r.smartRepair || r.tameBoom || r.tameHarshness);
        // Comparing with zero also rules out NaN, which a ratio of two silent measurements could
        // otherwise leave behind.
        for (const double v : {r.bassExcessDb, r.lowEndBalanceDb, r.crestDb, r.correlation, r.bassCorrelation,
                               r.lowMidDb, r.harshDb, r.tiltDb, r.smartBassAmount, r.repairIntensity,
                               r.tameBoomAmount})
            EXPECT_EQ(v, 0);
    }
}

TEST(Listen, ShortBufferHasNoSpectrumButStillMeasuresPeaksAndCorrelation)
{
    // 0.3 s is shorter than one 16384-point spectrum segment.
    const std::vector<double> rest = pinkAbove150(0.3, 3, 0.25);
    const std::vector<double> sub = sineSum({{50, 0.5}}, rest.size(), kRate);
    // The channels are rest + sub and rest - sub. The segment would need about 0.37 s, so the
    // spectral fields stay at zero, while the filter-based ones are still measured from these
    // samples.
    const ListenResult r = listen(stereoOf(faded(plus(rest, sub)), faded(plus(rest, sub, -1)), kRate));
    for (const double v : {r.lowEndBalanceDb, r.lowMidDb, r.harshDb, r.tiltDb, r.tameBoomAmount})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(r.repairIntensity, 0);
    for (const char* id : {"mud", "harsh", "resonances", "tilt"})
        EXPECT_EQ(find(r, id), nullptr) << id;
    // The sub is in opposite phase between the channels: the mono sum keeps only the rest.
    EXPECT_LT(r.bassExcessDb, 0);
    EXPECT_LT(r.bassCorrelation, -0.5);
    EXPECT_NE(find(r, "bass_not_mono"), nullptr);
    EXPECT_GT(r.crestDb, 0);
}

TEST(Listen, MonoBufferMatchesItsDualMonoCopy)
{
    // The sine length must match the noise, which is 88200 frames for 2 s. Loudness is not
    // compared below, because LUFS sums the power of the channels and two equal channels read
    // about 3 dB above one.
    const std::vector<double> x =
        faded(plus(pink(2, 4, 0.3), sineSum({{50, 0.6}}, static_cast<size_t>(2 * kRate), kRate)));
    const ListenResult mono = listen(testsig::monoOf(x, kRate));
    const ListenResult stereo = listen(dual(x));
    EXPECT_EQ(mono.correlation, 1);
    EXPECT_EQ(mono.bassCorrelation, 1);
    EXPECT_EQ(idsOf(mono), idsOf(stereo));
    EXPECT_EQ(mono.bassExcessDb, stereo.bassExcessDb);
    EXPECT_EQ(mono.crestDb, stereo.crestDb);
    EXPECT_EQ(mono.tiltDb, stereo.tiltDb);
    EXPECT_EQ(mono.smartBassAmount, stereo.smartBassAmount);
}

TEST(Listen, MatchesAnIndependentComputation)
{
    // Noise and tones, different per channel, including a 100 Hz tone where the trend window sits at the
    // spectrum's lower end. Reference values from SciPy (butter + filtfilt, welch) and numpy.polyfit.
    AudioBuffer b = testsig::noise(0.05, 3, kRate, 2, 5);
    for (size_t i = 0; i < b.frames(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The 55 Hz tone is 2 radians apart between the channels and dominates the bass band, so
        // the bass correlation comes out near cos(2) = -0.416. The 3150 Hz and 100 Hz tones are
        // only on the left, the 7000 Hz tone only on the right.
        b.samples[2 * i] += 0.3 * std::sin(2 * kPi * 55 * t) + 0.2 * std::sin(2 * kPi * 440 * t) +
                            0.05 * std::sin(2 * kPi * 3150 * t) + 0.01 * std::sin(2 * kPi * 100 * t);
        b.samples[2 * i + 1] += 0.3 * std::sin(2 * kPi * 55 * t + 2.0) + 0.2 * std::sin(2 * kPi * 440 * t) +
                                0.02 * std::sin(2 * kPi * 7000 * t);
    }
    const ListenResult r = listen(b);
    // The references are unrounded while the fields are stored in tenths or hundredths, so each
    // tolerance is half a step plus a small margin: -5.4335 is stored as -5.4, which is 0.0335
    // away.
    EXPECT_NEAR(r.bassExcessDb, -5.4335, 0.051);
    EXPECT_NEAR(r.crestDb, 6.8025, 0.051);
    EXPECT_NEAR(r.lowEndBalanceDb, -1.8229, 0.051);
    EXPECT_NEAR(r.lowMidDb, -37.3617, 0.051);
    EXPECT_NEAR(r.harshDb, 11.1280, 0.051);
    EXPECT_NEAR(r.tiltDb, 10.5981, 0.051);
    // The shared 440 Hz tone adds 0.02 to the covariance and the shifted 55 Hz tone about 0.045 *
    // cos(2) = -0.0187, so the two nearly cancel.
    EXPECT_NEAR(r.correlation, 0.0186, 0.0051);
    EXPECT_NEAR(r.bassCorrelation, -0.4165, 0.0051);
    EXPECT_EQ(idsOf(r), (std::vector<std::string>{"bass_not_mono", "harsh", "resonances", "tilt"}));
    const ListenIssue* resonances = find(r, "resonances");
    ASSERT_NE(resonances, nullptr);
    // 19 bins stand over the trend; the count is of the resonances Smart Repair treats, as many as it finds.
    const size_t treated = detectResonances(b, kRepairMaxCount, kRepairMinProminenceDb, kRepairMinHz).size();
    ASSERT_EQ(treated, 4u);
    EXPECT_EQ(resonances->value, 4);
    EXPECT_EQ(resonances->text, "4 narrow resonance(s) up to +47dB -> Smart Repair.");
    // An excess of 47 dB divided by 12 is far above 1, so the intensity is held at its maximum.
    EXPECT_EQ(r.repairIntensity, 1);
}

// Only the absence of an exception and the presence of text are required. No measured value is
// pinned, since NaN and infinity spread through sums and filters.
TEST(Listen, NonFiniteSamplesStillGiveAResult)
{
    std::vector<double> x = pink(1, 2, 0.5);
    x[1000] = std::numeric_limits<double>::quiet_NaN();
    x[2000] = std::numeric_limits<double>::infinity();
    ListenResult r;
    EXPECT_NO_THROW(r = listen(dual(x)));
    for (const ListenIssue& issue : r.issues)
        EXPECT_FALSE(issue.text.empty()) << issue.id;
}

TEST(Listen, PlanarFloatChannelsGiveTheResultOfTheBufferOfTheirSamples)
{
    // Samples that floats hold exactly, some clipped, in one to three channels and none.
    const auto music = testsig::music(6.0, 44100, 2);
    for (int channels : {0, 1, 2, 3}) {
        SCOPED_TRACE(channels);
        std::vector<std::vector<float>> planar(static_cast<size_t>(channels), std::vector<float>(music.frames()));
        AudioBuffer buffer;
        buffer.channels = channels;
        buffer.sampleRate = 44100;
        buffer.samples.resize(music.frames() * static_cast<size_t>(channels));
        for (size_t f = 0; f < music.frames(); ++f)
            for (int c = 0; c < channels; ++c) {
                // The scaled sample is narrowed to float before it is stored in either layout.
                // Widening it to double is exact, so both inputs hold identical values and the
                // results can be compared without a tolerance. A third channel repeats the first.
                const float v = static_cast<float>(1.6 * music.samples[2 * f + static_cast<size_t>(c % 2)]);
                planar[static_cast<size_t>(c)][f] = v;
                buffer.samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
            }
        // These pointers refer into the vectors of `planar`, which must not be resized until
        // `listen` has run. With zero channels the list is empty while the frame count is not, so
        // that call must not read through it.
        std::vector<const float*> pointers;
        for (const auto& p : planar)
            pointers.push_back(p.data());
        const ListenResult floats = listen(FloatChannels { pointers.data(), channels, music.frames(), 44100 });
        const ListenResult doubles = listen(buffer);

        // Exact equality works for zero channels as well, since equal infinities compare equal.
        EXPECT_EQ(floats.sourceLufs, doubles.sourceLufs);
        EXPECT_EQ(idsOf(floats), idsOf(doubles));
        for (size_t i = 0; i < std::min(floats.issues.size(), doubles.issues.size()); ++i)
            EXPECT_EQ(floats.issues[i].value, doubles.issues[i].value);
        EXPECT_EQ(floats.bassExcessDb, doubles.bassExcessDb);
        EXPECT_EQ(floats.lowEndBalanceDb, doubles.lowEndBalanceDb);
        EXPECT_EQ(floats.crestDb, doubles.crestDb);
        EXPECT_EQ(floats.correlation, doubles.correlation);
        EXPECT_EQ(floats.bassCorrelation, doubles.bassCorrelation);
        EXPECT_EQ(floats.lowMidDb, doubles.lowMidDb);
        EXPECT_EQ(floats.harshDb, doubles.harshDb);
        EXPECT_EQ(floats.tiltDb, doubles.tiltDb);
        EXPECT_EQ(floats.repairIntensity, doubles.repairIntensity);
        EXPECT_EQ(floats.cleanCeilingLufs, doubles.cleanCeilingLufs);
    }
}
