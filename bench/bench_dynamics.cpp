/*
 * Times three dynamics stages, each fed the untouched mix and its result dropped, so the figures
 * are independent costs and not those of a chain. The first two have time limits; the last prints
 * its time alone.
 */
#include "bench.h"

#include "dynamics.h"
#include "tone.h"

BENCH_GROUP(20, "dynamics")
{
    using namespace mastering;
    const AudioBuffer& mix = bench::mix();

    const DeboomParams albumBoom{230, 1.2, 150, 350, 1.0, 15, 140, 75, 6, 128};
    bench::report("deboom (album Tame Boom, amount 1)",
                  bench::medianSeconds(3, [&] { deboom(mix, albumBoom, nullptr); }), 0.3);

    bench::report("multibandDynamics (default bands, amount 1)",
                  bench::medianSeconds(3, [&] { multibandDynamics(mix, defaultBands(), 1.0, nullptr); }), 1.5);

    const MasterSettings streaming = presetByName("streaming");
    bench::report("compress (streaming preset)", bench::medianSeconds(3, [&] { compress(mix, streaming); }));
}
