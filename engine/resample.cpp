#include "resample.h"

#include "fft.h"
#include "workers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>

// Hot loops are compiled three times and picked at load time by the CPU's features.
#define ZOLT_CPU_CLONES __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#define ZOLT_INLINE inline __attribute__((always_inline))

namespace mastering {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 5.0;

// Modified Bessel function I0 by its power series, at most maxTerms terms.
double besselI0(double x, int maxTerms)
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

// Kaiser window (beta 5) at point j of a window over 2c + 1 points.
double kaiser(double j, double c, int maxTerms)
{
    const double r = (j - c) / c;
    return besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r)), maxTerms) /
           besselI0(kKaiserBeta, maxTerms);
}

// ---------------------------------------------------------------------------------------------
// True-peak interpolation. The signal is interpolated onto a grid of 192 kHz (4x at 48 kHz, 640 points
// per 147 frames at 44.1 kHz) with a 32-tap Kaiser-windowed sinc (beta 9, cut-off at the input's Nyquist
// frequency), each phase scaled to unity gain. A value at fraction f of frame i is
// sum over o of h_f[o] * x[i + o - 15], o = 0..31, summed in that order; at f = 0 it is the sample itself.
// The samples count as points too where the grid passes beside them.
//
// Eight frames are computed side by side, each in one lane of a vector: where the grid is the same in every
// frame, eight neighbouring frames; where it repeats every `period` frames, the same frame of eight periods,
// whose inputs are first laid out period by period so that each tap reads the eight from one row.
// Every coefficient is broadcast to the eight lanes, so the table is read once per eight frames or periods, in
// order, and the accumulators of up to kPeakChunk points of a frame stay in registers over its taps.
//
// No point's |value| exceeds the grid's `bound` times the largest |input| it reads, so frames whose inputs are
// all small can be passed over where only values above a floor matter (a limiter's target, the peak found so
// far). Where the grid repeats, the eight periods in the lanes are then the next eight of a batch of
// kPeakBatch periods that need computing, eight frames of each at a time; the values of the points computed
// are the same whichever frames share their vector.

constexpr int kPeakHalf = 16;                  // half length of the kernel in input frames
constexpr int kPeakTaps = 2 * kPeakHalf;       // frames i - 15 .. i + 16
constexpr int kPeakLead = kPeakHalf - 1;       // frames read before the frame
constexpr double kPeakBeta = 9.0;
constexpr int kPeakGridHz = 192000;
constexpr int kPeakMaxPeriod = 1024;           // rates whose grid repeats later use a whole factor instead
constexpr int kPeakBesselTerms = 99;
constexpr size_t kPeakLanes = 8;               // frames computed side by side
constexpr size_t kPeakBlock = 256;             // frames per block where the grid is the same in every frame
constexpr int kPeakChunk = 5;                  // points of one frame computed in one pass over its inputs
constexpr size_t kPeakBatch = 32;              // periods sorted into lanes together where the grid repeats
constexpr size_t kPeakWindowEighths = 5;       // eights of inputs that hold what eight frames read (39 inputs)
constexpr double kPeakBoundMargin = 1 + 1e-9;  // far above the rounding of a 32-term sum
constexpr double kNoFloor = -1;                // every point computed
static_assert(kTruePeakReach == kPeakHalf);

// Eight and four doubles (or their bits), loaded and stored at any alignment.
typedef double Lanes8 __attribute__((vector_size(64), aligned(8), may_alias));
typedef double Lanes4 __attribute__((vector_size(32), aligned(8), may_alias));
typedef int64_t Bits4 __attribute__((vector_size(32), aligned(8), may_alias));

// m = a > m ? a : m lane by lane (a NaN never enters), in halves that every vector unit holds.
ZOLT_INLINE void keepLarger(double* m, const double* a)
{
    for (size_t h = 0; h < 8; h += 4) {
        Lanes4& mh = *reinterpret_cast<Lanes4*>(m + h);
        const Lanes4 ah = *reinterpret_cast<const Lanes4*>(a + h);
        mh = ah > mh ? ah : mh;
    }
}

// m = |a| > m ? |a| : m lane by lane.
ZOLT_INLINE void keepLargerAbs(double* m, const double* a)
{
    for (size_t h = 0; h < 8; h += 4) {
        Lanes4& mh = *reinterpret_cast<Lanes4*>(m + h);
        const Lanes4 ah = reinterpret_cast<Lanes4>(*reinterpret_cast<const Bits4*>(a + h) &
                                                   std::numeric_limits<int64_t>::max());
        mh = ah > mh ? ah : mh;
    }
}

// The grid points of one sample rate that lie off the samples: every `period` frames the same pattern repeats;
// frame q of the period holds the points first[q] .. first[q + 1] - 1, point p having the kPeakTaps
// coefficients coef[p * kPeakTaps ..]. No point's computed |value| exceeds bound x the largest |input| it reads.
struct PeakGrid {
    int period = 1;
    std::vector<int> first;
    std::vector<double> coef;
    double bound = 0;
};

