/*
 * Checks the limiting stages, from the sliding minimum up to complete output files. Expected
 * values come from independent sources: brute-force minima, closed formulas for gain and release,
 * an interpolator written here, and ffmpeg's own meter. Constant levels and single loud samples
 * make the gain readable as output divided by input, while loud music and dense sines test the
 * bounds. The limiters are held to 0.97 of the ceiling, about 0.26 dB below it. The bass stages
 * take the ceiling before the threshold, and calls must keep that order because both are plain
 * doubles.
 */
#include "envelope.h"
#include "limiter_core.h"
#include "limiters.h"
#include "loudness.h"
#include "resample.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace mastering;
using testsig::allFinite;

namespace {

// Amplitude decibels: -1 gives 0.8913 and +6 gives 1.995.
double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// A constant level on every frame and channel (the bass band of a zero-phase split is the constant itself).
AudioBuffer constant(double level, size_t frames, int sampleRate, int channels = 2)
{
    AudioBuffer b;
    b.channels = channels;
    b.sampleRate = sampleRate;
    b.samples.assign(frames * static_cast<size_t>(channels), level);
    return b;
}

// Gain applied to frame f, read from the first channel (which must be non-zero there).
double frameGain(const AudioBuffer& in, const AudioBuffer& out, size_t f)
{
    const size_t i = f * static_cast<size_t>(in.channels);
    // Reads one channel only, so it stands for the whole frame just where the stage applies a
    // shared gain.
    return out.samples[i] / in.samples[i];
}

// Largest |v| over frames [from, to) of every channel.
double peakBetween(const AudioBuffer& b, size_t from, size_t to)
{
    double p = 0;
    // The caller must keep the end within the buffer's frames, since nothing is clamped here. An
    // empty range gives 0.
    for (size_t i = from * b.channels; i < to * b.channels; ++i)
        p = std::max(p, std::fabs(b.samples[i]));
    return p;
}

// Small values with many repeats, so that ties in the monotonic queue are exercised.
std::vector<double> steppedValues(size_t n, uint32_t seed)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so a seed gives the same values on every platform. The top
        // byte is used because the low bits of such a generator repeat after short periods; modulo
        // 7 leaves the whole numbers 0 to 6.
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<double>((seed >> 24) % 7);
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Windowed minimum

TEST(WindowedMin, TruncatedWindowMatchesBruteForceOverSmallSizes)
{
    for (size_t n : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 31u}) {
        const std::vector<double> x = steppedValues(n, static_cast<uint32_t>(n + 11));
        // A reach of 40 exceeds the longest input, so the window is cut at both ends at once. A
        // reach of 0 on both sides must return the input itself.
        for (size_t before : {0u, 1u, 2u, 3u, 7u, 40u})
            for (size_t after : {0u, 1u, 2u, 5u, 40u}) {
                SCOPED_TRACE("n " + std::to_string(n) + " before " + std::to_string(before) + " after " +
                             std::to_string(after));
                const std::vector<double> got = windowedMin(x, before, after, WindowEdge::Truncate);
                ASSERT_EQ(got.size(), n);
                for (size_t i = 0; i < n; ++i) {
                    // The comparison comes before the subtraction because an unsigned index would
                    // wrap below zero. For n = 5, before = 2, after = 1 and i = 4, the window is 2
                    // to 4.
                    const size_t lo = i >= before ? i - before : 0;
                    const size_t hi = std::min(n - 1, i + after);
                    EXPECT_EQ(got[i], *std::min_element(x.begin() + lo, x.begin() + hi + 1)) << "at " << i;
                }
            }
    }
}

// The lookahead minimum as its definition reads: a padded copy with mirrored ends and W + 1 values per output.
std::vector<double> lookaheadMinByDefinition(const std::vector<double>& v, int w)
{
    // Signed, so that the mirrored index n - 1 - s can go below zero and be clamped.
    const long n = static_cast<long>(v.size());
    std::vector<double> p(n + 2 * w);
    for (long t = 0; t < n; ++t)
        p[w + t] = v[t];
    // The mirror repeats the edge value: {3, 1, 2} with w = 2 becomes {1, 3, 3, 1, 2, 2, 1}. Where
    // w is larger than the input, the clamps go on repeating the value at the far end.
    for (long s = 0; s < w; ++s) {
        p[w - 1 - s] = v[std::min(s, n - 1)];
        p[n + w + s] = v[std::max(n - 1 - s, 0L)];
    }
    // This is 0 for an even w and -1 for an odd one, so w = 2 covers k to k + 2 and w = 3 covers k
    // - 1 to k + 2. The window is therefore not centred on k but leans ahead. The indices stay
    // inside the padding for every w of 1 or more.
    const long i0 = w / 2 - (w + 1) / 2;
    std::vector<double> out(n);
    for (long k = 0; k < n; ++k) {
        double m = std::numeric_limits<double>::infinity();
        for (long j = k + i0; j <= k + i0 + w; ++j)
            m = std::min(m, p[w + j]);
        out[k] = m;
    }
    return out;
}

