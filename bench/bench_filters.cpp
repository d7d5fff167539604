/*
 * Times a single biquad section on the interleaved stereo mix and a zero-phase filter on one
 * channel of it. Filter design and channel extraction happen before the clocks start.
 */
#include "bench.h"
#include "filters.h"

#include <vector>

BENCH_GROUP(10, "filters")
{
    const mastering::AudioBuffer& mix = bench::mix();

    const mastering::BiquadCoeffs shelf = mastering::designBiquad(mastering::HighShelf, mix.sampleRate, 10000, 2, 0.707);
    mastering::AudioBuffer work = mix;
    // No fresh copy is made between runs, so copying stays out of the time.
    bench::report("applyBiquad, one section, 4 min stereo", bench::medianSeconds(5, [&] { applyBiquad(work, shelf); }));

    std::vector<double> left(mix.frames());
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = mix.samples[2 * i];
    std::vector<double> b, a;
    // The cutoff is given as a fraction of half the sample rate: 120 / 22050 is about 0.0054.
    mastering::butterLowpassBA(4, 120.0 / (0.5 * mix.sampleRate), b, a);
    bench::report("filtfilt, order 4, 4 min mono", bench::medianSeconds(5, [&] { mastering::filtfilt(b, a, left); }));
}
