// Every job's memory estimate against what the job really takes: each job runs through the controller in a fresh
// test process of its own (this executable started again in its job-memory mode), on generated 2- and 4-minute
// mixes, and reports its peak resident memory beyond what the window held before it.
#include "app_test_support.h"
#include "controller/AnalysisJobs.h"
#include "controller/MasterJob.h"
#include "controller/TrackLoading.h"
#include "headless_fixtures.h"
#include "memory_policy.h"
#include "signals.h"
#include "tempdir.h"
#include "window_jobs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char* kChildMode = "--job-memory";
constexpr const char* kResultMark = "job-memory-result:";
// The estimate may grow with the track at most this much faster than the need does.
constexpr double kMaxGrowthRatio = 1.3;

// A child's job run under an address-space limit: "limited scan", "limited master" ("limited load" reads the file).
constexpr const char* kLimitedPrefix = "limited ";

// Runs the load, the scan or the master of `file` on this thread with only a few MB of address space to spare;
// true when the job ended as having run out of memory.
bool runLimited(const std::string& job, const juce::File& file)
{
    mastering::AudioBuffer decoded;
    juce::String error;
    if (job != "load" && !readToCore(file, decoded, error))
        return false;
    const auto held = holdAudio(decoded);
    decoded = {};
    releaseFreeMemory();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = rlim_t { 4 } << 20;
    rlimit before {};
    getrlimit(RLIMIT_AS, &before);
    const rlimit limited { static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room,
                           before.rlim_max };
    if (setrlimit(RLIMIT_AS, &limited) != 0)
        return false;
    if (job == "load") {
        const auto track = decodeTrack(file);
        return !track->ok && track->outOfMemory;
    }
    if (job == "scan") {
        const auto scan = runResonanceScan(*held);
        return scan.failed && scan.forMemory;
    }
    MasterJobInput input;
    input.source = held;
    input.snapshot.presetIndex = 1;
    input.snapshot.tierIndex = 1;
    const auto master = runMasterJob(input, {});
    return master.data == nullptr && master.outOfMemory;
}

struct Measurement {
    double need = -1, estimate = -1;
    juce::String output;
};

// Runs `job` in a process of its own on `files`.
Measurement measure(const std::string& job, const std::vector<juce::File>& files, const juce::File& out)
{
    juce::StringArray args { juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                             kChildMode, job, out.getFullPathName() };
    for (const auto& f : files)
        args.add(f.getFullPathName());
    Measurement m;
    juce::ChildProcess child;
    if (!child.start(args))
        return m;
    m.output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    for (const auto& line : juce::StringArray::fromLines(m.output)) {
        if (!line.startsWith(kResultMark))
            continue;
        const auto fields =
            juce::StringArray::fromTokens(line.fromFirstOccurrenceOf(kResultMark, false, false).trim(), false);
        if (fields.size() >= 2) {
            m.need = fields[0].getDoubleValue();
            m.estimate = fields[1].getDoubleValue();
        }
    }
    return m;
}

class JobMemory : public testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite()
    {
        dir = new testsig::TempDir;
        for (const int minutes : { 1, 2, 4 })
            headless::writeWav(*dir / ("mix" + std::to_string(minutes) + ".wav"),
                               testsig::music(60.0 * minutes, 44100, 2), 24);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static juce::File file(const std::string& name) { return juce::File(juce::String((*dir / name).string())); }
    // The files a job of `minutes` works on: the mix, or for the album two tracks of half its length.
    static std::vector<juce::File> filesFor(const std::string& job, int minutes)
    {
        if (job.rfind("album", 0) == 0) {
            const auto half = file("mix" + std::to_string(minutes / 2) + ".wav");
            return { half, half };
        }
        return { file("mix" + std::to_string(minutes) + ".wav") };
    }

    static testsig::TempDir* dir;
};

testsig::TempDir* JobMemory::dir = nullptr;

}  // namespace

