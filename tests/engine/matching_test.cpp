/*
 * Checks cubic smoothing, average spectrum analysis and the spectrum-matching filters against
 * values worked out independently of them. The tests build on each other: avgSpectrum is pinned
 * down first, then its result serves as the target handed to matchCurve and as the ruler that
 * measures filtered output. Spectra have 2049 bins, the non-negative half of a 4096-point
 * transform, so a target must have at least that many. A flat gain reduces the filter to one tap,
 * which lets several tests compare samples with a delayed, scaled copy of the input instead of
 * judging a spectrum.
 */
#include "matching.h"
#include "savgol.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace mastering;
using testsig::allFinite;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The Hann window of the matching filter at its centre tap 2048 of 4096.
const double kCentreTap = 0.5 - 0.5 * std::cos(2 * kPi * 2048 / 4095);

// Largest |out[i] - gain * in[i - 1]| over all samples (in[-1] = 0), per channel.
double lagOneError(const AudioBuffer& in, const AudioBuffer& out, double gain)
{
    const size_t ch = static_cast<size_t>(in.channels);
    double worst = 0;
    for (size_t i = 0; i < in.frames(); ++i)
        for (size_t c = 0; c < ch; ++c) {
            // Output i of the filter takes tap k from input i + 2047 - k, so tap 2048 reads the
            // sample before. Frame 0 has no predecessor and must come out as zero.
            const double expected = i == 0 ? 0.0 : gain * in.samples[(i - 1) * ch + c];
            worst = std::max(worst, std::fabs(out.samples[i * ch + c] - expected));
        }
    return worst;
}

// Mean dB ratio of two spectra over the bins between loHz and hiHz.
double bandRatioDb(const std::vector<double>& a, const std::vector<double>& b, double fs, double loHz, double hiHz)
{
    double sum = 0;
    int n = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        // Bins are fs / 4096 apart, about 10.77 Hz at 44.1 kHz, so a 500 to 1500 Hz band averages
        // some 93 bins.
        const double f = k * fs / 4096;
        if (f >= loHz && f <= hiHz) {
            sum += 20 * std::log10(a[k] / b[k]);
            ++n;
        }
    }
    // The band must contain at least one bin: with none, 0.0 / 0 gives NaN and the caller's
    // EXPECT_NEAR fails.
    return sum / n;
}

}  // namespace

TEST(Savgol, CubicMatchesScipyInterpMode)
{
    // Values from scipy.signal.savgol_filter(x, window, 3, mode="interp").
    struct Case {
        int length, window, index;
        double expected;
    };
    // The indices sit on both sides of the point where a full window stops fitting. Window 31
    // reaches 15 samples each way, so in 120 samples 15 to 104 are centred fits, while 14 and 105
    // are read from the polynomial fitted to the end window. For window 101 in 250 samples the
    // centred range is 50 to 199.
    const Case cases[] = {
        {120, 31, 0, 1.3539504674382363},   {120, 31, 3, 0.8697090164044972},
        {120, 31, 14, 1.1942397696597267},  {120, 31, 15, 1.2958642429792686},
        {120, 31, 60, 3.4745532479821106},  {120, 31, 104, 5.62222002415341},
        {120, 31, 105, 5.740101268504589},  {120, 31, 119, 5.084797627077439},
        {250, 101, 0, 0.8678656967124561},  {250, 101, 10, 1.070583111427871},
        {250, 101, 50, 2.974969919544805},  {250, 101, 125, 6.69469929815387},
        {250, 101, 199, 10.425679211253202}, {250, 101, 200, 10.474723532417409},
        {250, 101, 249, 12.961519201385359},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("window " + std::to_string(c.window) + " index " + std::to_string(c.index));
        std::vector<double> x(c.length);
        // The sine and ramp are smooth; the last term adds roughness. 7919 leaves 2 when divided
        // by 13, so it runs 0, 2/13, 4/13 and so on, repeating every 13 samples.
        for (int i = 0; i < c.length; ++i)
            x[i] = std::sin(0.37 * i) + 0.05 * i + ((i * 7919) % 13) / 13.0;
        EXPECT_NEAR(savgolCubic(x, c.window)[c.index], c.expected, 1e-10);
    }
}