TEST(WindowedMin, LookaheadMinimumMatchesPaddedDefinitionIncludingWindowsWiderThanInput)
{
    for (size_t n : {1u, 2u, 3u, 5u, 8u, 13u, 40u})
        for (int w : {1, 2, 3, 4, 5, 8, 17, 50}) {
            SCOPED_TRACE("n " + std::to_string(n) + " W " + std::to_string(w));
            // The seed depends on both sizes, so each pair gets its own data.
            const std::vector<double> x = steppedValues(n, static_cast<uint32_t>(7 * n + w));
            EXPECT_EQ(lookaheadMin(x, w), lookaheadMinByDefinition(x, w));
        }
    // The reference is not defined for these two edges, so they are stated directly: no input
    // gives no output, and a window of 0 returns the values as they are.
    EXPECT_TRUE(lookaheadMin({}, 4).empty());
    EXPECT_EQ(lookaheadMin({3, 1, 2}, 0), (std::vector<double>{3, 1, 2}));
}

// ---------------------------------------------------------------------------------------------------------------
// limit

TEST(Limiters, EmptyOrChannellessBuffersComeBackUnchanged)
{
    AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 48000;
    AudioBuffer channelless;
    channelless.channels = 0;
    channelless.sampleRate = 44100;
    // Both values are above full scale, so a stage that processed them would change them. With
    // zero channels there is no frame count to work from, and a stage has to return before
    // dividing by it.
    channelless.samples = {2.0, -3.0};
    // The stages differ in their parameters, so each is wrapped into a function of the buffer
    // alone.
    const std::function<AudioBuffer(const AudioBuffer&)> stages[] = {
        [](const AudioBuffer& b) { return limit(b, -1, 120, 0.3, 1); },
        [](const AudioBuffer& b) { return limit(b, -1, 120, 0.3, 4); },
        [](const AudioBuffer& b) { return limitBassProtect(b, -1, 120, 0.3, 110, 170, 4); },
        [](const AudioBuffer& b) { return mbLimit(b, -1, 120, 0.3, 110, 4); },
        [](const AudioBuffer& b) { return smartBassLimiter(b, 120, -1, -3, 1, 6, 140, nullptr); },
        [](const AudioBuffer& b) { return anticipatoryBass(b, 120, -1, -4, 1, 8, 180, nullptr); },
    };
    for (const AudioBuffer* in : {&empty, &channelless})
        for (size_t k = 0; k < std::size(stages); ++k) {
            SCOPED_TRACE("stage " + std::to_string(k));
            const AudioBuffer out = stages[k](*in);
            EXPECT_EQ(out.samples, in->samples);
            EXPECT_EQ(out.channels, in->channels);
            EXPECT_EQ(out.sampleRate, in->sampleRate);
        }
}

