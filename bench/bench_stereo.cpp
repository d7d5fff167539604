/*
 * Times the stereo analysis and then the stereo processing with the streaming preset on the shared
 * mix. The meter JSON printed between them describes the last analysis run.
 */
#include "bench.h"

#include "stereo.h"

#include <cstdio>

BENCH_GROUP(40, "stereo")
{
    const mastering::AudioBuffer& mix = bench::mix();
    mastering::StereoField field;
    const double analyze = bench::medianSeconds(3, [&] { field = mastering::analyzeStereo(mix, 120, 2500); });
    bench::report("analyzeStereo", analyze);
    std::printf("  %s\n", mastering::stereoMeterJson(field).c_str());

    const mastering::MasterSettings settings = mastering::presetByName("streaming");
    const double width = bench::medianSeconds(3, [&] { (void)mastering::stereo(mix, settings); });
    bench::report("stereo (streaming preset)", width);
}
