// Operations whose bodies arrive with the views, panels, overlays, export, album, Listen, profile
// and reference work. Each one leaves this file when it is built.
#include "controller/MainComponent.h"

#include "app/Settings.h"

#include <algorithm>

// --- construction, layout, navigation ---

void MainComponent::paint(juce::Graphics&) {}

void MainComponent::resized() {}

void MainComponent::gotoView(int index)
{
    currentView = std::clamp(index, 0, 2);
    refreshViews();
}

// --- overlays, side panels, menu operations ---

void MainComponent::showOnboarding() {}

void MainComponent::maybeShowCoachMarks() {}

void MainComponent::replayIntro()
{
    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
}

void MainComponent::openFaq() {}

void MainComponent::openSettings() {}

void MainComponent::toggleReference() {}

bool MainComponent::referenceOpen() const
{
    return false;
}

void MainComponent::toggleAudiophile()
{
    audiophile = !audiophile;
    refreshViews();
}

void MainComponent::toggleCommandCenter() {}

bool MainComponent::commandCenterOpen() const
{
    return false;
}

void MainComponent::openFeedback(bool, juce::File) {}

void MainComponent::closeFeedback() {}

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

// --- reference library ---

void MainComponent::addReference() {}

void MainComponent::removeReference(int) {}

void MainComponent::selectReference(int) {}

void MainComponent::reconfigureCompare() {}

void MainComponent::loadRefStore() {}

void MainComponent::saveRefStore() {}
