// The diagnostic modes: A/B monitor probe, golden-file limiter comparison, timing of the high-quality
// chain, oversampling and FIR self-test, and the reference-match probe.
#include "app/HeadlessModes.h"
#include "app/HeadlessSupport.h"
#include "controller/PreviewPlayer.h"

#include "chain.h"
#include "fft.h"
#include "limiters.h"
#include "linear_eq.h"
#include "loudness.h"
#include "matching.h"
#include "resample.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Zolt::fixed;
using Zolt::streamFormat;

constexpr double kPi = 3.14159265358979323846;

// Takes the interleaved samples of all channels as one set, so a stereo file gives a single
// figure. The early return for an empty set avoids 0/0, which would print as NaN.
double rms(const std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (double v : samples)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Alias energy in dB of the band below 14 kHz of a 48 kHz signal's Hann-windowed spectrum.
double aliasEnergyDb(const std::vector<double>& x)
{
    // This rate must equal kToneRate in runHeadlessAudiophile, the caller: bin k is read as k *
    // 48000 / n Hz. For its 24000 samples a bin is 2 Hz wide, so the sum takes bins 0 to 6999 and
    // stops short of the 15 kHz tone at bin 7500.
    constexpr double kRate = 48000;
    constexpr double kAliasBandHz = 14000;
    // Clearing the lowest bit drops the last sample of an odd count, so the transform length is
    // even and n / 2 + 1 bins hold the whole spectrum. Under 4 samples the result is -200, the
    // same floor that 10 * log10(1e-20) gives for silence.
    const int n = static_cast<int>(x.size()) & ~1;
    if (n < 4)
        return -200;
    std::vector<double> windowed(static_cast<size_t>(n));
    // The window falls to zero at both ends, which keeps the strong tone above the band from
    // leaking down into it and hiding weak aliases.
    for (int i = 0; i < n; ++i)
        windowed[static_cast<size_t>(i)] = x[static_cast<size_t>(i)] * (0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1)));
    std::vector<double> re(static_cast<size_t>(n / 2 + 1)), im(re.size());
    mastering::realForwardFft(windowed.data(), n, re.data(), im.data());
    // The sum is not divided by n or by the window's gain, so the dB value has no absolute
    // meaning. Only differences between signals of the same length can be compared.
    double sum = 0;
    for (size_t k = 0; k < re.size() && static_cast<double>(k) * kRate / n < kAliasBandHz; ++k)
        sum += re[k] * re[k] + im[k] * im[k];
    return 10 * std::log10(sum + 1e-20);
}

}  // namespace

// Writes three values to out, which the caller must provide: low 20-200 Hz, mid 200-2000 Hz, high
// 2000-16000 Hz. The values are summed powers in dB with a floor of -120, meant for comparing one
// buffer with another.
void bandDb(const mastering::AudioBuffer& buffer, double* out)
{
    constexpr double kEdgesHz[] = {20, 200, 2000, 16000};
    // Must match the transform length behind avgSpectrum, since it turns a bin index into hertz.
    // At 44100 Hz a bin is about 10.77 Hz wide, so bin 18 (193.8 Hz) counts as low and bin 19
    // (204.6 Hz) as mid; another length would shift every band.
    constexpr double kSpectrumSize = 4096;
    // Set before the guard so that a buffer without one whole frame still leaves defined values,
    // equal to the 10 * log10(1e-12) that an empty band yields.
    out[0] = out[1] = out[2] = -120;
    if (buffer.channels < 1 || buffer.samples.size() < static_cast<size_t>(buffer.channels))
        return;
    const auto spectrum = mastering::avgSpectrum(buffer);
    double sums[3] = {0, 0, 0};
    for (size_t i = 0; i < spectrum.size(); ++i) {
        const double hz = static_cast<double>(i) * buffer.sampleRate / kSpectrumSize;
        // The bands include their lower edge and exclude their upper one, so a bin exactly at 200
        // Hz counts once, as mid. Bins below 20 Hz or from 16 kHz up fall in no band.
        for (int band = 0; band < 3; ++band)
            if (hz >= kEdgesHz[band] && hz < kEdgesHz[band + 1])
                sums[band] += spectrum[i] * spectrum[i];
    }
    for (int band = 0; band < 3; ++band)
        out[band] = 10 * std::log10(sums[band] + 1e-12);
}

