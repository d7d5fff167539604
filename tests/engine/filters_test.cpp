/*
 * Checks the filter designers and the routines that run their coefficients. Designs are compared
 * with reference coefficients, or measured through magnitude and stable, which read a section
 * directly without filtering audio. The runners are then checked on impulses, constants, noise and
 * music: applyBiquad for one section over a buffer, runBiquads for a cascade with state owned by
 * the caller, and filtfilt for a forward and backward pass over a single signal. Frequencies
 * outside the usable range get their own cases, since one unstable section would spoil all the
 * samples after it.
 */
#include "filters.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

using namespace mastering;
using testsig::allFinite;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// |H(e^jw)| of one section at freqHz.
double magnitude(const BiquadCoeffs& c, double sampleRate, double freqHz)
{
    // A delay of one sample is e^(-jw) with w = 2πf / fs, so at half the sample rate z1 is -1.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * freqHz / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    // The leading 1.0 stands for a0: sections are stored already divided by it, and a1 and a2
    // carry the signs they have in the denominator.
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

// Both poles strictly inside the unit circle (the stability triangle).
bool stable(const BiquadCoeffs& c) { return std::abs(c.a2) < 1 && std::abs(c.a1) < 1 + c.a2; }

void expectCoeffs(const BiquadCoeffs& got, const BiquadCoeffs& want, double tol)
{
    EXPECT_NEAR(got.b0, want.b0, tol);
    EXPECT_NEAR(got.b1, want.b1, tol);
    EXPECT_NEAR(got.b2, want.b2, tol);
    EXPECT_NEAR(got.a1, want.a1, tol);
    EXPECT_NEAR(got.a2, want.a2, tol);
}

void expectVector(const std::vector<double>& got, const std::vector<double>& want, double tol)
{
    // ASSERT leaves this helper on a size mismatch, so the loop cannot read past the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "index " << i;
}

double maxAbs(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

}  // namespace

// Reference coefficients: the cookbook formulas evaluated independently in Python (double precision).
TEST(DesignBiquad, MatchesCookbookReference)
{
    struct Case {
        BiquadKind kind;
        double fs, f, gainDb, q;
        BiquadCoeffs want;
    };
    // The last row sets a shelf at 7000 Hz with Nyquist at 8000 Hz, where the frequency warping of
    // the bilinear transform is strong.
    const Case cases[] = {
        {Peaking, 48000, 1000, 6, 0.707,
         {1.0610510792184844, -1.8612559024730442, 0.8162655270665764, -1.8612559024730442, 0.8773166062850608}},
        {LowShelf, 44100, 100, 4, 0.707,
         {1.0023278520135734, -1.9819930845015858, 0.9799185102957859, -1.9820398196589681, 0.9821996271519766}},
        {HighShelf, 44100, 10000, -3, 0.707,
         {0.8290578333778001, -0.05845428374961584, 0.14291187088928203, -0.27099857471801325, 0.18451399523547946}},
        {HighShelf, 16000, 7000, 3, 0.707,
         {1.0483062986109444, 1.4759213330426788, 0.5732732591271721, 1.4971913823233913, 0.6003095084574039}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.f) + " Hz");
        expectCoeffs(designBiquad(c.kind, c.fs, c.f, c.gainDb, c.q), c.want, 1e-12);
    }
}

TEST(DesignBiquad, GainReachedWhereTheShapeDefinesIt)
{
    const double fs = 48000, gain = 5;
    // A peak reaches its full gain at the centre, a low shelf towards 0 Hz and a high shelf at
    // Nyquist. Close to 0 Hz, numerator and denominator are both small differences of larger
    // terms, so rounding weighs more and the shelf below gets a wider tolerance.
    EXPECT_NEAR(20 * std::log10(magnitude(designBiquad(Peaking, fs, 2000, gain, 1.2), fs, 2000)), gain, 1e-9);
    EXPECT_NEAR(20 * std::log10(magnitude(designBiquad(LowShelf, fs, 200, gain, 0.7), fs, 1e-6)), gain, 1e-6);
    EXPECT_NEAR(20 * std::log10(magnitude(designBiquad(HighShelf, fs, 8000, gain, 0.7), fs, fs / 2)), gain, 1e-9);
}

