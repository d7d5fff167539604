// What an exported file really holds: the file decoded as a player decodes it and measured whole by the engine's
// meters at full precision. MP3 and AAC files as ffmpeg decodes them (the application's own decoding where
// ffmpeg is missing); WAV and FLAC files by the application's own decoding, without ffmpeg.
// No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

#include <vector>

namespace zoltx {

// What `file` decodes to: the integrated loudness and the true peak of the whole file into `figures`
// (`lossLu` is left as it is). An MP3 or AAC file is decoded by ffmpeg to `channels` channels at `sampleRate`
// when ffmpeg is found (decodeAndMeasure); otherwise, and for WAV and FLAC, by the application's audio reader
// to at most `channels` channels (an AAC file then cannot be). False with `error` set when the file cannot be
// decoded.
bool measureDecoded(const juce::File& file, Format format, int channels, int sampleRate, double timeoutSeconds,
                    Figures& figures, juce::String& error);

// One decode of `file` by ffmpeg to `channels` channels at `sampleRate`, measured as it comes and never held
// whole: the integrated loudness and the true peak (the engine's, to full precision) into `figures`, and, when
// `peaks` is given, the highest true peak (linear, the largest over the channels) of each block of
// `blockFrames` frames, block 0 first. False with `error` set when ffmpeg is missing or cannot decode the file.
bool decodeAndMeasure(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                      Figures& figures, std::vector<double>* peaks, juce::String& error);

// The block peaks of decodeAndMeasure alone.
bool decodedBlockPeaks(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                       std::vector<double>& peaks, juce::String& error);

}  // namespace zoltx
