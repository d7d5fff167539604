/*
 * Checks the path of a mastering profile from reference audio to a finished master: references are
 * measured, the result is written as JSON, read back into a Profile and applied to a source. There
 * are two text forms, a built one with band levels in dB and correlations, and an engine one with
 * a spectrum and loudness figures, and profileFromJson turns both into the same type. References
 * are mostly synthesised tones and seeded noise, so that expected values can be worked out by
 * hand. Profile spectra mostly sit on a grid of 2049 bins from 0 to 22050 Hz, about 10.77 Hz
 * apart, which is where the bin numbers in the tests come from. The tests share helpers but no
 * data; the numeric locale and the captured stderr belong to the whole process and must be
 * restored by the test that touches them.
 */
#include "profiles.h"

#include "filters.h"
#include "loudness.h"
#include "matching.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mastering;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Interleaves two channels as left, right, left, right. The loop runs over left's length, so right
// must be at least as long.
AudioBuffer stereoOf(const std::vector<double>& left, const std::vector<double>& right, int sampleRate)
{
    AudioBuffer b;
    b.channels = 2;
    b.sampleRate = sampleRate;
    for (size_t i = 0; i < left.size(); ++i) {
        b.samples.push_back(left[i]);
        b.samples.push_back(right[i]);
    }
    return b;
}

// A negative amplitude flips the sine's phase, which is how the correlation test puts a tone into
// the two channels in opposition.
struct Partial {
    double freq, amp;
};
// Sums sines that all start at phase zero. With as many frames as the sample rate, the result
// lasts one second, so tones at whole hertz complete whole cycles and products of different tones
// cancel over the buffer. The exact correlations expected below rest on that.
std::vector<double> tones(const std::vector<Partial>& partials, size_t frames, int sampleRate)
{
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i)
        for (const Partial& p : partials)
            x[i] += p.amp * std::sin(2 * std::numbers::pi * p.freq * static_cast<double>(i) / sampleRate);
    return x;
}

// Looks a band up by name. A missing band records a failure and gives 0 without ending the test,
// so a caller's own comparison against 0 can still pass, but the test as a whole fails.
double band(const BuiltProfile& p, const std::string& name)
{
    for (const auto& [n, v] : p.tonalTargetsDb)
        if (n == name)
            return v;
    ADD_FAILURE() << "no band " << name;
    return 0;
}

// A valid starting point with one source and 0 dB in each band, in the order of kBandNames. Tests
// change entries by index, so index 0 must stay "sub" and index 6 the air band.
BuiltProfile flatBuilt()
{
    BuiltProfile p;
    p.sourceCount = 1;
    for (const char* name : kBandNames)
        p.tonalTargetsDb.emplace_back(name, 0.0);
    return p;
}

}  // namespace

// One sine in the middle of every band: each band's level is its sine's level against the 1 kHz one,
// to the 0.01 dB the values are rounded to (SciPy's welch agrees to 1e-4 dB).
TEST(BuildTonalProfile, SineInEveryBandGivesItsLevelAgainstTheMidband)
{
    const std::vector<Partial> partials = {{40, 0.05},  {90, 0.2},    {250, 0.1},   {1000, 0.1},
                                           {3000, 0.05}, {7000, 0.025}, {14000, 0.01}};
    const std::vector<double> x = tones(partials, 44100, 44100);
    const BuiltProfile p = buildTonalProfile({"a.wav"}, {stereoOf(x, x, 44100)}, "Mine");

    EXPECT_EQ(p.name, "Mine");
    EXPECT_EQ(p.created, "");
    EXPECT_EQ(p.sourceCount, 1);
    // Each value is 20 log10 of the amplitude over the 0.1 of the 1 kHz tone: 0.05 gives -6.02,
    // 0.2 gives +6.02, 0.025 gives -12.04 and 0.01 gives -20.
    const double expected[7] = {-6.02, 6.02, 0, 0, -6.02, -12.04, -20};
    ASSERT_EQ(p.tonalTargetsDb.size(), 7u);
    for (int b = 0; b < 7; ++b) {
        EXPECT_EQ(p.tonalTargetsDb[b].first, kBandNames[b]);
        EXPECT_NEAR(p.tonalTargetsDb[b].second, expected[b], 1e-9) << kBandNames[b];
    }
    EXPECT_EQ(band(p, "mid"), 0.0);
    // The tilt compares summed power, not averaged decibels: 0.025² = 0.000625 against 0.2² + 0.1²
    // = 0.05 is a ratio of 0.0125, or -19.03 dB. The 40 Hz and 14 kHz tones take no part in it.
    EXPECT_NEAR(p.tiltDb, -19.03, 1e-9);  // 7 kHz against 90 Hz + 250 Hz
    EXPECT_NEAR(p.widthOverall, 1, 1e-12);
    EXPECT_NEAR(p.widthBass, 1, 1e-12);
}

// Left and right share a 50 Hz tone and carry a 3 kHz tone in opposite phase: overall (0.09 - 0.01) / 0.1,
// while the 120 Hz low-pass sees only the shared tone.
TEST(BuildTonalProfile, CorrelationsOverallAndBelow120Hz)
{
    const std::vector<double> left = tones({{50, 0.3}, {3000, 0.1}}, 44100, 44100);
    const std::vector<double> right = tones({{50, 0.3}, {3000, -0.1}}, 44100, 44100);
    const BuiltProfile p = buildTonalProfile({}, {stereoOf(left, right, 44100)}, "x");
    EXPECT_NEAR(p.widthOverall, 0.8, 1e-12);
    EXPECT_NEAR(p.widthBass, 1.0, 1e-12);
}