// Masters the input, works out the level-matching gains, then runs the preview player's own mixer
// offline on the first block, so that the RMS figures show what each side of the A/B switch
// delivers.
int runHeadlessAb(const juce::StringArray& args)
{
    constexpr int kProbeFrames = 8192;
    constexpr double kIdenticalBelow = 1e-4;
    constexpr double kCrossfadeSeconds = 0.01;
    if (args.size() < 3) {
        std::cout << "usage: --abtest <in> <preset>\n";
        return Zolt::kUsageExit;
    }
    // The preset is settled before the file is read, so a wrong name ends the mode without the
    // cost of decoding.
    const auto preset = Zolt::presetOrSay(args[2]);
    if (!preset)
        return Zolt::kUsageExit;
    mastering::AudioBuffer source;
    const auto inFile = Zolt::fileFromArgument(args[1]);
    if (const auto exitCode = Zolt::readModeInput(inFile, source, {Zolt::readErrorLine(inFile)}))
        return *exitCode;
    const auto master = mastering::masterFull(source, *preset, nullptr, nullptr, {});

    const double sourceLufs = mastering::integratedLoudness(source);
    const double masterLufs = mastering::integratedLoudness(master);
    // The louder one is turned down to the quieter; unmeasurable loudness leaves both at unity.
    double gainSource = 1, gainMaster = 1;
    if (std::isfinite(sourceLufs) && std::isfinite(masterLufs)) {
        // Neither gain can exceed 1, so matching never pushes a side into clipping. With the
        // source at -18 LUFS and the master at -14, quieter is -18, gainSource is 1 and gainMaster
        // is 10^(-4/20), about 0.631.
        const double quieter = std::min(sourceLufs, masterLufs);
        gainSource = std::pow(10.0, (quieter - sourceLufs) / 20);
        gainMaster = std::pow(10.0, (quieter - masterLufs) / 20);
    }
    // Compared before the monitor gains are applied, so a pure level change made by the mastering
    // still counts as a difference.
    const double raw = Zolt::maxSampleDifference(master, source);

    std::cout << "ZOLT --abtest\n";
    std::cout << "  source frames " << source.frames() << "  master frames " << master.frames() << "\n";
    std::cout << "  LUFS  source " << fixed(sourceLufs, 2) << "   master " << fixed(masterLufs, 2) << "\n";
    std::cout << "  monitor gains gS " << fixed(gainSource, 3) << "  gM " << fixed(gainMaster, 3) << "\n";
    // RMS scales linearly with gain, so multiplying the result equals scaling every sample first.
    std::cout << "  A (source*gS) RMS " << fixed(rms(source.samples) * gainSource, 5) << "   B (master*gM) RMS "
              << fixed(rms(master.samples) * gainMaster, 5) << "\n";
    std::cout << "  raw max|master-source| = " << fixed(raw, 5)
              << (raw > kIdenticalBelow ? "  (master DIFFERS from source -> buffers OK)\n" : "  (IDENTICAL!)\n");

    const auto a = Zolt::toFloatChannels(source, 1);
    const auto b = Zolt::toFloatChannels(master, 1);
    // The shorter of the two bounds the mix, so neither buffer is read past its end.
    const long long length = std::min(a.getNumSamples(), b.getNumSamples());
    // The change of mix per frame for a 10 ms crossfade: at 44100 Hz it is 1/441, so going from 0
    // to 1 takes 441 frames.
    const auto step = static_cast<float>(1.0 / (source.sampleRate * kCrossfadeSeconds));
    const auto probe = [&](float gainA, float gainB, float target) {
        juce::AudioBuffer<float> out(2, kProbeFrames);
        // Starting at the target leaves no crossfade to run, so the block holds one side alone.
        // Position restarts at 0 in each call, which makes the probes independent and lets them
        // measure the same stretch of audio.
        float mix = target;
        long long position = 0;
        zolt::mixAbBlock(a, b, gainA, gainB, step, target, mix, position, length, out, 0, kProbeFrames);
        double sum = 0;
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < kProbeFrames; ++i)
                sum += static_cast<double>(out.getSample(c, i)) * out.getSample(c, i);
        return std::sqrt(sum / (2.0 * kProbeFrames));
    };
    const auto gS = static_cast<float>(gainSource);
    const auto gM = static_cast<float>(gainMaster);
    std::cout << "  mixer probe: A (target 0) RMS " << fixed(probe(gS, gM, 0), 5) << "   B (target 1) RMS "
              << fixed(probe(gS, gM, 1), 5) << "\n";
    // The first figure replaces gS with unity. When the source is the quieter side gS is already
    // 1, both calls get the same arguments and the two figures agree; otherwise the gap shows how
    // far matching turns the source down.
    std::cout << "  premaster probe: source@unity RMS " << fixed(probe(1.0f, gM, 0), 5)
              << "   (vs level-matched A RMS " << fixed(probe(gS, gM, 0), 5) << ")\n";
    return 0;
}