// A least-squares cubic fitted to points of a cubic is that same cubic, so smoothing must change
// nothing, at the ends as well as in the middle.
TEST(Savgol, KeepsCubicsExactly)
{
    std::vector<double> x(300);
    for (int i = 0; i < 300; ++i)
        x[i] = 0.001 * i * i * i - 0.2 * i * i + 3 * i - 7;
    const auto y = savgolCubic(x, 101);
    // The tolerance grows with the value, as rounding does: x[299] is about 9741, which allows
    // about 0.01, while values below 1 in size keep an absolute 1e-6.
    for (int i = 0; i < 300; ++i)
        EXPECT_NEAR(y[i], x[i], 1e-6 * std::max(1.0, std::fabs(x[i])));
}

TEST(AvgSpectrum, EmptyOrChannelFreeBufferIsFloorEverywhere)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 44100;
    AudioBuffer noChannels = testsig::noise(0.5, 0.1, 44100, 1);
    noChannels.channels = 0;
    // The second buffer still holds samples but declares no channels, so both the frame count and
    // the channel mean must cope with a zero divisor.
    for (const AudioBuffer* b : {&empty, &noChannels}) {
        const auto s = avgSpectrum(*b);
        ASSERT_EQ(s.size(), 2049u);
        for (double v : s)
            EXPECT_EQ(v, 1e-9);
    }
}

TEST(AvgSpectrum, FrameCountFromLength)
{
    // An impulse at frame 0 sits at the centre of the first analysis frame (magnitude 1 in every bin) and at
    // the zero of the second frame's window: one frame averages to 1, two frames to 0.5.
    struct Case {
        size_t frames;
        double expected;
    };
    // The expected values follow 1 + frames / 2048 in whole numbers: 2047 frames give one analysis
    // frame, 2048 and 4095 give two.
    for (const Case& c : {Case {1, 1.0}, Case {2047, 1.0}, Case {2048, 0.5}, Case {4095, 0.5}}) {
        SCOPED_TRACE(c.frames);
        const auto s = avgSpectrum(testsig::impulse(c.frames, 0, 1.0, 44100, 2));
        ASSERT_EQ(s.size(), 2049u);
        // The 1e-9 floor is added to the average, not used as a lower limit, and the 1e-12
        // tolerance is tight enough to tell the two apart.
        for (size_t k : {size_t {0}, size_t {1}, size_t {1000}, size_t {2048}})
            EXPECT_NEAR(s[k], c.expected + 1e-9, 1e-12);
    }
}

TEST(AvgSpectrum, AnalysesTheChannelMean)
{
    AudioBuffer side = testsig::sine(1000, 0.5, 0.5, 44100, 2);
    // The right channel is the exact negative of the left, so the mean is exactly zero and the
    // floor can be compared without a tolerance.
    for (size_t i = 0; i < side.frames(); ++i)
        side.samples[2 * i + 1] = -side.samples[2 * i];
    for (double v : avgSpectrum(side))
        EXPECT_EQ(v, 1e-9);
}

