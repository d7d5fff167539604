#include "filters.h"

#include "cancel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace mastering {

namespace {

using Complex = std::complex<double>;

// Butterworth edges stay strictly inside (0, fs/2): an edge at or above Nyquist puts poles on or
// outside the unit circle, and very low edges make the transfer-function form lose its poles to
// rounding. Fractions of the sample rate.
constexpr double kMinEdgeFraction = 1e-4;
constexpr double kMaxEdgeFraction = 0.499;

// The bilinear transform's constant with the sampling rate normalised to 2.
constexpr double kBilinear = 4.0;

// freqHz / sampleRate clamped into the usable range; NaN goes to the low end.
double edgeFraction(double freqHz, double sampleRate)
{
    const double f = freqHz / sampleRate;
    if (!(f > kMinEdgeFraction))
        return kMinEdgeFraction;
    return std::min(f, kMaxEdgeFraction);
}

// Analog Butterworth prototype poles, left half-plane, unit cutoff.
std::vector<Complex> prototypePoles(int order)
{
    std::vector<Complex> poles(order);  // a negative order throws std::length_error
    for (int k = 0; k < order; ++k) {
        const double angle = std::numbers::pi * (2 * k - order + 1) / (2.0 * order);
        poles[k] = -std::exp(Complex(0, angle));
    }
    return poles;
}

// Transposed direct form II over data in place, the state started at zi * data[0]. M states (a has M + 1
// coefficients); a fixed M keeps the state in registers.
template <size_t M>
void lfilterFixed(const double* b, const double* a, const double* zi, double* data, size_t n)
{
    double z[M + 1];
    double bb[M + 1], aa[M + 1];
    for (size_t i = 0; i <= M; ++i) {
        bb[i] = b[i];
        aa[i] = a[i];
    }
    for (size_t i = 0; i < M; ++i)
        z[i] = zi[i] * data[0];
    z[M] = 0;
    for (size_t t = 0; t < n; ++t) {
        const double v = data[t];
        const double y = bb[0] * v + z[0];
        for (size_t i = 0; i < M; ++i)
            z[i] = bb[i + 1] * v + z[i + 1] - aa[i + 1] * y;
        data[t] = y;
    }
}

// The same for any number of states, z as scratch.
void lfilterAny(const double* b, const double* a, const double* zi, std::vector<double>& z, double* data, size_t n)
{
    const size_t m = z.size();
    for (size_t i = 0; i < m; ++i)
        z[i] = zi[i] * data[0];
    for (size_t t = 0; t < n; ++t) {
        const double v = data[t];
        const double y = b[0] * v + (m > 0 ? z[0] : 0.0);
        for (size_t i = 0; i + 1 < m; ++i)
            z[i] = b[i + 1] * v + z[i + 1] - a[i + 1] * y;
        if (m > 0)
            z[m - 1] = b[m] * v - a[m] * y;
        data[t] = y;
    }
}

void lfilterInPlace(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& zi,
                    std::vector<double>& z, double* data, size_t n)
{
    if (n == 0)
        return;
    switch (zi.size()) {
    case 1: return lfilterFixed<1>(b.data(), a.data(), zi.data(), data, n);
    case 2: return lfilterFixed<2>(b.data(), a.data(), zi.data(), data, n);
    case 3: return lfilterFixed<3>(b.data(), a.data(), zi.data(), data, n);
    case 4: return lfilterFixed<4>(b.data(), a.data(), zi.data(), data, n);
    default: return lfilterAny(b.data(), a.data(), zi.data(), z, data, n);
    }
}

// Two neighbouring channels side by side in one SIMD register.
typedef double ChannelPair __attribute__((vector_size(16)));

inline double load(const double* p, double) { return *p; }
inline ChannelPair load(const double* p, ChannelPair)
{
    ChannelPair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, double v) { *p = v; }
inline void store(double* p, ChannelPair v) { std::memcpy(p, &v, sizeof v); }

// N cascaded sections over n samples spaced stride apart (T: one channel, or a pair of neighbouring channels),
// in place, in transposed direct form II: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y.
// All sections run per sample so that their recurrences overlap.
template <size_t N, typename T>
void cascade(const BiquadCoeffs* c, T* s1, T* s2, double* x, size_t n, size_t stride)
{
    T b0[N], b1[N], b2[N], a1[N], a2[N];
    for (size_t k = 0; k < N; ++k) {
        b0[k] = T{} + c[k].b0;
        b1[k] = T{} + c[k].b1;
        b2[k] = T{} + c[k].b2;
        a1[k] = T{} + c[k].a1;
        a2[k] = T{} + c[k].a2;
    }
    for (size_t i = 0; i < n; ++i) {
        T v = load(x + i * stride, T{});
#pragma GCC unroll 8
        for (size_t k = 0; k < N; ++k) {
            const T y = b0[k] * v + s1[k];
            s1[k] = b1[k] * v + s2[k] - a1[k] * y;
            s2[k] = b2[k] * v - a2[k] * y;
            v = y;
        }
        store(x + i * stride, v);
    }
}

// Sections first .. first + N - 1 of a cascade of count sections over every channel of interleaved x, in place;
// state as runBiquads keeps it.
template <size_t N>
void runSectionGroup(const BiquadCoeffs* c, size_t first, size_t count, double* state, double* x, size_t frames,
                     size_t channels)
{
    const auto at = [&](size_t ch, size_t k, size_t which) -> double& {
        return state[(ch * count + first + k) * 2 + which];
    };
    size_t ch = 0;
    for (; ch + 1 < channels; ch += 2) {
        ChannelPair s1[N], s2[N];
        for (size_t k = 0; k < N; ++k) {
            s1[k] = ChannelPair{at(ch, k, 0), at(ch + 1, k, 0)};
            s2[k] = ChannelPair{at(ch, k, 1), at(ch + 1, k, 1)};
        }
        cascade<N>(c + first, s1, s2, x + ch, frames, channels);
        for (size_t k = 0; k < N; ++k) {
            at(ch, k, 0) = s1[k][0], at(ch + 1, k, 0) = s1[k][1];
            at(ch, k, 1) = s2[k][0], at(ch + 1, k, 1) = s2[k][1];
        }
    }
    for (; ch < channels; ++ch) {
        double s1[N], s2[N];
        for (size_t k = 0; k < N; ++k)
            s1[k] = at(ch, k, 0), s2[k] = at(ch, k, 1);
        cascade<N>(c + first, s1, s2, x + ch, frames, channels);
        for (size_t k = 0; k < N; ++k)
            at(ch, k, 0) = s1[k], at(ch, k, 1) = s2[k];
    }
}

}  // namespace

