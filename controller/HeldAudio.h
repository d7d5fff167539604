// A whole track as the window holds it: once, as the player plays it (planar floats at its rate), shared by the
// player and every job. The jobs widen it to the engine's doubles only while they run.
#pragma once

#include "app/HeadlessSupport.h"
#include "engine/listen.h"
#include "engine/records.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

struct HeldAudio {
    juce::AudioBuffer<float> channels;
    int sampleRate = 0;

    int numChannels() const { return channels.getNumChannels(); }
    size_t frames() const { return static_cast<size_t>(channels.getNumSamples()); }
};

using SharedAudio = std::shared_ptr<const HeldAudio>;

// `buffer` narrowed to floats, to be held (a decoded track loses nothing: the reader decodes to floats).
inline SharedAudio holdAudio(const mastering::AudioBuffer& buffer)
{
    auto held = std::make_shared<HeldAudio>();
    held->channels = Zolt::toFloatChannels(buffer, 1);
    held->sampleRate = buffer.sampleRate;
    return held;
}

// The engine's interleaved doubles of a held track.
inline mastering::AudioBuffer toCore(const HeldAudio& held)
{
    mastering::AudioBuffer out;
    out.channels = held.numChannels();
    out.sampleRate = held.sampleRate;
    const size_t frames = held.frames();
    const size_t channels = static_cast<size_t>(out.channels);
    out.samples.resize(frames * channels);
    for (size_t c = 0; c < channels; ++c) {
        const float* src = held.channels.getReadPointer(static_cast<int>(c));
        for (size_t i = 0; i < frames; ++i)
            out.samples[i * channels + c] = src[i];
    }
    return out;
}

// The engine's view of the held samples where they lie, valid while `held` lives.
inline mastering::FloatChannels floatChannels(const HeldAudio& held)
{
    return { held.channels.getArrayOfReadPointers(), held.numChannels(), held.frames(), held.sampleRate };
}

// The held samples as the player takes them, keeping the track alive as long as the player plays it.
inline std::shared_ptr<const juce::AudioBuffer<float>> playable(const SharedAudio& held)
{
    if (held == nullptr)
        return std::make_shared<const juce::AudioBuffer<float>>();
    return { held, &held->channels };
}
