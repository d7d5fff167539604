// The preview transport and the monitor gain.
#include "controller/MainComponent.h"

void MainComponent::previewTogglePlay() {}

void MainComponent::premasterTogglePlay() {}

void MainComponent::previewSetB(bool) {}

void MainComponent::setMonitorVolume(float) {}

void MainComponent::setMonitorMute(bool) {}

juce::String MainComponent::monitorVolumeLabel() const
{
    return {};
}

void MainComponent::applyMonitorGain() {}
