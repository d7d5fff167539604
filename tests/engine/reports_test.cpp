/*
 * Checks the JSON text of the mix report by making test signals, passing them to mixReportJson and
 * reading the result back with a small parser. Many comparisons are made on the number's text and
 * not its value, so the count of decimals and the spelling of null are tested as well. The
 * streaming rows are also tested directly through detail::streamingValidationJson, where loudness
 * and true peak can be set to exact limits. Most signals are built in mono from seeded noise and
 * on-bin sines and then copied to both channels, so that one property at a time strays from a mix
 * without findings.
 */
#include "reports.h"

#include "filters.h"
#include "json_reader.h"
#include "loudness.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace mastering;
using testsig::Json;

namespace {

constexpr int kRate = 44100;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each report in these tests passes through here, so all of them are also checked for valid JSON
// without whitespace between tokens. EXPECT is used because ASSERT cannot stand in a function that
// returns a value; after a failure the caller goes on with whatever was parsed.
Json parsed(const std::string& text)
{
    Json json;
    std::string error;
    EXPECT_TRUE(testsig::parseJson(text, json, error)) << error;
    EXPECT_FALSE(testsig::whitespaceOutsideStrings(text));
    return json;
}

Json report(const AudioBuffer& b)
{
    return parsed(mixReportJson(b));
}

std::vector<std::string> strings(const Json& array)
{
    std::vector<std::string> out;
    for (const Json& item : array.items)
        out.push_back(item.text);
    return out;
}

// Formats an expected number with printf rules, so tests can compare text with text. Output beyond
// 255 characters would be cut, not overrun the buffer.
std::string printfText(const char* format, double v)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A one-channel signal copied to both channels of a stereo buffer.
AudioBuffer dualMono(const AudioBuffer& mono)
{
    return testsig::stereoOf(mono.samples, mono.samples, mono.sampleRate);
}

// A one-channel sine of amplitude amp, starting at phase (radians).
AudioBuffer sineMono(double hz, double amp, double seconds, double phase = 0)
{
    return testsig::sines({{hz, amp, phase}}, seconds, kRate, 1);
}

// Mixes sample by sample, so what must have the same layout as to and be at least as long.
void add(AudioBuffer& to, const AudioBuffer& what)
{
    for (size_t i = 0; i < to.samples.size(); ++i)
        to.samples[i] += what.samples[i];
}

constexpr double kCleanSeconds = 3;

// Flat white noise with sparse spikes: a clean mix by every finding (crest near 19 dB, flat octaves).
AudioBuffer cleanMono(double seconds = kCleanSeconds, double noise = 0.1, double spike = 0.5)
{
    // Spikes sit at samples 0, 20000, 40000 and so on. Three seconds are 132300 samples, which
    // gives 7 spikes, or 14 once the signal is copied to two channels; the clipping case below
    // counts on that number. Longer or shorter signals change it.
    AudioBuffer b = testsig::noise(noise, seconds, kRate, 1, 3);
    for (size_t i = 0; i < b.samples.size(); i += 20000)
        b.samples[i] = spike;
    return b;
}

// Frequency of bin b of the 8192-point analysis.
double binHz(int bin)
{
    // A sine at one of these frequencies falls exactly on a bin, so its peak is reported there:
    // bin 200 is 1076.66 Hz and prints as 1077.
    return static_cast<double>(bin) * kRate / 8192;
}

// Compared letter by letter, including the two spaces on each side of the dash.
const char* const kNoIssues = "No major issues detected  -  clean starting point.";

}  // namespace