TEST(MatchCurve, OwnAndClampedTargetsGiveOneTapWithOneSampleLag)
{
    const AudioBuffer x = testsig::noise(0.5, 1.0, 44100, 2, 3);
    const std::vector<double> own = avgSpectrum(x);
    std::vector<double> louder = own, zeros(2049, 0.0);
    for (double& v : louder)
        v *= 10;  // +20 dB: clamped to +12
    struct Case {
        const char* name;
        std::vector<double> target;
        double gainDb;
    };
    // Each target asks for the same gain in every bin, and a constant spectrum transforms back to
    // a single tap. The limits are +12 dB, a factor of about 3.98, and -12 dB, about 0.251, which
    // an all-zero target must hit rather than minus infinity.
    const Case cases[] = {{"own", own, 0}, {"+20 dB", louder, 12}, {"all zero", zeros, -12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer y = matchCurve(x, c.target);
        ASSERT_EQ(y.channels, 2);
        ASSERT_EQ(y.sampleRate, 44100);
        ASSERT_EQ(y.frames(), x.frames());
        EXPECT_LT(lagOneError(x, y, std::pow(10.0, c.gainDb / 20) * kCentreTap), 1e-9);
    }
    // A symmetric window of even length has no tap at its exact middle, 2047.5. Tap 2048 lies half
    // a step past it and so falls just short of 1.
    EXPECT_NEAR(kCentreTap, 0.99999985, 1e-8);
}

TEST(MatchReference, SelfReferenceIsOneTapWithOneSampleLag)
{
    const AudioBuffer x = testsig::music(1.0, 48000, 2);
    const AudioBuffer y = matchReference(x, x);
    ASSERT_EQ(y.frames(), x.frames());
    EXPECT_LT(lagOneError(x, y, kCentreTap), 1e-9);
}

TEST(MatchCurve, UnusableTargetBinsStillGiveFiniteOutput)
{
    const AudioBuffer x = testsig::music(0.25, 44100, 2);
    const std::vector<double> own = avgSpectrum(x);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {0.0, -1.0, nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        std::vector<double> some = own;
        // Bins 0 and 2048 are the ends of the spectrum, 5 and 700 lie inside it. Smoothing runs
        // across neighbouring bins, so one value left non-finite could spread well beyond its own
        // bin.
        for (size_t k : {size_t {0}, size_t {5}, size_t {700}, size_t {2048}})
            some[k] = bad;
        const std::vector<double> targets[] = {some, std::vector<double>(2049, bad)};
        for (const std::vector<double>& target : targets) {
            const AudioBuffer y = matchCurve(x, target);
            ASSERT_EQ(y.frames(), x.frames());
            EXPECT_TRUE(allFinite(y));
        }
    }
}

TEST(MatchCurve, ShortTargetIsRefused)
{
    // 2048 points is one short of the required 2049, the nearest length that must be refused.
    const AudioBuffer x = testsig::noise(0.5, 0.1, 44100, 1);
    EXPECT_THROW(matchCurve(x, std::vector<double>(2048, 1.0)), std::invalid_argument);
}

TEST(MatchCurve, EmptyBufferKeepsChannelsAndRate)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 48000;
    const AudioBuffer y = matchCurve(empty, std::vector<double>(2049, 1.0));
    EXPECT_EQ(y.channels, 2);
    EXPECT_EQ(y.sampleRate, 48000);
    EXPECT_TRUE(y.samples.empty());
}

TEST(MatchCurve, EqualChannelsStayEqual)
{
    const AudioBuffer x = testsig::music(0.5, 44100, 1);
    AudioBuffer stereo;
    stereo.channels = 2;
    stereo.sampleRate = x.sampleRate;
    for (double v : x.samples)
        stereo.samples.insert(stereo.samples.end(), {v, v});
    std::vector<double> tilted = avgSpectrum(x);
    // The tilt runs in a straight line from -6 dB at bin 0 through 0 dB at bin 1024 to +6 dB at
    // bin 2048, all within the 12 dB limit.
    for (size_t k = 0; k < tilted.size(); ++k)
        tilted[k] *= std::pow(10.0, (k / 2048.0 * 12 - 6) / 20);
    const AudioBuffer y = matchCurve(stereo, tilted);
    for (size_t i = 0; i < y.frames(); ++i)
        ASSERT_EQ(y.samples[2 * i], y.samples[2 * i + 1]);
    EXPECT_GT(lagOneError(stereo, y, kCentreTap), 1e-3);  // the tilt did change the sound
}

TEST(ProfileMatch, UnusableSpectraAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> spectrum;
        int32_t fs;
    };
    const Case cases[] = {
        {"empty", {}, 44100},          {"one point", {1.0}, 44100},  {"zero point", {1.0, 0.0, 1.0}, 44100},
        {"negative", {1.0, -1.0}, 44100}, {"NaN", {nan, 1.0}, 44100},   {"inf", {1.0, inf}, 44100},
        {"zero rate", {1.0, 1.0}, 0},  {"negative rate", {1.0, 1.0}, -44100},
    };
    const AudioBuffer x = testsig::noise(0.5, 0.2, 44100, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p;
        p.spectrum = c.spectrum;
        p.spectrumFs = c.fs;
        EXPECT_FALSE(profileUsable(p));
        // The message is part of what is checked, and EXPECT_THROW would compare only the
        // exception type.
        try {
            profileMatch(x, p, 0.5);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "profile: unusable spectrum");
        }
    }
    // spectrumFs keeps its default here, so this also requires the default rate to be usable. Two
    // positive finite points are enough.
    Profile good;
    good.spectrum = {1.0, 2.0};
    EXPECT_TRUE(profileUsable(good));
}