BiquadCoeffs designBiquad(BiquadKind kind, double sampleRate, double freqHz, double gainDb, double q)
{
    if (kind != LowShelf && kind != HighShelf && kind != Peaking)
        throw std::invalid_argument("designBiquad: unknown kind");
    // At or above Nyquist the cookbook sections turn unstable; pass the signal through instead.
    if (!(std::isfinite(sampleRate) && freqHz > 0 && freqHz < 0.5 * sampleRate))
        return BiquadCoeffs{};

    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2 * std::numbers::pi * freqHz / sampleRate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double alpha = s / (2 * q);

    double b0, b1, b2, a0, a1, a2;
    if (kind == Peaking) {
        b0 = 1 + alpha * A;
        b1 = -2 * c;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * c;
        a2 = 1 - alpha / A;
    } else {
        const double r = 2 * std::sqrt(A) * alpha;
        if (kind == LowShelf) {
            b0 = A * ((A + 1) - (A - 1) * c + r);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - r);
            a0 = (A + 1) + (A - 1) * c + r;
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - r;
        } else {
            b0 = A * ((A + 1) + (A - 1) * c + r);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - r);
            a0 = (A + 1) - (A - 1) * c + r;
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - r;
        }
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

BiquadCoeffs designButter2(bool highpass, double sampleRate, double freqHz)
{
    const double K = std::tan(std::numbers::pi * edgeFraction(freqHz, sampleRate));
    const double K2 = K * K;
    const double n = 1 + std::numbers::sqrt2 * K + K2;
    BiquadCoeffs c;
    if (highpass) {
        c.b0 = 1 / n;
        c.b1 = -2 / n;
    } else {
        c.b0 = K2 / n;
        c.b1 = 2 * K2 / n;
    }
    c.b2 = c.b0;
    c.a1 = 2 * (K2 - 1) / n;
    c.a2 = (1 - std::numbers::sqrt2 * K + K2) / n;
    return c;
}

