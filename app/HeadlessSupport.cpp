#include "app/HeadlessSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>

namespace Zolt {

namespace {

constexpr double kDefaultTargetLufs = -14;
constexpr double kMidTargetLufs = -11;
constexpr double kHighTargetLufs = -9;

// Frames decoded per step; the decoder's floats are widened straight into the engine's buffer.
constexpr int kReadBlockFrames = 1 << 16;

std::ostringstream classicStream()
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

}  // namespace

juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

std::unique_ptr<juce::AudioFormatReader> openAudio(const juce::File& file)
{
    if (!file.existsAsFile())
        return nullptr;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return nullptr;
    const bool lengthFits =
        reader->lengthInSamples >= 0 && reader->lengthInSamples <= std::numeric_limits<int32_t>::max();
    const bool rateFits =
        reader->sampleRate >= 1 && reader->sampleRate < static_cast<double>(std::numeric_limits<int32_t>::max());
    if (reader->numChannels < 1 || !lengthFits || !rateFits)
        return nullptr;
    return reader;
}

bool readFrames(juce::AudioFormatReader& reader, int frames, int maxChannels, mastering::AudioBuffer& out)
{
    const int channels = std::min(static_cast<int>(reader.numChannels), maxChannels);
    if (channels < 1 || frames < 0)
        return false;
    mastering::AudioBuffer result;
    result.channels = channels;
    result.sampleRate = static_cast<int32_t>(reader.sampleRate);
    result.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));

    juce::AudioBuffer<float> block(channels, std::min(frames, kReadBlockFrames));
    for (int start = 0; start < frames; start += kReadBlockFrames) {
        const int n = std::min(kReadBlockFrames, frames - start);
        if (!reader.read(block.getArrayOfWritePointers(), channels, start, n))
            return false;
        double* dest = result.samples.data() + static_cast<size_t>(start) * static_cast<size_t>(channels);
        for (int c = 0; c < channels; ++c) {
            const float* src = block.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                dest[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = src[i];
        }
    }
    out = std::move(result);
    return true;
}

bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, int maxChannels)
{
    const auto reader = openAudio(file);
    return reader != nullptr && readFrames(*reader, static_cast<int>(reader->lengthInSamples), maxChannels, out);
}

bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, juce::String& error, int maxChannels)
{
    if (readAudioFile(file, out, maxChannels))
        return true;
    error = "Unsupported / unreadable file.";
    return false;
}

double tierTarget(const juce::String& tier)
{
    if (tier == "Mid")
        return kMidTargetLufs;
    if (tier == "High")
        return kHighTargetLufs;
    return kDefaultTargetLufs;
}

double smartTarget(const juce::String& json)
{
    juce::var parsed;
    if (juce::JSON::parse(json, parsed).failed())
        return kDefaultTargetLufs;
    const auto target = parsed.getProperty("target_lufs", juce::var());
    if (!(target.isDouble() || target.isInt() || target.isInt64()))
        return kDefaultTargetLufs;
    return static_cast<double>(target);
}

juce::String withoutNameCharacters(const juce::String& text)
{
    return text.removeCharacters("/\\:*?\"<>|");
}

std::string fixed(double value, int decimals)
{
    auto out = classicStream();
    out.setf(std::ios_base::fixed, std::ios_base::floatfield);
    out.precision(decimals);
    out << value;
    return out.str();
}

std::string streamFormat(double value)
{
    auto out = classicStream();
    out << value;
    return out.str();
}

std::string truncatedInteger(double value)
{
    if (!std::isfinite(value))
        return streamFormat(value);
    return fixed(std::trunc(value) + 0.0, 0);  // + 0.0 turns -0 into 0
}

juce::AudioBuffer<float> toFloatChannels(const mastering::AudioBuffer& buffer, int minChannels)
{
    const int channels = std::max(buffer.channels, minChannels);
    const auto frames = buffer.frames();
    juce::AudioBuffer<float> result(channels, static_cast<int>(frames));
    result.clear();
    for (int c = 0; c < buffer.channels; ++c) {
        float* dest = result.getWritePointer(c);
        for (size_t i = 0; i < frames; ++i)
            dest[i] = static_cast<float>(buffer.samples[i * static_cast<size_t>(buffer.channels) + static_cast<size_t>(c)]);
    }
    return result;
}

double maxSampleDifference(const mastering::AudioBuffer& a, const mastering::AudioBuffer& b)
{
    const size_t n = std::min(a.samples.size(), b.samples.size());
    double largest = 0;
    for (size_t i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(a.samples[i] - b.samples[i]));
    return largest;
}

}  // namespace Zolt
