// Command line: the whole headless master process on the 4-minute mix against ffmpeg's loudness normaliser.
#include "bench.h"

#include "chain.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

BENCH_GROUP(95, "cli")
{
    constexpr int kRuns = 3;
    constexpr double kFfmpegRatioTarget = 0.5;

    // The application is built beside the benchmark: build/bench/zolt_bench and build/app/ZOLT.
    std::error_code ec;
    // The link leads to the running executable, so the lookup does not depend on the current
    // folder. It exists on Linux; when reading fails, ec is set and the group is skipped below.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // For /src/build/bench/zolt_bench the parent is /src/build/bench, and the normalised result is
    // /src/build/app/ZOLT.
    const auto zolt = (self.parent_path() / ".." / "app" / "ZOLT").lexically_normal();
    if (ec || !std::filesystem::exists(zolt)) {
        std::printf("ZOLT --master: skipped, no executable at %s (build without ZOLT_ENGINE_ONLY)\n",
                    zolt.string().c_str());
        return;
    }

    const std::string wav = bench::mixWavPath();
    const std::vector<std::string> master = {zolt.string(), "--master", wav, "streaming", "Mid"};
    // The -y lets each repeat replace out.wav; with -nostdin and no -y, ffmpeg would stop at the
    // existing file.
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-y", "-i", wav, "-af", "loudnorm=I=-11:TP=-1",
                                             bench::workDir() + "/out.wav"};
    // An uncounted trial run. Every later figure needs this time, so a failure ends the group.
    if (bench::timeCommand(master) < 0) {
        std::printf("ZOLT --master mix.wav streaming Mid: failed\n");
        return;
    }
    const double masterTime = bench::medianSeconds(kRuns, [&] { bench::timeCommand(master); });
    bench::report("ZOLT --master mix.wav streaming Mid (whole process)", masterTime);

    // The same render in this process: what the mode adds is reading, measuring and writing.
    auto settings = mastering::presetByName("streaming");
    // Matches the I=-11 given to ffmpeg's loudnorm.
    settings.targetLufs = -11;
    settings.width = 0.5;
    const auto& mix = bench::mix();
    const auto render = bench::inChild(1, [&] { mastering::masterFull(mix, settings, nullptr, nullptr, {}); });
    // A failed child reports -1, which would turn the subtraction into a sum. With 12 s for the
    // process and 9 s for the render, the second line prints 3 s.
    if (render.seconds > 0) {
        bench::report("masterFull alone, same settings (in a child)", render.seconds);
        bench::report("whole process minus masterFull (measuring overlaps both)", masterTime - render.seconds);
    }

    if (bench::timeCommand(ffmpeg) < 0) {
        std::printf("ffmpeg -af loudnorm: not available\n");
        return;
    }
    const double ffmpegTime = bench::medianSeconds(kRuns, [&] { bench::timeCommand(ffmpeg); });
    bench::report("ffmpeg -af loudnorm=I=-11:TP=-1 (whole process)", ffmpegTime);
    // Both sides are whole processes that read the same WAV, so start-up and file access count for
    // each. 6 s against 12 s gives 0.5, just on target.
    bench::figure("ZOLT --master / ffmpeg loudnorm", masterTime / ffmpegTime, "x", kFfmpegRatioTarget);
}
