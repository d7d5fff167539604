// Master chain on the 4-minute mix: masterFull in its three modes, the destination versions, the linear-phase
// EQ, and ffmpeg's loudness normaliser on the same mix for comparison.
//
// The memory-bound renders run in a forked child each; the figure printed for them is that child's own peak
// resident memory (ru_maxrss from wait4, which includes the mix the child inherits), not the accumulated peak
// of the benchmark process.
#include "bench.h"

#include "chain.h"
#include "linear_eq.h"
#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using bench::ChildRun;
using bench::inChild;
using bench::reportChild;

BENCH_GROUP(60, "chain")
{
    using namespace mastering;
    constexpr double kStreamingTarget = 5;
    constexpr double kStreamingMemoryMb = 1.5 * 1024;
    constexpr double kClubTarget = 10;
    constexpr double kHighQualityTarget = 120;
    constexpr double kHighQualityMemoryMb = 8 * 1024;
    constexpr double kFfmpegRatioTarget = 1.0;
    constexpr double kExportShare = 3;
    const AudioBuffer& mix = bench::mix();

    MasterSettings streaming = presetByName("streaming");
    streaming.targetLufs = -11;
    const ChildRun full = inChild(3, [&] { masterFull(mix, streaming, nullptr, nullptr, {}); });
    reportChild("masterFull streaming -11 LUFS", full, kStreamingTarget, kStreamingMemoryMb);

    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-i", bench::mixWavPath(), "-af",
                                             "loudnorm=I=-11:TP=-1", "-f", "null", "-"};
    if (bench::timeCommand(ffmpeg) < 0) {
        std::printf("ffmpeg -af loudnorm: not available\n");
    } else {
        const double ffmpegTime = bench::medianSeconds(3, [&] { bench::timeCommand(ffmpeg); });
        bench::report("ffmpeg -af loudnorm=I=-11:TP=-1 (4 min stereo WAV)", ffmpegTime);
        if (full.seconds > 0)
            bench::figure("masterFull streaming / ffmpeg loudnorm", full.seconds / ffmpegTime, "x",
                          kFfmpegRatioTarget);
    }

    MasterSettings club = presetByName("club");
    club.targetLufs = -9;
    club.loudAuto = true;
    const ChildRun loud = inChild(3, [&] { masterFull(mix, club, nullptr, nullptr, {}); });
    reportChild("masterFull club -9 LUFS, loudAuto (clip shave 16x)", loud, kClubTarget, 0);

    const std::vector<std::string> names = {"streaming", "club", "vinyl"};
    auto versions = [&] { exportTargets(mix, streaming, names, nullptr, 1.0, true, 1.5, true); };
    reportChild("exportTargets streaming, club, vinyl", inChild(3, versions), 0, 0);
    // The versions against masterFull, timed in turns in one child after a first run of each, so that a change
    // in the machine's speed between two separate measurements cannot decide the ratio.
    const double share = bench::valueInChild([&] {
        constexpr int kTurns = 3;
        std::vector<double> single, versionSet;
        for (int turn = 0; turn <= kTurns; ++turn) {
            const double s1 = bench::medianSeconds(1, [&] { masterFull(mix, streaming, nullptr, nullptr, {}); });
            const double s3 = bench::medianSeconds(1, versions);
            if (turn > 0) {
                single.push_back(s1);
                versionSet.push_back(s3);
            }
        }
        std::sort(single.begin(), single.end());
        std::sort(versionSet.begin(), versionSet.end());
        return versionSet[kTurns / 2] / single[kTurns / 2];
    });
    if (share > 0)
        bench::figure("exportTargets / masterFull, timed in turns", share, "x", kExportShare);

    const double linear = bench::medianSeconds(3, [&] { eqLinearPhase(mix, streaming); });
    bench::report("eqLinearPhase (streaming settings)", linear);

    MasterSettings hq = streaming;
    hq.audiophile = true;
    hq.oversampling = 16;
    hq.linearPhase = true;
    const ChildRun audiophile = inChild(1, [&] { masterFull(mix, hq, nullptr, nullptr, {}); });
    reportChild("masterFull streaming high quality (16x, linear phase)", audiophile, kHighQualityTarget,
                kHighQualityMemoryMb);
}
