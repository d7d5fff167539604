/*
 * Limits interleaved audio block by block. A detector finds one peak per frame, a gain stream
 * turns peaks into gains after a look-ahead, and a limiter queues its frames until their gains
 * come out. Band pairs split the input, run a stage on each band and queue the results by absolute
 * frame, either in the caller's thread or a block ahead on a worker. The builders at the end join
 * two limited bands, a sample shape and a last limiter. finish() must follow the last push(), or
 * the frames still held are lost.
 */
#include "limiter_stream.h"

#include "limiter_core.h"
#include "limiters.h"
#include "resample.h"
#include "workers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace mastering {

// Factor per frame that lets a value fall to 1/e in `ms` milliseconds: 10 ms at 48000 Hz is 480
// frames, so exp(-1/480), about 0.9979. A time of zero or less gives 0, a decay within one frame.
double onePole(double ms, double sampleRate)
{
    const double frames = ms * sampleRate / 1000.0;
    return frames > 0 ? std::exp(-1.0 / frames) : 0.0;
}

// One peak over all channels of a frame, so that the channels later share a gain and keep their
// balance.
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

    // A ceiling of -1 dB is 0.891 linear, which makes the target about 0.865.
    target_ = kTargetShare * std::pow(10.0, ceilingDb / 20.0);
    const double k = character > 0 ? std::min(character, 1.0) : 0.0;  // NaN counts as 0
    // At 44100 Hz this is 66 frames for character 0 (66.15 cut) and 264 for character 1.
    const double halfWidth = std::trunc((1 + 3 * k) * kWindowSeconds * sampleRate);
    // At least one frame of look-ahead, also when the width is NaN. The upper cap keeps the
    // conversion to an integer in range.
    window_ = halfWidth >= 1 ? static_cast<int64_t>(std::min(halfWidth, kMaxWindow)) : 1;
    // The release holds and decays the linear reduction 1 - gain (a running maximum with exponential decay).
    decay_ = onePole(std::max(kMinReleaseMs, (1 + 2 * k) * releaseMs), sampleRate);
    // The monotonic queue of the windowed minimum holds one window plus the position being pushed.
    const size_t capacity = std::bit_ceil(static_cast<size_t>(2 * window_ + 2));
    // The capacity is a power of two, so `& mask_` takes the place of a modulo: a half-width of 66
    // needs 134 entries and gets 256. The head and back counters just keep growing and are masked
    // at each access.
    mask_ = capacity - 1;
    qPos_.resize(capacity);
    qVal_.resize(capacity);
}