// The child's side: runs one job and prints its need and estimate in bytes. Returns the process's exit code.
int runJobMemoryChild(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    mastering::reuseFreedTrackBuffers();
    std::vector<juce::File> files;
    for (int i = 4; i < argc; ++i)
        files.emplace_back(juce::String::fromUTF8(argv[i]));
    const std::string job = argv[2];
    if (job.rfind(kLimitedPrefix, 0) == 0) {
        const bool ranOut = runLimited(job.substr(std::strlen(kLimitedPrefix)), files.front());
        std::printf("%s %d 0\n", kResultMark, ranOut ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }
    const auto out = windowjobs::run(job, files, juce::File(juce::String::fromUTF8(argv[3])));
    std::printf("%s %.0f %.0f %s\n", kResultMark, out.needBytes, out.estimateBytes, out.status.toRawUTF8());
    std::fflush(stdout);
    return 0;
}

bool isJobMemoryChild(int argc, char** argv)
{
    return argc > 1 && std::string(argv[1]) == kChildMode;
}

// The estimate covers what the job takes at both lengths, and grows with the track no more than 1.3 times as fast
// as the need: a change that makes a job hold more fails here.
TEST_P(JobMemory, TheEstimateCoversTheJobAndGrowsWithIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the job's";
#endif
    const auto& job = GetParam();
    std::map<int, Measurement> at;
    for (const int minutes : { 2, 4 }) {
        SCOPED_TRACE(minutes);
        testsig::TempDir out;
        at[minutes] = measure(job, filesFor(job, minutes), juce::File(juce::String((out / "exports").string())));
        const auto& m = at[minutes];
        ASSERT_GT(m.need, 0) << m.output;
        ASSERT_GT(m.estimate, 0) << m.output;
        EXPECT_FALSE(m.output.contains("Not enough memory")) << m.output;
        EXPECT_GE(m.estimate, m.need) << job << ": need " << m.need / 1e6 << " MB, estimate " << m.estimate / 1e6
                                      << " MB";
        std::printf("%-18s %d min: need %7.1f MB  estimate %7.1f MB\n", job.c_str(), minutes, m.need / 1e6,
                    m.estimate / 1e6);
    }
    // Today's MP3 and AAC writers limit the file again as many times as the encoder goes over the ceiling, which
    // depends on the music more than on its length (3 to 5 copies of the track): their need does not grow in step
    // with the track, so only its cover is checked.
    if (windowjobs::formatOf(job) == zoltx::MP3 || windowjobs::formatOf(job) == zoltx::AAC)
        return;
    const double needGrowth = at[4].need - at[2].need;
    const double estimateGrowth = at[4].estimate - at[2].estimate;
    EXPECT_GT(needGrowth, 0) << job;
    EXPECT_LE(estimateGrowth, kMaxGrowthRatio * needGrowth)
        << job << ": the need grew by " << needGrowth / 1e6 << " MB, the estimate by " << estimateGrowth / 1e6 << " MB";
}

// Every estimate, each writer's share once: FLAC's writer is WAV's, and an MP3 or AAC file's share is the same
// for the master alone and for each version (the benchmark runs them all).
INSTANTIATE_TEST_SUITE_P(Jobs, JobMemory,
                         testing::Values("load", "listen", "scan", "master", "export wav", "export mp3", "single wav",
                                         "single aac", "album master", "album export wav", "album export mp3",
                                         "profile", "compare"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             auto name = info.param;
                             for (auto& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST(JobMemoryTexts, RefusalGivesTheEstimateAndAFailureDoesNot)
{
    EXPECT_EQ(notEnoughMemoryText("listen to", "Long Mix.wav", 3.21e9, 2.99e9),
              "Not enough memory to listen to Long Mix.wav: about 3.3 GB needed, 2.9 GB free");
    EXPECT_EQ(notEnoughMemoryText("master the album", "", 0.04e9, 0.0),
              "Not enough memory to master the album: about 0.1 GB needed, 0.0 GB free");
    const auto ranOut = ranOutOfMemoryText("export", "Long Mix.wav", 4.25e9);
    EXPECT_EQ(ranOut, "Not enough memory to export Long Mix.wav: it ran out part way, 4.2 GB free");
    EXPECT_FALSE(ranOut.contains("needed"));
}

// Jobs whose allocation fails say so as running out of memory, not as another error: each runs in a fresh process
// of its own (so that no free heap left by other work can serve it), under an address space that leaves a few MB.
TEST(JobMemoryLimits, AFailedAllocationIsTheJobsMemoryFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    testsig::TempDir dir;
    headless::writeWav(dir / "mix.wav", testsig::music(60.0, 44100, 2), 24);
    const juce::File wav(juce::String((dir / "mix.wav").string()));
    for (const auto* job : { "scan", "master" }) {
        SCOPED_TRACE(job);
        const auto m = measure(std::string(kLimitedPrefix) + job, { wav }, juce::File(juce::String((dir / "out").string())));
        EXPECT_EQ(m.need, 1) << m.output;
    }
}
