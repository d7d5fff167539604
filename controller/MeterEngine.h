// The live meters behind the meter window: loudness history, goniometer points, a mid-signal
// ring for the spectrum and the stereo correlation. One thread writes (pushAudio), others read
// (the copies and the two correlations) without locks.
#pragma once

#include "engine/loudness.h"

#include <atomic>
#include <cstdint>
#include <vector>

class MeterEngine {
public:
    // One history point: momentary and short-term loudness in LUFS.
    struct LoudPoint {
        float momentary;
        float shortTerm;
    };
    // One goniometer point: a left and a right sample.
    struct StereoPt {
        float left;
        float right;
    };

    static constexpr int kHistorySize = 1200;     // one minute at one point per 50 ms
    static constexpr int kGoniometerSize = 2048;
    static constexpr int kMidSize = 8192;

    MeterEngine();
    MeterEngine(const MeterEngine&) = delete;
    MeterEngine& operator=(const MeterEngine&) = delete;

    // Starts over for `channels` (at least 1) at `rate` Hz (44100 when 0 or less): empty rings,
    // correlations 1. Call only while no thread is in pushAudio.
    void prepare(int channels, double rate);
    // Feeds one block of `numSamples` frames from `numChannels` channel pointers. Nothing when
    // either count is below 1. Allocates nothing.
    void pushAudio(const float* const* channelData, int numChannels, int numSamples);

    // Each copy writes the newest entries into `out`, oldest first, and returns how many:
    // min(written since prepare, max, ring size).
    int historyCopy(LoudPoint* out, int max) const;
    int goniometerCopy(StereoPt* out, int max) const;
    // As above for the mid samples; the rest of out, up to n, is zeroed.
    int spectrumCopy(float* out, int n) const;

    // Correlation of left and right (0.3 s smoothing) after the last block, -1..1.
    std::atomic<float> correlation { 1.0f };
    // Mean of all block correlations since prepare.
    std::atomic<float> meanCorrelation { 1.0f };
    // The rate given to prepare (message thread).
    double sampleRateHz() const { return sampleRate; }
    // Frames fed since prepare: grows with every block.
    int64_t framesWritten() const { return midWrite.load(std::memory_order_acquire); }
    // How much louder than what the meters read the device gets it (the player's A/B trim and
    // monitor gain; 0 while muted). Written by the player on the message thread.
    std::atomic<float> playbackGain { 1.0f };

private:
    mastering::LoudnessMeter loudness;
    double sampleRate = 44100.0;
    int channels = 2;
    // One chunk of a block, interleaved for the loudness meter; sized in prepare.
    std::vector<float> interleaved;

    LoudPoint history[kHistorySize];
    std::atomic<int64_t> historyWrite { 0 };
    double historyStep = 2205.0;
    int historyCounter = 0;

    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0;
    double correlationSum = 0.0;
    int64_t correlationBlocks = 0;

    StereoPt goniometer[kGoniometerSize] = {};
    std::atomic<int64_t> goniometerWrite { 0 };
    int goniometerCounter = 0;

    float mid[kMidSize] = {};
    std::atomic<int64_t> midWrite { 0 };
};