// Reports the differences without judging them: the exit code is 0 however large they are, and a
// failure code means only a missing argument or an unreadable file. Whoever runs it must read the
// figures.
int runHeadlessDiff(const juce::StringArray& args)
{
    // The golden files hold the limiter's output for one set of settings. Change any of these
    // values without rendering the files again and the differences measure the settings, not the
    // code.
    constexpr double kCeilingDb = -1;
    constexpr double kReleaseMs = 120;
    constexpr double kCharacter = 0.4;
    constexpr double kSplitHz = 110;
    constexpr double kBassReleaseMs = 170;
    constexpr int kTruePeakOversample = 4;
    if (args.size() < 2) {
        std::cout << "usage: --difftest <goldenDir>\n";
        return Zolt::kUsageExit;
    }
    const auto folder = Zolt::fileFromArgument(args[1]);
    // Golden files keep every channel.
    const auto readGolden = [&](const char* name, mastering::AudioBuffer& out) {
        Zolt::ModeInput golden {std::string("missing ") + name};
        golden.maxChannels = std::numeric_limits<int>::max();
        return Zolt::readModeInput(folder.getChildFile(name), out, golden);
    };
    mastering::AudioBuffer input, expectedLimit, expectedBassLimit;
    // The pairs hold pointers so that the loop fills the buffers declared above. The first file
    // that cannot be read ends the mode with its exit code.
    for (const auto& [name, buffer] : {std::pair {"test_input.wav", &input}, std::pair {"expected_limit.wav", &expectedLimit},
                                       std::pair {"expected_bass_limit.wav", &expectedBassLimit}})
        if (const auto exitCode = readGolden(name, *buffer))
            return *exitCode;

    const auto limited = mastering::limit(input, kCeilingDb, kReleaseMs, kCharacter, kTruePeakOversample);
    const auto bassLimited = mastering::limitBassProtect(input, kCeilingDb, kReleaseMs, kCharacter, kSplitHz,
                                                         kBassReleaseMs, kTruePeakOversample);
    // Twelve decimals keep rounding-sized differences visible: one of 1e-9 would print as zero
    // with six.
    std::cout << "ZOLT --difftest (base-rate limiter, O(N) windowed-min)\n";
    std::cout << "  limit()          vs expected_limit.wav      : max diff "
              << fixed(Zolt::maxSampleDifference(limited, expectedLimit), 12) << "\n";
    std::cout << "  limitBassProtect vs expected_bass_limit.wav : max diff "
              << fixed(Zolt::maxSampleDifference(bassLimited, expectedBassLimit), 12) << "\n";
    return 0;
}

int runHeadlessApTime(const juce::StringArray& args)
{
    if (args.size() < 3) {
        std::cout << "usage: --aptime <in> <preset>\n";
        return Zolt::kUsageExit;
    }
    const auto preset = Zolt::presetOrSay(args[2]);
    if (!preset)
        return Zolt::kUsageExit;
    // The seconds operand limits the read to the first part when it is at least one frame and shorter.
    const auto inFile = Zolt::fileFromArgument(args[1]);
    Zolt::ModeInput how {Zolt::readErrorLine(inFile)};
    // A missing operand gives 0.0, and so does text that is not a number. That is less than one
    // frame, so the whole track is read.
    how.firstSeconds = args.size() > 3 ? args[3].getDoubleValue() : 0.0;
    mastering::AudioBuffer input;
    if (const auto exitCode = Zolt::readModeInput(inFile, input, how))
        return *exitCode;
    const auto frames = input.frames();
    std::cout << "ZOLT --aptime : " << streamFormat(static_cast<double>(frames) / input.sampleRate) << " s track, "
              << input.channels << " ch @ " << streamFormat(input.sampleRate) << "\n";

    // These three fields override whatever the preset holds, so runs with different presets time
    // the same quality mode. Linear phase stays off here because its pass is timed separately
    // below.
    auto settings = *preset;
    settings.audiophile = true;
    settings.oversampling = 16;
    settings.linearPhase = false;

    using Clock = std::chrono::steady_clock;
    // The clock is read three times and nothing is printed until the last reading, so console
    // output stays out of the figures and the total is exactly the sum of the two stages.
    const auto t0 = Clock::now();
    auto tone = mastering::processTone(input, settings, nullptr, nullptr);
    const auto t1 = Clock::now();
    // The result is dropped because only the time matters. The tone buffer is given up here and
    // must not be used afterwards.
    mastering::limitToTarget(std::move(tone), settings);
    const auto t2 = Clock::now();
    std::cout << "  processTone (eq+mb+comp+stereo+SAT@16x) : " << streamFormat(elapsedMs(t0, t1)) << " ms\n";
    std::cout << "  limitToTarget (LIMITER@16x x convergence): " << streamFormat(elapsedMs(t1, t2)) << " ms\n";
    std::cout << "  --> full audiophile master              : " << streamFormat(elapsedMs(t0, t2)) << " ms\n";

    // Only the audiophile flag differs from the settings timed above; oversampling still holds 16.
    // This run goes through masterFull in one call, not through the two separate stages.
    auto baseline = settings;
    baseline.audiophile = false;
    const auto b0 = Clock::now();
    mastering::masterFull(input, baseline, nullptr, nullptr, {});
    const auto b1 = Clock::now();
    std::cout << "  baseline master (audiophile OFF)        : " << streamFormat(elapsedMs(b0, b1)) << " ms\n";

    auto linear = settings;
    linear.linearPhase = true;
    const auto l0 = Clock::now();
    mastering::eqLinearPhase(input, linear);
    const auto l1 = Clock::now();
    std::cout << "  linear-phase EQ pass (one pass, FFT)    : " << streamFormat(elapsedMs(l0, l1)) << " ms\n";
    return 0;
}

