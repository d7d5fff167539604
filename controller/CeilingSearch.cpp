#include "controller/CeilingSearch.h"

#include "engine/cancel.h"
#include "engine/limiters.h"
#include "engine/loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zoltx {

namespace {

// The limiter's detection: true peaks (on the 192 kHz grid).
constexpr int kTruePeakDetection = 4;
// The limiter brings peaks to 0.97 of its ceiling: asked for this much more, it brings them to the ceiling.
const double kLimiterAimDb = 20 * std::log10(0.97);
constexpr double kMinRaiseDb = 0.1;  // a smaller raise is not worth an encode
// The engine's meter reads a decoded file's peaks up to about a tenth of a dB under ffmpeg's: a block this
// near the ceiling counts as over.
constexpr double kDipReachDb = 0.1;
constexpr int kMaxRaises = 2;
// A file that lost more loudness than this (LU) is not a matter of gain (a decoder that read silence).
constexpr double kMaxRaiseDb = 6.0;

}  // namespace

double Dips::gainAt(size_t frame) const
{
    const size_t b = frame / kDipFrames;
    // Where the frame lies in its block, 0 to 1.
    const double x = (static_cast<double>(frame % kDipFrames) + 0.5) / kDipFrames;
    double gain = 1.0;
    for (size_t k = b == 0 ? 0 : b - 1; k <= b + 1 && k < db.size(); ++k) {
        if (db[k] <= 0)
            continue;
        const double fade = 0.5 * std::cos(juce::MathConstants<double>::pi * x);
        const double weight = k == b ? 1.0 : k > b ? 0.5 - fade : 0.5 + fade;
        gain = std::min(gain, 1.0 - (1.0 - juce::Decibels::decibelsToGain(-db[k], -1000.0)) * weight);
    }
    return gain;
}

bool Dips::deepen(const std::vector<double>& peaks, double ceilingDb, double reachDb, double marginDb)
{
    bool any = false;
    for (size_t b = 0; b < peaks.size(); ++b) {
        const double peakDb = juce::Decibels::gainToDecibels(peaks[b], -1000.0);
        if (!(peakDb > ceilingDb - reachDb))
            continue;
        if (db.size() <= b)
            db.resize(b + 1, 0.0);
        db[b] += std::max(0.0, peakDb - ceilingDb) + marginDb;
        any = true;
    }
    return any;
}

