#include "suggest.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace mastering;

namespace {

constexpr int kRate = 44100;
constexpr double kPi = std::numbers::pi;

// Three seconds of a 700 Hz tone (0.1) with 40 and 90 Hz tones of bassAmp each, and one spike that sets the
// crest factor of the whole buffer to crestDb. Every tone fits whole periods, so the mean square is exact.
AudioBuffer toneMix(double crestDb, double bassAmp, int channels = 2)
{
    constexpr double kTone = 0.1;
    const size_t frames = 3 * kRate;
    AudioBuffer b;
    b.channels = channels;
    b.sampleRate = kRate;
    b.samples.reserve(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = kTone * std::sin(2 * kPi * 700 * t) + bassAmp * std::sin(2 * kPi * 40 * t) +
                         bassAmp * std::sin(2 * kPi * 90 * t);
        for (int c = 0; c < channels; ++c)
            b.samples.push_back(v);
    }
    const double rms = std::sqrt((kTone * kTone + 2 * bassAmp * bassAmp) / 2);
    const double spike = rms * std::pow(10, crestDb / 20);
    for (int c = 0; c < channels; ++c)
        b.samples[(frames / 2) * channels + c] = spike;
    return b;
}

double lowEndOf(const AudioBuffer& b)
{
    const std::array<double, 9> balance = octaveBalance(monoSum(b), b.sampleRate);
    return (balance[0] + balance[1]) / 2;
}

}  // namespace

TEST(SmartLoudness, TierFromCrestAndLowEndBalance)
{
    // Bass tones at these levels put the low-end balance well inside each range.
    constexpr double kNoBass = 0, kBassForward = 0.035, kBassHeavy = 0.1;
    struct Case {
        double crestDb;
        double bassAmp;
        double lowEndMin, lowEndMax;
        const char* json;
    };
    const Case cases[] = {
        {18, kNoBass, -300, 0, R"j({"tier":"low","target_lufs":-14.0,"reason":"18 dB crest (dynamic, keep punch)"})j"},
        {18, kBassForward, 9, 13,
         R"j({"tier":"mid","target_lufs":-11.0,"reason":"18 dB crest (dynamic, keep punch); bass-forward"})j"},
        {18, kBassHeavy, 15, 30,
         R"j({"tier":"mid","target_lufs":-11.0,"reason":"18 dB crest (dynamic, keep punch); bass-forward"})j"},
        {12, kNoBass, -300, 0, R"j({"tier":"mid","target_lufs":-11.0,"reason":"12 dB crest (fairly dense)"})j"},
        {12, kBassForward, 9, 13,
         R"j({"tier":"mid","target_lufs":-11.0,"reason":"12 dB crest (fairly dense); bass-forward"})j"},
        {12, kBassHeavy, 15, 30,
         R"j({"tier":"high","target_lufs":-9.0,"reason":"12 dB crest (fairly dense); bass-forward"})j"},
        {8.2, kNoBass, -300, 0, R"j({"tier":"mid","target_lufs":-11.0,"reason":"8 dB crest (already dense)"})j"},
        {8.2, kBassForward, 9, 13,
         R"j({"tier":"high","target_lufs":-9.0,"reason":"8 dB crest (already dense); bass-forward"})j"},
        {9.9, kNoBass, -300, 0, R"j({"tier":"mid","target_lufs":-11.0,"reason":"10 dB crest (already dense)"})j"},
        {10.1, kNoBass, -300, 0, R"j({"tier":"mid","target_lufs":-11.0,"reason":"10 dB crest (fairly dense)"})j"},
        {13.9, kNoBass, -300, 0, R"j({"tier":"mid","target_lufs":-11.0,"reason":"14 dB crest (fairly dense)"})j"},
        {14.1, kNoBass, -300, 0,
         R"j({"tier":"low","target_lufs":-14.0,"reason":"14 dB crest (dynamic, keep punch)"})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "crest " << c.crestDb << " bass " << c.bassAmp);
        const AudioBuffer b = toneMix(c.crestDb, c.bassAmp);
        const double lowEnd = lowEndOf(b);
        EXPECT_GT(lowEnd, c.lowEndMin);
        EXPECT_LT(lowEnd, c.lowEndMax);
        EXPECT_EQ(smartLoudnessJson(b), c.json);
    }
}

TEST(SmartLoudness, SilenceEmptyAndRatelessBuffers)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = kRate;
    AudioBuffer noRate = toneMix(12, 0.1);
    noRate.sampleRate = 0;  // every bin at 0 Hz: only the crest decides

    struct Case {
        const char* name;
        AudioBuffer buffer;
        const char* json;
    };
    const Case cases[] = {
        {"silence", testsig::silence(1, kRate),
         R"j({"tier":"mid","target_lufs":-11.0,"reason":"-inf dB crest (already dense)"})j"},
        {"no samples", empty, R"j({"tier":"low","target_lufs":-14.0,"reason":"nan dB crest (already dense)"})j"},
        {"sample rate 0", noRate, R"j({"tier":"mid","target_lufs":-11.0,"reason":"12 dB crest (fairly dense)"})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smartLoudnessJson(c.buffer), c.json);
    }
}

TEST(SmartLoudness, NonFiniteSamplesFallBackToTheLowTier)
{
    // The crest factor is not a number: no points, and the default target. (The sign printed with "nan" is
    // the C library's affair.)
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        AudioBuffer b = toneMix(8.2, 0.1);
        b.samples[10] = bad;
        const std::string json = smartLoudnessJson(b);
        EXPECT_EQ(json.rfind(R"j({"tier":"low","target_lufs":-14.0,"reason":")j", 0), 0u) << json;
        EXPECT_NE(json.find(R"j(nan dB crest (already dense)"})j"), std::string::npos) << json;
    }
}

TEST(SmartLoudness, MonoGivesTheSameSuggestionAsDualMono)
{
    for (const double bass : {0.0, 0.035, 0.1})
        EXPECT_EQ(smartLoudnessJson(toneMix(12, bass, 1)), smartLoudnessJson(toneMix(12, bass, 2))) << bass;
}

TEST(SmartLoudness, TextDoesNotDependOnTheNumericLocale)
{
    const AudioBuffer b = toneMix(12, 0.1);
    const std::string expected = smartLoudnessJson(b);
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            EXPECT_EQ(smartLoudnessJson(b), expected) << name;
            break;
        }
    }
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(OctaveBalance, BandLevelsFollowMeanMagnitudePerBand)
{
    // Equal tones on bin centres near 700 Hz (93 bins in 500-1000 Hz) and 3 kHz (372 bins in 2-4 kHz), faded in
    // and out: the same three-bin lobe spread over four times the bins reads 20 log10(1/4) = -12.04 dB.
    const auto binHz = [](int k) { return k * static_cast<double>(kRate) / 8192; };
    const AudioBuffer tones = [&] {
        AudioBuffer b = testsig::sine(binHz(130), 0.2, 2, kRate, 1);
        const AudioBuffer high = testsig::sine(binHz(557), 0.2, 2, kRate, 1);
        const size_t n = b.samples.size(), fade = kRate / 10;
        for (size_t i = 0; i < n; ++i) {
            const double edge = std::min(i, n - 1 - i);
            const double g = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * edge / fade);
            b.samples[i] = (b.samples[i] + high.samples[i]) * g;
        }
        return b;
    }();
    const std::array<double, 9> t = octaveBalance(monoSum(tones), kRate);
    EXPECT_EQ(t[4], 0);
    EXPECT_NEAR(t[6], -12.04, 0.3);
    EXPECT_LT(t[0], -60);
    EXPECT_LT(t[8], -60);

    // White noise has the same mean magnitude in every bin; summing instead of averaging would put the
    // top band 24 dB above the reference.
    const std::array<double, 9> w = octaveBalance(monoSum(testsig::noise(0.5, 2, kRate, 1)), kRate);
    for (int band = 0; band < 9; ++band)
        EXPECT_NEAR(w[band], 0, 1.0) << band;

    // Nothing to measure: all bins sit on the same floor, or at 0 Hz.
    for (const double v : octaveBalance({}, kRate))
        EXPECT_NEAR(v, 0, 1e-9);
    for (const double v : octaveBalance(monoSum(tones), 0))
        EXPECT_EQ(v, 0);
}