// Sliding minimum over window_ frames on either side of each frame. From head to back the queue
// holds rising positions with rising gains, so the front is the minimum of the window. Gains are
// appended behind what the vector already holds, window_ frames later than their peaks.
void LimiterGainStream::push(const double* peaks, size_t count, std::vector<double>& gains)
{
    constexpr double kMinPeak = 1e-9;
    // Every peak lets at most one gain out: room for them all, trimmed to what came out.
    const size_t at = gains.size();
    gains.resize(at + count);
    double* out = gains.data() + at;
    size_t made = 0;
    // The loop works on local copies; the members are out of date until they are written back
    // after it.
    int64_t* qPos = qPos_.data();
    double* qVal = qVal_.data();
    const size_t mask = mask_;
    size_t head = head_, back = back_;
    int64_t received = received_, emitted = emitted_;
    double held = held_;
    for (size_t i = 0; i < count; ++i) {
        // Gain that brings the peak down to the target: with a target of 0.865 a peak of 1.73
        // gives 0.5. Peaks under the target are capped at 1, and the floor on the peak avoids a
        // division by zero in silence.
        const double g = std::min(target_ / std::max(peaks[i], kMinPeak), 1.0);
        // An older gain that is not smaller leaves the window earlier than the new one and can
        // never be its minimum again.
        while (back != head && qVal[(back - 1) & mask] >= g)
            --back;
        qPos[back & mask] = received;
        qVal[back & mask] = g;
        ++back;
        ++received;
        // Frame `emitted` needs the peaks up to emitted + window_. With a window of 66 the first
        // gain comes out with the 67th peak.
        if (emitted + window_ < received) {
            // The windowed minimum of frame `emitted` (the window cut at the ends), through the release.
            const int64_t start = emitted - window_;
            // No test for an empty queue is needed: the entry just pushed lies at or after
            // `start`, so the loop stops there at the latest.
            while (qPos[head & mask] < start)
                ++head;
            // A larger reduction takes hold at once, which the look-ahead places before the peak
            // itself; a smaller one waits for the old to decay. Each value builds on the previous
            // frame's, so gains have to be computed in frame order.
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

// Gives the last window_ frames their gains. No further peaks come in, so the window is cut at the
// end of the input; the held reduction carries on from push().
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
      sampleRate_(static_cast<int>(sampleRate)), step_(truePeak_ ? truePeakStep(sampleRate_) : 1),
      gain_(ceilingDb, releaseMs, character, sampleRate), context_(channels_)
{
}

void LimiterDetector::push(const double* x, size_t frames, std::vector<double>& gains)
{
    received_ += static_cast<int64_t>(frames);
    if (truePeak_) {
        // The true peak of a frame depends on its neighbours, so frames are kept until those
        // within kTruePeakReach have arrived.
        context_.append(x, frames);
        // Whole steps of the true-peak computation at a time, the rest when more frames arrive.
        const int64_t ready = received_ - kTruePeakReach;
        // Rounds down to a multiple of step_. Early on `ready` can be negative, and % then keeps
        // the sign, hence the second modulo: for -5 and a step of 8 the remainder becomes 3 and
        // the result -8. detect() ignores such a bound.
        detect(ready - ((ready % step_) + step_) % step_, gains);
        return;
    }
    // Sample peaks need no neighbours, so every frame is measured at once and nothing goes into
    // context_.
    peaks_.resize(frames);
    frameSamplePeaksInto(x, frames, channels_, peaks_.data());
    gain_.push(peaks_.data(), frames, gains);
    peaked_ = received_;
}

void LimiterDetector::finish(std::vector<double>& gains)
{
    // The remaining peaks must reach the gain stream before it is finished.
    if (truePeak_)
        detect(received_, gains);
    gain_.finish(gains);
}

// True peaks of the frames up to `upTo`: frames after the last one received count as zero.
void LimiterDetector::detect(int64_t upTo, std::vector<double>& gains)
{
    // Also catches the negative bounds of the first blocks.
    if (upTo <= peaked_)
        return;
    const size_t count = static_cast<size_t>(upTo - peaked_);
    // Cleared once for all channels, whose passes below share this array.
    peaks_.assign(count, 0.0);
    const double* held = context_.frame(context_.first());
    const auto heldFrames = static_cast<int64_t>(context_.frames());
    // Peaks at or below the target all give the same gain: only those above it need be exact.
    for (size_t c = 0; c < channels_; ++c)
        foldTruePeaksSpan(held + c, context_.first(), heldFrames, channels_, sampleRate_, peaked_, count,
                          peaks_.data(), gain_.target());
    gain_.push(peaks_.data(), count, gains);
    peaked_ = upTo;
    // The next frames to be measured still need kTruePeakReach frames before them. The lower bound
    // of 0 applies near the start of the stream.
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
    // The frames are queued whole, since their gains may come out only in later calls.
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
    // The detector gives one gain per frame in order, and the queue drops just the frames that got
    // one. So gains_[i] always belongs to the frame i places after the front.
    const int64_t first = pending_.first();
    size_t at = out.size();
    out.resize(at + gains_.size() * channels);
    for (size_t i = 0; i < gains_.size(); ++i) {
        const double* x = pending_.frame(first + static_cast<int64_t>(i));
        for (size_t c = 0; c < channels; ++c)
            out[at++] = x[c] * gains_[i];
    }
    // Frames and gains are dropped together; if one were kept, every later frame would get the
    // wrong gain.
    pending_.dropBefore(first + static_cast<int64_t>(gains_.size()));
    gains_.clear();
}

// ---------------------------------------------------------------------------------------------------------------

BandPair::BandPair(int channels, std::unique_ptr<BandSplitter> splitter, std::unique_ptr<FrameStream> low,
                   std::unique_ptr<FrameStream> high)
    : BandFrames(static_cast<size_t>(std::max(channels, 0))), channels_(static_cast<size_t>(std::max(channels, 0))),
      splitter_(std::move(splitter)), lowStage_(std::move(low)), highStage_(std::move(high))
{
}

// The splitter may hold frames back, so the blocks it fills can be shorter than the input or
// empty.
void BandPair::push(const double* x, size_t frames)
{
    splitter_->split(x, frames, lowBlock_, highBlock_);
    hand(lowBlock_, highBlock_, false);
}

void BandPair::finish()
{
    splitter_->finish(lowBlock_, highBlock_);
    hand(lowBlock_, highBlock_, true);
}

// The split's finished frames through the two band stages (and, at the end, the rest of what they hold).
void BandPair::hand(std::vector<double>& low, std::vector<double>& high, bool end)
{
    // Both bands of a split have the same length, so the low one gives the count for both.
    const size_t frames = channels_ ? low.size() / channels_ : 0;
    auto run = [&](FrameStream& stage, const std::vector<double>& band, FrameQueue& out) {
        // finish() may come with no frames left in the split; the stage is then ended without a
        // push.
        if (frames > 0)
            stage.push(band.data(), frames, outBlock_);
        if (end)
            stage.finish(outBlock_);
        // Each band has a queue of its own, because stages with different look-ahead finish
        // different numbers of frames per block.
        out.append(outBlock_.data(), outBlock_.size() / channels_);
        // Both stages append to the same outBlock_; left filled, the low band's frames would run
        // into the high band's queue.
        outBlock_.clear();
    };
    run(*lowStage_, low, lowOut_);
    run(*highStage_, high, highOut_);
}

// A block for the worker (its frames, or the end) and, once done, the bands it finished.
struct PipelinedBandPair::Job {
    std::vector<double> x, low, high;
    bool end = false;
};

// What the calling thread and the worker share. `lock` guards every member except `worker`. One
// condition variable serves both directions, so each side waits on a condition of its own and
// wakes go to all.
struct PipelinedBandPair::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> jobs, done;
    // Used jobs, kept so that push() can reuse the storage of their vectors.
    std::vector<Job> spare;
    std::exception_ptr failure;
    bool stopping = false;
    std::thread worker;
};

PipelinedBandPair::PipelinedBandPair(BandPair pair)
    : BandFrames(pair.channels()), channels_(pair.channels()), pair_(std::move(pair)),
      shared_(std::make_unique<Shared>())
{
    // Started in the body, when pair_ and shared_ are built, because the worker uses both at once.
    // The thread holds `this`, so the object must stay at its address while the worker runs.
    shared_->worker = startThread([this] { run(); });
}

// Jobs still queued are abandoned. The flag is set under the lock so that the worker cannot miss
// it between its test and its wait, and the join keeps the members alive until the thread has
// ended.
PipelinedBandPair::~PipelinedBandPair()
{
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    shared_->worker.join();
}

void PipelinedBandPair::push(const double* x, size_t frames)
{
    Job job;
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        if (!shared_->spare.empty()) {
            job = std::move(shared_->spare.back());
            shared_->spare.pop_back();
        }
    }
    // Copied, as the worker reads the frames after this call has returned.
    job.x.assign(x, x + frames * channels_);
    // A reused job may be the one that marked the end.
    job.end = false;
    hand(std::move(job));
    // Waits for every block but the one just handed over. The first push returns without bands,
    // the second takes in those of the first, so the caller and the worker run at most one block
    // apart.
    take(handed_ - 1);
}

void PipelinedBandPair::finish()
{
    Job job;
    job.end = true;
    hand(std::move(job));
    // Waits for the end job as well, so all the bands are in the queues on return.
    take(handed_);
}

void PipelinedBandPair::hand(Job job)
{
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->jobs.push_back(std::move(job));
    }
    // handed_ and taken_ belong to the calling thread and need no lock.
    ++handed_;
    shared_->changed.notify_all();
}