// Unity-gain kernel for a point at fraction f (0 < f < 1) of a frame.
void peakKernel(double f, double* h)
{
    double sum = 0;
    for (int o = 0; o < kPeakTaps; ++o) {
        const double d = f - (o - kPeakLead);
        const double r = d / kPeakHalf;
        const double w = besselI0(kPeakBeta * std::sqrt(std::max(0.0, 1 - r * r)), kPeakBesselTerms) /
                         besselI0(kPeakBeta, kPeakBesselTerms);
        h[o] = std::sin(kPi * d) / (kPi * d) * w;
        sum += h[o];
    }
    for (int o = 0; o < kPeakTaps; ++o)
        h[o] /= sum;
}

// den points on every `period` frames: frame q holds the points n with q <= n * period / den < q + 1.
PeakGrid makePeakGrid(int period, int den)
{
    PeakGrid g;
    g.period = period;
    g.first.assign(static_cast<size_t>(period) + 1, 0);
    double h[kPeakTaps];
    for (int64_t n = 0; n < den; ++n) {
        const int64_t q = n * period / den;
        const int64_t r = n * period - q * den;
        if (r == 0)
            continue;  // on the sample itself
        peakKernel(static_cast<double>(r) / den, h);
        g.coef.insert(g.coef.end(), h, h + kPeakTaps);
        double gain = 0;
        for (double v : h)
            gain += std::fabs(v);
        g.bound = std::max(g.bound, gain * kPeakBoundMargin);
        ++g.first[static_cast<size_t>(q) + 1];
    }
    std::partial_sum(g.first.begin(), g.first.end(), g.first.begin());
    return g;
}

// The grid of a sample rate: 192 kHz where it repeats within kPeakMaxPeriod frames, else the smallest whole
// factor that reaches 192 kHz; rates of 192 kHz and above keep their own samples.
PeakGrid gridForRate(int sampleRate)
{
    if (sampleRate <= 0)
        return makePeakGrid(1, 4);
    if (sampleRate >= kPeakGridHz)
        return makePeakGrid(1, 1);
    const int g = std::gcd(sampleRate, kPeakGridHz);
    if (sampleRate / g <= kPeakMaxPeriod)
        return makePeakGrid(sampleRate / g, kPeakGridHz / g);
    return makePeakGrid(1, (kPeakGridHz + sampleRate - 1) / sampleRate);
}

const PeakGrid& peakGrid(int sampleRate)
{
    static std::mutex lock;
    static std::map<int, std::unique_ptr<const PeakGrid>> grids;
    std::lock_guard<std::mutex> hold(lock);
    auto& g = grids[sampleRate];
    if (!g)
        g = std::make_unique<const PeakGrid>(gridForRate(sampleRate));
    return *g;
}

const PeakGrid& fourTimesGrid()
{
    static const PeakGrid g = makePeakGrid(1, 4);
    return g;
}

// A strided channel given in part: x holds frames first .. first + held (x[0] is frame first); every other
// frame is zero.
struct HeldChannel {
    const double* x;
    int64_t first, held;
    size_t stride;

    ZOLT_INLINE double at(int64_t f) const
    {
        const int64_t m = f - first;
        return m >= 0 && m < held ? x[static_cast<size_t>(m) * stride] : 0.0;
    }
    // out[j * step] = frame f + j for j < len.
    ZOLT_INLINE void copy(int64_t f, size_t len, double* out, size_t step) const
    {
        const int64_t m = f - first;
        if (m >= 0 && m + static_cast<int64_t>(len) <= held) {
            const double* p = x + static_cast<size_t>(m) * stride;
            for (size_t j = 0; j < len; ++j)
                out[j * step] = p[j * stride];
            return;
        }
        for (size_t j = 0; j < len; ++j)
            out[j * step] = at(f + static_cast<int64_t>(j));
    }
};

// The values of M points (coefficient rows h) at eight frames side by side: tap o of the eight reads the eight
// inputs at x + o * step.
template <int M, size_t Step>
ZOLT_INLINE void pointValues(const double* __restrict x, const double* __restrict h, Lanes8* v)
{
    Lanes8 acc[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
        acc[m] = Lanes8 {};
#pragma GCC unroll 32
    for (int o = 0; o < kPeakTaps; ++o) {
        const Lanes8 xo = *reinterpret_cast<const Lanes8*>(x + static_cast<size_t>(o) * Step);
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m)
            acc[m] += h[m * kPeakTaps + o] * xo;
    }
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
        v[m] = acc[m];
}

// Points first .. last - 1 of a frame pattern in passes of at most kPeakChunk, each handed to
// visit(point, values, count).
template <size_t Step, class Visit>
ZOLT_INLINE void framePoints(const PeakGrid& g, int first, int last, const double* x, Visit& visit)
{
    Lanes8 v[kPeakChunk];
    for (int p = first; p < last; p += kPeakChunk) {
        const int count = std::min(kPeakChunk, last - p);
        const double* h = g.coef.data() + static_cast<size_t>(p) * kPeakTaps;
        switch (count) {
        case 1: pointValues<1, Step>(x, h, v); break;
        case 2: pointValues<2, Step>(x, h, v); break;
        case 3: pointValues<3, Step>(x, h, v); break;
        case 4: pointValues<4, Step>(x, h, v); break;
        default: pointValues<kPeakChunk, Step>(x, h, v); break;
        }
        visit(p, v, count);
    }
}

