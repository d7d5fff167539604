/*
 * Turns the played audio into loudness history, goniometer points, mid samples and a stereo
 * correlation that a window can poll. prepare resets the state, then pushAudio feeds each block to
 * the loudness meter and walks it once more, frame by frame, for the rings and the correlation
 * sums. Each ring has a running count of entries ever written, and the slot is that count modulo
 * the ring size. The writer publishes the counts after the entries, and the copy methods start
 * from those counts to find the newest ones. Nothing but the counts marks entries as valid, so
 * resetting them empties the rings.
 */
#include "controller/MeterEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kDefaultRate = 44100.0;
constexpr double kHistorySeconds = 0.05;       // one history point every 50 ms
constexpr double kCorrelationSeconds = 0.3;    // time constant of the correlation sums
constexpr double kCorrelationFloor = 1e-12;
constexpr int kGoniometerEvery = 4;            // one goniometer point per four frames
constexpr float kSilentLufs = -120.0f;
// Frames interleaved for the loudness meter at a time; longer blocks go in several pieces.
constexpr int kChunkFrames = 4096;

// Copies the newest min(written, max, size) entries of a ring into out, oldest first.
template <typename T>
int copyNewest(const T* ring, int size, const std::atomic<int64_t>& write, T* out, int max)
{
    // A null target or a max below 1 copies nothing, which also keeps count from going negative.
    if (out == nullptr || max < 1)
        return 0;
    // The acquire pairs with the writer's release store, so the entries behind this count are
    // visible.
    const int64_t written = write.load(std::memory_order_acquire);
    const int count = static_cast<int>(std::min<int64_t>({ written, max, size }));
    // With 1300 written into a ring of 1200 and max 1200, first is 100: slots 100 to 1199 are
    // copied, then 0 to 99.
    const int64_t first = written - count;
    for (int k = 0; k < count; ++k)
        out[k] = ring[(first + k) % size];
    return count;
}

}  // namespace

// The buffer's size uses channels, which the class declares earlier and therefore has already
// initialised to 2.
MeterEngine::MeterEngine()
    : interleaved(static_cast<size_t>(channels) * kChunkFrames)
{
    std::fill(std::begin(history), std::end(history), LoudPoint { kSilentLufs, kSilentLufs });
}

void MeterEngine::prepare(int channelCount, double rate)
{
    channels = std::max(1, channelCount);
    // A rate that is zero, negative, infinite or not a number would spoil the decay and the
    // history step, so the default replaces it.
    sampleRate = rate > 0.0 && std::isfinite(rate) ? rate : kDefaultRate;
    loudness.prepare(channels, static_cast<int>(std::min(sampleRate, static_cast<double>(INT_MAX))));
    interleaved.assign(static_cast<size_t>(channels) * kChunkFrames, 0.0f);

    // At 44100 Hz this is 2205 frames per point.
    historyStep = sampleRate * kHistorySeconds;
    historyCounter = 0;
    goniometerCounter = 0;
    sumLR = sumLL = sumRR = 0.0;
    correlationSum = 0.0;
    correlationBlocks = 0;

    historyWrite.store(0);
    goniometerWrite.store(0);
    midWrite.store(0);
    correlation.store(1.0f);
    meanCorrelation.store(1.0f);
}

void MeterEngine::pushAudio(const float* const* channelData, int numChannels, int numSamples)
{
    if (channelData == nullptr || numChannels < 1 || numSamples < 1)
        return;
    const float* left = channelData[0];
    // A mono block serves as both sides, so its correlation tends to 1 once there is signal.
    const float* right = numChannels >= 2 ? channelData[1] : left;

    // The whole block reaches the loudness meter before the history points below read it.
    for (int start = 0; start < numSamples; start += kChunkFrames) {
        const int frames = std::min(kChunkFrames, numSamples - start);
        for (int j = 0; j < channels; ++j) {
            // The block may have fewer channels than prepare was told; its last channel then fills
            // the rest, and surplus channels are skipped.
            const float* in = channelData[std::min(j, numChannels - 1)] + start;
            float* dest = interleaved.data() + j;
            for (int i = 0; i < frames; ++i)
                dest[static_cast<size_t>(i) * channels] = in[i];
        }
        loudness.addInterleaved(interleaved.data(), frames);
    }

    // Per-frame factor of the leaky sums: after 0.3 s, 13230 frames at 44100 Hz, an old
    // contribution has shrunk to about 37 percent.
    const double decay = std::exp(-1.0 / (sampleRate * kCorrelationSeconds));
    const int step = static_cast<int>(std::min(historyStep, static_cast<double>(INT_MAX)));
    // Relaxed loads are enough here because this thread is the only one that advances the counts.
    const int64_t midStart = midWrite.load(std::memory_order_relaxed);
    int64_t gonioCount = goniometerWrite.load(std::memory_order_relaxed);
    int64_t historyCount = historyWrite.load(std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i) {
        const double l = left[i];
        const double r = right[i];
        sumLR = sumLR * decay + l * r;
        sumLL = sumLL * decay + l * l;
        sumRR = sumRR * decay + r * r;
        mid[(midStart + i) % kMidSize] = static_cast<float>((l + r) * 0.5);

        // The counter lives across blocks, so the spacing of four frames holds whatever the block
        // size.
        if (goniometerCounter >= kGoniometerEvery - 1) {
            goniometerCounter = 0;
            goniometer[gonioCount % kGoniometerSize] = { left[i], right[i] };
            ++gonioCount;
        } else {
            ++goniometerCounter;
        }

        if (historyCounter + 1 >= step) {
            historyCounter = 0;
            // The loudness meter has already taken the whole block, so points that fall within one
            // block carry the same values: 4410 frames at 44100 Hz yield two equal points.
            history[historyCount % kHistorySize] = { static_cast<float>(loudness.momentary()),
                                                     static_cast<float>(loudness.shortTerm()) };
            ++historyCount;
        } else {
            ++historyCounter;
        }
    }

    // Entries first, counts after: a reader that sees a count finds its entries written.
    midWrite.store(midStart + numSamples, std::memory_order_release);
    goniometerWrite.store(gonioCount, std::memory_order_release);
    historyWrite.store(historyCount, std::memory_order_release);

    // Equal sides give 1, opposite ones -1, and a single silent side 0. The floor keeps silence
    // from dividing by zero, so silence reads 0, unlike the 1 that prepare sets.
    const double blockCorrelation = sumLR / std::sqrt(std::max(kCorrelationFloor, sumLL * sumRR));
    correlation.store(static_cast<float>(blockCorrelation));
    // Each block weighs the same in the mean, however many frames it has.
    correlationSum += blockCorrelation;
    ++correlationBlocks;
    meanCorrelation.store(static_cast<float>(correlationSum / static_cast<double>(correlationBlocks)));
}

int MeterEngine::historyCopy(LoudPoint* out, int max) const
{
    return copyNewest(history, kHistorySize, historyWrite, out, max);
}

int MeterEngine::goniometerCopy(StereoPt* out, int max) const
{
    return copyNewest(goniometer, kGoniometerSize, goniometerWrite, out, max);
}

int MeterEngine::spectrumCopy(float* out, int n) const
{
    // The samples fill the front of out and zeros follow, so early after prepare the signal is at
    // the start, not the end.
    const int count = copyNewest(mid, kMidSize, midWrite, out, n);
    if (out != nullptr)
        std::fill(out + count, out + std::max(count, n), 0.0f);
    return count;
}
