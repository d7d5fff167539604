/*
 * Builds the final limiting of a render as one stream, and a separate clip for whole buffers.
 * Short or low-rate input gets a band limiter alone; otherwise a core splits the frames, limits
 * each band, measures the sum with a reference limiter, applies that gain to the low band, bends
 * the result under the ceiling and limits once more. Gains come out later than the frames they
 * belong to, so frames wait in the band queues until theirs arrives. The whole-buffer calls run
 * the same stream.
 */
#include "limiter_core.h"

#include "limiters.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mastering {

namespace {

// The limiter below the core's split (or over the whole band), chosen by the settings.
std::unique_ptr<FrameStream> bandLimitStream(int channels, double rate, int64_t frames, const MasterSettings& s,
                                             int truePeakOversample, BassLimiterBranch bassLimiterBranch)
{
    // The order of the tests sets the precedence: with both options on, bassLimiter wins. With the
    // branch disabled, bassLimiter is passed over and bassProtect or the plain limiter takes its
    // place.
    if (s.bassLimiter && bassLimiterBranch == BassLimiterBranch::Enabled)
        return mbLimitStream(channels, rate, frames, s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                             truePeakOversample);
    if (s.bassProtect)
        return bassProtectStream(channels, rate, s.ceilingDbtp, s.releaseMs, s.character, s.bassProtectLowHz,
                                 s.bassProtectReleaseMs, truePeakOversample);
    return std::make_unique<LimiterStream>(channels, rate, s.ceilingDbtp, s.releaseMs, s.character,
                                           truePeakOversample);
}

// The core over its 6 kHz split: the band limiters, the reference limiter's gain on the band below the split,
// the soft knee and the last limiter.
class CoreStream final : public FrameStream {
public:
    CoreStream(int channels, double rate, int64_t frames, const MasterSettings& s, int truePeakOversample,
               BassLimiterBranch bassLimiterBranch)
        : channels_(static_cast<size_t>(channels)),
          bands_(BandPair(channels, std::make_unique<Lr4Splitter>(channels_, rate, kSplitHz),
                          bandLimitStream(channels, rate, frames, s, truePeakOversample, bassLimiterBranch),
                          std::make_unique<LimiterStream>(channels, rate, s.ceilingDbtp, s.releaseMs, s.character,
                                                          truePeakOversample))),
          reference_(channels, rate, s.ceilingDbtp, kReferenceReleaseMs, kTightCharacter, truePeakOversample),
          last_(channels, rate, s.ceilingDbtp, kFinalReleaseMs, kTightCharacter, truePeakOversample),
          ceiling_(std::pow(10.0, s.ceilingDbtp / 20.0)), knee_(kKneeShare * ceiling_)
    {
    }

    void push(const double* x, size_t frames, std::vector<double>& out) override
    {
        bands_.push(x, frames);
        recombine(out);
    }

    void finish(std::vector<double>& out) override
    {
        // Each step releases frames the next one needs: the bands give up their tail, recombine()
        // sends it to the reference limiter, whose finish() yields the missing gains, and the
        // second recombine() applies them. The last limiter can end only after that.
        bands_.finish();
        recombine(out);
        reference_.finish(gains_);
        recombine(out);
        last_.finish(out);
    }

    static constexpr double kSplitHz = 6000;

private:
    static constexpr double kReferenceReleaseMs = 8;
    static constexpr double kFinalReleaseMs = 3;
    static constexpr double kTightCharacter = 0;
    static constexpr double kMinSum = 1e-9;
    static constexpr double kKneeShare = 0.92;

    void recombine(std::vector<double>& out)
    {
        // The band sum of the frames both bands have finished goes to the reference limiter.
        const int64_t ready = bands_.ready();
        // Frames from first() to summed_ have been sent to the reference limiter and still wait
        // for a gain; those from summed_ to ready are new. Without this mark a waiting frame would
        // be summed twice.
        if (ready > summed_) {
            const size_t frames = static_cast<size_t>(ready - summed_);
            block_.resize(frames * channels_);
            const double* l = bands_.low(summed_);
            const double* h = bands_.high(summed_);
            for (size_t i = 0; i < block_.size(); ++i)
                block_[i] = l[i] + h[i];
            reference_.push(block_.data(), frames, gains_);
            summed_ = ready;
        }
        // The reference limiter looks ahead, so an early block may bring no gains at all.
        if (gains_.empty())
            return;
        // Its gain, taken per sample (where the sum is not nearly zero), applies to the band below the split only;
        // then the soft knee under the ceiling.
        const int64_t first = bands_.first();
        // gains_[f] belongs to frame first + f, because the bands drop exactly as many frames as
        // gains were used. block_ no longer holds the sum: the reference limiter has taken it.
        block_.resize(gains_.size() * channels_);
        const double* l = bands_.low(first);
        const double* h = bands_.high(first);
        for (size_t f = 0; f < gains_.size(); ++f)
            for (size_t c = 0; c < channels_; ++c) {
                const size_t i = f * channels_ + c;
                // Chosen per channel: within one frame a channel whose bands cancel keeps gain 1
                // while another takes the reference gain.
                const double g = std::fabs(l[i] + h[i]) > kMinSum ? gains_[f] : 1.0;
                // The high band keeps its level, so the sum may still pass the ceiling. With a
                // ceiling of 1 the knee is 0.92 and the width 0.08: a value of 1.0 becomes 0.92 +
                // 0.08 x tanh(1), about 0.981.
                block_[i] = softKnee(g * l[i] + h[i], knee_, ceiling_ - knee_);
            }
        bands_.dropBefore(first + static_cast<int64_t>(gains_.size()));
        last_.push(block_.data(), gains_.size(), out);
        gains_.clear();
    }

