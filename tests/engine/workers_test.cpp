/*
 * Checks that parallelFor and runStagesConcurrently do the whole of their work and hand exceptions
 * back to the caller. For the stage rows, the serial runStages is the reference: run() builds a
 * fresh row, feeds it the same audio either way and records in a Heard what reaches the sink, so
 * block sizes and samples can be compared exactly. FailingStage supplies stages that break at a
 * chosen frame count, or never within a test's input. The last test forks, because the memory
 * limit it sets must not touch the test process.
 */
#include "workers.h"

#include "limiter_stream.h"
#include "resample.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mastering;

namespace {

// The blocks a sink hears, as (frame count, samples) in order.
struct Heard {
    std::vector<size_t> counts;
    std::vector<double> samples;
};

// Resample up, limit, resample down, limit again: stages whose outputs lag and batch unevenly.
std::vector<std::unique_ptr<FrameStream>> renderStages(int channels, int64_t frames)
{
    std::vector<std::unique_ptr<FrameStream>> stages;
    auto up = std::make_unique<ResampleStream>(channels, frames, 4, 1);
    // Read before the move below empties up. The downsampler takes the upsampled length as its
    // input length, so it can't use frames.
    const int64_t upFrames = up->outputFrames();
    stages.push_back(std::move(up));
    stages.push_back(std::make_unique<LimiterStream>(channels, 4 * 44100.0, -6, 50, 0.5, 1));
    stages.push_back(std::make_unique<ResampleStream>(channels, upFrames, 1, 4));
    stages.push_back(std::make_unique<LimiterStream>(channels, 44100.0, -1, 3, 0, 4));
    return stages;
}

Heard run(bool concurrently, const AudioBuffer& x, size_t blockFrames, size_t batchFrames)
{
    // Stages carry state from push to push, so each run builds its own. owned keeps them alive
    // while row holds bare pointers.
    const auto owned = renderStages(x.channels, static_cast<int64_t>(x.frames()));
    std::vector<FrameStream*> row;
    for (const auto& stage : owned)
        row.push_back(stage.get());
    Heard heard;
    // count is in frames, while data holds interleaved samples: 128 stereo frames append 256
    // values.
    auto sink = [&](const double* data, size_t count) {
        heard.counts.push_back(count);
        heard.samples.insert(heard.samples.end(), data, data + count * static_cast<size_t>(x.channels));
    };
    const size_t channels = static_cast<size_t>(x.channels);
    if (concurrently)
        runStagesConcurrently(row, x.samples.data(), x.frames(), channels, blockFrames, batchFrames, sink);
    else
        runStages(row, x.samples.data(), x.frames(), channels, blockFrames, sink);
    return heard;
}

// Passes frames on unchanged until it has seen `limit` of them, then throws.
class FailingStage final : public FrameStream {
public:
    explicit FailingStage(size_t limit) : limit_(limit) {}
    void push(const double* x, size_t frames, std::vector<double>& out) override
    {
        // The count grows before the check, so the block that crosses the limit is dropped whole.
        // With a limit of 3000 and pushes of 128 frames, 23 pushes (2944) pass and the 24th (3072)
        // throws.
        seen_ += frames;
        if (seen_ > limit_)
            throw std::runtime_error("stage failed");
        // The factor 2 means stereo: rows using this stage must be run with 2 channels.
        out.insert(out.end(), x, x + 2 * frames);
    }
    void finish(std::vector<double>&) override {}

private:
    size_t limit_, seen_ = 0;
};

}  // namespace

TEST(ParallelFor, RunsEveryJobOnceOnNamedWorkers)
{
    for (size_t threads : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> runs(500);
        // Workers only raise this flag; the expectation itself runs on the test's thread after
        // parallelFor returns.
        std::atomic<bool> badWorker {false};
        parallelFor(runs.size(), threads, [&](size_t i, size_t worker) {
            runs[i]++;
            if (worker >= threads)
                badWorker = true;
        });
        for (const auto& r : runs)
            EXPECT_EQ(r.load(), 1);
        EXPECT_FALSE(badWorker);
    }
    // With no jobs the body must not be called even once.
    parallelFor(0, 4, [](size_t, size_t) { FAIL(); });
}

TEST(ParallelFor, RethrowsAJobsException)
{
    EXPECT_THROW(parallelFor(100, 4,
                             [](size_t i, size_t) {
                                 if (i == 37)
                                     throw std::runtime_error("job failed");
                             }),
                 std::runtime_error);
}

