#include "controller/JobMemory.h"

#include "app/AudioDecoders.h"
#include "memory_policy.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each job's need beyond what the window holds, in whole-track buffers of stereo doubles (8 bytes a sample), as
// measured at its peak on 2- to 10-minute mixes, with a small margin; and a fixed part that does not grow with it.
constexpr double kLoadCopies = 1.55;         // the decoded doubles and the held floats
constexpr double kListenCopies = 1.05;
constexpr double kScanCopies = 1.05;         // the track widened to doubles
constexpr double kMasterCopies = 2.6;        // the render's input and output, or the master and the widened source
constexpr double kVersionCopies = 2.15;      // a destination version rendering from the source
constexpr double kLosslessWriteCopies = 2.05;  // the audio widened for a WAV or FLAC writer, its floats, and the file read back
// What an MP3 or AAC writer holds while it writes: the audio and the encoder's input as floats (one input is
// written at a time, however many encodes run side by side).
constexpr double kLossyWriteCopies = 1.65;
// What each MP3 or AAC file encoding beside a render holds: its audio, its encoder's input as floats while it is
// written, and the holes those leave in the heap beside the render's buffers. At most three files encode at once:
// the densest version's search takes longest, and more beside it would hold more without ending sooner.
constexpr double kLossyHeldCopies = 1.75;
constexpr int kMostFilesAtOnce = 3;
// Files go side by side only while that adds at most this to what one at a time needs: a long mix goes one file at
// a time.
constexpr double kMostSideBySideBytes = 1e9;
constexpr double kAlbumMasterCopies = 2.1;   // of all the tracks together: every track is held while it masters
constexpr double kAlbumWorkerBytes = 48e6;   // the heaps its parallel track workers may keep
constexpr double kResampleCopies = 1.0;      // an album track converted back to its own rate for its file
constexpr double kProfileHeldCopies = 1.0;   // every reference is held...
constexpr double kProfileBuildCopies = 3.1;  // ...while the longest is analysed
constexpr double kCompareRefCopies = 1.55;   // the reference decoded, and as the player takes it
constexpr double kCompareMasterCopies = 0.55;  // the master as the compare reads it
constexpr double kFixedBytes = 24e6;
// On a track whose buffer is too large for the reusable heap, its buffers go back to the system once freed and a
// render holds fewer copies at once; but while the buffers of half its size (its floats, a channel) still come from
// that heap, the heap keeps what it keeps free for the next render beside them. A render's need there, in copies
// over that heap, as measured at 26 to 57 minutes (an album's tracks at 57, and the compare at 26 and 40, kept none).
constexpr double kLongRenderCopies = 2.1;
constexpr double kLongProfileBuildCopies = 2.6;
// Threads a job may run at once: the engine's workers and pipeline stages, its loudness and band workers.
constexpr double kJobThreads = 24;

double trackBytes(size_t frames, int channels)
{
    return static_cast<double>(frames) * static_cast<double>(std::max(channels, 1)) * sizeof(double);
}

// What a file's writer holds, in track copies, for a file in `format`.
double writeCopies(zoltx::Format format)
{
    switch (format) {
    case zoltx::MP3:
    case zoltx::AAC: return kLossyWriteCopies;
    default: return kLosslessWriteCopies;
    }
}

double withFixed(double bytes)
{
    return bytes + kFixedBytes;
}

// A render's `bytes` on a track of `track` bytes, with the free heap kept beside at most `longCopies` of it where
// the track's buffer is too large for the reusable heap and its halves are not.
double withKeptHeap(double bytes, double track, double longCopies = kLongRenderCopies)
{
    const auto reused = static_cast<double>(mastering::kReusedBufferBytes);
    if (track < reused || track >= 2 * reused)
        return bytes;
    return std::max(bytes, std::min(bytes, longCopies * track) + static_cast<double>(mastering::kHeapKeptFreeBytes));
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

// The stack each new thread maps: the stack limit, or glibc's own size when there is none.
double threadStackBytes()
{
    constexpr double kUnlimitedStackBytes = 2 << 20;
    rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimitedStackBytes;
    return static_cast<double>(limit.rlim_cur);
}

}  // namespace

double freeMemoryBytes()
{
    return std::min(memAvailableBytes(), addressSpaceLeft());
}

double mappedJobBytes(double neededBytes)
{
    return neededBytes + static_cast<double>(mastering::kHeapKeptFreeBytes) + kJobThreads * threadStackBytes();
}

