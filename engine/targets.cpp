#include "targets.h"

#include "chain.h"
#include "loudness.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mastering {

namespace {

constexpr double kCeilingDbtp = -1;
constexpr double kStreamingLufs = -14;
constexpr double kClubLufs = -8;
constexpr double kVinylLufs = -14;

MasterSettings withLoudness(const MasterSettings& base, double targetLufs)
{
    MasterSettings s = base;
    s.targetLufs = targetLufs;
    s.ceilingDbtp = kCeilingDbtp;
    return s;
}

}  // namespace

MasterSettings streamingSettings(const MasterSettings& base) { return withLoudness(base, kStreamingLufs); }

MasterSettings clubSettings(const MasterSettings& base)
{
    constexpr double kMaxCompAmount = 0.12;
    constexpr double kReleaseShare = 0.6;
    constexpr double kMinReleaseMs = 40;
    constexpr double kMaxCharacter = 0.3;
    MasterSettings s = withLoudness(base, kClubLufs);
    s.compAmount = std::min(kMaxCompAmount, base.compAmount);
    s.releaseMs = std::max(kMinReleaseMs, kReleaseShare * base.releaseMs);
    s.character = std::min(kMaxCharacter, base.character);
    return s;
}

MasterSettings vinylSettings(const MasterSettings& base)
{
    constexpr double kLowCrossoverHz = 150;
    constexpr double kShelfCutDb = 1.5;
    MasterSettings s = withLoudness(base, kVinylLufs);
    s.stereoLowCrossoverHz = kLowCrossoverHz;
    s.highShelfDb = base.highShelfDb - kShelfCutDb;
    return s;
}

MasterSettings targetSettings(const std::string& name, const MasterSettings& base)
{
    if (name == "streaming")
        return streamingSettings(base);
    if (name == "club")
        return clubSettings(base);
    if (name == "vinyl")
        return vinylSettings(base);
    throw std::invalid_argument("unknown target: " + name);
}

double targetMbAmount(const std::string& name)
{
    constexpr double kVinylAmount = 1.3;
    constexpr double kDefaultAmount = 1.0;
    return name == "vinyl" ? kVinylAmount : kDefaultAmount;
}

std::vector<TargetMaster> exportTargets(const AudioBuffer& source, const MasterSettings& settings,
                                        const std::vector<std::string>& targets, const Profile* profile,
                                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                        bool multiband)
{
    std::vector<TargetMaster> versions;
    versions.reserve(targets.size());
    for (const std::string& name : targets) {
        const MasterSettings s = targetSettings(name, settings);
        TargetMaster version;
        version.target = name;
        version.audio = masterChain(source, s, profile, profileStrength, autoDynamics, autoDynamicsIntensity,
                                    multiband, targetMbAmount(name));
        version.integratedLufs = integratedLoudness(version.audio);
        version.truePeakDb = truePeakDb(version.audio);
        version.ceilingDb = s.ceilingDbtp;
        versions.push_back(std::move(version));
    }
    return versions;
}

}  // namespace mastering
