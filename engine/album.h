// Album mastering: every track toned alike, one common gain that brings the album to the target loudness,
// then each track limited for good; optionally guided per track by Listen, with tilt and loudness coherence.
#pragma once

#include "listen.h"
#include "records.h"

#include <string>
#include <vector>

namespace mastering {

// The tonal reference that the tone stages match every track against.
enum class AlbumRefMode : int {
    None = 0,      // no reference
    Album = 1,     // built from the album: the first 20 s of every track, joined in track order
    External = 2,  // the caller's reference buffer
};

// One mastered track.
struct AlbumTrackResult {
    AudioBuffer audio;      // same channel count and sample rate as the input track
    double lufs = 0;        // integrated loudness in LUFS; minus infinity when it cannot be measured
    double truePeakDb = 0;  // true peak in dBTP
};

struct AlbumResult {
    double albumLufs = 0;                  // duration-weighted power mean of the tracks' finite loudness, LUFS
    std::vector<AlbumTrackResult> tracks;  // input order
};

// Masters tracks (all at one sample rate and channel count) as one album with the settings s; s.targetLufs is
// the album's target. refMode picks the tone reference (externalRef is read only for External); a profile,
// when given, replaces the reference and is matched at profileAmount. The tracks are the engine's own: pass
// them with std::move to hand them over, and releaseInputs frees each one as soon as it has been toned.
// progress (may be empty) hears fractions 0..1; a false answer throws std::runtime_error("canceled").
// Unusable input throws std::invalid_argument with a text starting "album: ".
AlbumResult masterAlbum(std::vector<AudioBuffer> tracks, const MasterSettings& s, AlbumRefMode refMode,
                        const AudioBuffer* externalRef, const Profile* profile, double profileAmount,
                        const ProgressFn& progress, bool releaseInputs);

struct AlbumCoherenceOptions {
    bool enabled = true;            // tilt coherence on
    double strength = 0.35;         // share of a track's distance from the centre tilt that is corrected
    double maxTiltDb = 1.5;         // largest tilt correction in dB, either way
    double maxLoudnessDevDb = 3.0;  // largest distance in LU of a track's loudness from the target
};

// What the Listen-guided album did to one track.
struct AlbumListenTrackInfo {
    ListenResult listen;          // the track's Listen result
    MasterSettings settings;      // the settings it was toned with, after the Listen derivations and the tilt
    double toneLufs = 0;          // loudness in LUFS after tone shaping, before any gain
    double tiltDb = 0;            // the track's tilt (ListenResult::tiltDb)
    double tiltAdjustDb = 0;      // tilt correction added to MasterSettings::tiltDb
    double loudnessAdjustDb = 0;  // total gain in dB before the final limiting
    double finalLufs = 0;         // loudness in LUFS of the mastered track
    double finalTruePeakDb = 0;   // true peak in dBTP of the mastered track
    std::string summary;          // one line: findings, loudness and tilt moves, final loudness and true peak
};

struct AlbumListenResult {
    double albumLufs = 0;                          // as AlbumResult::albumLufs
    std::vector<AlbumTrackResult> tracks;          // input order
    double centreTiltDb = 0;                       // mean of the finite track tilts, 0 when there is none
    std::vector<AlbumListenTrackInfo> listenInfo;  // one per track, input order
};

// The album master guided by Listen: each track gets its own settings and pre-repairs from its findings, its
// tilt pulled toward the album's centre tilt (unless a profile is given or coherence is off), one album gain as
// in masterAlbum, and tracks straying more than options.maxLoudnessDevDb from the target pulled back.
// Tracks, progress and releaseInputs as in masterAlbum; unusable input throws std::invalid_argument with a
// text starting "album-listen: ".
AlbumListenResult masterAlbumListen(std::vector<AudioBuffer> tracks, const MasterSettings& s,
                                    const AlbumCoherenceOptions& options, const Profile* profile,
                                    double profileAmount, const ProgressFn& progress, bool releaseInputs);

}  // namespace mastering
