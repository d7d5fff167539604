// The limiters in blocks: stages that take interleaved frames a block at a time, carry their filter memories,
// lookahead windows and releases from block to block, and hand on finished frames in order. Their output is the
// whole-buffer limiters' output, sample for sample.
#pragma once

#include "filters.h"
#include "frame_stream.h"
#include "records.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <vector>

namespace mastering {

// One-pole coefficient of a time constant in ms; 0 (no smoothing) for a time that is not positive.
double onePole(double ms, double sampleRate);

// Largest absolute sample of each of `frames` interleaved frames, linked across channels, into peak.
void frameSamplePeaksInto(const double* x, size_t frames, size_t channels, double* peak);

// The per-frame gains of `limit` (target, windowed minimum, release) from per-frame peaks arriving in blocks.
// Gain i is handed on once the window ahead of frame i has been seen, or at the end.
class LimiterGainStream {
public:
    LimiterGainStream(double ceilingDb, double releaseMs, double character, double sampleRate);
    void push(const double* peaks, size_t count, std::vector<double>& gains);
    void finish(std::vector<double>& gains);
    // Detected peaks at or below it leave the gain at 1.
    double target() const { return target_; }

private:
    double target_;
    int64_t window_;
    double decay_;
    std::vector<int64_t> qPos_;
    std::vector<double> qVal_;
    size_t mask_, head_ = 0, back_ = 0;
    int64_t received_ = 0, emitted_ = 0;
    double held_ = 0;
};

// `limit`'s gains for frames arriving in blocks: detection (sample peaks, or true peaks linked across
// channels, on the true-peak grid of the rate, a whole truePeakStep at a time until the end) with the frames of
// context it needs, then the gain stream.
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
    int sampleRate_;
    int64_t step_;  // frames whose true peaks are computed together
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

// Two band stages over a split of the input, their outputs lined up frame by frame.
// The finished frames of two bands, lined up frame by frame.
class BandFrames {
public:
    explicit BandFrames(size_t channels) : lowOut_(channels), highOut_(channels) {}
    // Frames whose both bands are done: absolute frames first() .. ready().
    int64_t first() const { return lowOut_.first(); }
    int64_t ready() const { return std::min(lowOut_.end(), highOut_.end()); }
    const double* low(int64_t f) const { return lowOut_.frame(f); }
    const double* high(int64_t f) const { return highOut_.frame(f); }
    void dropBefore(int64_t f)
    {
        lowOut_.dropBefore(f);
        highOut_.dropBefore(f);
    }

protected:
    FrameQueue lowOut_, highOut_;
};

class BandPair : public BandFrames {
public:
    BandPair(int channels, std::unique_ptr<BandSplitter> splitter, std::unique_ptr<FrameStream> low,
             std::unique_ptr<FrameStream> high);
    size_t channels() const { return channels_; }
    void push(const double* x, size_t frames);
    void finish();

private:
    void hand(std::vector<double>& low, std::vector<double>& high, bool end);

    size_t channels_;
    std::unique_ptr<BandSplitter> splitter_;
    std::unique_ptr<FrameStream> lowStage_, highStage_;
    std::vector<double> lowBlock_, highBlock_, outBlock_;
};

// A BandPair run on a worker thread one block behind its caller: each push hands a block to the worker and takes
// in the finished bands of the block before, so the caller works on those while the worker splits and limits the
// next one. The caller sees the bands of block k after push k + 1 (or finish): the same frames in the same steps
// as from a BandPair, one step later.
class PipelinedBandPair : public BandFrames {
public:
    explicit PipelinedBandPair(BandPair pair);
    ~PipelinedBandPair();
    PipelinedBandPair(const PipelinedBandPair&) = delete;
    PipelinedBandPair& operator=(const PipelinedBandPair&) = delete;

    void push(const double* x, size_t frames);
    void finish();

private:
    struct Job;
    void hand(Job job);
    void take(uint64_t upTo);
    void run();

    size_t channels_;
    BandPair pair_;
    uint64_t handed_ = 0, taken_ = 0;
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// limitBassProtect in blocks.
std::unique_ptr<FrameStream> bassProtectStream(int channels, double sampleRate, double ceilingDb, double releaseMs,
                                               double character, double splitHz, double bassReleaseMs,
                                               int truePeakOversample);
// mbLimit in blocks, for a stream of `frames` frames in all (the zero-phase split's end padding needs the count).
std::unique_ptr<FrameStream> mbLimitStream(int channels, double sampleRate, int64_t frames, double ceilingDb,
                                           double releaseMs, double character, double splitHz,
                                           int truePeakOversample);

}  // namespace mastering
