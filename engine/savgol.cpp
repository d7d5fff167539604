/*
 * Smooths a sequence by fitting a cubic to the points around each position and keeping the fitted
 * value there. savgolCubic picks the points for each fit, sliding the window inward at the ends,
 * and fitAtCentre solves that fit from scratch. No state passes between positions, so the cost
 * grows with length times window.
 */
#include "savgol.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace mastering {
namespace {

constexpr int kCoeffs = 4;  // cubic

// Fitted value at offset 0 of the cubic through (x, y[s..s+window)) with x = j - centre.
// Normal equations solved by Gauss-Jordan elimination with partial pivoting (first row wins a tie).
double fitAtCentre(const double* y, ptrdiff_t s, int window, ptrdiff_t centre)
{
    double powerSums[2 * kCoeffs - 1] = {};
    double rhs[kCoeffs] = {};
    for (int t = 0; t < window; ++t) {
        const double x = static_cast<double>(s + t - centre);
        const double v = y[s + t];
        double p = 1;
        for (int e = 0; e < 2 * kCoeffs - 1; ++e) {
            powerSums[e] += p;
            if (e < kCoeffs)
                rhs[e] += v * p;
            p *= x;
        }
    }

    double m[kCoeffs][kCoeffs + 1];
    for (int r = 0; r < kCoeffs; ++r) {
        for (int c = 0; c < kCoeffs; ++c)
            m[r][c] = powerSums[r + c];
        m[r][kCoeffs] = rhs[r];
    }
    for (int c = 0; c < kCoeffs; ++c) {
        int pivot = c;
        for (int r = c + 1; r < kCoeffs; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        if (pivot != c)
            std::swap(m[pivot], m[c]);
        const double d = m[c][c];
        for (int k = c; k <= kCoeffs; ++k)
            m[c][k] /= d;
        for (int r = 0; r < kCoeffs; ++r) {
            if (r == c)
                continue;
            const double f = m[r][c];
            for (int k = c; k <= kCoeffs; ++k)
                m[r][k] -= f * m[c][k];
        }
    }
    // At offset 0 the terms in x, x squared and x cubed vanish, so the constant coefficient is the
    // fitted value.
    return m[0][kCoeffs];
}

}  // namespace

std::vector<double> savgolCubic(const std::vector<double>& x, int window)
{
    const ptrdiff_t n = static_cast<ptrdiff_t>(x.size());
    const int w = static_cast<int>(std::min<ptrdiff_t>(window, n));
    // A cubic needs four distinct offsets; with fewer the normal equations are singular and a
    // pivot could be zero.
    if (w < kCoeffs)
        return x;
    const ptrdiff_t half = w / 2;
    std::vector<double> out(x.size());
    for (ptrdiff_t m = 0; m < n; ++m) {
        // With n = 10 and w = 5, position 0 gets s = 0 (offsets 0..4), position 5 gets s = 3
        // (offsets -2..2) and position 9 gets s = 5 (offsets -4..0).
        const ptrdiff_t s = std::clamp<ptrdiff_t>(m - half, 0, n - w);
        out[m] = fitAtCentre(x.data(), s, w, m);
    }
    return out;
}

}  // namespace mastering
