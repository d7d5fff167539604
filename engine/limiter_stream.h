// The limiters in blocks: stages that take interleaved frames a block at a time, carry their filter memories,
// lookahead windows and releases from block to block, and hand on finished frames in order. Their output is the
// whole-buffer limiters' output, sample for sample.
#pragma once

#include "filters.h"
#include "records.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <vector>

namespace mastering {

// Frames per block of the block-wise renders and of the whole-buffer stages that run through them.
constexpr size_t kStreamBlockFrames = 4096;

// One-pole coefficient of a time constant in ms; 0 (no smoothing) for a time that is not positive.
double onePole(double ms, double sampleRate);

// Largest absolute sample of each of `frames` interleaved frames, linked across channels, into peak.
void frameSamplePeaksInto(const double* x, size_t frames, size_t channels, double* peak);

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

// Runs a stage over a whole buffer in blocks of blockFrames, writing its output back into the buffer's storage.
AudioBuffer runStream(FrameStream& stage, AudioBuffer&& x, size_t blockFrames);

// The per-frame gains of `limit` (target, windowed minimum, release) from per-frame peaks arriving in blocks.
// Gain i is handed on once the window ahead of frame i has been seen, or at the end.
class LimiterGainStream {
public:
    LimiterGainStream(double ceilingDb, double releaseMs, double character, double sampleRate);
    void push(const double* peaks, size_t count, std::vector<double>& gains);
    void finish(std::vector<double>& gains);

private:
    void emit(std::vector<double>& gains);

    double target_;
    int64_t window_;
    double decay_;
    std::vector<int64_t> qPos_;
    std::vector<double> qVal_;
    size_t mask_, head_ = 0, back_ = 0;
    int64_t received_ = 0, emitted_ = 0;
    double held_ = 0;
};

// `limit`'s gains for frames arriving in blocks: detection (sample peaks, or 4x true peaks linked across
// channels) with the few frames of context it needs, then the gain stream.
class LimiterDetector {
public:
    LimiterDetector(int channels, double sampleRate, double ceilingDb, double releaseMs, double character,
                    int truePeakOversample);
    void push(const double* x, size_t frames, std::vector<double>& gains);
    void finish(std::vector<double>& gains);

private:
    void detect(int64_t upTo, std::vector<double>& gains);

    size_t channels_;
    bool truePeak_;
    LimiterGainStream gain_;
    FrameQueue context_;
    int64_t received_ = 0, peaked_ = 0;
    std::vector<double> peaks_;
};

// `limit` in blocks.
class LimiterStream final : public FrameStream {
public:
    LimiterStream(int channels, double sampleRate, double ceilingDb, double releaseMs, double character,
                  int truePeakOversample);
    void push(const double* x, size_t frames, std::vector<double>& out) override;
    void finish(std::vector<double>& out) override;

private:
    void apply(std::vector<double>& out);

    LimiterDetector detector_;
    FrameQueue pending_;
    std::vector<double> gains_;
};

// Two band stages over a Linkwitz-Riley split of the input (as lr4Split), their outputs lined up frame by frame.
class BandPair {
public:
    BandPair(int channels, double sampleRate, double splitHz, std::unique_ptr<FrameStream> low,
             std::unique_ptr<FrameStream> high);
    void push(const double* x, size_t frames);
    void finish();
    // Frames whose both bands are done: absolute frames first() .. ready().
    int64_t first() const { return lowOut_.first(); }
    int64_t ready() const { return std::min(lowOut_.end(), highOut_.end()); }
    const double* low(int64_t f) const { return lowOut_.frame(f); }
    const double* high(int64_t f) const { return highOut_.frame(f); }
    void dropBefore(int64_t f);

private:
    void collect();

    size_t channels_;
    BiquadCoeffs lowPair_[2], highPair_[2];
    std::vector<double> lowState_, highState_;
    std::unique_ptr<FrameStream> lowStage_, highStage_;
    std::vector<double> lowBlock_, highBlock_, outBlock_;
    FrameQueue lowOut_, highOut_;
};

// limitBassProtect in blocks.
std::unique_ptr<FrameStream> bassProtectStream(int channels, double sampleRate, double ceilingDb, double releaseMs,
                                               double character, double splitHz, double bassReleaseMs,
                                               int truePeakOversample);
// mbLimit in blocks.
std::unique_ptr<FrameStream> mbLimitStream(int channels, double sampleRate, double ceilingDb, double releaseMs,
                                           double character, double splitHz, int truePeakOversample);

}  // namespace mastering