// The audio is encoded as it is first. An encode over the ceiling is turned down only around the blocks whose
// decoded peaks go over, by as much as they do (plus kReencodeMarginDb), at most kMaxDipSteps times. When no
// such encode is under, the audio is made again with its true peaks limited lower by the encoder's overshoot
// (plus the margin), never deeper than kMaxPeakLimitDb under the audio's own peak, at most kMaxPeakLimits
// times, and what is still over is dipped as before. When still no encode is under, the one nearest to the
// ceiling is turned down as a whole until it is. A file under the ceiling that lost more than kMaxLossLu is
// tried louder as a whole, never louder than the audio and into the room left under the ceiling; the
// loudest one under is kept.
bool encodeUnderCeiling(EncodeAndMeasure& encoder, const juce::String& name, const mastering::AudioBuffer& audio,
                        const PeakLimiter& limiter, Figures& out, juce::String& error)
{
    // One encode: its input, the gain and the dips on it and what the file decodes to.
    struct Try {
        const mastering::AudioBuffer* input = nullptr;
        double gainDb = 0;
        Dips dips;
        Figures decoded;
        double over() const { return decoded.truePeakDb - kLossyCeilingDb; }
    };
    // The file always holds the last encode.
    const auto attempt = [&](const mastering::AudioBuffer& input, double gainDb, const Dips& dips, Try& t) {
        t.input = &input;
        t.gainDb = gainDb;
        t.dips = dips;
        return encoder.encode(input, gainDb, dips, t.decoded, error);
    };
    const double wanted = mastering::integratedLoudness(audio);
    const auto lost = [&](const Try& t) {
        return std::isfinite(wanted) && std::isfinite(t.decoded.lufs) ? std::max(0.0, wanted - t.decoded.lufs) : 0.0;
    };

    Try last;
    if (!attempt(audio, 0, {}, last))
        return false;
    const double plainPeakDb = last.decoded.truePeakDb;
    Try nearest = last;

    // Turned down where it goes over, around the blocks that decode over. The file holds the last encode.
    // The encoder's overshoot moves by tenths of a dB from one encode to the next: dips that have stopped
    // bringing the file nearer to the ceiling are not deepened further.
    const auto dipWhileOver = [&]() {
        int idle = 0;
        for (int step = 0; step < kMaxDipSteps && last.over() > 0 && idle < kMaxIdleDipSteps; ++step) {
            std::vector<double> peaks;
            if (!encoder.blockPeaks(peaks, error))
                return false;
            auto dips = last.dips;
            if (!dips.deepen(peaks, kLossyCeilingDb, kDipReachDb, kReencodeMarginDb))
                break;
            if (!attempt(*last.input, last.gainDb, dips, last))
                return false;
            ++idle;
            if (last.over() < nearest.over()) {
                nearest = last;
                idle = 0;
            }
        }
        return true;
    };
    if (!dipWhileOver())
        return false;

    // Peaks limited lower. Each limited input lives while it is the last one or the nearest to the ceiling.
    mastering::AudioBuffer limited[2];
    if (last.over() > 0) {
        const double audioPeak = mastering::truePeakDb(audio);
        double inputPeak = audioPeak, ceiling = kLossyCeilingDb;
        // The encoder's overshoot over its input's peak changes by tenths of a dB with the smallest change
        // of the input: the next input is limited lower by the mean of those seen.
        double overshoots = 0;
        int slot = 0;
        for (int k = 0; k < kMaxPeakLimits && last.over() > 0; ++k) {
            overshoots += (k == 0 ? plainPeakDb : last.decoded.truePeakDb) - inputPeak;
            ceiling = std::min(ceiling - kReencodeMarginDb, kLossyCeilingDb - overshoots / (k + 1) - kReencodeMarginDb);
            if (!std::isfinite(ceiling) || ceiling < audioPeak - kMaxPeakLimitDb)
                break;
            if (nearest.input == &limited[slot])
                slot = 1 - slot;
            limited[slot] = mastering::limit(audio, ceiling - kLimiterAimDb, limiter.releaseMs, limiter.character,
                                             kTruePeakDetection);
            mastering::checkCancel();
            inputPeak = mastering::truePeakDb(limited[slot]);
            if (!attempt(limited[slot], 0, {}, last))
                return false;
            if (last.over() < nearest.over())
                nearest = last;
        }
        if (last.input != &audio && !dipWhileOver())
            return false;
    }

    // Turned down: the encode nearest to the ceiling, by its overshoot and the margin, until it is under.
    // `overGain` is the least gain on that input known to go over.
    double overGain = std::numeric_limits<double>::infinity();
    bool fileIsLast = true;
    if (last.over() > 0) {
        last = nearest;
        for (int step = 0; step < kMaxGainSteps && last.over() > 0; ++step) {
            overGain = last.gainDb;
            if (!attempt(*last.input, last.gainDb - last.over() - kReencodeMarginDb, last.dips, last))
                return false;
        }
        if (last.over() > 0) {
            error = name + " decodes at " + juce::String(last.decoded.truePeakDb, 2) + " dBTP, over the "
                    + juce::String(kLossyCeilingDb, 1) + " dBTP ceiling";
            return false;
        }
    }

    // Turned up when the file lost more than a warning's worth: into the room left under the ceiling, no
    // further than halfway to a gain known to go over, never louder than the audio and never with the
    // encoder's input over the ceiling. The loudest encode under the ceiling is kept.
    if (lost(last) > kMaxLossLu && lost(last) <= kMaxRaiseDb) {
        const double inputLufs = mastering::integratedLoudness(*last.input);
        const double inputRoom = kLossyCeilingDb - mastering::truePeakDb(*last.input);
        for (int step = 0; step < kMaxRaises; ++step) {
            const double raise = std::min({ lost(last), -last.over() - kReencodeMarginDb, (overGain - last.gainDb) / 2,
                                            inputRoom - kReencodeMarginDb - last.gainDb,
                                            wanted - inputLufs - last.gainDb });
            if (!(raise >= kMinRaiseDb))
                break;
            Try louder;
            if (!attempt(*last.input, last.gainDb + raise, last.dips, louder))
                return false;
            fileIsLast = louder.over() <= 0;
            if (fileIsLast)
                last = louder;
            else
                overGain = louder.gainDb;
        }
    }
    // Put back: the encoders give the same file for the same input, and what it decodes to is checked again.
    if (!fileIsLast) {
        if (!attempt(*last.input, last.gainDb, last.dips, last))
            return false;
        if (last.over() > 0) {
            error = name + " decodes at " + juce::String(last.decoded.truePeakDb, 2) + " dBTP, over the "
                    + juce::String(kLossyCeilingDb, 1) + " dBTP ceiling";
            return false;
        }
    }
    out = last.decoded;
    out.lossLu = lost(last);
    return true;
}

}  // namespace zoltx