std::vector<BiquadCoeffs> butterworthBandpass(int order, double lowHz, double highHz, double sampleRate)
{
    const std::vector<Complex> proto = prototypePoles(order);

    const double lowFraction = edgeFraction(lowHz, sampleRate);
    const double highFraction = edgeFraction(highHz, sampleRate);
    // A band left empty by the clamping (e.g. wholly above Nyquist) passes nothing.
    if (!(lowFraction < highFraction))
        return std::vector<BiquadCoeffs>(proto.size(), BiquadCoeffs{0, 0, 0, 0, 0});
    const double wl = std::tan(std::numbers::pi * lowFraction);
    const double wh = std::tan(std::numbers::pi * highFraction);
    const double bw = kBilinear * wh - kBilinear * wl;
    const double wo2 = (kBilinear * wl) * (kBilinear * wh);

    std::vector<Complex> poles;
    poles.reserve(2 * proto.size());
    Complex denominator = 1;
    for (const Complex& p : proto) {
        const Complex u = p * bw / 2.0;
        const Complex d = std::sqrt(u * u - wo2);
        for (const Complex analog : {u + d, u - d}) {
            denominator *= kBilinear - analog;
            poles.push_back((kBilinear + analog) / (kBilinear - analog));
        }
    }
    const double gain = std::pow(bw, order) * (std::pow(kBilinear, order) / denominator).real();

    std::vector<BiquadCoeffs> sections;
    sections.reserve(proto.size());
    std::vector<bool> paired(poles.size(), false);
    for (size_t i = 0; i < poles.size(); ++i) {
        if (paired[i])
            continue;
        paired[i] = true;
        size_t best = poles.size();
        double bestDistance = 0;
        for (size_t j = i + 1; j < poles.size(); ++j) {
            if (paired[j])
                continue;
            const double distance = std::abs(poles[j] - std::conj(poles[i]));
            if (best == poles.size() || distance < bestDistance) {
                best = j;
                bestDistance = distance;
            }
        }
        if (best < poles.size())
            paired[best] = true;

        const double g = sections.empty() ? gain : 1.0;
        sections.push_back({g, 0.0, -g, -2 * poles[i].real(), std::norm(poles[i])});
    }
    return sections;
}

void applyBiquad(AudioBuffer& buffer, const BiquadCoeffs& c)
{
    const int channels = buffer.channels;
    if (channels <= 0 || buffer.samples.size() < static_cast<size_t>(channels))
        return;
    // Each channel starts from silence; two state values per channel.
    constexpr size_t kStackChannels = 8;
    double stackState[2 * kStackChannels] = {};
    std::vector<double> heapState;
    double* state = stackState;
    if (static_cast<size_t>(channels) > kStackChannels) {
        heapState.assign(2 * static_cast<size_t>(channels), 0.0);
        state = heapState.data();
    }
    runBiquads(&c, 1, state, buffer.samples.data(), buffer.frames(), static_cast<size_t>(channels));
}

void runBiquads(const BiquadCoeffs* sections, size_t count, double* state, double* x, size_t frames, size_t channels)
{
    // The state carries across the chunks.
    inCancellableChunks(frames, [&](size_t first, size_t n) {
        double* at = x + first * channels;
        // Up to four sections per pass through the samples; the result is the same as one section after another.
        size_t k = 0;
        for (; k + 4 <= count; k += 4)
            runSectionGroup<4>(sections, k, count, state, at, n, channels);
        for (; k + 2 <= count; k += 2)
            runSectionGroup<2>(sections, k, count, state, at, n, channels);
        for (; k < count; ++k)
            runSectionGroup<1>(sections, k, count, state, at, n, channels);
    });
}

