#include "controller/ExportMeasure.h"

#include "engine/loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <cstring>

namespace zoltx {

namespace {

// Decodes with ffmpeg into 32-bit float frames read from its standard output (no file in between).
bool decodeWithFfmpeg(const juce::File& tool, const juce::File& file, double timeoutSeconds,
                      mastering::AudioBuffer& decoded, juce::String& error)
{
    const juce::StringArray args { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.getFullPathName(),
                                   "-map", "0:a:0", "-ac", juce::String(decoded.channels), "-ar",
                                   juce::String(decoded.sampleRate), "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1" };
    char partial[sizeof(float)];
    size_t held = 0;
    const auto append = [&](const char* bytes, size_t count) {
        const size_t start = decoded.samples.size();
        decoded.samples.resize(start + count);
        for (size_t i = 0; i < count; ++i) {
            float sample;
            std::memcpy(&sample, bytes + i * sizeof(float), sizeof sample);
            decoded.samples[start + i] = sample;
        }
    };
    const auto take = [&](const char* bytes, size_t count) {
        while (held > 0 && held < sizeof(float) && count > 0) {
            partial[held++] = *bytes++;
            --count;
        }
        if (held == sizeof(float)) {
            append(partial, 1);
            held = 0;
        }
        const size_t whole = count / sizeof(float);
        append(bytes, whole);
        held = count - whole * sizeof(float);
        std::memcpy(partial, bytes + whole * sizeof(float), held);
    };
    if (!runTool(tool, args, timeoutSeconds, error, take))
        return false;
    decoded.samples.resize(decoded.frames() * static_cast<size_t>(decoded.channels));
    return true;
}

bool decodeWithFramework(const juce::File& file, mastering::AudioBuffer& decoded, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples > INT_MAX) {
        error = "cannot decode " + file.getFileName();
        return false;
    }
    const int channels = static_cast<int>(reader->numChannels);
    const int frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> planar(channels, frames);
    reader->read(&planar, 0, frames, 0, true, true);
    decoded.channels = channels;
    decoded.sampleRate = static_cast<int>(reader->sampleRate);
    decoded.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            decoded.samples[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                planar.getSample(c, f);
    return true;
}

}  // namespace

bool measureDecoded(const juce::File& file, Format format, int channels, int sampleRate, size_t expectedFrames,
                    double timeoutSeconds, Figures& figures, juce::String& error)
{
    mastering::AudioBuffer decoded;
    decoded.channels = channels;
    decoded.sampleRate = sampleRate;
    // Room for the encoder's delay and padding too.
    decoded.samples.reserve((expectedFrames + static_cast<size_t>(sampleRate) / 4) * static_cast<size_t>(channels));
    const auto ffmpeg = findTool("ffmpeg");
    juce::String why;
    const bool ok = ffmpeg != juce::File() ? decodeWithFfmpeg(ffmpeg, file, timeoutSeconds, decoded, why)
                    : format == MP3        ? decodeWithFramework(file, decoded, why)
                                           : (why = "ffmpeg not found", false);
    if (!ok || decoded.frames() == 0) {
        error = "cannot read back " + file.getFileName() + ": " + (why.isEmpty() ? juce::String("no audio") : why);
        return false;
    }
    figures.lufs = mastering::integratedLoudness(decoded);
    figures.truePeakDb = mastering::truePeakDb(decoded);
    return true;
}

}  // namespace zoltx
