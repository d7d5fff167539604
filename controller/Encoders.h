// The command-line encoders: where they are found, the arguments each gets for one file, and the time
// an encode is allowed. No state but the encoder folders; any thread.
#pragma once

#include "controller/ExportFormats.h"
#include "controller/ProcessRunner.h"

namespace zoltx {

// The tool that encodes `format` ("flac", "ffmpeg", "lame"), empty for WAV.
juce::String encoderToolName(Format format);

// The encoder's file found in the encoder folders, or the empty file. Tool names: "flac", "lame",
// "ffmpeg".
juce::File findTool(const juce::String& name);
// The folders searched for encoders, in order. An empty list restores the default folders
// ("/usr/bin/", "/usr/local/bin/", "/opt/homebrew/bin/", "/bin/"); tests point it at fake encoders.
void setEncoderFolders(const juce::StringArray& folders);

// The encoder's arguments (without the encoder itself) for one file. `sampleRate` picks the AAC
// rate; `artwork` is the picture to pass (already checked to exist and to be safe), or empty.
juce::StringArray encoderArguments(Format format, const juce::String& qualityId, const Meta& meta,
                                   const juce::File& artwork, int sampleRate, const juce::File& inputWav,
                                   const juce::File& output);

// Time allowed to an encoder for `seconds` of audio: several times the duration plus a minute.
double encoderTimeoutSeconds(double seconds);

}  // namespace zoltx