// Takes in the bands of every job before number upTo, in order.
void PipelinedBandPair::take(uint64_t upTo)
{
    while (taken_ < upTo) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(shared_->lock);
            shared_->changed.wait(hold, [this] { return !shared_->done.empty() || shared_->failure; });
            // An exception from the worker surfaces here, in the caller's thread, ahead of any
            // finished blocks. The failure stays set, so later calls that have to wait throw it
            // again.
            if (shared_->failure)
                std::rethrow_exception(shared_->failure);
            job = std::move(shared_->done.front());
            shared_->done.pop_front();
        }
        // The job now belongs to this thread alone, so the copying is done without the lock.
        lowOut_.append(job.low.data(), job.low.size() / channels_);
        highOut_.append(job.high.data(), job.high.size() / channels_);
        ++taken_;
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->spare.push_back(std::move(job));
    }
}

// The worker's loop: it takes jobs in order and sends each back with the bands it completed. After
// construction pair_ is used by this thread alone, so it needs no lock.
void PipelinedBandPair::run()
{
    std::unique_lock<std::mutex> hold(shared_->lock);
    for (;;) {
        shared_->changed.wait(hold, [this] { return shared_->stopping || !shared_->jobs.empty(); });
        // Tested before the queue, so a stop does not wait for blocks still queued.
        if (shared_->stopping)
            return;
        Job job = std::move(shared_->jobs.front());
        shared_->jobs.pop_front();
        // Released during the processing; otherwise the caller could not hand over a block
        // meanwhile and nothing would run in parallel.
        hold.unlock();
        try {
            if (job.end)
                pair_.finish();
            else
                pair_.push(job.x.data(), job.x.size() / channels_);
            // Every frame both bands have finished goes back; the rest waits for the next block.
            const int64_t first = pair_.first(), ready = pair_.ready();
            // While a band still looks ahead there may be no common frame yet; the job then goes
            // back with empty bands, which take() still counts.
            const size_t count = ready > first ? static_cast<size_t>(ready - first) * channels_ : 0;
            job.low.assign(pair_.low(first), pair_.low(first) + count);
            job.high.assign(pair_.high(first), pair_.high(first) + count);
            pair_.dropBefore(ready);
        } catch (...) {
            // An exception leaving a thread function would end the program. It is stored for
            // take() instead, and the worker stops, as pair_ may be halfway through a block.
            hold.lock();
            shared_->failure = std::current_exception();
            shared_->changed.notify_all();
            return;
        }
        hold.lock();
        shared_->done.push_back(std::move(job));
        shared_->changed.notify_all();
    }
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
        // The tail of the bands has to pass through the last limiter before that one is finished.
        pair_.finish();
        sum(out);
        last_->finish(out);
    }

