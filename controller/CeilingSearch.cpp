#include "controller/CeilingSearch.h"

#include "controller/SideBySide.h"
#include "engine/loudness.h"
#include "ui/NumberText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

namespace zoltx {

namespace {

constexpr double kMinRaiseDb = 0.1;  // a smaller raise is not worth an encode
// A file turned down as a whole is raised while its decoded peak is further under the ceiling than this (dB).
constexpr double kRaiseWithinDb = 0.15;
// A raise's margin under the room left (dB): a round's raises leave one, two and three of them.
constexpr double kRaiseMarginDb = 0.05;
// The encodes of a round after the single ones: margins or raises a step apart.
constexpr int kRoundTries = 3;
// A block this near the ceiling (dB) counts as over: its peak moves by tenths of a dB from one encode to the
// next, the more so once the blocks beside it are turned down.
constexpr double kDipReachDb = 0.1;
// The search's first dip steps are single encodes, each with one margin (dB) wide enough to clear the encoder's
// overshoot on most files.
constexpr int kSingleDipSteps = 2;
constexpr double kSingleDipMarginDb = 0.3;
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

// One encode: the gain and the dips on the audio, what the file decodes to and the peaks of its blocks, and the
// slot whose file holds it.
struct Try {
    double gainDb = 0;
    Dips dips;
    Figures decoded;
    std::vector<double> peaks;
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

// The search goes in rounds, each a list of encodes made from what the rounds before found, the one most
// wanted first (the loudest). The first encode of a round, in its order, that decodes under the ceiling is
// taken, and the encodes after it count for nothing: the same tries give the same file whatever the number of
// slots, and slots only run a round's encodes side by side, in batches of as many as there are, the rest of
// the round left out once an encode of a batch is under.
//
// The audio is encoded as it is first. An encode over the ceiling is turned down only around the blocks whose
// decoded peaks go over or come near, by as much as they are over and one margin, in single encodes, each from
// the one before (most files are under after the first); then in rounds, by as much and three margins a step
// apart, from the encode nearest to the ceiling, at most kMaxDipSteps times and no more once kMaxIdleDipSteps in
// a row bring it no nearer. When still no encode is under, the one nearest to the ceiling is turned down as a
// whole until it is. A file turned down as a whole gets back what the ceiling allows, up to kRaiseWithinDb under
// it and never louder than the audio.
bool encodeUnderCeiling(EncodeAndMeasure& encoder, const juce::String& name, const mastering::AudioBuffer& audio,
                        Figures& out, juce::String& error)
{
    const int files = std::max(1, encoder.slots());
    const int atOnce = std::clamp(encoder.sideBySide(), 1, files);
    std::vector<int> holds(static_cast<size_t>(files), -1);  // the try each slot's file holds
    int tries = 0;   // encodes made, each try's id
    int needed = 0;  // the tries the search needed: each round's up to the one taken
    std::optional<Try> kept;  // the encode taken, under the ceiling
    Try nearest;              // the encode nearest to the ceiling while none is under
    Try latest;               // the last encode found over
    // The least gain known to go over with each set of dips tried, and every try found over: the encoders give
    // the same file for the same input, so such a try is not encoded again.
    std::vector<std::pair<std::vector<double>, double>> overGains;
    std::vector<std::pair<double, std::vector<double>>> foundOver;
    const auto knownOver = [&](const Try& t) {
        return std::any_of(foundOver.begin(), foundOver.end(),
                           [&](const auto& o) { return o.first == t.gainDb && o.second == t.dips.db; });
    };
    const auto overGainOf = [&](const Dips& dips) {
        for (const auto& [db, gain] : overGains)
            if (db == dips.db)
                return gain;
        return std::numeric_limits<double>::infinity();
    };

    // Encodes one batch side by side, each try in a slot of its own other than the taken encode's (one slot
    // alone is shared, and the taken encode is put back at the end). `errors[k]` is empty where try k worked.
    const auto encodeBatch = [&](std::vector<Try>& batch, std::vector<juce::String>& errors) {
        int slot = 0;
        for (auto& t : batch) {
            if (files > 1 && kept && slot == kept->slot)
                ++slot;
            t.slot = slot++ % files;
            t.id = tries++;
        }
        errors.assign(batch.size(), {});
        {
            SideBySide encodes(static_cast<int>(batch.size()));
            for (size_t k = 0; k < batch.size(); ++k)
                encodes.start([&, k] {
                    auto& t = batch[k];
                    juce::String why;
                    const bool ok = encoder.encode(t.slot, audio, t.gainDb, t.dips, t.decoded, why)
                                    && (!(t.over() > 0) || encoder.blockPeaks(t.slot, t.peaks, why));
                    if (!ok)
                        errors[k] = why.isEmpty() ? juce::String("the encode failed") : why;
                });
            encodes.wait();
            for (const auto& t : batch)
                holds[static_cast<size_t>(t.slot)] = t.id;
            for (size_t k = 0; k < batch.size(); ++k)
                if (const auto thrown = encodes.thrown(k))
                    std::rethrow_exception(thrown);
        }
    };

    // Runs a round: true with `taken` set to its first encode under the ceiling, if any, and what the encodes
    // before it found noted; false with `why` set when one of those failed.
    const auto encodeRound = [&](const std::vector<Try>& tries, std::optional<Try>& taken, juce::String& why) {
        taken.reset();
        std::vector<Try> round;
        for (const auto& t : tries)
            if (!knownOver(t))
                round.push_back(t);
        const auto free = static_cast<size_t>(kept && files > 1 ? std::min(atOnce, files - 1) : atOnce);
        for (size_t from = 0; from < round.size(); from += free) {
            const auto end = std::min(round.size(), from + free);
            std::vector<Try> batch(round.begin() + static_cast<std::ptrdiff_t>(from),
                                   round.begin() + static_cast<std::ptrdiff_t>(end));
            std::vector<juce::String> errors;
            encodeBatch(batch, errors);
            for (size_t k = 0; k < batch.size(); ++k) {
                auto& t = batch[k];
                ++needed;
                if (errors[k].isNotEmpty()) {
                    why = errors[k];
                    return false;
                }
                if (!(t.over() > 0)) {
                    taken = std::move(t);
                    return true;
                }
                foundOver.emplace_back(t.gainDb, t.dips.db);
                latest = t;
                if (nearest.id < 0 || t.over() < nearest.over())
                    nearest = t;
                bool known = false;
                for (auto& [db, gain] : overGains)
                    if (db == t.dips.db) {
                        gain = std::min(gain, t.gainDb);
                        known = true;
                    }
                if (!known)
                    overGains.emplace_back(t.dips.db, t.gainDb);
            }
        }
        return true;
    };
    const auto overText = [&](const Try& t) {
        return name + " decodes at " + Zolt::decimal(t.decoded.truePeakDb, 2) + " dBTP, over the "
               + Zolt::decimal(kLossyCeilingDb, 1) + " dBTP ceiling";
    };
    const double wanted = mastering::integratedLoudness(audio);
    const auto lost = [&](const Try& t) {
        return std::isfinite(wanted) && std::isfinite(t.decoded.lufs) ? std::max(0.0, wanted - t.decoded.lufs) : 0.0;
    };

    if (!encodeRound(std::vector<Try>(1), kept, error))
        return false;

    // Single encodes first, each with the dips of the one before deepened around its blocks that decode over or
    // come near, by one margin.
    for (int step = 0; !kept && step < kSingleDipSteps; ++step) {
        Try t;
        t.gainDb = latest.gainDb;
        t.dips = latest.dips;
        if (!t.dips.deepen(latest.peaks, kLossyCeilingDb, kDipReachDb, kSingleDipMarginDb))
            break;
        if (!encodeRound(std::vector<Try>(1, t), kept, error))
            return false;
    }

    // Turned down around the blocks that decode over, each step from the nearest encode so far. Dips that have
    // stopped bringing the file nearer to the ceiling are not deepened further.
    for (int step = 0, idle = 0; !kept && step < kMaxDipSteps && idle < kMaxIdleDipSteps; ++step) {
        const auto base = nearest;
        std::vector<Try> round;
        for (int k = 0; k < kRoundTries; ++k) {
            Try t;
            t.gainDb = base.gainDb;
            t.dips = base.dips;
            if (!t.dips.deepen(base.peaks, kLossyCeilingDb, kDipReachDb, marginOf(k, 0)))
                break;
            round.push_back(std::move(t));
        }
        if (round.empty())
            break;
        const double before = nearest.over();
        if (!encodeRound(round, kept, error))
            return false;
        idle = nearest.over() > before - kMinDipStepDb ? idle + 1 : 0;
    }

    // Turned down as a whole: the encode nearest to the ceiling, by its overshoot and a margin that widens
    // with each step.
    for (int step = 0; !kept && step < kMaxGainSteps; ++step) {
        const auto base = nearest;
        std::vector<Try> round(static_cast<size_t>(kRoundTries));
        for (int k = 0; k < kRoundTries; ++k) {
            auto& t = round[static_cast<size_t>(k)];
            t.dips = base.dips;
            t.gainDb = base.gainDb - base.over() - marginOf(k, step);
        }
        if (!encodeRound(round, kept, error))
            return false;
    }
    if (!kept) {
        error = overText(nearest);
        return false;
    }

    // A file turned down as a whole gets back what the ceiling allows: louder as a whole into the room left
    // under it, short of a gain known to go over with its dips and never louder than the audio. A raise whose
    // encode fails leaves the file taken.
    for (int step = 0; step < kMaxRaises && -kept->over() > kRaiseWithinDb && lost(*kept) <= kMaxRaiseDb; ++step) {
        const auto base = *kept;
        const double room = std::min({ -base.over(), -base.gainDb, overGainOf(base.dips) - base.gainDb });
        std::vector<Try> round;
        for (int k = 0; k < kRoundTries; ++k) {
            const double raise = std::min(room - kRaiseMarginDb * (k + 1), -base.gainDb);
            if (!(raise >= kMinRaiseDb) || (!round.empty() && raise >= round.back().gainDb - base.gainDb))
                continue;
            Try t;
            t.dips = base.dips;
            t.gainDb = base.gainDb + raise;
            round.push_back(std::move(t));
        }
        if (round.empty())
            break;
        std::optional<Try> raised;
        juce::String failed;
        if (!encodeRound(round, raised, failed) || !raised)
            break;
        kept = std::move(raised);
    }

    // With one slot alone a raise took the taken encode's file: it is put back, the encoders giving the same file
    // for the same input, and what it decodes to is checked again. Not a try of the search's.
    if (holds[static_cast<size_t>(kept->slot)] != kept->id) {
        std::vector<Try> again(1, *kept);
        std::vector<juce::String> errors;
        encodeBatch(again, errors);
        if (errors.front().isNotEmpty()) {
            error = errors.front();
            return false;
        }
        if (again.front().over() > 0) {
            error = overText(again.front());
            return false;
        }
        kept = std::move(again.front());
    }
    encoder.keep(kept->slot);
    out = kept->decoded;
    out.lossLu = lost(*kept);
    out.encodes = needed;
    return true;
}

}  // namespace zoltx