// top[k] = largest |x[8k .. 8k + 7]| for k < n / 8 (NaN skipped).
ZOLT_INLINE void eighthMaxima(const double* x, size_t n, double* top)
{
    for (size_t k = 0; k < n / kPeakLanes; ++k) {
        double m = 0;
        for (size_t j = 0; j < kPeakLanes; ++j) {
            const double a = std::fabs(x[k * kPeakLanes + j]);
            m = a > m ? a : m;
        }
        top[k] = m;
    }
}

// Largest of the kPeakWindowEighths maxima from top[0]: the inputs of eight frames from the first eighth's start.
ZOLT_INLINE double windowMaximum(const double* top)
{
    double m = top[0];
    for (size_t k = 1; k < kPeakWindowEighths; ++k)
        m = top[k] > m ? top[k] : m;
    return m;
}

// Walks the grid points off the samples of frames from .. to - 1 (and of a few frames around them) eight frames
// at a time: visit(frames, point, values, count) gets lane l of values[c] as the value of point `point + c` at
// frame frames[l] (a lane may repeat another's frame). Frames whose points cannot exceed floor() are passed over.
template <class Floor, class Visit>
ZOLT_INLINE void walkGrid(const PeakGrid& g, const HeldChannel& in, int64_t from, int64_t to, Floor floor,
                          Visit visit)
{
    if (g.coef.empty() || from >= to)
        return;
    int64_t at[kPeakLanes];
    const auto period = static_cast<int64_t>(g.period);
    if (period == 1) {
        // One more input than the block reads, so that they come in whole eighths.
        constexpr size_t kRead = kPeakBlock + kPeakTaps;
        double xp[kRead];
        double top[kRead / kPeakLanes];
        for (int64_t f0 = from; f0 < to; f0 += static_cast<int64_t>(kPeakBlock)) {
            in.copy(f0 - kPeakLead, kRead, xp, 1);
            eighthMaxima(xp, kRead, top);
            const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPeakBlock), to - f0));
            for (size_t i0 = 0; i0 < n; i0 += kPeakLanes) {
                if (windowMaximum(top + i0 / kPeakLanes) * g.bound <= floor())
                    continue;
                for (size_t l = 0; l < kPeakLanes; ++l)
                    at[l] = f0 + static_cast<int64_t>(i0 + l);
                auto each = [&](int p, const Lanes8* v, int count) { visit(at, p, v, count); };
                framePoints<1>(g, g.first[0], g.first[1], xp + i0, each);
            }
        }
        return;
    }
    // Period j of a batch: its frame q at rows[j * perPeriod + 15 + q], from 15 frames before it to whole eighths
    // past the reach of its last eight frames.
    const auto eighthsPer = (static_cast<size_t>(period) + kPeakLanes - 1) / kPeakLanes + kPeakTaps / kPeakLanes;
    const size_t perPeriod = eighthsPer * kPeakLanes;
    // Scratch not cleared first: every value is written before it is read.
    const auto rows = std::make_unique_for_overwrite<double[]>(kPeakBatch * perPeriod);
    const auto top = std::make_unique_for_overwrite<double[]>(kPeakBatch * eighthsPer);
    // Row r, lane l: input r of the eight frames' reach in the lane's period.
    double lanes[(kPeakLanes + kPeakTaps - 1) * kPeakLanes];
    size_t need[kPeakBatch];
    const int64_t span = period * static_cast<int64_t>(kPeakBatch);
    for (int64_t f0 = from - ((from % period) + period) % period; f0 < to; f0 += span) {
        const auto periods = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPeakBatch),
                                                                    (to - f0 + period - 1) / period));
        for (size_t j = 0; j < periods; ++j) {
            in.copy(f0 + static_cast<int64_t>(j) * period - kPeakLead, perPeriod, rows.get() + j * perPeriod, 1);
            eighthMaxima(rows.get() + j * perPeriod, perPeriod, top.get() + j * eighthsPer);
        }
        for (int64_t q0 = 0; q0 < period; q0 += static_cast<int64_t>(kPeakLanes)) {
            const int64_t q1 = std::min(q0 + static_cast<int64_t>(kPeakLanes), period);
            const double least = floor();
            size_t needed = 0;
            for (size_t j = 0; j < periods; ++j) {
                const int64_t base = f0 + static_cast<int64_t>(j) * period;
                if (base + q1 <= from || base + q0 >= to)
                    continue;
                if (windowMaximum(top.get() + j * eighthsPer + static_cast<size_t>(q0) / kPeakLanes) * g.bound >
                    least)
                    need[needed++] = j;
            }
            const auto reads = static_cast<size_t>(q1 - q0) + kPeakTaps - 1;
            for (size_t n0 = 0; n0 < needed; n0 += kPeakLanes) {
                size_t lane[kPeakLanes];
                for (size_t l = 0; l < kPeakLanes; ++l)
                    lane[l] = need[std::min(n0 + l, needed - 1)];
                for (size_t r = 0; r < reads; ++r)
                    for (size_t l = 0; l < kPeakLanes; ++l)
                        lanes[r * kPeakLanes + l] = rows[lane[l] * perPeriod + static_cast<size_t>(q0) + r];
                for (int64_t q = q0; q < q1; ++q) {
                    for (size_t l = 0; l < kPeakLanes; ++l)
                        at[l] = f0 + static_cast<int64_t>(lane[l]) * period + q;
                    auto each = [&](int p, const Lanes8* v, int count) { visit(at, p, v, count); };
                    framePoints<kPeakLanes>(g, g.first[static_cast<size_t>(q)], g.first[static_cast<size_t>(q) + 1],
                                            lanes + static_cast<size_t>(q - q0) * kPeakLanes, each);
                }
            }
        }
    }
}

