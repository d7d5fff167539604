/*
 * Times the mix analysis and the loudness suggestion, each against a limit. The last run's result
 * is kept and printed below its time, so a change in speed can be read beside any change in the
 * findings.
 */
#include "bench.h"

#include "listen.h"
#include "suggest.h"

#include <cstdio>

BENCH_GROUP(70, "listen")
{
    const mastering::AudioBuffer& mix = bench::mix();
    mastering::ListenResult result;
    const double listen = bench::medianSeconds(3, [&] { result = mastering::listen(mix); });
    bench::report("listen", listen, 2.0);
    std::printf("  %zu findings, bass excess %.1f dB, crest %.1f dB, tilt %.1f dB\n", result.issues.size(),
                result.bassExcessDb, result.crestDb, result.tiltDb);

    std::string json;
    const double smart = bench::medianSeconds(3, [&] { json = mastering::smartLoudnessJson(mix); });
    bench::report("smartLoudnessJson", smart, 0.5);
    std::printf("  %s\n", json.c_str());
}
