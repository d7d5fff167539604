#include "limiter_stream.h"

#include "limiter_core.h"
#include "limiters.h"
#include "resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <utility>

namespace mastering {

double onePole(double ms, double sampleRate)
{
    const double frames = ms * sampleRate / 1000.0;
    return frames > 0 ? std::exp(-1.0 / frames) : 0.0;
}

void frameSamplePeaksInto(const double* x, size_t frames, size_t channels, double* peak)
{
    for (size_t f = 0; f < frames; ++f) {
        double p = 0;  // a NaN never becomes a peak
        for (size_t c = 0; c < channels; ++c) {
            const double v = std::fabs(x[f * channels + c]);
            if (v > p)
                p = v;
        }
        peak[f] = p;
    }
}

// ---------------------------------------------------------------------------------------------------------------

LimiterGainStream::LimiterGainStream(double ceilingDb, double releaseMs, double character, double sampleRate)
{
    constexpr double kTargetShare = 0.97;      // detected peaks end at 0.97 x the ceiling
    constexpr double kWindowSeconds = 0.0015;  // half-width at character 0; x4 at character 1
    constexpr double kMinReleaseMs = 1;
    constexpr double kMaxWindow = 1e12;

    target_ = kTargetShare * std::pow(10.0, ceilingDb / 20.0);
    const double k = character > 0 ? std::min(character, 1.0) : 0.0;  // NaN counts as 0
    const double halfWidth = std::trunc((1 + 3 * k) * kWindowSeconds * sampleRate);
    window_ = halfWidth >= 1 ? static_cast<int64_t>(std::min(halfWidth, kMaxWindow)) : 1;
    // The release holds and decays the linear reduction 1 - gain (a running maximum with exponential decay).
    decay_ = onePole(std::max(kMinReleaseMs, (1 + 2 * k) * releaseMs), sampleRate);
    // The monotonic queue of the windowed minimum holds one window plus the position being pushed.
    const size_t capacity = std::bit_ceil(static_cast<size_t>(2 * window_ + 2));
    mask_ = capacity - 1;
    qPos_.resize(capacity);
    qVal_.resize(capacity);
}

void LimiterGainStream::push(const double* peaks, size_t count, std::vector<double>& gains)
{
    constexpr double kMinPeak = 1e-9;
    // Every peak lets at most one gain out: room for them all, trimmed to what came out.
    const size_t at = gains.size();
    gains.resize(at + count);
    double* out = gains.data() + at;
    size_t made = 0;
    int64_t* qPos = qPos_.data();
    double* qVal = qVal_.data();
    const size_t mask = mask_;
    size_t head = head_, back = back_;
    int64_t received = received_, emitted = emitted_;
    double held = held_;
    for (size_t i = 0; i < count; ++i) {
        const double g = std::min(target_ / std::max(peaks[i], kMinPeak), 1.0);
        while (back != head && qVal[(back - 1) & mask] >= g)
            --back;
        qPos[back & mask] = received;
        qVal[back & mask] = g;
        ++back;
        ++received;
        if (emitted + window_ < received) {
            // The windowed minimum of frame `emitted` (the window cut at the ends), through the release.
            const int64_t start = emitted - window_;
            while (qPos[head & mask] < start)
                ++head;
            held = std::max(1.0 - qVal[head & mask], held * decay_);
            out[made++] = std::clamp(1.0 - held, 0.0, 1.0);
            ++emitted;
        }
    }
    head_ = head;
    back_ = back;
    received_ = received;
    emitted_ = emitted;
    held_ = held;
    gains.resize(at + made);
}

void LimiterGainStream::finish(std::vector<double>& gains)
{
    while (emitted_ < received_) {
        const int64_t start = emitted_ - window_;
        while (qPos_[head_ & mask_] < start)
            ++head_;
        held_ = std::max(1.0 - qVal_[head_ & mask_], held_ * decay_);
        gains.push_back(std::clamp(1.0 - held_, 0.0, 1.0));
        ++emitted_;
    }
}

// ---------------------------------------------------------------------------------------------------------------

LimiterDetector::LimiterDetector(int channels, double sampleRate, double ceilingDb, double releaseMs,
                                 double character, int truePeakOversample)
    : channels_(static_cast<size_t>(std::max(channels, 0))), truePeak_(truePeakOversample >= 2),
      gain_(ceilingDb, releaseMs, character, sampleRate), context_(channels_)
{
}

void LimiterDetector::push(const double* x, size_t frames, std::vector<double>& gains)
{
    received_ += static_cast<int64_t>(frames);
    if (truePeak_) {
        context_.append(x, frames);
        detect(received_ - kTruePeakReach, gains);
        return;
    }
    peaks_.resize(frames);
    frameSamplePeaksInto(x, frames, channels_, peaks_.data());
    gain_.push(peaks_.data(), frames, gains);
    peaked_ = received_;
}

void LimiterDetector::finish(std::vector<double>& gains)
{
    if (truePeak_)
        detect(received_, gains);
    gain_.finish(gains);
}

// 4x peaks of the frames up to `upTo`: frames after the last one received count as zero.
void LimiterDetector::detect(int64_t upTo, std::vector<double>& gains)
{
    if (upTo <= peaked_)
        return;
    const size_t count = static_cast<size_t>(upTo - peaked_);
    peaks_.assign(count, 0.0);
    const double* held = context_.frame(context_.first());
    const auto heldFrames = static_cast<int64_t>(context_.frames());
    for (size_t c = 0; c < channels_; ++c)
        foldFramePeaks4xSpan(held + c, context_.first(), heldFrames, channels_, peaked_, count, peaks_.data());
    gain_.push(peaks_.data(), count, gains);
    peaked_ = upTo;
    context_.dropBefore(std::max<int64_t>(0, peaked_ - kTruePeakReach));
}

// ---------------------------------------------------------------------------------------------------------------

LimiterStream::LimiterStream(int channels, double sampleRate, double ceilingDb, double releaseMs, double character,
                             int truePeakOversample)
    : detector_(channels, sampleRate, ceilingDb, releaseMs, character, truePeakOversample),
      pending_(static_cast<size_t>(std::max(channels, 0)))
{
}

void LimiterStream::push(const double* x, size_t frames, std::vector<double>& out)
{
    pending_.append(x, frames);
    detector_.push(x, frames, gains_);
    apply(out);
}

void LimiterStream::finish(std::vector<double>& out)
{
    detector_.finish(gains_);
    apply(out);
}

// Every sample of a frame times that frame's gain.
void LimiterStream::apply(std::vector<double>& out)
{
    const size_t channels = pending_.channels();
    const int64_t first = pending_.first();
    size_t at = out.size();
    out.resize(at + gains_.size() * channels);
    for (size_t i = 0; i < gains_.size(); ++i) {
        const double* x = pending_.frame(first + static_cast<int64_t>(i));
        for (size_t c = 0; c < channels; ++c)
            out[at++] = x[c] * gains_[i];
    }
    pending_.dropBefore(first + static_cast<int64_t>(gains_.size()));
    gains_.clear();
}

// ---------------------------------------------------------------------------------------------------------------

BandPair::BandPair(int channels, double sampleRate, double splitHz, std::unique_ptr<FrameStream> low,
                   std::unique_ptr<FrameStream> high)
    : channels_(static_cast<size_t>(std::max(channels, 0))), splitter_(channels_, sampleRate, splitHz),
      lowStage_(std::move(low)), highStage_(std::move(high)), lowOut_(channels_), highOut_(channels_)
{
}

void BandPair::push(const double* x, size_t frames)
{
    splitter_.split(x, frames, lowBlock_, highBlock_);
    lowStage_->push(lowBlock_.data(), frames, outBlock_);
    lowOut_.append(outBlock_.data(), outBlock_.size() / channels_);
    outBlock_.clear();
    highStage_->push(highBlock_.data(), frames, outBlock_);
    highOut_.append(outBlock_.data(), outBlock_.size() / channels_);
    outBlock_.clear();
}

void BandPair::finish()
{
    lowStage_->finish(outBlock_);
    lowOut_.append(outBlock_.data(), outBlock_.size() / channels_);
    outBlock_.clear();
    highStage_->finish(outBlock_);
    highOut_.append(outBlock_.data(), outBlock_.size() / channels_);
    outBlock_.clear();
}

void BandPair::dropBefore(int64_t f)
{
    lowOut_.dropBefore(f);
    highOut_.dropBefore(f);
}

namespace {

// The two limited bands added, then `shape` on every sample, then a last limiter.
template <class Shape>
class BandSumStream final : public FrameStream {
public:
    BandSumStream(int channels, BandPair pair, std::unique_ptr<FrameStream> last, Shape shape)
        : channels_(static_cast<size_t>(channels)), pair_(std::move(pair)), last_(std::move(last)), shape_(shape)
    {
    }
    void push(const double* x, size_t frames, std::vector<double>& out) override
    {
        pair_.push(x, frames);
        sum(out);
    }
    void finish(std::vector<double>& out) override
    {
        pair_.finish();
        sum(out);
        last_->finish(out);
    }

private:
    void sum(std::vector<double>& out)
    {
        const int64_t first = pair_.first(), ready = pair_.ready();
        if (ready <= first)
            return;
        const size_t frames = static_cast<size_t>(ready - first);
        block_.resize(frames * channels_);
        const double* l = pair_.low(first);
        const double* h = pair_.high(first);
        for (size_t i = 0; i < block_.size(); ++i)
            block_[i] = shape_(l[i] + h[i]);
        pair_.dropBefore(ready);
        last_->push(block_.data(), frames, out);
    }

