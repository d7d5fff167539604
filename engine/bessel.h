// The modified Bessel function I0 of the Kaiser windows (internal to the engine).
#pragma once

namespace mastering {

// I0 by its power series, at most maxTerms terms.
inline double besselI0(double x, int maxTerms)
{
    double sum = 1;
    double term = 1;
    const double q = x * x / 4;
    for (int k = 1; k <= maxTerms; ++k) {
        term = term * q / (static_cast<double>(k) * k);
        sum += term;
        if (sum * 1e-18 > term)
            break;
    }
    return sum;
}

}  // namespace mastering
