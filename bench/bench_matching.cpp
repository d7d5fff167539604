/*
 * Times spectrum averaging, resonance detection, automatic dynamics and reference matching on the
 * shared mix, as the median of three runs each. Results leave the timed lambdas through captured
 * counters, and two of those are compared with the expected sizes at the end.
 */
#include "bench.h"

#include "matching.h"
#include "repair.h"

#include <cstdio>

BENCH_GROUP(50, "matching")
{
    const auto& mix = bench::mix();
    constexpr double kDefaultIntensity = 0.35;

    size_t bins = 0;
    bench::report("avgSpectrum, 4-min stereo mix",
                  bench::medianSeconds(3, [&] { bins = mastering::avgSpectrum(mix).size(); }));

    size_t found = 0;
    bench::report("detectResonances (4, 3 dB, 90 Hz)",
                  bench::medianSeconds(3, [&] { found = mastering::detectResonances(mix, 4, 3.0, 90.0).size(); }));
    bench::figure("resonances found in the mix", static_cast<double>(found), "");

    size_t frames = 0;
    bench::report("autoDynamics, intensity 0.35", bench::medianSeconds(3, [&] {
                      frames = mastering::autoDynamics(mix, kDefaultIntensity, nullptr).frames();
                  }));

    bench::report("matchReference, the mix as its own reference",
                  bench::medianSeconds(3, [&] { frames = mastering::matchReference(mix, mix).frames(); }));
    // By now frames holds the matchReference count, which replaced the one from autoDynamics.
    if (bins != 2049 || frames != mix.frames())
        std::printf("unexpected result size\n");
}
