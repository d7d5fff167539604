// The search that keeps a lossy file under the ceiling, driven by in-process encoders whose "decoding" adds a
// chosen overshoot to some blocks of what they were given.
#include "controller/CeilingSearch.h"
#include "controller/SideBySide.h"
#include "engine/loudness.h"
#include "engine/resample.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using zoltx::kDipFrames;
using zoltx::kLossyCeilingDb;

// An encoder whose file decodes to its input (gain and dips applied) with `overshootDb` (or what `overshootOf`
// says for the input) added to the peak of each block where `over` says so, and, with `fixedPeakDb`, to that
// true peak whatever the input. It encodes `width` files side by side, into as many slots and one more for the
// file taken (or into `files` slots). An encode that `fails` picks fails with "disk full", or throws what it says.
class ModelEncoder : public zoltx::EncodeAndMeasure {
public:
    explicit ModelEncoder(int width = 1, int files = 0)
        : width(width), held(static_cast<size_t>(files > 0 ? files : width + 1))
    {
    }

    std::vector<bool> over;  // per block of kDipFrames frames
    double overshootDb = 0;
    bool readsBlocks = true;
    double fixedPeakDb = NAN;
    std::function<double(const mastering::AudioBuffer&)> overshootOf;
    std::function<bool(double gainDb)> fails;
    std::function<void(double gainDb)> throws;
    std::vector<mastering::AudioBuffer> inputs;  // what each encode was given, gain and dips applied
    std::vector<std::pair<double, std::vector<double>>> tries;  // each encode's gain and dips
    std::atomic<int> blockReads { 0 };
    int kept = -1;

    int slots() const override { return static_cast<int>(held.size()); }
    int sideBySide() const override { return width; }

    // How many times the input with `gainDb` and `dips` was encoded.
    int encodesOf(double gainDb, const std::vector<double>& dips) const
    {
        return static_cast<int>(std::count(tries.begin(), tries.end(), std::make_pair(gainDb, dips)));
    }

    bool encode(int slot, const mastering::AudioBuffer& input, double gainDb, const zoltx::Dips& dips,
                zoltx::Figures& decoded, juce::String& error) override
    {
        if (throws)
            throws(gainDb);
        if (fails && fails(gainDb)) {
            error = "disk full";
            return false;
        }
        auto x = input;
        const double gain = std::pow(10.0, gainDb / 20);
        for (size_t f = 0; f < x.frames(); ++f)
            for (int c = 0; c < x.channels; ++c)
                x.samples[f * x.channels + c] *= gain * dips.gainAt(f);
        decoded.lufs = mastering::integratedLoudness(x);
        decoded.truePeakDb = std::isfinite(fixedPeakDb) ? fixedPeakDb : peakDbOf(x);
        const std::lock_guard<std::mutex> hold(lock);
        inputs.push_back(x);
        tries.emplace_back(gainDb, dips.db);
        held[static_cast<size_t>(slot)] = std::move(x);
        heldTries[static_cast<size_t>(slot)] = { gainDb, dips.db };
        return true;
    }

    // The true peak this encoder's files decode to, for `x` as given.
    double peakDbOf(const mastering::AudioBuffer& x) const
    {
        double peak = 0;
        for (double p : peaksOf(x))
            peak = std::max(peak, p);
        return 20 * std::log10(peak);
    }

    bool blockPeaks(int slot, std::vector<double>& peaks, juce::String&) override
    {
        ++blockReads;
        peaks.clear();
        const auto& x = held[static_cast<size_t>(slot)];
        if (readsBlocks && x.frames() > 0)
            peaks = std::isfinite(fixedPeakDb) ? std::vector<double>(over.size(), std::pow(10.0, fixedPeakDb / 20))
                                               : peaksOf(x);
        return true;
    }

    void keep(int slot) override { kept = slot; }

    // What the kept file was encoded from, and with which gain and dips.
    const mastering::AudioBuffer& keptInput() const { return held.at(static_cast<size_t>(kept)); }
    const std::pair<double, std::vector<double>>& keptTry() const { return heldTries.at(static_cast<size_t>(kept)); }

private:
    std::vector<double> peaksOf(const mastering::AudioBuffer& x) const
    {
        const auto frames = mastering::framePeaks4x(x);
        std::vector<double> peaks((frames.size() + kDipFrames - 1) / kDipFrames, 0.0);
        for (size_t f = 0; f < frames.size(); ++f)
            peaks[f / kDipFrames] = std::max(peaks[f / kDipFrames], frames[f]);
        const double overshoot = overshootOf ? overshootOf(x) : overshootDb;
        for (size_t b = 0; b < peaks.size(); ++b)
            if (b < over.size() && over[b])
                peaks[b] *= std::pow(10.0, overshoot / 20);
        return peaks;
    }