TEST(OctaveBalance, MonoSumAveragesWholeFramesOfAllChannels)
{
    AudioBuffer b;
    b.channels = 3;
    b.sampleRate = kRate;
    b.samples = {0.3, 0.6, 0.9, -0.3, 0.0, 0.6, 0.5};  // two whole frames and a partial one
    const std::vector<double> mono = monoSum(b);
    ASSERT_EQ(mono.size(), 2u);
    EXPECT_DOUBLE_EQ(mono[0], 0.6);
    EXPECT_DOUBLE_EQ(mono[1], 0.1);
    b.samples = {0.3, 0.6};
    EXPECT_TRUE(monoSum(b).empty());
    b.channels = 0;
    EXPECT_TRUE(monoSum(b).empty());
}

TEST(SmartLoudness, PlanarFloatChannelsGiveTheSuggestionOfTheBufferOfTheirSamples)
{
    // A loud, a dynamic and a bass-heavy mix in floats, in one to three channels and none.
    const auto music = testsig::music(6.0, kRate, 2);
    for (const double gain : { 0.2, 1.0, 3.0 })
        for (int channels : { 0, 1, 2, 3 }) {
            SCOPED_TRACE(testing::Message() << gain << " x, " << channels << " channels");
            std::vector<std::vector<float>> planar(static_cast<size_t>(channels), std::vector<float>(music.frames()));
            AudioBuffer buffer;
            buffer.channels = channels;
            buffer.sampleRate = kRate;
            buffer.samples.resize(music.frames() * static_cast<size_t>(channels));
            for (size_t f = 0; f < music.frames(); ++f)
                for (int c = 0; c < channels; ++c) {
                    const double x = gain * music.samples[2 * f + static_cast<size_t>(c % 2)];
                    const float v = static_cast<float>(std::clamp(x, -1.0, 1.0));
                    planar[static_cast<size_t>(c)][f] = v;
                    buffer.samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
                }
            std::vector<const float*> pointers;
            for (const auto& p : planar)
                pointers.push_back(p.data());
            EXPECT_EQ(smartLoudnessJson(FloatChannels { pointers.data(), channels, music.frames(), kRate }),
                      smartLoudnessJson(buffer));
        }
}
