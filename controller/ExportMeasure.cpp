#include "controller/ExportMeasure.h"

#include "app/HeadlessSupport.h"
#include "engine/loudness.h"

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

}  // namespace

bool measureDecoded(const juce::File& file, Format format, int channels, double timeoutSeconds, Figures& figures,
                    juce::String& error)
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
    const bool ok =
        format == MP3 ? Zolt::readAudioFile(file, decoded, why, channels) : (why = "ffmpeg not found", false);
    if (!ok || decoded.frames() == 0) {
        error = "cannot read back " + file.getFileName() + ": " + (why.isEmpty() ? juce::String("no audio") : why);
        return false;
    }
    figures.lufs = mastering::integratedLoudness(decoded);
    figures.truePeakDb = mastering::truePeakDb(decoded);
    return true;
}

}  // namespace zoltx
