// The master chain: tone stages, loudness targeting through the limiter core, the full single-track render
// and the destination chain. Every result has the source's channel count, sample rate and frame count.
#pragma once

#include "dynamics.h"
#include "records.h"

namespace mastering {

// The tone stages: reference match (when reference is given), EQ (linear-phase in the audiophile
// linear-phase mode), multiband dynamics (multibandAmount > 0, filling info when given), compression split at
// 6 kHz, stereo width, spatial depth, saturation (oversampled in the audiophile mode) and the shimmer shelf.
AudioBuffer processTone(const AudioBuffer& source, const MasterSettings& s, const AudioBuffer* reference,
                        MultibandInfo* info);
// The same, the stages working in the storage of a source the caller gives up.
AudioBuffer processTone(AudioBuffer&& source, const MasterSettings& s, const AudioBuffer* reference,
                        MultibandInfo* info);

// Brings x to s.targetLufs (LUFS) under s.ceilingDbtp (dBTP) through the limiter core: a static gain, then up to
// six gain corrections until the render is within 0.15 LU. Consumes x. Unmeasurable loudness (silence) returns
// the first render. Throws std::invalid_argument for a target loudness that is not finite.
AudioBuffer limitToTarget(AudioBuffer x, const MasterSettings& s);

// The full render: automatic loud tweaks (s.loudAuto), tone stages, smart bass, clip shave with a -2 dB
// pre-limit (clipAmount > 0) and loudness targeting. progress (may be empty) hears 0.02, 0.55 and 1.0; a false
// answer throws std::runtime_error("canceled"). The caller's settings are not changed.
AudioBuffer masterFull(const AudioBuffer& source, const MasterSettings& s, const AudioBuffer* reference,
                       MultibandInfo* info, const ProgressFn& progress);
// The same, rendering in the storage of a source the caller gives up, so that no copy of it is held beside the
// render.
AudioBuffer masterFull(AudioBuffer&& source, const MasterSettings& s, const AudioBuffer* reference,
                       MultibandInfo* info, const ProgressFn& progress);

// One destination version: optional resonance auto-dynamics (at autoDynamicsIntensity), multiband dynamics over
// the default bands (at multibandAmount) and profile match (at profileStrength, profile may be null), then EQ,
// whole-band compression, stereo width, saturation, shimmer, smart bass and loudness targeting.
AudioBuffer masterChain(const AudioBuffer& source, const MasterSettings& s, const Profile* profile,
                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity, bool multiband,
                        double multibandAmount);

namespace detail {
// Throws std::invalid_argument (its text starting with `who`) when the target loudness, the ceiling or the
// width of s is not finite: a render with one of them would be NaN throughout.
void requireFiniteLevels(const MasterSettings& s, const std::string& who);

// The smart bass limiter with the settings' split, ceiling, threshold, strength, lookahead and release.
AudioBuffer smartBassStage(const AudioBuffer& x, const MasterSettings& s);

// The settings of one masterFull render: s with the automatic loud tweaks applied when s.loudAuto (clip shave,
// 30 Hz high-pass, the 300 Hz cut against low-mid build-up and the shimmer lift, measured on source).
// Exposed for tests.
MasterSettings loudAutoSettings(const AudioBuffer& source, const MasterSettings& s);

// limitToTarget and masterChain that also set loudness to the integrated loudness of the buffer they return,
// as measured in its render.
AudioBuffer limitToTarget(AudioBuffer x, const MasterSettings& s, double& loudness);
AudioBuffer masterChain(const AudioBuffer& source, const MasterSettings& s, const Profile* profile,
                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity, bool multiband,
                        double multibandAmount, double& loudness);
// The same on a source the caller gives up: no copy of it is held beside the render.
AudioBuffer masterChain(AudioBuffer&& source, const MasterSettings& s, const Profile* profile,
                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity, bool multiband,
                        double multibandAmount, double& loudness);
}  // namespace detail

}  // namespace mastering
