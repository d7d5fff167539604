// What a lossy export really holds: the file decoded as a player decodes it and measured by
// ffmpeg's EBU R128 meter (the engine's meters on the application's own decoding where ffmpeg is missing).
// No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

#include <vector>

namespace zoltx {

// Measures the integrated loudness and true peak of `file` (MP3 or AAC) as decoded into `figures`.
// ffmpeg measures when it is found; otherwise an MP3 is decoded by the application's audio reader to
// at most `channels` channels and measured by the engine. False with `error` set when the file cannot
// be decoded.
bool measureDecoded(const juce::File& file, Format format, int channels, double timeoutSeconds, Figures& figures,
                    juce::String& error);

// The highest 4x peak (linear, the largest over the channels) of each block of `blockFrames` frames of
// `file` as ffmpeg decodes it to `channels` channels at `sampleRate`, block 0 first. False with `error` set
// when ffmpeg is missing or cannot decode the file.
bool decodedBlockPeaks(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                       std::vector<double>& peaks, juce::String& error);

}  // namespace zoltx
