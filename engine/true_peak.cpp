// True-peak interpolation. Built with -ffp-contract=off: every CPU level's code rounds each product and each
// sum as written, so all give the same values.
#include "bessel.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

#define ZOLT_INLINE inline __attribute__((always_inline))
#define ZOLT_X86_64_V3 __attribute__((target("arch=x86-64-v3")))
#define ZOLT_X86_64_V4 __attribute__((target("arch=x86-64-v4")))

namespace mastering {
namespace {

constexpr double kPi = 3.14159265358979323846;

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
// No point's |value| exceeds the grid's `bound` times the largest |input| it reads, nor, the coefficients of a
// point summing to about 1, |c| times `dcGain` plus `bound` times the largest |input - c| for any c (the middle
// of the inputs' range is taken, the first and last eighth of eight frames' inputs weighted only by the little
// of the kernel that reaches them, `edgeGain`): frames whose inputs are all small, or lie close together as the
// crest of a low tone does, can be passed over where only values above a floor matter (a limiter's target, the
// peak found so far). Where the grid repeats, the eight periods in the lanes are then the next eight of a batch of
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
// coefficients coef[p * kPeakTaps ..]. No point's computed |value| exceeds bound x the largest |input| it reads;
// no point's coefficients sum to more than dcGain in size, nor those that meet the first (last) eighth of the
// inputs of eight frames computed side by side to more than edgeGain[0] ([1]) in size.
struct PeakGrid {
    int period = 1;
    std::vector<int> first;
    std::vector<double> coef;
    double bound = 0;
    double dcGain = 0;
    double edgeGain[2] = {0, 0};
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
        double gain = 0, sum = 0;
        for (double v : h) {
            gain += std::fabs(v);
            sum += v;
        }
        g.bound = std::max(g.bound, gain * kPeakBoundMargin);
        g.dcGain = std::max(g.dcGain, std::fabs(sum) * kPeakBoundMargin);
        // The coefficients that meet the first and the last eighth of the eight frames' inputs.
        for (size_t l = 0; l < kPeakLanes; ++l) {
            double head = 0, tail = 0;
            for (size_t o = 0; o < kPeakTaps; ++o) {
                head += l + o < kPeakLanes ? std::fabs(h[o]) : 0.0;
                tail += l + o >= (kPeakWindowEighths - 1) * kPeakLanes ? std::fabs(h[o]) : 0.0;
            }
            g.edgeGain[0] = std::max(g.edgeGain[0], head * kPeakBoundMargin);
            g.edgeGain[1] = std::max(g.edgeGain[1], tail * kPeakBoundMargin);
        }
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