TEST(Limit, SilencePassesBitForBit)
{
    AudioBuffer in = testsig::silence(0.2, 48000);
    // Negative zero compares equal to zero, so the sign needs its own check below. Adding a
    // positive zero anywhere in the limiter would turn it into +0.0, which the plain comparison of
    // samples would not notice.
    in.samples[7] = -0.0;
    for (int tp : {1, 4}) {
        const AudioBuffer out = limit(in, -1, 120, 0.3, tp);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        for (size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_EQ(std::signbit(out.samples[i]), std::signbit(in.samples[i]));
        EXPECT_EQ(out.samples, in.samples);
    }
}

// A full-scale sample at frame p over a quiet bed: the gain steps down L frames ahead of p, holds to p + L and
// then releases. L depends on the clamped character.
TEST(Limit, FullScaleSampleScalesCentredWindowByCharacterAt48k)
{
    struct Case {
        double character;
        size_t halfWidth;
    };
    // The half-widths follow 72 + 216 x character, rounded down: 0.3 gives 136.8 and so 136, and
    // 0.4 gives 158.4 and so 158. The last two rows lie outside 0 to 1 and must act like 0 and 1.
    const Case cases[] = {{0, 72}, {0.3, 136}, {0.4, 158}, {1, 288}, {-0.5, 72}, {1.7, 288}};
    const size_t p = 2000;
    // The bed is far below the threshold, so any gain other than 1 comes from the one loud frame.
    AudioBuffer in = constant(0.1, 6000, 48000);
    in.samples[p * 2] = in.samples[p * 2 + 1] = 1.0;
    const double target = 0.97 * dbToLinear(-1);
    EXPECT_NEAR(target, 0.8645, 5e-5);

    for (const Case& c : cases) {
        SCOPED_TRACE("character " + std::to_string(c.character));
        const AudioBuffer out = limit(in, -1, 120, c.character, 1);
        // The frame just before the window must be untouched to the last bit, which pins the start
        // of the window to a single frame.
        EXPECT_EQ(frameGain(in, out, p - c.halfWidth - 1), 1.0);
        for (size_t f = p - c.halfWidth; f <= p + c.halfWidth; ++f)
            ASSERT_NEAR(frameGain(in, out, f), target, 1e-12) << "frame " << f;
        // Release: the reduction decays by the one-pole coefficient of (1 + 2k) x 120 ms per frame.
        const double k = std::clamp(c.character, 0.0, 1.0);
        // For k = 0 the time constant is 5760 frames. After 1000 frames the reduction of 0.1355
        // has shrunk by exp(-0.1736) = 0.841 to 0.114, so the gain is back at about 0.886.
        const double a = std::exp(-1.0 / ((1 + 2 * k) * 0.120 * 48000));
        for (size_t t : {1u, 100u, 1000u}) {
            const size_t f = p + c.halfWidth + t;
            ASSERT_NEAR(frameGain(in, out, f), 1 - (1 - target) * std::pow(a, double(t)), 1e-12) << "frame " << f;
        }
    }
}

TEST(Limit, ReleaseShorterThanOneMillisecondActsAsOneMillisecond)
{
    AudioBuffer in = constant(0.1, 3000, 48000);
    in.samples[1000 * 2] = 1.0;
    EXPECT_EQ(limit(in, -1, 0.2, 0, 1).samples, limit(in, -1, 1, 0, 1).samples);
    EXPECT_EQ(limit(in, -1, -50, 0, 1).samples, limit(in, -1, 1, 0, 1).samples);
    // Shows that the release does matter just above the lower limit; otherwise the two equalities
    // would also hold for a limiter that ignored it.
    EXPECT_NE(limit(in, -1, 2, 0, 1).samples, limit(in, -1, 1, 0, 1).samples);
}

TEST(Limit, BufferShorterThanWindowTakesItsSmallestTargetEverywhere)
{
    AudioBuffer in = testsig::noise(0.5, 50.0 / 48000, 48000, 2, 3);  // 50 frames, window half-width 72
    ASSERT_EQ(in.frames(), 50u);
    // Sample 61 is the second channel of frame 30. Every frame lies within 72 frames of it, so one
    // gain, 0.8645 / 1.6 = 0.540, covers the buffer and no release is ever seen.
    in.samples[61] = 1.6;
    const double expected = 0.97 * dbToLinear(-1) / 1.6;
    const AudioBuffer out = limit(in, -1, 120, 0, 1);
    for (size_t i = 0; i < in.samples.size(); ++i)
        if (in.samples[i] != 0)
            ASSERT_NEAR(out.samples[i] / in.samples[i], expected, 1e-12) << "sample " << i;
}

TEST(Limit, NoDetectedPeakAboveShareOfCeiling)
{
    AudioBuffer hot = testsig::music(3.0, 44100);
    testsig::gainDb(hot, 9);
    for (double ceilingDb : {-1.0, -0.3, -6.0})
        for (double character : {0.0, 0.3, 1.0}) {
            SCOPED_TRACE("ceiling " + std::to_string(ceilingDb) + " character " + std::to_string(character));
            const double bound = 0.97 * dbToLinear(ceilingDb) * (1 + 1e-12);
            EXPECT_LE(testsig::samplePeak(limit(hot, ceilingDb, 120, character, 1)), bound);

            // True-peak detection: every frame's true peak of the input times its gain stays under the bound.
            const AudioBuffer out = limit(hot, ceilingDb, 120, character, 4);
            // The limiter's output alone does not reveal the peak that it detected, so the
            // per-frame peaks of the input are measured here and multiplied by the gain read from
            // the output.
            const std::vector<double> peak4x = frameTruePeaks(hot);
            for (size_t f = 0; f < hot.frames(); ++f) {
                const double l = hot.samples[2 * f], r = hot.samples[2 * f + 1];
                // The louder channel of the frame gives the more reliable ratio; where even that
                // is near zero, the frame is passed over.
                const size_t i = 2 * f + (std::fabs(r) > std::fabs(l) ? 1 : 0);
                if (std::fabs(hot.samples[i]) < 1e-6)
                    continue;
                ASSERT_LE(peak4x[f] * out.samples[i] / hot.samples[i], bound) << "frame " << f;
            }
        }
}

namespace {

// The largest value of a buffer interpolated onto the 192 kHz grid and at its samples, with a long
// Kaiser-windowed sinc of the test's own (half length 64 frames, beta 10).
double gridPeakDb(const AudioBuffer& b)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kHalf = 64;
    constexpr double kBeta = 10;
    // Sums the power series of the zeroth-order modified Bessel function, each term being the last
    // one times x squared / 4 / k squared. It stops once a term is too small to change a double,
    // or after 200 terms.
    auto bessel = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
            term *= x * x / 4 / (static_cast<double>(k) * k);
            sum += term;
        }
        return sum;
    };
    const auto frames = static_cast<int64_t>(b.frames());
    // The grid at 192 kHz does not pass through every sample of a 44.1 kHz signal, so the samples
    // themselves are the starting peak.
    double peak = testsig::samplePeak(b);
    for (int c = 0; c < b.channels; ++c)
        for (int64_t n = 0; n * b.sampleRate < frames * 192000; ++n) {
            // Grid point n in units of input frames: n / 4 at 48 kHz, and steps of about 0.23 at
            // 44.1 kHz. The loop's bound is compared in whole numbers, so no rounding can add or
            // lose a point at the end.
            const double t = static_cast<double>(n) * b.sampleRate / 192000;
            const auto m = static_cast<int64_t>(std::floor(t));
            double v = 0, gain = 0;
            // Takes 128 frames around t, 64 on each side. The distance stays within 64, and the
            // max below protects the square root from a tiny negative value.
            for (int64_t j = m - kHalf + 1; j <= m + kHalf; ++j) {
                const double d = t - static_cast<double>(j);
                const double r = d / kHalf;
                const double w = bessel(kBeta * std::sqrt(std::max(0.0, 1 - r * r))) / bessel(kBeta);
                const double h = (d == 0 ? 1 : std::sin(kPi * d) / (kPi * d)) * w;
                // The weights are summed even for frames outside the buffer, which count as
                // silence. Dividing by the sum then corrects the ripple of the cut-off sinc, so
                // that a constant level reads as itself away from the ends.
                gain += h;
                if (j >= 0 && j < frames)
                    v += h * b.samples[static_cast<size_t>(j) * static_cast<size_t>(b.channels) + static_cast<size_t>(c)];
            }
            peak = std::max(peak, std::fabs(v / gain));
        }
    return 20 * std::log10(peak);
}

}  // namespace

