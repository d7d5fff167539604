#include "cancel.h"

#include "chain.h"
#include "check.h"
#include "dynamics.h"
#include "filters.h"
#include "limiter_core.h"
#include "listen.h"
#include "repair.h"
#include "signals.h"
#include "targets.h"
#include "tone.h"
#include "workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mastering;

namespace {

constexpr int kRate = 44100;

// A stop test that says stop from its `after`-th call on, counting every call.
struct CountingStop {
    explicit CountingStop(long after) : after(after) {}
    long after;
    std::atomic<long> calls {0};
    StopFn fn = [this] { return ++calls > after; };
};

// The text of what `work` threw, or "" when it returned.
std::string thrownBy(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace

// Long engine work polls the stop test bound to its thread, also between and inside its stages, and ends with
// "canceled"; a test that never says stop leaves the result exactly as without one.
TEST(Cancel, LongWorkStopsAtTheBoundStopTestAndIsUnchangedWithoutAStop)
{
    const AudioBuffer source = testsig::music(3.0, kRate);
    const MasterSettings settings = presetByName("streaming");
    const std::vector<std::pair<const char*, std::function<std::vector<double>()>>> cases = {
        {"masterFull", [&] { return masterFull(source, settings, nullptr, nullptr, {}).samples; }},
        {"exportTargets",
         [&] { return exportTargets(source, settings, {"club"}, nullptr, 1.0, false, 1.5, true).front().audio.samples; }},
        {"listen",
         [&] {
             const auto r = listen(source);
             return std::vector<double> {r.sourceLufs, r.crestDb, r.harshDb, r.tiltDb, r.correlation};
         }},
        {"multibandDynamics",
         [&] { return multibandDynamics(source, defaultBands(), 0.6, nullptr).samples; }},
        {"masterCheck",
         [&] {
             const QcReport r = masterCheck(source, &source, settings);
             return std::vector<double> {r.lufs, r.truePeakDb, r.correlation, r.crestDb};
         }},
        {"zeroPhaseSplit",
         [&] {
             AudioBuffer low, high;
             zeroPhaseSplit(source, 4, 120.0, low, high);
             return high.samples;
         }},
        {"compress", [&] { return compress(source, settings).samples; }},
        {"applyBiquad",
         [&] {
             AudioBuffer x = source;
             applyBiquad(x, designButter2(true, kRate, 300.0));
             return x.samples;
         }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        const auto plain = run();

        CountingStop never(1L << 40);
        std::vector<double> watched;
        {
            const CancelScope scope(&never.fn);
            watched = run();
        }
        EXPECT_EQ(watched, plain);
        const long checks = never.calls.load();
        EXPECT_GT(checks, 1);

        // Stopped at its first check and half-way through its checks alike.
        for (const long after : {0L, checks / 2}) {
            CountingStop stop(after);
            const CancelScope scope(&stop.fn);
            EXPECT_EQ(thrownBy([&] { run(); }), "canceled") << "after " << after;
        }
    }
    // Outside the scope nothing is bound any more.
    EXPECT_EQ(boundStop(), nullptr);
    EXPECT_NO_THROW(checkCancel());
}

TEST(Cancel, ParallelWorkersInheritTheStopTestAndScopesNest)
{
    CountingStop never(1L << 40);
    std::atomic<int> bound {0};
    {
        const CancelScope scope(&never.fn);
        parallelFor(8, 4, [&](size_t, size_t) {
            if (boundStop() == &never.fn)
                ++bound;
        });
        // An inner scope with an empty test keeps the outer one; a real one replaces it until it ends.
        const StopFn empty;
        {
            const CancelScope inner(&empty);
            EXPECT_EQ(boundStop(), &never.fn);
        }
        const StopFn always = [] { return true; };
        const size_t answered = stopsAnswered();
        {
            const CancelScope inner(&always);
            EXPECT_TRUE(stopRequested());
            EXPECT_EQ(thrownBy([] { checkCancel(); }), "canceled");
        }
        EXPECT_FALSE(stopRequested());
        // Each stop said is counted; a test that says go is not.
        EXPECT_EQ(stopsAnswered() - answered, 2u);
    }
    EXPECT_EQ(bound.load(), 8);

    // A stop seen on a pool thread skips the jobs not yet started and reaches the caller.
    const StopFn always = [] { return true; };
    std::atomic<int> ran {0};
    const CancelScope scope(&always);
    EXPECT_EQ(thrownBy([&] { parallelFor(64, 4, [&](size_t, size_t) { ++ran; }); }), "canceled");
    EXPECT_EQ(ran.load(), 0);
}

TEST(Cancel, ListenTellsItsProgressAndStopsAtEachStep)
{
    const AudioBuffer source = testsig::music(2.0, kRate);
    std::vector<double> heard;
    const ProgressNote note = [&](double p) { heard.push_back(p); };
    ListenResult full;
    {
        const ProgressScope scope(&note);
        full = listen(source);
    }
    ASSERT_GT(heard.size(), 1u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_GT(heard.front(), 0.0);
    EXPECT_LE(heard.back(), 1.0);
    EXPECT_EQ(full.crestDb, listen(source).crestDb);

    // A stop raised at the k-th step ends it there: no later step is told.
    for (size_t stopAt = 0; stopAt < heard.size(); ++stopAt) {
        size_t told = 0;
        bool stop = false;
        const ProgressNote counting = [&](double) { stop = ++told > stopAt; };
        const StopFn stopped = [&] { return stop; };
        const ProgressScope progress(&counting);
        const CancelScope scope(&stopped);
        EXPECT_EQ(thrownBy([&] { listen(source); }), "canceled");
        EXPECT_EQ(told, stopAt + 1);
    }
}

TEST(Cancel, ProgressNotesReachTheBoundListenerOnly)
{
    std::vector<double> heard;
    noteProgress(0.1);  // nobody listens: nothing happens
    const ProgressNote note = [&](double p) { heard.push_back(p); };
    {
        const ProgressScope scope(&note);
        noteProgress(0.25);
        noteProgress(0.5);
    }
    noteProgress(0.75);
    EXPECT_EQ(heard, (std::vector<double> {0.25, 0.5}));
}
