// Operations whose bodies arrive with the views, panels, overlays, export, album, Listen, profile
// and reference work. Each one leaves this file when it is built.
#include "controller/MainComponent.h"

#include "app/Settings.h"

#include <algorithm>

// --- overlays, side panels, menu operations ---

// --- album mastering, player and export ---

void MainComponent::albumBatch() {}

void MainComponent::openAlbumSetup() {}

void MainComponent::closeAlbumSetup() {}

void MainComponent::masterAlbumRun() {}

void MainComponent::openAlbumPreview() {}

void MainComponent::closeAlbumPreview() {}

void MainComponent::reopenAlbumSetup() {}

void MainComponent::applyAlbumMastered(std::shared_ptr<std::vector<juce::AudioBuffer<float>>>, std::vector<AlbumMeta>,
                                       double, double, juce::String)
{
}

double MainComponent::albumTotalSeconds() const
{
    return 0.0;
}

void MainComponent::exportAlbum() {}

void MainComponent::applyAlbumDone2(std::vector<TargetResult>, juce::String, juce::File, juce::String, double) {}

// --- Listen, Master Check panel, resonance scan ---

void MainComponent::runListen() {}

void MainComponent::applyListenDone(mastering::ListenResult) {}

void MainComponent::openListenPanel() {}

void MainComponent::closeListenPanel() {}

void MainComponent::applyListenConfig() {}

void MainComponent::openCheckPanel() {}

void MainComponent::closeCheckPanel() {}


// --- Sonic Profiles ---

void MainComponent::loadProfile() {}

void MainComponent::buildSonicProfile() {}

void MainComponent::runProfileBuild(std::vector<juce::File>, juce::String) {}

void MainComponent::applyProfileBuilt(juce::File, juce::String) {}
