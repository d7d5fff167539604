#include "controller/ExportMeasure.h"

#include "app/HeadlessSupport.h"
#include "controller/Encoders.h"
#include "engine/cancel.h"
#include "engine/loudness.h"
#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace zoltx {

namespace {

// What ffmpeg reads after the end of a file: its meter takes its steps every 100 ms, and the audio after
// the last whole step is only seen by a step that silence completes.
constexpr double kTailSeconds = 0.2;

// ffmpeg's own EBU R128 meter on the decoded file: the figures other meters read. The loudness is read as the
// meter gives it for the file itself; the true peak over the whole file, its last frames included.
bool measureWithFfmpeg(const juce::File& tool, const juce::File& file, double timeoutSeconds, Figures& figures,
                       juce::String& error)
{
    // The meter prints its running figures frame by frame: the last of each holds for the whole file. The
    // loudness goes to the standard output, the true peak (with silence after the file) to the standard error.
    const auto graph = "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=-,apad=pad_dur="
                       + juce::String(kTailSeconds)
                       + ",ebur128=peak=true:metadata=1,ametadata=mode=print:key=lavfi.r128.true_peak:file=pipe\\\\:2";
    const juce::StringArray args { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.getFullPathName(),
                                   "-map", "0:a:0", "-af", graph, "-f", "null", "-" };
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
        }
    };
    std::string said;
    if (!runTool(tool, args, timeoutSeconds, error, take, &said))
        return false;
    juce::StringArray lines;
    lines.addLines(juce::String::fromUTF8(said.data(), static_cast<int>(said.size())));
    for (int i = lines.size() - 1; i >= 0 && peak.isEmpty(); --i)
        if (const auto line = lines[i].trim(); line.startsWith("lavfi.r128.true_peak="))
            peak = line.fromFirstOccurrenceOf("=", false, false);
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
    if (format == MP3 || format == AAC) {
        const auto ffmpeg = findTool("ffmpeg");
        if (ffmpeg != juce::File()) {
            if (measureWithFfmpeg(ffmpeg, file, timeoutSeconds, figures, why))
                return true;
            error = "cannot read back " + file.getFileName() + ": " + why;
            return false;
        }
    }
    mastering::AudioBuffer decoded;
    const bool ok =
        format != AAC ? Zolt::readAudioFile(file, decoded, why, channels) : (why = "ffmpeg not found", false);
    if (!ok || decoded.frames() == 0) {
        error = "cannot read back " + file.getFileName() + ": " + (why.isEmpty() ? juce::String("no audio") : why);
        return false;
    }
    mastering::checkCancel();
    figures.lufs = mastering::integratedLoudness(decoded);
    figures.truePeakDb = mastering::truePeakDb(decoded);
    return true;
}

bool decodedBlockPeaks(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                       std::vector<double>& peaks, juce::String& error)
{
    const auto ffmpeg = findTool("ffmpeg");
    if (ffmpeg == juce::File()) {
        error = "cannot read back " + file.getFileName() + ": ffmpeg not found";
        return false;
    }
    if (channels <= 0 || sampleRate <= 0 || blockFrames <= 0) {
        error = "cannot read back " + file.getFileName() + ": no audio";
        return false;
    }
    const juce::StringArray args { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.getFullPathName(),
                                   "-map", "0:a:0", "-ac", juce::String(channels), "-ar", juce::String(sampleRate),
                                   "-f", "f32le", "-" };
    // The decoded audio is measured in pieces: a piece's last kReach frames wait for the frames after them
    // (the 4x interpolation of a frame reads a few frames on either side) and stay as the next piece's start.
    constexpr size_t kReach = 64;
    constexpr size_t kPieceFrames = size_t { 1 } << 16;
    const auto ch = static_cast<size_t>(channels);
    const auto block = static_cast<size_t>(blockFrames);
    mastering::AudioBuffer held;
    held.channels = channels;
    held.sampleRate = sampleRate;
    size_t first = 0;  // the first held frame's index in the file
    size_t next = 0;   // the first held frame whose peak is not counted yet
    std::string bytes;
    peaks.clear();
    const auto count = [&](bool atEnd) {
        const size_t frames = held.frames();
        const size_t upTo = atEnd ? frames : frames - std::min(frames, kReach);
        if (upTo <= next)
            return;
        const auto framePeaks = mastering::framePeaks4x(held);
        for (size_t i = next; i < upTo; ++i) {
            const size_t b = (first + i) / block;
            if (b >= peaks.size())
                peaks.resize(b + 1, 0.0);
            peaks[b] = std::max(peaks[b], framePeaks[i]);
        }
        const size_t drop = upTo - std::min(upTo, kReach);
        held.samples.erase(held.samples.begin(), held.samples.begin() + static_cast<std::ptrdiff_t>(drop * ch));
        first += drop;
        next = upTo - drop;
    };
    const auto take = [&](const char* data, size_t size) {
        bytes.append(data, size);
        const size_t values = bytes.size() / (sizeof(float) * ch) * ch;
        for (size_t i = 0; i < values; ++i) {
            float v;
            std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof v);
            held.samples.push_back(v);
        }
        bytes.erase(0, values * sizeof(float));
        if (held.frames() >= kPieceFrames)
            count(false);
    };
    juce::String why;
    if (!runTool(ffmpeg, args, timeoutSeconds, why, take)) {
        error = "cannot read back " + file.getFileName() + ": " + why;
        return false;
    }
    count(true);
    return true;
}

}  // namespace zoltx
