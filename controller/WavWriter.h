// The WAV file format as the export writes it: PCM at 16 or 24 bits with the tags in a RIFF LIST/INFO
// chunk before the samples. The framework's WAV writer keeps only INFO keys of its own list, so the
// export writes the file itself. No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
#include <vector>

namespace zoltx {

// One RIFF INFO entry: a four-letter key and its text.
using InfoEntry = std::pair<juce::String, juce::String>;

// The INFO entries of `meta` in this order, each only when set: INAM title, IART artist, IPRD album,
// IGNR genre, ICMT comment, ICRD year, IPRT track number.
std::vector<InfoEntry> infoEntries(const Meta& meta);

// Writes a whole WAV file of `planar` (one channel per row) to `out`: PCM at `bitsPerSample` (16 or
// 24; the extensible form for more than two channels), the INFO chunk when `info` is not empty (texts in UTF-8), then the
// samples; RF64 when the file would pass 4 GB. Samples are converted as the framework's WAV writer
// converts them: clipped to full scale, rounded to 32 bits, then cut to the depth. Returns whether
// every byte was written; `out` needs no seeking.
bool writeWavStream(juce::OutputStream& out, const juce::AudioBuffer<float>& planar, int sampleRate,
                    int bitsPerSample, const std::vector<InfoEntry>& info);

}  // namespace zoltx
