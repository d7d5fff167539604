// Loudness (EBU R128 / ITU-R BS.1770 through libebur128) and true peak.
#pragma once

#include "records.h"

#include <ebur128.h>
#include <memory>
#include <vector>

namespace mastering {

// Gated integrated loudness in LUFS; minus infinity when it cannot be measured (silence, under 0.4 s, a
// format the library refuses). The measures here throw std::bad_alloc when memory runs out.
double integratedLoudness(const AudioBuffer& buffer);

// Integrated loudness of a signal fed in blocks of interleaved frames; the same figure as integratedLoudness
// of the whole signal. The measuring runs on a worker thread of its own, a few blocks behind the caller.
class LoudnessIntegrator {
public:
    // A channel count or rate of 0 or less measures nothing.
    LoudnessIntegrator(int channels, int sampleRate);
    ~LoudnessIntegrator();
    LoudnessIntegrator(const LoudnessIntegrator&) = delete;
    LoudnessIntegrator& operator=(const LoudnessIntegrator&) = delete;

    // Copies the frames; `interleaved` is not read after the call.
    void add(const double* interleaved, size_t frames);
    // Gated integrated loudness in LUFS of everything added; minus infinity when it cannot be measured.
    double result() const;

private:
    class Worker;
    void handOn() const;

    ebur128_state* state_ = nullptr;
    size_t channels_ = 0;
    size_t frames_ = 0;
    mutable std::vector<double> chunk_;  // frames not yet handed to the worker
    std::unique_ptr<Worker> worker_;
};

// Short-term (3 s) loudness in LUFS every hop seconds; minus infinity where unmeasurable. A hop shorter than
// one frame, negative or not finite gives one value per frame.
std::vector<double> shortTermLufs(const AudioBuffer& buffer, double hopSeconds);

// Loudness range in LU as EBU Tech 3342 defines it (3 s blocks every second, absolute gate -70 LUFS, relative
// gate -20 LU, 10th to 95th percentile); NaN when no block passes the absolute gate (silence, under 3 s).
double loudnessRange(const AudioBuffer& buffer);

// True peak in dBTP: the largest value of every channel interpolated onto a 192 kHz grid; never below -180.
double truePeakDb(const AudioBuffer& buffer);

// Streaming momentary / short-term meter fed with interleaved 32-bit frames.
class LoudnessMeter {
public:
    LoudnessMeter() = default;
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Starts over with an empty history; a channel count or rate of 0 or less leaves the meter empty.
    void prepare(int channels, int sampleRate);
    // Feeds `frames` interleaved frames of the prepared channel count; no effect when empty or unprepared.
    void addInterleaved(const float* interleaved, int frames);
    // Loudness of the last 400 ms / 3 s in LUFS, or -1e9.
    double momentary() const;
    double shortTerm() const;

    int channels = 0;
    int sampleRate = 0;

private:
    ebur128_state* state = nullptr;
};

}  // namespace mastering