    int width;
    std::vector<mastering::AudioBuffer> held;  // what each slot's file was encoded from
    std::vector<std::pair<double, std::vector<double>>> heldTries { held.size() };
    std::mutex lock;
};

// Dense audio peaking at -1.3 dBTP, 3 s.
mastering::AudioBuffer dense()
{
    auto audio = testsig::music(3.0, 44100);
    const double peak = mastering::truePeakDb(audio);
    testsig::gainDb(audio, -1.3 - peak);
    return audio;
}

// The largest factor by which any sample of `input` is louder than the same sample of `audio`.
double mostLifted(const mastering::AudioBuffer& input, const mastering::AudioBuffer& audio)
{
    double most = 0;
    for (size_t i = 0; i < audio.samples.size(); ++i)
        if (std::abs(audio.samples[i]) > 1e-4)
            most = std::max(most, std::abs(input.samples[i]) / std::abs(audio.samples[i]));
    return most;
}

// Each case with one slot (encodes one after another) and with three (side by side).
class CeilingSearch : public testing::TestWithParam<int> {};

TEST_P(CeilingSearch, AFileUnderTheCeilingIsEncodedOnce)
{
    const auto audio = dense();
    ModelEncoder encoder(GetParam());
    zoltx::Figures out;
    juce::String error;
    ASSERT_TRUE(zoltx::encodeUnderCeiling(encoder, "song.mp3", audio, out, error)) << error;
    EXPECT_EQ(encoder.inputs.size(), 1u);
    EXPECT_EQ(out.encodes, 1);
    EXPECT_EQ(encoder.blockReads.load(), 0);
    EXPECT_EQ(encoder.kept, 0);
    EXPECT_NEAR(out.truePeakDb, encoder.peakDbOf(audio), 1e-9);
    EXPECT_NEAR(out.lossLu, 0.0, 1e-9);
}

// Blocks that decode over are turned down around themselves alone: the rest of the file is its audio, and
// nothing is ever louder than the audio.
TEST_P(CeilingSearch, BlocksThatDecodeOverAreDippedAndNothingElseChanges)
{
    const auto audio = dense();
    ModelEncoder encoder(GetParam());
    const size_t blocks = (audio.frames() + kDipFrames - 1) / kDipFrames;
    encoder.over.assign(blocks, false);
    for (size_t b : { size_t { 10 }, size_t { 40 }, size_t { 41 }, blocks - 1 })
        encoder.over[b] = true;
    encoder.overshootDb = 1.2;
    zoltx::Figures out;
    juce::String error;
    ASSERT_TRUE(zoltx::encodeUnderCeiling(encoder, "song.m4a", audio, out, error)) << error;
    EXPECT_LE(out.truePeakDb, kLossyCeilingDb);
    const auto& kept = encoder.keptInput();
    EXPECT_NEAR(encoder.peakDbOf(kept), out.truePeakDb, 1e-9);
    EXPECT_LE(mostLifted(kept, audio), 1.0 + 1e-6);
    // Untouched away from the dipped blocks and their neighbours.
    for (size_t f = 20 * kDipFrames; f < 30 * kDipFrames; ++f)
        ASSERT_EQ(kept.samples[2 * f], static_cast<double>(audio.samples[2 * f])) << f;
    EXPECT_LT(out.lossLu, 0.1);
}

