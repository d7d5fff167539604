#include "targets.h"

#include "chain.h"
#include "dynamics.h"
#include "loudness.h"
#include "repair.h"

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
    // Every name is checked before the first render, so an unknown one costs no render.
    std::vector<MasterSettings> destinations;
    destinations.reserve(targets.size());
    for (const std::string& name : targets)
        destinations.push_back(targetSettings(name, settings));

    // The chain's dynamics steps do not depend on the destination's settings: the resonance repair is the same
    // for every version and the multiband dynamics the same for every version of one amount, so each runs once
    // and the chain continues from its result. Each of these is released as soon as no later version needs it.
    AudioBuffer repaired =
        autoDynamics && !targets.empty() ? mastering::autoDynamics(source, autoDynamicsIntensity, nullptr) : AudioBuffer{};
    const AudioBuffer& dynamicsInput = autoDynamics ? repaired : source;
    std::vector<std::pair<double, AudioBuffer>> banded;  // multiband result per amount
    banded.reserve(targets.size());
    auto find = [&](double amount) -> AudioBuffer* {
        for (auto& [a, buffer] : banded)
            if (a == amount)
                return &buffer;
        return nullptr;
    };
    auto chainInput = [&](double amount) -> const AudioBuffer& {
        if (!multiband)
            return dynamicsInput;
        if (AudioBuffer* buffer = find(amount))
            return *buffer;
        banded.emplace_back(amount, multibandDynamics(dynamicsInput, defaultBands(), amount, nullptr));
        return banded.back().second;
    };
    auto neededAfter = [&](size_t i, auto&& uses) {
        for (size_t j = i + 1; j < targets.size(); ++j)
            if (uses(targetMbAmount(targets[j])))
                return true;
        return false;
    };

    std::vector<TargetMaster> versions;
    versions.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        const MasterSettings& s = destinations[i];
        const double amount = targetMbAmount(targets[i]);
        TargetMaster version;
        version.target = targets[i];
        const AudioBuffer& input = chainInput(amount);
        if (multiband && autoDynamics && !neededAfter(i, [&](double a) { return find(a) == nullptr; }))
            repaired = AudioBuffer{};
        version.audio = masterChain(input, s, profile, profileStrength, false, autoDynamicsIntensity, false, amount);
        version.integratedLufs = integratedLoudness(version.audio);
        version.truePeakDb = truePeakDb(version.audio);
        version.ceilingDb = s.ceilingDbtp;
        versions.push_back(std::move(version));
        if (multiband && !neededAfter(i, [&](double a) { return a == amount; }))
            *find(amount) = AudioBuffer{};
    }
    return versions;
}

}  // namespace mastering