TEST(MixReport, JsonShapeAndKeyOrder)
{
    const AudioBuffer mix = testsig::music(6, kRate);
    const std::string text = mixReportJson(mix);
    const Json j = parsed(text);

    // Comparing the lists of keys fixes their order as well as their names, here and for the
    // nested objects.
    EXPECT_EQ(j.keys(), (std::vector<std::string>{"mix_quality_report", "streaming_validation", "short_term_lufs",
                                                  "spectrum"}));
    const Json& q = j["mix_quality_report"];
    EXPECT_EQ(q.keys(), (std::vector<std::string>{"lufs", "true_peak_dbtp", "crest_db", "plr_db", "stereo",
                                                  "dc_offset", "clipped_samples", "octave_balance_db",
                                                  "resonances_hz_db", "score", "findings"}));
    EXPECT_EQ(q["stereo"].keys(), (std::vector<std::string>{"side_mid_ratio", "bass_mono_corr"}));
    EXPECT_EQ(q["octave_balance_db"].keys(),
              (std::vector<std::string>{"20-60", "60-120", "120-250", "250-500", "500-1000", "1000-2000", "2000-4000",
                                        "4000-8000", "8000-16000"}));
    // This band is the zero point that the other octaves are measured against, so it reads 0.0 for
    // a mix with signal in it.
    EXPECT_EQ(q["octave_balance_db"]["500-1000"].text, "0.0");
    EXPECT_EQ(q["clipped_samples"].text.find('.'), std::string::npos);
    EXPECT_EQ(q["findings"].kind, Json::Array);
    EXPECT_LE(q["resonances_hz_db"].items.size(), 3u);
    for (const Json& r : q["resonances_hz_db"].items) {
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_EQ(r[0].text.find('.'), std::string::npos);  // whole Hz
    }

    // Number spellings follow their formats.
    EXPECT_EQ(q["lufs"].text, printfText("%.2f", integratedLoudness(mix)));
    EXPECT_EQ(q["true_peak_dbtp"].text, printfText("%.2f", truePeakDb(mix)));
    EXPECT_EQ(q["plr_db"].text, printfText("%.1f", truePeakDb(mix) - integratedLoudness(mix)));

    const Json& v = j["streaming_validation"];
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"measured_lufs", "measured_tp_dbtp", "platforms"}));
    EXPECT_EQ(v["measured_lufs"].text, q["lufs"].text);
    const char* names[] = {"Spotify", "Apple Music", "YouTube", "Tidal", "Amazon Music", "Club / DJ"};
    const char* targets[] = {"-14.0", "-16.0", "-14.0", "-14.0", "-14.0", "-8.0"};
    // Has to hold before the loop, which reads six platforms by position. Other tests rely on this
    // order when they take entry 0 for Spotify and 5 for the club.
    ASSERT_EQ(v["platforms"].items.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const Json& p = v["platforms"][i];
        EXPECT_EQ(p.keys(), (std::vector<std::string>{"platform", "target_lufs", "normalization", "true_peak_ok",
                                                      "tp_note"}));
        EXPECT_EQ(p["platform"].text, names[i]);
        EXPECT_EQ(p["target_lufs"].text, targets[i]);
        EXPECT_EQ(p["true_peak_ok"].kind, Json::Bool);
    }

    // 6 s of audio: a hop of 0.1 s (the minimum) and one value per hop.
    const Json& st = j["short_term_lufs"];
    EXPECT_EQ(st.keys(), (std::vector<std::string>{"hop_s", "values"}));
    EXPECT_EQ(st["hop_s"].text, "0.1000");
    EXPECT_EQ(st["values"].items.size(), 60u);

    ASSERT_EQ(j["spectrum"].items.size(), 96u);
    // Centres must rise from point to point and no level may exceed 0; the check after the loop
    // then shows that the loudest point is exactly 0, so the curve is relative to its own maximum.
    double loudest = -1e9, previousCentre = 0;
    for (const Json& point : j["spectrum"].items) {
        ASSERT_EQ(point.items.size(), 2u);
        EXPECT_GT(point[0].number, previousCentre);
        previousCentre = point[0].number;
        EXPECT_LE(point[1].number, 0.0);
        loudest = std::max(loudest, point[1].number);
    }
    EXPECT_EQ(loudest, 0.0);
    // The 96 bands divide 20 Hz to 20 kHz, a ratio of 1000, into equal ratios. Each centre lies
    // half a band in, at (2i + 1) / 192 of the way on the log scale: about 20.7 Hz for the first
    // and 19293 Hz for the last.
    EXPECT_NEAR(j["spectrum"][0][0].number, 20 * std::pow(1000.0, 1.0 / 192), 0.05);
    EXPECT_NEAR(j["spectrum"][95][0].number, 20 * std::pow(1000.0, 191.0 / 192), 0.05);
}

