/*
 * Times building a tonal profile from two tracks and then applying it to the shared mix. The
 * second timing depends on the first, because the profile it applies is the built one after a
 * round trip through JSON.
 */
#include "bench.h"

#include "profiles.h"

#include <cstdio>
#include <vector>

BENCH_GROUP(80, "profiles")
{
    const mastering::AudioBuffer& mix = bench::mix();
    volatile double sink = 0;

    // Two 4-minute references (the mix and a quieter copy).
    std::vector<mastering::AudioBuffer> refs = {mix, mix};
    for (double& v : refs[1].samples)
        v *= 0.5;
    mastering::BuiltProfile built;
    bench::report("buildTonalProfile, two 4-minute tracks", bench::medianSeconds(3, [&] {
                      built = mastering::buildTonalProfile({"a", "b"}, refs, "Bench");
                  }));
    // clear alone would keep the vector's capacity, hence the shrink.
    refs.clear();
    refs.shrink_to_fit();

    const mastering::Profile profile = mastering::profileFromJson(mastering::builtProfileToJson(built));
    bench::report("applyProfile, strength 0.5, 4-minute mix", bench::medianSeconds(3, [&] {
                      sink = sink + mastering::applyProfile(mix, profile, 0.5, false, -14, nullptr).samples[0];
                  }));
}
