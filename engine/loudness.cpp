#include "loudness.h"

#include "resample.h"
#include "workers.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace mastering {
namespace {

constexpr double kUnmeasurable = -std::numeric_limits<double>::infinity();
constexpr double kMeterSilence = -1e9;
constexpr double kPeakFloor = 1e-9;

// The formats the library accepts; within them a state it cannot make is memory it could not get.
constexpr int kLibraryMaxChannels = 64;
constexpr int kLibraryMinRate = 16;
constexpr int kLibraryMaxRate = 2822400;

// ebur128_init also sets the library's shared constants, so states are created one thread at a time.
// Throws std::bad_alloc when the library runs out of memory.
ebur128_state* initState(int channels, int rate, int mode)
{
    static std::mutex initLock;
    const std::lock_guard<std::mutex> hold(initLock);
    auto* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
    if (state == nullptr && channels > 0 && channels <= kLibraryMaxChannels && rate >= kLibraryMinRate &&
        rate <= kLibraryMaxRate)
        throw std::bad_alloc();
    return state;
}

// A library state for the buffer's format in `mode`, or null when the format is unusable.
ebur128_state* openState(const AudioBuffer& buffer, int mode)
{
    if (buffer.channels <= 0 || buffer.frames() == 0 || buffer.sampleRate <= 0)
        return nullptr;
    return initState(buffer.channels, buffer.sampleRate, mode);
}

}  // namespace

// Feeds handed-on chunks to the library state in order, on a thread of its own; at most kMaxQueued chunks wait.
class LoudnessIntegrator::Worker {
public:
    explicit Worker(ebur128_state* state) : state_(state), thread_(startThread([this] { run(); })) {}

    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Takes the chunk's contents, leaving an empty (recycled) buffer in its place.
    void hand(std::vector<double>& chunk)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return queue_.size() < kMaxQueued; });
        queue_.push_back(std::move(chunk));
        chunk.clear();
        if (!spare_.empty()) {
            chunk = std::move(spare_.back());
            spare_.pop_back();
            chunk.clear();
        }
        hold.unlock();
        changed_.notify_all();
    }

    // Waits until every chunk handed on is measured; false when the library refused one, std::bad_alloc
    // when it ran out of memory.
    bool drain()
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
        if (outOfMemory_)
            throw std::bad_alloc();
        return !failed_;
    }

private:
    static constexpr size_t kMaxQueued = 8;

    void run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            std::vector<double> chunk = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            hold.unlock();
            changed_.notify_all();
            const size_t channels = state_->channels;
            const int code = ebur128_add_frames_double(state_, chunk.data(), chunk.size() / channels);
            hold.lock();
            failed_ = failed_ || code != EBUR128_SUCCESS;
            outOfMemory_ = outOfMemory_ || code == EBUR128_ERROR_NOMEM;
            busy_ = false;
            spare_.push_back(std::move(chunk));
            changed_.notify_all();
        }
    }

    ebur128_state* state_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<double>> queue_;
    std::vector<std::vector<double>> spare_;
    bool busy_ = false, failed_ = false, outOfMemory_ = false, stopping_ = false;
    std::thread thread_;
};

namespace {

// Frames handed to the worker at a time.
constexpr size_t kChunkFrames = 16384;

}  // namespace

LoudnessIntegrator::LoudnessIntegrator(int channels, int sampleRate)
{
    if (channels > 0 && sampleRate > 0)
        state_ = initState(channels, sampleRate, EBUR128_MODE_I);
    if (state_)
        channels_ = static_cast<size_t>(channels);
}

LoudnessIntegrator::~LoudnessIntegrator()
{
    worker_.reset();
    if (state_)
        ebur128_destroy(&state_);
}

void LoudnessIntegrator::add(const double* interleaved, size_t frames)
{
    if (!state_ || frames == 0)
        return;
    if (!worker_) {
        worker_ = std::make_unique<Worker>(state_);
        chunk_.reserve(kChunkFrames * channels_);
    }
    frames_ += frames;
    while (frames > 0) {
        const size_t room = kChunkFrames - chunk_.size() / channels_;
        const size_t n = std::min(room, frames);
        chunk_.insert(chunk_.end(), interleaved, interleaved + n * channels_);
        interleaved += n * channels_;
        frames -= n;
        if (chunk_.size() == kChunkFrames * channels_)
            handOn();
    }
}

void LoudnessIntegrator::handOn() const
{
    if (!chunk_.empty())
        worker_->hand(chunk_);
}

double LoudnessIntegrator::result() const
{
    double result = kUnmeasurable;
    if (!state_ || frames_ == 0)
        return kUnmeasurable;
    handOn();
    if (!worker_->drain() || ebur128_loudness_global(state_, &result) != EBUR128_SUCCESS)
        return kUnmeasurable;
    return result;
}

double integratedLoudness(const AudioBuffer& buffer)
{
    if (buffer.channels <= 0 || buffer.frames() == 0 || buffer.sampleRate <= 0)
        return kUnmeasurable;
    ebur128_state* state = initState(buffer.channels, buffer.sampleRate, EBUR128_MODE_I);
    if (!state)
        return kUnmeasurable;
    double result = kUnmeasurable;
    const int added = ebur128_add_frames_double(state, buffer.samples.data(), buffer.frames());
    if (added != EBUR128_SUCCESS || ebur128_loudness_global(state, &result) != EBUR128_SUCCESS)
        result = kUnmeasurable;
    ebur128_destroy(&state);
    if (added == EBUR128_ERROR_NOMEM)
        throw std::bad_alloc();
    return result;
}

