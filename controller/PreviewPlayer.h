// Source/master A/B playback for the preview.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zolt {

// Writes n frames of out from `start`: a (source, x gainA) and b (master, x gainB) crossfaded by
// `mix` (0 = all a, 1 = all b), which moves toward `target` by at most `step` per frame. Reads at
// `position`, which wraps to 0 at `length` (the preview loops; a negative position starts at 0)
// and is advanced; a length beyond either side counts as the shorter side's; output channels
// beyond a's or b's last channel repeat it. With length <= 0 or a buffer without channels the
// frames stay silent and mix and position are unchanged. Frames outside out are not written.
void mixAbBlock(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainA, float gainB,
                float step, float target, float& mix, long long& position, long long length,
                juce::AudioBuffer<float>& out, int start, int n);

}  // namespace zolt