// Needs no input files: it synthesises its signals and checks alias reduction, FIR symmetry and
// the effect of the high-quality path on a full master.
int runHeadlessAudiophile(const juce::StringArray&)
{
    constexpr int kToneRate = 48000;
    constexpr int kToneSamples = 24000;
    // The tone lies above the 14 kHz limit of aliasEnergyDb and its harmonics lie higher still, so
    // whatever appears below that limit has folded down. At 48 kHz the third harmonic, 45 kHz,
    // lands on 3 kHz.
    constexpr double kToneHz = 15000;
    constexpr double kToneAmplitude = 0.9;
    constexpr double kDrive = 4;
    constexpr int kTaps = 2047;
    constexpr int kTwoToneRate = 44100;
    constexpr int kTwoToneFrames = 132300;

    mastering::AudioBuffer tone;
    tone.channels = 1;
    tone.sampleRate = kToneRate;
    tone.samples.resize(kToneSamples);
    for (int i = 0; i < kToneSamples; ++i)
        tone.samples[static_cast<size_t>(i)] = kToneAmplitude * std::sin(2 * kPi * kToneHz * i / kToneRate);
    std::cout << "ZOLT Audiophile  -  15 kHz tone through tanh saturation\n";

    const auto saturate = [](const mastering::AudioBuffer& in) {
        auto out = in;
        // Dividing by tanh(4), about 0.9993, maps an input of 1 back to 1. The curve is
        // odd-symmetric, so it adds odd harmonics only.
        const double norm = std::tanh(kDrive);
        for (double& v : out.samples)
            v = std::tanh(kDrive * v) / norm;
        return out;
    };
    double reference = 0;
    // Factor 1 must come first, because it sets the reference for the others. A higher factor
    // moves folding to higher, weaker harmonics: at 4x (192 kHz) the first to land below 14 kHz is
    // the 13th, 195 kHz, at 3 kHz, and at 16x (768 kHz) the 51st.
    for (int factor : {1, 4, 16}) {
        const double energy = aliasEnergyDb(mastering::oversampled(tone, factor, saturate).samples);
        if (factor == 1)
            reference = energy;
        std::cout << "  " << (factor < 10 ? " " : "") << factor << "x  alias energy " << fixed(energy, 1)
                  << " dB   (drop vs 1x " << fixed(reference - energy, 1) << " dB)\n";
    }

    // A +3 dB shelf, a gain of about 1.413, reached by a ramp between 0.27 and 0.3 of the
    // frequency range.
    const double shelf = std::pow(10.0, 3.0 / 20);
    const auto h = mastering::firwin2(kTaps, {0, 0.27, 0.3, 1.0}, {1, 1, shelf, shelf});
    // Mirror-image taps are what make the phase linear, so the largest mismatch between the two
    // halves is the measure. With 2047 taps the middle one, index 1023, is compared with itself.
    double asymmetry = 0;
    for (size_t i = 0; i < h.size(); ++i)
        asymmetry = std::max(asymmetry, std::abs(h[i] - h[h.size() - 1 - i]));
    std::cout << "  linear-phase FIR " << kTaps << " taps: max |h[i]-h[N-1-i]| = " << fixed(asymmetry, 12)
              << "  (symmetric)\n";

    mastering::AudioBuffer twoTone;
    twoTone.channels = 2;
    twoTone.sampleRate = kTwoToneRate;
    twoTone.samples.resize(2 * static_cast<size_t>(kTwoToneFrames));
    for (int i = 0; i < kTwoToneFrames; ++i) {
        const double t = static_cast<double>(i) / kTwoToneRate;
        const double left = 0.5 * std::sin(2 * kPi * 220 * t) + 0.3 * std::sin(2 * kPi * 9000 * t);
        twoTone.samples[2 * static_cast<size_t>(i)] = left;
        // Slightly quieter than the left, so the side signal (half of left minus right) is 1 % of
        // the left and the stereo stages get something other than pure mono.
        twoTone.samples[2 * static_cast<size_t>(i) + 1] = 0.98 * left;
    }
    auto settings = mastering::presetByName("streaming");
    // Must run before the fields below are changed: both masters use the same settings object, so
    // those three fields are the only difference between them.
    const auto off = mastering::masterFull(twoTone, settings, nullptr, nullptr, {});
    settings.audiophile = true;
    settings.oversampling = 16;
    settings.linearPhase = true;
    const auto on = mastering::masterFull(twoTone, settings, nullptr, nullptr, {});
    std::cout << "  full master OFF vs ON(16x+linphase): max sample diff = "
              << fixed(Zolt::maxSampleDifference(on, off), 6) << "   (OFF path unchanged; ON re-prints)\n";
    return 0;
}

