/*
 * Sends an impulse through eq(), keeps the magnitude of its spectrum, designs a linear-phase FIR
 * from that and convolves each channel with it in FFT blocks. The taps are designed and
 * transformed once per call, and their spectrum serves every block of every channel. Block and FFT
 * size follow from the number of taps, and the FIR's delay is taken off as the block results are
 * added into the output.
 */
#include "linear_eq.h"

#include "fft.h"
#include "resample.h"
#include "tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mastering {

namespace {

constexpr int kDesignSize = 4096;  // impulse length and FFT size of the design
constexpr int kTaps = 2047;
constexpr size_t kMinBlock = 1024;

// Smallest power of two not below n, and 1 for n = 0: 2047 gives 2048, 4094 gives 4096.
size_t nextPowerOfTwo(size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The EQ's magnitude at kDesignSize / 2 + 1 points from DC to Nyquist, turned into a linear-phase FIR.
std::vector<double> designTaps(const MasterSettings& settings, int sampleRate)
{
    AudioBuffer impulse;
    impulse.channels = 1;
    impulse.sampleRate = sampleRate;
    impulse.samples.assign(kDesignSize, 0.0);
    impulse.samples[0] = 1.0;
    const AudioBuffer response = eq(impulse, settings);

    const int bins = kDesignSize / 2 + 1;
    std::vector<double> re(bins), im(bins);
    realForwardFft(response.samples.data(), kDesignSize, re.data(), im.data());
    std::vector<double> freqs(bins), gains(bins);
    for (int k = 0; k < bins; ++k) {
        // firwin2 takes frequencies as fractions of Nyquist, running from exactly 0 to exactly 1:
        // bin 1024 of 2048 is 0.5.
        freqs[k] = static_cast<double>(k) / (bins - 1);
        gains[k] = std::hypot(re[k], im[k]);
    }
    return firwin2(kTaps, freqs, gains);
}

}  // namespace

AudioBuffer eqLinearPhase(const AudioBuffer& buffer, const MasterSettings& settings)
{
    const size_t frames = buffer.frames();
    if (buffer.channels <= 0 || frames == 0)
        return buffer;

    const std::vector<double> taps = designTaps(settings, buffer.sampleRate);
    const size_t numTaps = taps.size();
    const size_t block = std::max(nextPowerOfTwo(numTaps), kMinBlock);
    // The transform must hold the whole convolution of a block, or its end would wrap onto its
    // start: 2047 taps and a 2048-frame block make 4094 samples, so n is 4096.
    const size_t n = nextPowerOfTwo(numTaps + block - 1);
    const size_t bins = n / 2 + 1;
    const size_t delay = (numTaps - 1) / 2;
    const int fftSize = static_cast<int>(n);

    // The filter's spectrum, the same for every channel.
    std::vector<double> scratch(n, 0.0);
    std::copy(taps.begin(), taps.end(), scratch.begin());
    std::vector<double> hRe(bins), hIm(bins);
    realForwardFft(scratch.data(), fftSize, hRe.data(), hIm.data());

    AudioBuffer out = buffer;
    const size_t channels = static_cast<size_t>(buffer.channels);
    std::fill(out.samples.begin(), out.samples.begin() + static_cast<std::ptrdiff_t>(frames * channels), 0.0);
    const double* in = buffer.samples.data();
    double* dst = out.samples.data();
    const double scale = 1.0 / static_cast<double>(n);
    std::vector<double> re(bins), im(bins);

    // Overlap-add straight into the centred output: full-convolution index y maps to frame y - delay.
    for (size_t c = 0; c < channels; ++c) {
        for (size_t start = 0; start < frames; start += block) {
            const size_t count = std::min(block, frames - start);
            // The inverse transform below fills all of scratch, so it is cleared whole; the zeros
            // past count are the block's padding.
            std::fill(scratch.begin(), scratch.end(), 0.0);
            for (size_t i = 0; i < count; ++i)
                scratch[i] = in[(start + i) * channels + c];
            realForwardFft(scratch.data(), fftSize, re.data(), im.data());
            for (size_t k = 0; k < bins; ++k) {
                const double r = re[k] * hRe[k] - im[k] * hIm[k];
                const double i = re[k] * hIm[k] + im[k] * hRe[k];
                re[k] = r;
                im[k] = i;
            }
            realInverseFft(re.data(), im.data(), fftSize, scratch.data());
            // Output frames touched: start + t - delay for t in [0, n), kept inside [0, frames).
            const size_t first = start >= delay ? 0 : delay - start;
            // With 3000 frames and a delay of 1023, block 0 adds t = 1023..4022 to frames 0..2999,
            // and the block at 2048 adds t = 0..1974 to frames 1025..2999.
            const size_t last = std::min(n, frames + delay - start);
            for (size_t t = first; t < last; ++t)
                dst[(start + t - delay) * channels + c] += scratch[t] * scale;
        }
    }
    return out;
}

}  // namespace mastering
