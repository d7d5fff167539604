// Loading a track: read on any thread, installed on the message thread. The chooser's path reads on the
// worker as a job, so the window stays responsive and the loaded track stays until the new one is read.
#pragma once

#include "controller/MainComponent.h"

#include <memory>
#include <vector>

// A track read for loading: the stereo source and its waveform, or why it failed.
struct LoadedTrack {
    juce::File file;
    bool ok = false;
    juce::String message;  // the error, or the note on a file shorter than its header says
    bool outOfMemory = false;  // the read failed for want of memory
    SharedAudio audio;  // held as the window holds it, played and mastered from
    std::vector<float> peaks;
};

// Reads `file` for loading; any thread. A read that runs out of memory sets outOfMemory; throws for a cancel
// bound to the calling thread, and std::bad_alloc when memory runs out after the read.
std::shared_ptr<LoadedTrack> decodeTrack(const juce::File& file);

// Makes a read track the loaded one (a failed read only shows its message). Message thread.
void installTrack(MainComponent& mc, LoadedTrack track, bool freshSettings);

// Reads `file` on the worker as a job ("Loading <name>...", progress and Cancel on the Studio view) and
// installs it when read; ignored while a job runs. A failed read ends the job with its message in the failure colour.
void loadTrackFileAsync(MainComponent& mc, const juce::File& file, bool freshSettings);
