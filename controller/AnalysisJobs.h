// Listen, the resonance scan and the tonal-profile jobs as plain functions: they need no window, so
// the controller, the panels and the tests share them. No state; any thread unless noted.
#pragma once

#include "controller/MainComponent.h"

#include "engine/profiles.h"

#include <vector>

// Scales Listen's Smart Bass amount by the loudness the master aims at: (target + 14) x 0.125, so
// -14 LUFS gives 0, -11 gives 0.375, -9 gives 0.625. Not clamped.
double listenTierFactor(double targetLufs);

// Smart Bass is switched on when Listen recommends it and the tier factor, clamped to 0..1, is
// above 0.15.
bool listenSmartBassOn(bool recommended, double tierFactor);

// What one resonance scan produced: the findings, strongest first, or why it failed.
struct ScanOutcome {
    std::vector<MainComponent::RepairFinding> findings;
    bool failed = false;
    juce::String error;
    bool forMemory = false;  // it failed for want of memory: `error` is the whole status
};

// The scan: at most four peaks of at least 3 dB from 90 Hz up. Never throws.
ScanOutcome runResonanceScan(const mastering::AudioBuffer& source);
// The same on a held track, widened to doubles for the scan; running out of memory is its error.
ScanOutcome runResonanceScan(const HeldAudio& source);

// The scan's end on the message thread. A scan started for an earlier load (`loadTag` is not the
// controller's loadSerial) is dropped; a failed one says so; otherwise applyScanResult.
void finishScan(MainComponent& mc, int loadTag, ScanOutcome outcome);

// "No problem resonances. This track is clean." for none, else "Found <n> resonance(s). ...".
juce::String scanStatusText(size_t count);
// The status of a scan that failed with `error`.
juce::String scanFailedText(const juce::String& error);

// The name dialog's message for `count` chosen reference files.
juce::String profileDialogMessage(int count);

// Opens the name dialog for a profile built from `files` (at least one); "Build" with a name that is
// not blank starts runProfileBuild. Message thread only.
void askProfileName(MainComponent& mc, std::vector<juce::File> files);

// "bass-forward", "bright/airy" or "balanced", the tilt word when the tilt is beyond 3 dB, and
// ", width " with the overall width to two decimals.
juce::String profileSummary(const mastering::BuiltProfile& built);

// What a profile build produced: the written file and its summary, or the error text.
struct ProfileBuildResult {
    juce::File file;
    juce::String summary;
    juce::String error;
    bool outOfMemory = false;  // an allocation failed
};

// Decodes the readable references (unreadable ones are skipped), builds the profile named `name`,
// dated `created`, and writes it as a new file in `profilesFolder` (created when missing) under the
// sanitised name: an existing profile is never replaced. Fails with "no readable reference
// tracks" when no file reads. Never throws.
ProfileBuildResult buildProfileFile(const std::vector<juce::File>& files, const juce::String& name,
                                    const juce::File& profilesFolder, const juce::String& created);

// A profile file read for use: `ok` only when the text is a profile that a build could have written and the
// engine can apply; otherwise `problem` says why, to follow the file's name ("is not JSON", ...).
struct ProfileRead {
    bool ok = false;
    mastering::Profile profile;
    juce::String problem;
};
ProfileRead readProfileFile(const juce::File& file);
