#include "controller/DeviceWatch.h"

#include <string>

#include <unistd.h>

namespace {

// A thread that waits this long in one write is stuck (a suspended sound server), not slow.
constexpr juce::uint32 kStuckMs = 10000;

}  // namespace

void DeviceWatch::audioDeviceIOCallbackWithContext(const float* const* input, int numInputs, float* const* output,
                                                   int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext& context)
{
    callbacks.fetch_add(1, std::memory_order_relaxed);
    if (callbackThread.load(std::memory_order_relaxed) == 0)
        callbackThread.store(static_cast<int>(::gettid()), std::memory_order_relaxed);
    player.audioDeviceIOCallbackWithContext(input, numInputs, output, numOutputs, numSamples, context);
}

void DeviceWatch::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // A started device calls back from a thread of its own.
    callbackThread.store(0, std::memory_order_relaxed);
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
    const auto stalledMs = now - lastChangeMs;
    if (stalledMs >= kStuckMs)
        return "it took no audio for " + juce::String(kStuckMs / 1000.0, 1) + " s";
    if (stalledMs >= kStallMs && !callbackThreadRuns())
        return "it took no audio for " + juce::String(kStallMs / 1000.0, 1) + " s";
    return {};
}

bool DeviceWatch::callbackThreadRuns() const
{
    // JUCE's ALSA device ends its thread on a write error; a thread that waits in a write to a slow
    // device is still there. Before the first callback there is no thread to ask, and none has ended on a
    // write: the thread calls back before it writes (a starved machine may not run it for a while).
    const int thread = callbackThread.load(std::memory_order_relaxed);
    if (thread == 0)
        return true;
    const auto task = "/proc/self/task/" + std::to_string(thread);
    return ::access(task.c_str(), F_OK) == 0;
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
