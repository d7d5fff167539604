// Files and texts for the headless mode tests: WAV files written with JUCE, read back with their format,
// and the report split into lines.
#pragma once

#include "records.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace headless {

// Writes the buffer as a WAV file of `bits` bits (32 writes floats).
inline void writeWav(const std::filesystem::path& path, const mastering::AudioBuffer& buffer, int bits = 24)
{
    const juce::File file(path.string());
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), buffer.sampleRate, static_cast<unsigned>(buffer.channels), bits, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    const auto frames = static_cast<int>(buffer.frames());
    juce::AudioBuffer<float> block(buffer.channels, frames);
    for (int c = 0; c < buffer.channels; ++c)
        for (int i = 0; i < frames; ++i)
            block.setSample(c, i, static_cast<float>(buffer.samples[static_cast<size_t>(i * buffer.channels + c)]));
    writer->writeFromAudioSampleBuffer(block, 0, frames);
}

// A WAV file as read back: its buffer (every channel), bit depth and rate.
struct WavFile {
    bool ok = false;
    mastering::AudioBuffer audio;
    int bits = 0;
};

inline WavFile readWav(const std::filesystem::path& path)
{
    WavFile result;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(path.string())), true));
    if (reader == nullptr)
        return result;
    const int channels = static_cast<int>(reader->numChannels);
    const int frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> block(channels, frames);
    reader->read(block.getArrayOfWritePointers(), channels, 0, frames);
    result.ok = true;
    result.bits = static_cast<int>(reader->bitsPerSample);
    result.audio.channels = channels;
    result.audio.sampleRate = static_cast<int32_t>(reader->sampleRate);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            result.audio.samples.push_back(block.getSample(c, i));
    return result;
}

// A PCM WAV header with the given channels, rate and bits whose data chunk claims `dataBytes`, followed by
// `payloadBytes` bytes of `fill`.
inline void writeWavHeader(const std::filesystem::path& path, uint16_t channels, uint32_t rate, uint16_t bits,
                           uint32_t dataBytes, size_t payloadBytes, char fill)
{
    const auto le32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto le16 = [](std::string& out, uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    std::string h = "RIFF";
    le32(h, dataBytes + 36);
    h += "WAVEfmt ";
    le32(h, 16);
    le16(h, 1);  // PCM
    le16(h, channels);
    le32(h, rate);
    le32(h, rate * align);
    le16(h, align);
    le16(h, bits);
    h += "data";
    le32(h, dataBytes);
    h.append(payloadBytes, fill);
    std::ofstream(path, std::ios::binary) << h;
}

// A 44-byte WAV header of 8-bit mono whose data chunk claims more frames than a 32-bit count holds (the RIFF
// size, 36 more, still fits 32 bits).
inline void writeHugeWavHeader(const std::filesystem::path& path)
{
    writeWavHeader(path, 1, 8000, 8, 0xffffff00u, 64, '\x80');
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

inline std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The environment names a headless run goes without: no display of any kind.
inline const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};

// A test with a folder of its own holding mix.wav: 2 s of stereo music at -8 dB.
class MixFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto music = testsig::music(2.0, 44100, 2);
        testsig::gainDb(music, -8);
        writeWav(dir / "mix.wav", music);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    testsig::TempDir dir;
};

}  // namespace headless