// Dense material, loud and rich in highs (partials up to 0.75 of Nyquist): the true-peak limiters' output read
// on the 192 kHz grid, by an interpolation of the test's own, stays under the ceiling.
TEST(Limit, TruePeakOutputStaysUnderTheCeilingOnThe192kHzGrid)
{
    for (int rate : {44100, 48000}) {
        // The highest partials reach 16537.5 Hz at 44.1 kHz and 18000 Hz at 48 kHz, where peaks
        // between samples rise far above the samples themselves.
        const auto partials = testsig::randomPartials(60, 40, 0.75 * rate / 2, 0.02, 0.06, 6.283, 99);
        const AudioBuffer in = testsig::sines(partials, 0.6, rate, 2);
        for (double ceilingDb : {-1.0, -0.3}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, ceiling " + std::to_string(ceilingDb));
            // No tolerance is needed, because the limiter aims at 0.97 of the ceiling. Those 0.26
            // dB have to absorb what its own peak detection misses compared with this longer
            // interpolation.
            EXPECT_LE(gridPeakDb(limit(in, ceilingDb, 120, 0.3, 4)), ceilingDb);
            EXPECT_LE(gridPeakDb(limitBassProtect(in, ceilingDb, 120, 0.3, 110, 170, 4)), ceilingDb);
        }
    }
}

