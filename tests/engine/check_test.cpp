/*
 * Measures synthetic masters with masterCheck and compares each gate's status, value and text with
 * what the signal was built to give. Near a threshold a test either moves the setting, such as
 * ceiling or target, around a measured value, or scales one tone so that the gate lands just
 * beside its limit. Reports, real or written by hand, are then fed to masterCheckFix, which may
 * change the master in place and returns whether it did. The JSON tests compare exact text and
 * parse a real report. Status 0 passes, 1 warns and 2 fails, and the report's worst is the highest
 * of them.
 */
#include "check.h"

#include "filters.h"
#include "json_reader.h"
#include "limiters.h"
#include "loudness.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace mastering;
using testsig::sines;
using testsig::stereoOf;

namespace {

constexpr int kRate = 44100;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each threshold is probed this far on either side.
constexpr double kNudge = 1e-6;

// Returns a copy of the first gate with this id. Callers that bind it to a const reference keep
// the temporary alive to the end of their scope. A missing gate is recorded as a failure and
// yields an empty gate, so the rest of the test still runs.
QcGate gate(const QcReport& r, const std::string& id)
{
    for (const QcGate& g : r.gates)
        if (g.id == id)
            return g;
    ADD_FAILURE() << "no gate " << id;
    return {};
}

std::vector<std::string> ids(const QcReport& r)
{
    std::vector<std::string> out;
    for (const QcGate& g : r.gates)
        out.push_back(g.id);
    return out;
}

// printf's fixed form, for building expected detail texts independently of the engine.
std::string printfFixed(double v, int precision)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

// Compares bytes, not values: a NaN with the same bits counts as equal, which == would deny. The
// test with invalid samples needs that. The sizes are compared first, so memcmp does not read past
// either buffer.
bool sameSamples(const AudioBuffer& a, const AudioBuffer& b)
{
    return a.channels == b.channels && a.samples.size() == b.samples.size() &&
           std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(double)) == 0;
}

double dbOf(double gain)
{
    return 20 * std::log10(gain);
}

}  // namespace

