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

#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ChildRun {
    double seconds = -1;
    double peakMb = -1;
};

// Runs fn in a forked child and returns its median time over `runs` calls and the child's peak RSS.
ChildRun inChild(int runs, const std::function<void()>& fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        close(fds[0]);
        const double t = bench::medianSeconds(runs, fn);
        const ssize_t written = write(fds[1], &t, sizeof t);
        _exit(written == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    close(fds[1]);
    ChildRun run;
    double t = -1;
    if (read(fds[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t))
        run.seconds = t;
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.peakMb = usage.ru_maxrss / 1024.0;
    else
        run.seconds = -1;
    return run;
}

void reportChild(const std::string& name, const ChildRun& run, double targetSeconds, double targetMb)
{
    if (run.seconds < 0) {
        std::printf("%s: the child failed\n", name.c_str());
        return;
    }
    bench::report(name, run.seconds, targetSeconds);
    bench::figure(name + ", peak RSS of its child", run.peakMb, "MB", targetMb);
}

}  // namespace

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
    const ChildRun versions = inChild(1, [&] { exportTargets(mix, streaming, names, nullptr, 1.0, true, 1.5, true); });
    reportChild("exportTargets streaming, club, vinyl", versions, full.seconds > 0 ? kExportShare * full.seconds : 0,
                0);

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
