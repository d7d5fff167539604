/*
 * Changes the sample rate by a ratio up / down with a windowed-sinc filter: on a whole buffer, on
 * a stream, or around a stage that has to run at a higher rate. polyPlan designs the taps and
 * works out the output length and how many leading outputs to skip. polyFilterRange then computes
 * any stretch of the filtered sequence from whatever piece of input holds the frames it needs,
 * which lets the stream and the parallel blocks use the same filter as the whole buffer. firwin2
 * stands apart and designs a filter from a list of gains.
 */
#include "resample.h"

#include "bessel.h"
#include "fft.h"
#include "workers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

// Built with -ffp-contract=off: the filter's code for each CPU level rounds every product and sum as written,
// so all levels give the same samples.
#define ZOLT_X86_64_V3 __attribute__((target("arch=x86-64-v3")))
#define ZOLT_X86_64_V4 __attribute__((target("arch=x86-64-v4")))

namespace mastering {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 5.0;

// Kaiser window (beta 5) at point j of a window over 2c + 1 points.
double kaiser(double j, double c, int maxTerms)
{
    // r runs from -1 at j = 0 to 1 at j = 2c. The window is 1 at the centre and 1 / I0(5), about
    // 0.037, at the ends; the clamp below keeps rounding from putting a negative number under the
    // root.
    const double r = (j - c) / c;
    return besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r)), maxTerms) /
           besselI0(kKaiserBeta, maxTerms);
}

// ---------------------------------------------------------------------------------------------
// Rational polyphase resampling.

constexpr int kPlanBesselTerms = 63;
constexpr int64_t kPolyBlock = 256;  // outputs per block of one polyphase branch

// Eight doubles, loaded and stored at any alignment.
typedef double Lanes8 __attribute__((vector_size(64), aligned(8), may_alias));
constexpr int64_t kTile = 32;  // outputs held in registers (four vectors of eight) over every tap

