// Stages that take interleaved frames a block at a time and hand on the frames they have finished, in order.
#pragma once

#include "records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mastering {

// Frames per block of the block-wise renders and of the whole-buffer stages that run through them.
constexpr size_t kStreamBlockFrames = 4096;

// Frames of one stream in order, from absolute frame `first()` on, dropped from the front once used.
class FrameQueue {
public:
    explicit FrameQueue(size_t channels = 0) : channels_(channels) {}
    size_t channels() const { return channels_; }
    int64_t first() const { return first_; }
    int64_t end() const { return first_ + static_cast<int64_t>(frames()); }
    size_t frames() const { return channels_ ? (data_.size() - start_) / channels_ : 0; }
    // Samples of absolute frame f (first() <= f < end()).
    const double* frame(int64_t f) const { return data_.data() + start_ + static_cast<size_t>(f - first_) * channels_; }
    double* frame(int64_t f) { return data_.data() + start_ + static_cast<size_t>(f - first_) * channels_; }
    void append(const double* x, size_t frames) { data_.insert(data_.end(), x, x + frames * channels_); }
    // Drops every frame before absolute frame f.
    void dropBefore(int64_t f);

private:
    size_t channels_;
    std::vector<double> data_;
    size_t start_ = 0;  // samples already dropped at the front of data_
    int64_t first_ = 0;
};

// A render stage in blocks.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    // Takes `frames` interleaved frames (copied; x is not read after the call) and appends the frames it has
    // finished to out.
    virtual void push(const double* x, size_t frames, std::vector<double>& out) = 0;
    // End of the input: appends every frame still held.
    virtual void finish(std::vector<double>& out) = 0;
};

// Runs `frames` interleaved frames of x through the stages in a row, in blocks of blockFrames frames; every
// block the last stage finishes goes to sink (its samples, its frame count).
void runStages(const std::vector<FrameStream*>& stages, const double* x, size_t frames, size_t channels,
               size_t blockFrames, const std::function<void(const double*, size_t)>& sink);

// Runs a stage that keeps the frame count over a whole buffer, writing its output back into the buffer's storage.
AudioBuffer runStream(FrameStream& stage, AudioBuffer&& x, size_t blockFrames);

}  // namespace mastering
