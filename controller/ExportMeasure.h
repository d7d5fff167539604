// What a lossy export really holds: the file decoded as a player decodes it and measured with the
// engine's meters. No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

namespace zoltx {

// Decodes `file` (MP3 or AAC) to `channels` channels at `sampleRate` and measures its integrated
// loudness and true peak into `figures`; `expectedFrames` (the encoded audio's length) sizes the
// buffer. ffmpeg decodes when it is found; an MP3 goes through the framework's reader otherwise. False with `error` set when the file cannot be decoded.
bool measureDecoded(const juce::File& file, Format format, int channels, int sampleRate, size_t expectedFrames,
                    double timeoutSeconds, Figures& figures, juce::String& error);

}  // namespace zoltx
