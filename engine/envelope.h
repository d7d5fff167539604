// Envelope helpers shared by the dynamics stages.
#pragma once

#include <vector>

namespace mastering {

// Peak hold with exponential decay: out[i] = max(x[i], out[i-1] * decay), out[-1] = 0.
std::vector<double> expRunningMax(const std::vector<double>& x, double decay);

}  // namespace mastering
