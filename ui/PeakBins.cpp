/*
 * Mixes each frame to mono, keeps the largest magnitude per bin and scales the list by its loudest
 * bin. Channels of opposite sign cancel in the mean, so such a passage shows as quiet.
 */
#include "ui/PeakBins.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Zolt {

namespace {
// The divisor of a silent result: keeps zeros zero.
constexpr float kSilentPeak = 1e-9f;
}  // namespace

std::vector<float> peakBins(const std::vector<double>& interleaved, int channels, int bins)
{
    if (bins <= 0)
        return {};
    std::vector<float> result(static_cast<size_t>(bins), 0.0f);
    if (interleaved.empty() || channels < 1)
        return result;
    const auto width = static_cast<size_t>(channels);
    const size_t frames = interleaved.size() / width;
    if (frames == 0)
        return result;
    // Rounded down: 10 frames in 4 bins give a step of 2, and frames 8 and 9 are left out. With 3
    // frames in 8 bins the step is 1 and bins 3 to 7 stay zero.
    const size_t step = std::max<size_t>(1, frames / static_cast<size_t>(bins));
    const auto count = static_cast<float>(channels);

    for (size_t i = 0; i < result.size(); ++i) {
        const size_t start = i * step;
        if (start >= frames)
            break;
        const size_t end = std::min(start + step, frames);
        float peak = 0.0f;
        const double* frame = interleaved.data() + start * width;
        for (size_t f = start; f < end; ++f, frame += width) {
            float sum = 0.0f;
            for (size_t c = 0; c < width; ++c)
                sum += static_cast<float>(frame[c]);
            peak = std::max(peak, std::abs(sum / count));
        }
        result[i] = peak;
    }

    const float loudest = std::max(*std::max_element(result.begin(), result.end()), kSilentPeak);
    for (auto& v : result)
        v /= loudest;
    return result;
}

}  // namespace Zolt
