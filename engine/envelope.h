// Envelope helpers shared by the dynamics stages.
#pragma once

#include <cstddef>
#include <vector>

namespace mastering {

// Peak hold with exponential decay: out[i] = max(x[i], out[i-1] * decay), out[-1] = 0.
// Works in x's storage (pass an rvalue to avoid the copy).
std::vector<double> expRunningMax(std::vector<double> x, double decay);

// What a window reads beyond the ends of the signal.
enum class WindowEdge {
    Truncate,  // nothing: the window is cut at both ends
    Mirror,    // the mirrored signal with the edge value repeated (x[-1-s] = x[s], x[n+s] = x[n-1-s]),
               // clamped to the first and last value when the window reaches further than n
};

// Windowed minimum: out[i] = min of x[j] for j from i - before to i + after, in one pass whatever the width.
// Same length as x; works in x's storage (pass an rvalue to avoid the copy).
std::vector<double> windowedMin(std::vector<double> x, size_t before, size_t after, WindowEdge edge);

// Lookahead minimum of the bass controllers: the minimum over W + 1 values with mirrored ends, starting at
// the current frame for an even W and one frame earlier for an odd W. W <= 0 returns the values unchanged.
std::vector<double> lookaheadMin(std::vector<double> values, int window);

}  // namespace mastering