std::vector<double> shortTermLufs(const AudioBuffer& buffer, double hopSeconds)
{
    std::vector<double> series;
    ebur128_state* st = openState(buffer, EBUR128_MODE_S);
    if (!st)
        return series;
    const size_t frames = buffer.frames();
    const size_t channels = static_cast<size_t>(buffer.channels);
    // A hop below one frame, negative or not finite means one value per frame; one longer than the
    // buffer gives one value.
    const double hopFrames = buffer.sampleRate * hopSeconds;
    size_t hop = 1;
    if (std::isfinite(hopFrames) && hopFrames >= 1)
        hop = hopFrames >= static_cast<double>(frames) ? frames : static_cast<size_t>(hopFrames);
    series.reserve((frames + hop - 1) / hop);
    for (size_t pos = 0; pos < frames; pos += hop) {
        const size_t n = std::min(hop, frames - pos);
        double value = kUnmeasurable;
        const int added = ebur128_add_frames_double(st, buffer.samples.data() + pos * channels, n);
        if (added == EBUR128_ERROR_NOMEM) {
            ebur128_destroy(&st);
            throw std::bad_alloc();
        }
        if (added != EBUR128_SUCCESS || ebur128_loudness_shortterm(st, &value) != EBUR128_SUCCESS)
            value = kUnmeasurable;
        series.push_back(value);
    }
    ebur128_destroy(&st);
    return series;
}

double loudnessRange(const AudioBuffer& buffer)
{
    constexpr double kAbsoluteGateLufs = -70;
    constexpr size_t kFirstBlockTenths = 30;  // the first 3 s block ends 3 s in, the next ones 1 s apart
    constexpr size_t kBlockStepTenths = 10;
    const double unmeasurable = std::numeric_limits<double>::quiet_NaN();
    ebur128_state* st = openState(buffer, EBUR128_MODE_LRA);
    if (!st)
        return unmeasurable;
    // Fed block by block on the library's own 100 ms grid, so that each block it keeps is seen as it passes or
    // fails the absolute gate: the library reads 0 LU both for a steady signal and for no block at all.
    const size_t tenth = (static_cast<size_t>(buffer.sampleRate) + 5) / 10;
    const size_t frames = buffer.frames();
    const size_t channels = static_cast<size_t>(buffer.channels);
    bool gated = false;
    bool fed = true;
    for (size_t pos = 0, step = kFirstBlockTenths * tenth; pos < frames && fed; step = kBlockStepTenths * tenth) {
        const size_t n = std::min(step, frames - pos);
        fed = ebur128_add_frames_double(st, buffer.samples.data() + pos * channels, n) == EBUR128_SUCCESS;
        double blockLufs = kUnmeasurable;
        if (fed && n == step && ebur128_loudness_shortterm(st, &blockLufs) == EBUR128_SUCCESS &&
            blockLufs >= kAbsoluteGateLufs)
            gated = true;
        pos += n;
    }
    double range = unmeasurable;
    if (!fed || !gated || ebur128_loudness_range(st, &range) != EBUR128_SUCCESS)
        range = unmeasurable;
    ebur128_destroy(&st);
    return range;
}

double truePeakDb(const AudioBuffer& buffer)
{
    double peak = 0;
    const size_t frames = buffer.frames();
    for (int c = 0; c < buffer.channels; ++c) {
        const double p =
            maxAbsTruePeak(buffer.samples.data() + c, frames, static_cast<size_t>(buffer.channels), buffer.sampleRate);
        peak = p > peak ? p : peak;
    }
    return 20 * std::log10(std::max(peak, kPeakFloor));
}

LoudnessMeter::~LoudnessMeter()
{
    if (state)
        ebur128_destroy(&state);
}

void LoudnessMeter::prepare(int channelCount, int rate)
{
    if (state)
        ebur128_destroy(&state);
    state = nullptr;
    channels = channelCount;
    sampleRate = rate;
    if (channelCount > 0 && rate > 0)
        state = initState(channelCount, rate, EBUR128_MODE_S);
}

void LoudnessMeter::addInterleaved(const float* interleaved, int frames)
{
    if (frames > 0 && interleaved && state)
        ebur128_add_frames_float(state, interleaved, static_cast<size_t>(frames));
}

namespace {

double meterValue(ebur128_state* st, int (*query)(ebur128_state*, double*))
{
    if (!st)
        return kMeterSilence;
    double value = kMeterSilence;
    if (query(st, &value) != EBUR128_SUCCESS || !std::isfinite(value))
        return kMeterSilence;
    return value;
}

}  // namespace

double LoudnessMeter::momentary() const
{
    return meterValue(state, ebur128_loudness_momentary);
}

double LoudnessMeter::shortTerm() const
{
    return meterValue(state, ebur128_loudness_shortterm);
}

}  // namespace mastering