TEST(DesignBiquad, ZeroGainLeavesBufferUnchangedToRounding)
{
    // At 0 dB the cookbook numerator equals the denominator, so the section cancels to a gain of 1
    // apart from rounding.
    for (BiquadKind kind : {LowShelf, HighShelf, Peaking}) {
        SCOPED_TRACE(kind);
        const AudioBuffer in = testsig::music(0.2, 44100, 2);
        AudioBuffer out = in;
        applyBiquad(out, designBiquad(kind, 44100, 900, 0, 0.8));
        for (size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_NEAR(out.samples[i], in.samples[i], 1e-12);
    }
}

TEST(DesignBiquad, UnknownKindThrows)
{
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too. FAIL
    // covers a call that returns normally.
    try {
        designBiquad(static_cast<BiquadKind>(3), 48000, 1000, 3, 0.7);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "designBiquad: unknown kind");
    }
    EXPECT_THROW(designBiquad(static_cast<BiquadKind>(-1), 48000, 1000, 3, 0.7), std::invalid_argument);
}

// A shelf at or above Nyquist used to give an unstable section and inf/NaN output.
TEST(DesignBiquad, FrequencyOutsideOpenNyquistRangePassesThrough)
{
    struct Case {
        double fs, f;
    };
    // The first row sits exactly on Nyquist, which already counts as outside. The remaining rows
    // take frequencies above it, then zero, negative and non-finite frequencies, and last unusable
    // sample rates.
    const Case cases[] = {{8000, 4000}, {8000, 10000}, {11025, 10000}, {16000, 10500},
                          {48000, 0},   {48000, -50},  {48000, kNaN},  {48000, kInf},
                          {kNaN, 1000}, {kInf, 1000},  {0, 1000},      {-48000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fs) + " Hz, " + std::to_string(c.f) + " Hz");
        for (BiquadKind kind : {LowShelf, HighShelf, Peaking}) {
            const BiquadCoeffs s = designBiquad(kind, c.fs, c.f, 6, 0.7);
            // b0 = 1 with the rest 0 means y[n] = x[n], so the 6 dB asked for is dropped
            // completely.
            EXPECT_EQ(s.b0, 1);
            EXPECT_EQ(s.b1, 0);
            EXPECT_EQ(s.b2, 0);
            EXPECT_EQ(s.a1, 0);
            EXPECT_EQ(s.a2, 0);
        }
    }
}

