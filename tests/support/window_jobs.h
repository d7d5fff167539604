// The window's jobs run through the controller as the window runs them, one at a time in a process of its own,
// with the memory each takes beyond what the window held before it (peak resident memory, reset just before the
// job) and the controller's estimate for it. Shared by the tests and the benchmark; only for targets that link
// the application's code.
#pragma once

#include "controller/ExportFormats.h"
#include "controller/JobMemory.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "controller/TrackLoading.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace windowjobs {

// The jobs by name: "load", "listen", "scan", "master", "export <format>" (master and three versions),
// "single <format>" (the master alone, "Next: Export"), "album master", "album export <format>", "profile",
// "compare", with <format> one of "wav", "flac", "mp3", "aac".
inline std::vector<std::string> allJobs()
{
    return { "load",         "listen",       "scan",         "master",       "export wav",        "export flac",
             "export mp3",   "export aac",   "single wav",   "single flac",  "single mp3",        "single aac",
             "album master", "album export wav", "album export mp3", "profile", "compare" };
}

struct Measured {
    double needBytes = -1;      // peak resident memory during the job minus what was resident before it
    double estimateBytes = -1;  // what the controller estimates for the job
    double beforeBytes = 0;     // resident before the job: what the window held
    double mappedBytes = -1;    // the most the job grew the address space by (VmSize), sampled while it ran
    double mappedEstimateBytes = -1;  // what the controller estimates the job maps
    double seconds = 0;
    juce::String status;        // the controller's status when the job ended
};

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in bytes.
inline double statusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    double kb = 0;
    while (status >> name) {
        if (name == field && status >> kb)
            return kb * 1024.0;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// The process's address space (VmSize) in bytes.
inline double mappedNow()
{
    double pages = -1;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The largest address space while it lives: read every millisecond on a thread of its own, and VmPeak when the
// process has never mapped as much before. Started before the baseline is read, so its own stack is not counted.
class MappedPeak {
public:
    MappedPeak()
        : peakBefore_(statusBytes("VmPeak:")), sampler_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), mappedNow());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~MappedPeak() { stop(); }
    double stop()
    {
        if (sampler_.joinable()) {
            stop_ = true;
            sampler_.join();
        }
        const double peak = statusBytes("VmPeak:");
        return peak > peakBefore_ ? std::max(peak, peak_.load()) : peak_.load();
    }

private:
    double peakBefore_;
    std::atomic<double> peak_ { 0 };
    std::atomic<bool> stop_ { false };
    std::thread sampler_;
};

