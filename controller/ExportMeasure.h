// What an exported file really holds: the file decoded as a player decodes it and measured whole. MP3 and
// AAC files by ffmpeg's EBU R128 meter (the engine's meters on the application's own decoding where ffmpeg
// is missing); WAV and FLAC files by the application's own decoding and the engine's meters, without ffmpeg.
// No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

#include <vector>

namespace zoltx {

// What `file` decodes to: the integrated loudness and the true peak of the whole file into `figures`
// (`lossLu` is left as it is). An MP3 or AAC file is measured by ffmpeg when it is found; otherwise, and
// for WAV and FLAC, the file is decoded by the application's audio reader to at most `channels` channels
// and measured by the engine (an AAC file then cannot be). False with `error` set when the file cannot
// be decoded.
bool measureDecoded(const juce::File& file, Format format, int channels, double timeoutSeconds, Figures& figures,
                    juce::String& error);

// The highest 4x peak (linear, the largest over the channels) of each block of `blockFrames` frames of
// `file` as ffmpeg decodes it to `channels` channels at `sampleRate`, block 0 first. False with `error` set
// when ffmpeg is missing or cannot decode the file.
bool decodedBlockPeaks(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                       std::vector<double>& peaks, juce::String& error);

}  // namespace zoltx
