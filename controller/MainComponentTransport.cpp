// The preview transport and the monitor gain.
#include "controller/MainComponent.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <cmath>

namespace {

// The monitor fader spans 60 dB.
constexpr double kFaderRangeDb = 60.0;

// The fader position in dB: (v - 1) x 60.
double faderDb(float v)
{
    // Position 1 gives 0 dB, 0.5 gives -30 dB and 0 gives -60 dB.
    return (static_cast<double>(v) - 1.0) * kFaderRangeDb;
}

}  // namespace

void MainComponent::previewTogglePlay()
{
    if (!hasPreview)
        return;
    // Only the A/B pair counts as playing here. If the premaster is sounding, the press switches
    // to the pair instead of stopping: play() returns at once on a running transport, so the
    // position carries on.
    if (player.isPlaying() && !player.premaster) {
        player.stop();
    } else {
        player.setPremaster(false);
        player.play();
    }
    refreshViews();
}

bool MainComponent::masterPlaying() const
{
    return hasPreview && player.isPlaying() && player.isB && !player.premaster;
}

void MainComponent::playMaster()
{
    if (!hasPreview)
        return;
    if (masterPlaying()) {
        player.stop();
    } else {
        // Whatever plays on A, the source or a reference, gives way to the master.
        player.setPremaster(false);
        // Side B is selected before a start, so a stopped player does not begin with its target
        // still on A.
        player.setB(true);
        if (!player.isPlaying())
            player.play();
    }
    refreshViews();
}

void MainComponent::premasterTogglePlay()
{
    // Needs only a loaded track, not a preview, so the source can be heard before anything has
    // been mastered.
    if (!player.loaded)
        return;
    if (player.isPlaying() && player.premaster) {
        player.stop();
    } else {
        player.setPremaster(true);
        player.play();
    }
    refreshViews();
}

void MainComponent::showDeviceFailure(const juce::String& reason)
{
    // Kept apart from statusText so that clearDeviceFailure can tell whether the line still shows
    // this failure.
    deviceFailureStatus = "Playback stopped: the audio device failed (" + reason + "). Press Play to reopen it.";
    statusText = deviceFailureStatus;
    refreshViews();
    // Play is pressed where no status line shows: the alert says it on every view.
    showWarning("Playback stopped", deviceFailureStatus);
}

void MainComponent::clearDeviceFailure()
{
    // A newer status is left alone. The emptiness test spares a refresh when both texts are empty,
    // which would otherwise compare equal.
    if (statusText == deviceFailureStatus && statusText.isNotEmpty()) {
        statusText.clear();
        refreshViews();
    }
    deviceFailureStatus.clear();
}

void MainComponent::previewSetB(bool b)
{
    player.setPremaster(false);
    player.setB(b);
    refreshViews();
}

void MainComponent::setMonitorVolume(float v)
{
    monitorVolume = std::clamp(v, 0.0f, 1.0f);
    // Raising the fader above 0 lifts a mute; moving it to 0 leaves the mute flag as it was.
    if (monitorVolume > 0.0f)
        monitorMuted = false;
    applyMonitorGain();
    refreshViews();
}

void MainComponent::setMonitorMute(bool m)
{
    monitorMuted = m;
    applyMonitorGain();
    refreshViews();
}

// Fader and mute become one gain for both players, whose own mute flags are cleared so that this
// gain alone decides. Position 0 is treated as silence, because the formula would still give -60
// dB, a gain of 0.001. At 0.5 the gain is 10^(-30 / 20), about 0.032.
void MainComponent::applyMonitorGain()
{
    const float gain = monitorMuted || monitorVolume <= 0.0f
                           ? 0.0f
                           : static_cast<float>(std::pow(10.0, faderDb(monitorVolume) / 20.0));
    player.setVolume(gain);
    player.setMuted(false);
    albumPlayer.setVolume(gain);
    albumPlayer.setMute(false);
}

juce::String MainComponent::monitorVolumeLabel() const
{
    if (monitorMuted || monitorVolume <= 0.0f)
        return "muted";
    const double db = faderDb(monitorVolume);
    // Values that would round to zero read "0 dB" instead of a negative zero. Above -10 dB one
    // decimal is shown, below that whole numbers: 0.9 is about -6 dB and gets a decimal, 0.5 reads
    // "-30 dB".
    if (db >= -0.05)
        return "0 dB";
    return (db > -10.0 ? Zolt::decimal(db, 1) : juce::String(static_cast<int>(std::lround(db)))) + " dB";
}