TEST(Filters, TrebleShelvesStayFiniteAtLowSampleRates)
{
    const double kShelfDb = 6;
    for (int fs : {8000, 11025, 16000, 22050}) {
        SCOPED_TRACE(fs);
        const AudioBuffer in = testsig::noise(0.5, 0.5, fs, 2);
        // Both frequencies lie above Nyquist for the first three rates but below the 11025 Hz
        // limit of the last, so the pass-through and a real shelf near the band edge are both
        // covered.
        for (double f : {10000.0, 10500.0}) {
            const BiquadCoeffs s = designBiquad(HighShelf, fs, f, kShelfDb, 0.707);
            EXPECT_TRUE(stable(s));
            AudioBuffer out = in;
            applyBiquad(out, s);
            ASSERT_TRUE(allFinite(out.samples));
            // 6 dB is a factor of about 2, so a limit of 4 leaves room for overshoot but still
            // catches a growing output.
            EXPECT_LT(testsig::samplePeak(out), 4 * testsig::samplePeak(in));
        }
        // The Butterworth designers clamp edges at or above Nyquist and stay stable.
        for (bool highpass : {false, true})
            EXPECT_TRUE(stable(designButter2(highpass, fs, 10000)));
        // The first band starts below Nyquist at each rate and only its upper edge may need
        // clamping. The second lies wholly above Nyquist except at 22050 Hz.
        for (const auto& band : {std::pair{2000.0, 10000.0}, std::pair{9000.0, 12000.0}}) {
            const auto sections = butterworthBandpass(4, band.first, band.second, fs);
            AudioBuffer out = in;
            for (const BiquadCoeffs& s : sections) {
                EXPECT_TRUE(stable(s));
                applyBiquad(out, s);
            }
            ASSERT_TRUE(allFinite(out.samples));
            EXPECT_LT(testsig::samplePeak(out), 4 * testsig::samplePeak(in));
            // Exact silence is required here; for 16000 Hz, for example, 9000 is above 8000.
            if (band.first >= 0.5 * fs)
                EXPECT_EQ(testsig::samplePeak(out), 0) << "a band wholly above Nyquist passes nothing";
        }
        std::vector<double> b, a;
        // filtfilt takes a single signal, so the left channel is pulled out of the interleaved
        // stereo buffer.
        std::vector<double> mono(in.frames());
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = in.samples[2 * i];
        for (bool highpass : {false, true}) {
            // The cutoff is given as a fraction of Nyquist: 10000 Hz becomes 2.5 at a rate of 8000
            // and about 0.907 at 22050.
            butterBA(4, 10000 / (0.5 * fs), highpass, b, a);
            const std::vector<double> y = filtfilt(b, a, mono);
            ASSERT_TRUE(allFinite(y));
            EXPECT_LT(maxAbs(y), 4 * maxAbs(mono));
        }
    }
}

TEST(Filters, ButterworthDesignersStayStableForUnusableEdges)
{
    // Zero, negative, non-finite and above-Nyquist edges; the limit at 48000 Hz is 24000.
    for (double f : {0.0, -10.0, kNaN, kInf, 30000.0}) {
        SCOPED_TRACE(f);
        for (bool highpass : {false, true}) {
            EXPECT_TRUE(stable(designButter2(highpass, 48000, f)));
            std::vector<double> b, a;
            // The same edge as a fraction of Nyquist, so 30000 Hz becomes 1.25. NaN and infinity
            // pass through the division unchanged in kind.
            butterBA(4, f / 24000, highpass, b, a);
            ASSERT_TRUE(allFinite(b) && allFinite(a));
            // An impulse followed by a long run of zeros gives a slowly growing response time to
            // show itself.
            std::vector<double> x(4000, 0.0);
            x[0] = 1;
            const std::vector<double> y = filtfilt(b, a, x);
            ASSERT_TRUE(allFinite(y));
            EXPECT_LT(maxAbs(y), 10);
        }
        // f is the lower edge here, so 30000 also covers a band whose lower edge is above its
        // upper one.
        for (const BiquadCoeffs& s : butterworthBandpass(4, f, 1000, 48000))
            EXPECT_TRUE(stable(s));
    }
}

// Reference: scipy.signal.butter(2, f / (fs / 2), btype, output='ba').
TEST(DesignButter2, MatchesScipyAndCutsAtMinus3dB)
{
    struct Case {
        bool highpass;
        double fs, f;
        BiquadCoeffs want;
    };
    const Case cases[] = {
        {false, 48000, 1000,
         {0.003916126660547369, 0.007832253321094738, 0.003916126660547369, -1.815341082704568, 0.8310055893467575}},
        {true, 44100, 120,
         {0.9879833041335018, -1.9759666082670035, 0.9879833041335018, -1.9758222020741683, 0.9761110144598384}},
        {false, 8000, 3000,
         {0.5690355937288493, 1.1380711874576985, 0.5690355937288493, 0.9428090415820634, 0.33333333333333337}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f) + (c.highpass ? " high" : " low"));
        const BiquadCoeffs s = designButter2(c.highpass, c.fs, c.f);
        expectCoeffs(s, c.want, 1e-12);
        // A Butterworth filter passes half the power at its cutoff, so the magnitude there is
        // sqrt(0.5), about -3.01 dB.
        EXPECT_NEAR(magnitude(s, c.fs, c.f), std::sqrt(0.5), 1e-12);
        // Lowpass and highpass at one cutoff have the same poles and differ only in the numerator.
        // Exact equality requires both to compute the denominator in the same way.
        const BiquadCoeffs other = designButter2(!c.highpass, c.fs, c.f);
        EXPECT_EQ(other.a1, s.a1);
        EXPECT_EQ(other.a2, s.a2);
    }
}

