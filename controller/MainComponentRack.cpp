// The controller's side of the pro rack: the resonance scan, the chips' selection, Audiophile Print.
#include "controller/MainComponent.h"

#include "engine/repair.h"

#include <thread>

namespace {

constexpr int kMaxResonances = 4;
constexpr double kMinProminenceDb = 3.0;
constexpr double kMinScanHz = 90.0;

}  // namespace

void MainComponent::toggleAudiophile()
{
    audiophile = !audiophile;
    refreshViews();
}

void MainComponent::scanRepair()
{
    if (!trackLoaded || scanning || busy)
        return;
    scanning = true;
    scanStatus = "Scanning...";
    refreshViews();

    auto source = std::make_shared<const mastering::AudioBuffer>(sourceAudio);
    juce::Component::SafePointer<MainComponent> safe(this);
    std::thread([source, safe] {
        std::vector<RepairFinding> findings;
        try {
            for (const auto& r : mastering::detectResonances(*source, kMaxResonances, kMinProminenceDb, kMinScanHz))
                findings.push_back({ r.freqHz, r.prominenceDb, r.q });
        } catch (...) {
            findings.clear();
        }
        juce::MessageManager::callAsync([safe, findings = std::move(findings)]() mutable {
            if (safe != nullptr)
                safe->applyScanResult(std::move(findings));
        });
    }).detach();
}

void MainComponent::applyScanResult(std::vector<RepairFinding> findings)
{
    repairFindings = std::move(findings);
    repairSelected.clear();
    for (const auto& finding : repairFindings)
        repairSelected.insert(finding.freqHz);
    scanning = false;
    const auto count = static_cast<int>(repairFindings.size());
    scanStatus = count == 0 ? juce::String("No problem resonances. This track is clean.")
                            : "Found " + juce::String(count) + " resonance" + (count > 1 ? "s" : "")
                                  + ". The lit ones get tamed; click one to leave it alone.";
    refreshViews();
}

bool MainComponent::repairKept(double hz) const
{
    return repairSelected.count(hz) > 0;
}

void MainComponent::toggleRepair(double hz)
{
    if (!repairSelected.erase(hz))
        repairSelected.insert(hz);
    refreshViews();
}
