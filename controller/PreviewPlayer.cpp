#include "controller/PreviewPlayer.h"

#include <algorithm>

namespace zolt {

void mixAbBlock(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainA, float gainB,
                float step, float target, float& mix, long long& position, long long length,
                juce::AudioBuffer<float>& out, int start, int n)
{
    // Only the part of the range that lies inside out is written.
    if (start < 0 || start >= out.getNumSamples())
        return;
    n = std::min(n, out.getNumSamples() - start);
    if (n < 1)
        return;

    out.clear(start, n);
    const int outChannels = out.getNumChannels();
    if (length <= 0 || a.getNumChannels() < 1 || b.getNumChannels() < 1 || outChannels < 1)
        return;
    // Never read past either side, whatever length the caller gives.
    length = std::min({ length, static_cast<long long>(a.getNumSamples()), static_cast<long long>(b.getNumSamples()) });
    if (length <= 0)
        return;

    const int lastA = a.getNumChannels() - 1;
    const int lastB = b.getNumChannels() - 1;
    const float* const* sideA = a.getArrayOfReadPointers();
    const float* const* sideB = b.getArrayOfReadPointers();
    float* const* dest = out.getArrayOfWritePointers();
    long long pos = position;
    float m = mix;
    for (int j = 0; j < n; ++j) {
        if (pos >= length || pos < 0)
            pos = 0;
        m = m < target ? std::min(m + step, target) : std::max(m - step, target);
        for (int k = 0; k < outChannels; ++k) {
            const float sampleA = sideA[std::min(k, lastA)][pos];
            const float sampleB = sideB[std::min(k, lastB)][pos];
            dest[k][start + j] = sampleB * gainB * m + (1.0f - m) * sampleA * gainA;
        }
        ++pos;
    }
    mix = m;
    position = pos;
}

}  // namespace zolt
