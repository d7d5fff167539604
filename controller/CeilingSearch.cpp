#include "controller/CeilingSearch.h"

#include "engine/cancel.h"
#include "engine/loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace zoltx {

namespace {

constexpr double kMinRaiseDb = 0.1;  // a smaller raise is not worth an encode
// The engine's meter reads a decoded file's peaks up to about a tenth of a dB under ffmpeg's: a block this
// near the ceiling counts as over.
constexpr double kDipReachDb = 0.1;
constexpr int kMaxRaises = 2;
// A dip step that brings the file less than this much nearer to the ceiling (dB) brings it no nearer: the
// encoder's overshoot moves by tenths of a dB from one encode to the next.
constexpr double kMinDipStepDb = 0.1;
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

namespace {

// One encode: the gain and the dips on the audio, what the file decodes to, and the slot whose file holds it.
struct Try {
    double gainDb = 0;
    Dips dips;
    Figures decoded;
    int slot = 0;
    int id = -1;
    double over() const { return decoded.truePeakDb - kLossyCeilingDb; }
};

// The margin of the k-th of a round's encodes, `widen` steps into a series: each twice the one before, so
// that one of them clears the encoder's overshoot, which moves by tenths of a dB from one encode to the next.
double marginOf(int k, int widen)
{
    return kReencodeMarginDb * std::ldexp(1.0, k + widen);
}

}  // namespace

// The audio is encoded as it is first. An encode over the ceiling is turned down only around the blocks whose
// decoded peaks go over, by as much as they do and a margin, at most kMaxDipSteps times and no more once
// kMaxIdleDipSteps in a row bring it no nearer. When still no encode is under, the one nearest to the ceiling
// is turned down as a whole until it is. A file under the ceiling that lost more than kMaxLossLu is tried
// louder as a whole, never louder than the audio and into the room left under the ceiling. Each step encodes
// as many tries side by side as the encoder has slots (margins or gains a step apart); the loudest encode
// under the ceiling is kept.
bool encodeUnderCeiling(EncodeAndMeasure& encoder, const juce::String& name, const mastering::AudioBuffer& audio,
                        Figures& out, juce::String& error)
{
    const int width = std::max(1, encoder.slots());
    std::vector<int> holds(static_cast<size_t>(width), -1);  // the try each slot's file holds
    int tries = 0;
    std::optional<Try> kept;  // the loudest encode under the ceiling
    Try nearest;              // the encode nearest to the ceiling while none is under
    double overGain = std::numeric_limits<double>::infinity();  // the least gain known to go over

    // Encodes the tries side by side, each in a slot of its own other than the kept encode's (one slot alone
    // is shared and the kept encode is put back at the end).
    const auto encodeAll = [&](std::vector<Try>& round) {
        int slot = 0;
        for (auto& t : round) {
            if (width > 1 && kept && slot == kept->slot)
                ++slot;
            t.slot = slot++ % width;
            t.id = tries++;
        }
        std::vector<juce::String> errors(round.size());
        std::vector<char> ok(round.size(), 0);
        std::vector<std::exception_ptr> thrown(round.size());
        const auto run = [&](size_t k) {
            try {
                auto& t = round[k];
                ok[k] = encoder.encode(t.slot, audio, t.gainDb, t.dips, t.decoded, errors[k]);
            } catch (...) {
                thrown[k] = std::current_exception();
            }
        };
        const auto* stop = mastering::boundStop();
        std::vector<std::thread> others;
        for (size_t k = 1; k < round.size(); ++k) {
            try {
                others.emplace_back([&, k] {
                    mastering::CancelScope scope(stop);
                    run(k);
                });
            } catch (const std::system_error&) {
                run(k);  // no thread to be had: this encode runs here, before the next
            }
        }
        run(0);
        for (auto& t : others)
            t.join();
        for (auto& e : thrown)
            if (e)
                std::rethrow_exception(e);
        for (size_t k = 0; k < round.size(); ++k) {
            if (!ok[k]) {
                error = errors[k];
                return false;
            }
            holds[static_cast<size_t>(round[k].slot)] = round[k].id;
        }
        for (const auto& t : round) {
            if (t.over() <= 0 && (!kept || t.decoded.lufs > kept->decoded.lufs))
                kept = t;
            if (nearest.id < 0 || t.over() < nearest.over())
                nearest = t;
            if (t.over() > 0)
                overGain = std::min(overGain, t.gainDb);
        }
        return true;
    };
    const auto overText = [&](const Try& t) {
        return name + " decodes at " + juce::String(t.decoded.truePeakDb, 2) + " dBTP, over the "
               + juce::String(kLossyCeilingDb, 1) + " dBTP ceiling";
    };
    const double wanted = mastering::integratedLoudness(audio);
    const auto lost = [&](const Try& t) {
        return std::isfinite(wanted) && std::isfinite(t.decoded.lufs) ? std::max(0.0, wanted - t.decoded.lufs) : 0.0;
    };

    std::vector<Try> round(1);
    if (!encodeAll(round))
        return false;

    // Turned down around the blocks that decode over, each step from the nearest encode of the step before.
    // Dips that have stopped bringing the file nearer to the ceiling are not deepened further.
    for (int step = 0, idle = 0; !kept && step < kMaxDipSteps && idle < kMaxIdleDipSteps; ++step) {
        const auto base = *std::min_element(round.begin(), round.end(),
                                            [](const Try& a, const Try& b) { return a.over() < b.over(); });
        std::vector<double> peaks;
        if (!encoder.blockPeaks(base.slot, peaks, error))
            return false;
        std::vector<Try> next;
        for (int k = 0; k < width; ++k) {
            Try t = base;
            if (!t.dips.deepen(peaks, kLossyCeilingDb, kDipReachDb, marginOf(k, 0)))
                break;
            next.push_back(std::move(t));
        }
        if (next.empty())
            break;
        const double before = nearest.over();
        round = std::move(next);
        if (!encodeAll(round))
            return false;
        idle = nearest.over() > before - kMinDipStepDb ? idle + 1 : 0;
    }

    // Turned down as a whole: the encode nearest to the ceiling, by its overshoot and a margin that widens
    // with each step.
    for (int step = 0; !kept && step < kMaxGainSteps; ++step) {
        const auto base = nearest;
        round.assign(static_cast<size_t>(width), base);
        for (int k = 0; k < width; ++k)
            round[static_cast<size_t>(k)].gainDb = base.gainDb - base.over() - marginOf(k, step);
        if (!encodeAll(round))
            return false;
    }
    if (!kept) {
        error = overText(nearest);
        return false;
    }

    // Turned up when the file lost more than a warning's worth: into the room left under the ceiling, no
    // further than halfway to a gain known to go over and never louder than the audio.
    if (lost(*kept) > kMaxLossLu && lost(*kept) <= kMaxRaiseDb) {
        const double audioRoom = kLossyCeilingDb - mastering::truePeakDb(audio);
        for (int step = 0; step < kMaxRaises; ++step) {
            const auto base = *kept;
            const double raise = std::min({ lost(base), -base.over() - kReencodeMarginDb,
                                            (overGain - base.gainDb) / 2, audioRoom - kReencodeMarginDb - base.gainDb,
                                            -base.gainDb });
            if (!(raise >= kMinRaiseDb))
                break;
            // The raise, and smaller ones beside it in the slots other than the kept encode's.
            const int count = std::max(1, width - 1);
            round.assign(static_cast<size_t>(count), base);
            for (int k = 0; k < count; ++k)
                round[static_cast<size_t>(k)].gainDb = base.gainDb + raise * (count - k) / count;
            if (!encodeAll(round))
                return false;
            if (kept->id == base.id)
                break;
        }
    }

    // Put back where its slot was used since: the encoders give the same file for the same input, and what it
    // decodes to is checked again.
    if (holds[static_cast<size_t>(kept->slot)] != kept->id) {
        round.assign(1, *kept);
        kept.reset();
        if (!encodeAll(round))
            return false;
        if (!kept) {
            error = overText(round.front());
            return false;
        }
    }
    encoder.keep(kept->slot);
    out = kept->decoded;
    out.lossLu = lost(*kept);
    return true;
}

}  // namespace zoltx
