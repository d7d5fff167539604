// Operations whose bodies arrive with the views, panels, overlays, export, album, Listen, profile
// and reference work. Each one leaves this file when it is built.
#include "controller/MainComponent.h"

#include "app/Settings.h"

#include <algorithm>

// --- overlays, side panels, menu operations ---

void MainComponent::showOnboarding() {}

void MainComponent::maybeShowCoachMarks() {}

void MainComponent::replayIntro()
{
    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
}

void MainComponent::openFaq() {}

void MainComponent::openSettings() {}

void MainComponent::openFeedback(bool, juce::File) {}

void MainComponent::closeFeedback() {}

