// Decoders for the audio reader that stop where a file's audio really ends: the data its bytes hold,
// never the length its header claims, and never padding the decoder adds past the end.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zolt::detail {

class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;

    // Decodes up to `frames` frames of the first `channels` channels (at most keptChannels) from the current
    // position into dest; returns how many the file really held, 0 at its end.
    virtual int read(float* const* dest, int channels, int frames) = 0;

    int fileChannels = 0;
    int keptChannels = 0;        // min(fileChannels, the caller's limit)
    double sampleRate = 0;
    int64_t claimedFrames = -1;  // the length the header states; -1 when it states none
    int64_t claimSlack = 0;      // frames a decoder may fall short of an honest claim (MP3 length estimates)
    int64_t reserveFrames = 0;   // frames worth reserving: the claim, bounded by what the file's size can hold
    bool storedSamples = false;  // the file holds its samples as they are: reserveFrames is what it really holds
};

// A decoder for WAV, AIFF, FLAC, Ogg Vorbis and MP3 files, or null with a user-facing reason in `error`.
// Only a regular file is opened: anything else (a pipe, a device, a socket, a folder) is refused at once with
// "not a regular file: <path>". The decoders read from the one descriptor opened here. A file is read only by
// the format its first bytes name: one that names a format and cannot be read as it is "a broken WAV file (0
// channels)" (AIFF, FLAC, Ogg Vorbis, MP3 likewise), one that names none "not a WAV, AIFF, FLAC, Ogg Vorbis or
// MP3 file"; MP3 is taken for an ID3 tag, or for MPEG audio frames from the first byte.
std::unique_ptr<FrameDecoder> openDecoder(const juce::File& file, int maxChannels, juce::String& error);

// The whole of a file the user picked (a profile, an image), opened as the decoders open theirs: anything but a
// regular file is refused at once with "not a regular file: <path>", and a file over maxBytes is refused too.
bool readRegularFile(const juce::File& file, int64_t maxBytes, juce::MemoryBlock& out, juce::String& error);

// The reason in a message of openDecoder or readRegularFile about `path`, without the path: "no such file",
// "not a regular file", "too large", "Permission denied", "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file".
juce::String reasonOf(const juce::String& message, const juce::String& path);

}  // namespace Zolt::detail
