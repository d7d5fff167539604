// The album master and album export jobs as plain functions: they need no window and no audio
// device, so the controller and the tests share them.
#pragma once

#include "controller/AlbumPlayer.h"
#include "controller/MainComponent.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Converts every channel to `targetRate` with the engine's polyphase resampler (anti-aliased when
// the rate goes down). A copy when the rate already matches, the buffer holds no frames or either
// rate is 0 or less.
mastering::AudioBuffer resampleCore(const mastering::AudioBuffer& in, int targetRate);

// `bins` display bins of the tracks played end to end, as Zolt::peakBins makes them of one track:
// the largest |channel mean| per stretch of frames, normalised so the loudest bin is 1.
std::vector<float> albumPeakBins(const AlbumPlayer::Tracks& tracks, int bins);

// Mean and spread (largest minus smallest) of the finite values; `count` says how many there were.
struct LoudnessStats {
    double mean = 0, spread = 0;
    int count = 0;
};
LoudnessStats loudnessStats(const std::vector<double>& values);

// The names with " (2)", " (3)", ... added to each repeat of a name (compared without case), so
// that no two tracks of one run write the same file.
std::vector<juce::String> uniqueNames(const std::vector<juce::String>& names);

// A job's way back to the message thread: the busy label's step ("Reading ...", "Preparing ...",
// "Mastering album...", "Exporting ...") with its 1-based index and count (0 for none), and the progress.
struct AlbumJobEvents {
    std::function<void(const juce::String& label, int index, int count)> step;
    std::function<void(double fraction)> progress;
    std::function<void(int done, int count)> unitDone;
};

// What the album master job takes from the message thread.
struct AlbumMasterInput {
    std::vector<juce::File> files;
    MainComponent::RenderSnapshot snapshot;
    bool listen = false;  // Listen guides each track
    bool repair = false;  // album Smart Repair
    bool profileActive = false;
    std::shared_ptr<const mastering::Profile> profile;
};

struct AlbumMasterResult {
    std::shared_ptr<AlbumPlayer::Tracks> buffers;
    std::vector<MainComponent::AlbumMeta> metas;
    double rate = 44100;
    double albumLufs = 0;
    double targetLufs = 0;  // the loudness the album was mastered to
    std::vector<float> peaks;  // display bins of the mastered tracks end to end
    juce::String note;
    juce::String error;  // empty on success
    bool canceled = false;
    bool outOfMemory = false;  // an allocation failed
};

// Decodes, brings to stereo at the highest rate, prepares and masters the files as one album.
// Never throws.
AlbumMasterResult runAlbumMaster(const AlbumMasterInput& input, const AlbumJobEvents& events,
                                 const std::atomic<bool>& cancel);

// What the album export job takes from the message thread.
struct AlbumExportInput {
    std::shared_ptr<const AlbumPlayer::Tracks> tracks;
    std::vector<MainComponent::AlbumMeta> metas;
    double albumRate = 44100;
    juce::File folder;
    juce::String tier;
    zoltx::Format format = zoltx::WAV;
    juce::String quality;
    zoltx::Meta meta;
    // Per track, the name (without its extension) its file takes instead of the usual one; empty: the usual.
    std::vector<juce::File> destinations;
};

// Per track, the file name (without its extension) the album export writes it under.
std::vector<juce::File> albumDestinations(const AlbumExportInput& input);

struct AlbumExportResult {
    std::vector<MainComponent::TargetResult> results;
    juce::String error;  // what failed, when something did
    int total = 0;
    bool canceled = false;
    bool outOfMemory = false;  // an allocation failed: nothing is written
};

// Writes one file per track into the folder; every file moves into place only at the end, so a
// cancel or a failure on the first track leaves the previous export as it was. Never throws.
AlbumExportResult runAlbumExport(const AlbumExportInput& input, const AlbumJobEvents& events,
                                 const std::atomic<bool>& cancel);

// The status of a finished album export: "Exported n tracks to <folder>", with what failed and
// "n of m" after a partial failure; "Canceled"; or "Album export error: " + the error.
juce::String albumExportStatus(int written, int total, const juce::String& error, bool canceled,
                               const juce::File& folder);