namespace {

// ffmpeg's reading of a file's true peak in dB (its ebur128 filter's last metadata value, linear to three
// decimals); NaN when ffmpeg cannot be run or prints none.
double ffmpegTruePeakDb(const std::string& path)
{
    int out[2];
    if (pipe(out) != 0)
        return std::nan("");
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, standard output becomes the pipe and error messages are dropped, so that
        // the parent reads nothing but the metadata.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, 2);
        const char* argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "error", "-i",
                              path.c_str(), "-af", "ebur128=peak=true:metadata=1,ametadata=mode=print:file=-",
                              "-f", "null", "-", nullptr};
        execvp(argv[0], const_cast<char* const*>(argv));
        // Reached only if ffmpeg could not be started. Unlike exit, _exit does not run the test
        // program's exit handlers or flush its buffered output a second time; the non-zero status
        // becomes NaN in the parent.
        _exit(127);
    }
    // The parent must close its write end, or the read loop would never see the end of the data.
    // If fork failed, this also lets the loop end at once.
    close(out[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    // The output is read to its end before waiting for the child. The other way round, ffmpeg
    // could block on a full pipe while the parent waits for it to exit.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // A failed fork is tested first, since waitpid with -1 would wait for any child of the test
    // program.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nan("");
    const std::string key = "lavfi.r128.true_peak=";
    const size_t at = text.rfind(key);
    if (at == std::string::npos)
        return std::nan("");
    // The number ends at the line break, where stod stops. A reading of 0.891 becomes about -1.003
    // dB, and one step in the third decimal is worth about 0.01 dB there.
    return 20 * std::log10(std::stod(text.substr(at + key.size())));
}

// The buffer as a 24-bit WAV file, and the buffer as the file holds it.
AudioBuffer writeWav24(const std::string& path, const AudioBuffer& b)
{
    // Starts as a copy for the format; each sample is then replaced by its rounded value, so that
    // the engine and ffmpeg measure the same signal.
    AudioBuffer held = b;
    std::string bytes;
    // WAV stores numbers with the lowest byte first, whatever the byte order of the machine, so
    // the bytes are shifted out one by one.
    auto put = [&bytes](uint32_t v, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto channels = static_cast<uint32_t>(b.channels);
    const auto data = static_cast<uint32_t>(b.frames() * channels * 3);
    bytes += "RIFF";
    // The RIFF size counts what follows it: 4 bytes for the form type, 24 for the format chunk and
    // 8 for the data header, plus the samples.
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(static_cast<uint32_t>(b.sampleRate), 4);
    put(static_cast<uint32_t>(b.sampleRate) * channels * 3, 4);
    put(channels * 3, 2);
    put(24, 2);
    bytes += "data";
    put(data, 4);
    for (size_t i = 0; i < b.samples.size(); ++i) {
        // The largest 24-bit value is 8388607, one step below full scale, so +1.0 has to be pulled
        // down while -1.0 fits. Without the clamp, louder samples would wrap to the opposite sign
        // when cut to three bytes.
        const double c = std::clamp(b.samples[i], -1.0, 1.0 - 1.0 / 8388608);
        const auto q = static_cast<int32_t>(std::lround(c * 8388608));
        held.samples[i] = q / 8388608.0;
        // The conversion to unsigned keeps the two's complement bits, so the low three bytes are
        // the 24-bit value of negative samples too: -1.0 is written as 00 00 80.
        put(static_cast<uint32_t>(q), 3);
    }
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before ffmpeg opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return held;
}

}  // namespace

// Loud generated mixes through the chain's limiter core at -1 dBTP, kept as 24-bit WAV files: ffmpeg reads each
// file at or under the ceiling, and the engine's true peak of what the file holds agrees with ffmpeg's reading.
TEST(LimitCore, FilesReadAtTheCeilingByFfmpegAsByTheEngine)
{
    bool found = false;
    const char* path = std::getenv("PATH");
    // Looks for an executable ffmpeg in each PATH entry until one is found or the list is used up.
    // Checking first separates a missing tool, which skips the test, from a tool that fails, which
    // must not.
    for (std::string rest = path ? path : ""; !found && !rest.empty();) {
        const size_t colon = rest.find(':');
        found = access((rest.substr(0, colon) + "/ffmpeg").c_str(), X_OK) == 0;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    if (!found)
        GTEST_SKIP() << "ffmpeg is not installed";
    testsig::TempDir dir;
    const MasterSettings s;
    int checked = 0;
    for (int rate : {44100, 48000})
        for (uint32_t seed : {3u, 8u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, seed " + std::to_string(seed));
            AudioBuffer mix = testsig::music(6.0, rate, 2, seed);
            testsig::gainDb(mix, 10);
            const std::string path = (dir / ("core-" + std::to_string(rate) + "-" + std::to_string(seed) + ".wav")).string();
            const AudioBuffer held = writeWav24(path, limitCore(mix, s, 4));
            const double ffmpeg = ffmpegTruePeakDb(path);
            // Since ffmpeg was found, NaN here means that it failed or printed no reading, and the
            // comparisons below would have nothing to work with.
            ASSERT_FALSE(std::isnan(ffmpeg));
            EXPECT_LE(ffmpeg, s.ceilingDbtp);
            // The third-decimal rounding of ffmpeg's reading explains about 0.005 dB near this
            // level; the rest of the tolerance allows for the two meters' different interpolation
            // filters.
            EXPECT_NEAR(truePeakDb(held), ffmpeg, 0.05);
            ++checked;
        }
    EXPECT_EQ(checked, 4);
}

TEST(Limit, SinePeaksBroughtToShareOfCeilingWithSamplePeaks)
{
    const AudioBuffer in = testsig::sine(1000, 1.0, 0.5, 48000);
    const AudioBuffer out = limit(in, -1, 120, 0.3, 1);
    const double target = 0.97 * dbToLinear(-1);
    // Crests come every 24 frames, closer together than the limiter's window of 136 frames to each
    // side, so the gain never starts to release between them and the crests land exactly on the
    // target. The first and last frames are left out.
    EXPECT_NEAR(peakBetween(out, 4000, 20000), target, 1e-12);
}

// ---------------------------------------------------------------------------------------------------------------
// Splitters

TEST(Splitters, ZeroPhaseBandsAddBackToInput)
{
    struct Case {
        int order;
        double splitHz;
        int rate;
    };
    // Covers an odd order, a split close to Nyquist (3000 of 4000 Hz) and a very low one at a high
    // rate, where the filter coefficients are most sensitive to rounding.
    const Case cases[] = {{2, 110, 44100}, {4, 120, 48000}, {4, 3000, 8000}, {1, 500, 22050}, {4, 20, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + " at " + std::to_string(c.splitHz));
        const AudioBuffer in = testsig::music(0.5, c.rate);
        AudioBuffer low, high;
        zeroPhaseSplit(in, c.order, c.splitHz, low, high);
        ASSERT_EQ(low.samples.size(), in.samples.size());
        ASSERT_EQ(high.samples.size(), in.samples.size());
        EXPECT_EQ(low.channels, in.channels);
        EXPECT_EQ(high.sampleRate, in.sampleRate);
        for (size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_NEAR(low.samples[i] + high.samples[i], in.samples[i], 1e-12) << "sample " << i;
    }
}

TEST(Splitters, ZeroPhaseLowBandIsHalfAmplitudeInPhaseAtSplit)
{
    for (int order : {2, 4}) {
        SCOPED_TRACE("order " + std::to_string(order));
        // One period is 400 frames. The step of 37 below shares no factor with it, so the
        // comparison visits many phases, and the first and last quarter second are left to the
        // filter's edges.
        const AudioBuffer in = testsig::sine(120, 1.0, 1.0, 48000);
        AudioBuffer low, high;
        zeroPhaseSplit(in, order, 120, low, high);
        // Squared Butterworth magnitude: 0.5 (-6.02 dB) at the split frequency, no phase shift.
        for (size_t f = 12000; f < 36000; f += 37)
            ASSERT_NEAR(low.samples[2 * f], 0.5 * in.samples[2 * f], 1e-6) << "frame " << f;
    }
}

TEST(Splitters, LinkwitzRileyBandsSixDbDownAtCrossoverAndSumFlat)
{
    const double crossover = 1000;
    AudioBuffer low, high;
    // The filter starts from rest, so the levels are read in the second half of the second, once
    // it has settled. Each band is at half amplitude there.
    lr4Split(testsig::sine(crossover, 1.0, 1.0, 48000), crossover, low, high);
    EXPECT_NEAR(20 * std::log10(peakBetween(low, 24000, 48000)), -6.02, 0.01);
    EXPECT_NEAR(20 * std::log10(peakBetween(high, 24000, 48000)), -6.02, 0.01);

    // The sum is an all-pass: flat magnitude at any frequency (peaks of a 48 kHz sine sampled within 0.1 dB).
    for (double f : {100.0, 700.0, 1000.0, 3100.0}) {
        SCOPED_TRACE(f);
        AudioBuffer sum;
        // The high band is written into sum and the low band added to it. Both outputs are reused
        // from one turn to the next, so the split must replace their old contents.
        lr4Split(testsig::sine(f, 1.0, 1.0, 48000), crossover, low, sum);
        for (size_t i = 0; i < sum.samples.size(); ++i)
            sum.samples[i] += low.samples[i];
        EXPECT_NEAR(20 * std::log10(peakBetween(sum, 24000, 48000)), 0.0, 0.1);
    }
}

TEST(Splitters, EmptyInputGivesEmptyBandsWithItsFormat)
{
    AudioBuffer in;
    in.channels = 2;
    in.sampleRate = 44100;
    // The outputs start with old samples and another rate, so a split that returned early without
    // touching them would be noticed. They are filled again before the second splitter for the
    // same reason.
    AudioBuffer low = testsig::silence(0.1, 8000), high = low;
    lr4Split(in, 1000, low, high);
    EXPECT_TRUE(low.samples.empty());
    EXPECT_TRUE(high.samples.empty());
    EXPECT_EQ(low.sampleRate, 44100);
    low = high = testsig::silence(0.1, 8000);
    zeroPhaseSplit(in, 4, 120, low, high);
    EXPECT_TRUE(low.samples.empty());
    EXPECT_EQ(high.sampleRate, 44100);
}

// ---------------------------------------------------------------------------------------------------------------
// Two-band limiters

TEST(TwoBandLimiters, PeaksStayUnderShareOfCeiling)
{
    AudioBuffer hot = testsig::music(3.0, 44100);
    testsig::gainDb(hot, 9);
    // About 0.8645, with room for rounding only. Both stages are run on sample peaks, which is
    // what allows samplePeak to check them so tightly.
    const double bound = 0.97 * dbToLinear(-1) * (1 + 1e-12);
    EXPECT_LE(testsig::samplePeak(limitBassProtect(hot, -1, 120, 0.3, 110, 170, 1)), bound);
    EXPECT_LE(testsig::samplePeak(mbLimit(hot, -1, 120, 0.3, 110, 1)), bound);
}

TEST(TwoBandLimiters, BassProtectCharacterStillShapesBandPasses)
{
    AudioBuffer hot = testsig::music(1.0, 44100);
    testsig::gainDb(hot, 9);
    // Two settings that differ only in character must not give the same samples, or the parameter
    // would have been lost on its way to the band limiters.
    EXPECT_NE(limitBassProtect(hot, -1, 120, 0.1, 110, 170, 1).samples,
              limitBassProtect(hot, -1, 120, 0.9, 110, 170, 1).samples);
}

TEST(TwoBandLimiters, MbLimitSoftClipBendsSumBelowLimiterThreshold)
{
    // A 6 kHz sine (crest on every 8th sample) at 0.9 x ceiling: no limiter acts (all under 0.97 x ceiling),
    // but the soft clip with its knee at 0.85 x ceiling bends the crests.
    const double ceiling = dbToLinear(-1);
    AudioBuffer in = testsig::sine(6000, 0.9 * ceiling, 0.5, 48000);
    // Faded ends: an abrupt start or stop would leave split transients for the band limiters to catch.
    const size_t fade = 960;
    for (size_t f = 0; f < fade; ++f) {
        // A raised cosine over 20 ms, going from 0 at the first frame to 0.5 at frame 480. The
        // same weight is applied to the mirrored frame at the end, so frame 0 pairs with the last
        // one.
        const double w = 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(f) / fade);
        const size_t tail = in.frames() - 1 - f;
        for (size_t c = 0; c < 2; ++c) {
            in.samples[2 * f + c] *= w;
            in.samples[2 * tail + c] *= w;
        }
    }
    const AudioBuffer out = mbLimit(in, -1, 120, 0.3, 110, 1);
    // The knee is relative to the ceiling: 0.85 + 0.15 x tanh(1/3) = 0.8982, times 0.8913 gives
    // 0.8006. The unbent crest would be 0.8021, so the margin of 1e-3 in the last check tells the
    // two apart.
    const double expected = ceiling * (0.85 + 0.15 * std::tanh((0.9 - 0.85) / 0.15));
    EXPECT_NEAR(peakBetween(out, 4000, 20000), expected, 1e-6);
    EXPECT_LT(peakBetween(out, 4000, 20000), 0.9 * ceiling - 1e-3);
}

// ---------------------------------------------------------------------------------------------------------------
// Bass peak control

namespace {

using BassStage = AudioBuffer (*)(const AudioBuffer&, double, double, double, double, double, double, double*);

}  // namespace

// A constant level is all bass; once the smoothing has settled the output is level x target.
TEST(BassPeakControl, SettledTargetsFollowTheirLaws)
{
    struct Case {
        const char* name;
        BassStage stage;
        // The rows give the threshold before the ceiling, the reverse of the stages' parameter
        // order; the call below swaps them.
        double level, thresholdDb, ceilingDb, strength, lookaheadMs, releaseMs;
        double expectedGain, tolerance;
    };
    // Above its threshold the smart stage aims for ceiling / level, also upwards: 0.8913 / 0.8 =
    // 1.114, which is 0.94 dB. Strength blends the linear gain with 1, so half strength gives
    // 0.946. At level 100 the ratio would be 0.0089, and the floor of 0.05 takes over.
    const double raise = dbToLinear(0.94), ceilingGain = dbToLinear(-1);
    // The anticipatory figures fit a curve that nears the ceiling without reaching it. With 3 dB
    // between threshold and ceiling, a 0 dB peak is 4 dB over and comes out 3 x (1 - exp(-4/3)) =
    // 2.21 dB over, hence a gain of -1.79 dB. At +6 dB the same sum gives -7.11. Strength works on
    // decibels here: half of -1.79 is -0.895. With the ceiling below the threshold, the level is
    // brought straight to the ceiling.
    const Case cases[] = {
        {"smart raises 0.8 towards the ceiling", &smartBassLimiter, 0.8, -3, -1, 1, 6, 140, 1.114, 5e-4},
        {"smart raises 0.8 by 0.94 dB", &smartBassLimiter, 0.8, -3, -1, 1, 6, 140, raise, 5e-4},
        {"smart brings 1.0 to -1 dB", &smartBassLimiter, 1.0, -3, -1, 1, 6, 140, 0.8913, 5e-5},
        {"smart at half strength", &smartBassLimiter, 1.0, -3, -1, 0.5, 6, 140, 1 - 0.5 * (1 - ceilingGain), 1e-6},
        {"smart floor 0.05", &smartBassLimiter, 100.0, -3, -1, 1, 6, 140, 0.05, 1e-6},
        {"smart below threshold", &smartBassLimiter, 0.5, -3, -1, 1, 6, 140, 1.0, 1e-9},
        {"smart raises to a higher ceiling", &smartBassLimiter, 0.8, -3, -0.5, 1, 6, 140, dbToLinear(-0.5) / 0.8, 1e-6},
        {"smart threshold above ceiling cuts", &smartBassLimiter, 1.0, -1, -3, 1, 6, 140, dbToLinear(-3), 1e-6},
        {"smart threshold above ceiling leaves quieter bass", &smartBassLimiter, 0.8, -1, -3, 1, 6, 140, 1.0, 1e-9},
        {"anticipatory 0 dB peak", &anticipatoryBass, 1.0, -4, -1, 1, 8, 180, dbToLinear(-1.79), 1e-3},
        {"anticipatory +6 dB peak", &anticipatoryBass, dbToLinear(6), -4, -1, 1, 8, 180, dbToLinear(-7.11), 1e-3},
        {"anticipatory half strength", &anticipatoryBass, 1.0, -4, -1, 0.5, 8, 180, dbToLinear(-0.895), 1e-3},
        {"anticipatory ceiling below threshold", &anticipatoryBass, 1.0, -1, -3, 1, 8, 180, dbToLinear(-3), 1e-6},
        {"anticipatory below threshold", &anticipatoryBass, 0.5, -4, -1, 1, 8, 180, 1.0, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two seconds, many times the 140 and 180 ms releases, so that the last frame shows the
        // settled gain.
        const AudioBuffer in = constant(c.level, 96000, 48000);
        const AudioBuffer out =
            c.stage(in, 120, c.ceilingDb, c.thresholdDb, c.strength, c.lookaheadMs, c.releaseMs, nullptr);
        const size_t last = in.frames() - 1;
        EXPECT_NEAR(frameGain(in, out, last), c.expectedGain, c.tolerance);
        EXPECT_NEAR(out.samples[2 * last + 1], out.samples[2 * last], 1e-12);
    }
}

TEST(BassPeakControl, AnticipatoryNeverRaisesAndIsUnityAtThreshold)
{
    for (double levelDb : {-3.999, -3.0, -2.0, -1.0, 0.0, 3.0, 12.0}) {
        SCOPED_TRACE(levelDb);
        const AudioBuffer in = constant(dbToLinear(levelDb), 48000, 48000);
        const AudioBuffer out = anticipatoryBass(in, 120, -1, -4, 1, 8, 180, nullptr);
        // Checked over the whole run, so the smoothing may not overshoot above 1 on its way
        // either.
        for (size_t f = 0; f < in.frames(); f += 101)
            ASSERT_LE(frameGain(in, out, f), 1.0 + 1e-12);
        // The comparison is exact because both sides are the same literal. This level is 0.001 dB
        // over the threshold, where the curve must join unity gain without a step.
        if (levelDb == -3.999)
            EXPECT_NEAR(frameGain(in, out, in.frames() - 1), 1.0, 1e-6);
    }
}

TEST(BassPeakControl, ReductionShareCountsOnlyCuts)
{
    struct Case {
        BassStage stage;
        double level;
        double minShare, maxShare;
    };
    const Case cases[] = {
        {&smartBassLimiter, 1.0, 99.0, 100.0},   // cut to -1 dB on (nearly) every frame
        {&smartBassLimiter, 0.8, 0.0, 0.0},      // raised: gains above 1 do not count
        {&smartBassLimiter, 0.5, 0.0, 0.0},      // below threshold
        {&anticipatoryBass, 1.0, 99.0, 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Starts at a value that no share can have, so a stage that never writes its result fails
        // the lower bound.
        double share = -1;
        c.stage(constant(c.level, 48000, 48000), 120, -1, -3, 1, 6, 140, &share);
        EXPECT_GE(share, c.minShare);
        EXPECT_LE(share, c.maxShare);
    }
    double share = -1;
    AudioBuffer empty;
    empty.channels = 2;
    const AudioBuffer out = smartBassLimiter(empty, 120, -1, -3, 1, 6, 140, &share);
    // With no frames the share has to be 0, not the NaN of zero divided by zero, and it must be
    // written even on the early return.
    EXPECT_EQ(share, 0);
    EXPECT_TRUE(out.samples.empty());
}

TEST(BassPeakControl, QuietBassLeavesInputUnchanged)
{
    const AudioBuffer in = testsig::music(1.0, 44100);  // peaks near -1 dBFS, bass band well under 0 dB
    for (BassStage stage : {&smartBassLimiter, &anticipatoryBass}) {
        // The ceiling is 3 dB and the threshold 2 dB, above anything in the bass band. The gain
        // stays 1, and what is tested is that splitting the signal and adding it up again gives
        // the input back.
        const AudioBuffer out = stage(in, 120, 3, 2, 1, 6, 140, nullptr);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        for (size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_NEAR(out.samples[i], in.samples[i], 1e-12) << "sample " << i;
    }
}

TEST(BassPeakControl, StereoBassSharesOneGainPerFrame)
{
    AudioBuffer in = constant(1.0, 48000, 48000);
    for (size_t f = 0; f < in.frames(); ++f)
        in.samples[2 * f + 1] = 0.25;
    const AudioBuffer out = smartBassLimiter(in, 120, -1, -3, 1, 6, 140, nullptr);
    for (size_t f = 0; f < in.frames(); f += 97)
        ASSERT_NEAR(out.samples[2 * f + 1] / 0.25, out.samples[2 * f] / 1.0, 1e-9) << "frame " << f;
    EXPECT_NEAR(out.samples.back(), 0.25 * dbToLinear(-1), 1e-6);
}

TEST(BassPeakControl, ZeroLookaheadReachesTargetWithinOneFrame)
{
    const AudioBuffer in = constant(1.0, 4800, 48000);
    // With no lookahead the first frame has to be at its target already; a gain that started at 1
    // and glided down would fail.
    const AudioBuffer out = smartBassLimiter(in, 120, -1, -3, 1, 0, 140, nullptr);
    EXPECT_NEAR(frameGain(in, out, 0), dbToLinear(-1), 1e-6);
}

// ---------------------------------------------------------------------------------------------------------------
// Low sample rates

TEST(LimitersAtLowRates, OutputStaysFiniteAndUnderCeiling)
{
    for (int rate : {8000, 11025, 16000}) {
        SCOPED_TRACE(rate);
        AudioBuffer hot = testsig::music(1.0, rate);
        testsig::gainDb(hot, 9);
        const double bound = 0.97 * dbToLinear(-1) * (1 + 1e-12);
        // The first stage detects true peaks and is checked for finite output and length only. The
        // other two run on sample peaks and are held to the bound as well.
        const AudioBuffer outs[] = {
            limit(hot, -1, 120, 0.3, 4),
            limitBassProtect(hot, -1, 120, 0.3, 110, 170, 1),
            mbLimit(hot, -1, 120, 0.3, 110, 1),
        };
        for (const AudioBuffer& out : outs) {
            EXPECT_TRUE(allFinite(out));
            EXPECT_EQ(out.samples.size(), hot.samples.size());
        }
        EXPECT_LE(testsig::samplePeak(outs[1]), bound);
        EXPECT_LE(testsig::samplePeak(outs[2]), bound);
        EXPECT_TRUE(allFinite(smartBassLimiter(hot, 120, -1, -3, 1, 6, 140, nullptr)));
        EXPECT_TRUE(allFinite(anticipatoryBass(hot, 120, -1, -4, 1, 8, 180, nullptr)));
        // A split frequency at or above Nyquist still gives finite bands.
        AudioBuffer low, high;
        // The split frequency equals the sample rate, twice Nyquist, which a filter design has to
        // bring into range before it computes its coefficients.
        zeroPhaseSplit(hot, 4, rate, low, high);
        EXPECT_TRUE(allFinite(low));
        EXPECT_TRUE(allFinite(high));
    }
}
