#include "fft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace mastering {
namespace {

// FFTW's planner is not thread-safe: every plan creation and destruction holds this lock.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

// One thread's plan for one direction, with the aligned buffers it was made for.
struct PlanCache {
    int size = 0;  // 0 = no plan yet
    fftw_plan plan = nullptr;
    double* real = nullptr;          // size samples
    fftw_complex* bins = nullptr;    // size / 2 + 1 bins

    PlanCache() = default;
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;
    ~PlanCache() { release(); }

    void release()
    {
        if (size == 0)
            return;
        std::lock_guard<std::mutex> lock(plannerMutex());
        fftw_destroy_plan(plan);
        fftw_free(real);
        fftw_free(bins);
        plan = nullptr;
        real = nullptr;
        bins = nullptr;
        size = 0;
    }

    // Makes sure the plan is for size n; rebuilds it when the size changed.
    void ensure(int n, bool inverse)
    {
        if (size == n)
            return;
        release();
        std::lock_guard<std::mutex> lock(plannerMutex());
        real = fftw_alloc_real(static_cast<size_t>(n));
        bins = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
        if (real && bins)
            plan = inverse ? fftw_plan_dft_c2r_1d(n, bins, real, FFTW_ESTIMATE)
                           : fftw_plan_dft_r2c_1d(n, real, bins, FFTW_ESTIMATE);
        if (!plan) {
            fftw_free(real);
            fftw_free(bins);
            real = nullptr;
            bins = nullptr;
            throw std::bad_alloc();
        }
        size = n;
    }
};

thread_local PlanCache g_fwd;
thread_local PlanCache g_inv;

void checkSize(int n)
{
    if (n < 2 || n % 2 != 0)
        throw std::invalid_argument("real FFT size must be even and at least 2, got " + std::to_string(n));
}

}  // namespace

void realForwardFft(const double* in, int n, double* re, double* im)
{
    checkSize(n);
    g_fwd.ensure(n, false);
    std::copy(in, in + n, g_fwd.real);
    fftw_execute(g_fwd.plan);
    for (int k = 0; k <= n / 2; ++k) {
        re[k] = g_fwd.bins[k][0];
        im[k] = g_fwd.bins[k][1];
    }
}

void realInverseFft(const double* re, const double* im, int n, double* out)
{
    checkSize(n);
    g_inv.ensure(n, true);
    const int half = n / 2;
    for (int k = 0; k <= half; ++k) {
        g_inv.bins[k][0] = re[k];
        g_inv.bins[k][1] = im[k];
    }
    // A real signal has real DC and Nyquist bins.
    g_inv.bins[0][1] = 0;
    g_inv.bins[half][1] = 0;
    fftw_execute(g_inv.plan);  // overwrites the bins, which are the cache's own copy
    std::copy(g_inv.real, g_inv.real + n, out);
}

}  // namespace mastering
