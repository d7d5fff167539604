// The reference library's plain parts: the store "references.json", the loudness match, the band
// energies and the two background tasks (measuring a new reference, preparing a compare). They
// need no window and no audio device, so the controller and the tests share them.
#pragma once

#include "controller/MainComponent.h"
#include "controller/MasterJob.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// A reference louder than the master is turned down freely; a quieter one is raised by at most
// this much (+30 dB), like the source mix.
inline constexpr double kMaxRefGainDb = kMaxMatchDb;
// Stores larger than this are not read: no real library comes near it.
inline constexpr juce::int64 kMaxRefStoreBytes = 4 * 1024 * 1024;

// ~/.config/ZOLT/references.json; the folder is created when missing.
juce::File refStoreFile();

// The entries of a store's text, in order. Anything but a JSON array (bad JSON, nesting too deep to
// be a store) gives none; elements that are not objects or have an empty "path" are skipped. A
// "lufs" that is missing, null or not a finite number reads as unmeasured (NaN).
std::vector<MainComponent::RefTrack> parseRefStore(const juce::String& text);

// The store's text: a JSON array of {"name", "path", "lufs"} in the framework's multi-line form with
// CRLF line ends; an unmeasured loudness is written as null.
juce::String refStoreText(const std::vector<MainComponent::RefTrack>& refs);

// True when the entry's loudness is known.
bool refMeasured(const MainComponent::RefTrack& ref);

// "-9.0 LUFS", or "unmeasured".
juce::String refLoudnessText(const MainComponent::RefTrack& ref);

// Level of the reference that matches the master's loudness, dB: master - reference; 0 when either
// is not finite.
double refMatchDb(double masterLufs, double refLufs);

// The reference's playback gain for a match of `matchDb`: 10^(dB / 20), at most kMaxRefGainDb.
float refPlaybackGain(double matchDb);

// Energy of the low (20-200 Hz), mid (200-2000 Hz) and high (2-16 kHz) bands of the buffer's mean
// spectrum, dB; -120 in every band for a buffer without channels or frames.
void bandEnergiesDb(const mastering::AudioBuffer& buffer, double* out3);
// The same for planar channels at `rate` Hz.
void bandEnergiesDb(const juce::AudioBuffer<float>& buffer, int rate, double* out3);

// Measuring a reference before it joins the library.
struct RefAddResult {
    bool ok = false;
    MainComponent::RefTrack track;
    juce::String error;  // why it was refused
};

// Decodes the file and measures its integrated loudness. Refused (ok false) when the file cannot be
// read or its loudness cannot be measured (silence, shorter than one 400 ms block).
RefAddResult measureNewReference(const juce::File& file);

// What a compare needs from the message thread.
struct RefCompareInput {
    juce::File file;
    double storedLufs = 0;  // NaN when unmeasured: the task measures it
    double masterLufs = 0;
    int masterRate = 44100;
    // The master as the player takes it; the task only reads it (for its band energies).
    std::shared_ptr<juce::AudioBuffer<float>> master;
};

// A reference ready for the A side.
struct RefCompareResult {
    bool ok = false;
    juce::String error;
    bool outOfMemory = false;  // an allocation failed
    juce::AudioBuffer<float> reference;  // one or two channels at the master's rate
    double refLufs = 0;                  // the loudness used for the match
    float gain = 1.0f;                   // playback gain of the reference
    double quieterDb = 0;                // how much quieter than the master it plays at that gain
    double deltaDb[3] = { 0, 0, 0 };     // master minus the loudness-matched reference, per band
};

// Decodes the reference, converts it to the master's rate, measures it when its loudness is
// unknown, and computes the gain and the band deltas. `progress` receives 0..1 and may be empty;
// `stop` ends the task early (ok false) when it becomes true.
RefCompareResult prepareCompare(const RefCompareInput& input, const std::function<void(double)>& progress,
                                const std::atomic<bool>& stop);