void butterBA(int order, double normalisedCutoff, bool highpass, std::vector<double>& b, std::vector<double>& a)
{
    std::vector<Complex> poles = prototypePoles(order);
    // The cutoff is relative to Nyquist, i.e. twice the fraction of the sample rate.
    const double wn = 2 * edgeFraction(normalisedCutoff, 2.0);
    const double warped = kBilinear * std::tan(std::numbers::pi * wn / 2);

    std::vector<Complex> zeros;
    double k;
    if (highpass) {
        Complex product = 1;
        for (const Complex& p : poles)
            product *= -p;
        k = (1.0 / product).real();
        for (Complex& p : poles)
            p = warped / p;
        zeros.assign(order, Complex(0));
    } else {
        k = std::pow(warped, order);
        for (Complex& p : poles)
            p *= warped;
    }

    Complex numerator = 1, denominator = 1;
    for (Complex& z : zeros) {
        numerator *= kBilinear - z;
        z = (kBilinear + z) / (kBilinear - z);
    }
    for (Complex& p : poles) {
        denominator *= kBilinear - p;
        p = (kBilinear + p) / (kBilinear - p);
    }
    zeros.resize(order, Complex(-1));
    const double kz = k * (numerator / denominator).real();

    b = polyFromRoots(zeros);
    for (double& v : b)
        v *= kz;
    a = polyFromRoots(poles);
}

void butterLowpassBA(int order, double normalisedCutoff, std::vector<double>& b, std::vector<double>& a)
{
    butterBA(order, normalisedCutoff, false, b, a);
}

std::vector<double> polyFromRoots(const std::vector<Complex>& roots)
{
    std::vector<Complex> poly{1.0};
    poly.reserve(roots.size() + 1);
    for (const Complex& r : roots) {
        poly.push_back(-r * poly.back());
        for (size_t i = poly.size() - 2; i > 0; --i)
            poly[i] -= r * poly[i - 1];
    }
    std::vector<double> out(poly.size());
    for (size_t i = 0; i < poly.size(); ++i)
        out[i] = poly[i].real();
    return out;
}

Lr4Splitter::Lr4Splitter(size_t channels, double sampleRate, double crossoverHz)
    : channels_(channels), lowState_(2 * 2 * channels, 0.0), highState_(2 * 2 * channels, 0.0)
{
    lowPair_[0] = lowPair_[1] = designButter2(false, sampleRate, crossoverHz);
    highPair_[0] = highPair_[1] = designButter2(true, sampleRate, crossoverHz);
}

void Lr4Splitter::split(const double* x, size_t frames, std::vector<double>& low, std::vector<double>& high)
{
    low.assign(x, x + frames * channels_);
    high.assign(x, x + frames * channels_);
    runBiquads(highPair_, 2, highState_.data(), high.data(), frames, channels_);
    runBiquads(lowPair_, 2, lowState_.data(), low.data(), frames, channels_);
}

namespace {

// Steady-state initial conditions of the step response (a[0] taken as 1), per unit of the first input.
std::vector<double> stepInitialState(const std::vector<double>& b, const std::vector<double>& a)
{
    const size_t m = a.size() - 1;
    std::vector<double> zi(m);
    if (m > 0) {
        double bSum = 0, aSum = 1;
        for (size_t k = 1; k <= m; ++k) {
            bSum += b[k] - a[k] * b[0];
            aSum += a[k];
        }
        zi[0] = bSum / aSum;
        double aPartial = 1, bPartial = 0;
        for (size_t k = 1; k < m; ++k) {
            aPartial += a[k];
            bPartial += b[k] - a[k] * b[0];
            zi[k] = aPartial * zi[0] - bPartial;
        }
    }
    return zi;
}

// Transposed direct form II over n interleaved frames in place, every channel with its own m states (channel c's
// at z[c x m]) carried in and out; the arithmetic of filtfilt's passes.
void lfilterFrames(const std::vector<double>& b, const std::vector<double>& a, double* z, double* data, size_t n,
                   size_t channels)
{
    const size_t m = a.size() - 1;
    for (size_t t = 0; t < n; ++t)
        for (size_t c = 0; c < channels; ++c) {
            double* zc = z + c * m;
            double& v = data[t * channels + c];
            const double y = b[0] * v + (m > 0 ? zc[0] : 0.0);
            for (size_t i = 0; i + 1 < m; ++i)
                zc[i] = b[i + 1] * v + zc[i + 1] - a[i + 1] * y;
            if (m > 0)
                zc[m - 1] = b[m] * v - a[m] * y;
            v = y;
        }
}

}  // namespace

