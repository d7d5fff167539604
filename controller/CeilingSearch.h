// The search that brings an MP3 or AAC file under the ceiling while keeping it the music it was made
// from: the audio as it is, then turned down around the blocks that decode over, then turned down as a
// whole. It drives an encoder through EncodeAndMeasure, so tests can run it with fakes in the process.
// No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

#include <vector>

namespace zoltx {

// The blocks (frames) an encoder's input is turned down in where its file decodes over the ceiling: an AAC
// frame's length.
inline constexpr int kDipFrames = 1024;

// A gain that dips under 0 dB around some blocks of kDipFrames frames: each block's dip in full over the
// block, faded in over the block before it and out over the block after it; where dips meet, the deeper holds.
struct Dips {
    std::vector<double> db;  // per block, 0 for none

    // The gain (linear) at `frame`.
    double gainAt(size_t frame) const;
    // Deepens the dip of every block whose peak (linear) is over `ceilingDb` less `reachDb` by the amount it is
    // over and `marginDb`. Returns whether any block was over.
    bool deepen(const std::vector<double>& peaks, double ceilingDb, double reachDb, double marginDb);
};

// One encoder for one file, as the search uses it. It has one or more slots, each a file of its own, so that
// several encodes can run side by side while the file taken stays; the file exported is the one kept. The search
// keeps the same file whatever the number of slots: they only change how long it takes.
class EncodeAndMeasure {
public:
    virtual ~EncodeAndMeasure() = default;
    // The files it encodes into, slots 0 .. slots() - 1.
    virtual int slots() const { return 1; }
    // How many encodes may run at once: at most the slots, and one fewer once an encode is taken.
    virtual int sideBySide() const { return slots(); }
    // Encodes `input` turned by `gainDb` and `dips` into the file of `slot` (replacing its last encode) and
    // measures what the whole file decodes to into `decoded`. Calls for different slots may run at the same
    // time on different threads. False with `error` set when either fails.
    virtual bool encode(int slot, const mastering::AudioBuffer& input, double gainDb, const Dips& dips,
                        Figures& decoded, juce::String& error) = 0;
    // The highest true peak (linear) of each block of kDipFrames frames of the file of `slot` as its last encode
    // decoded, block 0 first; empty when they cannot be read (no decoder for them). Called on the thread of that
    // encode, right after it. False with `error` set when decoding fails.
    virtual bool blockPeaks(int slot, std::vector<double>& peaks, juce::String& error) = 0;
    // The file of `slot` is the one exported.
    virtual void keep(int slot) = 0;
};

// Encodes `audio` through `encoder` so that the file decodes at or under kLossyCeilingDb, changing nothing
// but its peaks; `out` gets what the kept file decodes to, the loudness it lost against `audio` and the encodes
// the search needed (the same whatever the slots). `name` names the file in an error text. False with `error` set
// when an encode fails or no encode is under; an encode that fails after one was taken leaves that one kept.
bool encodeUnderCeiling(EncodeAndMeasure& encoder, const juce::String& name, const mastering::AudioBuffer& audio,
                        Figures& out, juce::String& error);

}  // namespace zoltx
