// Sits between an audio device and the callback that plays, so the message thread can tell a
// device that died from one that plays: JUCE's ALSA device ends its thread on a write error
// without a word (its callbacks simply stop), other devices report an error.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

class DeviceWatch : public juce::AudioIODeviceCallback {
public:
    // A device that stops calling back for this long while it should play counts as dead, unless the
    // thread that called it back still runs, or it has not called back yet: that device is slow (a write
    // waits on it, or its thread waits for a core), not dead, until the wait grows so long that it is stuck.
    static constexpr juce::uint32 kStallMs = 1500;

    explicit DeviceWatch(juce::AudioIODeviceCallback& player) : player(player) {}

    void audioDeviceIOCallbackWithContext(const float* const* input, int numInputs, float* const* output,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError(const juce::String& message) override;

    // Message thread: watching starts again from now (playback starts, the device was reopened).
    void rearm();
    // Message thread, while the device should play: why it failed, or empty while it works.
    juce::String failure();

    // Message thread: restarts the last device of `devices` after a failure. True when it runs again, with
    // `failure` cleared; otherwise `failure` says that it could not be reopened.
    static bool reopen(juce::AudioDeviceManager& devices, juce::String& failure);

private:
    // Whether the device's thread still runs; true before its first callback since the device started.
    bool callbackThreadRuns() const;

    juce::AudioIODeviceCallback& player;
    std::atomic<juce::uint64> callbacks { 0 };
    std::atomic<int> callbackThread { 0 };  // kernel id of the device's thread; 0 until it calls back
    juce::SpinLock errorLock;
    juce::String error;  // the device's last error report, under errorLock
    juce::uint64 lastCount = 0;
    juce::uint32 lastChangeMs = 0;
};