ZeroPhaseSplitter::ZeroPhaseSplitter(size_t channels, double sampleRate, int order, double splitHz, int64_t frames)
    : channels_(channels), frames_(std::max<int64_t>(frames, 0)), input_(channels), forward_(channels)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kResidue = 1e-15;  // what is left of a start-up error after the overlap
    constexpr double kMargin = 1.25;
    constexpr int64_t kMinChunk = 4096;

    butterLowpassBA(order, splitHz / (sampleRate * 0.5), b_, a_);
    zi_ = stepInitialState(b_, a_);
    m_ = zi_.size();
    pad_ = std::min<int64_t>(3 * static_cast<int64_t>(std::max(a_.size(), b_.size())), std::max<int64_t>(frames_ - 1, 0));
    state_.assign(m_ * channels_, 0.0);
    // The slowest pole of a Butterworth low-pass decays by exp(-2 pi fc sin(pi / 2 order) / fs) per sample.
    const double decay = 2 * kPi * splitHz * std::sin(kPi / (2 * std::max(order, 1))) / sampleRate;
    const double overlap = decay > 0 ? kMargin * -std::log(kResidue) / decay : HUGE_VAL;
    const double whole = static_cast<double>(frames_ + 2 * pad_);
    overlap_ = static_cast<int64_t>(std::ceil(std::min(overlap, whole)));
    chunk_ = std::max(overlap_, kMinChunk);
}

void ZeroPhaseSplitter::split(const double* x, size_t frames, std::vector<double>& low, std::vector<double>& high)
{
    low.clear();
    high.clear();
    input_.append(x, frames);
    const int64_t before = received_;
    received_ += static_cast<int64_t>(frames);
    if (frames_ <= 1)
        return;
    if (!started_) {
        if (received_ < pad_ + 1)
            return;
        start();
    } else {
        filterForward(input_.frame(before), static_cast<size_t>(received_ - before));
    }
    // Chunks far enough from the last forward output: the backward pass starts `overlap` frames beyond the chunk.
    while (pad_ + emitted_ + chunk_ + overlap_ <= forward_.end())
        emit(emitted_ + chunk_, pad_ + emitted_ + chunk_ + overlap_, low, high);
    input_.dropBefore(std::min(emitted_, received_ - pad_ - 1));
}

void ZeroPhaseSplitter::finish(std::vector<double>& low, std::vector<double>& high)
{
    low.clear();
    high.clear();
    if (frames_ <= 1) {
        // Too short to filter: all of it is low band.
        const size_t count = input_.frames() * channels_;
        low.assign(input_.frame(input_.first()), input_.frame(input_.first()) + count);
        high.assign(count, 0.0);
        for (size_t i = 0; i < count; ++i)
            high[i] = low[i] - low[i];
        return;
    }
    if (!started_)
        start();
    // The odd extension past the end, then the backward pass from the very end as filtfilt runs it.
    std::vector<double> tail(static_cast<size_t>(pad_) * channels_);
    const double* last = input_.frame(frames_ - 1);
    for (int64_t i = 0; i < pad_; ++i) {
        const double* mirror = input_.frame(frames_ - 2 - i);
        for (size_t c = 0; c < channels_; ++c)
            tail[static_cast<size_t>(i) * channels_ + c] = 2 * last[c] - mirror[c];
    }
    filterForward(tail.data(), static_cast<size_t>(pad_));
    emit(frames_, forward_.end(), low, high);
}

// The odd extension before the start and every frame held so far through the forward pass.
void ZeroPhaseSplitter::start()
{
    started_ = true;
    std::vector<double> head(static_cast<size_t>(pad_) * channels_);
    const double* first = input_.frame(0);
    for (int64_t i = 0; i < pad_; ++i) {
        const double* mirror = input_.frame(pad_ - i);
        for (size_t c = 0; c < channels_; ++c)
            head[static_cast<size_t>(i) * channels_ + c] = 2 * first[c] - mirror[c];
    }
    // The forward pass starts in the steady state of its first value.
    const double* e0 = pad_ > 0 ? head.data() : first;
    for (size_t c = 0; c < channels_; ++c)
        for (size_t k = 0; k < m_; ++k)
            state_[c * m_ + k] = zi_[k] * e0[c];
    filterForward(head.data(), static_cast<size_t>(pad_));
    filterForward(input_.frame(0), static_cast<size_t>(received_));
}