private:
    void sum(std::vector<double>& out)
    {
        // Only frames present in both bands can be added; what one band has beyond that stays
        // queued.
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
    // Both bands are held to the same ceiling, each with its own release. Two bands at the ceiling
    // can add up to twice that level, so the sum gets a limiter too.
    BandPair pair(channels, std::make_unique<Lr4Splitter>(static_cast<size_t>(channels), sampleRate, splitHz),
                  limiter(bassReleaseMs, character), limiter(releaseMs, character));
    auto same = [](double v) { return v; };
    return std::make_unique<BandSumStream<decltype(same)>>(channels, std::move(pair),
                                                           limiter(kSumReleaseMs, kSumCharacter), same);
}

std::unique_ptr<FrameStream> mbLimitStream(int channels, double sampleRate, int64_t frames, double ceilingDb,
                                           double releaseMs, double character, double splitHz,
                                           int truePeakOversample)
{
    constexpr int kSplitOrder = 2;
    // The low band gets looser settings than the high one: 1 dB more ceiling, a release of 100 ms
    // becomes 160 ms, and a character of 0.8 becomes 1.0 by the cap.
    constexpr double kBassCeilingOffsetDb = 1;
    constexpr double kBassReleaseFactor = 1.6;
    constexpr double kBassCharacterOffset = 0.35;
    constexpr double kClipKneeShare = 0.85;

    BandPair pair(channels,
                  std::make_unique<ZeroPhaseSplitter>(static_cast<size_t>(channels), sampleRate, kSplitOrder, splitHz,
                                                      frames),
                  std::make_unique<LimiterStream>(channels, sampleRate, ceilingDb + kBassCeilingOffsetDb,
                                                  kBassReleaseFactor * releaseMs,
                                                  std::min(character + kBassCharacterOffset, 1.0),
                                                  truePeakOversample),
                  std::make_unique<LimiterStream>(channels, sampleRate, ceilingDb, releaseMs, character,
                                                  truePeakOversample));
    // The band sum through a soft clip under the ceiling, then the last limiter.
    const double ceiling = std::pow(10.0, ceilingDb / 20.0);
    // For a ceiling of -1 dB (0.891) the knee lies at about 0.758 and the width is 0.134, so the
    // clipped sum approaches the ceiling without passing it.
    const double knee = kClipKneeShare * ceiling;
    // Captured by value, since the returned stream keeps using the curve after this function has
    // ended.
    auto clip = [knee, width = ceiling - knee](double v) { return softKnee(v, knee, width); };
    return std::make_unique<BandSumStream<decltype(clip)>>(
        channels, std::move(pair),
        std::make_unique<LimiterStream>(channels, sampleRate, ceilingDb, releaseMs, character, truePeakOversample),
        clip);
}

}  // namespace mastering