// acc[i] += sum over taps j (in order) of c[j] * rows[off[j] + i], for n <= kPolyBlock outputs.
inline __attribute__((always_inline)) void branchBlockOn(const double* rows, const int64_t* off, const double* c,
                                                         int64_t count, int64_t n, double* __restrict acc)
{
    int64_t i0 = 0;
    // Whole tiles go through the vector code and the rest through the scalar loop below: n = 100
    // makes three tiles and four single outputs. Both add the taps in the same order, so an
    // output's value does not depend on which loop made it.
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

// This and the next two functions hold the same inlined loop, each compiled for its own
// instruction set. Without inlining, the loop would be one shared function built for the baseline.
void branchBlockBaseline(const double* rows, const int64_t* off, const double* c, int64_t count, int64_t n,
                         double* __restrict acc)
{
    branchBlockOn(rows, off, c, count, n, acc);
}

ZOLT_X86_64_V3 void branchBlockV3(const double* rows, const int64_t* off, const double* c, int64_t count, int64_t n,
                                  double* __restrict acc)
{
    branchBlockOn(rows, off, c, count, n, acc);
}

ZOLT_X86_64_V4 void branchBlockV4(const double* rows, const int64_t* off, const double* c, int64_t count, int64_t n,
                                  double* __restrict acc)
{
    branchBlockOn(rows, off, c, count, n, acc);
}

using BranchBlock = void (*)(const double*, const int64_t*, const double*, int64_t, int64_t, double*);

// Chooses by level alone without asking whether the CPU runs it. machineBranchBlock makes that
// check; resamplePolyAt leaves it to its caller.
BranchBlock branchBlockFor(detail::CpuLevel level)
{
    switch (level) {
    case detail::CpuLevel::X86_64_V4: return branchBlockV4;
    case detail::CpuLevel::X86_64_V3: return branchBlockV3;
    default: return branchBlockBaseline;
    }
}

// The inner loop of the highest level this CPU runs.
BranchBlock machineBranchBlock()
{
    // Tried from the highest level down, once, at the first call; later calls reuse the stored
    // pointer.
    static const BranchBlock highest = [] {
        for (const auto level : {detail::CpuLevel::X86_64_V4, detail::CpuLevel::X86_64_V3})
            if (detail::cpuRuns(level))
                return branchBlockFor(level);
        return branchBlockFor(detail::CpuLevel::Baseline);
    }();
    return highest;
}

struct PolyPlan {
    int32_t up = 1;
    int32_t down = 1;
    // The filter with zeros before it, which align its delay, and zeros after it where the last
    // outputs need them.
    std::vector<double> taps;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    // Outputs to pass over at the start of the filtered sequence, so that the first one kept lines
    // up with input frame 0.
    int64_t leadSkip = 0;
    int64_t fullLength = 0;
    BranchBlock branchBlock = branchBlockBaseline;  // the filter's inner loop at the CPU level it runs
};

PolyPlan polyPlan(int64_t inputFrames, int up, int down)
{
    PolyPlan plan;
    plan.branchBlock = machineBranchBlock();
    plan.up = up;
    plan.down = down;
    plan.inputFrames = inputFrames;
    // Rounds up, so a partial last step still gives a frame: 1000 frames at 160 / 147 are 1088.4
    // and become 1089.
    plan.outputFrames = (inputFrames * up + down - 1) / down;

    const int64_t mx = std::max(up, down);
    const int64_t halfLength = 10 * mx;
    const int64_t filterLength = 2 * halfLength + 1;
    // The cutoff as a fraction of half the upsampled rate. Taking the larger factor puts it at the
    // lower of the input and output Nyquist frequencies, which suppresses both images and aliases.
    const double fc = 1.0 / static_cast<double>(mx);
    std::vector<double> h(static_cast<size_t>(filterLength));
    for (int64_t i = 0; i < filterLength; ++i) {
        const double t = static_cast<double>(i - halfLength) * fc;
        const double s = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        h[static_cast<size_t>(i)] =
            s * fc * kaiser(static_cast<double>(i), static_cast<double>(halfLength), kPlanBesselTerms);
    }
    // Scaling the sum to 1 gives unit gain at 0 Hz. The factor up makes good the up - 1 zeros that
    // upsampling implies between input samples, since each output uses only about one tap in up.
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    for (double& v : h)
        v = v / sum * up;

    // Pads the filter so that its centre falls on a multiple of down and the delay is a whole
    // number of outputs. For 160 / 147 the half length is 1600, the remainder 130 and the padding
    // 17, so leadSkip is 1617 / 147 = 11. A remainder of 0 pads by a full down, which keeps the
    // alignment.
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

// Working memory of polyFilterRange, reused from chunk to chunk.
struct PolyScratch {
    std::vector<double> rows;
    // coef and off hold maxBranch slots per branch, one for each tap: its weight, and where in
    // rows its first input lies.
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
    // Zero-filled because the window can reach past either end of the input; only the part that
    // exists is copied in.
    w.rows.assign(static_cast<size_t>(rowLen * down), 0.0);
    const int64_t from = std::max(lo, xBegin);
    const int64_t to = std::min(hi, xBegin + xLen - 1);
    for (int64_t q = 0; q < down && from <= to; ++q) {
        // The first index from `from` on that is a multiple of down past lo + q. The doubled
        // remainder is needed because % keeps the sign of a negative number. With lo = -5, from =
        // 0, down = 3 and q = 0, -5 % 3 is -2, which becomes 1; index 1 is 6 past lo and lands in
        // column 2.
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
        // t is the output's place on the upsampled axis, m0 the newest input it reads and e the
        // first tap it uses. With up = 3, down = 2 and output 4, t = 8, e = 2 and m0 = 2, so the
        // output is taps[2] x[2] + taps[5] x[1] + taps[8] x[0] and so on.
        const int64_t t = (kBegin + d) * down;
        const int64_t e = t % up;
        const int64_t m0 = t / up;
        w.branchLength[static_cast<size_t>(d)] = (numTaps - e + up - 1) / up;
        for (int64_t j = 0; j < w.branchLength[static_cast<size_t>(d)]; ++j) {
            const size_t at = static_cast<size_t>(d * maxBranch + j);
            w.coef[at] = plan.taps[static_cast<size_t>(e + j * up)];
            // Never negative, as lo lies maxBranch before the first output's newest input. The
            // branch's next output adds down to rel, which is the same row one column on, so the
            // inner loop can simply step through memory.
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
            // Later branches may have one output fewer: 10 outputs with up = 4 give branch 0 three
            // (0, 4, 8) and branch 3 two (3, 7).
            const int64_t n = (count - 1 - d) / up + 1;
            if (s0 >= n)
                continue;
            const int64_t nb = std::min(kPolyBlock, n - s0);
            // The inner loop adds to acc, so each block has to start from zero.
            std::fill(acc, acc + nb, 0.0);
            plan.branchBlock(w.rows.data() + s0, w.off.data() + d * maxBranch, w.coef.data() + d * maxBranch,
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
    // The chunk length sets only the working memory. Each chunk gathers its own input window,
    // overlapping the one before, so no filter state passes between them.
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

namespace {

AudioBuffer resamplePolyOn(BranchBlock branchBlock, const AudioBuffer& buffer, int up, int down)
{
    if (up < 1 || down < 1)
        throw std::invalid_argument("resamplePoly: up and down must be at least 1");
    AudioBuffer out;
    out.channels = buffer.channels;
    out.sampleRate = static_cast<int32_t>(std::llround(static_cast<double>(up) * buffer.sampleRate / down));
    const size_t frames = buffer.frames();
    if (buffer.channels <= 0 || frames == 0)
        return out;

    // Reducing the ratio shortens the filter, whose length follows the larger factor: 48000 /
    // 44100 becomes 160 / 147 and takes 3201 taps before padding.
    const int g = std::gcd(up, down);
    up /= g;
    down /= g;
    const size_t channels = static_cast<size_t>(buffer.channels);
    if (up == 1 && down == 1) {
        const auto end = buffer.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels);
        out.samples.assign(buffer.samples.begin(), end);
        return out;
    }
    PolyPlan plan = polyPlan(static_cast<int64_t>(frames), up, down);
    plan.branchBlock = branchBlock;
    out.samples.assign(static_cast<size_t>(plan.outputFrames) * channels, 0.0);
    // Channels stay interleaved; each is read and written with a stride of channels. Starting at
    // leadSkip removes the filter's delay.
    for (size_t c = 0; c < channels; ++c)
        polyFilterRange(plan, buffer.samples.data() + c, channels, 0, static_cast<int64_t>(frames), plan.leadSkip,
                        plan.outputFrames, out.samples.data() + c, channels);
    return out;
}

}  // namespace

AudioBuffer resamplePoly(const AudioBuffer& buffer, int up, int down)
{
    return resamplePolyOn(machineBranchBlock(), buffer, up, down);
}

namespace detail {

AudioBuffer resamplePolyAt(CpuLevel level, const AudioBuffer& buffer, int up, int down)
{
    return resamplePolyOn(branchBlockFor(level), buffer, up, down);
}

}  // namespace detail

struct ResampleStream::State {
    PolyPlan plan;
    size_t channels = 0;
    bool copy = false;  // both reduced factors are 1
    int64_t maxBranch = 0;
    // Input frames that later outputs may still read; produce drops the others.
    FrameQueue held;
    int64_t received = 0, made = 0;
    PolyScratch scratch;
};

// The total input length must be known from the start, because the output length and the padding
// after the filter follow from it. Equal factors need no filter, so push then passes samples
// straight through.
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
    // Output k of the full sequence needs input k x down / up, rounded down, to have arrived. For
    // 1 / 2, leadSkip is 11, and 100 frames allow k up to 99 / 2 = 49, hence 49 - 11 + 1 = 39
    // outputs. Early on the count is zero or negative and produce returns at once.
    produce((st.received * up - 1) / down - st.plan.leadSkip + 1, out);
}

// Call after the last push. The remaining outputs read past the end of the input, where the filter
// takes zeros.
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
    // Uses the count just updated, so it has to follow that line. Near the start the filter
    // reaches before frame 0, hence the clamp.
    st.held.dropBefore(std::max<int64_t>(0, t / st.plan.up - st.maxBranch));
}

AudioBuffer oversampled(const AudioBuffer& buffer, int factor,
                        const std::function<AudioBuffer(const AudioBuffer&)>& stage)
{
    // Calling an empty function would throw the same exception, but only after the first
    // resampling had been done.
    if (!stage)
        throw std::bad_function_call();
    if (factor <= 1)
        return stage(buffer);
    const AudioBuffer up = resamplePoly(buffer, factor, 1);
    const AudioBuffer mid = stage(up);
    return resamplePoly(mid, 1, factor);
}

// Runs fn on the oversampled signal and writes the result over x, one block of one channel per
// job. fn has to treat each sample on its own: it gets pieces of a single channel, possibly from
// several threads at once, and samples near block edges are computed for both blocks. With a
// factor of 1 or less it gets the whole interleaved buffer in one call.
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
        // Works back from results to inputs through both filters. For factor 4 the second filter
        // has leadSkip 11 and 85 taps, so block 1 starts at (32768 + 11) x 4 - 84 = 131032. The
        // first filter, with leadSkip 41 and 82 taps, then takes input from 131073 / 4 - 21 =
        // 32747, which is 21 frames before the block.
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
    // One slot per block edge, including both ends of the signal, so that slots block and block +
    // 1 exist for each block. The outer two stay zero and are not read, because lo and hi stop at
    // the input's ends.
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
    // One scratch per worker, so buffers are reused without sharing; at least one even when
    // threads is 0.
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
        // Frames outside the block must not come from x, since the job that owns them may already
        // have written its result there.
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
        // Only here does the job write to x, after its own input frames have been copied out.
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

// Designs a linear-phase filter by frequency sampling. freqs must ascend and are fractions of half
// the sample rate, so 1 is Nyquist; gains between points are interpolated linearly, and beyond the
// ends the nearest gain holds.
std::vector<double> firwin2(int numTaps, const std::vector<double>& freqs, const std::vector<double>& gains)
{
    if (freqs.empty() || freqs.size() != gains.size())
        throw std::invalid_argument("firwin2: freqs and gains must be non-empty and of the same length");
    if (numTaps < 1)
        return {};
    // b is the smallest power of two not below numTaps: 101 taps give b = 128, a transform of 256
    // and 129 gain points.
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
            // Here x lies strictly between the first and last frequency, so a - 1 and a are both
            // valid, and freqs[a - 1] < x <= freqs[a] keeps the divisor above zero even with a
            // repeated frequency. With freqs 0, 0.5, 0.5, 1 and gains 1, 1, 0, 0, x = 0.5 gives 1
            // and the next x gives 0.
            const size_t a = static_cast<size_t>(std::lower_bound(freqs.begin(), freqs.end(), x) - freqs.begin());
            g = gains[a - 1] + (x - freqs[a - 1]) * (gains[a] - gains[a - 1]) / (freqs[a] - freqs[a - 1]);
        }
        // A delay of (numTaps - 1) / 2 samples centres the response in the taps kept below.
        const double phi = -0.5 * (numTaps - 1) * kPi * x;
        re[static_cast<size_t>(i)] = g * std::cos(phi);
        im[static_cast<size_t>(i)] = g * std::sin(phi);
    }
    std::vector<double> out(static_cast<size_t>(nfft));
    realInverseFft(re.data(), im.data(), nfft, out.data());
    std::vector<double> h(static_cast<size_t>(numTaps));
    // Keeps the first numTaps samples of the response. The Hamming window tapers them to 0.08 at
    // both ends, and the division by nfft completes the inverse transform.
    for (int k = 0; k < numTaps; ++k) {
        // A single tap has no window shape: its Hamming weight is 1.
        const double w = numTaps == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2 * kPi * k / (numTaps - 1));
        h[static_cast<size_t>(k)] = out[static_cast<size_t>(k)] / nfft * w;
    }
    return h;
}

}  // namespace mastering
