#include "targets.h"

#include "chain.h"
#include "dynamics.h"
#include "loudness.h"
#include "repair.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>
#include <unistd.h>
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

// How many versions render at once: one per core, as many as fit in half the physical memory (a version in
// flight holds about five buffers the size of the source), and one at a time in the high-quality mode, whose
// oversampled buffers take gigabytes per version.
size_t concurrentRenders(const AudioBuffer& source, const MasterSettings& s, size_t versions)
{
    constexpr double kBuffersPerVersion = 5;
    constexpr double kMemoryShare = 0.5;
    if (s.audiophile && s.oversampling >= 2)
        return 1;
    const double perVersion = kBuffersPerVersion * static_cast<double>(source.samples.size() * sizeof(double));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    size_t byMemory = versions;
    if (pages > 0 && pageSize > 0 && perVersion > 0)
        byMemory = static_cast<size_t>(kMemoryShare * static_cast<double>(pages) * static_cast<double>(pageSize) /
                                       perVersion);
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<size_t>(1, std::min({versions, cores, byMemory}));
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

namespace {

// exportTargets on a source the caller keeps (owned null) or gives up (owned is the source).
std::vector<TargetMaster> targetsOf(const AudioBuffer& source, AudioBuffer* owned, const MasterSettings& settings,
                                    const std::vector<std::string>& targets, const Profile* profile,
                                    double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                    bool multiband)
{
    // Every name is checked before the first render, so an unknown one costs no render.
    std::vector<MasterSettings> destinations;
    destinations.reserve(targets.size());
    for (const std::string& name : targets)
        destinations.push_back(targetSettings(name, settings));
    if (targets.empty())
        return {};

    // The chain's dynamics steps do not depend on the destination's settings: the resonance repair is the same
    // for every version and the multiband dynamics the same for every version of one amount, so each runs once
    // and the versions continue from its result. Each is released as soon as nothing later reads it.
    const size_t workers = concurrentRenders(source, settings, targets.size());
    AudioBuffer repaired = autoDynamics ? mastering::autoDynamics(source, autoDynamicsIntensity, nullptr) : AudioBuffer{};
    const AudioBuffer& dynamicsInput = autoDynamics ? repaired : source;

    struct Input {
        double amount = 0;
        AudioBuffer banded;           // the multiband result at this amount
        std::atomic<size_t> users{0}; // versions that have yet to finish with it
    };
    std::deque<Input> inputs;  // one per distinct multiband amount; a deque keeps the atomics in place
    std::vector<Input*> inputOf(targets.size(), nullptr);
    if (multiband) {
        for (size_t i = 0; i < targets.size(); ++i) {
            const double amount = targetMbAmount(targets[i]);
            auto same = std::find_if(inputs.begin(), inputs.end(), [&](const Input& in) { return in.amount == amount; });
            if (same == inputs.end()) {
                inputs.emplace_back().amount = amount;
                same = inputs.end() - 1;
            }
            ++same->users;
            inputOf[i] = &*same;
        }
        // A single multiband result is cut in the storage of its input when nothing reads that input again.
        AudioBuffer* spare = inputs.size() == 1 ? (autoDynamics ? &repaired : owned) : nullptr;
        parallelFor(inputs.size(), workers, [&](size_t k, size_t) {
            inputs[k].banded = spare != nullptr
                                   ? multibandDynamics(std::move(*spare), defaultBands(), inputs[k].amount, nullptr)
                                   : multibandDynamics(dynamicsInput, defaultBands(), inputs[k].amount, nullptr);
        });
        repaired = AudioBuffer{};
        if (owned != nullptr)
            *owned = AudioBuffer {};
    }

    std::vector<TargetMaster> versions(targets.size());
    parallelFor(targets.size(), workers, [&](size_t i, size_t) {
        const MasterSettings& s = destinations[i];
        Input* in = inputOf[i];
        TargetMaster& version = versions[i];
        version.target = targets[i];
        const double amount = targetMbAmount(targets[i]);
        // The last version to read a multiband result renders in its storage.
        if (in && in->users.load() == 1)
            version.audio = detail::masterChain(std::move(in->banded), s, profile, profileStrength, false,
                                                autoDynamicsIntensity, false, amount, version.integratedLufs);
        else
            version.audio = detail::masterChain(in ? in->banded : dynamicsInput, s, profile, profileStrength, false,
                                                autoDynamicsIntensity, false, amount, version.integratedLufs);
        if (in && --in->users == 0)
            in->banded = AudioBuffer{};
        version.truePeakDb = truePeakDb(version.audio);
        version.ceilingDb = s.ceilingDbtp;
    });
    return versions;
}

}  // namespace

std::vector<TargetMaster> exportTargets(const AudioBuffer& source, const MasterSettings& settings,
                                        const std::vector<std::string>& targets, const Profile* profile,
                                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                        bool multiband)
{
    return targetsOf(source, nullptr, settings, targets, profile, profileStrength, autoDynamics, autoDynamicsIntensity,
                     multiband);
}

std::vector<TargetMaster> exportTargets(AudioBuffer&& source, const MasterSettings& settings,
                                        const std::vector<std::string>& targets, const Profile* profile,
                                        double profileStrength, bool autoDynamics, double autoDynamicsIntensity,
                                        bool multiband)
{
    return targetsOf(source, &source, settings, targets, profile, profileStrength, autoDynamics,
                     autoDynamicsIntensity, multiband);
}

}  // namespace mastering
