// Savitzky-Golay smoothing shared by the resonance detector and the matching EQ (engine-internal).
#pragma once

#include <vector>

namespace mastering {

// Least-squares cubic over `window` points (odd) centred on each point, evaluated there. Near both ends the
// first or last `window` points are fitted and evaluated at the point's own offset (SciPy's mode "interp").
// A window longer than x shrinks to x's length; fewer than 4 points are returned unchanged.
std::vector<double> savgolCubic(const std::vector<double>& x, int window);

}  // namespace mastering
