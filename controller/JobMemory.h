// Memory for the window's jobs: what each needs beyond what the window holds, what the machine has free for this
// process, and the texts when a job does not fit or runs out.
#pragma once

#include "controller/ExportFormats.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// Bytes this process can still take: the system's MemAvailable, or less when an address-space limit leaves less.
double freeMemoryBytes();

// Bytes a job that needs `neededBytes` of memory adds to the address space: the heap, when it grows, maps what
// the allocator keeps free beside what it hands out, and every thread the job starts maps a stack.
double mappedJobBytes(double neededBytes);

// The refusal of a job that needs `neededBytes` (its estimate with the window's drawing room), or empty when it
// fits: notEnoughMemoryText's, the need against what is free for it, the memory free or, where the process's
// address space is limited, the room left under that limit less what the job maps beside its need, whichever is
// less. `availableBytes` is the system's free memory, `addressSpaceBytes` the room left (infinite without a limit);
// the first form reads both.
juce::String memoryRefusalText(const juce::String& what, const juce::String& name, double neededBytes);
juce::String memoryRefusalText(const juce::String& what, const juce::String& name, double neededBytes,
                               double availableBytes, double addressSpaceBytes);

// Room the window keeps beside any job to go on drawing: a job starts only when its estimate and this are free.
inline constexpr double kDrawingRoomBytes = 64e6;

// A file's length as its header gives it, without decoding it: the frames a read reserves room for and the
// channels it keeps (at most two). `known` is false when the file cannot be opened.
struct TrackFrames {
    size_t frames = 0;
    int channels = 0;
    int sampleRate = 0;
    bool known = false;
};
TrackFrames trackFramesOf(const juce::File& file);

// Bytes each job needs beyond what the window holds, for a track held with `frames` frames of `channels`
// channels (the window holds every track as stereo).
double loadJobBytes(const TrackFrames& file);
double listenJobBytes(size_t frames, int channels);
double scanJobBytes(size_t frames, int channels);
double masterJobBytes(size_t frames, int channels);

// An export in `format`: the master (held as floats) and `versions` destination versions rendered from the source.
// A file's writer holds the audio and its floats (a lossless one also the file read back). `prePassed`: the versions
// render from the source with its repairs made, held for all of them.
// `filesAtOnce`: MP3 or AAC files written side by side, each holding its audio while it encodes, as the next
// version renders.
struct ExportShape {
    zoltx::Format format = zoltx::WAV;
    bool writeMaster = false;
    int versions = 0;
    bool prePassed = false;
    int filesAtOnce = 1;
};
double exportJobBytes(size_t frames, int channels, const ExportShape& shape);
// How many files of such an export are written side by side: MP3 and AAC files, whose encoders take a core each,
// as many as half of `cores` allow and as keep the export's need within half of `freeBytes` and within 1 GB of
// what one at a time needs (a long mix goes one at a time); other formats one at a time.
int exportFilesAtOnce(size_t frames, int channels, ExportShape shape, double freeBytes, int cores);

// The album master of `tracks`; the album export in `format` of mastered tracks whose longest has `longestFrames`
// frames (`resampled`: some go back to a rate of their own); a profile built from `references`; the compare of the
// master with `reference`.
double albumMasterJobBytes(const std::vector<TrackFrames>& tracks);
double albumExportJobBytes(size_t longestFrames, int channels, zoltx::Format format, bool resampled);
double profileBuildJobBytes(const std::vector<TrackFrames>& references);
double compareJobBytes(const TrackFrames& reference, size_t masterFrames, int channels);

// "Not enough memory to <what> <name>: about N GB needed, M GB free" (GB of 10^9 bytes, one decimal: the need
// rounded up, the free memory down); `what` says what the job does ("master", "listen to", ...).
juce::String notEnoughMemoryText(const juce::String& what, const juce::String& name, double neededBytes,
                                 double freeBytes);
// The text of a job that ran out of memory after its estimate let it start: the estimate proved too small, so it
// is not repeated. "Not enough memory to <what> <name>: it ran out part way, M GB free".
juce::String ranOutOfMemoryText(const juce::String& what, const juce::String& name, double freeBytes);