// Largest |value| lane by lane of `count` values into m, NaN skipped (-inf where every value is NaN).
ZOLT_INLINE void largestOf(const Lanes8* v, int count, double* m)
{
    std::fill(m, m + kPeakLanes, -std::numeric_limits<double>::infinity());
    for (int c = 0; c < count; ++c)
        keepLargerAbs(m, reinterpret_cast<const double*>(v + c));
}

// Folds the per-frame grid peaks of frames p0 .. p0 + count into peak (peak[0] is frame p0's); points that
// cannot exceed `floor` may be left out.
ZOLT_CPU_CLONES void foldGridPeaks(const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count, double floor,
                                   double* peak)
{
    const int64_t end = p0 + static_cast<int64_t>(count);
    walkGrid(g, in, p0, end, [floor] { return floor; }, [&](const int64_t* at, int, const Lanes8* v, int n) {
        double m[kPeakLanes];
        largestOf(v, n, m);
        bool row = at[0] >= p0 && at[0] + static_cast<int64_t>(kPeakLanes) <= end;
        for (size_t l = 1; l < kPeakLanes; ++l)
            row = row && at[l] == at[0] + static_cast<int64_t>(l);
        if (row) {
            keepLarger(peak + (at[0] - p0), m);  // a NaN never enters: every comparison with it is false
            return;
        }
        for (size_t l = 0; l < kPeakLanes; ++l) {
            if (at[l] >= p0 && at[l] < end) {
                double& out = peak[at[l] - p0];
                out = m[l] > out ? m[l] : out;
            }
        }
    });
    // The samples themselves count too, also where the grid passes beside them.
    for (int64_t f = std::max(p0, in.first); f < std::min(end, in.first + in.held); ++f) {
        const double v = std::fabs(in.at(f));
        double& out = peak[f - p0];
        out = v > out ? v : out;
    }
}

// The samples' peak first: points that cannot exceed the peak found so far are left out.
ZOLT_CPU_CLONES double maxAbsOnGrid(const PeakGrid& g, const double* x, size_t frames, size_t stride)
{
    const auto n = static_cast<int64_t>(frames);
    double peak = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double v = std::fabs(x[f * stride]);
        peak = v > peak ? v : peak;
    }
    walkGrid(g, HeldChannel {x, 0, n, stride}, 0, n, [&peak] { return peak; },
             [&](const int64_t* at, int, const Lanes8* v, int count) {
                 double m[kPeakLanes];
                 largestOf(v, count, m);
                 for (size_t l = 0; l < kPeakLanes; ++l)
                     if (at[l] < n)
                         peak = m[l] > peak ? m[l] : peak;
             });
    return peak;
}

ZOLT_CPU_CLONES void interp4xInto(const double* x, size_t frames, double* out)
{
    const auto n = static_cast<int64_t>(frames);
    for (size_t i = 0; i < frames; ++i)
        out[4 * i] = x[i];
    walkGrid(fourTimesGrid(), HeldChannel {x, 0, n, 1}, 0, n, [] { return kNoFloor; },
             [&](const int64_t* at, int p, const Lanes8* v, int count) {
                 for (size_t l = 0; l < kPeakLanes; ++l)
                     if (at[l] < n)
                         for (int c = 0; c < count; ++c)
                             out[static_cast<size_t>(at[l]) * 4 + 1 + static_cast<size_t>(p + c)] = v[c][l];
             });
}

// ---------------------------------------------------------------------------------------------
// Rational polyphase resampling.

constexpr int kPlanBesselTerms = 63;
constexpr int64_t kPolyBlock = 256;  // outputs per block of one polyphase branch

struct PolyPlan {
    int32_t up = 1;
    int32_t down = 1;
    std::vector<double> taps;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    int64_t leadSkip = 0;
    int64_t fullLength = 0;
};

PolyPlan polyPlan(int64_t inputFrames, int up, int down)
{
    PolyPlan plan;
    plan.up = up;
    plan.down = down;
    plan.inputFrames = inputFrames;
    plan.outputFrames = (inputFrames * up + down - 1) / down;

    const int64_t mx = std::max(up, down);
    const int64_t halfLength = 10 * mx;
    const int64_t filterLength = 2 * halfLength + 1;
    const double fc = 1.0 / static_cast<double>(mx);
    std::vector<double> h(static_cast<size_t>(filterLength));
    for (int64_t i = 0; i < filterLength; ++i) {
        const double t = static_cast<double>(i - halfLength) * fc;
        const double s = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        h[static_cast<size_t>(i)] =
            s * fc * kaiser(static_cast<double>(i), static_cast<double>(halfLength), kPlanBesselTerms);
    }
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& v : h)
        v = v / sum * up;

    const int64_t prePad = down - halfLength % down;
    plan.leadSkip = (halfLength + prePad) / down;
    // Smallest postPad p with ((inputFrames - 1) * up + L - 1) / down + 1 >= outputFrames + leadSkip.
    const int64_t base = (inputFrames - 1) * up + prePad + filterLength - 1;
    const int64_t needed = (plan.outputFrames + plan.leadSkip - 1) * down;
    const int64_t postPad = std::max<int64_t>(0, needed - base);

    plan.taps.assign(static_cast<size_t>(prePad), 0.0);
    plan.taps.insert(plan.taps.end(), h.begin(), h.end());
    plan.taps.resize(plan.taps.size() + static_cast<size_t>(postPad), 0.0);
    const int64_t q = ((inputFrames - 1) * up + static_cast<int64_t>(plan.taps.size()) - 1) / down;
    plan.fullLength = q < 0 ? 0 : q + 1;
    return plan;
}

