#include "controller/JobMemory.h"

#include "app/AudioDecoders.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each job's need in whole-track buffers of doubles (8 bytes a sample) beyond what the window holds, as measured
// at its peak on long mixes, with a small margin; a fixed part for what does not grow with the track.
constexpr double kLoadCopies = 1.5;      // the decoded doubles and the held floats
constexpr double kListenCopies = 1.0;
constexpr double kScanCopies = 1.5;
constexpr double kMasterCopies = 2.5;    // the render's input and output, or the master and the widened source
constexpr double kMasterWriteCopies = 1.5;  // the master widened for its writer and the writer's floats
// What a lossy writer holds on top of what the lossless one does: the limiter's re-limited copies.
constexpr double kLossyWriteCopies = 2.0;
constexpr double kAlbumMasterCopies = 3.0;  // per track, all tracks held
constexpr double kAlbumExportCopies = 1.5;  // the longest track
constexpr double kProfileCopies = 2.0;      // the longest reference
constexpr double kCompareCopies = 2.0;      // the reference
constexpr double kFixedBytes = 32e6;

double trackBytes(size_t frames, int channels)
{
    return static_cast<double>(frames) * static_cast<double>(std::max(channels, 1)) * sizeof(double);
}

double withRoom(double bytes)
{
    return bytes + kFixedBytes;
}

double memAvailableBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    double kb = 0;
    while (meminfo >> name >> kb) {
        if (name == "MemAvailable:")
            return kb * 1024.0;
        meminfo.ignore(1 << 10, '\n');
    }
    return std::numeric_limits<double>::infinity();
}

// Bytes the address-space limit still allows; infinite without one.
double addressSpaceLeft()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<double>::infinity();
    double pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const double used = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
    return std::max(0.0, static_cast<double>(limit.rlim_cur) - used);
}

juce::String gbText(double tenths)
{
    return juce::String(std::max(0.0, tenths) / 10.0, 1);
}

juce::String jobText(const juce::String& what, const juce::String& name)
{
    return "Not enough memory to " + what + (name.isEmpty() ? juce::String() : " " + name);
}

}  // namespace

double freeMemoryBytes()
{
    return std::min(memAvailableBytes(), addressSpaceLeft());
}

TrackFrames trackFramesOf(const juce::File& file)
{
    TrackFrames out;
    juce::String error;
    const auto decoder = Zolt::detail::openDecoder(file, 2, error);
    if (decoder == nullptr)
        return out;
    out.frames = static_cast<size_t>(std::max<int64_t>(0, decoder->reserveFrames));
    out.channels = decoder->keptChannels;
    out.sampleRate = static_cast<int>(decoder->sampleRate);
    out.known = true;
    return out;
}

double loadJobBytes(const TrackFrames& file)
{
    // A mono file is held as stereo.
    return withRoom(kLoadCopies * trackBytes(file.frames, 2));
}

double listenJobBytes(size_t frames, int channels)
{
    return withRoom(kListenCopies * trackBytes(frames, channels));
}

double scanJobBytes(size_t frames, int channels)
{
    return withRoom(kScanCopies * trackBytes(frames, channels));
}

double masterJobBytes(size_t frames, int channels)
{
    return withRoom(kMasterCopies * trackBytes(frames, channels));
}

double exportJobBytes(size_t frames, int channels, const ExportShape& shape)
{
    const double track = trackBytes(frames, channels);
    const double lossy = shape.lossy ? kLossyWriteCopies * track : 0.0;
    const double master = shape.writeMaster ? kMasterWriteCopies * track + lossy : 0.0;
    // The versions render one after another, each as a master does, after the master is written.
    const double version = shape.versions > 0 ? kMasterCopies * track + lossy : 0.0;
    return withRoom(std::max(master, version));
}

bool lossyFormat(zoltx::Format format)
{
    return format == zoltx::MP3 || format == zoltx::AAC;
}

double albumMasterJobBytes(const std::vector<TrackFrames>& tracks)
{
    int rate = 0;
    for (const auto& t : tracks)
        rate = std::max(rate, t.sampleRate);
    double bytes = 0;
    for (const auto& t : tracks) {
        // Every track is brought to the album's highest rate.
        const double scale = t.sampleRate > 0 ? static_cast<double>(rate) / t.sampleRate : 1.0;
        bytes += kAlbumMasterCopies * trackBytes(static_cast<size_t>(std::ceil(t.frames * scale)), 2);
    }
    return withRoom(bytes);
}

double albumExportJobBytes(size_t longestFrames, int channels, bool lossy)
{
    const double track = trackBytes(longestFrames, channels);
    return withRoom(kAlbumExportCopies * track + (lossy ? kLossyWriteCopies * track : 0.0));
}

double profileBuildJobBytes(const std::vector<TrackFrames>& references)
{
    size_t longest = 0;
    for (const auto& r : references)
        longest = std::max(longest, r.frames);
    return withRoom(kProfileCopies * trackBytes(longest, 2));
}

double compareJobBytes(const TrackFrames& reference, size_t masterFrames, int channels)
{
    (void) masterFrames;
    (void) channels;
    return withRoom(kCompareCopies * trackBytes(reference.frames, 2));
}

juce::String notEnoughMemoryText(const juce::String& what, const juce::String& name, double neededBytes,
                                 double freeBytes)
{
    // The need rounded up and the free memory down, so that the one never reads as the other.
    return jobText(what, name) + ": about " + gbText(std::ceil(neededBytes / 1e8)) + " GB needed, "
           + gbText(std::floor(freeBytes / 1e8)) + " GB free";
}

juce::String ranOutOfMemoryText(const juce::String& what, const juce::String& name, double freeBytes)
{
    return jobText(what, name) + ": it ran out part way, " + gbText(std::floor(freeBytes / 1e8)) + " GB free";
}
