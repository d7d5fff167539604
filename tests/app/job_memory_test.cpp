// Every job's memory estimate against what the job really takes: each job runs through the controller in a fresh
// test process of its own (this executable started again in its job-memory mode), on generated 2- and 4-minute
// mixes, and reports its peak resident memory beyond what the window held before it.
#include "app/HeadlessSupport.h"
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
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char* kChildMode = "--job-memory";
constexpr const char* kResultMark = "job-memory-result:";
// The estimate may grow with the track at most this much faster than the need does.
constexpr double kMaxGrowthRatio = 1.3;

// A child's job run under an address-space limit: "limited scan", "limited master", "limited load".
constexpr const char* kLimitedPrefix = "limited ";
// What a limited load leaves beside its estimate and the window's drawing room: its thread's stack and small
// allocations.
constexpr double kLoadSpareBytes = 32e6;

// Limits this process's address space to what it takes now and `room` bytes more.
bool limitAddressSpace(double room)
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit before {};
    getrlimit(RLIMIT_AS, &before);
    const rlimit limited { static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE))
                               + static_cast<rlim_t>(room),
                           before.rlim_max };
    return setrlimit(RLIMIT_AS, &limited) == 0;
}

// Loads `next` in a window that holds `first`, with room for what the load's estimate and the window's drawing room
// map and little more: a file that holds more than its header says passes the check and runs out part way. True when
// the window then holds its track as before; `status` gets the window's status line.
bool loadRunsOut(const juce::File& first, const juce::File& next, juce::String& status)
{
    MainComponent mc;
    loadTrackFileAsync(mc, first, false);
    windowjobs::waitIdle(mc);
    const auto held = mc.sourceAudio;
    const auto name = mc.trackName();
    if (held->frames() == 0)
        return false;
    releaseFreeMemory();
    if (!limitAddressSpace(mappedJobBytes(loadJobBytes(trackFramesOf(next)) + kDrawingRoomBytes) + kLoadSpareBytes))
        return false;
    loadTrackFileAsync(mc, next, false);
    windowjobs::waitIdle(mc);
    status = mc.statusText;
    return mc.jobFailed && mc.sourceAudio == held && mc.trackName() == name;
}

// Listens to ("listen") or scans ("scan check") `file` in a window under an address space with room for the job's
// estimate and the window's drawing room, and half what the heap keeps free more: enough for what the job holds,
// too little for what it maps. True when the window holds its track as before and the job never started;
// `status` gets the job's status line.
bool refusedForAddressSpace(const std::string& job, const juce::File& file, juce::String& status)
{
    MainComponent mc;
    loadTrackFileAsync(mc, file, false);
    windowjobs::waitIdle(mc);
    const auto held = mc.sourceAudio;
    const auto name = mc.trackName();
    if (held->frames() == 0)
        return false;
    const bool listen = job == "listen";
    const double estimate = listen ? listenJobBytes(held->frames(), held->numChannels())
                                   : scanJobBytes(held->frames(), held->numChannels());
    releaseFreeMemory();
    if (!limitAddressSpace(estimate + kDrawingRoomBytes + mastering::kHeapKeptFreeBytes / 2.0))
        return false;
    if (listen)
        mc.runListen();
    else
        mc.scanRepair();
    const bool started = mc.busy || mc.scanning;
    windowjobs::waitIdle(mc);
    status = listen ? mc.statusText : mc.scanStatus;
    return !started && mc.sourceAudio == held && mc.trackName() == name;
}

