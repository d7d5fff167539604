/*
 * Times the check of a finished master with and without its source mix, then the repair pass and
 * the JSON report of the mix. All check and repair cases share one master, prepared before any
 * clock starts. The reports are kept outside the timed calls so that their text can be printed
 * afterwards.
 */
#include "bench.h"

#include "check.h"
#include "limiters.h"
#include "reports.h"
#include "signals.h"

#include <cstdio>

BENCH_GROUP(75, "check")
{
    constexpr double kCheckTarget = 1.5;
    constexpr double kRaiseDb = 4;

    const mastering::AudioBuffer& mix = bench::mix();
    // Stand-in master: the mix raised by a few dB and limited to the default ceiling.
    const mastering::MasterSettings settings;
    // The shared mix is const and serves every group, so the gain goes on a copy.
    mastering::AudioBuffer raised = mix;
    testsig::gainDb(raised, kRaiseDb);
    const mastering::AudioBuffer master = mastering::limit(raised, settings.ceilingDbtp, 3, 0, 4);

    mastering::QcReport report;
    bench::report("masterCheck with source (4 min stereo master)", bench::medianSeconds(3, [&] {
                      report = mastering::masterCheck(master, &mix, settings);
                  }),
                  kCheckTarget);
    // Printed now because the next case overwrites the report.
    std::printf("  %s\n", mastering::masterCheckJson(report).c_str());
    bench::report("masterCheck without source", bench::medianSeconds(3, [&] {
                      report = mastering::masterCheck(master, nullptr, settings);
                  }));
    bench::report("masterCheckFix (every repair asked)", bench::medianSeconds(3, [&] {
                      // A fresh copy lets each run start from the unrepaired master; its cost is
                      // part of the measured time.
                      mastering::AudioBuffer copy = master;
                      mastering::QcReport askAll;
                      askAll.gates = {{"true_peak", 2, 0, ""}, {"dc", 1, 0, ""}, {"harsh", 2, 4, ""}};
                      mastering::masterCheckFix(copy, askAll, settings);
                  }));

    std::string text;
    bench::report("mixReportJson (4 min stereo mix)", bench::medianSeconds(3, [&] {
                      text = mastering::mixReportJson(mix);
                  }));
    std::printf("  %.300s...\n", text.c_str());
}
