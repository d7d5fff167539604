/*
 * Averages interleaved audio to mono, builds Hann windows and sums the spectra of overlapping
 * windowed segments, from which a Welch power density is scaled. The segment summing takes raw
 * interleaved samples and mixes each frame as it goes, so its callers need no mono copy first. It
 * returns unnormalised sums with a segment count, leaving the scaling to the caller. Input too
 * short for one segment gives zeros rather than an error.
 */
#include "welch.h"

#include "cancel.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace mastering {
namespace {

// The mean of one frame's channels.
inline double frameMean(const double* frame, int channels)
{
    double sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += frame[c];
    return sum / channels;
}

}  // namespace

std::vector<double> monoSum(const AudioBuffer& buffer)
{
    const int ch = buffer.channels;
    if (ch <= 0 || buffer.samples.size() < static_cast<size_t>(ch))
        return {};
    const size_t frames = buffer.frames();
    std::vector<double> mono(frames);
    for (size_t f = 0; f < frames; ++f)
        mono[f] = frameMean(buffer.samples.data() + f * ch, ch);
    return mono;
}

std::vector<double> hannWindow(int n, HannKind kind)
{
    if (n < 1)
        return {};
    // A single symmetric point would make the period 0 and divide by it below.
    if (kind == HannKind::Symmetric && n == 1)
        return {1.0};
    // Periodic leaves out the closing zero: n = 4 gives 0, 0.5, 1, 0.5, while symmetric n = 5
    // gives 0, 0.5, 1, 0.5, 0.
    const int period = kind == HannKind::Periodic ? n : n - 1;
    std::vector<double> w(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        w[k] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / period);
    return w;
}

SegmentSpectra sumSegmentSpectra(const double* x, size_t frames, int channels, const std::vector<double>& window,
                                 const SegmentScheme& scheme)
{
    const size_t n = window.size();
    const size_t bins = n / 2 + 1;
    const size_t pad = scheme.pad;
    SegmentSpectra out;
    out.sums.assign(bins, 0.0);
    // With no frames, x is never read; segments made up wholly of padding are still counted.
    if (channels < 1)
        frames = 0;
    const size_t padded = frames + 2 * pad;
    if (n == 0 || padded < n || scheme.hop == 0)
        return out;
    // Only whole segments count: 16 frames, n = 8, hop 4 give 3, and a pad of 4 on both sides
    // raises that to 5.
    out.segments = (padded - n) / scheme.hop + 1;

    const size_t ch = static_cast<size_t>(channels);
    std::vector<double> frame(n), re(bins), im(bins);
    for (size_t s = 0; s < out.segments; ++s) {
        if (s % 16 == 0)
            checkCancel();
        // Padded position p holds mix frame p - pad; this segment covers positions start .. start + n - 1, of
        // which first .. last - 1 fall inside the mix. A whole mono segment is read in place.
        const size_t start = s * scheme.hop;
        const size_t end = frames + pad;
        // With 16 frames, pad 4 and n = 8, the segment at start 0 has first = 4 and last = 8, so
        // four zeros precede four mix frames.
        const size_t last = end > start ? std::min(n, end - start) : 0;
        const size_t first = std::min(start < pad ? pad - start : 0, last);
        const double* segment = frame.data();
        double sum = 0;  // of the segment's samples
        if (ch == 1 && first == 0 && last == n) {
            segment = x + (start - pad);
            if (scheme.removeMean)
                for (size_t i = 0; i < n; ++i)
                    sum += segment[i];
        } else {
            std::fill(frame.data(), frame.data() + first, 0.0);
            for (size_t i = first; i < last; ++i) {
                frame[i] = frameMean(x + (start + i - pad) * ch, channels);
                sum += frame[i];
            }
            std::fill(frame.data() + last, frame.data() + n, 0.0);
        }
        // The divisor is n, so padding zeros count towards the mean.
        const double mean = scheme.removeMean ? sum / static_cast<double>(n) : 0.0;
        // The result always goes to the scratch frame, so x stays unmodified even when the segment
        // is read in place.
        for (size_t i = 0; i < n; ++i)
            frame[i] = (segment[i] - mean) * window[i];
        realForwardFft(frame.data(), static_cast<int>(n), re.data(), im.data());
        if (scheme.measure == BinMeasure::Power) {
            for (size_t k = 0; k < bins; ++k)
                out.sums[k] += re[k] * re[k] + im[k] * im[k];
        } else {
            for (size_t k = 0; k < bins; ++k)
                out.sums[k] += std::sqrt(re[k] * re[k] + im[k] * im[k]);
        }
    }
    return out;
}

std::vector<double> welchPsd(const double* x, size_t frames, int channels, int segmentSize, double sampleRate)
{
    const std::vector<double> window = hannWindow(segmentSize, HannKind::Periodic);
    // The negated test also catches NaN.
    if (!(sampleRate > 0))
        return std::vector<double>(window.size() / 2 + 1, 0.0);
    SegmentSpectra spectra =
        sumSegmentSpectra(x, frames, channels, window, {.hop = window.size() / 2, .removeMean = true});
    std::vector<double> psd = std::move(spectra.sums);
    // Returning here avoids dividing by a zero segment count; the sums are still all zero.
    if (spectra.segments == 0)
        return psd;
    double energy = 0;
    for (const double w : window)
        energy += w * w;
    const double scale = 1.0 / (sampleRate * energy * static_cast<double>(spectra.segments));
    const size_t nyquist = psd.size() - 1;
    // For an even segment size, the bins between DC and Nyquist are doubled to include the power
    // of their negative-frequency mirrors.
    for (size_t k = 0; k < psd.size(); ++k)
        psd[k] *= (k == 0 || k == nyquist) ? scale : 2 * scale;
    return psd;
}

}  // namespace mastering
