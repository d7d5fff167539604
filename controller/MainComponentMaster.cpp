// Track loading, the deck and the master job.
#include "controller/MainComponent.h"

juce::StringArray MainComponent::presetNames()
{
    return { "Studio", "Streaming", "Club", "Trapsoul" };
}

juce::StringArray MainComponent::tierNames()
{
    return { "Low", "Mid", "High", "Smart" };
}

juce::StringArray MainComponent::advancedPresetNames()
{
    return { "Radio Mix", "Thump", "Super Depth", "Spatial" };
}

void MainComponent::setPreset(int) {}

MainComponent::RenderSnapshot MainComponent::captureRenderSnapshot() const
{
    return {};
}

mastering::AudioBuffer MainComponent::applyPrePasses(mastering::AudioBuffer buffer, const RenderSnapshot&)
{
    return buffer;
}

mastering::MasterSettings MainComponent::buildSettings(const RenderSnapshot&, double)
{
    return {};
}

void MainComponent::loadTrack(bool) {}

void MainComponent::loadTrackFile(const juce::File&, bool) {}

void MainComponent::resetDeck() {}

juce::String MainComponent::trackName() const
{
    return "No track";
}

juce::String MainComponent::trackInfo() const
{
    return {};
}

void MainComponent::master() {}

void MainComponent::applyPreviewDone(std::shared_ptr<PreviewData>) {}

void MainComponent::applyRenderFailed(juce::String) {}