// A reference too poor to analyse still yields a full set of seven bands. Where no spectrum can be
// measured the levels and the tilt are 0, while the correlations are taken from whatever samples
// exist: 0 without signal, -1 for a short clip with opposite channels, 1 for mono.
TEST(BuildTonalProfile, DegenerateReferencesAreMeasuredNotRejected)
{
    AudioBuffer noChannels;
    noChannels.sampleRate = 44100;
    AudioBuffer mono = testsig::noise(0.3, 0.5, 44100, 1);
    AudioBuffer shortOpposite = testsig::sine(440, 0.5, 0.2, 44100);  // 8820 frames, below one segment
    // Odd indices are the right channel of the interleaved buffer, so this makes right the exact
    // negative of left and the correlation -1.
    for (size_t i = 1; i < shortOpposite.samples.size(); i += 2)
        shortOpposite.samples[i] = -shortOpposite.samples[i];

    struct Case {
        const char* what;
        AudioBuffer ref;
        double overall, bass;
        // Set for references whose levels and tilt must be exactly 0. The mono noise is long
        // enough to be measured, so only its band count and its correlations are checked.
        bool bandsZero;
    } cases[] = {
        {"silent", testsig::silence(1.0, 44100), 0, 0, true},
        {"no channels", noChannels, 0, 0, true},
        {"empty stereo", testsig::silence(0, 44100), 0, 0, true},
        {"short, opposite channels", shortOpposite, -1, -1, true},
        {"mono", mono, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BuiltProfile p = buildTonalProfile({}, {c.ref}, "x");
        ASSERT_EQ(p.tonalTargetsDb.size(), 7u);
        if (c.bandsZero) {
            for (const auto& [name, v] : p.tonalTargetsDb)
                EXPECT_EQ(v, 0.0) << name;
            EXPECT_EQ(p.tiltDb, 0.0);
        }
        EXPECT_NEAR(p.widthOverall, c.overall, 1e-12);
        EXPECT_NEAR(p.widthBass, c.bass, 1e-12);
    }
}

// -10.5 and -11.25 average to -10.875, which rounds away from zero.
TEST(BuildTonalProfile, MeanOfRoundedValuesRoundsHalfAwayFromZero)
{
    // Builds a reference whose "sub" level is subDb, by setting the 40 Hz tone that many dB away
    // from the 1 kHz tone that defines 0 dB.
    auto ref = [](double subDb) {
        const std::vector<double> x = tones({{40, 0.1 * std::pow(10, subDb / 20)}, {1000, 0.1}}, 44100, 44100);
        return stereoOf(x, x, 44100);
    };
    const BuiltProfile one = buildTonalProfile({}, {ref(-10.5)}, "x");
    const BuiltProfile two = buildTonalProfile({}, {ref(-11.25)}, "x");
    // The averaging check below only means something if both inputs survive their own rounding
    // unchanged, so a deviation here ends the test.
    ASSERT_DOUBLE_EQ(band(one, "sub"), -10.5);
    ASSERT_DOUBLE_EQ(band(two, "sub"), -11.25);
    const BuiltProfile both = buildTonalProfile({"a", "b"}, {ref(-10.5), ref(-11.25)}, "x");
    EXPECT_EQ(both.sourceCount, 2);
    // Both inputs and their mean are exact in binary, so -10.875 is a true tie between -10.87 and
    // -10.88 and not a product of floating-point error.
    EXPECT_DOUBLE_EQ(band(both, "sub"), -10.88);
}

// Fixes the written text to the character, including key order, indentation and the missing final
// newline. Numbers carry up to six significant digits without trailing zeros, so 12 stays "12" and
// 1234567 becomes 1.23457e+06, and the sign of a negative zero is kept. Bands are written as they
// stand in the vector, here five of them.
TEST(BuiltProfileToJson, ExactTextWithGeneralNumbers)
{
    BuiltProfile p;
    p.name = "Warm";
    p.created = "2024-05-01";
    p.sourceCount = 2;
    p.tonalTargetsDb = {{"sub", -3.5}, {"bass", 12}, {"mid", 0}, {"high", 1234567}, {"air", -0.0}};
    p.widthOverall = 0.987;
    p.widthBass = 1;
    p.tiltDb = -0.00012;
    const std::string expected = "{\n"
                                 "  \"name\": \"Warm\",\n"
                                 "  \"version\": 1,\n"
                                 "  \"created\": \"2024-05-01\",\n"
                                 "  \"source_count\": 2,\n"
                                 "  \"tonal_targets_db\": {\n"
                                 "    \"sub\": -3.5,\n"
                                 "    \"bass\": 12,\n"
                                 "    \"mid\": 0,\n"
                                 "    \"high\": 1.23457e+06,\n"
                                 "    \"air\": -0\n"
                                 "  },\n"
                                 "  \"width_targets\": {\n"
                                 "    \"overall\": 0.987,\n"
                                 "    \"bass\": 1\n"
                                 "  },\n"
                                 "  \"tilt_db\": -0.00012,\n"
                                 "  \"note\": \"Apply nudges the master toward this tonal/width signature (bounded, "
                                 "by strength).\"\n"
                                 "}";
    EXPECT_EQ(builtProfileToJson(p), expected);

    // A comma-decimal locale must not change the text (when the machine has one).
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // setlocale returns null and changes nothing when a locale is not installed, so the loop
        // goes on to the next name. The first one that exists is enough; with none of them the
        // text is checked in the current locale only.
        if (std::setlocale(LC_NUMERIC, name)) {
            EXPECT_EQ(builtProfileToJson(p), expected) << name;
            // The reader must ignore the locale as well: a parser that expected a decimal comma
            // would stop at the point and give -9.
            EXPECT_DOUBLE_EQ(profileFromJson("{\"lufs\": -9.5}").lufs, -9.5) << name;
            break;
        }
    }
    // The locale is global to the process, so leaving it changed would reach later tests. The
    // checks in the loop are EXPECTs, which do not return early, so a failed comparison still gets
    // here.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// With no references there is nothing to average: the band list stays empty, the correlations are
// 1 and the tilt is 0. The band object is still written, with its braces on separate lines, so
// that the text keeps its structure.
TEST(BuiltProfileToJson, NoReferencesGivesAnEmptyBandObject)
{
    const BuiltProfile p = buildTonalProfile({}, {}, "Empty");
    EXPECT_EQ(p.sourceCount, 0);
    EXPECT_TRUE(p.tonalTargetsDb.empty());
    const std::string text = builtProfileToJson(p);
    EXPECT_NE(text.find("\"created\": \"\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"tonal_targets_db\": {\n  },\n"), std::string::npos);
    EXPECT_NE(text.find("\"overall\": 1,\n    \"bass\": 1\n"), std::string::npos);
    EXPECT_NE(text.find("\"tilt_db\": 0,\n"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

// Names with quotes, backslashes, control characters and quoted key words are written escaped and read back
// exactly, and never stand in for a band, the width or the form.
TEST(ProfileFromJson, NamesRoundTripAndChangeNoValue)
{
    // Each name carries something a plain text search would trip over: a quoted key with a value
    // after it, an unbalanced quote, backslashes before quotes, the key that marks the built form,
    // control characters and a two-byte UTF-8 letter. The empty string covers the shortest case.
    const std::string names[] = {
        "sub",
        "My \"sub\": 9 profile",
        "ends in \"sub",
        "back\\slash \\\"bass\\\" \"overall\": -1",
        "tonal_targets_db \"width_targets\" \"spectrum\": [1, 2]",
        "tab\tnew\nline \"lufs\": 5 \xc3\xa9",
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        BuiltProfile built = flatBuilt();
        built.name = name;
        // The date is free text too, so it gets the same string. In the written text it stands
        // before the bands and could shadow them just as the name could.
        built.created = name;
        built.tonalTargetsDb[0].second = -6;
        built.widthOverall = 0.6;
        const Profile fromBuilt = profileFromJson(builtProfileToJson(built));
        EXPECT_EQ(fromBuilt.name, name);
        ASSERT_EQ(fromBuilt.spectrum.size(), 2049u);
        // The -6 dB set on "sub" becomes the linear factor 10^(-6/20), about 0.501, and not a
        // number found inside the name. Bin 100 lies near 1077 Hz, well above the ramp out of
        // "sub", and so stays at exactly 1.
        EXPECT_NEAR(fromBuilt.spectrum[0], std::pow(10, -6.0 / 20), 1e-12);
        EXPECT_EQ(fromBuilt.spectrum[100], 1.0);
        // A correlation g becomes a side-to-mid ratio of sqrt((1 - g) / (1 + g)); for 0.6 that is
        // sqrt(0.4 / 1.6) = 0.5.
        EXPECT_NEAR(fromBuilt.width, 0.5, 1e-12);
        EXPECT_EQ(fromBuilt.nRefs, 1);

        Profile engine;
        engine.name = name;
        // The reference names are written ahead of "spectrum" and "lufs", so a key quoted inside
        // them comes first in the text and would win a search that did not skip strings.
        engine.refNames = {name, name};
        engine.spectrum = {1, 2, 3};
        engine.lufs = -9;
        const Profile fromEngine = profileFromJson(profileToJson(engine));
        EXPECT_EQ(fromEngine.name, name);
        EXPECT_EQ(fromEngine.spectrum, (std::vector<double> {1, 2, 3}));
        EXPECT_EQ(fromEngine.lufs, -9);
        // The engine's width was left at its default of 0, so any other value would have come from
        // the key words in the name.
        EXPECT_EQ(fromEngine.width, 0);
    }
}

// "sub" -6 dB, every other band 0: flat 0.501 up to the sub centre (bins 0-3, 0-32.3 Hz), a log-frequency
// ramp to 1 at the bass centre (84.85 Hz, between bins 7 and 8) and 1 above.
TEST(ProfileFromJson, BuiltFormSpectrumThroughTheBandCentres)
{
    BuiltProfile built = flatBuilt();
    built.tonalTargetsDb[0].second = -6;
    const Profile p = profileFromJson(builtProfileToJson(built));
    ASSERT_EQ(p.spectrum.size(), 2049u);
    EXPECT_EQ(p.spectrumFs, 44100);
    for (int k = 0; k <= 3; ++k)
        EXPECT_NEAR(p.spectrum[k], 0.501187, 1e-6) << k;
    for (int k = 4; k <= 8; ++k)
        EXPECT_GT(p.spectrum[k], p.spectrum[k - 1]) << k;
    // Bin 7 lies at 75.4 Hz, still on the ramp, and bin 8 at 86.1 Hz, just past the bass centre.
    // From there on the value must be exactly 1, which the next loop checks.
    EXPECT_LT(p.spectrum[7], 1.0);
    for (int k = 8; k < 2049; ++k)
        ASSERT_EQ(p.spectrum[k], 1.0) << k;
    // Bin 5 (53.83 Hz) lies at a known point of the log ramp from 34.64 to 84.85 Hz.
    const double t = (std::log10(5 * 22050.0 / 2048) - std::log10(34.64)) / (std::log10(84.85) - std::log10(34.64));
    // The level is interpolated in dB over log frequency and only then turned into a factor. The
    // 1e-9 tolerance also pins the centres to two decimals: using 34.641 in place of 34.64 would
    // already move the result by about 1e-4 dB.
    EXPECT_NEAR(20 * std::log10(p.spectrum[5]), -6 * (1 - t), 1e-9);

    // Every band level lands at its centre's neighbourhood: the air band holds from 13416.41 Hz up.
    built.tonalTargetsDb[6].second = 3;
    // The same profile is used again with its "sub" still at -6 dB, which does not reach this far
    // up. Bin 1247 is the first one at or above the air centre, so it already holds the full +3
    // dB.
    const Profile air = profileFromJson(builtProfileToJson(built));
    EXPECT_NEAR(air.spectrum[2048], std::pow(10, 3.0 / 20), 1e-12);
    EXPECT_NEAR(air.spectrum[1247], std::pow(10, 3.0 / 20), 1e-12);  // 13425.7 Hz
}

// The width is sqrt((1 - g) / (1 + g)) for the overall correlation g: 0.6 gives 0.5, 0 gives 1 and
// 1 gives 0. At -1 the divisor is zero and the width infinite, which applyProfile has to cope
// with. A g of -2, outside the range of a correlation, gives 0, as does a missing value; the bass
// correlation has no effect.
TEST(ProfileFromJson, BuiltFormWidthFromTheOverallCorrelation)
{
    struct Case {
        const char* widths;
        double width;
    } cases[] = {
        {"\"width_targets\": {\"overall\": 0.6, \"bass\": 1}", 0.5},
        {"\"width_targets\": {\"overall\": 0, \"bass\": 1}", 1},
        {"\"width_targets\": {\"overall\": 1, \"bass\": 1}", 0},
        {"", 0},
        {"\"width_targets\": {\"bass\": 0.5}", 0},
        {"\"width_targets\": {\"overall\": -1}", kInf},
        {"\"width_targets\": {\"overall\": -2}", 0},
        // "overall" is looked for after width_targets only.
        {"\"overall\": 0.6, \"width_targets\": {\"overall\": 1}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widths);
        // The key "tonal_targets_db" alone selects the built form, even with an empty object
        // behind it. The case without widths leaves a trailing comma, which this lenient reader
        // accepts although strict JSON does not.
        const std::string text = std::string("{\"tonal_targets_db\": {}, ") + c.widths + "}";
        const Profile p = profileFromJson(text);
        // Infinity minus infinity is NaN, which no tolerance covers, so an infinite width is
        // compared for equality.
        if (std::isinf(c.width))
            EXPECT_EQ(p.width, kInf);
        else
            EXPECT_NEAR(p.width, c.width, 1e-12);
    }
}

// Counts and rates are truncated toward zero; what is no int32 (nan, inf, 1e300) takes the field's fallback.
TEST(ProfileFromJson, CountsAndRatesFromNumbers)
{
    // The fallback depends on the form: an unusable count becomes 1 in the built form and 0 in the
    // engine form, and an unusable rate becomes 44100. A quoted word is not a fallback case; it
    // reads as the number 0. The built form ignores "spectrum_fs", since its spectrum is made on
    // the 44100 Hz grid. 2147483648 is one more than an int32 holds, while 2147483647 just fits.
    struct Case {
        const char* text;
        int nRefs, spectrumFs;
    } cases[] = {
        {"{\"tonal_targets_db\": {}, \"source_count\": 3.9}", 3, 44100},
        {"{\"tonal_targets_db\": {}}", 1, 44100},
        {"{\"tonal_targets_db\": {}, \"source_count\": \"x\"}", 0, 44100},
        {"{\"tonal_targets_db\": {}, \"source_count\": nan}", 1, 44100},
        {"{\"tonal_targets_db\": {}, \"source_count\": 1e300}", 1, 44100},
        {"{\"tonal_targets_db\": {}, \"source_count\": -inf, \"spectrum_fs\": 8000}", 1, 44100},
        {"{\"n_refs\": 2.99, \"spectrum_fs\": 48000.7}", 2, 48000},
        {"{}", 0, 44100},
        {"{\"n_refs\": -2.5, \"spectrum_fs\": -1}", -2, -1},
        {"{\"n_refs\": inf, \"spectrum_fs\": nan}", 0, 44100},
        {"{\"n_refs\": 1e300, \"spectrum_fs\": -1e300}", 0, 44100},
        {"{\"n_refs\": 2147483648, \"spectrum_fs\": 2147483647}", 0, 2147483647},
        {"{\"n_refs\": 0x10, \"spectrum_fs\": \"fast\"}", 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Profile p = profileFromJson(c.text);
        EXPECT_EQ(p.nRefs, c.nRefs);
        EXPECT_EQ(p.spectrumFs, c.spectrumFs);
    }
}

// The reader looks for quoted keys at any depth and does not parse the whole text. White space and
// line breaks around values are skipped, and a leading plus sign is accepted. An array ends at the
// first entry that is not a number, keeping what came before, but one without a closing bracket
// gives nothing at all.
TEST(ProfileFromJson, NumbersAndArraysAsTheKeyScannerReadsThem)
{
    struct Case {
        const char* text;
        double lufs;
        std::vector<double> spectrum;
    } cases[] = {
        {"{\"lufs\": \"x\"}", 0, {}},
        {"{\"lufs\":\r\n -9.25e0 }", -9.25, {}},
        {"{\"lufs\" : +3, \"spectrum\": [1.5, 2,3 ,4]}", 3, {1.5, 2, 3, 4}},
        {"{\"spectrum\": []}", 0, {}},
        {"{\"spectrum\": [1,\n 2,\r\n3\n]}", 0, {1, 2, 3}},
        {"{\"spectrum\": [1, x, 3]}", 0, {1}},
        {"{\"spectrum_fs\": 48000, \"lufs\": 1}", 1, {}},  // "spectrum_fs" is not "spectrum"
        {"{\"spectrum\": [1, 2}", 0, {}},                  // no closing bracket
        {"{\"outer\": {\"lufs\": -7}}", -7, {}},          // nested keys count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Profile p = profileFromJson(c.text);
        EXPECT_DOUBLE_EQ(p.lufs, c.lufs);
        EXPECT_EQ(p.spectrum, c.spectrum);
    }
}

// Reading never throws for text it cannot use; it hands back a default Profile. The empty spectrum
// is what marks the result as unusable later on, when profileUsable or applyProfile sees it. A
// name whose closing quote is missing counts as no name.
TEST(ProfileFromJson, GarbageGivesTheDefaults)
{
    for (const char* text : {"", "not json at all", "{\"name\": ", "\"\"\"", "[1, 2, 3]", "{\"name\":\"x"}) {
        SCOPED_TRACE(text);
        const Profile p = profileFromJson(text);
        EXPECT_EQ(p.name, "");
        EXPECT_EQ(p.nRefs, 0);
        EXPECT_TRUE(p.spectrum.empty());
        EXPECT_EQ(p.spectrumFs, 44100);
        EXPECT_EQ(p.lufs, 0);
        EXPECT_EQ(p.width, 0);
        EXPECT_EQ(p.spreadDb, 0);
    }
}

// profileTextProblem is the strict counterpart of profileFromJson: it answers with an empty string
// for a text that loads and otherwise with a phrase naming the first thing wrong. Much that the
// lenient reader accepts, such as nan or a trailing comma, is refused here.
TEST(ProfileTextProblem, BuiltProfilesLoadAndNothingElse)
{
    // Profiles from real builds (both forms, several rates and references) load; texts no build writes do not.
    const AudioBuffer music = testsig::music(2.0, 44100, 2, 7);
    const AudioBuffer noise = testsig::noise(0.3, 2.0, 48000, 2, 3);
    const AudioBuffer mono = testsig::music(1.0, 44100, 1, 5);
    const BuiltProfile built = buildTonalProfile({"a", "b"}, {music, noise}, "Two");
    const std::string builtText = builtProfileToJson(built);
    const std::string engineText = profileToJson(buildProfile("E", {"a", "b"}, {music, noise}, 16000));
    EXPECT_EQ(profileTextProblem(builtText), "");
    EXPECT_EQ(profileTextProblem(builtProfileToJson(buildTonalProfile({"m"}, {mono}, "Mono"))), "");
    EXPECT_EQ(profileTextProblem(engineText), "");
    // These three bytes are the UTF-8 byte order mark that some editors put at the front of a
    // file.
    EXPECT_EQ(profileTextProblem("\xEF\xBB\xBF" + builtText), "");  // saved again by an editor

    // Changes one band in a copy of a valid profile, so that a refusal can only come from that
    // band.
    auto withBand = [&](int band, double db) {
        BuiltProfile p = built;
        p.tonalTargetsDb[static_cast<size_t>(band)].second = db;
        return builtProfileToJson(p);
    };
    BuiltProfile wide = built;
    wide.widthBass = -1.5;
    BuiltProfile noSources = built;
    noSources.sourceCount = 0;
    Profile engine = buildProfile("E", {"a"}, {music}, 16000);
    // Does the same for the engine form: the callback edits a copy, and the shared engine profile
    // stays valid for the next case.
    auto engineWith = [&](auto change) {
        Profile p = engine;
        change(p);
        return profileToJson(p);
    };
    std::string textBand = builtText;
    // Inserts text right after the eight characters of the key, its colon and the space, giving
    // "high": "loud", "was": followed by the old number. The result is still well-formed JSON, so
    // the refusal has to come from the type of the value.
    textBand.replace(textBand.find("\"high\": ") + 8, 0, "\"loud\", \"was\": ");
    struct Case {
        std::string text, problem;
    };
    // The 100000 nested brackets are balanced and still refused, so depth must be limited; a
    // reader that recursed without a limit could use up the stack. The 12 dB on "mid" is refused
    // because the other bands are measured against that one, which makes it 0 by construction.
    // Shortening the spectrum also changes its mean, so the expected phrase requires the length to
    // be checked first.
    const Case cases[] = {
        {"", "is not JSON"},
        {"\x01\x02 not json {{{", "is not JSON"},
        {"{\"spectrum\": [1, 2,]}", "is not JSON"},
        {"{\"lufs\": nan}", "is not JSON"},
        {std::string(100000, '[') + std::string(100000, ']'), "is not JSON"},
        {"{}", "holds no tonal profile"},
        {"[1, 2, 3]", "holds no tonal profile"},
        {withBand(3, 12), "holds \"mid\" at 12, where a built profile holds 0"},
        {textBand, "has no number for \"high\""},
        {builtProfileToJson(wide), "holds \"bass\" at -1.5, where a built profile holds -1 to 1"},
        {builtProfileToJson(noSources), "holds \"source_count\" at 0, where a built profile holds 1 or more"},
        {engineWith([](Profile& p) { p.spectrum.resize(3); }),
         "holds a spectrum of 3 values, where a built profile holds 2049"},
        {engineWith([](Profile& p) {
             for (size_t k = 600; k < 1000; ++k)  // about +15 dB from 6.5 to 10.8 kHz
                 p.spectrum[k] *= 5.6;
         }),
         "holds a spectrum whose mean is"},
        {engineWith([](Profile& p) { p.spectrum[7] = 0; }), "holds a spectrum value that is not above 0 (bin 7)"},
        {engineWith([](Profile& p) { p.lowCorr = 3; }), "holds \"low_corr\" at 3, where a built profile holds -1 to 1"},
        {engineWith([](Profile& p) { p.spectrumFs = 48000; }),
         "holds \"spectrum_fs\" at 48000, where a built profile holds 44100"},
        {engineWith([](Profile& p) { p.crestDb = -4; }), "holds \"crest_db\" at -4, where a built profile holds 0 or more"},
    };
    for (const Case& c : cases) {
        // Cuts the label short, since one of the texts is 200000 characters long.
        SCOPED_TRACE(c.text.substr(0, 80));
        // Compares only the start of the answer, because some expected phrases stop before a
        // number that depends on the audio. An empty expectation would match any answer here, so
        // texts that should load are compared in full above instead.
        EXPECT_EQ(profileTextProblem(c.text).substr(0, c.problem.size()), c.problem);
    }
}

TEST(ProfileToJson, EngineFormReadsBackToPrintedPrecision)
{
    Profile p;
    p.name = "Club \"refs\"";
    p.nRefs = 3;
    p.refNames = {"a.wav", "b \"x\".flac"};
    p.spectrum = {0.123456789, 1, 2.5, 1e-7, 123.456789};
    p.spectrumFs = 48000;
    p.lufs = -9.876;
    p.crestDb = 8.004;
    p.width = 0.43219;
    p.lowCorr = 0.9876;
    p.highCorr = -0.0004;
    p.bassMonoHz = 129.6;
    p.spreadDb = 2.345;

    const std::string text = profileToJson(p);
    EXPECT_EQ(text, "{\"name\":\"Club \\\"refs\\\"\",\"n_refs\":3,\"ref_names\":[\"a.wav\",\"b \\\"x\\\".flac\"],"
                    "\"spectrum\":[0.12346,1.00000,2.50000,0.00000,123.45679],\"spectrum_fs\":48000,\"lufs\":-9.88,"
                    "\"crest_db\":8.00,\"width\":0.432,\"low_corr\":0.988,\"high_corr\":-0.000,\"bass_mono_hz\":130,"
                    "\"spread_db\":2.35}");

    const Profile q = profileFromJson(text);
    EXPECT_EQ(q.name, p.name);
    EXPECT_EQ(q.nRefs, 3);
    // Reference names are written for people to read; the reader does not take them back.
    EXPECT_TRUE(q.refNames.empty());
    // The 1e-7 point falls below the five decimals and returns as 0. profileUsable refuses a
    // spectrum with a zero point, so a value this small would not survive saving as part of a
    // usable profile.
    EXPECT_EQ(q.spectrum, (std::vector<double> {0.12346, 1, 2.5, 0, 123.45679}));
    EXPECT_EQ(q.spectrumFs, 48000);
    EXPECT_DOUBLE_EQ(q.lufs, -9.88);
    EXPECT_DOUBLE_EQ(q.crestDb, 8.0);
    EXPECT_DOUBLE_EQ(q.width, 0.432);
    EXPECT_DOUBLE_EQ(q.lowCorr, 0.988);
    // The text holds -0.000, which reads as negative zero and compares equal to 0.
    EXPECT_DOUBLE_EQ(q.highCorr, 0);
    EXPECT_DOUBLE_EQ(q.bassMonoHz, 130);
    EXPECT_DOUBLE_EQ(q.spreadDb, 2.35);

    Profile empty;
    EXPECT_EQ(profileToJson(empty), "{\"name\":\"\",\"n_refs\":0,\"ref_names\":[],\"spectrum\":[],"
                                    "\"spectrum_fs\":44100,"
                                    "\"lufs\":0.00,\"crest_db\":0.00,\"width\":0.000,\"low_corr\":0.000,"
                                    "\"high_corr\":0.000,\"bass_mono_hz\":0,\"spread_db\":0.00}");
}

// Non-finite numbers are written so that they read back as what they were, not as a shorter array.
TEST(ProfileToJson, NonFiniteNumbersReadBack)
{
    Profile p;
    p.spectrum = {1, std::nan(""), kInf, 2};
    p.lufs = -kInf;
    const Profile q = profileFromJson(profileToJson(p));
    ASSERT_EQ(q.spectrum.size(), 4u);
    // NaN is unequal even to itself, so it needs isnan where the infinities can use EXPECT_EQ.
    EXPECT_TRUE(std::isnan(q.spectrum[1]));
    EXPECT_EQ(q.spectrum[2], kInf);
    EXPECT_EQ(q.lufs, -kInf);
}

// Between grid points the result is a straight line: at x = 2, halfway from (1, 20) to (3, 0), it
// is 10, and at x = 6, three quarters of the way from (3, 0) to (7, 4), it is 3. Outside the grid
// the end values hold, so a grid of one point gives a constant. The queries here are in ascending
// order throughout, so the test says nothing about unsorted ones.
TEST(Interp, PiecewiseLinearWithConstantEnds)
{
    const std::vector<double> xp = {0, 1, 3, 7}, yp = {10, 20, 0, 4};
    struct Case {
        std::vector<double> x, y;
    } cases[] = {
        {{-5, 0, 0.5, 1, 2, 3, 6, 7, 100}, {10, 10, 15, 20, 10, 0, 3, 4, 4}},
        {{2.5, 2.5, 2.75}, {5, 5, 2.5}},  // repeated queries stay at the same grid step
        {{}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> y = detail::interp(c.x, xp, yp);
        ASSERT_EQ(y.size(), c.y.size());
        for (size_t i = 0; i < y.size(); ++i)
            EXPECT_DOUBLE_EQ(y[i], c.y[i]) << "x = " << c.x[i];
    }
    EXPECT_EQ(detail::interp({-1, 0, 5}, {2}, {7}), (std::vector<double> {7, 7, 7}));
}

TEST(Fingerprint, StereoMeasuresAndTheMonoBassLadder)
{
    // A shared 40 Hz tone and a 95 Hz tone in opposite phase: correlated in 20-80 Hz (0.97), not in 20-100 Hz
    // (0.81), so the bass stays mono up to 80 Hz.
    const std::vector<double> shared = tones({{40, 0.5}}, 88200, 44100);
    const std::vector<double> apart = tones({{95, 0.2}}, 88200, 44100);
    std::vector<double> left(shared.size()), right(shared.size());
    for (size_t i = 0; i < shared.size(); ++i) {
        // Adding and subtracting the same tone makes the mid signal exactly the 40 Hz tone and the
        // side signal exactly the 95 Hz tone, hence the expected width of 0.2 / 0.5 = 0.4.
        left[i] = shared[i] + apart[i];
        right[i] = shared[i] - apart[i];
    }
    const Fingerprint fp = fingerprint(stereoOf(left, right, 44100));
    EXPECT_EQ(fp.bassMonoHz, 80);
    EXPECT_NEAR(fp.width, 0.2 / 0.5, 1e-3);  // side RMS / mid RMS
    EXPECT_NEAR(fp.lowCorr, 0.723, 0.01);    // SciPy: 0.7230 (causal band-pass, means removed)
    // The peak is close to 0.5 + 0.2, where both tones crest together, and the channel's RMS is
    // sqrt((0.5² + 0.2²) / 2), about 0.381. That makes roughly 5.3 dB.
    EXPECT_NEAR(fp.crestDb, 20 * std::log10(0.7 / std::sqrt((0.25 + 0.04) / 2)), 0.05);
    EXPECT_EQ(fp.sampleRate, 44100);
    ASSERT_EQ(fp.spectrum.size(), 2049u);
    // The spectrum is scaled to a mean of 1, so that fingerprints of loud and quiet references can
    // be combined and compared by shape.
    double sum = 0;
    for (double v : fp.spectrum)
        sum += v;
    EXPECT_NEAR(sum / 2049, 1, 1e-12);

    struct Case {
        const char* what;
        AudioBuffer buffer;
        double bassMonoHz;
    } ladder[] = {
        {"identical channels", testsig::sine(60, 0.5, 1.0, 44100), 200},
        {"independent noise", testsig::noise(0.5, 1.0, 44100), 60},
    };
    // Identical channels pass at every frequency and reach 200 Hz, while independent noise fails
    // from the start and is given 60 Hz.
    for (const Case& c : ladder)
        EXPECT_EQ(fingerprint(c.buffer).bassMonoHz, c.bassMonoHz) << c.what;
}

// A mono reference has no stereo image to measure: width 0, both correlations 1 and a mono-bass
// frequency of 0, which profileSettings takes as no wish and leaves the preset's crossover alone.
// Silence gives negative infinity for loudness and crest, and buildProfile has to keep those out
// of its medians.
TEST(Fingerprint, MonoAndSilentReferences)
{
    const Fingerprint mono = fingerprint(testsig::noise(0.5, 1.0, 44100, 1));
    EXPECT_EQ(mono.width, 0);
    EXPECT_EQ(mono.lowCorr, 1);
    EXPECT_EQ(mono.highCorr, 1);
    EXPECT_EQ(mono.bassMonoHz, 0);
    EXPECT_TRUE(std::isfinite(mono.lufs));

    const Fingerprint silent = fingerprint(testsig::silence(1.0, 44100));
    EXPECT_EQ(silent.lufs, -kInf);
    EXPECT_EQ(silent.crestDb, -kInf);
    EXPECT_EQ(silent.width, 0);
}

TEST(BuildProfile, MediansSpectrumAndSpread)
{
    const AudioBuffer a = testsig::music(2.0, 44100, 2, 7);
    AudioBuffer b = testsig::noise(0.3, 2.0, 44100, 2, 3);
    const Fingerprint fa = fingerprint(a), fb = fingerprint(b);

    // The last argument, 30000 Hz, lies above the 22050 Hz top of the grid, so the high-frequency
    // extension stays out and the spectrum can be compared directly with the fingerprint's.
    const Profile one = buildProfile("One", {"a.wav"}, {a}, 30000);
    EXPECT_EQ(one.name, "One");
    EXPECT_EQ(one.nRefs, 1);
    EXPECT_EQ(one.refNames, (std::vector<std::string> {"a.wav"}));
    EXPECT_EQ(one.spectrumFs, 44100);
    ASSERT_EQ(one.spectrum.size(), 2049u);
    // The tolerance is relative to each bin, since scaling the mean to 1 once more may change the
    // last digits.
    for (size_t k = 0; k < 2049; ++k)
        ASSERT_NEAR(one.spectrum[k], fa.spectrum[k], 1e-12 * fa.spectrum[k]) << k;
    EXPECT_EQ(one.lufs, fa.lufs);
    EXPECT_EQ(one.crestDb, fa.crestDb);
    EXPECT_EQ(one.width, fa.width);
    EXPECT_EQ(one.lowCorr, fa.lowCorr);
    EXPECT_EQ(one.highCorr, fa.highCorr);
    EXPECT_EQ(one.bassMonoHz, fa.bassMonoHz);
    // Spread measures how much the references differ from each other, so a single one has none.
    EXPECT_EQ(one.spreadDb, 0);

    const Profile two = buildProfile("Two", {}, {a, b}, 30000);
    // With two references the median of a field is the average of both values.
    EXPECT_DOUBLE_EQ(two.lufs, (fa.lufs + fb.lufs) / 2);
    EXPECT_DOUBLE_EQ(two.crestDb, (fa.crestDb + fb.crestDb) / 2);
    EXPECT_DOUBLE_EQ(two.width, (fa.width + fb.width) / 2);
    EXPECT_DOUBLE_EQ(two.bassMonoHz, (fa.bassMonoHz + fb.bassMonoHz) / 2);
    double sum = 0;
    for (size_t k = 0; k < 2049; ++k) {
        sum += two.spectrum[k];
        // Both spectra already have mean 1, so their average does too, and the final scaling
        // leaves it practically unchanged.
        ASSERT_NEAR(two.spectrum[k], (fa.spectrum[k] + fb.spectrum[k]) / 2, 1e-9) << k;
    }
    EXPECT_NEAR(sum / 2049, 1, 1e-12);
    // White noise against a bass-heavy song: their band levels differ by several dB.
    EXPECT_GT(two.spreadDb, 3);

    // A silent reference drops out of the loudness and crest medians.
    const Profile withSilence = buildProfile("S", {}, {a, testsig::silence(2.0, 44100)}, 30000);
    // The silent buffer's loudness is negative infinity; averaging it in would drag the result
    // there, whereas dropping it leaves the song's own values exactly.
    EXPECT_EQ(withSilence.lufs, fa.lufs);
    EXPECT_EQ(withSilence.crestDb, fa.crestDb);

    // The reference count follows the buffers and not the names: one name without audio still
    // gives 0 references and an empty spectrum, which applyProfile then refuses.
    const Profile none = buildProfile("None", {"x"}, {}, 16000);
    EXPECT_EQ(none.name, "None");
    EXPECT_EQ(none.nRefs, 0);
    EXPECT_TRUE(none.spectrum.empty());
}

TEST(BuildProfile, HighFrequencyExtensionAndOtherRates)
{
    // Noise low-passed at 12 kHz: from 14 kHz up the plain mean falls far below the 8-14 kHz trend.
    AudioBuffer dull = testsig::noise(0.5, 2.0, 44100, 2, 5);
    // The filter works on the buffer in place, so four passes of a second-order low-pass add up to
    // a slope of about 48 dB per octave.
    for (int pass = 0; pass < 4; ++pass)
        applyBiquad(dull, designButter2(false, 44100, 12000));
    const Profile plain = buildProfile("p", {}, {dull}, 30000);
    // Only bins 744 to 747 (8010 to 8043 Hz) lie between 8000 and 8050 Hz. That is too few for a
    // trend line, so the extension is skipped and the result must equal the plain one exactly.
    const Profile narrow = buildProfile("p", {}, {dull}, 8050);  // 4 fit points only
    EXPECT_EQ(narrow.spectrum, plain.spectrum);
    const Profile raised = buildProfile("p", {}, {dull}, 14000);
    double sum = 0;
    for (double v : raised.spectrum)
        sum += v;
    EXPECT_NEAR(sum / 2049, 1, 1e-12);
    const size_t top = 2000;  // 21533 Hz
    // The spectrum is scaled to mean 1 again after the extension, which shifts all bins. Dividing
    // by bin 100, near 1077 Hz, takes that shift out, and what is left must show the top raised by
    // more than a factor of 10, or 20 dB.
    EXPECT_GT(raised.spectrum[top] / raised.spectrum[100], 10 * plain.spectrum[top] / plain.spectrum[100]);

    // A 22050 Hz reference holds its last bin (11025 Hz) up to 22050 Hz.
    const Profile half = buildProfile("h", {}, {testsig::noise(0.5, 2.0, 22050, 2)}, 30000);
    // 11025 Hz falls exactly on bin 1024, the middle of the grid.
    const size_t first = static_cast<size_t>(std::ceil(11025 / (22050.0 / 2048)));
    for (size_t k = first; k < 2049; ++k)
        ASSERT_EQ(half.spectrum[k], half.spectrum[2048]) << k;
    // The spectrum must still vary just below the held part; otherwise a completely flat result
    // would pass too.
    EXPECT_NE(half.spectrum[first - 2], half.spectrum[2048]);

    // A 48 kHz reference is compared at equal frequencies: a 1 kHz tone peaks near 1 kHz on the 44100 Hz grid.
    const Profile rate48 = buildProfile("r", {}, {testsig::sine(1000, 0.5, 1.0, 48000)}, 30000);
    // The distance from the first element is the bin number, which the next line turns into hertz.
    // The allowed 11 Hz is just over one bin, whereas reading the 48 kHz bins as 44.1 kHz ones
    // would put the peak near 919 Hz.
    const auto peak = std::max_element(rate48.spectrum.begin(), rate48.spectrum.end()) - rate48.spectrum.begin();
    EXPECT_NEAR(peak * 22050.0 / 2048, 1000, 11);
}

namespace {

bool allFinite(const AudioBuffer& b)
{
    return std::all_of(b.samples.begin(), b.samples.end(), [](double v) { return std::isfinite(v); });
}

// Square root of side energy over mid energy, the same measure as Fingerprint's width. It reads
// interleaved stereo and divides by the mid energy, so it needs a two-channel buffer that is not
// silent in the middle.
double sideToMid(const AudioBuffer& b)
{
    double mid = 0, side = 0;
    for (size_t f = 0; f < b.frames(); ++f) {
        const double l = b.samples[2 * f], r = b.samples[2 * f + 1];
        mid += (l + r) * (l + r) / 4;
        side += (l - r) * (l - r) / 4;
    }
    return std::sqrt(side / mid);
}

// Stereo noise with a shared part and a smaller independent part per channel.
AudioBuffer partlyWide(double seconds)
{
    const AudioBuffer shared = testsig::noise(0.3, seconds, 44100, 1, 11);
    const AudioBuffer apart = testsig::noise(0.3, seconds, 44100, 1, 12);
    AudioBuffer b;
    b.channels = 2;
    b.sampleRate = 44100;
    for (size_t i = 0; i < shared.samples.size(); ++i) {
        // The independent noise enters with opposite signs, so the mid is the shared noise and the
        // side a quarter of the other one. Both have the same level, which puts the starting width
        // near 0.25.
        b.samples.push_back(shared.samples[i] + 0.25 * apart.samples[i]);
        b.samples.push_back(shared.samples[i] - 0.25 * apart.samples[i]);
    }
    return b;
}

// The source's own spectrum raised by db in 2-5 kHz and lowered elsewhere so that its mean stays: the level
// match then leaves exactly db for the guard to see.
Profile brighterThan(const AudioBuffer& source, double db)
{
    Profile p;
    p.spectrum = avgSpectrum(source);
    double inside = 0, outside = 0;
    for (size_t k = 0; k < p.spectrum.size(); ++k) {
        const double f = k * 22050.0 / 2048;
        (f >= 2000 && f <= 5000 ? inside : outside) += p.spectrum[k];
    }
    // down solves inside * up + outside * down = inside + outside, which keeps the sum of all
    // bins. If the range held 20 % of the sum, +6 dB (a factor of 1.995) would need about 0.75
    // elsewhere. The boosted range must stay below the total, or down would drop to zero or less
    // and the profile would be unusable.
    const double up = std::pow(10, db / 20), down = (inside + outside - inside * up) / outside;
    for (size_t k = 0; k < p.spectrum.size(); ++k) {
        const double f = k * 22050.0 / 2048;
        p.spectrum[k] *= f >= 2000 && f <= 5000 ? up : down;
    }
    return p;
}

// A profile with a flat spectrum of ones whose width follows from the given correlation: 1 gives
// width 0, -1 an infinite one. It goes through the JSON text so that applyProfile gets what the
// reader really produces.
Profile flatProfile(double overall)
{
    BuiltProfile built = flatBuilt();
    built.widthOverall = overall;
    return profileFromJson(builtProfileToJson(built));
}

}  // namespace

// A usable spectrum needs at least two points, each finite and above 0, and a positive rate.
// profileUsable and applyProfile must agree on this, so each case asks both, and applyProfile must
// give the same message whatever the reason. The source is an ordinary tone, which leaves the
// profile as the only cause.
TEST(ApplyProfile, RefusesUnusableProfilesLikeProfileMatch)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    auto withSpectrum = [](std::vector<double> spectrum, int fs = 44100) {
        Profile p;
        p.spectrum = std::move(spectrum);
        p.spectrumFs = fs;
        return p;
    };
    struct Case {
        const char* what;
        Profile profile;
    } cases[] = {
        {"garbage text", profileFromJson("this is not a profile")},
        {"engine form without a spectrum", profileFromJson("{\"name\":\"x\",\"lufs\":-9}")},
        {"one point", withSpectrum({1})},
        {"a zero point", withSpectrum({1, 0, 1})},
        {"a negative point", withSpectrum({1, -1})},
        {"a NaN point", withSpectrum({1, kNaN})},
        {"an infinite point", withSpectrum({1, kInf})},
        {"rate 0", withSpectrum({1, 1}, 0)},
        {"negative rate from text", profileFromJson("{\"spectrum\":[1,2],\"spectrum_fs\":-44100}")},
    };
    const AudioBuffer source = testsig::sine(440, 0.3, 0.2, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(profileUsable(c.profile));
        try {
            (void)applyProfile(source, c.profile, 0.5, false, -14, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "profile: unusable spectrum");
        }
    }
    EXPECT_TRUE(profileUsable(flatProfile(1)));
}

TEST(ProfileSettings, StudioPresetAdaptedToTheProfile)
{
    struct Case {
        double crestDb, strength, compAmount;
    } comp[] = {{8, 1, 0.5}, {0, 1, 0.6}, {8, 0.5, 0.35}, {30, 1, 0.1}, {8, 0, 0.2}};
    // Strength blends from 0.2 toward the amount the crest asks for: crest 8 asks for 0.5, so half
    // strength gives 0.2 + 0.5 * (0.5 - 0.2) = 0.35. A smaller crest asks for more compression,
    // with 0.6 at crest 0 and 0.1 at crest 30.
    for (const Case& c : comp) {
        Profile p;
        p.crestDb = c.crestDb;
        EXPECT_NEAR(detail::profileSettings(p, c.strength, false, -14, nullptr).compAmount, c.compAmount, 1e-12)
            << "crest " << c.crestDb << ", strength " << c.strength;
    }

    Profile p;
    p.name = "Warm";
    MasterSettings s = detail::profileSettings(p, 1, false, -11, nullptr);
    EXPECT_EQ(s.name, "Profile: Warm");
    EXPECT_EQ(s.presetFactor, 1.0);
    EXPECT_EQ(s.character, 0.45);
    EXPECT_EQ(s.stereoLowCrossoverHz, presetByName("studio").stereoLowCrossoverHz);  // bassMonoHz 0
    EXPECT_EQ(s.targetLufs, -11);
    p.bassMonoHz = 80;
    EXPECT_EQ(detail::profileSettings(p, 1, false, -11, nullptr).stereoLowCrossoverHz, 80);

    // Settings passed by the caller replace the studio preset and are not adapted. The profile
    // still asks for 80 Hz here, yet the crossover and the compression stay the caller's; only the
    // loudness target is overwritten.
    MasterSettings mine = presetByName("club");
    mine.name = "Mine";
    s = detail::profileSettings(p, 1, false, -9, &mine);
    EXPECT_EQ(s.name, "Mine");
    EXPECT_EQ(s.compAmount, mine.compAmount);
    EXPECT_EQ(s.stereoLowCrossoverHz, mine.stereoLowCrossoverHz);
    EXPECT_EQ(s.targetLufs, -9);

    // The profile's loudness is used only when asked for and finite. 0 counts as a real target and
    // not as a missing value, while infinity and NaN fall back to the given -14. The same choice
    // applies to the caller's own settings.
    struct Target {
        bool useProfile;
        double profileLufs, expected;
    } targets[] = {{true, -12, -12}, {true, 0, 0}, {true, kInf, -14}, {true, std::nan(""), -14}, {false, -12, -14}};
    for (const Target& t : targets) {
        p.lufs = t.profileLufs;
        EXPECT_EQ(detail::profileSettings(p, 1, t.useProfile, -14, nullptr).targetLufs, t.expected)
            << t.useProfile << " " << t.profileLufs;
        EXPECT_EQ(detail::profileSettings(p, 1, t.useProfile, -14, &mine).targetLufs, t.expected);
    }
}

// A profile brighter at 2-5 kHz than the source: the boost is held to +1.5 dB and the average excess (at most
// 3 dB) moves to the bins from 10 kHz up, reported in one line. Strength 0 changes nothing and says nothing.
TEST(ApplyProfile, BoostGuardAt2To5kHzAndItsLine)
{
    const AudioBuffer source = testsig::noise(0.3, 1.0, 44100, 2, 4);
    struct Case {
        double db, strength;
        const char* line;
    } cases[] = {
        {3, 1, "profile anti-rasp: wanted +3.0 dB @ 2-5k -> clamped to +1.5; +1.5 dB moved to >=10k shelf\n"},
        {6, 1, "profile anti-rasp: wanted +6.0 dB @ 2-5k -> clamped to +1.5; +3.0 dB moved to >=10k shelf\n"},
        {6, 0, ""},
        {1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The captured text must be fetched before the next capture starts, so nothing between the
        // two calls may leave the loop. The whole of stderr is compared, which means any other
        // message printed during applyProfile fails the case too.
        testing::internal::CaptureStderr();
        const AudioBuffer out = applyProfile(source, brighterThan(source, c.db), c.strength, false, -16, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_TRUE(allFinite(out));
        EXPECT_NEAR(integratedLoudness(out), -16, 0.2);  // the limiter's loudness tolerance
    }
}

// The side-to-mid ratio moves toward the profile's width by strength, the change held to 0.3..3; a width that
// is 0 or not finite (a built profile with "overall" 1 or -1) leaves the width step out.
TEST(ApplyProfile, WidthTowardTheProfile)
{
    const AudioBuffer source = partlyWide(1.5);
    // These two masters use a profile of width 0, so they show the ratio the chain gives without a
    // width step. There is one for each strength, because strength also changes the processing
    // around that step.
    const AudioBuffer half = applyProfile(source, flatProfile(1), 0.5, false, -16, nullptr);
    const AudioBuffer full = applyProfile(source, flatProfile(1), 1, false, -16, nullptr);
    const double halfWidth = sideToMid(half), fullWidth = sideToMid(full);
    // The widths below are divided by this one, so a nearly mono master would make the ratios
    // meaningless.
    ASSERT_GT(halfWidth, 0.05);

    // Built-form widths are correlations: side/mid w comes from g = (1 - w^2) / (1 + w^2).
    auto profileOfWidth = [](double w) {
        // Inverts the reader's formula: w = 0.5 gives 0.75 / 1.25 = 0.6, which reads back as 0.5.
        // Narrow widths lose most in the text: w = 0.0025 has a correlation of about 0.9999875,
        // and one digit more or less in the sixth place shifts w by about 2 %, hence the 5 %
        // tolerance.
        Profile p = flatProfile((1 - w * w) / (1 + w * w));
        EXPECT_NEAR(p.width, w, 0.05 * w);  // the correlation is written to six digits
        return p;
    };
    // Three times the current width at strength 0.5 wants twice the width. The limiter's gain is shared by
    // both channels, so the ratio survives it to within a percent.
    EXPECT_NEAR(sideToMid(applyProfile(source, profileOfWidth(3 * halfWidth), 0.5, false, -16, nullptr)) / halfWidth,
                2, 0.02);
    // Twenty times the current width is held to the upper limit of 3, and in the next check a
    // hundredth of it to the lower limit of 0.3.
    EXPECT_NEAR(sideToMid(applyProfile(source, profileOfWidth(20 * fullWidth), 1, false, -16, nullptr)) / fullWidth,
                3, 0.03);
    EXPECT_NEAR(sideToMid(applyProfile(source, profileOfWidth(0.01 * fullWidth), 1, false, -16, nullptr)) / fullWidth,
                0.3, 0.01);

    // Strength 0 is the delicate case, because zero times an infinite width is NaN and would
    // spread into every sample. The result must match, sample for sample, the one for a profile
    // without a width.
    for (double strength : {0.0, 0.5}) {
        SCOPED_TRACE(strength);
        const Profile infinite = flatProfile(-1);
        ASSERT_EQ(infinite.width, kInf);
        const AudioBuffer out = applyProfile(source, infinite, strength, false, -16, nullptr);
        EXPECT_TRUE(allFinite(out));
        EXPECT_EQ(out.samples, applyProfile(source, flatProfile(1), strength, false, -16, nullptr).samples);
    }
}

// The profile asks for a width of sqrt(0.8 / 1.2), about 0.82, but the source has no side signal
// to scale. The comparison is exact, so any step that treated the two channels differently, even
// by a rounding error, would show.
TEST(ApplyProfile, IdenticalChannelsStayIdentical)
{
    const AudioBuffer source = testsig::music(1.5, 44100, 1);
    AudioBuffer stereo;
    stereo.channels = 2;
    stereo.sampleRate = 44100;
    for (double v : source.samples) {
        stereo.samples.push_back(v);
        stereo.samples.push_back(v);
    }
    const AudioBuffer out = applyProfile(stereo, flatProfile(0.2), 1, false, -14, nullptr);
    ASSERT_EQ(out.frames(), stereo.frames());
    for (size_t f = 0; f < out.frames(); ++f)
        ASSERT_EQ(out.samples[2 * f], out.samples[2 * f + 1]) << f;
}

TEST(ApplyProfile, FiniteMastersFromOddProfilesAndSources)
{
    Profile oddFields = flatProfile(0.6);
    oddFields.crestDb = std::nan("");
    oddFields.bassMonoHz = std::nan("");
    oddFields.lufs = kInf;
    // Three points at 22050 Hz stand for 0, 5512.5 and 11025 Hz, so the spectrum is both far
    // coarser and shorter than that of the 48 kHz source it is applied to.
    Profile coarse;
    coarse.spectrum = {1, 4, 0.5};
    coarse.spectrumFs = 22050;
    coarse.width = 0.3;
    MasterSettings smart = presetByName("club");
    smart.smartBass = true;

    struct Case {
        const char* what;
        AudioBuffer source;
        Profile profile;
        double strength;
        // Not owned: it points at smart, which must outlive the cases, or is null for the adapted
        // studio preset.
        const MasterSettings* settings;
    } cases[] = {
        {"infinite width at strength 0", partlyWide(0.5), flatProfile(-1), 0, nullptr},
        {"non-finite crest, mono-bass and loudness", partlyWide(0.5), oddFields, 0.7, nullptr},
        {"three points at 22050 Hz, smart bass", testsig::music(0.5, 48000), coarse, 1, &smart},
        {"mono source", testsig::music(0.5, 44100, 1), flatProfile(0.5), 1, nullptr},
        {"silent source", testsig::silence(0.5, 44100), flatProfile(0.5), 1, nullptr},
        {"empty source", testsig::silence(0, 44100), flatProfile(0.5), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Here the loudness comes from the profile. By the rule in profileSettings, the infinite
        // one falls back to -14, while profiles that carry 0 ask for a 0 LUFS master, a heavy load
        // for the limiter that must still give finite samples.
        const AudioBuffer out = applyProfile(c.source, c.profile, c.strength, true, -14, c.settings);
        // The master keeps the shape of its source: channel count, rate and length stay the same,
        // also for mono and for a buffer without frames.
        EXPECT_EQ(out.channels, c.source.channels);
        EXPECT_EQ(out.sampleRate, c.source.sampleRate);
        EXPECT_EQ(out.frames(), c.source.frames());
        EXPECT_TRUE(allFinite(out));
    }
}