TEST(ProfileMatch, StrengthZeroKeepsOwnSpectrumSilently)
{
    const AudioBuffer x = testsig::music(0.5, 44100, 2);
    Profile p;
    p.spectrum.assign(2049, 1.0);
    for (size_t k = 800; k < 1200; ++k)
        p.spectrum[k] = 100;  // a very bright profile, ignored at strength 0
    // profileMatch reports its 2-5 kHz clamp on stderr, so empty output shows that the clamp did
    // not act on this bright profile.
    testing::internal::CaptureStderr();
    const AudioBuffer y = profileMatch(x, p, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(y.samples, matchCurve(x, avgSpectrum(x)).samples);
}

TEST(ProfileMatch, BrightProfileIsClampedAt2To5kAndShelvedAbove10k)
{
    const AudioBuffer x = testsig::noise(0.5, 2.0, 44100, 2, 5);
    const std::vector<double> s = avgSpectrum(x);
    const double boost = std::pow(10.0, 6.0 / 20);
    Profile p;
    p.spectrumFs = 44100;
    p.spectrum = s;
    double sumS = 0, sumP = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        const double f = k * 44100.0 / 4096;
        // The boost reaches 100 Hz past the 2-5 kHz range on both sides, so its edges fall outside
        // the clamped band.
        if (f >= 1900 && f <= 5100)
            p.spectrum[k] *= boost;
        sumS += s[k];
        sumP += p.spectrum[k];
    }
    // At strength 1 the target is the profile scaled to the buffer's mean level.
    const double levelDb = 20 * std::log10(sumS / sumP);
    // Raising part of the profile raises its mean, so levelDb is negative and takes back some of
    // the 6 dB. If it were -1.2, the band would want 4.8 dB; the clamp keeps 1.5, and of the 3.3
    // left over the shelf takes at most 3.0.
    const double wantedDb = 6 + levelDb;
    const double shelfDb = std::min(wantedDb - 1.5, 3.0);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "profileMatch anti-rasp: wanted +%.1f dB @ 2-5k -> clamped to +1.5; +%.1f dB moved to >=10k shelf\n",
                  wantedDb, shelfDb);

    testing::internal::CaptureStderr();
    const AudioBuffer y = profileMatch(x, p, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    // The result's spectrum: +1.5 dB inside 2-5 kHz, the level match elsewhere, plus the shelf from 10 kHz.
    // Tolerance: the 31-bin smoothing and the windowed analysis blur each band by a few tenths of a dB.
    const std::vector<double> out = avgSpectrum(y);
    // The measured bands keep well away from the transitions at 2, 5 and 10 kHz, where smoothing
    // mixes neighbouring gains.
    EXPECT_NEAR(bandRatioDb(out, s, 44100, 2800, 4200), 1.5, 0.2);
    EXPECT_NEAR(bandRatioDb(out, s, 44100, 500, 1500), levelDb, 0.2);
    EXPECT_NEAR(bandRatioDb(out, s, 44100, 12000, 20000), levelDb + shelfDb, 0.2);
}

TEST(ProfileMatch, SilenceStaysSilent)
{
    // A silent buffer's spectrum is the floor, not zero, so gains stay finite, and filtering zeros
    // gives zeros. The four-point profile must also be stretched over the 2049 bins.
    const AudioBuffer x = testsig::silence(0.5, 96000, 2);
    Profile p;
    p.spectrum = {1.0, 0.5, 0.25, 2.0};
    const AudioBuffer y = profileMatch(x, p, 1);
    ASSERT_EQ(y.frames(), x.frames());
    for (double v : y.samples)
        ASSERT_EQ(v, 0.0);
}

TEST(MatchCurve, LongBuffersFilterEveryStretchAlike)
{
    // Impulses in different convolution blocks, one straddling a block seam, must come out with one shape.
    const size_t positions[] = {3000, 28673, 57000, 90000};
    // The impulses are over 4096 samples apart, so their responses never overlap, and the first
    // and last leave room for a whole response inside the 110250 frames.
    AudioBuffer x = testsig::silence(2.5, 44100, 1);
    for (size_t p : positions)
        x.samples[p] = 0.5;
    std::vector<double> target = avgSpectrum(x);
    for (size_t k = 0; k < target.size(); ++k)
        target[k] *= std::pow(10.0, 6 * std::sin(k / 100.0) / 20);
    const AudioBuffer y = matchCurve(x, target);
    double worst = 0, peak = 0;
    // The 4096 taps land at offsets -2047 to 2048 from an impulse; the loop looks one sample
    // further on each side, where the output must match too.
    for (int d = -2048; d <= 2049; ++d) {
        const double first = y.samples[positions[0] + d];
        peak = std::max(peak, std::fabs(first));
        for (size_t p : positions)
            worst = std::max(worst, std::fabs(y.samples[p + d] - first));
    }
    // Without this an all-zero output would pass, since its stretches are alike as well.
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 1e-12);
}
