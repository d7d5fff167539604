// Lookahead peak limiters, the two-band limiters, the Linkwitz-Riley band split and the bass peak controllers.
#pragma once

#include "records.h"

namespace mastering {

// Channel-linked lookahead peak limiter: detected peaks are brought to 0.97 x the ceiling (ceilingDb in dB,
// dBFS or dBTP), release in ms, character 0..1 (clamped; longer window and slower release towards 1).
// truePeakOversample below 2 detects sample peaks; 2 or more detects true peaks (the interpolation of truePeakDb).
// Same channels, rate and length as the input.
AudioBuffer limit(const AudioBuffer& input, double ceilingDb, double releaseMs, double character,
                  int truePeakOversample);
// The same, limiting a buffer the caller gives up in its own storage.
AudioBuffer limit(AudioBuffer&& input, double ceilingDb, double releaseMs, double character, int truePeakOversample);

// Fourth-order Linkwitz-Riley crossover at crossoverHz: low and high are overwritten with the two bands,
// each 6 dB down at the crossover; their sum is an all-pass of the input.
void lr4Split(const AudioBuffer& input, double crossoverHz, AudioBuffer& low, AudioBuffer& high);
// The same, the low band taking over the storage of a buffer the caller gives up.
void lr4Split(AudioBuffer&& input, double crossoverHz, AudioBuffer& low, AudioBuffer& high);

// Two-band limiter sparing the bass: bands split at splitHz (Linkwitz-Riley), the low band limited with
// bassReleaseMs, the high band with releaseMs, and the sum limited once more (character 0, 8 ms release).
AudioBuffer limitBassProtect(const AudioBuffer& input, double ceilingDb, double releaseMs, double character,
                             double splitHz, double bassReleaseMs, int truePeakOversample);
AudioBuffer limitBassProtect(AudioBuffer&& input, double ceilingDb, double releaseMs, double character,
                             double splitHz, double bassReleaseMs, int truePeakOversample);

// Two-band limiter over a zero-phase split at splitHz, with a looser bass band and a soft clip of the band sum
// (knee at 0.85 x ceiling) before the last limiter pass.
AudioBuffer mbLimit(const AudioBuffer& input, double ceilingDb, double releaseMs, double character,
                    double splitHz, int truePeakOversample);
AudioBuffer mbLimit(AudioBuffer&& input, double ceilingDb, double releaseMs, double character, double splitHz,
                    int truePeakOversample);

// Smart Bass: brings bass-band peaks (zero-phase split at splitHz) above thresholdDb to ceilingDb, raising the
// ones between threshold and ceiling; strength 0..1 of the change, lookahead and attack in ms, release in ms.
// reductionOut (may be null) receives the percentage of frames whose gain ended below 0.99.
AudioBuffer smartBassLimiter(const AudioBuffer& input, double splitHz, double ceilingDb, double thresholdDb,
                             double strength, double lookaheadMs, double releaseMs, double* reductionOut);

// Anticipatory bass control: like smartBassLimiter, with a soft knee from thresholdDb towards ceilingDb that
// never raises the bass.
AudioBuffer anticipatoryBass(const AudioBuffer& input, double splitHz, double ceilingDb, double thresholdDb,
                             double strength, double lookaheadMs, double releaseMs, double* reductionOut);
// The same on a buffer the caller gives up, its storage reused.
AudioBuffer anticipatoryBass(AudioBuffer&& input, double splitHz, double ceilingDb, double thresholdDb,
                             double strength, double lookaheadMs, double releaseMs, double* reductionOut);

}  // namespace mastering