// Without the blocks' peaks (no decoder for them) the file is turned down as a whole, and no input is louder
// than the audio. Turned down further than the ceiling needs (the overshoot shrinks with the level), it gets
// back what the ceiling allows, never past the audio's own level: the raise is encoded anew, and when the raise
// goes over the file taken before it is kept as it was, never encoded again.
TEST_P(CeilingSearch, WithoutBlockPeaksTheFileIsTurnedDownAsAWholeAndGivenBackWhatTheCeilingAllows)
{
    const auto audio = dense();  // -1.3 dBTP
    struct Case {
        double loudOvershootDb;  // over -1.58 dBTP as encoded
        double quietOvershootDb;
        double expectWithinDb;  // of the ceiling
    };
    // Steady: turned down by the overshoot and a margin. Less over when quieter: raised in steps of the room left.
    // Not over at all when quieter: every raise goes over, and the file taken before them is kept.
    for (const auto& c : { Case { 0.6, 0.6, 0.16 }, Case { 0.6, 0.45, 0.16 }, Case { 0.6, 0.0, 0.76 } }) {
        SCOPED_TRACE(c.loudOvershootDb);
        ModelEncoder encoder(GetParam());
        encoder.readsBlocks = false;
        encoder.over.assign((audio.frames() + kDipFrames - 1) / kDipFrames, true);
        encoder.overshootOf = [&](const mastering::AudioBuffer& x) {
            return mastering::truePeakDb(x) > -1.58 ? c.loudOvershootDb : c.quietOvershootDb;
        };
        zoltx::Figures out;
        juce::String error;
        ASSERT_TRUE(zoltx::encodeUnderCeiling(encoder, "song.mp3", audio, out, error)) << error;
        EXPECT_LE(out.truePeakDb, kLossyCeilingDb);
        EXPECT_GE(out.truePeakDb, kLossyCeilingDb - c.expectWithinDb);
        for (const auto& input : encoder.inputs)
            EXPECT_LE(mostLifted(input, audio), 1.0 + 1e-6);
        // The kept file is what its slot holds, encoded once.
        EXPECT_NEAR(out.truePeakDb, encoder.peakDbOf(encoder.keptInput()), 1e-9);
        EXPECT_EQ(encoder.encodesOf(encoder.keptTry().first, encoder.keptTry().second), 1);
        // One at a time every encode made was needed; side by side, those after the one taken in a round were not.
        if (GetParam() == 1)
            EXPECT_EQ(out.encodes, static_cast<int>(encoder.tries.size()));
        else
            EXPECT_LE(out.encodes, static_cast<int>(encoder.tries.size()));
        EXPECT_NEAR(out.lossLu, mastering::integratedLoudness(audio) - mastering::integratedLoudness(encoder.keptInput()),
                    1e-9);
        EXPECT_LT(out.lossLu, 0.5 + 1e-9);
    }
}