void ZeroPhaseSplitter::filterForward(const double* e, size_t count)
{
    const int64_t at = forward_.end();
    forward_.append(e, count);
    lfilterFrames(b_, a_, state_.data(), forward_.frame(at), count, channels_);
}

// Low and high bands of frames emitted_ .. upTo from the backward pass run down from extended position `from`
// (exclusive), started in the steady state of the forward output there.
void ZeroPhaseSplitter::emit(int64_t upTo, int64_t from, std::vector<double>& low, std::vector<double>& high)
{
    const int64_t lo = pad_ + emitted_;
    const size_t count = static_cast<size_t>(from - lo);
    backward_.resize(count * channels_);
    for (size_t j = 0; j < count; ++j)
        std::copy(forward_.frame(from - 1 - static_cast<int64_t>(j)),
                  forward_.frame(from - 1 - static_cast<int64_t>(j)) + channels_, backward_.data() + j * channels_);
    std::vector<double> z(m_ * channels_);
    for (size_t c = 0; c < channels_; ++c)
        for (size_t k = 0; k < m_; ++k)
            z[c * m_ + k] = zi_[k] * backward_[c];
    lfilterFrames(b_, a_, z.data(), backward_.data(), count, channels_);

    const size_t frames = static_cast<size_t>(upTo - emitted_);
    const size_t at = low.size();
    low.resize(at + frames * channels_);
    high.resize(at + frames * channels_);
    for (size_t f = 0; f < frames; ++f) {
        const double* y = backward_.data() + (count - 1 - f) * channels_;  // extended position lo + f
        const double* x = input_.frame(emitted_ + static_cast<int64_t>(f));
        for (size_t c = 0; c < channels_; ++c) {
            low[at + f * channels_ + c] = y[c];
            high[at + f * channels_ + c] = x[c] - y[c];
        }
    }
    emitted_ = upTo;
    forward_.dropBefore(pad_ + emitted_);
}

std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const std::vector<double>& x)
{
    return filtfilt(b, a, x.data(), x.size(), 1);
}

namespace {

template <class Sample>
std::vector<double> filtfiltStrided(const std::vector<double>& b, const std::vector<double>& a, const Sample* values,
                                    size_t n, size_t stride)
{
    const auto x = [values, stride](size_t i) { return static_cast<double>(values[i * stride]); };
    if (n <= 1)
        return std::vector<double>(values, values + n);
    if (a.empty() || b.size() < a.size())
        throw std::invalid_argument("filtfilt: b needs at least as many coefficients as a, and a at least one");

    size_t pad = 3 * std::max(a.size(), b.size());
    if (pad >= n)
        pad = n - 1;

    // Odd extension at both ends, allocated once and filtered in place.
    std::vector<double> e;
    e.reserve(n + 2 * pad);
    for (size_t i = 0; i < pad; ++i)
        e.push_back(2 * x(0) - x(pad - i));
    for (size_t i = 0; i < n; ++i)
        e.push_back(x(i));
    for (size_t i = 0; i < pad; ++i)
        e.push_back(2 * x(n - 1) - x(n - 2 - i));

    const std::vector<double> zi = stepInitialState(b, a);
    std::vector<double> z(zi.size());

    checkCancel();
    lfilterInPlace(b, a, zi, z, e.data(), e.size());
    checkCancel();
    std::reverse(e.begin(), e.end());
    lfilterInPlace(b, a, zi, z, e.data(), e.size());
    checkCancel();
    std::reverse(e.begin(), e.end());
    e.erase(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(pad));
    e.resize(n);
    return e;
}

}  // namespace

std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const double* x, size_t n,
                             size_t stride)
{
    return filtfiltStrided(b, a, x, n, stride);
}

std::vector<double> filtfilt(const std::vector<double>& b, const std::vector<double>& a, const float* x, size_t n,
                             size_t stride)
{
    return filtfiltStrided(b, a, x, n, stride);
}

}  // namespace mastering
