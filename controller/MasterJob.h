// Track loading and the master job as plain functions: they need no window and no audio device, so
// the controller, the album and export jobs and the tests share them.
#pragma once

#include "controller/MainComponent.h"
#include "controller/TierTarget.h"

#include <functional>
#include <limits>
#include <memory>
#include <vector>

// The A side (the source or a reference) is raised by at most this much to match the master, dB;
// the sides are matched downwards, so the raise costs no headroom.
inline constexpr double kMaxMatchDb = 30.0;
// kMaxMatchDb as a gain: 10^(30 / 20).
inline constexpr float kMaxMatchGain = 31.6227766f;
// The audio file choosers' patterns; Linux matches case-sensitively, so upper case is offered too.
inline constexpr const char* kAudioFilePatterns =
    "*.wav;*.aiff;*.aif;*.flac;*.mp3;*.ogg;*.WAV;*.AIFF;*.AIF;*.FLAC;*.MP3;*.OGG";
// Display bins of a track and of a master.
inline constexpr int kDisplayBins = 240;

// Decodes the file through the application's one audio reader into at most two channels. False with
// the reader's message when it cannot be read, "Empty audio." when it holds no frames; `out` is
// then unchanged.
// Throws std::bad_alloc when the memory for the samples cannot be had.
bool readToCore(const juce::File& file, mastering::AudioBuffer& out, juce::String& error);

// A mono buffer as two identical channels at the same rate; anything else unchanged.
mastering::AudioBuffer toStereoCore(const mastering::AudioBuffer& in);

// The engine's smart loudness suggestion for a track, LUFS; -14 when it names none.
double smartTargetOf(const mastering::AudioBuffer& source);
// The same read in the held floats, without a copy of the track in doubles.
double smartTargetOf(const HeldAudio& source);

// Target loudness of a tier as tierTargetLufs gives it, Smart (3 and above) asking the engine's smart
// suggestion for the source.
double jobTarget(int tier, double clubLufs, const mastering::AudioBuffer& source);

// A loudness range (LU, mastering::loudnessRange) with one decimal and " LU"; "-" when it is not finite.
juce::String loudnessRangeText(double rangeLu);

// Hands the free heap back to the system (the engine's allocator setting keeps up to 1.75 GB of it for the next
// render); every job's worker thread calls it as it ends, so that the process does not sit on it between jobs.
void releaseFreeMemory();

// Gain of the source (A) that matches the master's loudness: 10^((master - source) / 20), at most
// kMaxMatchGain; 1 when either loudness cannot be measured.
float abMatchGain(double masterLufs, double sourceLufs);
// How much quieter than the master the A side plays at its matching gain (dB): what lies beyond
// kMaxMatchDb; 0 when it matches or either loudness cannot be measured.
double abQuieterDb(double masterLufs, double sideLufs);

// "44.1 kHz  -  Stereo": the rate in kHz (one decimal only when it has a fraction) and the
// channels ("Mono", "Stereo", else the count and " channels").
juce::String trackInfoText(int sampleRate, int channels);

// What the master job takes from the message thread.
struct MasterJobInput {
    SharedAudio source;  // the loaded track, two channels, as the window holds it
    MainComponent::RenderSnapshot snapshot;
    bool profileActive = false;
    std::shared_ptr<const mastering::Profile> profile;
    double profileStrength = 1.0;
    juce::String tierName = "Smart";
    juce::String profileLabel = "None";
    // The track's smart suggestion as the controller keeps it; worked out from the source when not a number.
    double smartTargetLufs = std::numeric_limits<double>::quiet_NaN();
};

// The master job's outcome: the preview data, or the error text when it failed ("canceled" after
// a cancel, "unknown error" for anything that is not a standard exception).
struct MasterJobResult {
    std::shared_ptr<MainComponent::PreviewData> data;
    juce::String error;
    double smartTargetLufs = std::numeric_limits<double>::quiet_NaN();  // the track's, once worked out
    bool outOfMemory = false;  // an allocation failed
};

// Masters, checks, fixes and measures the source. `progress` receives the render's fractions and
// returns false to cancel; it may be empty. Never throws.
MasterJobResult runMasterJob(const MasterJobInput& input, const std::function<bool(double)>& progress);
