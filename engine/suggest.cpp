#include "suggest.h"

#include "fft.h"
#include "json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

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
    return 20 * std::log10(peak / std::max(rms, 1e-9));
}

struct Tier {
    const char* name;
    double targetLufs;
};

}  // namespace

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
        mono[f] = sum / ch;
    }
    return mono;
}

std::array<double, 9> octaveBalance(const std::vector<double>& mono, int sampleRate)
{
    constexpr int kSize = 8192;
    constexpr int kBins = kSize / 2 + 1;
    constexpr size_t kHop = kSize / 2;
    constexpr size_t kLead = kSize / 2;  // zeros before (and after) the signal
    constexpr double kEdges[10] = {20, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
    constexpr int kReferenceBand = 4;

    std::vector<double> window(kSize), frame(kSize), re(kBins), im(kBins), acc(kBins, 0.0);
    for (int j = 0; j < kSize; ++j)
        window[j] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / kSize);

    // Frames of the signal padded with kLead zeros on both sides: floor(n / hop) + 1 of them.
    const size_t n = mono.size();
    const size_t frames = n / kHop + 1;
    for (size_t i = 0; i < frames; ++i) {
        // Padded position p holds signal sample p - kLead; this frame covers positions start .. start + size - 1,
        // and start <= n, so the signal ends inside or after it.
        const size_t start = i * kHop;
        const size_t first = start < kLead ? kLead - start : 0;
        const size_t last = std::min<size_t>(kSize, n + kLead - start);
        std::fill(frame.begin(), frame.end(), 0.0);
        for (size_t j = first; j < last; ++j)
            frame[j] = mono[start + j - kLead] * window[j];
        realForwardFft(frame.data(), kSize, re.data(), im.data());
        for (int k = 0; k < kBins; ++k)
            acc[k] += std::sqrt(re[k] * re[k] + im[k] * im[k]);
    }

    std::array<double, 9> level;
    for (int band = 0; band < 9; ++band) {
        double sum = 0;
        size_t count = 0;
        for (int k = 0; k < kBins; ++k) {
            const double f = static_cast<double>(k) * sampleRate / kSize;
            if (f >= kEdges[band] && f < kEdges[band + 1]) {
                sum += acc[k] / static_cast<double>(frames) + 1e-9;
                ++count;
            }
        }
        level[band] = count > 0 ? 20 * std::log10(sum / static_cast<double>(count)) : -120.0;
    }
    const double reference = level[kReferenceBand];
    for (double& v : level)
        v -= reference;
    return level;
}

std::string smartLoudnessJson(const AudioBuffer& buffer)
{
    constexpr double kDenseCrestDb = 10;
    constexpr double kDynamicCrestDb = 14;
    constexpr double kBassForwardDb = 8;
    constexpr double kBassHeavyDb = 14;
    constexpr Tier kTiers[5] = {{"low", -14.0}, {"mid", -11.0}, {"mid", -11.0}, {"high", -9.0}, {"high", -9.0}};

    const double crest = crestFactorDb(buffer);
    const std::array<double, 9> balance = octaveBalance(monoSum(buffer), buffer.sampleRate);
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

}  // namespace mastering