constexpr int64_t kTile = 32;  // outputs held in registers (four vectors of eight) over every tap

// acc[i] += sum over taps j (in order) of c[j] * rows[off[j] + i], for n <= kPolyBlock outputs.
ZOLT_CPU_CLONES void branchBlock(const double* rows, const int64_t* off, const double* c, int64_t count, int64_t n,
                                 double* __restrict acc)
{
    int64_t i0 = 0;
    for (; i0 + kTile <= n; i0 += kTile) {
        Lanes8* a = reinterpret_cast<Lanes8*>(acc + i0);
        Lanes8 s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3];
        for (int64_t j = 0; j < count; ++j) {
            const Lanes8* r = reinterpret_cast<const Lanes8*>(rows + off[j] + i0);
            const double cj = c[j];
            s0 += cj * r[0];
            s1 += cj * r[1];
            s2 += cj * r[2];
            s3 += cj * r[3];
        }
        a[0] = s0;
        a[1] = s1;
        a[2] = s2;
        a[3] = s3;
    }
    for (int64_t i = i0; i < n; ++i) {
        double s = acc[i];
        for (int64_t j = 0; j < count; ++j)
            s += c[j] * rows[off[j] + i];
        acc[i] = s;
    }
}

// Working memory of polyFilterRange, reused from chunk to chunk.
struct PolyScratch {
    std::vector<double> rows;
    std::vector<double> coef;
    std::vector<int64_t> off;
    std::vector<int64_t> branchLength;
};

void polyFilterChunk(const PolyPlan& plan, const double* x, size_t xStride, int64_t xBegin, int64_t xLen,
                     int64_t kBegin, int64_t count, double* out, size_t outStride, PolyScratch& w)
{
    const int64_t up = plan.up;
    const int64_t down = plan.down;
    const int64_t numTaps = static_cast<int64_t>(plan.taps.size());
    const int64_t maxBranch = (numTaps + up - 1) / up;

    // Input window lo .. hi covers every index an output reads.
    const int64_t lo = kBegin * down / up - maxBranch;
    const int64_t hi = (kBegin + count - 1) * down / up;
    // Split the window into `down` rows, row q holding indices lo + q, lo + q + down, ... so that every
    // tap reads its inputs contiguously.
    const int64_t rowLen = (hi - lo) / down + 2;
    w.rows.assign(static_cast<size_t>(rowLen * down), 0.0);
    const int64_t from = std::max(lo, xBegin);
    const int64_t to = std::min(hi, xBegin + xLen - 1);
    for (int64_t q = 0; q < down && from <= to; ++q) {
        const int64_t first = from + ((q - (from - lo)) % down + down) % down;  // first index of row q
        double* row = w.rows.data() + q * rowLen + (first - lo) / down;
        const double* src = x + static_cast<size_t>(first - xBegin) * xStride;
        const size_t srcStep = static_cast<size_t>(down) * xStride;
        for (int64_t idx = first, r = 0; idx <= to; idx += down, ++r)
            row[r] = src[static_cast<size_t>(r) * srcStep];
    }

    // Outputs k = kBegin + d + s * up (d < up) share one branch of taps and read inputs m0 + s * down - j.
    const int64_t branches = std::min(up, count);
    w.coef.resize(static_cast<size_t>(branches * maxBranch));
    w.off.resize(static_cast<size_t>(branches * maxBranch));
    w.branchLength.resize(static_cast<size_t>(branches));
    for (int64_t d = 0; d < branches; ++d) {
        const int64_t t = (kBegin + d) * down;
        const int64_t e = t % up;
        const int64_t m0 = t / up;
        w.branchLength[static_cast<size_t>(d)] = (numTaps - e + up - 1) / up;
        for (int64_t j = 0; j < w.branchLength[static_cast<size_t>(d)]; ++j) {
            const size_t at = static_cast<size_t>(d * maxBranch + j);
            w.coef[at] = plan.taps[static_cast<size_t>(e + j * up)];
            const int64_t rel = m0 - j - lo;
            w.off[at] = (rel % down) * rowLen + rel / down;
        }
    }
    // Block by block over s, every branch in turn, so that the outputs written stay in cache.
    const int64_t steps = (count - 1) / up + 1;
    const size_t step = static_cast<size_t>(up) * outStride;
    double acc[kPolyBlock];
    for (int64_t s0 = 0; s0 < steps; s0 += kPolyBlock) {
        for (int64_t d = 0; d < branches; ++d) {
            const int64_t n = (count - 1 - d) / up + 1;
            if (s0 >= n)
                continue;
            const int64_t nb = std::min(kPolyBlock, n - s0);
            std::fill(acc, acc + nb, 0.0);
            branchBlock(w.rows.data() + s0, w.off.data() + d * maxBranch, w.coef.data() + d * maxBranch,
                        w.branchLength[static_cast<size_t>(d)], nb, acc);
            double* o = out + static_cast<size_t>(d + s0 * up) * outStride;
            for (int64_t i = 0; i < nb; ++i)
                o[static_cast<size_t>(i) * step] = acc[i];
        }
    }
}

