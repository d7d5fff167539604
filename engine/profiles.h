// Tonal profiles: building them from reference tracks, their two text forms, and rendering a master that
// leans toward one.
#pragma once

#include "records.h"

#include <string>
#include <utility>
#include <vector>

namespace mastering {

// A profile as built from reference tracks and saved by the application (the "built" text form).
struct BuiltProfile {
    std::string name = "Custom Profile";
    std::string created;
    int32_t sourceCount = 0;
    // Band level relative to the 400-2000 Hz band in dB, one pair per band of kBandNames, in that order.
    std::vector<std::pair<std::string, double>> tonalTargetsDb;
    double widthOverall = 1;  // mean left/right correlation (1 = mono)
    double widthBass = 1;     // mean left/right correlation below 120 Hz
    double tiltDb = 0;        // 4-12 kHz relative to 80-400 Hz, dB
};

// The seven band names of the built form: "sub", "bass", "lowmid", "mid", "himid", "high", "air".
extern const char* const kBandNames[7];

// Measures the band levels, correlations and tilt of every reference and averages them. names are not read;
// sourceCount is refs.size() and created stays empty. Never throws but for memory.
BuiltProfile buildTonalProfile(const std::vector<std::string>& names, const std::vector<AudioBuffer>& refs,
                               const std::string& name);

// The built form's pretty-printed text (LF line ends, no line end after the closing brace).
std::string builtProfileToJson(const BuiltProfile& profile);

// The engine form: the whole record on one line.
std::string profileToJson(const Profile& profile);

// Reads either text form by scanning for the keys it knows; missing keys take their defaults and a value that
// is not a number reads 0. A built form gets a 2049-bin spectrum on the 44100 Hz grid made from its band
// levels. Any text is accepted; check the result with profileUsable (matching.h) before applying it.
Profile profileFromJson(const std::string& text);

// Why text cannot be loaded as a profile, or empty when it can. The reasons read after a file name: "is not JSON",
// "holds no tonal profile", or which value lies outside what buildTonalProfile and buildProfile give (a band,
// width, count or spectrum no build produces, e.g. a "mid" band other than 0, the band every level is relative to).
std::string profileTextProblem(const std::string& text);

// One reference's measurements for buildProfile.
struct Fingerprint {
    std::vector<double> spectrum;  // avgSpectrum divided by its own mean
    int32_t sampleRate = 0;        // rate of the spectrum's grid
    double lufs = 0;               // integrated loudness, LUFS
    double crestDb = 0;            // peak to RMS, dB
    double width = 0;              // side RMS / mid RMS (not a number for a stereo buffer without frames)
    double lowCorr = 1;            // left/right correlation in 20-250 Hz
    double highCorr = 1;           // left/right correlation in 4000-16000 Hz
    double bassMonoHz = 0;         // frequency below which the bass stays correlated, Hz
};

// Measures one reference. Loudness and crest of a silent buffer are minus infinity; a buffer without exactly two
// channels keeps width 0, correlations 1 and bassMonoHz 0.
Fingerprint fingerprint(const AudioBuffer& buffer);

// A full engine profile: the mean normalised spectrum on the 44100 Hz grid (raised to its fitted trend from
// hfExtendHz up), the median of every measure and the median band spread in dB. No references gives the
// record defaults with the name and reference names.
Profile buildProfile(const std::string& name, const std::vector<std::string>& refNames,
                     const std::vector<AudioBuffer>& refs, double hfExtendHz);

// Renders a master leaning toward the profile by strength (0..1, not clamped): spectral blend with the 2-5 kHz
// boost guard, tone stages, width toward the profile's side/mid ratio (left alone when that is not finite and
// above 1e-6), smart bass and the limiter at targetLufs (or the profile's loudness when useProfileLoudness and it
// is finite). settings null starts from the "studio" preset adapted to the profile.
// Throws std::invalid_argument("profile: unusable spectrum") when !profileUsable(profile).
AudioBuffer applyProfile(const AudioBuffer& source, const Profile& profile, double strength,
                         bool useProfileLoudness, double targetLufs, const MasterSettings* settings);

namespace detail {
// The settings of one applyProfile render: a copy of settings, or the "studio" preset adapted to the profile
// (compression from its crest, crossover from its mono-bass frequency); the target is the profile's loudness
// when useProfileLoudness and it is finite, else targetLufs. Exposed for tests.
MasterSettings profileSettings(const Profile& profile, double strength, bool useProfileLoudness, double targetLufs,
                               const MasterSettings* settings);

// Piecewise-linear resampling of (xp, yp) at the ascending points x, constant beyond the ends (numpy.interp).
// Exposed for tests.
std::vector<double> interp(const std::vector<double>& x, const std::vector<double>& xp,
                           const std::vector<double>& yp);
}  // namespace detail

}  // namespace mastering
