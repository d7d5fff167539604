#include "controller/DeviceWatch.h"

void DeviceWatch::audioDeviceIOCallbackWithContext(const float* const* input, int numInputs, float* const* output,
                                                   int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext& context)
{
    callbacks.fetch_add(1, std::memory_order_relaxed);
    player.audioDeviceIOCallbackWithContext(input, numInputs, output, numOutputs, numSamples, context);
}

void DeviceWatch::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    player.audioDeviceAboutToStart(device);
}

void DeviceWatch::audioDeviceStopped()
{
    player.audioDeviceStopped();
}

void DeviceWatch::audioDeviceError(const juce::String& message)
{
    const juce::SpinLock::ScopedLockType lock(errorLock);
    error = message.isEmpty() ? juce::String("device error") : message;
}

void DeviceWatch::rearm()
{
    {
        const juce::SpinLock::ScopedLockType lock(errorLock);
        error.clear();
    }
    lastCount = callbacks.load(std::memory_order_relaxed);
    lastChangeMs = juce::Time::getMillisecondCounter();
}

juce::String DeviceWatch::failure()
{
    {
        const juce::SpinLock::ScopedLockType lock(errorLock);
        if (error.isNotEmpty())
            return error;
    }
    const auto now = juce::Time::getMillisecondCounter();
    const auto count = callbacks.load(std::memory_order_relaxed);
    if (count != lastCount) {
        lastCount = count;
        lastChangeMs = now;
        return {};
    }
    if (now - lastChangeMs >= kStallMs)
        return "it took no audio for " + juce::String(kStallMs / 1000.0, 1) + " s";
    return {};
}

bool DeviceWatch::reopen(juce::AudioDeviceManager& devices, juce::String& failure)
{
    devices.restartLastAudioDevice();
    if (devices.getCurrentAudioDevice() == nullptr) {
        failure = "it could not be reopened";
        return false;
    }
    failure.clear();
    return true;
}
