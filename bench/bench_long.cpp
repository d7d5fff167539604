// Long tracks: the headless master of a 60-minute mix against ffmpeg's loudness normaliser, and the high-quality
// render of the 4-minute and a 10-minute mix. Memory figures are peak resident memory of the process (the
// command, or the forked child that renders, which includes the mix it inherits).
#include "bench.h"

#include "chain.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The high-quality part of `ZOLT --aptime` (its "full audiophile master" line): tone stages and loudness
// targeting with 16x oversampling, minimum-phase EQ.
void highQualityMaster(const mastering::AudioBuffer& track)
{
    auto settings = mastering::presetByName("streaming");
    settings.audiophile = true;
    settings.oversampling = 16;
    settings.linearPhase = false;
    mastering::limitToTarget(mastering::processTone(track, settings, nullptr, nullptr), settings);
}

}  // namespace

BENCH_GROUP(97, "long")
{
    constexpr double kLongMinutes = 60;
    constexpr double kLongMemoryMb = 8 * 1024;
    constexpr double kLongFfmpegRatio = 0.6;
    constexpr double kHighQualitySeconds = 20;
    constexpr double kHighQualityMemoryMb = 2 * 1024;
    constexpr double kHighQuality10MemoryMb = 3 * 1024;

    const bench::ChildRun four = bench::inChild(1, [] { highQualityMaster(bench::mix()); });
    bench::reportChild("high quality, 4-minute mix (tone + limitToTarget, 16x)", four, kHighQualitySeconds,
                       kHighQualityMemoryMb);
    const bench::ChildRun ten = bench::inChild(1, [] { highQualityMaster(bench::longMix(10)); });
    bench::reportChild("high quality, 10-minute mix (tone + limitToTarget, 16x)", ten, 0, kHighQuality10MemoryMb);

    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto zolt = (self.parent_path() / ".." / "app" / "ZOLT").lexically_normal();
    if (ec || !std::filesystem::exists(zolt)) {
        std::printf("ZOLT --master (60 min): skipped, no executable at %s\n", zolt.string().c_str());
        return;
    }
    const std::string wav = bench::longMixWavPath(kLongMinutes);
    double masterMb = -1;
    const double masterTime = bench::timeCommand({zolt.string(), "--master", wav, "streaming", "Mid",
                                                  bench::workDir()},
                                                 &masterMb);
    if (masterTime < 0) {
        std::printf("ZOLT --master mix-60min.wav streaming Mid: failed\n");
        return;
    }
    bench::report("ZOLT --master 60-minute mix streaming Mid (whole process)", masterTime);
    bench::figure("  its peak resident memory", masterMb, "MB", kLongMemoryMb);

    double ffmpegMb = -1;
    const double ffmpegTime = bench::timeCommand(
        {"ffmpeg", "-nostdin", "-y", "-i", wav, "-af", "loudnorm=I=-11:TP=-1", bench::workDir() + "/long-out.wav"},
        &ffmpegMb);
    if (ffmpegTime < 0) {
        std::printf("ffmpeg -af loudnorm: not available\n");
        return;
    }
    bench::report("ffmpeg -af loudnorm=I=-11:TP=-1, 60-minute mix (whole process)", ffmpegTime);
    bench::figure("  its peak resident memory", ffmpegMb, "MB");
    bench::figure("ZOLT --master / ffmpeg loudnorm, 60-minute mix", masterTime / ffmpegTime, "x", kLongFfmpegRatio);
}
