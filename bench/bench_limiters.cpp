/*
 * Times the limiter stages one by one on the same unprocessed mix, after a plain copy of it that
 * serves as the baseline. Each timed call builds its result, reads one sample and frees the buffer
 * again, so allocation and release are part of every figure. If the copy takes 0.05 s and a
 * limiter 0.35 s, about 0.30 s is the limiter's own work.
 */
#include "bench.h"

#include "limiter_core.h"
#include "limiters.h"


BENCH_GROUP(30, "limiters")
{
    const mastering::AudioBuffer& x = bench::mix();
    const mastering::MasterSettings s;
    // The volatile sum makes each result used, so that the compiler cannot remove the call or the
    // copy.
    volatile double sink = 0;

    // What returning a new buffer of the mix's size costs by itself (fresh pages), the floor under every stage.
    bench::report("copy of the mix (fresh-memory floor)", bench::medianSeconds(3, [&] {
                      mastering::AudioBuffer copy = x;
                      sink = sink + copy.samples[0];
                  }));

    bench::report("limit, true peak (ceiling -1, release 120, char 0.3)", bench::medianSeconds(3, [&] {
                      sink = sink + mastering::limit(x, -1, 120, 0.3, 4).samples[0];
                  }),
                  0.5);
    bench::report("limit, sample peak", bench::medianSeconds(3, [&] {
                      // Only the last argument differs from the case above, 1 in place of 4, so
                      // the gap between the two times is the price of true-peak detection.
                      sink = sink + mastering::limit(x, -1, 120, 0.3, 1).samples[0];
                  }));
    bench::report("limitCore, default settings, true peak", bench::medianSeconds(3, [&] {
                      sink = sink + mastering::limitCore(x, s, 4).samples[0];
                  }));
    bench::report("smartBassLimiter, default settings", bench::medianSeconds(3, [&] {
                      sink = sink + mastering::smartBassLimiter(x, s.bassSplitHz, s.ceilingDbtp,
                                                                s.smartBassThresholdDb, s.smartBassStrength,
                                                                s.smartBassLookaheadMs, s.smartBassReleaseMs,
                                                                nullptr)
                                        .samples[0];
                  }));
    bench::report("anticipatoryBass, default settings", bench::medianSeconds(3, [&] {
                      sink = sink + mastering::anticipatoryBass(x, s.bassSplitHz, s.ceilingDbtp,
                                                                s.anticipatoryThresholdDb, s.anticipatoryStrength,
                                                                s.anticipatoryLookaheadMs,
                                                                s.anticipatoryReleaseMs, nullptr)
                                        .samples[0];
                  }));
}
