// What the headless modes share: path arguments, the audio reader, tier words, the report number
// formats and the conversions between the engine's buffers and JUCE's.
#pragma once

#include "records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

namespace Zolt {

// A path argument as a file; a relative path is taken against the working directory.
juce::File fileFromArgument(const juce::String& path);

// A reader for the file (WAV, AIFF, FLAC, Ogg Vorbis, MP3), or null when no format reads it, it has
// no channels, its rate truncates below 1 Hz, or its length does not fit a 32-bit frame count.
std::unique_ptr<juce::AudioFormatReader> openAudio(const juce::File& file);

// The first `frames` frames of the reader's first min(its channels, maxChannels) channels, floats
// widened to 64 bits, at the reader's rate truncated to an integer. False when the read fails.
bool readFrames(juce::AudioFormatReader& reader, int frames, int maxChannels, mastering::AudioBuffer& out);

// The whole file through openAudio and readFrames; false when it cannot be read.
bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, int maxChannels = 2);
// As above; on failure `error` says why the file cannot be read.
bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, juce::String& error, int maxChannels = 2);

// Target loudness in LUFS of a tier word (exact): "Mid" -11, "High" -9, any other word -14.
double tierTarget(const juce::String& tier);

// The number under "target_lufs" of a smart loudness suggestion's JSON text; -14 when the text does
// not parse or holds no such number.
double smartTarget(const juce::String& json);

// The text without the nine characters a file name may not hold: / \ : * ? " < > |
juce::String withoutNameCharacters(const juce::String& text);

// A number with exactly `decimals` digits after the point (-14 with 2 decimals: "-14.00").
std::string fixed(double value, int decimals);

// A number as an output stream prints a double by default: up to six significant digits, no
// trailing zeros (-14, 215.123).
std::string streamFormat(double value);

// A number truncated toward zero, as plain decimal; a value that is not finite prints as the
// stream does ("nan", "inf").
std::string truncatedInteger(double value);

// The buffer as 32-bit channel arrays, frames = samples / channels; a buffer without channels gives
// minChannels channels of no frames.
juce::AudioBuffer<float> toFloatChannels(const mastering::AudioBuffer& buffer, int minChannels);

// Largest |a[i] - b[i]| over the interleaved samples both buffers have; 0 when either is empty.
double maxSampleDifference(const mastering::AudioBuffer& a, const mastering::AudioBuffer& b);

}  // namespace Zolt