    // out[j] = frame f + j for j < len.
    ZOLT_INLINE void copy(int64_t f, size_t len, double* out) const
    {
        const auto n = static_cast<int64_t>(len);
        const int64_t m = f - first;
        // Frames before the held ones, the held ones, frames after them.
        const int64_t a = std::clamp<int64_t>(-m, 0, n), b = std::clamp<int64_t>(held - m, a, n);
        std::fill(out, out + a, 0.0);
        if (b > a) {
            const double* p = x + static_cast<size_t>(m + a) * stride;
            double* o = out + a;
            if (stride == 2) {  // a stereo channel: every other sample of sixteen at a time
                int64_t j = 0;
                // Sixteen samples from the channel's own reach at most the next frame's first: while one follows.
                for (; j + static_cast<int64_t>(kPeakLanes) < b - a; j += static_cast<int64_t>(kPeakLanes)) {
                    const Lanes8 u = *reinterpret_cast<const Lanes8*>(p + 2 * j);
                    const Lanes8 w = *reinterpret_cast<const Lanes8*>(p + 2 * j + kPeakLanes);
                    *reinterpret_cast<Lanes8*>(o + j) = __builtin_shufflevector(u, w, 0, 2, 4, 6, 8, 10, 12, 14);
                }
                for (; j < b - a; ++j)
                    o[j] = p[2 * j];
            } else {
                for (int64_t j = 0; j < b - a; ++j)
                    o[j] = p[static_cast<size_t>(j) * stride];
            }
        }
        std::fill(out + b, out + n, 0.0);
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

// lo[k * gap] and hi[k * gap] = least and largest of x[8k .. 8k + 7] for k < n / 8 (NaN skipped; +inf and -inf
// when every value is NaN).
ZOLT_INLINE void eighthRanges(const double* x, size_t n, double* lo, double* hi, size_t gap)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Lanes8 inf = {kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf};
    for (size_t k = 0; k < n / kPeakLanes; ++k) {
        const Lanes8 v = *reinterpret_cast<const Lanes8*>(x + k * kPeakLanes);
        // NaN out of the way, then halves folded onto each other.
        Lanes8 a = v == v ? v : inf, b = v == v ? v : -inf;
        const Lanes4 a4 = __builtin_shufflevector(a, a, 0, 1, 2, 3), a4h = __builtin_shufflevector(a, a, 4, 5, 6, 7);
        const Lanes4 b4 = __builtin_shufflevector(b, b, 0, 1, 2, 3), b4h = __builtin_shufflevector(b, b, 4, 5, 6, 7);
        const Lanes4 a2 = a4h < a4 ? a4h : a4, b2 = b4h > b4 ? b4h : b4;
        const double l0 = a2[0] < a2[1] ? a2[0] : a2[1], l1 = a2[2] < a2[3] ? a2[2] : a2[3];
        const double h0 = b2[0] > b2[1] ? b2[0] : b2[1], h1 = b2[2] > b2[3] ? b2[2] : b2[3];
        lo[k * gap] = l0 < l1 ? l0 : l1;
        hi[k * gap] = h0 > h1 ? h0 : h1;
    }
}

// The largest |value| any point of eight frames can take, for eight such groups side by side: lane l's window is
// the ranges lo[k * gap + l], hi[k * gap + l] of the kPeakWindowEighths eighths k of inputs (the inputs of its
// eight frames from the first eighth's start), as eighthRanges gives them. 0 when every input is NaN, never NaN.
ZOLT_INLINE void windowBounds(const PeakGrid& g, const double* lo, const double* hi, size_t gap, double* bound)
{
    Lanes8 l[kPeakWindowEighths], h[kPeakWindowEighths];
    for (size_t k = 0; k < kPeakWindowEighths; ++k) {
        l[k] = *reinterpret_cast<const Lanes8*>(lo + k * gap);
        h[k] = *reinterpret_cast<const Lanes8*>(hi + k * gap);
    }
    Lanes8 a = l[0], b = h[0];
    for (size_t k = 1; k < kPeakWindowEighths; ++k) {
        a = l[k] < a ? l[k] : a;
        b = h[k] > b ? h[k] : b;
    }
    const Lanes8 largest = b > -a ? b : -a;
    const Lanes8 plain = largest * g.bound;
    // About the middle of the inner eighths' range, the outer two weighing little: infinite inputs make it NaN or
    // infinite, and the plain bound is taken.
    Lanes8 ia = l[1], ib = h[1];
    for (size_t k = 2; k + 1 < kPeakWindowEighths; ++k) {
        ia = l[k] < ia ? l[k] : ia;
        ib = h[k] > ib ? h[k] : ib;
    }
    const Lanes8 zero = {};
    const Lanes8 c = 0.5 * (ia + ib);
    Lanes8 centred = (c < zero ? -c : c) * g.dcGain;
    const auto add = [&](const Lanes8& least, const Lanes8& largestOfRange, double gain) {
        const Lanes8 up = largestOfRange - c, down = c - least;
        const Lanes8 spread = up > down ? up : down;
        centred += (spread > zero ? spread : zero) * gain;  // an eighth of NaN only adds nothing
    };
    add(ia, ib, g.bound);
    add(l[0], h[0], g.edgeGain[0]);
    add(l[kPeakWindowEighths - 1], h[kPeakWindowEighths - 1], g.edgeGain[1]);
    const Lanes8 least = centred < plain ? centred : plain;
    *reinterpret_cast<Lanes8*>(bound) = least > zero ? least : zero;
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
        double lo[kRead / kPeakLanes], hi[kRead / kPeakLanes];
        // The bound of the eight frames from frame 8k of the block.
        double bound[kPeakBlock / kPeakLanes];
        static_assert(kPeakBlock % (kPeakLanes * kPeakLanes) == 0);
        for (int64_t f0 = from; f0 < to; f0 += static_cast<int64_t>(kPeakBlock)) {
            in.copy(f0 - kPeakLead, kRead, xp);
            eighthRanges(xp, kRead, lo, hi, 1);
            for (size_t k = 0; k < kPeakBlock / kPeakLanes; k += kPeakLanes)
                windowBounds(g, lo + k, hi + k, 1, bound + k);
            const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPeakBlock), to - f0));
            for (size_t i0 = 0; i0 < n; i0 += kPeakLanes) {
                if (bound[i0 / kPeakLanes] <= floor())
                    continue;
                for (size_t l = 0; l < kPeakLanes; ++l)
                    at[l] = f0 + static_cast<int64_t>(i0 + l);
                auto each = [&](int p, const Lanes8* v, int count) { visit(at, p, v, count); };
                framePoints<1>(g, g.first[0], g.first[1], xp + i0, each);
            }
        }
        return;
    }
    // Period j of a batch: its frame q at rows[j * period + 15 + q]; its row reaches from 15 frames before it to
    // whole eighths past the reach of its last eight frames, into the rows of the periods after it.
    const auto eighthsPer = (static_cast<size_t>(period) + kPeakLanes - 1) / kPeakLanes + kPeakTaps / kPeakLanes;
    const size_t perPeriod = eighthsPer * kPeakLanes;
    const auto step = static_cast<size_t>(period);
    // Scratch not cleared first: every value is written before it is read.
    const auto rows = std::make_unique_for_overwrite<double[]>((kPeakBatch - 1) * step + perPeriod);
    // The ranges of eighth k of period j's row at lo[k * kPeakBatch + j], so that eight periods' windows are bounded
    // side by side (a batch of fewer periods fills the rest of its last eight with zeros).
    const auto lo = std::make_unique_for_overwrite<double[]>(kPeakBatch * eighthsPer);
    const auto hi = std::make_unique_for_overwrite<double[]>(kPeakBatch * eighthsPer);
    double bound[kPeakBatch];
    static_assert(kPeakBatch % kPeakLanes == 0);
    // Row r, lane l: input r of the eight frames' reach in the lane's period.
    double lanes[(kPeakLanes + kPeakTaps - 1) * kPeakLanes];
    size_t need[kPeakBatch];
    const int64_t span = period * static_cast<int64_t>(kPeakBatch);
    for (int64_t f0 = from - ((from % period) + period) % period; f0 < to; f0 += span) {
        const auto periods = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPeakBatch),
                                                                    (to - f0 + period - 1) / period));
        in.copy(f0 - kPeakLead, (periods - 1) * step + perPeriod, rows.get());
        for (size_t j = 0; j < periods; ++j)
            eighthRanges(rows.get() + j * step, perPeriod, lo.get() + j, hi.get() + j, kPeakBatch);
        for (size_t j = periods; j % kPeakLanes != 0; ++j)
            for (size_t k = 0; k < eighthsPer; ++k)
                lo[k * kPeakBatch + j] = hi[k * kPeakBatch + j] = 0;
        for (int64_t q0 = 0; q0 < period; q0 += static_cast<int64_t>(kPeakLanes)) {
            const int64_t q1 = std::min(q0 + static_cast<int64_t>(kPeakLanes), period);
            const size_t window = static_cast<size_t>(q0) / kPeakLanes * kPeakBatch;
            for (size_t j0 = 0; j0 < periods; j0 += kPeakLanes)
                windowBounds(g, lo.get() + window + j0, hi.get() + window + j0, kPeakBatch, bound + j0);
            const double least = floor();
            size_t needed = 0;
            for (size_t j = 0; j < periods; ++j) {
                const int64_t base = f0 + static_cast<int64_t>(j) * period;
                if (base + q1 <= from || base + q0 >= to)
                    continue;
                if (bound[j] > least)
                    need[needed++] = j;
            }
            const auto reads = static_cast<size_t>(q1 - q0) + kPeakTaps - 1;
            for (size_t n0 = 0; n0 < needed; n0 += kPeakLanes) {
                size_t lane[kPeakLanes];
                for (size_t l = 0; l < kPeakLanes; ++l)
                    lane[l] = need[std::min(n0 + l, needed - 1)];
                for (size_t r = 0; r < reads; ++r)
                    for (size_t l = 0; l < kPeakLanes; ++l)
                        lanes[r * kPeakLanes + l] = rows[lane[l] * step + static_cast<size_t>(q0) + r];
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
ZOLT_INLINE void foldGridPeaksOn(const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count, double floor,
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
    const int64_t from = std::max(p0, in.first), to = std::min(end, in.first + in.held);
    const double* x = in.x + static_cast<size_t>(std::max<int64_t>(from - in.first, 0)) * in.stride;
    double* out = peak + (from - p0);
    int64_t n = 0;
    if (in.stride == 2) {  // a stereo channel: every other sample of sixteen at a time
        // Sixteen samples from the channel's own reach at most the next frame's first: while one follows.
        for (; n + static_cast<int64_t>(kPeakLanes) < to - from; n += static_cast<int64_t>(kPeakLanes)) {
            const Lanes8 u = *reinterpret_cast<const Lanes8*>(x + 2 * n);
            const Lanes8 w = *reinterpret_cast<const Lanes8*>(x + 2 * n + kPeakLanes);
            const Lanes8 samples = __builtin_shufflevector(u, w, 0, 2, 4, 6, 8, 10, 12, 14);
            keepLargerAbs(out + n, reinterpret_cast<const double*>(&samples));
        }
    }
    for (; n < to - from; ++n) {
        const double v = std::fabs(x[static_cast<size_t>(n) * in.stride]);
        out[n] = v > out[n] ? v : out[n];
    }
}

// The samples' peak first: points that cannot exceed the peak found so far are left out.
ZOLT_INLINE double maxAbsOnGridOn(const PeakGrid& g, const double* x, size_t frames, size_t stride)
{
    const auto n = static_cast<int64_t>(frames);
    double peak = 0;
    size_t f = 0;
    if (stride == 1 || stride == 2) {
        // Eight running peaks side by side; sixteen samples of a stereo channel reach at most the next frame's first,
        // so while one follows.
        double lanes[kPeakLanes] = {};
        for (; f + kPeakLanes < frames; f += kPeakLanes) {
            const Lanes8 u = *reinterpret_cast<const Lanes8*>(x + f * stride);
            if (stride == 1) {
                keepLargerAbs(lanes, reinterpret_cast<const double*>(&u));
                continue;
            }
            const Lanes8 w = *reinterpret_cast<const Lanes8*>(x + f * stride + kPeakLanes);
            const Lanes8 samples = __builtin_shufflevector(u, w, 0, 2, 4, 6, 8, 10, 12, 14);
            keepLargerAbs(lanes, reinterpret_cast<const double*>(&samples));
        }
        for (double v : lanes)
            peak = v > peak ? v : peak;
    }
    for (; f < frames; ++f) {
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

ZOLT_INLINE void interp4xIntoOn(const double* x, size_t frames, double* out)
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

// The hot loops once per CPU level.
void foldGridPeaksBaseline(const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count, double floor,
                           double* peak)
{
    foldGridPeaksOn(g, in, p0, count, floor, peak);
}

ZOLT_X86_64_V3 void foldGridPeaksV3(const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count, double floor,
                                    double* peak)
{
    foldGridPeaksOn(g, in, p0, count, floor, peak);
}

ZOLT_X86_64_V4 void foldGridPeaksV4(const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count, double floor,
                                    double* peak)
{
    foldGridPeaksOn(g, in, p0, count, floor, peak);
}

double maxAbsOnGridBaseline(const PeakGrid& g, const double* x, size_t frames, size_t stride)
{
    return maxAbsOnGridOn(g, x, frames, stride);
}

ZOLT_X86_64_V3 double maxAbsOnGridV3(const PeakGrid& g, const double* x, size_t frames, size_t stride)
{
    return maxAbsOnGridOn(g, x, frames, stride);
}

ZOLT_X86_64_V4 double maxAbsOnGridV4(const PeakGrid& g, const double* x, size_t frames, size_t stride)
{
    return maxAbsOnGridOn(g, x, frames, stride);
}

void interp4xIntoBaseline(const double* x, size_t frames, double* out) { interp4xIntoOn(x, frames, out); }

ZOLT_X86_64_V3 void interp4xIntoV3(const double* x, size_t frames, double* out) { interp4xIntoOn(x, frames, out); }

ZOLT_X86_64_V4 void interp4xIntoV4(const double* x, size_t frames, double* out) { interp4xIntoOn(x, frames, out); }

// The highest level this CPU runs.
detail::CpuLevel machineLevel()
{
    static const detail::CpuLevel level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("x86-64-v4"))
            return detail::CpuLevel::X86_64_V4;
        if (__builtin_cpu_supports("x86-64-v3"))
            return detail::CpuLevel::X86_64_V3;
        return detail::CpuLevel::Baseline;
    }();
    return level;
}

void foldGridPeaks(detail::CpuLevel level, const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count,
                   double floor, double* peak)
{
    switch (level) {
    case detail::CpuLevel::X86_64_V4: foldGridPeaksV4(g, in, p0, count, floor, peak); break;
    case detail::CpuLevel::X86_64_V3: foldGridPeaksV3(g, in, p0, count, floor, peak); break;
    default: foldGridPeaksBaseline(g, in, p0, count, floor, peak); break;
    }
}

void foldGridPeaks(const PeakGrid& g, const HeldChannel& in, int64_t p0, size_t count, double floor, double* peak)
{
    foldGridPeaks(machineLevel(), g, in, p0, count, floor, peak);
}

double maxAbsOnGrid(detail::CpuLevel level, const PeakGrid& g, const double* x, size_t frames, size_t stride)
{
    switch (level) {
    case detail::CpuLevel::X86_64_V4: return maxAbsOnGridV4(g, x, frames, stride);
    case detail::CpuLevel::X86_64_V3: return maxAbsOnGridV3(g, x, frames, stride);
    default: return maxAbsOnGridBaseline(g, x, frames, stride);
    }
}

void interp4xInto(const double* x, size_t frames, double* out)
{
    switch (machineLevel()) {
    case detail::CpuLevel::X86_64_V4: interp4xIntoV4(x, frames, out); break;
    case detail::CpuLevel::X86_64_V3: interp4xIntoV3(x, frames, out); break;
    default: interp4xIntoBaseline(x, frames, out); break;
    }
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
    return frames == 0 ? 0.0 : maxAbsOnGrid(machineLevel(), peakGrid(sampleRate), x, frames, stride);
}

namespace detail {

bool cpuRuns(CpuLevel level) { return level <= machineLevel(); }

std::vector<double> frameTruePeaksAt(CpuLevel level, const AudioBuffer& buffer)
{
    const size_t frames = buffer.frames();
    std::vector<double> peak(frames, 0.0);
    for (int c = 0; c < buffer.channels && frames > 0; ++c)
        foldGridPeaks(level, peakGrid(buffer.sampleRate),
                      HeldChannel {buffer.samples.data() + c, 0, static_cast<int64_t>(frames),
                                   static_cast<size_t>(buffer.channels)},
                      0, frames, kNoFloor, peak.data());
    return peak;
}

double maxAbsTruePeakAt(CpuLevel level, const double* x, size_t frames, size_t stride, int sampleRate)
{
    return frames == 0 ? 0.0 : maxAbsOnGrid(level, peakGrid(sampleRate), x, frames, stride);
}

}  // namespace detail

}  // namespace mastering