TEST(MixReport, StreamingValidationRows)
{
    struct Row {
        const char* platform;
        const char* normalization;
        bool ok;
        const char* note;
    };
    struct Case {
        const char* name;
        double lufs, truePeak;
        const char* measuredLufs;
        std::vector<Row> rows;  // the platforms checked in this case
    };
    // The gain is target minus measured: -14 - (-9) is -5, so turned down 5.0 dB, and for the club
    // -8 - (-9) is 1 dB up. Gains up to 0.5 dB either way count as on target. The peak may pass
    // its limit by 0.05 dB, so -0.28 is fine for the club's -0.3 but not for -1.0. Infinite
    // loudness gives no usable gain and reads as on target, while a peak that is not a number must
    // fail each limit.
    const Case cases[] = {
        {"a -9.0 LUFS mix at -0.28 dBTP",
         -9.0,
         -0.28,
         "-9.00",
         {{"Spotify", "turned DOWN 5.0 dB (you're louder than target)", false, "TP -0.3 over -1.0 limit"},
          {"Apple Music", "turned DOWN 7.0 dB (you're louder than target)", false, "TP -0.3 over -1.0 limit"},
          {"Amazon Music", "turned DOWN 5.0 dB (you're louder than target)", false, "TP -0.3 over -2.0 limit"},
          {"Club / DJ", "turned UP 1.0 dB (you're quieter than target)", true, ""}}},
        {"a gain of exactly -0.5 dB is on target",
         -13.5,
         -1.0,
         "-13.50",
         {{"Spotify", "played at your level (on target)", true, ""},
          {"Apple Music", "turned DOWN 2.5 dB (you're louder than target)", true, ""}}},
        {"a gain of exactly +0.5 dB is on target",
         -14.5,
         -3,
         "-14.50",
         {{"Spotify", "played at your level (on target)", true, ""},
          {"Apple Music", "turned DOWN 1.5 dB (you're louder than target)", true, ""}}},
        {"just past +-0.5 dB",
         -13.4,
         -3,
         "-13.40",
         {{"Spotify", "turned DOWN 0.6 dB (you're louder than target)", true, ""},
          {"Apple Music", "turned DOWN 2.6 dB (you're louder than target)", true, ""}}},
        {"a true peak of exactly the limit plus 0.05 dB is ok",
         -14,
         -1.0 + 0.05,
         "-14.00",
         {{"Spotify", "played at your level (on target)", true, ""},
          {"Amazon Music", "played at your level (on target)", false, "TP -0.9 over -2.0 limit"}}},
        {"a true peak just above the tolerance is not",
         -14,
         std::nextafter(-1.0 + 0.05, 0.0),
         "-14.00",
         {{"Spotify", "played at your level (on target)", false, "TP -0.9 over -1.0 limit"},
          {"Club / DJ", "turned UP 6.0 dB (you're quieter than target)", true, ""}}},
        {"unmeasurable loudness", -kInf, -180, "null",
         {{"Spotify", "played at your level (on target)", true, ""},
          {"Club / DJ", "played at your level (on target)", true, ""}}},
        {"a true peak that is not a number is not ok", -14, kNaN, "-14.00",
         {{"Spotify", "played at your level (on target)", false, "TP +nan over -1.0 limit"},
          {"Club / DJ", "turned UP 6.0 dB (you're quieter than target)", false, "TP +nan over -0.3 limit"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json v = parsed(detail::streamingValidationJson(c.lufs, c.truePeak));
        // A JSON null is told by its kind and mapped to the word null, so that the table can hold
        // one expected string for both sorts of value.
        EXPECT_EQ(v["measured_lufs"].kind == Json::Null ? "null" : v["measured_lufs"].text, c.measuredLufs);
        for (const Row& row : c.rows) {
            SCOPED_TRACE(row.platform);
            // Looks the platform up by name, so a case may list just the rows that matter to it.
            const Json* found = nullptr;
            for (const Json& p : v["platforms"].items)
                if (p["platform"].text == row.platform)
                    found = &p;
            ASSERT_NE(found, nullptr);
            EXPECT_EQ((*found)["normalization"].text, row.normalization);
            EXPECT_EQ((*found)["true_peak_ok"].boolean, row.ok);
            EXPECT_EQ((*found)["tp_note"].text, row.note);
        }
    }
    // JSON has no spelling for a value that is not a number, so the measured peak becomes null,
    // though the note above may still print it as text.
    EXPECT_EQ(parsed(detail::streamingValidationJson(-9, kNaN))["measured_tp_dbtp"].kind, Json::Null);
}

TEST(MixReport, MixAtMinus9LufsAndMinus028DbtpAgainstSpotifyAndClub)
{
    // A 1 kHz sine brought to -9.0 LUFS, with one spike at a zero crossing tuned to a true peak of -0.28 dBTP.
    AudioBuffer mix = dualMono(sineMono(1000, 0.5, 3));
    // Loudness moves dB for dB with gain, so the difference to -9 is the gain to apply.
    testsig::gainDb(mix, -9.0 - integratedLoudness(mix));
    const size_t at = 44100;  // sin(2 pi 1000 t) is 0 at whole seconds
    double spike = 0.9;
    // Closes in on the spike height. Each pass writes the spike, measures the true peak and scales
    // the spike by the remaining error: 1 dB too high multiplies it by about 0.89. One pass is not
    // enough, because the peak between samples also depends on the sine around the spike and does
    // not scale with it exactly.
    for (int pass = 0; pass < 4; ++pass) {
        mix.samples[2 * at] = mix.samples[2 * at + 1] = spike;
        spike *= std::pow(10.0, (-0.28 - truePeakDb(mix)) / 20);
    }
    // The loop corrects the spike after writing it, so the last correction still has to be stored.
    mix.samples[2 * at] = mix.samples[2 * at + 1] = spike;
    // Confirms that the spike has not moved the loudness. A margin of 0.004 is within half of the
    // last printed digit, so the texts below must come out as -9.00 and -0.28.
    ASSERT_NEAR(integratedLoudness(mix), -9.0, 0.004);
    ASSERT_NEAR(truePeakDb(mix), -0.28, 0.004);

    const Json v = report(mix)["streaming_validation"];
    EXPECT_EQ(v["measured_lufs"].text, "-9.00");
    EXPECT_EQ(v["measured_tp_dbtp"].text, "-0.28");
    const Json& spotify = v["platforms"][0];
    EXPECT_EQ(spotify["normalization"].text, "turned DOWN 5.0 dB (you're louder than target)");
    EXPECT_FALSE(spotify["true_peak_ok"].boolean);
    EXPECT_EQ(spotify["tp_note"].text, "TP -0.3 over -1.0 limit");
    const Json& club = v["platforms"][5];
    EXPECT_EQ(club["platform"].text, "Club / DJ");
    EXPECT_EQ(club["normalization"].text, "turned UP 1.0 dB (you're quieter than target)");
    EXPECT_TRUE(club["true_peak_ok"].boolean);
    EXPECT_EQ(club["tp_note"].text, "");
}

TEST(MixReport, FindingsAndScore)
{
    struct Case {
        const char* name;
        std::function<AudioBuffer()> make;
        std::vector<std::string> findings;  // exact texts, or prefixes ending in "..."
        int score;
    };
    auto withSpikes = [](double spike) { return dualMono(cleanMono(kCleanSeconds, 0.2, spike)); };
    // The peak between samples depends on the noise around the spikes, so the expected text takes
    // the measured value instead of a fixed one.
    const double nearFullTp = truePeakDb(withSpikes(0.95));
    const AudioBuffer dynamic = dualMono(cleanMono(kCleanSeconds, 0.01, 0.5));
    double peak = 0, squares = 0;
    for (const double v : dynamic.samples) {
        peak = std::max(peak, std::fabs(v));
        squares += v * v;
    }
    // The crest factor worked out from its definition, peak over root mean square in dB, over the
    // samples of both channels.
    const double dynamicCrest = 20 * std::log10(peak / std::sqrt(squares / dynamic.samples.size()));
    // The score starts at 100 and each finding takes its own amount: true peak 12, clipping 10, a
    // low end that is not mono 8, a very wide image 5, DC offset 5, over-squashed 12, hot sub 6,
    // one resonance 3. High crest and a rolled-off top are reported but cost nothing. Clipped
    // samples bring the true-peak finding with them, so that case ends at 100 - 12 - 10 = 78.
    const Case cases[] = {
        {"clean", [] { return dualMono(cleanMono()); }, {kNoIssues}, 100},
        {"true peak over -1 dBTP", [&] { return withSpikes(0.95); },
         {"True peak " + printfText("%+.1f", nearFullTp) + " dBTP exceeds -1.0 dBTP (inter-sample clipping risk)."},
         88},
        // The full-band noise around each spike lifts the signal between the samples just past full scale.
        {"samples at 0.999 count as clipped", [&] { return withSpikes(0.999); },
         {"True peak +0.0 dBTP...", "14 sample(s) at full scale (hard clipping)."}, 78},
        {"samples at 0.9989 do not", [&] { return withSpikes(0.9989); }, {"True peak +0.0 dBTP..."}, 88},
        {"inverted right channel",
         [] {
             AudioBuffer b = dualMono(cleanMono());
             // With right equal to minus left the mid is zero everywhere and the correlation is
             // -1, so the low-end and the width findings both appear: 100 - 8 - 5 = 87.
             for (size_t f = 0; f < b.frames(); ++f)
                 b.samples[2 * f + 1] = -b.samples[2 * f];
             return b;
         },
         {"Low end is not mono (sub-100 Hz L/R corr -1.00)  -  can lose punch on club systems.",
          "Stereo image is very wide  -  check mono compatibility."},
         87},
        {"DC offset",
         [] {
             AudioBuffer b = dualMono(cleanMono());
             for (double& v : b.samples)
                 v += 0.003;
             return b;
         },
         {"DC offset present (+0.00...  -  should be removed."}, 95},
        {"very dynamic", [&] { return dynamic; },
         {"Crest factor " + printfText("%.1f", dynamicCrest) +
          " dB is high  -  very dynamic, lots of headroom for mastering."},
         100},
        {"over-squashed", [] { return dualMono(cleanMono(kCleanSeconds, 0.1, 0.1)); },
         {"Crest factor 4.8 dB is very low  -  over-squashed, little dynamic range left."}, 88},
        {"hot sub",
         [] {
             // Quieter noise than usual, so the 40 Hz sine stands well above the mid bands.
             AudioBuffer b = cleanMono(kCleanSeconds, 0.05, 0.25);
             add(b, sineMono(40, 0.3, kCleanSeconds));
             return dualMono(b);
         },
         {"Sub/bass region is hot relative to the mids (muddy / boomy risk)."}, 94},
        {"top rolled off",
         [] {
             // The second-order low-pass is run twice, which makes the fall above 1 kHz 24 dB per
             // octave.
             AudioBuffer b = cleanMono();
             const BiquadCoeffs lp = designButter2(false, kRate, 1000);
             applyBiquad(b, lp);
             applyBiquad(b, lp);
             return dualMono(b);
         },
         {"Top end is rolled off  -  could sound dull; a little 'air' may help."}, 100},
        {"resonance",
         [] {
             AudioBuffer b = cleanMono();
             add(b, sineMono(binHz(200), 0.05, kCleanSeconds));
             return dualMono(b);
         },
         {"Resonance ~1077 Hz (+...  -  candidate for a narrow cut."}, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json q = report(c.make())["mix_quality_report"];
        const std::vector<std::string> found = strings(q["findings"]);
        // The count must match before the texts are compared by position. On a mismatch the whole
        // report is printed.
        ASSERT_EQ(found.size(), c.findings.size()) << mixReportJson(c.make());
        for (size_t i = 0; i < found.size(); ++i) {
            const std::string& want = c.findings[i];
            // An expected text with three dots is split there: what comes before must open the
            // finding and what comes after must close it, while the part between, a number that is
            // not pinned down, is free. With nothing after the dots only the opening counts.
            const size_t dots = want.find("...");
            if (dots == std::string::npos) {
                EXPECT_EQ(found[i], want);
            } else {
                EXPECT_EQ(found[i].substr(0, dots), want.substr(0, dots));
                const std::string tail = want.substr(dots + 3);
                // The min keeps the start from going below zero, which for an unsigned size would
                // wrap around and make substr throw when a finding is shorter than the tail.
                EXPECT_EQ(found[i].substr(found[i].size() - std::min(tail.size(), found[i].size())), tail);
            }
        }
        EXPECT_EQ(q["score"].number, c.score);
    }
}

// White noise has equal power per Hz, so band totals would rise by 3 dB with each doubling of
// width. Levels within 0.5 dB of zero show that the balance compares density and not totals.
TEST(MixReport, OctaveBalanceOfWhiteNoiseIsFlat)
{
    const Json balance = report(dualMono(testsig::noise(0.3, 6, kRate, 1, 5)))["mix_quality_report"]["octave_balance_db"];
    for (const auto& [band, level] : balance.members) {
        SCOPED_TRACE(band);
        EXPECT_NEAR(level.number, 0, 0.5);
    }
}

// The spacing here is at least 20 bins, tried from both sides with 19 and 20. The stronger peak
// wins and the list runs from strongest to weakest, whatever the order in frequency.
TEST(MixReport, ResonancesAreSpacedStrongestFirstAndAtMostThree)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> peaks;  // bin, sine amplitude
        std::vector<int> expectedBins;
    };
    // Bin 186 is about 1001 Hz. In the last case bin 25 is 134.6 Hz and bin 2250 is 12112 Hz, so
    // both fall outside the band although they are stronger than the one at bin 500.
    const Case cases[] = {
        {"19 bins apart: the stronger only", {{186, 0.05}, {205, 0.03}}, {186}},
        {"20 bins apart: both", {{186, 0.05}, {206, 0.03}}, {186, 206}},
        {"weaker first in frequency", {{186, 0.03}, {206, 0.05}}, {206, 186}},
        {"four: the three strongest", {{186, 0.02}, {400, 0.05}, {700, 0.04}, {1000, 0.03}}, {400, 700, 1000}},
        {"below 150 Hz and above 12 kHz are ignored", {{25, 0.05}, {2250, 0.05}, {500, 0.02}}, {500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer b = cleanMono();
        for (const auto& [bin, amp] : c.peaks)
            add(b, sineMono(binHz(bin), amp, kCleanSeconds));
        const Json q = report(dualMono(b))["mix_quality_report"];
        const Json& found = q["resonances_hz_db"];
        ASSERT_EQ(found.items.size(), c.expectedBins.size()) << found.items.size();
        for (size_t i = 0; i < found.items.size(); ++i) {
            // The report prints whole Hz, so the exact bin frequency is rounded before comparing.
            EXPECT_EQ(found[i][0].number, std::round(binHz(c.expectedBins[i])));
            EXPECT_GE(found[i][1].number, 3.0);
            if (i > 0)
                EXPECT_LE(found[i][1].number, found[i - 1][1].number);
        }
    }

    // Fewer than 8192 samples: no resonances whatever the signal.
    AudioBuffer shortMix = sineMono(binHz(186), 0.5, 8191.0 / kRate);
    // Sets the length exactly, whatever the rounding in the generator made of 8191 / 44100
    // seconds.
    shortMix.samples.resize(8191);
    EXPECT_TRUE(report(shortMix)["mix_quality_report"]["resonances_hz_db"].items.empty());
}

TEST(MixReport, StereoMeasuresAndLayouts)
{
    struct Case {
        const char* name;
        AudioBuffer buffer;
        double sideMid, bassCorr, tolerance;
    };
    AudioBuffer three = testsig::noise(0.3, 1, kRate, 3);
    // Left is a sine and right a cosine of the same 50 Hz. Over whole periods their product
    // averages to zero, so the correlation is 0, and sum and difference have equal power, so the
    // side-to-mid ratio is 1.
    AudioBuffer quadrature = dualMono(sineMono(50, 0.5, 4));
    const AudioBuffer cosine = sineMono(50, 0.5, 4, std::numbers::pi / 2);
    for (size_t f = 0; f < quadrature.frames(); ++f)
        quadrature.samples[2 * f + 1] = cosine.samples[f];
    // Anything other than two channels has no side to measure and reports the fixed values 0 and
    // 1, even for three channels of noise.
    const Case cases[] = {
        {"mono", testsig::noise(0.3, 1, kRate, 1), 0, 1, 0},
        {"three channels", three, 0, 1, 0},
        {"identical channels", dualMono(testsig::noise(0.3, 1, kRate, 1)), 0, 1, 1e-9},
        {"bass in quadrature", quadrature, 1, 0, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json s = report(c.buffer)["mix_quality_report"]["stereo"];
        // The extra 0.0005 is half of the last of three printed decimals.
        EXPECT_NEAR(s["side_mid_ratio"].number, c.sideMid, c.tolerance + 0.0005);
        EXPECT_NEAR(s["bass_mono_corr"].number, c.bassCorr, c.tolerance + 0.0005);
    }
}

TEST(MixReport, SilentEmptyAndShortBuffers)
{
    {
        SCOPED_TRACE("silent stereo");
        const Json j = report(testsig::silence(3, kRate));
        const Json& q = j["mix_quality_report"];
        // Silence has a loudness and a crest factor of minus infinity, which JSON cannot hold, so
        // they and the difference built on loudness become null. The true peak has a floor of -180
        // instead and stays a number.
        for (const char* key : {"lufs", "crest_db", "plr_db"})
            EXPECT_EQ(q[key].kind, Json::Null) << key;
        EXPECT_EQ(q["true_peak_dbtp"].text, "-180.00");
        EXPECT_EQ(q["stereo"]["side_mid_ratio"].text, "0.000");
        EXPECT_EQ(q["stereo"]["bass_mono_corr"].text, "0.000");
        EXPECT_TRUE(q["resonances_hz_db"].items.empty());
        // Silence still triggers two findings: its crest lies below the low limit and its
        // correlation reads 0.00. They cost 12 and 8 points, which leaves the 80 checked next.
        EXPECT_EQ(strings(q["findings"]),
                  (std::vector<std::string>{
                      "Crest factor -inf dB is very low  -  over-squashed, little dynamic range left.",
                      "Low end is not mono (sub-100 Hz L/R corr 0.00)  -  can lose punch on club systems."}));
        EXPECT_EQ(q["score"].number, 80);
        EXPECT_EQ(j["streaming_validation"]["measured_lufs"].kind, Json::Null);
        for (const Json& p : j["streaming_validation"]["platforms"].items)
            EXPECT_EQ(p["normalization"].text, "played at your level (on target)");
        // Three seconds at a hop of 0.1 s, each held at the floor of -70.
        ASSERT_EQ(j["short_term_lufs"]["values"].items.size(), 30u);
        for (const Json& v : j["short_term_lufs"]["values"].items)
            EXPECT_EQ(v.text, "-70.00");
    }
    {
        SCOPED_TRACE("no samples");
        AudioBuffer empty;
        empty.channels = 2;
        empty.sampleRate = kRate;
        const Json j = report(empty);
        const Json& q = j["mix_quality_report"];
        // Without samples there is no mean either, so the DC offset joins the nulls; in the silent
        // case it is not among them.
        for (const char* key : {"lufs", "crest_db", "plr_db", "dc_offset"})
            EXPECT_EQ(q[key].kind, Json::Null) << key;
        EXPECT_EQ(q["stereo"]["side_mid_ratio"].kind, Json::Null);
        EXPECT_TRUE(q["resonances_hz_db"].items.empty());
        EXPECT_EQ(j["short_term_lufs"]["hop_s"].text, "0.1000");
        EXPECT_TRUE(j["short_term_lufs"]["values"].items.empty());
        // The spectrum keeps its 96 points with no input, so a reader can count on the length;
        // each level is then 0.0.
        ASSERT_EQ(j["spectrum"].items.size(), 96u);
        for (const Json& point : j["spectrum"].items)
            EXPECT_EQ(point[1].text, "0.0");
    }
    {
        SCOPED_TRACE("mono shorter than one spectrum frame");
        AudioBuffer tiny = sineMono(1000, 0.5, 4095.0 / kRate);
        // One sample short of 4096, so no spectrum frame can be filled and the levels stay at 0.0
        // although the buffer holds a tone.
        tiny.samples.resize(4095);
        const Json j = report(tiny);
        for (const Json& point : j["spectrum"].items)
            EXPECT_EQ(point[1].text, "0.0");
    }
    {
        SCOPED_TRACE("odd layouts do not break the text");
        // No channels, no rate, one sample too many at the end, and a sample that is not a number.
        // Only the form of the report matters: it must parse, which a bare nan in the text would
        // prevent, and hold all its spectrum points.
        AudioBuffer noChannels = testsig::noise(0.3, 0.5, kRate);
        noChannels.channels = 0;
        AudioBuffer noRate = testsig::noise(0.3, 0.5, kRate);
        noRate.sampleRate = 0;
        AudioBuffer partial = testsig::noise(0.3, 0.5, kRate);
        partial.samples.push_back(0.25);
        AudioBuffer withNaN = dualMono(cleanMono(1));
        withNaN.samples[100] = kNaN;
        for (const AudioBuffer* b : {&noChannels, &noRate, &partial, &withNaN})
            EXPECT_EQ(report(*b)["spectrum"].items.size(), 96u);
    }
}

TEST(MixReport, DisplaySpectrumPeaksAtTheToneAndTopsOutAtHalfTheRate)
{
    const Json j = report(dualMono(sineMono(1000, 0.5, 2)));
    const Json* loudest = nullptr;
    // The loudest band is the one printed as 0.0, as levels are relative to the maximum.
    for (const Json& point : j["spectrum"].items)
        if (point[1].text == "0.0")
            loudest = &point;
    ASSERT_NE(loudest, nullptr);
    // A tone can lie up to half a band, about 3.7 %, from the centre of its band, hence the 0.04.
    EXPECT_NEAR((*loudest)[0].number / 1000, 1, 0.04);  // one band is 7.5 % wide

    AudioBuffer at32k = testsig::noise(0.3, 1, 32000);
    const Json low = report(at32k);
    const double last = low["spectrum"][95][0].number;
    // At 32 kHz the bands end at 16000 Hz, half the rate, which is 20 Hz times 800. The last
    // centre, half a band below that, is about 15452 Hz.
    EXPECT_NEAR(last, 20 * std::pow(800.0, 191.0 / 192), 0.05);
    EXPECT_LT(last, 16000);
}

// Reference values computed independently (NumPy/SciPy, straight from the definitions) for the 8-second test mix.
TEST(MixReport, OctaveBalanceAndResonancesMatchAnIndependentReference)
{
    const Json q = report(testsig::music(8, kRate))["mix_quality_report"];
    // In the order of the octave keys, from 20-60 up to 8000-16000 Hz; the fifth is the 500-1000
    // Hz zero point.
    const double octaves[] = {42.529, 33.335, 23.605, 15.456, 0.0, -10.713, -10.599, -8.368, -7.449};
    ASSERT_EQ(q["octave_balance_db"].members.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(q["octave_balance_db"].members[i].second.number, octaves[i], 0.051);  // printed to 0.1

    // Whole Hz and dB, strongest first. The three are bins 122, 97 and 61, at least 24 bins apart
    // and so clear of the spacing rule.
    const std::pair<double, double> resonances[] = {{657, 17.083}, {522, 14.967}, {328, 14.246}};
    ASSERT_EQ(q["resonances_hz_db"].items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(q["resonances_hz_db"][i][0].number, resonances[i].first);
        EXPECT_NEAR(q["resonances_hz_db"][i][1].number, resonances[i].second, 0.051);
    }
    // Printed with three decimals, 0.99963 becomes 1.000, an error of 0.00037 that the tolerance
    // has to admit.
    EXPECT_NEAR(q["stereo"]["bass_mono_corr"].number, 0.99963, 0.0006);
}