// Runs the scan or the master of `files[0]` on this thread with only a few MB of address space to spare, or
// the load of `files[1]` in a window holding `files[0]`; true when the job ended as having run out of memory.
bool runLimited(const std::string& job, const std::vector<juce::File>& files, juce::String& status)
{
    if (job == "load")
        return files.size() > 1 && loadRunsOut(files[0], files[1], status);
    if (job == "listen" || job == "scan check")
        return refusedForAddressSpace(job, files.front(), status);
    mastering::AudioBuffer decoded;
    juce::String error;
    if (!readToCore(files.front(), decoded, error))
        return false;
    const auto held = holdAudio(decoded);
    decoded = {};
    releaseFreeMemory();
    if (!limitAddressSpace(4e6))
        return false;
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
        for (const int minutes : { 2, 4 })
            headless::writeWav(*dir / ("mix" + std::to_string(minutes) + ".wav"),
                               testsig::music(60.0 * minutes, 44100, 2), 24);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static juce::File file(const std::string& name) { return juce::File(juce::String((*dir / name).string())); }
    // The files a job of `minutes` works on: the mix, or for the album two tracks of that length (tracks of a
    // minute leave a track's worth of heap behind on some runs and on every run on two cores, which hides the growth).
    static std::vector<juce::File> filesFor(const std::string& job, int minutes)
    {
        const auto mix = file("mix" + std::to_string(minutes) + ".wav");
        if (job.rfind("album", 0) == 0)
            return { mix, mix };
        return { mix };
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
        juce::String status;
        const bool ranOut = runLimited(job.substr(std::strlen(kLimitedPrefix)), files, status);
        std::printf("%s %d 0 %s\n", kResultMark, ranOut ? 1 : 0, status.toRawUTF8());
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
    // The album jobs, the profile build and the lossy deliverables export now and then hold more or less than they
    // usually do (heap left behind, threads or files encoding side by side that overlap less): such a job runs three
    // times at each length, its cover checked on every run and its growth from the least it took at 2 minutes to the
    // most it took at 4.
    const int runs = job.rfind("album", 0) == 0 || job == "profile" || job == "export mp3" ? 3 : 1;
    std::map<int, Measurement> at;
    for (const int minutes : { 2, 4 }) {
        SCOPED_TRACE(minutes);
        std::vector<Measurement> taken;
        for (int run = 0; run < runs; ++run) {
            testsig::TempDir out;
            const auto m = measure(job, filesFor(job, minutes), juce::File(juce::String((out / "exports").string())));
            ASSERT_GT(m.need, 0) << m.output;
            ASSERT_GT(m.estimate, 0) << m.output;
            EXPECT_FALSE(m.output.contains("Not enough memory")) << m.output;
            EXPECT_GE(m.estimate, m.need) << job << ": need " << m.need / 1e6 << " MB, estimate "
                                          << m.estimate / 1e6 << " MB";
            std::printf("%-18s %d min: need %7.1f MB  estimate %7.1f MB\n", job.c_str(), minutes, m.need / 1e6,
                        m.estimate / 1e6);
            taken.push_back(m);
        }
        const auto byNeed = [](const auto& a, const auto& b) { return a.need < b.need; };
        at[minutes] = minutes == 2 ? *std::min_element(taken.begin(), taken.end(), byNeed)
                                   : *std::max_element(taken.begin(), taken.end(), byNeed);
    }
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

// Versions rendered from a repaired source hold that source beside each: one more copy of the track.
TEST(JobMemoryEstimates, RepairedSourceIsHeldBesideEveryVersion)
{
    constexpr size_t kFrames = 10 * 60 * 44100;
    const double track = kFrames * 2 * sizeof(double);
    for (const auto format : { zoltx::WAV, zoltx::MP3 }) {
        const double plain = exportJobBytes(kFrames, 2, { format, true, 3, false });
        EXPECT_DOUBLE_EQ(exportJobBytes(kFrames, 2, { format, true, 3, true }) - plain, track);
        EXPECT_DOUBLE_EQ(exportJobBytes(kFrames, 2, { format, true, 0, true }),
                         exportJobBytes(kFrames, 2, { format, true, 0, false }));
    }
}

// MP3 and AAC files encode side by side as far as the cores and half the free memory allow, at most three and
// a long mix not at all; other formats and a single file go one at a time. The estimate grows with every file
// beside the render.
TEST(JobMemoryEstimates, LossyFilesEncodeSideBySideAsCoresAndMemoryAllow)
{
    const ExportShape mp3At { zoltx::MP3, true, 3 };
    EXPECT_EQ(exportFilesAtOnce(10 * 60 * 44100, 2, mp3At, 64e9, 8), 2);
    EXPECT_EQ(exportFilesAtOnce(57 * 60 * 44100, 2, mp3At, 256e9, 64), 1);
    constexpr size_t kFrames = 4 * 60 * 44100;
    const ExportShape mp3 { zoltx::MP3, true, 3 };
    const auto bytesAt = [&](int files) {
        auto shape = mp3;
        shape.filesAtOnce = files;
        return exportJobBytes(kFrames, 2, shape);
    };
    EXPECT_LT(bytesAt(1), bytesAt(2));
    EXPECT_LT(bytesAt(2), bytesAt(3));
    struct Case {
        ExportShape shape;
        double freeBytes;
        int cores;
        int files;
    } const cases[] = {
        { mp3, 64e9, 8, 3 },
        { { zoltx::AAC, true, 3 }, 64e9, 8, 3 },
        { mp3, 64e9, 64, 3 },
        { mp3, 64e9, 5, 2 },
        { mp3, 64e9, 2, 1 },
        { mp3, 64e9, 1, 1 },
        { { zoltx::MP3, false, 1 }, 64e9, 8, 1 },
        { { zoltx::MP3, true, 0 }, 64e9, 8, 1 },
        { { zoltx::WAV, true, 3 }, 64e9, 8, 1 },
        { { zoltx::FLAC, true, 3 }, 64e9, 8, 1 },
        { mp3, 2 * (bytesAt(2) + kDrawingRoomBytes), 8, 2 },
        { mp3, 2 * (bytesAt(2) + kDrawingRoomBytes) - 1, 8, 1 },
        { mp3, 0, 8, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(exportFilesAtOnce(kFrames, 2, c.shape, c.freeBytes, c.cores), c.files)
            << zoltx::tagFor(c.shape.format) << " " << c.shape.versions << " versions, " << c.freeBytes / 1e9
            << " GB, " << c.cores << " cores";
}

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

// Every refusal gives one kind of figure, the job's need against what is free for it: under an address-space limit
// what is free is the room left less what a job maps beside its need, so a track's load and an album's export
// under the same limit are refused with their needs against the same free memory.
TEST(JobMemoryTexts, ARefusalGivesTheNeedAgainstWhatIsFreeForIt)
{
    constexpr double kNoLimit = std::numeric_limits<double>::infinity();
    const double beside = mappedJobBytes(0);  // what a job maps beside its need
    // A 57 MB WAV: 24-bit stereo, 9.5 million frames.
    const TrackFrames wav { 9'500'000, 2, 44100, true };
    const double load = loadJobBytes(wav) + kDrawingRoomBytes;
    const double album = albumExportJobBytes(wav.frames, 2, zoltx::MP3, false) + kDrawingRoomBytes;
    struct Case {
        const char* what;
        double need, available, addressSpace;
        juce::String text;
    };
    const Case cases[] = {
        { "listen to", 3.21e9, 2.99e9, kNoLimit, "Not enough memory to listen to x.wav: about 3.3 GB needed, 2.9 GB free" },
        { "listen to", 2.99e9, 3.21e9, kNoLimit, "" },
        { "load", load, 8e9, beside + 0.25e9, "Not enough memory to load x.wav: about 0.4 GB needed, 0.2 GB free" },
        { "export the album", album, 8e9, beside + 0.25e9,
          "Not enough memory to export the album x.wav: about 0.4 GB needed, 0.2 GB free" },
        { "load", load, 8e9, beside + 0.45e9, "" },
        // Less memory free than the limit leaves.
        { "load", load, 0.3e9, beside + 4e9, "Not enough memory to load x.wav: about 0.4 GB needed, 0.3 GB free" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(memoryRefusalText(c.what, "x.wav", c.need, c.available, c.addressSpace), c.text)
            << c.what << " " << c.need / 1e9 << " GB";
}

namespace {

// A stereo FLAC file of `seconds` of `second` repeated, whose header says it holds `claimedFrames` frames: the
// decoder reads on to the real end.
void writeFlacClaiming(const std::filesystem::path& path, const mastering::AudioBuffer& second, int seconds,
                       uint64_t claimedFrames)
{
    const auto planar = Zolt::toFloatChannels(second, second.channels);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(path.string()));
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            flac.createWriterFor(stream.get(), second.sampleRate, static_cast<unsigned>(second.channels), 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        for (int i = 0; i < seconds; ++i)
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(planar, 0, planar.getNumSamples()));
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char head[26] = {};
    file.read(head, sizeof head);
    ASSERT_EQ(std::string(head, 4), "fLaC");
    ASSERT_EQ(head[4] & 0x7F, 0);  // STREAMINFO first
    // Its 36-bit count of frames: the low 4 bits of byte 21 and bytes 22 to 25.
    head[21] = static_cast<char>((head[21] & 0xF0) | ((claimedFrames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        head[22 + i] = static_cast<char>((claimedFrames >> (24 - 8 * i)) & 0xFF);
    file.seekp(0);
    file.write(head, sizeof head);
}

}  // namespace

// Under an address-space limit, Listen and the scan are refused before they start when what they map does not
// fit, though what they hold would: the refusal gives the need, and the window keeps its track.
TEST(JobMemoryLimits, ListenAndTheScanCheckTheAddressSpaceTheyMap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    testsig::TempDir dir;
    headless::writeWav(dir / "mix.wav", testsig::music(60.0, 44100, 2), 24);
    const juce::File wav(juce::String((dir / "mix.wav").string()));
    const std::pair<const char*, const char*> cases[] = { { "listen", "Not enough memory to listen to mix.wav: about " },
                                                          { "scan check", "Not enough memory to scan mix.wav: about " } };
    for (const auto& [job, status] : cases) {
        SCOPED_TRACE(job);
        const auto m =
            measure(std::string(kLimitedPrefix) + job, { wav }, juce::File(juce::String((dir / "out").string())));
        EXPECT_EQ(m.need, 1) << m.output;
        EXPECT_TRUE(m.output.contains(juce::String(kResultMark) + " 1 0 " + status)) << m.output;
        // The figure is the job's need (its estimate and the drawing room), not what it maps.
        const auto frames = static_cast<size_t>(60.0 * 44100);
        const double need = (std::string(job) == "listen" ? listenJobBytes(frames, 2) : scanJobBytes(frames, 2))
                            + kDrawingRoomBytes;
        EXPECT_TRUE(m.output.contains(" " + juce::String(std::ceil(need / 1e8) / 10.0, 1) + " GB needed, ")) << m.output;
    }
}

// Jobs whose allocation fails say so as running out of memory, not as another error: each runs in a fresh process
// of its own (so that no free heap left by other work can serve it), under an address space that leaves a few MB,
// or for the load the room of what its estimate maps, which a file holding more than its header says outgrows.
TEST(JobMemoryLimits, AFailedAllocationIsTheJobsMemoryFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    testsig::TempDir dir;
    headless::writeWav(dir / "mix.wav", testsig::music(60.0, 44100, 2), 24);
    // 25 minutes of a quiet second whose header says one second: more than the heap the load may map beside its
    // estimate (what it maps is checked against the limit too).
    auto second = testsig::music(1.0, 44100, 2);
    testsig::gainDb(second, -60);
    writeFlacClaiming(dir / "long.flac", second, 25 * 60, 44100);
    const juce::File wav(juce::String((dir / "mix.wav").string()));
    const juce::File flac(juce::String((dir / "long.flac").string()));
    struct Case {
        const char* job;
        std::vector<juce::File> files;
        juce::String status;  // the window's status line after the job
    };
    const Case cases[] = {
        { "scan", { wav }, {} },
        { "master", { wav }, {} },
        // The track loaded before stays.
        { "load", { wav, flac }, "Not enough memory to load long.flac: it ran out part way, " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        const auto m = measure(std::string(kLimitedPrefix) + c.job, c.files, juce::File(juce::String((dir / "out").string())));
        EXPECT_EQ(m.need, 1) << m.output;
        if (c.status.isNotEmpty()) {
            EXPECT_TRUE(m.output.contains(juce::String(kResultMark) + " 1 0 " + c.status)) << m.output;
        }
    }
}