// Writes the plan's full filtered sequence y[kBegin .. kBegin + count) to out[0], out[outStride], ...
// The input holds samples xBegin .. xBegin + xLen - 1 at x[0], x[xStride], ...; it is zero elsewhere.
// Works in chunks of outputs so that its working memory stays small.
void polyFilterRange(const PolyPlan& plan, const double* x, size_t xStride, int64_t xBegin, int64_t xLen,
                     int64_t kBegin, int64_t count, double* out, size_t outStride, PolyScratch& w)
{
    constexpr int64_t kChunkOutputs = 65536;
    for (int64_t c = 0; c < count; c += kChunkOutputs)
        polyFilterChunk(plan, x, xStride, xBegin, xLen, kBegin + c, std::min(kChunkOutputs, count - c),
                        out + static_cast<size_t>(c) * outStride, outStride, w);
}

void polyFilterRange(const PolyPlan& plan, const double* x, size_t xStride, int64_t xBegin, int64_t xLen,
                     int64_t kBegin, int64_t count, double* out, size_t outStride)
{
    PolyScratch w;
    polyFilterRange(plan, x, xStride, xBegin, xLen, kBegin, count, out, outStride, w);
}

}  // namespace

std::vector<double> resamplePoly4x(const std::vector<double>& x)
{
    std::vector<double> out(x.size() * 4);
    interp4xInto(x.data(), x.size(), out.data());
    return out;
}

void foldTruePeaks(const double* x, size_t frames, size_t stride, int sampleRate, double* peak)
{
    foldGridPeaks(peakGrid(sampleRate), HeldChannel {x, 0, static_cast<int64_t>(frames), stride}, 0, frames, kNoFloor,
                  peak);
}

int64_t truePeakStep(int sampleRate)
{
    const int period = peakGrid(sampleRate).period;
    return static_cast<int64_t>(period == 1 ? kPeakLanes : kPeakBatch) * period;
}

void foldTruePeaksSpan(const double* x, int64_t first, int64_t held, size_t stride, int sampleRate, int64_t p0,
                       size_t count, double* peak, double floor)
{
    foldGridPeaks(peakGrid(sampleRate), HeldChannel {x, first, held, stride}, p0, count, floor, peak);
}

std::vector<double> frameTruePeaks(const AudioBuffer& buffer)
{
    const size_t frames = buffer.frames();
    std::vector<double> peak(frames, 0.0);
    for (int c = 0; c < buffer.channels && frames > 0; ++c)
        foldTruePeaks(buffer.samples.data() + c, frames, static_cast<size_t>(buffer.channels), buffer.sampleRate,
                      peak.data());
    return peak;
}

std::vector<double> framePeaks4x(const AudioBuffer& buffer)
{
    const size_t frames = buffer.frames();
    std::vector<double> peak(frames, 0.0);
    for (int c = 0; c < buffer.channels && frames > 0; ++c)
        foldGridPeaks(fourTimesGrid(),
                      HeldChannel {buffer.samples.data() + c, 0, static_cast<int64_t>(frames),
                                   static_cast<size_t>(buffer.channels)},
                      0, frames, kNoFloor, peak.data());
    return peak;
}

double maxAbsTruePeak(const double* x, size_t frames, size_t stride, int sampleRate)
{
    return frames == 0 ? 0.0 : maxAbsOnGrid(peakGrid(sampleRate), x, frames, stride);
}

AudioBuffer resamplePoly(const AudioBuffer& buffer, int up, int down)
{
    if (up < 1 || down < 1)
        throw std::invalid_argument("resamplePoly: up and down must be at least 1");
    AudioBuffer out;
    out.channels = buffer.channels;
    out.sampleRate = static_cast<int32_t>(std::llround(static_cast<double>(up) * buffer.sampleRate / down));
    const size_t frames = buffer.frames();
    if (buffer.channels <= 0 || frames == 0)
        return out;

    const int g = std::gcd(up, down);
    up /= g;
    down /= g;
    const size_t channels = static_cast<size_t>(buffer.channels);
    if (up == 1 && down == 1) {
        const auto end = buffer.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels);
        out.samples.assign(buffer.samples.begin(), end);
        return out;
    }
    const PolyPlan plan = polyPlan(static_cast<int64_t>(frames), up, down);
    out.samples.assign(static_cast<size_t>(plan.outputFrames) * channels, 0.0);
    for (size_t c = 0; c < channels; ++c)
        polyFilterRange(plan, buffer.samples.data() + c, channels, 0, static_cast<int64_t>(frames), plan.leadSkip,
                        plan.outputFrames, out.samples.data() + c, channels);
    return out;
}

