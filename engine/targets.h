// Destination versions: "streaming", "club" and "vinyl" settings and their renders through the destination chain.
#pragma once

#include "records.h"

#include <string>
#include <vector>

namespace mastering {

// One rendered destination version.
struct TargetMaster {
    std::string target;           // the destination name as passed in
    AudioBuffer audio;            // the rendered version
    double integratedLufs = 0;    // integrated loudness of audio, LUFS
    double truePeakDb = 0;        // true peak of audio, dBTP
    double ceilingDb = 0;         // the destination's ceiling, dBTP
};

// The settings of a destination: base with the destination's target, ceiling and tone changes.
// Names are exact and case-sensitive; any other throws std::invalid_argument("unknown target: " + name).
MasterSettings targetSettings(const std::string& name, const MasterSettings& base);

// -14 LUFS, ceiling -1 dBTP; nothing else changes.
MasterSettings streamingSettings(const MasterSettings& base);
// -8 LUFS, ceiling -1 dBTP, compAmount at most 0.12, release 0.6 x (at least 40 ms), character at most 0.3.
MasterSettings clubSettings(const MasterSettings& base);
// -14 LUFS, ceiling -1 dBTP, stereo low crossover 150 Hz, high shelf lowered by 1.5 dB.
MasterSettings vinylSettings(const MasterSettings& base);

// Multiband amount of a destination: 1.3 for "vinyl", 1.0 for any other name.
double targetMbAmount(const std::string& name);

// Renders one version per name, in order, through masterChain (multiband at targetMbAmount when multiband is set),
// measured for loudness and true peak. An unknown name throws before any render. The versions render on up to one
// thread per core, as many as fit in memory, one at a time in the high-quality mode; an exception of any of them
// (the first in name order) passes through once all have ended.
std::vector<TargetMaster> exportTargets(const AudioBuffer& source, const MasterSettings& settings,
                                        const std::vector<std::string>& targets, const Profile* profile,
                                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                        bool multiband);
// The same on a source the caller gives up: it goes once the multiband results are made, and a multiband result
// that only one version reads becomes that version's own buffer.
std::vector<TargetMaster> exportTargets(AudioBuffer&& source, const MasterSettings& settings,
                                        const std::vector<std::string>& targets, const Profile* profile,
                                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                        bool multiband);

}  // namespace mastering