// Reference: the poles and gain of scipy.signal.butter(N, [lo, hi], 'band', fs=fs, output='zpk'), each conjugate
// pair as one section (a1 = -2 Re p, a2 = |p|^2), in the order the pole list pairs them.
TEST(ButterworthBandpass, MatchesScipyPolesAndGain)
{
    struct Case {
        int order;
        double lo, hi, fs, gain;
        std::vector<std::pair<double, double>> a;
    };
    const Case cases[] = {
        {2, 100, 1000, 48000, 0.0031998289668439665,
         {{-1.9823180118988983, 0.9825190113304737}, {-1.8481268138563265, 0.8615934806652716}}},
        {4, 60, 250, 44100, 3.240443313252781e-08,
         {{-1.9957231961804465, 0.9958006370745742},
          {-1.9824418981894454, 0.9836267209044084},
          {-1.9842195070518978, 0.984358533641141},
          {-1.9656708127148967, 0.9663213534263341}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const auto sections = butterworthBandpass(c.order, c.lo, c.hi, c.fs);
        // A bandpass of order N has 2N poles, which makes N sections of one conjugate pair each.
        // The assert also protects the indexing of c.a below.
        ASSERT_EQ(sections.size(), static_cast<size_t>(c.order));
        for (size_t i = 0; i < sections.size(); ++i) {
            // The whole gain sits in the first section and the others start with b0 = 1, so
            // reordering the sections would change these values. The tolerance scales with g
            // because the second gain is only about 3e-8.
            const double g = i == 0 ? c.gain : 1.0;
            EXPECT_NEAR(sections[i].b0, g, 1e-12 * g);
            EXPECT_EQ(sections[i].b1, 0);
            // b = {g, 0, -g} puts one zero at 0 Hz and one at Nyquist, so each section blocks both
            // ends of the spectrum.
            EXPECT_EQ(sections[i].b2, -sections[i].b0);
            EXPECT_NEAR(sections[i].a1, c.a[i].first, 1e-12);
            EXPECT_NEAR(sections[i].a2, c.a[i].second, 1e-12);
        }
    }
    // Order 0 is a valid request for no sections, while a negative order must throw.
    EXPECT_TRUE(butterworthBandpass(0, 100, 1000, 48000).empty());
    EXPECT_THROW(butterworthBandpass(-1, 100, 1000, 48000), std::length_error);
}

// Reference: scipy.signal.butter(N, wn, btype, output='ba').
TEST(ButterBA, MatchesScipy)
{
    struct Case {
        int order;
        double wn;
        bool highpass;
        std::vector<double> b, a;
    };
    // Shared by the lowpass and the highpass row, because the denominator depends only on order
    // and cutoff.
    const std::vector<double> a120 = {1.0, -3.9553233811821644, 5.866965439159072, -3.867947795664426,
                                      0.9563058212537487};
    const Case cases[] = {
        {4, 120.0 / 22050, false,
         {5.222889454946038e-09, 2.0891557819784153e-08, 3.133733672967623e-08, 2.0891557819784153e-08,
          5.222889454946038e-09},
         a120},
        {4, 120.0 / 22050, true,
         {0.9779089023287132, -3.9116356093148528, 5.867453413972279, -3.9116356093148528, 0.9779089023287132},
         a120},
        {2, 0.5, false, {0.2928932188134525, 0.585786437626905, 0.2928932188134525}, {1.0, 0.0, 0.1715728752538099}},
        {3, 0.3, true,
         {0.3744526925901595, -1.1233580777704786, 1.1233580777704786, -0.3744526925901595},
         {1.0, -1.1619174836717323, 0.6959427557896507, -0.13776130125989278}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.order) + " " + std::to_string(c.wn) + (c.highpass ? " high" : " low"));
        // The outputs start with wrong sizes and values: the designer must replace them, shrinking
        // b and growing a.
        std::vector<double> b = {9, 9, 9, 9, 9, 9, 9}, a = {9};
        butterBA(c.order, c.wn, c.highpass, b, a);
        ASSERT_EQ(b.size(), c.b.size());
        // The tolerance is relative because the lowpass numerator is as small as 5e-9, where a
        // fixed 1e-10 would hide a 2 percent error.
        for (size_t i = 0; i < c.b.size(); ++i)
            EXPECT_NEAR(b[i], c.b[i], 1e-10 * std::abs(c.b[i])) << i;
        expectVector(a, c.a, 1e-12);
    }
    std::vector<double> b, a, lb, la;
    butterBA(4, 0.2, false, b, a);
    // The lowpass shortcut must give exactly what butterBA gives with highpass set to false.
    butterLowpassBA(4, 0.2, lb, la);
    EXPECT_EQ(b, lb);
    EXPECT_EQ(a, la);
}

TEST(PolyFromRoots, ExpandsRealAndConjugateRoots)
{
    using C = std::complex<double>;
    // No roots give the empty product, 1. Coefficients run from the highest power down: roots 1
    // and 2 give x² - 3x + 2, stored as {1, -3, 2}.
    EXPECT_EQ(polyFromRoots({}), std::vector<double>{1});
    expectVector(polyFromRoots({C(1), C(2)}), {1, -3, 2}, 1e-15);
    // The conjugate pair j and -j gives x² + 1, whose coefficients are real, as the return type
    // needs.
    expectVector(polyFromRoots({C(0, 1), C(0, -1)}), {1, 0, 1}, 1e-15);
    expectVector(polyFromRoots({C(-1), C(-1), C(-1)}), {1, 3, 3, 1}, 1e-15);
}

TEST(ApplyBiquad, ChannelsFilteredIndependentlyFromSilence)
{
    const BiquadCoeffs lp = designButter2(false, 48000, 2000);

    // One sample for two channels makes no whole frame, so nothing may be filtered.
    AudioBuffer tooShort;
    tooShort.channels = 2;
    tooShort.samples = {0.5};
    applyBiquad(tooShort, lp);
    EXPECT_EQ(tooShort.samples, std::vector<double>{0.5});

    // Left: an impulse at frame 0; right: an impulse at frame 3; a trailing partial frame stays as it is.
    AudioBuffer stereo;
    stereo.channels = 2;
    stereo.sampleRate = 48000;
    // 64 stereo frames plus one extra sample, 129 in all.
    stereo.samples.assign(2 * 64 + 1, 0.0);
    stereo.samples[0] = 1;
    stereo.samples[2 * 3 + 1] = 1;
    stereo.samples.back() = 0.25;
    applyBiquad(stereo, lp);

    // Impulse response by the difference equation.
    std::vector<double> h(64, 0.0);
    // The n >= 1 and n >= 2 checks treat input and output before frame 0 as zero, which is the
    // silent start expected of applyBiquad.
    for (size_t n = 0; n < h.size(); ++n) {
        const auto x = [](size_t k) { return k == 0 ? 1.0 : 0.0; };
        h[n] = lp.b0 * x(n) + (n >= 1 ? lp.b1 * x(n - 1) - lp.a1 * h[n - 1] : 0) +
               (n >= 2 ? lp.b2 * x(n - 2) - lp.a2 * h[n - 2] : 0);
    }
    for (size_t f = 0; f < 64; ++f) {
        EXPECT_NEAR(stereo.samples[2 * f], h[f], 1e-15) << f;
        // The right channel must give the same response three frames later and exact zeros up to
        // rounding before that. State shared between channels would leak the left impulse into
        // those early frames.
        EXPECT_NEAR(stereo.samples[2 * f + 1], f >= 3 ? h[f - 3] : 0.0, 1e-15) << f;
    }
    EXPECT_EQ(stereo.samples.back(), 0.25);

    AudioBuffer none;
    applyBiquad(none, lp);
    EXPECT_TRUE(none.samples.empty());
}

TEST(RunBiquads, CascadeMatchesSectionBySectionAndCarriesStateAcrossCalls)
{
    const std::vector<BiquadCoeffs> band = butterworthBandpass(4, 150, 350, 44100);
    // Adding a peaking section to the four bandpass ones gives cascades of one, four and five
    // sections, so odd and even lengths are both run.
    std::vector<BiquadCoeffs> five = band;
    five.push_back(designBiquad(Peaking, 44100, 3000, 4, 1));
    for (const int channels : {1, 2, 3}) {
        for (const std::vector<BiquadCoeffs>& sections : {std::vector<BiquadCoeffs>{five[4]}, band, five}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << sections.size() << " sections");
            const AudioBuffer in = testsig::music(0.2, 44100, channels);
            // The reference runs each section over the whole buffer before the next one starts;
            // the cascade has to match that result.
            AudioBuffer reference = in;
            for (const BiquadCoeffs& c : sections)
                applyBiquad(reference, c);

            // In uneven pieces, the state running on between them.
            AudioBuffer out = in;
            // Two values per section and channel, so five sections on three channels need 30.
            // Zeros mean starting from silence, and the vector must outlive the loop because each
            // call continues from it.
            std::vector<double> state(2 * sections.size() * channels, 0.0);
            const size_t frames = out.frames();
            // Pieces grow as 1, 10, 73, 514 frames and so on. start advances by the old piece
            // before piece is enlarged, and std::min trims the last call to the frames that
            // remain.
            for (size_t start = 0, piece = 1; start < frames; start += piece, piece = piece * 7 + 3)
                runBiquads(sections.data(), sections.size(), state.data(), out.samples.data() + start * channels,
                           std::min(piece, frames - start), channels);
            double worst = 0;
            for (size_t i = 0; i < in.samples.size(); ++i)
                worst = std::max(worst, std::abs(out.samples[i] - reference.samples[i]));
            EXPECT_LT(worst, 1e-12);
        }
    }
}