struct ResampleStream::State {
    PolyPlan plan;
    size_t channels = 0;
    bool copy = false;  // both reduced factors are 1
    int64_t maxBranch = 0;
    FrameQueue held;
    int64_t received = 0, made = 0;
    PolyScratch scratch;
};

ResampleStream::ResampleStream(int channels, int64_t inputFrames, int up, int down) : state_(new State)
{
    if (up < 1 || down < 1)
        throw std::invalid_argument("resamplePoly: up and down must be at least 1");
    const int g = std::gcd(up, down);
    State& st = *state_;
    st.channels = static_cast<size_t>(std::max(channels, 0));
    st.copy = up == down;
    st.held = FrameQueue(st.channels);
    if (st.copy) {
        st.plan.inputFrames = st.plan.outputFrames = inputFrames;
        return;
    }
    st.plan = polyPlan(std::max<int64_t>(inputFrames, 0), up / g, down / g);
    st.maxBranch = (static_cast<int64_t>(st.plan.taps.size()) + st.plan.up - 1) / st.plan.up;
}

ResampleStream::~ResampleStream() = default;

int64_t ResampleStream::outputFrames() const { return state_->plan.outputFrames; }

void ResampleStream::push(const double* x, size_t frames, std::vector<double>& out)
{
    State& st = *state_;
    if (st.copy) {
        out.insert(out.end(), x, x + frames * st.channels);
        return;
    }
    st.held.append(x, frames);
    st.received += static_cast<int64_t>(frames);
    // Output j reads input frames up to (leadSkip + j) x down / up.
    const int64_t up = st.plan.up, down = st.plan.down;
    produce((st.received * up - 1) / down - st.plan.leadSkip + 1, out);
}

void ResampleStream::finish(std::vector<double>& out)
{
    if (!state_->copy)
        produce(state_->plan.outputFrames, out);
}

void ResampleStream::produce(int64_t upTo, std::vector<double>& out)
{
    State& st = *state_;
    upTo = std::min(upTo, st.plan.outputFrames);
    if (upTo <= st.made || st.channels == 0)
        return;
    const int64_t count = upTo - st.made;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(count) * st.channels, 0.0);
    const double* x = st.held.frame(st.held.first());
    for (size_t c = 0; c < st.channels; ++c)
        polyFilterRange(st.plan, x + c, st.channels, st.held.first(), static_cast<int64_t>(st.held.frames()),
                        st.plan.leadSkip + st.made, count, out.data() + at + c, st.channels, st.scratch);
    st.made = upTo;
    // The next output reads no input before (leadSkip + made) x down / up - maxBranch + 1.
    const int64_t t = (st.plan.leadSkip + st.made) * st.plan.down;
    st.held.dropBefore(std::max<int64_t>(0, t / st.plan.up - st.maxBranch));
}

AudioBuffer oversampled(const AudioBuffer& buffer, int factor,
                        const std::function<AudioBuffer(const AudioBuffer&)>& stage)
{
    if (!stage)
        throw std::bad_function_call();
    if (factor <= 1)
        return stage(buffer);
    const AudioBuffer up = resamplePoly(buffer, factor, 1);
    const AudioBuffer mid = stage(up);
    return resamplePoly(mid, 1, factor);
}

