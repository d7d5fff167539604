/*
 * Finds narrow peaks in a buffer's long-term spectrum and lowers them with dynamic cuts. Detection
 * turns a Welch power spectrum into decibels, subtracts a smoothed curve and searches the residual
 * for maxima. Both repair entry points copy their input, detect once on the copy and then run it
 * through one cut per chosen resonance, strongest first. Later cuts therefore process the output
 * of earlier ones, while their frequencies and depths still come from the unrepaired signal.
 */
#include "repair.h"

#include "dynamics.h"
#include "savgol.h"
#include "welch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace mastering {
namespace {

// Bins are sampleRate / 8192 apart, 5.38 Hz at 44100. The smoothing window and the peak distance
// are counted in bins, so changing this changes both in Hz.
constexpr int kSegment = 8192;
constexpr int kBins = kSegment / 2 + 1;

// Local maxima of x (plateaus give their middle), left to right.
std::vector<size_t> localMaxima(const std::vector<double>& x)
{
    std::vector<size_t> peaks;
    const size_t n = x.size();
    // End points have one neighbour and are never peaks; returning here also keeps n - 1 from
    // wrapping around for an empty x.
    if (n < 3)
        return peaks;
    size_t i = 1;
    while (i < n - 1) {
        if (x[i] > x[i - 1]) {
            size_t a = i + 1;
            while (a < n - 1 && x[a] == x[i])
                ++a;
            if (x[a] < x[i]) {
                // a is one past the plateau: 0 2 2 2 1 gives i = 1, a = 4 and index 2. An even
                // plateau takes the left of its two middle points.
                peaks.push_back((i + a - 1) / 2);
                i = a + 1;
                continue;
            }
        }
        ++i;
    }
    return peaks;
}

// Keeps the highest peaks at least `distance` positions apart; among equal heights the rightmost wins.
std::vector<size_t> thinByDistance(const std::vector<size_t>& peaks, const std::vector<double>& x, size_t distance)
{
    const size_t n = peaks.size();
    if (n < 2)
        return peaks;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    // Ascending and stable, so the loop below, reading from the back, meets the highest peak first
    // and the rightmost of equals.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return x[peaks[a]] < x[peaks[b]]; });

    std::vector<char> keep(n, 1);
    for (size_t o = n; o-- > 0;) {
        const size_t j = order[o];
        // A dropped peak drops no others. With distance 15 and heights 9, 6, 5 at 100, 110, 120,
        // the first removes the second, and the third stays because it is 20 away from the first.
        if (!keep[j])
            continue;
        for (size_t k = j; k-- > 0 && peaks[j] - peaks[k] < distance;)
            keep[k] = 0;
        for (size_t k = j + 1; k < n && peaks[k] - peaks[j] < distance; ++k)
            keep[k] = 0;
    }
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i)
        if (keep[i])
            kept.push_back(peaks[i]);
    return kept;
}

void repairOne(AudioBuffer& working, const Resonance& r, double intensity, std::vector<RepairAction>* actions)
{
    constexpr double kCutPerDb = 0.6;
    constexpr double kMinCutDb = 1;
    constexpr double kMaxCutDb = 5;

    const double bandwidth = r.freqHz / r.q;
    DeboomParams p;
    p.centreHz = r.freqHz;
    p.q = r.q;
    // q is at least 1, so the bandwidth never exceeds the centre frequency; at q = 1 the
    // difference is 0 and the 20 Hz floor applies.
    p.detectorLowHz = std::max(20.0, r.freqHz - bandwidth);
    p.detectorHighHz = std::min(r.freqHz + bandwidth, working.sampleRate / 2.0 - 1);
    p.amount = 1.0;
    p.attackMs = 10;
    p.releaseMs = 120;
    p.percentile = 80;
    // A 4 dB resonance at intensity 0.5 gets 2.4 * 0.5 = 1.2 dB. Intensity multiplies after the
    // clamp, so the result can leave the 1..5 range, and 0 gives a limit of 0.
    p.maxCutDb = std::clamp(kCutPerDb * r.prominenceDb, kMinCutDb, kMaxCutDb) * intensity;
    p.blockSize = 128;
    working = deboom(std::move(working), p, nullptr);
    if (actions)
        actions->push_back({r.freqHz, r.prominenceDb, r.q, p.maxCutDb});
}

}  // namespace

