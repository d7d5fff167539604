// Base layer: loudness, true peak, resampling and the FFT on the 4-minute mix, and ffmpeg's R128 meter.
#include "bench.h"

#include "fft.h"
#include "loudness.h"
#include "resample.h"

#include <cstdio>
#include <vector>

BENCH_GROUP(10, "base")
{
    constexpr int kRuns = 5;
    constexpr double kIntegratedTarget = 0.25;
    constexpr double kTruePeakTarget = 0.3;
    constexpr double kFfmpegRatioTarget = 0.5;
    const auto& mix = bench::mix();

    const double integrated = bench::medianSeconds(kRuns, [&] { mastering::integratedLoudness(mix); });
    bench::report("integratedLoudness (4 min stereo)", integrated, kIntegratedTarget);
    const double truePeak = bench::medianSeconds(kRuns, [&] { mastering::truePeakDb(mix); });
    bench::report("truePeakDb (4 min stereo)", truePeak, kTruePeakTarget);
    const double shortTerm = bench::medianSeconds(kRuns, [&] { mastering::shortTermLufs(mix, 1.0); });
    bench::report("shortTermLufs, 1 s hop (4 min stereo)", shortTerm);

    mastering::AudioBuffer left;
    // Takes the first channel of the interleaved samples. The step of 2 relies on the mix being
    // stereo, as bench::mix() builds it.
    left.channels = 1;
    left.sampleRate = mix.sampleRate;
    left.samples.resize(mix.frames());
    for (size_t i = 0; i < left.samples.size(); ++i)
        left.samples[i] = mix.samples[i * 2];
    for (int up : {4, 16}) {
        const double t = bench::medianSeconds(3, [&] { mastering::resamplePoly(left, up, 1); });
        bench::report("resamplePoly by " + std::to_string(up) + " (4 min, one channel)", t);
    }

    constexpr int kFftSize = 4096;
    constexpr int kFftRepeats = 1000;
    // A real transform of 4096 points has 4096 / 2 + 1 = 2049 distinct bins, hence the size of re
    // and im.
    std::vector<double> in(left.samples.begin(), left.samples.begin() + kFftSize), re(kFftSize / 2 + 1),
        im(kFftSize / 2 + 1), out(kFftSize);
    // One pair is too short to time well, so each run does 1000. A run of 0.02 s then prints as
    // 0.02 / 1000 * 1e6 = 20 us per pair.
    const double fft = bench::medianSeconds(kRuns, [&] {
        for (int r = 0; r < kFftRepeats; ++r) {
            mastering::realForwardFft(in.data(), kFftSize, re.data(), im.data());
            mastering::realInverseFft(re.data(), im.data(), kFftSize, out.data());
        }
    });
    bench::figure("FFT forward + inverse, 4096 points", fft / kFftRepeats * 1e6, "us");

    // The WAV is written here on first use, outside the timed calls.
    const std::string wav = bench::mixWavPath();
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-i",   wav, "-af", "ebur128=peak=true",
                                             "-f",     "null",     "-"};
    // An uncounted first run shows whether ffmpeg can be started and exits with 0; a negative time
    // means it did not.
    if (bench::timeCommand(ffmpeg) < 0) {
        std::printf("ffmpeg -af ebur128=peak=true: not available\n");
    } else {
        const double ffmpegTime = bench::medianSeconds(3, [&] { bench::timeCommand(ffmpeg); });
        // The two medians are added because this ffmpeg filter measures loudness and true peak in
        // one run. The ffmpeg time also holds process start and reading the WAV. With 0.2 s + 0.25
        // s against 1 s the ratio is 0.45, inside the 0.5 target.
        bench::report("integratedLoudness + truePeakDb", integrated + truePeak);
        bench::report("ffmpeg -af ebur128=peak=true (4 min stereo WAV)", ffmpegTime);
        bench::figure("integrated + true peak / ffmpeg", (integrated + truePeak) / ffmpegTime, "x",
                      kFfmpegRatioTarget);
    }
}