// A file that stays over whatever is done is a failure that says by how much, after dips until they bring it no
// nearer and every lower gain were tried, none of them twice.
TEST_P(CeilingSearch, AFileThatStaysOverIsAFailure)
{
    const auto audio = dense();
    ModelEncoder encoder(GetParam());
    encoder.over.assign((audio.frames() + kDipFrames - 1) / kDipFrames, true);
    encoder.fixedPeakDb = 6.02;
    zoltx::Figures out;
    juce::String error;
    EXPECT_FALSE(zoltx::encodeUnderCeiling(encoder, "song.mp3", audio, out, error));
    EXPECT_EQ(error, "song.mp3 decodes at 6.02 dBTP, over the -1.0 dBTP ceiling");
    EXPECT_EQ(encoder.kept, -1);
    for (const auto& input : encoder.inputs)
        EXPECT_LE(mostLifted(input, audio), 1.0 + 1e-6);
    for (size_t i = 0; i < encoder.tries.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(encoder.tries[i] == encoder.tries[j]) << "encodes " << j << " and " << i << " are the same";
}

// An encode that fails while others run beside it ends the search with its error, and one that throws (memory
// running out) ends it with that exception once every encode beside it is done.
TEST_P(CeilingSearch, AnEncodeThatFailsBesideOthersEndsTheSearch)
{
    const auto audio = dense();
    // Every file over whatever is done: the search reaches the whole-file gains, the second of which fails.
    const auto secondGain = [](double gainDb) { return std::abs(gainDb - (-7.02 - 2 * zoltx::kReencodeMarginDb)) < 0.01; };
    ModelEncoder failing(GetParam());
    failing.over.assign((audio.frames() + kDipFrames - 1) / kDipFrames, true);
    failing.fixedPeakDb = 6.02;
    failing.fails = secondGain;
    zoltx::Figures out;
    juce::String error;
    EXPECT_FALSE(zoltx::encodeUnderCeiling(failing, "song.mp3", audio, out, error));
    EXPECT_EQ(error, "disk full");
    EXPECT_EQ(failing.kept, -1);

    ModelEncoder throwing(GetParam());
    throwing.over = failing.over;
    throwing.fixedPeakDb = 6.02;
    throwing.throws = [&](double gainDb) {
        if (secondGain(gainDb))
            throw std::bad_alloc();
    };
    EXPECT_THROW(zoltx::encodeUnderCeiling(throwing, "song.mp3", audio, out, error), std::bad_alloc);
    EXPECT_EQ(throwing.kept, -1);
}

// An encode that fails while the file is only being raised leaves the file already taken under the ceiling: it is
// kept as it was, and the failed raise counts as an encode the search needed.
TEST_P(CeilingSearch, ARaiseThatFailsLeavesTheFileTaken)
{
    const auto audio = dense();  // -1.3 dBTP
    ModelEncoder encoder(GetParam());
    encoder.readsBlocks = false;
    encoder.over.assign((audio.frames() + kDipFrames - 1) / kDipFrames, true);
    // 0.6 dB over as it is; under once turned down as a whole (by 0.45 dB), when a raise is worth trying.
    encoder.overshootOf = [](const mastering::AudioBuffer& x) { return mastering::truePeakDb(x) > -1.58 ? 0.6 : 0.0; };
    encoder.fails = [](double gainDb) { return gainDb > -0.4 && gainDb < 0; };  // every raise
    zoltx::Figures out;
    juce::String error;
    ASSERT_TRUE(zoltx::encodeUnderCeiling(encoder, "song.mp3", audio, out, error)) << error;
    EXPECT_TRUE(error.isEmpty()) << error;
    EXPECT_NEAR(encoder.keptTry().first, -0.45, 0.01);
    EXPECT_EQ(encoder.encodesOf(encoder.keptTry().first, encoder.keptTry().second), 1);
    EXPECT_NEAR(out.truePeakDb, encoder.peakDbOf(encoder.keptInput()), 1e-9);
    EXPECT_LE(out.truePeakDb, kLossyCeilingDb);
    EXPECT_EQ(out.encodes, 3);  // as it is, turned down, the first raise
}

// The search keeps the same file whatever the number of slots: an encoder whose overshoot moves from one input
// to the next (as a codec's does by tenths of a dB) gives the same kept input, figures and count of encodes one at a
// time, side by side, into a single file, and side by side where no thread can be started.
TEST(CeilingSearchSlots, TheSameFileIsKeptWhateverTheSlots)
{
    const auto audio = dense();
    const size_t blocks = (audio.frames() + kDipFrames - 1) / kDipFrames;
    int failedStarts = 0;
    for (const bool readsBlocks : { true, false }) {
        for (const double base : { 0.3, 0.7, 1.2 }) {
            SCOPED_TRACE(std::to_string(base) + (readsBlocks ? " dips" : " gain"));
            std::vector<zoltx::Figures> figures;
            std::vector<mastering::AudioBuffer> kept;
            struct Slots {
                int width, files, failedStarts;
            };
            for (const auto& slots : { Slots { 1, 0, 0 }, Slots { 2, 0, 0 }, Slots { 3, 0, 0 }, Slots { 1, 1, 0 },
                                       Slots { 3, 0, 1000 } }) {
                ModelEncoder encoder(slots.width, slots.files);
                zoltx::SideBySide::failStarts = slots.failedStarts;
                encoder.readsBlocks = readsBlocks;
                encoder.over.assign(blocks, false);
                for (size_t b = 0; b < blocks; b += 7)
                    encoder.over[b] = true;
                // A deterministic overshoot that moves by up to +-0.4 dB with the input.
                encoder.overshootOf = [base](const mastering::AudioBuffer& x) {
                    double sum = 0;
                    for (size_t i = 0; i < x.samples.size(); i += 97)
                        sum += std::abs(x.samples[i]);
                    return base + 0.4 * std::sin(sum * 1e3);
                };
                zoltx::Figures out;
                juce::String error;
                const bool ok = zoltx::encodeUnderCeiling(encoder, "song.mp3", audio, out, error);
                failedStarts += slots.failedStarts - zoltx::SideBySide::failStarts.exchange(0);
                ASSERT_TRUE(ok) << error;
                EXPECT_LE(out.truePeakDb, kLossyCeilingDb);
                figures.push_back(out);
                kept.push_back(encoder.keptInput());
            }
            for (size_t k = 1; k < figures.size(); ++k) {
                EXPECT_EQ(figures[k].truePeakDb, figures[0].truePeakDb);
                EXPECT_EQ(figures[k].lufs, figures[0].lufs);
                EXPECT_EQ(figures[k].lossLu, figures[0].lossLu);
                EXPECT_EQ(figures[k].encodes, figures[0].encodes);
                EXPECT_TRUE(kept[k].samples == kept[0].samples);
            }
        }
    }
    EXPECT_GT(failedStarts, 0);  // some encodes went side by side, and ran here instead
}

INSTANTIATE_TEST_SUITE_P(Slots, CeilingSearch, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& info) { return "x" + std::to_string(info.param); });

}  // namespace
