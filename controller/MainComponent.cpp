#include "controller/MainComponent.h"

#include "app/Settings.h"

namespace {
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 860;
}  // namespace

MainComponent::MainComponent()
{
    setSize(kDefaultWidth, kDefaultHeight);
}

// The reference panel, the live meter window, the Master Check, settings, FAQ, onboarding and
// feedback panels do not exist yet: their openers have nothing to show.

bool MainComponent::referenceOpen() const
{
    return false;
}

bool MainComponent::commandCenterOpen() const
{
    return false;
}

void MainComponent::toggleReference() {}

void MainComponent::toggleCommandCenter() {}

void MainComponent::toggleAudiophile()
{
    audiophile = !audiophile;
}

void MainComponent::openCheckPanel() {}

void MainComponent::openSettings() {}

void MainComponent::openFaq() {}

void MainComponent::replayIntro()
{
    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
}

void MainComponent::openFeedback(bool, juce::File) {}
