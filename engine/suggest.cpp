/*
 * Turns a mix into a loudness suggestion from two figures: its crest factor and how far its low
 * end stands above the 500-1000 Hz band. Both smartLoudnessJson overloads reduce their input to a
 * crest factor and a mono mix, then hand these to suggestionJson, which gets the low end from
 * octaveBalance, adds up points and picks a tier by them. The planar overload repeats the
 * arithmetic of crestFactorDb while it builds the mono mix, so a change to one has to be made in
 * the other.
 */
#include "suggest.h"

#include "json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mastering {

namespace {

// Crest factor in dB over every sample of every channel: minus infinity for digital silence, not a number
// for no samples.
double crestFactorDb(const AudioBuffer& buffer)
{
    if (buffer.samples.empty())
        return std::numeric_limits<double>::quiet_NaN();
    double peak = 0, sum = 0;
    for (const double v : buffer.samples) {
        peak = std::max(peak, std::abs(v));
        sum += v * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(buffer.samples.size()));
    // The floor keeps silence from dividing 0 by 0. A full-scale sine has peak 1 and RMS 0.707, so
    // about 3 dB.
    return 20 * std::log10(peak / std::max(rms, 1e-9));
}

// The name goes into the JSON without escaping, so it must hold no quote or backslash.
struct Tier {
    const char* name;
    double targetLufs;
};

}  // namespace

// Averages magnitudes over the frames and then over the bins of a band before taking the
// logarithm. Using the mean per bin keeps wide bands from scoring higher by size alone: at 48 kHz
// the first band has 7 bins, the reference band 85.
std::array<double, 9> octaveBalance(const std::vector<double>& mono, int sampleRate)
{
    constexpr int kSize = 8192;
    constexpr int kBins = kSize / 2 + 1;
    constexpr size_t kHop = kSize / 2;
    constexpr size_t kLead = kSize / 2;  // zeros before (and after) the signal
    constexpr double kEdges[10] = {20, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
    constexpr int kReferenceBand = 4;

    // Frames of the signal padded with kLead zeros on both sides: floor(n / hop) + 1 of them.
    const SegmentSpectra spectra =
        sumSegmentSpectra(mono.data(), mono.size(), 1, hannWindow(kSize, HannKind::Periodic),
                          {.hop = kHop, .pad = kLead, .measure = BinMeasure::Magnitude});
    const std::vector<double>& acc = spectra.sums;
    const size_t frames = spectra.segments;

    std::array<double, 9> level;
    for (int band = 0; band < 9; ++band) {
        double sum = 0;
        size_t count = 0;
        for (int k = 0; k < kBins; ++k) {
            const double f = static_cast<double>(k) * sampleRate / kSize;
            if (f >= kEdges[band] && f < kEdges[band + 1]) {
                // The 1e-9 keeps the logarithm finite: in silence every band that has bins reads
                // -180 dB, and subtracting the reference gives 0 instead of NaN.
                sum += acc[k] / static_cast<double>(frames) + 1e-9;
                ++count;
            }
        }
        // A band wholly above half the sample rate has no bins and takes -120 dB, from which the
        // reference is still subtracted.
        level[band] = count > 0 ? 20 * std::log10(sum / static_cast<double>(count)) : -120.0;
    }
    const double reference = level[kReferenceBand];
    for (double& v : level)
        v -= reference;
    return level;
}

namespace {

// The suggestion from the crest factor of every sample and the mono mix of the channels.
std::string suggestionJson(double crest, const std::vector<double>& mono, int sampleRate)
{
    constexpr double kDenseCrestDb = 10;
    constexpr double kDynamicCrestDb = 14;
    constexpr double kBassForwardDb = 8;
    constexpr double kBassHeavyDb = 14;
    // Indexed by points. Crest and bass add at most 2 each, so the index stays within 0..4; a
    // higher score needs more entries here.
    constexpr Tier kTiers[5] = {{"low", -14.0}, {"mid", -11.0}, {"mid", -11.0}, {"high", -9.0}, {"high", -9.0}};

    const std::array<double, 9> balance = octaveBalance(mono, sampleRate);
    const double lowEnd = (balance[0] + balance[1]) / 2;

    int points = 0;
    const char* label = "already dense";
    if (crest < kDenseCrestDb) {
        points = 2;
    } else if (crest < kDynamicCrestDb) {
        points = 1;
        label = "fairly dense";
    } else if (crest >= kDynamicCrestDb) {
        label = "dynamic, keep punch";
    }
    const bool bassForward = lowEnd > kBassForwardDb;
    points += bassForward ? 1 : 0;
    // Cumulative with the line above: a low end of 9 dB adds 1 point, 15 dB adds 2. With a crest
    // of 12 dB, 9 dB makes 2 points, hence "mid" at -11 LUFS.
    points += lowEnd > kBassHeavyDb ? 1 : 0;
    const Tier& tier = kTiers[points];

    char reason[128];
    std::snprintf(reason, sizeof reason, "%.0f dB crest (%s)", crest, label);
    std::string reasonText = reason;
    if (bassForward)
        reasonText += "; bass-forward";

    std::string json = "{\"tier\":\"";
    json += tier.name;
    json += "\",\"target_lufs\":";
    appendJsonNumber(json, tier.targetLufs, 1);
    json += ",\"reason\":";
    appendJsonString(json, reasonText);
    json += '}';
    return json;
}

}  // namespace

std::string smartLoudnessJson(const AudioBuffer& buffer)
{
    return suggestionJson(crestFactorDb(buffer), monoSum(buffer), buffer.sampleRate);
}

std::string smartLoudnessJson(const FloatChannels& source)
{
    // Summed in the buffer's order, frame by frame, so that the figures equal the buffer's.
    const size_t count = source.count > 0 ? static_cast<size_t>(source.count) : 0;
    // Without channels or frames the crest stays NaN and mono empty, matching crestFactorDb on an
    // empty buffer.
    double crest = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> mono;
    if (count > 0 && source.frames > 0) {
        double peak = 0, sum = 0;
        mono.resize(source.frames);
        for (size_t f = 0; f < source.frames; ++f) {
            double frameSum = 0;
            for (size_t c = 0; c < count; ++c) {
                const double v = source.channels[c][f];
                peak = std::max(peak, std::abs(v));
                sum += v * v;
                frameSum += v;
            }
            mono[f] = frameSum / source.count;
        }
        const double rms = std::sqrt(sum / static_cast<double>(source.frames * count));
        crest = 20 * std::log10(peak / std::max(rms, 1e-9));
    }
    return suggestionJson(crest, mono, source.sampleRate);
}

}  // namespace mastering
