#include "frame_stream.h"

#include "cancel.h"

#include <algorithm>
#include <utility>

namespace mastering {

void FrameQueue::dropBefore(int64_t f)
{
    // Below this many dropped samples the storage is not compacted: a queue that holds a few thousand frames and
    // drops as many at a time would otherwise move all it holds at nearly every drop.
    constexpr size_t kCompactSamples = size_t(1) << 16;
    if (f <= first_ || channels_ == 0)
        return;
    start_ += static_cast<size_t>(f - first_) * channels_;
    first_ = f;
    // Compact once the dropped part outweighs what is held.
    if (start_ >= data_.size() - start_ && start_ >= kCompactSamples) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

void runStages(const std::vector<FrameStream*>& stages, const double* x, size_t frames, size_t channels,
               size_t blockFrames, const std::function<void(const double*, size_t)>& sink)
{
    std::vector<std::vector<double>> out(stages.size());
    auto flow = [&](const double* data, size_t count, bool end) {
        for (size_t i = 0; i < stages.size(); ++i) {
            out[i].clear();
            if (count > 0)
                stages[i]->push(data, count, out[i]);
            if (end)
                stages[i]->finish(out[i]);
            data = out[i].data();
            count = out[i].size() / channels;
        }
        if (count > 0)
            sink(data, count);
    };
    for (size_t f0 = 0; f0 < frames; f0 += blockFrames) {
        checkCancel();
        flow(x + f0 * channels, std::min(blockFrames, frames - f0), false);
    }
    flow(nullptr, 0, true);
}

AudioBuffer runStream(FrameStream& stage, AudioBuffer&& x, size_t blockFrames)
{
    const size_t frames = x.frames();
    if (x.channels <= 0 || frames == 0)
        return std::move(x);
    const size_t channels = static_cast<size_t>(x.channels);
    // The stage has taken each block before its output lands there: the output never runs ahead of the input.
    double* at = x.samples.data();
    runStages({&stage}, x.samples.data(), frames, channels, blockFrames, [&](const double* data, size_t count) {
        at = std::copy(data, data + count * channels, at);
    });
    return std::move(x);
}

}  // namespace mastering