    size_t channels_;
    BandPair pair_;
    std::unique_ptr<FrameStream> last_;
    Shape shape_;
    std::vector<double> block_;
};

// The whole input gathered and limited at its end by a whole-buffer limiter.
class WholeStream final : public FrameStream {
public:
    WholeStream(int channels, double sampleRate, std::function<AudioBuffer(AudioBuffer&&)> stage)
        : stage_(std::move(stage))
    {
        buffer_.channels = channels;
        buffer_.sampleRate = static_cast<int32_t>(sampleRate);
    }
    void push(const double* x, size_t frames, std::vector<double>&) override
    {
        buffer_.samples.insert(buffer_.samples.end(), x, x + frames * static_cast<size_t>(buffer_.channels));
    }
    void finish(std::vector<double>& out) override
    {
        const AudioBuffer done = stage_(std::move(buffer_));
        out.insert(out.end(), done.samples.begin(), done.samples.end());
        buffer_.samples.clear();
    }

private:
    std::function<AudioBuffer(AudioBuffer&&)> stage_;
    AudioBuffer buffer_;
};

}  // namespace

std::unique_ptr<FrameStream> bassProtectStream(int channels, double sampleRate, double ceilingDb, double releaseMs,
                                               double character, double splitHz, double bassReleaseMs,
                                               int truePeakOversample)
{
    constexpr double kSumReleaseMs = 8;
    constexpr double kSumCharacter = 0;
    auto limiter = [&](double release, double chr) {
        return std::make_unique<LimiterStream>(channels, sampleRate, ceilingDb, release, chr, truePeakOversample);
    };
    BandPair pair(channels, sampleRate, splitHz, limiter(bassReleaseMs, character), limiter(releaseMs, character));
    auto same = [](double v) { return v; };
    return std::make_unique<BandSumStream<decltype(same)>>(channels, std::move(pair),
                                                           limiter(kSumReleaseMs, kSumCharacter), same);
}

std::unique_ptr<FrameStream> mbLimitStream(int channels, double sampleRate, double ceilingDb, double releaseMs,
                                           double character, double splitHz, int truePeakOversample)
{
    return std::make_unique<WholeStream>(channels, sampleRate, [=](AudioBuffer&& x) {
        return mbLimit(std::move(x), ceilingDb, releaseMs, character, splitHz, truePeakOversample);
    });
}

}  // namespace mastering