// Runs the message loop until `done`.
inline void pumpUntil(const std::function<bool()>& done)
{
    while (!done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

inline void waitIdle(MainComponent& mc)
{
    pumpUntil([&] { return !mc.busy && !mc.scanning && !mc.refTaskRunning; });
}

inline int formatOf(const std::string& job)
{
    if (job.find("flac") != std::string::npos)
        return zoltx::FLAC;
    if (job.find("mp3") != std::string::npos)
        return zoltx::MP3;
    if (job.find("aac") != std::string::npos)
        return zoltx::AAC;
    return zoltx::WAV;
}

inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Runs `job` on `files` (the track, the album's tracks or the profile's references; the compare's reference is
// the last file) in a fresh controller in this process, writing into `outFolder`. Call it in a process of its
// own, with the window's allocator settings: the peak is the process's.
inline Measured run(const std::string& job, const std::vector<juce::File>& files, const juce::File& outFolder)
{
    MainComponent mc;
    mc.exportDir = outFolder;
    outFolder.createDirectory();
    mc.presetIndex = 1;
    mc.tierIndex = 1;
    mc.exportFormat = formatOf(job);
    mc.exportQuality[zoltx::WAV] = "24";
    mc.exportQuality[zoltx::MP3] = "320";
    mc.exportQuality[zoltx::AAC] = "256";
    const auto& track = files.front();
    const size_t frames = trackFramesOf(track).frames;
    const auto format = static_cast<zoltx::Format>(mc.exportFormat);

    const auto load = [&] {
        loadTrackFileAsync(mc, track, false);
        waitIdle(mc);
    };
    const auto loadAndMaster = [&] {
        load();
        mc.master();
        waitIdle(mc);
    };
    const auto albumFiles = [&] {
        mc.albumFiles = files;
        mc.albumName = "Bench";
    };

    std::function<void()> prepare = [] {};
    std::function<void()> work;
    Measured out;
    if (job == "load") {
        work = load;
        out.estimateBytes = loadJobBytes(trackFramesOf(track));
    } else if (job == "listen") {
        prepare = load;
        work = [&] { mc.runListen(); };
        out.estimateBytes = listenJobBytes(frames, 2);
    } else if (job == "scan") {
        prepare = load;
        work = [&] { mc.scanRepair(); };
        out.estimateBytes = scanJobBytes(frames, 2);
    } else if (job == "master") {
        prepare = load;
        work = [&] { mc.master(); };
        out.estimateBytes = masterJobBytes(frames, 2);
    } else if (startsWith(job, "export ")) {
        prepare = loadAndMaster;
        work = [&] { mc.exportDeliverables(true, { "Streaming", "Club", "Vinyl" }); };
        out.estimateBytes = exportJobBytes(frames, 2, { format, true, 3 });  // worked out once the export starts
    } else if (startsWith(job, "single ")) {
        prepare = loadAndMaster;
        work = [&] { mc.exportPreviewed(); };
        out.estimateBytes = exportJobBytes(frames, 2, { format, true, 0 });
    } else if (job == "album master") {
        prepare = albumFiles;
        work = [&] { mc.masterAlbumRun(); };
        std::vector<TrackFrames> tracks;
        for (const auto& f : files)
            tracks.push_back(trackFramesOf(f));
        out.estimateBytes = albumMasterJobBytes(tracks);
    } else if (startsWith(job, "album export ")) {
        prepare = [&] {
            albumFiles();
            mc.masterAlbumRun();
            waitIdle(mc);
        };
        work = [&] { mc.exportAlbum(); };
        out.estimateBytes = 0;  // worked out once the album is mastered
    } else if (job == "profile") {
        work = [&] { mc.runProfileBuild(files, "Bench"); };
        std::vector<TrackFrames> refs;
        for (const auto& f : files)
            refs.push_back(trackFramesOf(f));
        out.estimateBytes = profileBuildJobBytes(refs);
    } else if (job == "compare") {
        prepare = [&] {
            loadAndMaster();
            mc.addReferenceFile(files.back());
            waitIdle(mc);
        };
        work = [&] { mc.selectReference(static_cast<int>(mc.refs.size()) - 1); };
        out.estimateBytes = compareJobBytes(trackFramesOf(files.back()), frames, 2);
    } else {
        return out;
    }
    prepare();
    waitIdle(mc);
    if (startsWith(job, "album export ")) {
        int longest = 0;
        for (const auto& t : *mc.albumBuffers)
            longest = std::max(longest, t.getNumSamples());
        out.estimateBytes = albumExportJobBytes(static_cast<size_t>(longest), 2, format, false);
    }
    out.mappedEstimateBytes = mappedJobBytes(out.estimateBytes);
    // What earlier work left free in the heap goes back first, so that the job's own need shows whole.
    releaseFreeMemory();
    MappedPeak mapped;
    const double mappedBefore = mappedNow();
    const double before = statusBytes("VmRSS:");
    out.beforeBytes = before;
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = std::chrono::steady_clock::now();
    work();
    waitIdle(mc);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.needBytes = statusBytes("VmHWM:") - before;
    out.mappedBytes = mapped.stop() - mappedBefore;
    if (startsWith(job, "export ")) {
        // The export writes as many files side by side as it chose when it started.
        out.estimateBytes = exportJobBytes(frames, 2, { format, true, 3, false, mc.exportFilesAtOnce });
        out.mappedEstimateBytes = mappedJobBytes(out.estimateBytes);
    }
    out.status = mc.statusText + (mc.scanStatus.isNotEmpty() ? " | " + mc.scanStatus : juce::String())
                 + (mc.refStatus.isNotEmpty() ? " | " + mc.refStatus : juce::String())
                 + (mc.profileStatus.isNotEmpty() ? " | " + mc.profileStatus : juce::String());
    return out;
}

}  // namespace windowjobs