void oversampledPointwiseInPlace(double* x, size_t frames, size_t channels, int factor,
                                 const std::function<void(double*, size_t)>& fn, size_t threads)
{
    constexpr int64_t kResultBlock = 32768;
    if (!fn)
        throw std::bad_function_call();
    if (factor <= 1) {
        fn(x, frames * channels);
        return;
    }
    const int64_t n = static_cast<int64_t>(frames);
    if (n == 0 || channels == 0)
        return;
    const PolyPlan p1 = polyPlan(n, factor, 1);
    const int64_t d = p1.outputFrames;
    const PolyPlan p2 = polyPlan(d, 1, factor);
    const int64_t taps2 = static_cast<int64_t>(p2.taps.size());
    const int64_t reach1 = (static_cast<int64_t>(p1.taps.size()) + factor - 1) / factor;
    const int64_t blocks = (n + kResultBlock - 1) / kResultBlock;

    // Block b makes result frames i .. o from oversampled samples a .. b, which read input frames lo .. hi.
    struct Span {
        int64_t i, o, a, b, lo, hi;
    };
    auto span = [&](int64_t block) {
        Span sp;
        sp.i = block * kResultBlock;
        sp.o = std::min(sp.i + kResultBlock, n);
        sp.a = std::max<int64_t>(0, (sp.i + p2.leadSkip) * factor - taps2 + 1);
        sp.b = std::min((sp.o - 1 + p2.leadSkip) * factor, d - 1);
        sp.lo = std::max<int64_t>(0, (p1.leadSkip + sp.a) / factor - reach1);
        sp.hi = std::min(n - 1, (p1.leadSkip + sp.b) / factor);
        return sp;
    };
    // Each block's result goes back over its own frames, so the input frames it reads beyond them (up to `reach`
    // either side of each block edge) are kept aside first; the jobs are then independent.
    int64_t reach = 1;
    for (int64_t block = 0; block < blocks; ++block) {
        const Span sp = span(block);
        reach = std::max({reach, sp.i - sp.lo + 1, sp.hi - sp.o + 2});
    }
    const size_t edgeFrames = static_cast<size_t>(2 * reach);
    std::vector<double> edges(static_cast<size_t>(blocks + 1) * edgeFrames * channels, 0.0);
    for (int64_t block = 1; block < blocks; ++block) {
        const int64_t t = block * kResultBlock;
        double* edge = edges.data() + static_cast<size_t>(block) * edgeFrames * channels;
        for (int64_t m = std::max<int64_t>(0, t - reach); m < std::min(n, t + reach); ++m)
            std::copy(x + m * static_cast<int64_t>(channels), x + (m + 1) * static_cast<int64_t>(channels),
                      edge + static_cast<size_t>(m - (t - reach)) * channels);
    }

    struct Scratch {
        std::vector<double> in, up;
        PolyScratch poly;
    };
    const size_t jobs = static_cast<size_t>(blocks) * channels;
    std::vector<Scratch> scratch(std::max<size_t>(1, std::min(threads, jobs)));
    parallelFor(jobs, scratch.size(), [&](size_t job, size_t worker) {
        Scratch& w = scratch[worker];
        const size_t c = job / static_cast<size_t>(blocks);
        const int64_t block = static_cast<int64_t>(job % static_cast<size_t>(blocks));
        const Span sp = span(block);
        double* result = x + static_cast<size_t>(sp.i) * channels + c;
        if (sp.b < sp.a) {
            for (int64_t k = 0; k < sp.o - sp.i; ++k)
                result[static_cast<size_t>(k) * channels] = 0;
            return;
        }
        // The channel's input lo .. hi: its own frames from x, the rest from the edges kept aside.
        const double* before = edges.data() + static_cast<size_t>(block) * edgeFrames * channels + c;
        const double* after = edges.data() + static_cast<size_t>(block + 1) * edgeFrames * channels + c;
        w.in.resize(static_cast<size_t>(sp.hi - sp.lo + 1));
        for (int64_t m = sp.lo; m <= sp.hi; ++m) {
            double v;
            if (m < sp.i)
                v = before[static_cast<size_t>(m - (sp.i - reach)) * channels];
            else if (m >= sp.o)
                v = after[static_cast<size_t>(m - (sp.o - reach)) * channels];
            else
                v = x[static_cast<size_t>(m) * channels + c];
            w.in[static_cast<size_t>(m - sp.lo)] = v;
        }
        w.up.assign(static_cast<size_t>(sp.b - sp.a + 1), 0.0);
        polyFilterRange(p1, w.in.data(), 1, sp.lo, sp.hi - sp.lo + 1, p1.leadSkip + sp.a, sp.b - sp.a + 1,
                        w.up.data(), 1, w.poly);
        fn(w.up.data(), w.up.size());
        polyFilterRange(p2, w.up.data(), 1, sp.a, sp.b - sp.a + 1, p2.leadSkip + sp.i, sp.o - sp.i, result, channels,
                        w.poly);
    });
}

std::vector<double> oversampledPointwise1(const std::vector<double>& x, int factor,
                                          const std::function<void(double*, size_t)>& fn)
{
    std::vector<double> result = x;
    oversampledPointwiseInPlace(result.data(), result.size(), 1, factor, fn, 1);
    return result;
}

std::vector<double> firwin2(int numTaps, const std::vector<double>& freqs, const std::vector<double>& gains)
{
    if (freqs.empty() || freqs.size() != gains.size())
        throw std::invalid_argument("firwin2: freqs and gains must be non-empty and of the same length");
    if (numTaps < 1)
        return {};
    int b = 1;
    while (b < numTaps)
        b <<= 1;
    const int nfft = 2 * b;
    std::vector<double> re(static_cast<size_t>(b) + 1), im(static_cast<size_t>(b) + 1);
    for (int i = 0; i <= b; ++i) {
        const double x = static_cast<double>(i) / b;
        double g;
        if (x <= freqs.front()) {
            g = gains.front();
        } else if (x >= freqs.back()) {
            g = gains.back();
        } else {
            const size_t a = static_cast<size_t>(std::lower_bound(freqs.begin(), freqs.end(), x) - freqs.begin());
            g = gains[a - 1] + (x - freqs[a - 1]) * (gains[a] - gains[a - 1]) / (freqs[a] - freqs[a - 1]);
        }
        const double phi = -0.5 * (numTaps - 1) * kPi * x;
        re[static_cast<size_t>(i)] = g * std::cos(phi);
        im[static_cast<size_t>(i)] = g * std::sin(phi);
    }
    std::vector<double> out(static_cast<size_t>(nfft));
    realInverseFft(re.data(), im.data(), nfft, out.data());
    std::vector<double> h(static_cast<size_t>(numTaps));
    for (int k = 0; k < numTaps; ++k) {
        // A single tap has no window shape: its Hamming weight is 1.
        const double w = numTaps == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2 * kPi * k / (numTaps - 1));
        h[static_cast<size_t>(k)] = out[static_cast<size_t>(k)] / nfft * w;
    }
    return h;
}

}  // namespace mastering
