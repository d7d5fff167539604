// A cheap look at a JSON text before it is parsed: stores refuse nesting they never need, since
// the framework's parser recurses once per level.
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>

namespace Zolt {

// Deepest nesting of arrays and objects outside strings; counting stops past `limit`.
inline int jsonDepth(const juce::String& text, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const auto c = *p;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace Zolt