int runHeadlessRefLib(const juce::StringArray& args)
{
    if (args.size() < 4) {
        std::cout << "usage: --reflib <in> <preset> <ref>\n";
        return Zolt::kUsageExit;
    }
    const auto preset = Zolt::presetOrSay(args[2]);
    if (!preset)
        return Zolt::kUsageExit;
    mastering::AudioBuffer input, reference;
    // Pairs each argument's position with its buffer; position 2 is the preset, already settled
    // above.
    for (const auto& [argument, buffer] : {std::pair {1, &input}, std::pair {3, &reference}}) {
        const auto file = Zolt::fileFromArgument(args[argument]);
        if (const auto exitCode = Zolt::readModeInput(file, *buffer, {Zolt::readErrorLine(file)}))
            return *exitCode;
    }
    const auto master = mastering::masterFull(input, *preset, nullptr, nullptr, {});
    const double masterLufs = mastering::integratedLoudness(master);
    const double referenceLufs = mastering::integratedLoudness(reference);
    // Unmeasurable loudness on either side leaves the reference at unity.
    const double gainDb = std::isfinite(masterLufs) && std::isfinite(referenceLufs) ? masterLufs - referenceLufs : 0.0;
    auto matched = reference;
    // Only the reference is moved, so unlike in runHeadlessAb the gain may exceed 1. A master at
    // -14 LUFS and a reference at -10 give -4 dB, a factor of about 0.631; swapped, they give +4
    // dB and 1.585.
    const double gain = std::pow(10.0, gainDb / 20);
    for (double& v : matched.samples)
        v *= gain;
    // Measured again instead of computed, so the printed delta checks the gain: it should be close
    // to 0.
    const double matchedLufs = mastering::integratedLoudness(matched);

    // The bands are taken from the matched reference, so the deltas show tonal balance, not
    // loudness. A positive value means the master has more energy in that band: 20 dB against 18.5
    // prints 1.5.
    double m[3], r[3];
    bandDb(master, m);
    bandDb(matched, r);
    std::cout << "ZOLT reference-library\n";
    std::cout << "  master LUFS " << fixed(masterLufs, 2) << "  ref LUFS " << fixed(referenceLufs, 2)
              << "  -> match gain " << fixed(gainDb, 2) << " dB (applied to ref)\n";
    std::cout << "  matched ref LUFS = " << fixed(matchedLufs, 2) << "   (delta vs master "
              << fixed(matchedLufs - masterLufs, 3) << ")\n";
    std::cout << "  tonal delta  low " << fixed(m[0] - r[0], 1) << "  mid " << fixed(m[1] - r[1], 1) << "  high "
              << fixed(m[2] - r[2], 1) << " dB\n";
    return 0;
}
