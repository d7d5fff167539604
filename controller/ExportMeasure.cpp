/*
 * Turns an exported file back into samples and measures its loudness and true peak, by one of two
 * routes. Lossy files go through an ffmpeg process whose raw float output arrives in chunks. Each
 * chunk is completed to whole frames, fed to the loudness meter, then queued until its peaks can
 * be counted. Other files are read whole into memory and then metered. The figures are written
 * only once decoding has succeeded, so a failed call leaves them as they were.
 */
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

bool measureDecoded(const juce::File& file, Format format, int channels, int sampleRate, double timeoutSeconds,
                    Figures& figures, juce::String& error)
{
    juce::String why;
    if ((format == MP3 || format == AAC) && findTool("ffmpeg") != juce::File())
        return decodeAndMeasure(file, channels, sampleRate, 0, timeoutSeconds, figures, nullptr, error);
    mastering::AudioBuffer decoded;
    // The comma expression sets the reason and yields false without trying the reader, which is
    // how AAC fails here. MP3 without ffmpeg does go to the reader.
    const bool ok =
        format != AAC ? Zolt::readAudioFile(file, decoded, why, channels) : (why = "ffmpeg not found", false);
    // A decode that succeeds with zero frames also fails; `why` may then be empty, hence the "no
    // audio" text.
    if (!ok || decoded.frames() == 0) {
        error = "cannot read back " + file.getFileName() + ": " + (why.isEmpty() ? juce::String("no audio") : why);
        return false;
    }
    mastering::checkCancel();
    figures.lufs = mastering::integratedLoudness(decoded);
    figures.truePeakDb = mastering::truePeakDb(decoded);
    return true;
}

bool decodeAndMeasure(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                      Figures& figures, std::vector<double>* peaks, juce::String& error)
{
    const auto ffmpeg = findTool("ffmpeg");
    if (ffmpeg == juce::File()) {
        error = "cannot read back " + file.getFileName() + ": ffmpeg not found";
        return false;
    }
    // Must precede the set-up below: a zero channel count would divide by zero when bytes are
    // split into frames. A zero `blockFrames` passes only without `peaks`, as measureDecoded calls
    // it.
    if (channels <= 0 || sampleRate <= 0 || (peaks != nullptr && blockFrames <= 0)) {
        error = "cannot read back " + file.getFileName() + ": no audio";
        return false;
    }
    const juce::StringArray args { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.getFullPathName(),
                                   "-map", "0:a:0", "-ac", juce::String(channels), "-ar", juce::String(sampleRate),
                                   "-f", "f32le", "-" };
    // The decoded audio is measured in pieces and never held whole: a piece's last kReach frames wait for the
    // frames after them (the true-peak interpolation of a frame reads kTruePeakReach frames on either side) and
    // stay as the next piece's start.
    constexpr size_t kReach = 64;
    static_assert(kReach >= static_cast<size_t>(mastering::kTruePeakReach));
    constexpr size_t kPieceFrames = size_t { 1 } << 16;
    const auto ch = static_cast<size_t>(channels);
    const auto block = static_cast<size_t>(std::max(blockFrames, 1));
    mastering::LoudnessIntegrator loudness(channels, sampleRate);
    std::vector<double> held;  // interleaved
    std::vector<double> framePeaks;
    // `first + next` is the file index of the earliest uncounted frame; count() keeps that true as
    // it drops frames.
    size_t first = 0;  // the first held frame's index in the file
    size_t next = 0;   // the first held frame whose peak is not counted yet
    size_t total = 0;  // frames decoded
    double peak = 0;
    std::string bytes;
    if (peaks != nullptr)
        peaks->clear();
    // Counts the peaks of frames whose neighbours have arrived, then drops what is no longer
    // needed. With 65536 frames held from the start, it counts 65472 and drops 65408. The 128 kept
    // are 64 counted ones, as left-hand context, and 64 waiting, so `next` becomes 64.
    const auto count = [&](bool atEnd) {
        const size_t frames = held.size() / ch;
        const size_t upTo = atEnd ? frames : frames - std::min(frames, kReach);
        if (upTo <= next)
            return;
        const size_t n = upTo - next;
        framePeaks.assign(n, 0.0);
        // Frames after the held ones count as silence: at the end that is what follows the file.
        for (size_t c = 0; c < ch; ++c)
            mastering::foldTruePeaksSpan(held.data() + c, static_cast<int64_t>(first), static_cast<int64_t>(frames), ch,
                                         sampleRate, static_cast<int64_t>(first + next), n, framePeaks.data());
        for (size_t i = 0; i < n; ++i) {
            double p = framePeaks[i];
            for (size_t c = 0; c < ch; ++c)
                p = std::max(p, std::abs(held[(next + i) * ch + c]));
            peak = std::max(peak, p);
            if (peaks != nullptr) {
                // A block may straddle two pieces, so its maximum is merged with what an earlier
                // piece left there.
                const size_t b = (first + next + i) / block;
                if (b >= peaks->size())
                    peaks->resize(b + 1, 0.0);
                (*peaks)[b] = std::max((*peaks)[b], p);
            }
        }
        const size_t drop = upTo - std::min(upTo, kReach);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop * ch));
        first += drop;
        next = upTo - drop;
    };
    const auto take = [&](const char* data, size_t size) {
        bytes.append(data, size);
        // Only whole frames are taken. For stereo, 20 bytes give 4 values, and the last 4 bytes
        // wait in `bytes` for the next chunk.
        const size_t values = bytes.size() / (sizeof(float) * ch) * ch;
        const size_t start = held.size();
        held.resize(start + values);
        for (size_t i = 0; i < values; ++i) {
            float v;
            std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof v);
            held[start + i] = v;
        }
        bytes.erase(0, values * sizeof(float));
        // Runs before count(), which erases frames from `held`; each frame thus reaches the meter
        // exactly once.
        loudness.add(held.data() + start, values / ch);
        total += values / ch;
        if (held.size() / ch >= kPieceFrames)
            count(false);
    };
    juce::String why;
    if (!runTool(ffmpeg, args, timeoutSeconds, why, take)) {
        error = "cannot read back " + file.getFileName() + ": " + why;
        return false;
    }
    if (total == 0) {
        error = "cannot read back " + file.getFileName() + ": no audio";
        return false;
    }
    // Counts the frames still waiting for a right-hand neighbour, or the whole file when it never
    // filled a piece.
    count(true);
    mastering::checkCancel();
    figures.lufs = loudness.result();
    // The engine's floor for silence (1e-9, -180 dB).
    figures.truePeakDb = 20.0 * std::log10(std::max(peak, 1e-9));
    return true;
}

bool decodedBlockPeaks(const juce::File& file, int channels, int sampleRate, int blockFrames, double timeoutSeconds,
                       std::vector<double>& peaks, juce::String& error)
{
    if (blockFrames <= 0) {
        error = "cannot read back " + file.getFileName() + ": no audio";
        return false;
    }
    Figures figures;
    return decodeAndMeasure(file, channels, sampleRate, blockFrames, timeoutSeconds, figures, &peaks, error);
}

}  // namespace zoltx
