/*
 * Turns audio into window-weighted spectra summed over overlapping segments. sumSegmentSpectra
 * does the shared work: it cuts the signal into frames, transforms each and adds up the bins,
 * leaving any scaling to its caller. welchPsd is such a caller, pairing it with a periodic Hann
 * window and normalising the sums to a density. The functions keep no state between calls.
 */
#include "spectrum.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace mastering {

std::vector<double> monoSum(const AudioBuffer& buffer)
{
    const int ch = buffer.channels;
    if (ch <= 0 || buffer.samples.size() < static_cast<size_t>(ch))
        return {};
    const size_t frames = buffer.frames();
    std::vector<double> mono(frames);
    const double* s = buffer.samples.data();
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (int c = 0; c < ch; ++c)
            sum += s[f * ch + c];
        // Dividing by the channel count makes this the mean, so identical channels keep their
        // level.
        mono[f] = sum / ch;
    }
    return mono;
}

std::vector<double> hannWindow(int n, HannKind kind)
{
    if (n < 1)
        return {};
    // A symmetric window of one point has period 0, and 0 / 0 below would give NaN.
    if (kind == HannKind::Symmetric && n == 1)
        return {1.0};
    // Periodic with n = 4 gives 0, 0.5, 1, 0.5; symmetric with n = 5 gives the same values and a
    // closing 0.
    const int period = kind == HannKind::Periodic ? n : n - 1;
    std::vector<double> w(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        w[k] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / period);
    return w;
}

SegmentSpectra sumSegmentSpectra(const std::vector<double>& x, const std::vector<double>& window,
                                 const SegmentScheme& scheme)
{
    const size_t n = window.size();
    const size_t bins = n / 2 + 1;
    const size_t pad = scheme.pad;
    SegmentSpectra out;
    out.sums.assign(bins, 0.0);
    const size_t padded = x.size() + 2 * pad;
    if (n == 0 || padded < n || scheme.hop == 0)
        return out;
    // Only whole segments count: 1000 samples with no padding, n = 256 and hop = 128 give 744 /
    // 128 + 1 = 6, and the last 104 samples are not read.
    out.segments = (padded - n) / scheme.hop + 1;

    std::vector<double> frame(n), re(bins), im(bins);
    for (size_t s = 0; s < out.segments; ++s) {
        // Padded position p holds x[p - pad]; this segment covers positions start .. start + n - 1, of which
        // first .. last - 1 fall inside the signal.
        const size_t start = s * scheme.hop;
        const size_t end = x.size() + pad;
        const size_t last = end > start ? std::min(n, end - start) : 0;
        // Capping at last keeps the three ranges in order when the padding is longer than the
        // window and a segment holds no signal at all.
        const size_t first = std::min(start < pad ? pad - start : 0, last);
        std::fill(frame.data(), frame.data() + first, 0.0);
        if (first < last)
            std::copy(x.data() + (start + first - pad), x.data() + (start + last - pad), frame.data() + first);
        std::fill(frame.data() + last, frame.data() + n, 0.0);
        if (scheme.removeMean) {
            // The mean is taken over the whole frame, padding zeros included, and removed before
            // windowing so that a constant offset does not leak into the low bins.
            double mean = 0;
            for (size_t i = 0; i < n; ++i)
                mean += frame[i];
            mean /= static_cast<double>(n);
            for (size_t i = 0; i < n; ++i)
                frame[i] = (frame[i] - mean) * window[i];
        } else {
            for (size_t i = 0; i < n; ++i)
                frame[i] *= window[i];
        }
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

std::vector<double> welchPsd(const std::vector<double>& x, int segmentSize, double sampleRate)
{
    const std::vector<double> window = hannWindow(segmentSize, HannKind::Periodic);
    if (!(sampleRate > 0))
        return std::vector<double>(window.size() / 2 + 1, 0.0);
    SegmentSpectra spectra = sumSegmentSpectra(x, window, {.hop = window.size() / 2, .removeMean = true});
    std::vector<double> psd = std::move(spectra.sums);
    // A segment size of 1 ends here too, since its hop of 0 yields no segments; the window energy
    // below is therefore never zero.
    if (spectra.segments == 0)
        return psd;
    double energy = 0;
    for (const double w : window)
        energy += w * w;
    const double scale = 1 / (energy * sampleRate * static_cast<double>(spectra.segments));
    const size_t nyquist = psd.size() - 1;
    // The spectrum is one-sided, so inner bins are doubled to include their negative-frequency
    // twins; DC and Nyquist have none.
    for (size_t k = 0; k < psd.size(); ++k)
        psd[k] *= (k == 0 || k == nyquist) ? scale : 2 * scale;
    return psd;
}

}  // namespace mastering