TEST(MasterCheck, GateOrderAndCountWithAndWithoutAUsableSource)
{
    // The two lists differ by mud and harsh, which tell what the master added to its source and so
    // need one to compare with. The order is part of the check.
    const std::vector<std::string> nine = {"true_peak", "loudness", "clipping", "dc",      "phase",
                                           "mud",       "harsh",    "dynamics", "aliasing"};
    const std::vector<std::string> seven = {"true_peak", "loudness", "clipping", "dc",
                                            "phase",     "dynamics", "aliasing"};
    const AudioBuffer master = testsig::music(1.0, kRate);
    const AudioBuffer mono = testsig::music(1.0, kRate, 1);
    // Keeps its samples but claims zero channels, so a frame count cannot be had by dividing by
    // the channels.
    AudioBuffer noChannels = master;
    noChannels.channels = 0;
    AudioBuffer partialFrame;
    partialFrame.channels = 2;
    partialFrame.sampleRate = kRate;
    // One sample for two channels is half a frame: the buffer is not empty, yet it holds nothing
    // to compare with.
    partialFrame.samples = {0.5};
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = kRate;

    struct Case {
        const char* name;
        const AudioBuffer* source;
        const std::vector<std::string>* expected;
    };
    const Case cases[] = {
        {"no source", nullptr, &seven},
        {"source without channels", &noChannels, &seven},
        {"source without a whole frame", &partialFrame, &seven},
        {"empty source", &empty, &seven},
        {"stereo source", &master, &nine},
        {"mono source", &mono, &nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QcReport r = masterCheck(master, c.source, MasterSettings{});
        EXPECT_EQ(ids(r), *c.expected);
        // Recomputed from the gates, starting at 0, to show that the report's summary agrees with
        // its own list.
        int worst = 0;
        for (const QcGate& g : r.gates)
            worst = std::max(worst, g.status);
        EXPECT_EQ(r.worst, worst);
    }
}

TEST(MasterCheck, SilentMasterGivesAFullReport)
{
    MasterSettings s;
    s.ceilingDbtp = -1;
    s.targetLufs = -14;
    const AudioBuffer silent = testsig::silence(1.0, kRate);
    const QcReport r = masterCheck(silent, &silent, s);

    ASSERT_EQ(r.gates.size(), 9u);
    EXPECT_EQ(r.worst, 1);
    // Silence has no measurable loudness and reports minus infinity. True peak and crest use
    // finite floors instead, -180 and -40 dB.
    EXPECT_TRUE(std::isinf(r.lufs) && r.lufs < 0);
    EXPECT_DOUBLE_EQ(r.truePeakDb, -180);
    EXPECT_DOUBLE_EQ(r.crestDb, -40);
    EXPECT_EQ(r.correlation, 1);

    struct Expected {
        const char* id;
        int status;
        double value;
        const char* detail;
    };
    // Three gates warn on silence and none fails, hence the worst of 1. Crest warns because its
    // floor of -40 is below 5 dB. Aliasing warns because two equally empty bands differ by 0 dB,
    // which is above the -3 dB limit.
    const Expected expected[] = {
        {"true_peak", 0, -180, "True peak -180.00 dBTP vs ceiling -1.00 -> safe"},
        {"loudness", 1, -kInf, "Loudness could not be measured (near-silent/too short)"},
        {"clipping", 0, 0, "No clipping"},
        {"dc", 0, 0, "DC offset 0.00000 -> negligible"},
        {"phase", 0, 1, "L/R correlation 1.000 -> mono-safe"},
        {"mud", 0, 0, "Master added 0.0 dB of low-mid (200-500Hz) vs source -> clean"},
        {"harsh", 0, 0, "Master added 0.0 dB of sibilance (5-10kHz) vs source -> clean"},
        {"dynamics", 1, -40, "Crest -40.0 dB -> heavily compressed"},
        {"aliasing", 1, 0, "Top-octave vs air 0.0 dB -> possible aliasing/harshness"},
    };
    for (size_t i = 0; i < r.gates.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(r.gates[i].id, expected[i].id);
        EXPECT_EQ(r.gates[i].status, expected[i].status);
        // The difference of two infinities is NaN and fits no tolerance, so the infinite loudness
        // is compared for equality.
        if (std::isinf(expected[i].value))
            EXPECT_EQ(r.gates[i].value, expected[i].value);
        else
            EXPECT_NEAR(r.gates[i].value, expected[i].value, 1e-9);
        EXPECT_EQ(r.gates[i].detail, expected[i].detail);
    }

    // An empty master, and one without channels, get the seven source-free gates as well.
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = kRate;
    AudioBuffer noChannels;
    // With no frames, the averages behind crest and DC have nothing to divide by. The floor value
    // and a plain zero offset are expected, not NaN.
    for (const AudioBuffer* b : {&empty, &noChannels}) {
        const QcReport e = masterCheck(*b, nullptr, s);
        EXPECT_EQ(e.gates.size(), 7u);
        EXPECT_DOUBLE_EQ(e.crestDb, -40);
        EXPECT_EQ(gate(e, "dc").detail, "DC offset 0.00000 -> negligible");
    }
}

TEST(MasterCheck, TruePeakGateAroundBothThresholds)
{
    const AudioBuffer master = testsig::noise(0.5, 1.0, kRate);
    // The signal stays as it is and the ceiling moves around its measured peak, so the distance is
    // exact to rounding however the noise turns out.
    const double tp = truePeakDb(master);
    struct Case {
        double over;  // true peak minus ceiling, dB
        int status;
        const char* verdict;
    };
    // More than 0.1 dB over the ceiling fails, and from there down to 0.05 dB under it warns. The
    // limits themselves are not tried, because subtracting from the measured peak may round to
    // either side.
    const Case cases[] = {
        {0.1 + kNudge, 2, " -> EXCEEDS ceiling"},
        {0.1 - kNudge, 1, " -> right at the ceiling"},
        {-0.02, 1, " -> right at the ceiling"},  // the gate table holds: 0.02 dB under the ceiling is a warn
        {-0.05 + kNudge, 1, " -> right at the ceiling"},
        {-0.05 - kNudge, 0, " -> safe"},
        {-3, 0, " -> safe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.over);
        MasterSettings s;
        // With over = -3 the ceiling is put 3 dB above the peak, and the gate passes.
        s.ceilingDbtp = tp - c.over;
        const QcGate& g = gate(masterCheck(master, nullptr, s), "true_peak");
        EXPECT_EQ(g.status, c.status);
        EXPECT_DOUBLE_EQ(g.value, tp);
        EXPECT_EQ(g.detail, "True peak " + printfFixed(tp, 2) + " dBTP vs ceiling " + printfFixed(s.ceilingDbtp, 2) +
                                c.verdict);
    }
}

TEST(MasterCheck, LoudnessGateAroundBothThresholdsOnEitherSide)
{
    const AudioBuffer master = testsig::music(1.0, kRate);
    const double lufs = integratedLoudness(master);
    ASSERT_TRUE(std::isfinite(lufs));
    struct Case {
        double off;  // loudness minus target, LU
        int status;
    };
    // The limits apply in both directions: up to 0.7 LU off passes, up to 1.0 warns and beyond
    // that fails. A master that is 5 LU too quiet fails just like one that is too loud.
    const Case cases[] = {
        {1.0 + kNudge, 2},  {1.0 - kNudge, 1},  {0.7 + kNudge, 1},  {0.7 - kNudge, 0},  {0, 0},
        {-1.0 - kNudge, 2}, {-1.0 + kNudge, 1}, {-0.7 - kNudge, 1}, {-0.7 + kNudge, 0}, {-5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        MasterSettings s;
        s.targetLufs = lufs - c.off;
        const QcGate& g = gate(masterCheck(master, nullptr, s), "loudness");
        EXPECT_EQ(g.status, c.status);
        EXPECT_DOUBLE_EQ(g.value, lufs);
        // The text carries the signed difference, loudness minus target, so a quiet master reads
        // as negative although the status goes by the size of the error.
        EXPECT_EQ(g.detail, "Integrated " + printfFixed(lufs, 2) + " LUFS vs target " + printfFixed(s.targetLufs, 2) +
                                " (" + printfFixed(lufs - s.targetLufs, 1) + " off)");
    }

    // Shorter than one 400 ms block: not measurable, a warning.
    const QcGate& shortGate = gate(masterCheck(testsig::music(0.3, kRate), nullptr, MasterSettings{}), "loudness");
    EXPECT_EQ(shortGate.status, 1);
    EXPECT_EQ(shortGate.detail, "Loudness could not be measured (near-silent/too short)");
}

TEST(MasterCheck, NegativeValuesThatRoundToZeroKeepTheirSign)
{
    const AudioBuffer master = testsig::music(1.0, kRate);
    MasterSettings s;
    // Puts the loudness 0.04 LU under the target. Rounded to one decimal this is zero, but the
    // fixed form keeps the sign and prints -0.0.
    s.targetLufs = integratedLoudness(master) + 0.04;
    const QcGate& loudness = gate(masterCheck(master, nullptr, s), "loudness");
    EXPECT_NE(loudness.detail.find("(-0.0 off)"), std::string::npos) << loudness.detail;

    // 1000 Hz over one second is a whole number of cycles, so the tone has a mean of zero and the
    // offset is just the -2e-6 added below. At five decimals that prints as -0.00000.
    AudioBuffer offset = sines({{1000, 0.25}}, 1.0, kRate);
    for (double& v : offset.samples)
        v -= 2e-6;
    EXPECT_EQ(gate(masterCheck(offset, nullptr, MasterSettings{}), "dc").detail, "DC offset -0.00000 -> negligible");
}

TEST(MasterCheck, ClippingGateCountsRunsPerChannel)
{
    struct Case {
        const char* name;
        std::vector<double> left, right;
        int status;
        double value;
        const char* detail;
    };
    const std::vector<double> quiet(8, 0.1);
    // Gives a copy of the quiet channel with the listed frames replaced, so each case states only
    // its loud samples.
    auto with = [&](std::vector<std::pair<size_t, double>> set) {
        std::vector<double> x = quiet;
        for (auto [i, v] : set)
            x[i] = v;
        return x;
    };
    // Samples count from 0.9995 upwards in size, so 0.99949 does not, and the sign is ignored: 1.0
    // followed by -1.0 is a run of two. The value is the longest run within one channel, not a
    // total: two in a row on the left and one on the right give 2. Runs of one or two warn, three
    // or more fail.
    const Case cases[] = {
        {"none", quiet, quiet, 0, 0, "No clipping"},
        {"just below full scale", with({{2, 0.99949}, {3, -0.99949}}), quiet, 0, 0, "No clipping"},
        {"one at 0.9995", with({{2, 0.9995}}), quiet, 1, 1, "A few full-scale samples (1) -- inter-sample overs"},
        {"two in a row and one", with({{2, 1.0}, {3, -1.0}}), with({{5, 1.0}}), 1, 2,
         "A few full-scale samples (2) -- inter-sample overs"},
        {"runs do not join across channels", with({{1, 1.0}, {2, 1.0}}), with({{2, 1.0}, {3, 1.0}}), 1, 2,
         "A few full-scale samples (2) -- inter-sample overs"},
        {"three in a row", with({{4, 1.0}, {5, 1.0}, {6, 1.0}}), quiet, 2, 3,
         "Hard clipping: flat-top run of 3 samples"},
        {"five in a row, negative", quiet, with({{1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}}), 2, 5,
         "Hard clipping: flat-top run of 5 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QcGate& g = gate(masterCheck(stereoOf(c.left, c.right, kRate), nullptr, MasterSettings{}), "clipping");
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.value, c.value);
        EXPECT_EQ(g.detail, c.detail);
    }
}

TEST(MasterCheck, DcPhaseAndDynamicsGatesAroundTheirThresholds)
{
    // DC: a constant offset on a whole number of sine cycles.
    for (const double offset : {0.003 + kNudge, 0.003 - kNudge, -0.003 - kNudge, -0.003 + kNudge}) {
        SCOPED_TRACE(offset);
        AudioBuffer b = sines({{1000, 0.25}}, 1.0, kRate);
        // The tone fills whole cycles and averages to zero, which makes the added constant the
        // exact mean of both channels.
        for (double& v : b.samples)
            v += offset;
        const QcGate& g = gate(masterCheck(b, nullptr, MasterSettings{}), "dc");
        // The limit is on the size of the offset, so 0.003001 warns with either sign and 0.002999
        // passes.
        const bool removable = std::fabs(offset) > 0.003;
        EXPECT_EQ(g.status, removable ? 1 : 0);
        EXPECT_NEAR(g.value, offset, 1e-12);
        EXPECT_EQ(g.detail, "DC offset " + printfFixed(g.value, 5) + (removable ? " -> removable" : " -> negligible"));
    }

    // Phase: left a 1 kHz sine, right a little of it (either polarity) over an orthogonal 1.5 kHz sine.
    struct PhaseCase {
        double share;
        int status;
    };
    for (const PhaseCase& c : {PhaseCase{0.02, 0}, PhaseCase{-0.02, 1}, PhaseCase{-1, 1}, PhaseCase{1, 0}}) {
        SCOPED_TRACE(c.share);
        const AudioBuffer a = sines({{1000, 0.3}}, 1.0, kRate, 1);
        const AudioBuffer o = sines({{1500, 0.3}}, 1.0, kRate, 1);
        std::vector<double> right(a.samples.size());
        // Both tones complete whole cycles in a second, so they do not correlate, and the share c
        // gives a correlation of c / sqrt(1 + c * c): 0.02 stays about 0.02. At a share of 1 or -1
        // the second tone is dropped, leaving the right channel equal to the left or its inverse.
        for (size_t i = 0; i < right.size(); ++i)
            right[i] = c.share * a.samples[i] + (std::fabs(c.share) < 1 ? o.samples[i] : 0.0);
        const QcReport r = masterCheck(stereoOf(a.samples, right, kRate), nullptr, MasterSettings{});
        const QcGate& g = gate(r, "phase");
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.value, r.correlation);
        EXPECT_EQ(g.detail, "L/R correlation " + printfFixed(r.correlation, 3) +
                                (c.status ? " -> possible phase cancellation" : " -> mono-safe"));
    }
    // One channel: correlation 1, mono-safe, whatever the signal.
    const QcReport mono = masterCheck(testsig::noise(0.5, 0.5, kRate, 1), nullptr, MasterSettings{});
    // A single channel has nothing to be compared with, so noise must give exactly 1 and not a
    // measured value.
    EXPECT_EQ(mono.correlation, 1);
    EXPECT_EQ(gate(mono, "phase").status, 0);

    // Dynamics: alternating +-0.5 with one louder sample p sets the crest of the channel mean exactly:
    // crest = 20 log10(p / sqrt((p^2 + (N - 1) 0.25) / N)).
    for (const double crest : {5 - 1e-4, 5 + 1e-4, 12.0}) {
        SCOPED_TRACE(crest);
        const size_t n = 4410;
        const double r = std::pow(10.0, crest / 20);
        // The crest formula above solved for p, with r as the linear ratio. For 5 dB, r is 1.778
        // and p comes to about 0.889. For 12 dB p is nearly 2, above full scale, which does no
        // harm because only this gate is looked at.
        const double p = 0.5 * r * std::sqrt((n - 1.0) / (n - r * r));
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = i % 2 ? -0.5 : 0.5;
        // Any position would do, since the other samples have the same square. Left and right are
        // equal, so the channel mean is this very signal.
        x[n / 2] = p;
        const QcGate& g = gate(masterCheck(stereoOf(x, x, kRate), nullptr, MasterSettings{}), "dynamics");
        EXPECT_NEAR(g.value, crest, 1e-9);
        EXPECT_EQ(g.status, crest < 5 ? 1 : 0);
        EXPECT_EQ(g.detail, "Crest " + printfFixed(g.value, 1) + " dB" +
                                (crest < 5 ? " -> heavily compressed" : " -> healthy for a loud master"));
    }
}

// Spectral gates: a band's level moves by 20 log10(g) when the sine in it is scaled by g, so each case aims at a
// value on one side of a threshold.
TEST(MasterCheck, MudGateAroundBothThresholds)
{
    // Only the 301 Hz tone lies in the 200-500 Hz band. The 1003 Hz tone has the same level in
    // source and master, so the scaled tone is the sole change.
    const AudioBuffer source = sines({{301, 0.2}, {1003, 0.2}}, 1.0, kRate);
    struct Case {
        double addedDb;
        int status;
    };
    // The cases sit 0.02 dB on either side of the 1.5 and 2.5 dB limits. For 1.48 dB the tone goes
    // from 0.2 to about 0.237. Taking 3 dB away from the band also passes, as only added level
    // counts.
    const Case cases[] = {{0, 0}, {1.48, 0}, {1.52, 1}, {2.48, 1}, {2.52, 2}, {-3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addedDb);
        const AudioBuffer master = sines({{301, 0.2 * std::pow(10.0, c.addedDb / 20)}, {1003, 0.2}}, 1.0, kRate);
        const QcGate& g = gate(masterCheck(master, &source, MasterSettings{}), "mud");
        // The tolerance of 0.005 dB is smaller than the 0.02 dB to the nearest limit, so an
        // accepted value cannot be on the wrong side.
        EXPECT_NEAR(g.value, c.addedDb, 0.005);
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.detail, "Master added " + printfFixed(g.value, 1) + " dB of low-mid (200-500Hz) vs source" +
                                (c.status ? " -> muddier" : " -> clean"));
    }
}

TEST(MasterCheck, HarshGateAroundBothThresholdsInEitherBand)
{
    // One tone for each band in question, 3001 Hz for presence and 7001 Hz for sibilance, and one
    // at 1003 Hz that lies in neither and is left alone.
    const AudioBuffer source = sines({{1003, 0.2}, {3001, 0.05}, {7001, 0.05}}, 1.0, kRate);
    struct Case {
        double presenceDb, sibilanceDb;
        int status;
        const char* band;
    };
    // The larger of the two increases decides value, status and band name: above 2.5 dB warns,
    // above 4 dB fails. In the row 3 / 4.02 presence alone would only warn, but sibilance makes it
    // a failure.
    const Case cases[] = {
        {0, 0, 0, "sibilance (5-10kHz)"},  // a tie names sibilance
        {2.48, 0, 0, "presence (2-5kHz)"},   {2.52, 1, 1, "presence (2-5kHz)"},
        {3.98, 2, 1, "presence (2-5kHz)"},   {4.02, 0, 2, "presence (2-5kHz)"},
        {0, 2.48, 0, "sibilance (5-10kHz)"}, {1, 2.52, 1, "sibilance (5-10kHz)"},
        {0, 3.98, 1, "sibilance (5-10kHz)"}, {3, 4.02, 2, "sibilance (5-10kHz)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.presenceDb << " / " << c.sibilanceDb);
        const AudioBuffer master = sines({{1003, 0.2},
                                          {3001, 0.05 * std::pow(10.0, c.presenceDb / 20)},
                                          {7001, 0.05 * std::pow(10.0, c.sibilanceDb / 20)}},
                                         1.0, kRate);
        const QcGate& g = gate(masterCheck(master, &source, MasterSettings{}), "harsh");
        EXPECT_NEAR(g.value, std::max(c.presenceDb, c.sibilanceDb), 0.005);
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.detail, "Master added " + printfFixed(g.value, 1) + " dB of " + c.band + " vs source" +
                                (c.status ? " -> harsh highs (ease Shimmer / de-harsh)" : " -> clean"));
    }
}

TEST(MasterCheck, AliasingGateAroundItsThresholdAndEmptyTopBandAt32k)
{
    // Top band 19-21 kHz against the air band 8-16 kHz.
    const double air = 0.1;
    // Two tones of equal amplitude need not read as 0 dB, since the bands differ in width. This
    // reading is the starting point for scaling the top tone.
    const double reference =
        gate(masterCheck(sines({{12000, air}, {20000, air}}, 1.0, kRate), nullptr, {}), "aliasing").value;
    for (const double aim : {-3 - 0.01, -3 + 0.01, -20.0}) {
        SCOPED_TRACE(aim);
        // Moves the reading from the reference to the aim. If the reference were 0.5 dB, an aim of
        // -3.01 would lower the top tone by 3.51 dB.
        const double top = air * std::pow(10.0, (aim - reference) / 20);
        const QcGate& g = gate(masterCheck(sines({{12000, air}, {20000, top}}, 1.0, kRate), nullptr, {}), "aliasing");
        EXPECT_NEAR(g.value, aim, 0.001);
        EXPECT_EQ(g.status, aim > -3 ? 1 : 0);
        EXPECT_EQ(g.detail, "Top-octave vs air " + printfFixed(g.value, 1) + " dB" +
                                (aim > -3 ? " -> possible aliasing/harshness" : " -> clean"));
    }

    // At 32 kHz nothing lies in 19-21 kHz: the band is empty (-200 dB) and the gate passes.
    const QcGate& low = gate(masterCheck(sines({{12000, air}, {15000, air}}, 1.0, 32000), nullptr, {}), "aliasing");
    // Half of 32000 Hz is 16 kHz, so no bin can lie in the top band. The empty band must read as
    // very low instead of dividing by zero or warning.
    EXPECT_EQ(low.status, 0);
    EXPECT_LT(low.value, -100);
}

TEST(MasterCheck, InvalidSamplesFailTheCheckAndAreNeverRepaired)
{
    struct Case {
        const char* name;
        double bad;
        size_t count;
    };
    const Case cases[] = {{"NaN", kNaN, 1}, {"+inf", kInf, 1}, {"-inf", -kInf, 1}, {"three NaN", kNaN, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer master = testsig::music(1.0, kRate);
        // Leaves headroom, so that the peak and clipping gates have no reason to fail other than
        // the invalid samples.
        testsig::gainDb(master, -6);
        // A step of 7 puts three bad samples at 1000, 1007 and 1014, which touches both
        // interleaved channels and leaves none of them next to another.
        for (size_t i = 0; i < c.count; ++i)
            master.samples[1000 + 7 * i] = c.bad;
        // Copied after the bad samples were written, so it serves both as an equally damaged
        // source and as the state the master must still have at the end.
        const AudioBuffer before = master;

        const QcReport r = masterCheck(master, &before, MasterSettings{});
        EXPECT_EQ(r.worst, 2);
        const std::string holds = "the master holds " + std::to_string(c.count) + " invalid samples (NaN or infinite)";
        for (const char* id : {"true_peak", "clipping"}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(gate(r, id).status, 2);
            // Looks for the phrase inside the detail, because the rest of the text is not fixed
            // here. The count must be the true number of bad samples.
            EXPECT_NE(gate(r, id).detail.find(holds), std::string::npos) << gate(r, id).detail;
        }
        EXPECT_TRUE(std::isnan(r.truePeakDb));

        std::string error;
        testsig::Json json;
        // The NaN in the report must not reach the text as a bare word, which JSON does not know.
        // Parsing would fail on it.
        EXPECT_TRUE(testsig::parseJson(masterCheckJson(r), json, error)) << error;

        // Even with every repair asked for, the master stays as it was and is not reported as repaired.
        QcReport askAll = r;
        askAll.gates.push_back({"dc", 1, 0.01, ""});
        askAll.gates.push_back({"harsh", 2, 5, ""});
        EXPECT_FALSE(masterCheckFix(master, askAll, MasterSettings{}));
        EXPECT_TRUE(sameSamples(master, before));
    }
}

TEST(MasterCheckFix, ChangesTheMasterOnlyWhenAGateAsksForIt)
{
    // Noise with a different offset in each channel.
    AudioBuffer offsetNoise = testsig::noise(0.3, 0.5, kRate);
    // Samples are interleaved, left at 2 * f and right at 2 * f + 1. Opposite offsets of different
    // size would expose a repair that takes one mean over both channels.
    for (size_t f = 0; f < offsetNoise.frames(); ++f) {
        offsetNoise.samples[2 * f] += 0.01;
        offsetNoise.samples[2 * f + 1] -= 0.02;
    }
    const AudioBuffer centred = sines({{1000, 0.5}}, 0.5, kRate);  // whole cycles in every channel
    AudioBuffer loud = testsig::music(0.5, kRate);
    testsig::gainDb(loud, 3);

    MasterSettings allow;
    MasterSettings deny;
    deny.allowHarshFix = false;

    auto report = [](std::vector<QcGate> gates) {
        QcReport r;
        r.gates = std::move(gates);
        return r;
    };
    auto shelved = [](AudioBuffer b, double cutDb) {
        applyBiquad(b, designBiquad(HighShelf, b.sampleRate, 6000, -cutDb, 0.7));
        return b;
    };
    // The expected DC repair: each channel loses its own mean. The sum is complete before the
    // first subtraction, so the value taken off is the same for each frame.
    auto dcRemoved = [](AudioBuffer b) {
        for (int c = 0; c < 2; ++c) {
            double sum = 0;
            for (size_t f = 0; f < b.frames(); ++f)
                sum += b.samples[2 * f + c];
            for (size_t f = 0; f < b.frames(); ++f)
                b.samples[2 * f + c] -= sum / b.frames();
        }
        return b;
    };

    // The expected buffer is stored by value, and the master by pointer because many cases share
    // it. It is copied before each repair.
    struct Case {
        const char* name;
        const AudioBuffer* master;
        QcReport report;
        const MasterSettings* settings;
        bool changed;
        AudioBuffer expected;
    };
    const AudioBuffer clean = sines({{500, 0.3}, {1000, 0.2}, {10000, 0.1}}, 0.5, kRate);
    MasterSettings onTarget;
    // Setting the target to the tone mix's own loudness makes the loudness gate pass, which gives
    // a real report without any request. The ASSERT below prints the report if some gate does not
    // pass.
    onTarget.targetLufs = integratedLoudness(clean);
    const QcReport allPass = masterCheck(clean, &clean, onTarget);
    ASSERT_EQ(allPass.worst, 0) << masterCheckJson(allPass);
    // Repairs go by status and id: DC acts on a warning, true peak only on a failure. The
    // harshness cut is the value minus 1.5 dB, so 2.6 gives 1.1, 9 would give 7.5 but is held at
    // 3.5, and 1.55 gives 0.05, too little to act on. A DC request on a master whose mean is
    // already zero changes nothing and returns false.
    const Case cases[] = {
        {"no gate asks", &offsetNoise, report({{"true_peak", 0, -3, ""}, {"dc", 0, 0.01, ""}, {"harsh", 0, 2, ""}}),
         &allow, false, offsetNoise},
        {"dc warns", &offsetNoise, report({{"dc", 1, -0.005, ""}}), &allow, true, dcRemoved(offsetNoise)},
        {"dc warns on a centred master", &centred, report({{"dc", 1, 0.004, ""}}), &allow, false, centred},
        {"ids are exact", &offsetNoise, report({{"DC", 1, 0.01, ""}, {"true_peak ", 2, 1, ""}}), &allow, false,
         offsetNoise},
        {"true peak warns", &loud, report({{"true_peak", 1, 0, ""}}), &allow, false, loud},
        {"true peak fails", &loud, report({{"true_peak", 2, 3, ""}}), &allow, true, limit(loud, -1, 3, 0, 4)},
        {"harsh 2.6", &loud, report({{"harsh", 1, 2.6, ""}}), &allow, true, shelved(loud, 2.6 - 1.5)},
        {"harsh 2.6, fix not allowed", &loud, report({{"harsh", 1, 2.6, ""}}), &deny, false, loud},
        {"harsh cut of 0.05 dB", &loud, report({{"harsh", 1, 1.55, ""}}), &allow, false, loud},
        {"harsh cut capped at 3.5 dB", &loud, report({{"harsh", 2, 9, ""}}), &allow, true, shelved(loud, 3.5)},
        {"other gates only report", &loud,
         report({{"loudness", 2, -3, ""},
                 {"clipping", 2, 9, ""},
                 {"phase", 1, -1, ""},
                 {"mud", 2, 5, ""},
                 {"dynamics", 1, 2, ""},
                 {"aliasing", 1, 0, ""}}),
         &allow, false, loud},
        {"a report where every gate passes", &clean, allPass, &onTarget, false, clean},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer master = *c.master;
        EXPECT_EQ(masterCheckFix(master, c.report, *c.settings), c.changed);
        ASSERT_EQ(master.samples.size(), c.expected.samples.size());
        // The tolerance of 1e-12 allows for sums taken in another order, yet is far below any real
        // repair. ASSERT stops at the first bad sample instead of reporting thousands.
        for (size_t i = 0; i < master.samples.size(); ++i)
            ASSERT_NEAR(master.samples[i], c.expected.samples[i], 1e-12) << "sample " << i;
    }

    // A master without channels or frames passes the DC repair unchanged.
    AudioBuffer empty;
    EXPECT_FALSE(masterCheckFix(empty, report({{"dc", 1, 0.01, ""}}), allow));
}

TEST(MasterCheckFix, RepairedMasterPassesTheGatesThatAskedWhenCheckedAgain)
{
    AudioBuffer master = testsig::music(1.0, kRate);
    // The gain drives the peak over the ceiling and the offset of 0.01 exceeds 0.003, so both
    // repairs are asked for in the same pass.
    testsig::gainDb(master, 2);
    for (double& v : master.samples)
        v += 0.01;
    // Taken after gain and offset, so the source equals the master and the mud and harsh gates see
    // nothing added.
    const AudioBuffer source = master;
    MasterSettings s;
    const QcReport before = masterCheck(master, &source, s);
    ASSERT_EQ(gate(before, "dc").status, 1);
    ASSERT_EQ(gate(before, "true_peak").status, 2);

    ASSERT_TRUE(masterCheckFix(master, before, s));
    const QcReport after = masterCheck(master, &source, s);
    EXPECT_EQ(gate(after, "dc").status, 0);
    // The peak must end up more than 0.05 dB under the ceiling, as landing right at it would still
    // warn. Together with the DC check this shows that one repair does not undo the other.
    EXPECT_EQ(gate(after, "true_peak").status, 0) << gate(after, "true_peak").detail;
    // With the new report nothing is left to repair, so a second call must report no change.
    EXPECT_FALSE(masterCheckFix(master, after, s));
}

TEST(MasterCheckJson, ExactTextEscapingAndNullForNonFiniteNumbers)
{
    QcReport r;
    r.lufs = -14.02;
    r.truePeakDb = -1.1;
    r.crestDb = 8.5;
    r.correlation = 0.87;
    r.gates.push_back({"clipping", 0, 0, "No clipping"});
    // Pins the number of decimals: two for loudness, peak and crest, three for correlation and
    // four for gate values, so -1.1 is written as -1.10.
    EXPECT_EQ(masterCheckJson(r), R"({"worst":0,"lufs":-14.02,"true_peak":-1.10,"crest":8.50,"correlation":0.870,)"
                                  R"("gates":[{"id":"clipping","status":0,"value":0.0000,"detail":"No clipping"}]})");

    // Written as given, not worked out from the gates: below, a gate with status 2 is added and
    // the text still says 1.
    r.worst = 1;
    r.lufs = -kInf;
    // The quotes and the backslash in the detail must come out escaped, and the infinite value as
    // null, since JSON has no infinity or NaN.
    r.gates.push_back({"loudness", 1, -kInf, "say \"hi\" \\ there"});
    r.gates.push_back({"harsh", 2, kNaN, "x"});
    EXPECT_EQ(masterCheckJson(r),
              R"({"worst":1,"lufs":null,"true_peak":-1.10,"crest":8.50,"correlation":0.870,"gates":[)"
              R"({"id":"clipping","status":0,"value":0.0000,"detail":"No clipping"},)"
              R"({"id":"loudness","status":1,"value":null,"detail":"say \"hi\" \\ there"},)"
              R"({"id":"harsh","status":2,"value":null,"detail":"x"}]})");

    // A real report of a silent master (unmeasurable loudness) reads as JSON with keys in order.
    const AudioBuffer silent = testsig::silence(1.0, kRate);
    // Silence gives a real report with an infinite loudness, so the null case is tested on output
    // that masterCheck itself makes.
    const std::string text = masterCheckJson(masterCheck(silent, &silent, MasterSettings{}));
    testsig::Json json;
    std::string error;
    ASSERT_TRUE(testsig::parseJson(text, json, error)) << error << "\n" << text;
    EXPECT_EQ(json.keys(), (std::vector<std::string>{"worst", "lufs", "true_peak", "crest", "correlation", "gates"}));
    // The key stays present with a null value, so a reader finds the same six keys whether or not
    // the loudness could be measured.
    EXPECT_EQ(json["lufs"].kind, testsig::Json::Null);
    ASSERT_EQ(json["gates"].items.size(), 9u);
    for (const testsig::Json& g : json["gates"].items)
        EXPECT_EQ(g.keys(), (std::vector<std::string>{"id", "status", "value", "detail"}));
    EXPECT_FALSE(testsig::whitespaceOutsideStrings(text)) << text;
}
