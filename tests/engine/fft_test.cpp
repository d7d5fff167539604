/*
 * Checks a real-input FFT pair that works on separate real and imaginary arrays. Most tests feed
 * random signals through roundTripError, which runs forward and then inverse and divides by n, as
 * the inverse leaves its result unscaled. Others compare the forward transform with a direct sum,
 * or probe ignored inputs, rejected sizes and use from several threads.
 */
#include "fft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace mastering;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<double> randomSignal(int n, uint32_t seed)
{
    // A fixed seed gives the same signal on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& s : v)
        s = dist(rng);
    return v;
}

// Largest |inverse(forward(x)) / n - x|.
double roundTripError(const std::vector<double>& x)
{
    const int n = static_cast<int>(x.size());
    // A real signal of even length n is described by n / 2 + 1 bins, from DC to Nyquist.
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1), back(x.size());
    realForwardFft(x.data(), n, re.data(), im.data());
    realInverseFft(re.data(), im.data(), n, back.data());
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(back[i] / n - x[i]));
    return worst;
}

}  // namespace

TEST(RealFft, RoundTripReturnsNTimesTheInput)
{
    // Includes sizes that are not powers of two, such as 6 and 1000, and the smallest even size.
    for (int n : {2, 4, 6, 1000, 4096, 8192}) {
        SCOPED_TRACE(n);
        EXPECT_LT(roundTripError(randomSignal(n, static_cast<uint32_t>(n))), 1e-13);
    }
}

TEST(RealFft, ForwardMatchesDirectDft)
{
    const int n = 16;
    const auto x = randomSignal(n, 5);
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
    realForwardFft(x.data(), n, re.data(), im.data());
    for (int k = 0; k <= n / 2; ++k) {
        double r = 0, i = 0;
        for (int t = 0; t < n; ++t) {
            r += x[t] * std::cos(2 * kPi * k * t / n);
            // The minus sign fixes the forward convention, e^(-j2πkt/n).
            i -= x[t] * std::sin(2 * kPi * k * t / n);
        }
        EXPECT_NEAR(re[k], r, 1e-12) << k;
        EXPECT_NEAR(im[k], i, 1e-12) << k;
    }
}

TEST(RealFft, InverseIgnoresImaginaryPartsOfDcAndNyquist)
{
    const int n = 64;
    std::vector<double> re(n / 2 + 1, 0.0), im(n / 2 + 1, 0.0), a(n), b(n);
    re[0] = 1;
    re[3] = 0.5;
    im[3] = -0.25;
    re[n / 2] = 0.75;
    realInverseFft(re.data(), im.data(), n, a.data());
    im[0] = 5;
    im[n / 2] = -7;
    realInverseFft(re.data(), im.data(), n, b.data());
    EXPECT_EQ(a, b);
    // The caller's spectrum is left untouched.
    EXPECT_EQ(im[0], 5);
}

TEST(RealFft, OddZeroAndNegativeSizesThrow)
{
    // Sixteen values are enough even for n = 4095, because the size must be rejected before any
    // data is touched.
    std::vector<double> buf(16);
    for (int n : {0, -4, 1, 7, 4095}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(realForwardFft(buf.data(), n, buf.data(), buf.data()), std::invalid_argument);
        EXPECT_THROW(realInverseFft(buf.data(), buf.data(), n, buf.data()), std::invalid_argument);
    }
}

TEST(RealFft, ThreadsTransformConcurrentlyAndRebuildPlansOnSizeChange)
{
    // One thread alternates sizes (rebuilding its plans every call) while the others keep one size.
    const auto x4096 = randomSignal(4096, 1);
    const auto x8192 = randomSignal(8192, 2);
    const auto x1024 = randomSignal(1024, 3);
    std::atomic<int> failures {0};
    auto worker = [&](int variant) {
        for (int round = 0; round < 20; ++round) {
            const std::vector<double>* x = &x4096;
            if (variant == 0)
                x = round % 2 ? &x8192 : &x4096;
            else if (variant == 1)
                x = &x1024;
            // Failures are counted in an atomic and asserted once, after the threads have joined.
            if (roundTripError(*x) > 1e-12)
                ++failures;
        }
    };
    std::vector<std::thread> threads;
    // t % 3 gives variants 0, 1, 2, 0: two threads alternate sizes, one stays at 1024 and one at
    // 4096.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker, t % 3);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // This thread's own plans are unaffected by the others.
    EXPECT_LT(roundTripError(x4096), 1e-12);
    // The second size makes this thread change its transform length as well.
    EXPECT_LT(roundTripError(x8192), 1e-12);
}