// Reference: scipy.signal.filtfilt(b, a, x, padtype='odd', padlen=min(3 * max(len(a), len(b)), len(x) - 1)).
TEST(Filtfilt, MatchesScipyIncludingShortSignals)
{
    const std::vector<double> x = {0.5, -0.2, 0.9, 0.1, -0.7, 0.3, 0.8, -0.4, 0.0, 0.6, -0.9, 0.2, 0.4, -0.1, 0.7, -0.5};
    // butter(2, 0.3) and butter(4, 0.25)
    const std::vector<double> b2 = {0.13110643991662593, 0.26221287983325187, 0.13110643991662593};
    const std::vector<double> a2 = {1.0, -0.7477891782585034, 0.27221493792500717};
    const std::vector<double> b4 = {0.010209480791203138, 0.04083792316481255, 0.061256884747218826,
                                    0.04083792316481255, 0.010209480791203138};
    const std::vector<double> a4 = {1.0, -1.9684277869385185, 1.7358607092088867, -0.7244708295073626,
                                    0.12038959989624451};
    struct Case {
        const char* name;
        // These are references, so the coefficient vectors above must outlive the table.
        const std::vector<double>& b;
        const std::vector<double>& a;
        size_t n;
        std::vector<double> want;
    };
    // Padding is three times the coefficient count, limited to one less than the signal length: 3
    // x 3 = 9 and 3 x 5 = 15 for 16 samples, min(15, 9) = 9 for ten and min(9, 1) = 1 for two.
    const Case cases[] = {
        {"order 2, pad 9", b2, a2, 16,
         {0.4989804108582487, 0.35976548704164474, 0.224570246116392, 0.09213703767570458, 0.03602063720299173,
          0.09285347372609924, 0.14898866330817076, 0.11729534841954153, 0.038119549549576304,
          -0.035365882441525734, -0.04717410433553819, 0.05062677924762932, 0.1845992716554663,
          0.19294126305434087, -0.045013460664281205, -0.4994377770795807}},
        {"order 4, pad 15", b4, a4, 16,
         {0.4995636469319406, 0.3420997405940452, 0.21398718184071475, 0.13193138958777717, 0.09409921884776944,
          0.08048349081569048, 0.06564338676626746, 0.038706360922750906, 0.014103050729606532,
          0.0201944444729491, 0.07080055643348451, 0.14016368317504588, 0.16358732885052146,
          0.07094694499194501, -0.1650253828305434, -0.5003487406941829}},
        {"order 4, pad shortened to 9", b4, a4, 10,
         {0.5085833558185702, 0.35825188932509755, 0.2170103755626499, 0.0984330844750788, 0.01879658051337578,
          -0.004800760775999153, 0.04274625754661391, 0.16996158891660315, 0.36965036622847364,
          0.610678351830089}},
        {"two samples, pad 1", b2, a2, 2, {0.5045302780911345, 0.24352969072990832}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectVector(filtfilt(c.b, c.a, std::vector<double>(x.begin(), x.begin() + c.n)), c.want, 1e-12);
    }
    EXPECT_TRUE(filtfilt(b2, a2, {}).empty());
    // A single sample leaves no room for padding and comes back unchanged.
    EXPECT_EQ(filtfilt(b2, a2, {0.3}), std::vector<double>{0.3});
}

TEST(Filtfilt, SymmetricImpulseStaysSymmetric)
{
    std::vector<double> b, a;
    butterBA(4, 0.1, false, b, a);
    const size_t centre = 500;
    // An odd length puts the impulse exactly in the middle, with 500 samples on either side for
    // the response to die out before it meets the ends.
    std::vector<double> x(2 * centre + 1, 0.0);
    x[centre] = 1;
    const std::vector<double> y = filtfilt(b, a, x);
    EXPECT_GT(y[centre], y[centre - 1]);
    // Running forward and then backward cancels the phase shift, so the response must mirror
    // around the impulse. A delay left over from one pass would break this.
    for (size_t k = 1; k <= centre; ++k)
        ASSERT_NEAR(y[centre + k], y[centre - k], 1e-12) << k;
}

// A start-up transient would be a sizeable fraction of the level; 1e-7 allows for the rounding of a
// fourth-order transfer function at a low cutoff.
TEST(Filtfilt, ConstantComesBackWithoutTransient)
{
    struct Case {
        int order;
        double wn;
    };
    // Covers a very low cutoff of about 0.0054 of Nyquist, where the poles crowd close to 1 and
    // rounding matters most, as well as a lower and a higher order.
    for (const Case c : {Case{4, 120.0 / 22050}, Case{2, 0.3}, Case{6, 0.05}}) {
        SCOPED_TRACE(c.order);
        std::vector<double> b, a;
        butterLowpassBA(c.order, c.wn, b, a);
        // Odd padding extends a constant with the same constant, so the output stays flat from the
        // first sample only if the filter state starts at its steady value for that level.
        const std::vector<double> y = filtfilt(b, a, std::vector<double>(3000, 0.7));
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], 0.7, 1e-7) << i;
    }
}

// An empty denominator is refused, and so is a numerator shorter than the denominator. The gain of
// 0.5 is applied once in each direction, which turns 1.0 into 0.25.
TEST(Filtfilt, RejectsCoefficientsItCannotRun)
{
    const std::vector<double> x(8, 1.0);
    EXPECT_THROW(filtfilt({1, 2}, {}, x), std::invalid_argument);
    EXPECT_THROW(filtfilt({1}, {1, 0.5}, x), std::invalid_argument);
    // A gain-only design (order 0) just scales.
    expectVector(filtfilt({0.5}, {1}, x), std::vector<double>(8, 0.25), 1e-15);
}
