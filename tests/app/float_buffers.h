// JUCE float buffers for the playback tests.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace apptest {

// A buffer whose channel c holds f(c, i) at sample i.
inline juce::AudioBuffer<float> makeBuffer(int channels, int frames, const std::function<float(int, int)>& f)
{
    juce::AudioBuffer<float> b(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample(c, i, f(c, i));
    return b;
}

}  // namespace apptest