namespace detail {

std::vector<Resonance> resonancesFromResidual(const std::vector<double>& residualDb, double sampleRate,
                                              int maxCount, double minProminenceDb, double minHz)
{
    constexpr double kLowestHz = 150;
    constexpr double kHighestHz = 12000;
    constexpr size_t kMinDistanceBins = 15;
    constexpr double kEdgeDropDb = 3;
    constexpr double kMinQ = 1;
    constexpr double kMaxQ = 8;

    std::vector<Resonance> out;
    const size_t bins = residualDb.size();
    // Rejecting maxCount below 1 here keeps the casts to size_t at the end from turning a negative
    // count into a huge one.
    if (maxCount < 1 || bins < 2)
        return out;
    auto freq = [&](size_t k) { return static_cast<double>(k) * sampleRate / kSegment; };

    // Search band: lo < f < 12000, strictly.
    const double lo = std::max(minHz, kLowestHz);
    size_t first = 0;
    while (first < bins && !(freq(first) > lo))
        ++first;
    size_t end = first;
    while (end < bins && freq(end) < kHighestHz)
        ++end;
    if (first >= end)
        return out;
    const std::vector<double> x(residualDb.begin() + static_cast<ptrdiff_t>(first),
                                residualDb.begin() + static_cast<ptrdiff_t>(end));

    std::vector<size_t> peaks;
    for (size_t p : localMaxima(x))
        if (x[p] >= minProminenceDb)
            peaks.push_back(p);
    peaks = thinByDistance(peaks, x, kMinDistanceBins);

    for (size_t p : peaks) {
        // p counts from the start of the search band. The edges are sought in the whole residual,
        // so a wide peak may extend beyond that band.
        const size_t b = p + first;
        Resonance r;
        r.freqHz = freq(b);
        r.prominenceDb = residualDb[b];
        const double cut = r.prominenceDb - kEdgeDropDb;
        size_t left = 0;
        for (size_t j = b; j >= 1; --j)
            if (residualDb[j] <= cut) {
                left = j;
                break;
            }
        size_t right = bins - 1;
        for (size_t j = b; j + 1 < bins; ++j)
            if (residualDb[j] <= cut) {
                right = j;
                break;
            }
        const double width = std::max(freq(1) - freq(0), freq(right) - freq(left));
        // At 44100 Hz a peak at bin 186 (1001.3 Hz) with edges 40 bins apart (215.3 Hz) gets q
        // 4.65; edges 10 bins apart would give 18.6, held at 8.
        r.q = std::clamp(r.freqHz / width, kMinQ, kMaxQ);
        out.push_back(r);
    }

    // Sorting before trimming keeps the strongest; equal prominences stay in frequency order, so
    // the lower one survives the trim.
    std::stable_sort(out.begin(), out.end(),
                     [](const Resonance& a, const Resonance& b) { return a.prominenceDb > b.prominenceDb; });
    if (out.size() > static_cast<size_t>(maxCount))
        out.resize(static_cast<size_t>(maxCount));
    return out;
}

}  // namespace detail

std::vector<Resonance> detectResonances(const AudioBuffer& input, int maxCount, double minProminenceDb,
                                        double minHz)
{
    return detectResonances(input.samples.data(), input.frames(), input.channels, input.sampleRate, maxCount,
                            minProminenceDb, minHz);
}

std::vector<Resonance> detectResonances(const double* samples, size_t frames, int channels, int sampleRate,
                                        int maxCount, double minProminenceDb, double minHz)
{
    // About 544 Hz wide at 44100: the smoothed curve follows broad tonal shape, and peaks much
    // narrower than this stand out of it.
    constexpr int kSmoothBins = 101;
    constexpr double kPowerFloor = 1e-12;

    if (maxCount < 1 || channels < 1 || frames < static_cast<size_t>(kSegment))
        return {};
    const std::vector<double> psd = welchPsd(samples, frames, channels, kSegment, sampleRate);
    std::vector<double> levelDb(kBins);
    // The floor keeps the logarithm finite for empty bins, which read -120 dB.
    for (int k = 0; k < kBins; ++k)
        levelDb[k] = 10 * std::log10(psd[k] + kPowerFloor);
    const std::vector<double> smooth = savgolCubic(levelDb, kSmoothBins);
    std::vector<double> residual(kBins);
    for (int k = 0; k < kBins; ++k)
        residual[k] = levelDb[k] - smooth[k];
    return detail::resonancesFromResidual(residual, sampleRate, maxCount, minProminenceDb, minHz);
}

AudioBuffer autoDynamics(const AudioBuffer& input, double intensity, std::vector<RepairAction>* actions)
{
    if (actions)
        actions->clear();
    AudioBuffer working = input;
    const auto found = detectResonances(working, kRepairMaxCount, kRepairMinProminenceDb, kRepairMinHz);
    for (const Resonance& r : found)
        repairOne(working, r, intensity, actions);
    return working;
}

AudioBuffer autoRepairSelected(const AudioBuffer& input, double intensity, const std::vector<double>& selectedHz,
                               std::vector<RepairAction>* actions)
{
    // Tolerates rounding of a reported frequency: 1001.29 Hz is matched by 1001 but not by 1000.
    constexpr double kMatchHz = 1.0;

    if (actions)
        actions->clear();
    AudioBuffer working = input;
    const auto found = detectResonances(working, kRepairMaxCount, kRepairMinProminenceDb, kRepairMinHz);
    if (found.empty() || selectedHz.empty())
        return working;
    // Looping over the found resonances means a frequency listed twice still causes one repair,
    // and one that matches no detected resonance is ignored.
    for (const Resonance& r : found) {
        const bool selected = std::any_of(selectedHz.begin(), selectedHz.end(),
                                          [&](double hz) { return std::fabs(hz - r.freqHz) < kMatchHz; });
        if (selected)
            repairOne(working, r, intensity, actions);
    }
    return working;
}

}  // namespace mastering