juce::String memoryRefusalText(const juce::String& what, const juce::String& name, double neededBytes)
{
    return memoryRefusalText(what, name, neededBytes, memAvailableBytes(), addressSpaceLeft());
}

juce::String memoryRefusalText(const juce::String& what, const juce::String& name, double neededBytes,
                               double availableBytes, double addressSpaceBytes)
{
    const double free = std::min(availableBytes, addressSpaceBytes - (mappedJobBytes(neededBytes) - neededBytes));
    return neededBytes > free ? notEnoughMemoryText(what, name, neededBytes, free) : juce::String();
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
    return withFixed(kLoadCopies * trackBytes(file.frames, 2));
}

double listenJobBytes(size_t frames, int channels)
{
    return withFixed(kListenCopies * trackBytes(frames, channels));
}

double scanJobBytes(size_t frames, int channels)
{
    return withFixed(kScanCopies * trackBytes(frames, channels));
}

double masterJobBytes(size_t frames, int channels)
{
    const double track = trackBytes(frames, channels);
    return withFixed(withKeptHeap(kMasterCopies * track, track));
}

double exportJobBytes(size_t frames, int channels, const ExportShape& shape)
{
    const double track = trackBytes(frames, channels);
    // Each file is written after it is rendered, one file at a time: the master first, then each version, beside
    // the repaired source when there is one.
    const double write = writeCopies(shape.format) * track;
    const double master = shape.writeMaster ? write : 0.0;
    double versions = shape.versions > 0 ? std::max(write, kVersionCopies * track) : 0.0;
    // Side by side, a version renders while files before it encode.
    if (shape.versions > 0 && shape.filesAtOnce > 1)
        versions = (kVersionCopies + (shape.filesAtOnce - 1) * kLossyHeldCopies) * track;
    const double repaired = shape.versions > 0 && shape.prePassed ? track : 0.0;
    return withFixed(std::max(withKeptHeap(master, track), withKeptHeap(versions, track) + repaired));
}

int exportFilesAtOnce(size_t frames, int channels, ExportShape shape, double freeBytes, int cores)
{
    if (shape.format != zoltx::MP3 && shape.format != zoltx::AAC)
        return 1;
    int most = std::min({ shape.versions + (shape.writeMaster ? 1 : 0), kMostFilesAtOnce, cores / 2 });
    shape.filesAtOnce = 1;
    const double oneAtATime = exportJobBytes(frames, channels, shape);
    for (; most > 1; --most) {
        shape.filesAtOnce = most;
        const double bytes = exportJobBytes(frames, channels, shape);
        if (bytes + kDrawingRoomBytes <= freeBytes / 2 && bytes - oneAtATime <= kMostSideBySideBytes)
            break;
    }
    return std::max(most, 1);
}

double albumMasterJobBytes(const std::vector<TrackFrames>& tracks)
{
    int rate = 0;
    for (const auto& t : tracks)
        rate = std::max(rate, t.sampleRate);
    double bytes = 0;
    for (const auto& t : tracks) {
        // Every track is brought to stereo at the album's highest rate.
        const double scale = t.sampleRate > 0 ? static_cast<double>(rate) / t.sampleRate : 1.0;
        bytes += trackBytes(static_cast<size_t>(std::ceil(static_cast<double>(t.frames) * scale)), 2);
    }
    return withFixed(kAlbumMasterCopies * bytes + kAlbumWorkerBytes);
}

double albumExportJobBytes(size_t longestFrames, int channels, zoltx::Format format, bool resampled)
{
    return withFixed((writeCopies(format) + (resampled ? kResampleCopies : 0.0)) * trackBytes(longestFrames, channels));
}

double profileBuildJobBytes(const std::vector<TrackFrames>& references)
{
    double held = 0, longest = 0;
    for (const auto& r : references) {
        // Every reference is held as stereo.
        held += trackBytes(r.frames, 2);
        longest = std::max(longest, trackBytes(r.frames, 2));
    }
    return withFixed(kProfileHeldCopies * held
                     + withKeptHeap(kProfileBuildCopies * longest, longest, kLongProfileBuildCopies));
}

double compareJobBytes(const TrackFrames& reference, size_t masterFrames, int channels)
{
    return withFixed(kCompareRefCopies * trackBytes(reference.frames, 2)
                    + kCompareMasterCopies * trackBytes(masterFrames, channels));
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
