// Memory for a job on a whole track: what it needs, what the machine has free for this process, and the refusal
// text when it does not fit.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Bytes this process can still take: the system's MemAvailable, or less when an address-space limit leaves less.
double freeMemoryBytes();

// Bytes a master job (or one destination version of an export) needs beyond what the window holds, for a
// track of `frames` frames and `channels` channels.
double masterJobBytes(size_t frames, int channels);
// Bytes an export of the master (held as floats) and of `versions` destination versions needs.
double exportJobBytes(size_t frames, int channels, bool writeMaster, int versions);

// "Not enough memory to master <track>: about N GB needed, M GB free" (GB of 10^9 bytes, one decimal: the need
// rounded up, the free memory down).
juce::String notEnoughMemoryText(const juce::String& track, double neededBytes, double freeBytes);