TEST(RunStagesConcurrently, SinkHearsWhatTheSerialRowGivesAtEveryEdge)
{
    struct Case {
        size_t frames, blockFrames, batchFrames;
    };
    // Lengths sit on and beside the 128-frame block: empty, one frame, one short, exact, one over.
    // 5000 leaves 8 frames after 39 blocks, a batch of 300 is no multiple of the block, and a
    // batch of 100000 exceeds the whole input.
    const Case cases[] = {{0, 128, 64}, {1, 128, 64}, {127, 128, 1}, {128, 128, 64},
                          {129, 128, 64}, {5000, 128, 1}, {5000, 128, 300}, {9001, 1000, 100000}};
    for (const Case& c : cases) {
        AudioBuffer x = testsig::music(static_cast<double>(c.frames) / 44100, 44100);
        // Pins the length to exactly c.frames stereo frames, whatever the trip through seconds
        // rounded to.
        x.samples.resize(2 * c.frames);
        // Lifts the peak from 0.89 to about 3.5, so the limiters have something to hold down.
        testsig::gainDb(x, 12);
        const Heard serial = run(false, x, c.blockFrames, c.batchFrames);
        const Heard threaded = run(true, x, c.blockFrames, c.batchFrames);
        EXPECT_EQ(threaded.counts, serial.counts) << c.frames << " frames";
        EXPECT_EQ(threaded.samples, serial.samples) << c.frames << " frames";
    }
}

TEST(RunStagesConcurrently, AStagesOrTheSinksExceptionStopsEveryThread)
{
    const AudioBuffer x = testsig::music(0.5, 44100);
    std::vector<std::unique_ptr<FrameStream>> owned;
    // Only the middle stage can fail: the input is 22050 frames, far below 1 << 30. Its neighbours
    // on both sides must then stop too.
    owned.push_back(std::make_unique<FailingStage>(1 << 30));
    owned.push_back(std::make_unique<FailingStage>(3000));
    owned.push_back(std::make_unique<FailingStage>(1 << 30));
    const std::vector<FrameStream*> row {owned[0].get(), owned[1].get(), owned[2].get()};
    EXPECT_THROW(runStagesConcurrently(row, x.samples.data(), x.frames(), 2, 128, 256, [](const double*, size_t) {}),
                 std::runtime_error);

    // The stage never throws here, and logic_error is unrelated to runtime_error, so the expected
    // type can only be met by the sink's exception.
    FailingStage pass(1 << 30);
    EXPECT_THROW(runStagesConcurrently({&pass}, x.samples.data(), x.frames(), 2, 128, 256,
                                       [](const double*, size_t) { throw std::logic_error("sink failed"); }),
                 std::logic_error);
}

// A stage thread the system will not start (here: no address space left for its stack) ends the row with
// ThreadStartError, which says so. Run in a child process of its own, whose address space is limited to what it
// maps already and 1 MB more; more stages than the stacks of finished threads the system keeps for reuse.
TEST(RunStagesConcurrently, AThreadThatCannotStartIsNamedAsSuch)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    constexpr size_t kStages = 32;
    const AudioBuffer x = testsig::music(0.1, 44100);
    std::vector<std::unique_ptr<FailingStage>> owned;
    std::vector<FrameStream*> row;
    for (size_t i = 0; i < kStages; ++i) {
        owned.push_back(std::make_unique<FailingStage>(1 << 30));
        row.push_back(owned.back().get());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Each path through the child ends in _exit, which keeps it from returning into the test
    // runner and from running exit handlers inherited from the parent.
    if (child == 0) {
        long pages = 0;
        // The first number in statm is the process's total mapped size, counted in pages.
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit limited {now + (1 << 20), now + (1 << 20)};
        if (setrlimit(RLIMIT_AS, &limited) != 0)
            _exit(3);
        try {
            runStagesConcurrently(row, x.samples.data(), x.frames(), 2, 128, 256, [](const double*, size_t) {});
        } catch (const ThreadStartError& e) {
            // Compares the 30 characters of the prefix only, leaving the rest of the message free.
            _exit(std::strncmp(e.what(), "cannot start a worker thread: ", 30) == 0 ? 0 : 4);
        } catch (...) {
            _exit(5);
        }
        _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code below means something only if the child exited by itself and was not killed by
    // a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit, 4: another text, 5: another error, 6: it ran";
}
