#include "controller/ExportMeasure.h"

#include "engine/loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <string>

namespace zoltx {

namespace {

// ffmpeg's own EBU R128 meter on the decoded file: the figures other meters read.
bool measureWithFfmpeg(const juce::File& tool, const juce::File& file, double timeoutSeconds, Figures& figures,
                       juce::String& error)
{
    const juce::StringArray args { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.getFullPathName(),
                                   "-map", "0:a:0", "-af", "ebur128=peak=true:metadata=1,ametadata=mode=print:file=-",
                                   "-f", "null", "-" };
    // The meter prints its running figures frame by frame: the last of each holds for the whole file.
    std::string pending;
    juce::String loudness, peak;
    const auto take = [&](const char* bytes, size_t count) {
        pending.append(bytes, count);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const auto line = juce::String::fromUTF8(pending.data(), static_cast<int>(end)).trim();
            pending.erase(0, end + 1);
            if (line.startsWith("lavfi.r128.I="))
                loudness = line.fromFirstOccurrenceOf("=", false, false);
            else if (line.startsWith("lavfi.r128.true_peak="))
                peak = line.fromFirstOccurrenceOf("=", false, false);
        }
    };
    if (!runTool(tool, args, timeoutSeconds, error, take))
        return false;
    if (loudness.isEmpty() || peak.isEmpty()) {
        error = "no audio";
        return false;
    }
    figures.lufs = loudness.getDoubleValue();
    // The engine's floor for silence (1e-9, -180 dB).
    figures.truePeakDb = 20.0 * std::log10(std::max(peak.getDoubleValue(), 1e-9));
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
    juce::String why;
    const auto ffmpeg = findTool("ffmpeg");
    if (ffmpeg != juce::File()) {
        if (measureWithFfmpeg(ffmpeg, file, timeoutSeconds, figures, why))
            return true;
        error = "cannot read back " + file.getFileName() + ": " + why;
        return false;
    }
    mastering::AudioBuffer decoded;
    decoded.channels = channels;
    decoded.sampleRate = sampleRate;
    decoded.samples.reserve(expectedFrames * static_cast<size_t>(channels));
    const bool ok = format == MP3 ? decodeWithFramework(file, decoded, why) : (why = "ffmpeg not found", false);
    if (!ok || decoded.frames() == 0) {
        error = "cannot read back " + file.getFileName() + ": " + (why.isEmpty() ? juce::String("no audio") : why);
        return false;
    }
    figures.lufs = mastering::integratedLoudness(decoded);
    figures.truePeakDb = mastering::truePeakDb(decoded);
    return true;
}

}  // namespace zoltx