    // Declared ahead of bands_, whose initialiser reads channels_ for the splitter.
    size_t channels_;
    PipelinedBandPair bands_;  // the split and the band limiters run a block ahead on a worker thread
    LimiterDetector reference_;
    LimiterStream last_;
    // ceiling_ has to stay before knee_, which is computed from it during construction.
    double ceiling_, knee_;
    // Absolute frame up to which the band sum has gone to the reference limiter.
    int64_t summed_ = 0;
    std::vector<double> gains_, block_;
};

}  // namespace

std::unique_ptr<FrameStream> limitCoreStream(int channels, double sampleRate, int64_t frames, const MasterSettings& s,
                                             int truePeakOversample, BassLimiterBranch bassLimiterBranch)
{
    constexpr double kMaxWholeBandRate = 13200;  // the 6 kHz split needs room below Nyquist
    constexpr int64_t kMaxWholeBandFrames = 15;
    // Both limits are inclusive: 13200 Hz or 15 frames still go whole-band, 16 frames at 48000 Hz
    // take the core. The choice is made once, so `frames` must be the length of the whole stream
    // and not of a block.
    if (sampleRate <= kMaxWholeBandRate || channels <= 0 || frames <= kMaxWholeBandFrames)
        return bandLimitStream(channels, sampleRate, frames, s, truePeakOversample, bassLimiterBranch);
    return std::make_unique<CoreStream>(channels, sampleRate, frames, s, truePeakOversample, bassLimiterBranch);
}

AudioBuffer limitCore(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch)
{
    // The copy is what the other overload consumes; the caller's buffer stays as it was.
    return limitCore(AudioBuffer(x), s, truePeakOversample, bassLimiterBranch);
}

AudioBuffer limitCore(AudioBuffer&& x, const MasterSettings& s, int truePeakOversample,
                      BassLimiterBranch bassLimiterBranch)
{
    // Nothing to limit; the stages below can count on at least one channel and one frame.
    if (x.channels <= 0 || x.frames() == 0)
        return std::move(x);
    const auto stage = limitCoreStream(x.channels, x.sampleRate, static_cast<int64_t>(x.frames()), s,
                                       truePeakOversample, bassLimiterBranch);
    return runStream(*stage, std::move(x), kStreamBlockFrames);
}

AudioBuffer clipShave(AudioBuffer x, double drive, int oversampling)
{
    constexpr double kMinPeak = 1e-9;
    constexpr double kPeakShare = 0.9;  // the peak sits at 0.9 x drive before the curve
    constexpr double kKnee = 0.85;
    constexpr double kWidth = 1 - kKnee;

    double peak = 0;
    // A NaN fails the comparison and so never becomes the peak.
    for (double v : x.samples)
        if (std::fabs(v) > peak)
            peak = std::fabs(v);
    if (!(peak >= kMinPeak))
        return x;
    // A peak of 0.5 at drive 1 gives g = 1.8 and sits at 0.9. The curve takes it to about 0.898,
    // and scaling back leaves about 0.499. Any other input level meets the curve at the same
    // place.
    const double g = kPeakShare / peak * drive;
    // An infinite peak or a zero drive leaves no level to restore.
    if (!std::isfinite(g) || g == 0)
        return x;

    for (double& v : x.samples)
        v *= g;
    auto curve = [](double* data, size_t count) {
        for (size_t i = 0; i < count; ++i)
            data[i] = softKnee(data[i], kKnee, kWidth);
    };
    // At the plain rate the curve looks at one sample at a time, so the interleaved layout does
    // not matter.
    if (oversampling <= 1) {
        curve(x.samples.data(), x.samples.size());
    } else if (x.channels > 0) {
        const size_t channels = static_cast<size_t>(x.channels);
        const size_t frames = x.frames();
        std::vector<double> channel(frames);
        // Oversampling works on neighbours in time, so each channel is taken out of the
        // interleaved samples and put back afterwards.
        for (size_t c = 0; c < channels; ++c) {
            for (size_t f = 0; f < frames; ++f)
                channel[f] = x.samples[f * channels + c];
            const std::vector<double> shaved = oversampledPointwise1(channel, oversampling, curve);
            for (size_t f = 0; f < frames; ++f)
                x.samples[f * channels + c] = shaved[f];
        }
    }
    // Undoes g, so at the plain rate samples below the knee return to their old value, apart from
    // rounding.
    const double restore = 1.0 / g;
    for (double& v : x.samples)
        v *= restore;
    return x;
}

}  // namespace mastering
