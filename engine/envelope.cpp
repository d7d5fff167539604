#include "envelope.h"

#include <algorithm>

namespace mastering {

std::vector<double> expRunningMax(const std::vector<double>& x, double decay)
{
    std::vector<double> out(x.size());
    double prev = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        prev = std::max(x[i], prev * decay);
        out[i] = prev;
    }
    return out;
}

}  // namespace mastering
