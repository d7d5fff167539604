/*
 * Measures a finished master, grades the measurements as pass, warn or fail gates, repairs some of
 * them in place and writes the report as JSON. masterCheck takes one scan of the samples, then
 * loudness, true peak, correlation and spectra, and hands them to small gate functions that apply
 * thresholds and word the result. masterCheckFix picks its repairs by gate id and status, so it
 * needs a report measured on the same master. It leaves that report as it was, and new figures
 * take another masterCheck.
 */
#include "check.h"

#include "cancel.h"
#include "filters.h"
#include "json_text.h"
#include "limiters.h"
#include "loudness.h"
#include "matching.h"
#include "stereo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mastering {

namespace {

// The numeric order matters: the report's worst status is found with std::max, and the gate texts
// treat any nonzero status as a problem.
constexpr int32_t kPass = 0;
constexpr int32_t kWarn = 1;
constexpr int32_t kFail = 2;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QcGate mk(const char* id, int status, double value, const std::string& detail)
{
    return QcGate{id, status, value, detail};
}

// printf's "%.<precision>f" whatever the locale: a negative value that rounds to zero keeps its sign.
std::string fixed(double value, int precision)
{
    std::string out;
    appendFixed(out, value, precision);
    return out;
}

// What one pass over the whole frames of the master finds.
struct SampleScan {
    size_t invalid = 0;      // samples that are NaN or infinite
    double sum = 0;          // of all samples
    double meanPeak = 0;     // largest |mean of a frame's channels|
    double meanSquares = 0;  // sum of the squared frame means
    size_t runs = 0;         // stretches of consecutive full-scale samples of one channel
    size_t longestRun = 0;
};

// Samples that are NaN or infinite, over all samples (a trailing partial frame included).
size_t invalidSamples(const AudioBuffer& buffer)
{
    size_t invalid = 0;
    for (const double x : buffer.samples)
        invalid += std::isfinite(x) ? 0 : 1;
    return invalid;
}

// The sum takes in every stored sample, even those after the last whole frame, while the peak, the
// squares and the runs come from whole frames only.
SampleScan scanSamples(const AudioBuffer& master)
{
    // About -0.004 dB relative to 1.0, so a sample need not reach 1.0 exactly to count as full
    // scale.
    constexpr double kFullScale = 0.9995;

    SampleScan scan;
    scan.invalid = invalidSamples(master);
    for (const double x : master.samples)
        scan.sum += x;

    const size_t channels = master.channels > 0 ? static_cast<size_t>(master.channels) : 0;
    const size_t frames = master.frames();
    // Samples are interleaved, so neighbours in a flat top lie a whole frame apart; each channel
    // carries its own running length from frame to frame.
    std::vector<size_t> run(channels, 0);
    for (size_t f = 0; f < frames; ++f) {
        const double* frame = master.samples.data() + f * channels;
        double s = 0;
        for (size_t c = 0; c < channels; ++c) {
            const double x = frame[c];
            s += x;
            if (std::fabs(x) >= kFullScale) {
                // A run is counted at its first sample and measured as it grows, so one that lasts
                // to the end of the buffer needs no closing step. In one channel, 1.0, 1.0, 0.2,
                // 1.0 gives two runs with a longest of 2.
                if (run[c]++ == 0)
                    ++scan.runs;
                scan.longestRun = std::max(scan.longestRun, run[c]);
            } else {
                run[c] = 0;
            }
        }
        // Peak and power are taken from the mean of the channels, so content that cancels between
        // left and right adds to neither.
        const double m = s / static_cast<double>(channels);
        scan.meanPeak = std::max(scan.meanPeak, std::fabs(m));
        scan.meanSquares += m * m;
    }
    return scan;
}

// Peak over RMS in dB, both from the frame means. The two floors keep silence finite: 1e-12 over
// the root of 1e-20 is 0.01, so a silent master reads -40 dB.
double crestOf(const SampleScan& scan, size_t frames)
{
    const double ms = scan.meanSquares / static_cast<double>(std::max<size_t>(frames, 1));
    return 20 * std::log10(std::max(scan.meanPeak, 1e-12) / std::sqrt(std::max(ms, 1e-20)));
}

// Level in dB of the band f1..f2 Hz of an avgSpectrum measured at sampleRate: the mean squared bin from
// trunc(f1 x 4096 / fs) to trunc(f2 x 4096 / fs), both included and clamped to the spectrum; an empty band
// has power 0.
double bandLevel(const std::vector<double>& spectrum, int sampleRate, double f1, double f2)
{
    constexpr double kAnalysisSize = 4096;
    // Converting before subtracting makes an empty spectrum give -1 instead of a wrapped size_t;
    // hi then falls below lo and the band counts as empty.
    const double lastBin = static_cast<double>(spectrum.size()) - 1;
    // At 44100 Hz the band 200 to 500 Hz runs from bin 18 (18.6 truncated) to bin 46 (46.4
    // truncated), which is 29 bins.
    const double lo = std::max(std::trunc(f1 * kAnalysisSize / sampleRate), 0.0);
    const double hi = std::min(lastBin, std::trunc(f2 * kAnalysisSize / sampleRate));
    double power = 0;
    if (lo <= hi) {
        const size_t first = static_cast<size_t>(lo);
        const size_t last = static_cast<size_t>(hi);
        // Relative to the band's largest bin, so that bands of equal bins (silence at the spectrum's floor)
        // get exactly equal levels whatever their widths.
        double largest = 0;
        for (size_t k = first; k <= last; ++k)
            largest = std::max(largest, std::fabs(spectrum[k]));
        // An all-zero band skips the division by its largest bin and keeps power 0.
        if (largest > 0) {
            for (size_t k = first; k <= last; ++k)
                power += (spectrum[k] / largest) * (spectrum[k] / largest);
            power = power / static_cast<double>(last - first + 1) * largest * largest;
        }
    }
    // The floor turns zero power into -200 dB, so differences between bands stay finite.
    return 10 * std::log10(std::max(power, 1e-20));
}

std::string invalidSamplesText(size_t invalid)
{
    return "the master holds " + std::to_string(invalid) + " invalid samples (NaN or infinite)";
}

// With a ceiling of -1, a peak of -0.85 is 0.15 over and fails, -1.02 is within 0.05 below and
// warns, and -1.2 passes. An overshoot of up to 0.1 dB is still only a warning.
QcGate truePeakGate(const QcReport& report, const SampleScan& scan, double ceiling)
{
    // Must come before the comparisons: the true peak is NaN in this case, every comparison with
    // it is false, and the gate would pass.
    if (scan.invalid > 0)
        return mk("true_peak", kFail, report.truePeakDb, "True peak unknown: " + invalidSamplesText(scan.invalid));
    const double d = report.truePeakDb - ceiling;
    const int status = d > 0.1 ? kFail : d > -0.05 ? kWarn : kPass;
    const char* verdict = status == kFail   ? " -> EXCEEDS ceiling"
                          : status == kWarn ? " -> right at the ceiling"
                                            : " -> safe";
    return mk("true_peak", status, report.truePeakDb,
              "True peak " + fixed(report.truePeakDb, 2) + " dBTP vs ceiling " + fixed(ceiling, 2) + verdict);
}

QcGate loudnessGate(double lufs, double target)
{
    // On the distance test below, an infinite reading would fail and a NaN would pass; both become
    // a warning here.
    if (!std::isfinite(lufs))
        return mk("loudness", kWarn, lufs, "Loudness could not be measured (near-silent/too short)");
    const double off = lufs - target;
    // Too loud and too quiet count alike: for a target of -14, a reading of -13.2 is 0.8 off and
    // warns, and -15.5 is 1.5 off and fails.
    const double distance = std::fabs(off);
    const int status = distance > 1.0 ? kFail : distance > 0.7 ? kWarn : kPass;
    return mk("loudness", status, lufs,
              "Integrated " + fixed(lufs, 2) + " LUFS vs target " + fixed(target, 2) + " (" + fixed(off, 1) + " off)");
}

QcGate clippingGate(const SampleScan& scan)
{
    const double longest = static_cast<double>(scan.longestRun);
    if (scan.invalid > 0)
        return mk("clipping", kFail, longest, "Invalid samples: " + invalidSamplesText(scan.invalid));
    // Three full-scale samples in a row in one channel are enough to fail. Shorter runs only warn,
    // however many there are, and the gate's value is the longest run in every case.
    if (scan.longestRun >= 3)
        return mk("clipping", kFail, longest,
                  "Hard clipping: flat-top run of " + std::to_string(scan.longestRun) + " samples");
    if (scan.runs > 0)
        return mk("clipping", kWarn, longest,
                  "A few full-scale samples (" + std::to_string(scan.runs) + ") -- inter-sample overs");
    return mk("clipping", kPass, longest, "No clipping");
}

QcGate dcGate(const AudioBuffer& master, const SampleScan& scan)
{
    constexpr double kMaxOffset = 0.003;
    // One mean over all channels together, whereas removeDc measures and corrects each channel by
    // itself. The lower bound of 1 on the count avoids dividing zero by zero for an empty buffer.
    const double mean = scan.sum / static_cast<double>(std::max<size_t>(master.samples.size(), 1));
    const int status = std::fabs(mean) > kMaxOffset ? kWarn : kPass;
    return mk("dc", status, mean, "DC offset " + fixed(mean, 5) + (status ? " -> removable" : " -> negligible"));
}

QcGate phaseGate(double correlation)
{
    const int status = correlation < 0 ? kWarn : kPass;
    return mk("phase", status, correlation,
              "L/R correlation " + fixed(correlation, 3) +
                  (status ? " -> possible phase cancellation" : " -> mono-safe"));
}

// Compares the balance of low-mids to mids in the master with the same balance in the source. A
// plain gain change moves both bands equally and cancels out: a master at +4 dB and a source at +2
// dB give 2, a warning. Each spectrum is read with its own rate, so the two rates may differ.
QcGate mudGate(const std::vector<double>& master, int masterRate, const std::vector<double>& source, int sourceRate)
{
    const double v = (bandLevel(master, masterRate, 200, 500) - bandLevel(master, masterRate, 500, 2000)) -
                     (bandLevel(source, sourceRate, 200, 500) - bandLevel(source, sourceRate, 500, 2000));
    const int status = v > 2.5 ? kFail : v > 1.5 ? kWarn : kPass;
    return mk("mud", status, v,
              "Master added " + fixed(v, 1) + " dB of low-mid (200-500Hz) vs source" +
                  (status ? " -> muddier" : " -> clean"));
}

// Takes the mids as the reference for two higher bands, again relative to the source, and grades
// only the band that grew more; a tie goes to sibilance. The value also sets the depth of the cut
// in masterCheckFix.
QcGate harshGate(const std::vector<double>& master, int masterRate, const std::vector<double>& source,
                 int sourceRate)
{
    const double masterMids = bandLevel(master, masterRate, 500, 2000);
    const double sourceMids = bandLevel(source, sourceRate, 500, 2000);
    const double presence = (bandLevel(master, masterRate, 2000, 5000) - masterMids) -
                            (bandLevel(source, sourceRate, 2000, 5000) - sourceMids);
    const double sibilance = (bandLevel(master, masterRate, 5000, 10000) - masterMids) -
                             (bandLevel(source, sourceRate, 5000, 10000) - sourceMids);
    const bool sibilant = sibilance >= presence;
    const double v = sibilant ? sibilance : presence;
    const int status = v > 4.0 ? kFail : v > 2.5 ? kWarn : kPass;
    return mk("harsh", status, v,
              "Master added " + fixed(v, 1) + " dB of " + (sibilant ? "sibilance (5-10kHz)" : "presence (2-5kHz)") +
                  " vs source" + (status ? " -> harsh highs (ease Shimmer / de-harsh)" : " -> clean"));
}

QcGate dynamicsGate(double crest)
{
    const int status = crest < 5 ? kWarn : kPass;
    return mk("dynamics", status, crest,
              "Crest " + fixed(crest, 1) + " dB" + (status ? " -> heavily compressed" : " -> healthy for a loud master"));
}

QcGate aliasingGate(const std::vector<double>& master, int sampleRate)
{
    // Stays below half the sample rate and at most 21 kHz: 44100 Hz gives 21000 and not 21168. At
    // 32000 Hz the edge is 15360, under the band's 19000 Hz start, so the band is empty and reads
    // -200 dB.
    const double topEdge = std::min(0.48 * sampleRate, 21000.0);
    const double v = bandLevel(master, sampleRate, 19000, topEdge) - bandLevel(master, sampleRate, 8000, 16000);
    const int status = v > -3 ? kWarn : kPass;
    return mk("aliasing", status, v,
              "Top-octave vs air " + fixed(v, 1) + " dB" + (status ? " -> possible aliasing/harshness" : " -> clean"));
}

// Subtracts each channel's own mean; true when some channel had an offset above 1e-9.
bool removeDc(AudioBuffer& master)
{
    constexpr double kNegligibleOffset = 1e-9;
    const size_t channels = master.channels > 0 ? static_cast<size_t>(master.channels) : 0;
    const size_t frames = master.frames();
    bool changed = false;
    for (size_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (size_t f = 0; f < frames; ++f)
            sum += master.samples[f * channels + c];
        const double mean = sum / static_cast<double>(std::max<size_t>(frames, 1));
        // Smaller offsets are left alone, so the return value does not report a change for mere
        // rounding residue.
        if (std::fabs(mean) > kNegligibleOffset) {
            for (size_t f = 0; f < frames; ++f)
                master.samples[f * channels + c] -= mean;
            changed = true;
        }
    }
    return changed;
}

}  // namespace

QcReport masterCheck(const AudioBuffer& master, const AudioBuffer* source, const MasterSettings& settings)
{
    // Each measure reads the whole master; a cancel request is looked at between them.
    const SampleScan scan = scanSamples(master);

    QcReport report;
    checkCancel();
    report.lufs = integratedLoudness(master);
    checkCancel();
    // The true peak skips NaN: a master with invalid samples has no true peak to trust.
    report.truePeakDb = scan.invalid > 0 ? kNaN : truePeakDb(master);
    checkCancel();
    // With fewer than two channels there is no pair to compare; 1.0 lets the phase gate pass.
    report.correlation = master.channels < 2 ? 1.0 : stereoCorrelation(master);
    report.crestDb = crestOf(scan, master.frames());
    checkCancel();

    const std::vector<double> masterSpectrum = avgSpectrum(master);
    // Without a usable source the mud and harsh gates are left out, not passed, so the list has
    // seven entries instead of nine. Look gates up by id, not by position.
    const bool usableSource = source && source->channels >= 1 && source->frames() >= 1;

    // The order of these calls is also the order in which masterCheckFix makes its repairs and the
    // JSON lists the gates.
    report.gates.push_back(truePeakGate(report, scan, settings.ceilingDbtp));
    report.gates.push_back(loudnessGate(report.lufs, settings.targetLufs));
    report.gates.push_back(clippingGate(scan));
    report.gates.push_back(dcGate(master, scan));
    report.gates.push_back(phaseGate(report.correlation));
    if (usableSource) {
        const std::vector<double> sourceSpectrum = avgSpectrum(*source);
        report.gates.push_back(mudGate(masterSpectrum, master.sampleRate, sourceSpectrum, source->sampleRate));
        report.gates.push_back(harshGate(masterSpectrum, master.sampleRate, sourceSpectrum, source->sampleRate));
    }
    report.gates.push_back(dynamicsGate(report.crestDb));
    report.gates.push_back(aliasingGate(masterSpectrum, master.sampleRate));

    for (const QcGate& gate : report.gates)
        report.worst = std::max(report.worst, gate.status);
    return report;
}

// Returns true when a repair was applied. Only the dc, true_peak and harsh gates have one; the
// others are passed over whatever their status.
bool masterCheckFix(AudioBuffer& master, const QcReport& report, const MasterSettings& settings)
{
    constexpr double kLimiterReleaseMs = 3;
    constexpr double kLimiterCharacter = 0;
    constexpr int kTruePeakOversample = 4;
    constexpr double kHarshShelfHz = 6000;
    constexpr double kHarshShelfQ = 0.7;
    constexpr double kHarshAllowanceDb = 1.5;
    constexpr double kMaxHarshCutDb = 3.5;
    constexpr double kMinHarshCutDb = 0.1;

    // No repair can make invalid samples valid; such a master must not come back as repaired.
    if (invalidSamples(master) > 0)
        return false;

    bool changed = false;
    for (const QcGate& gate : report.gates) {
        if (gate.id == "dc" && gate.status > kPass) {
            // removeDc stands first in the expression so that it still runs when an earlier repair
            // has already set changed.
            changed = removeDc(master) || changed;
        } else if (gate.id == "true_peak" && gate.status == kFail) {
            // Runs on a fail only: a peak that merely warns as being right at the ceiling leaves
            // the audio unlimited.
            master = limit(std::move(master), settings.ceilingDbtp, kLimiterReleaseMs, kLimiterCharacter,
                           kTruePeakOversample);
            changed = true;
        } else if (gate.id == "harsh" && gate.status > kPass && settings.allowHarshFix) {
            // Cuts only the part above the allowance: a value of 4.2 gives 2.7 dB, and 6.0 would
            // give 4.5 but is held to 3.5. Since masterCheck flags this gate above 2.5, its
            // reports lead to cuts of more than 1 dB.
            const double cut = std::clamp(gate.value - kHarshAllowanceDb, 0.0, kMaxHarshCutDb);
            if (cut > kMinHarshCutDb) {
                applyBiquad(master, designBiquad(HighShelf, master.sampleRate, kHarshShelfHz, -cut, kHarshShelfQ));
                changed = true;
            }
        }
    }
    return changed;
}

// Rounding happens only in this text: two decimals for levels, three for correlation, four for
// gate values. masterCheckFix works from the unrounded values in the report.
std::string masterCheckJson(const QcReport& report)
{
    std::string out = "{\"worst\":" + std::to_string(report.worst);
    out += ",\"lufs\":";
    appendJsonNumber(out, report.lufs, 2);
    out += ",\"true_peak\":";
    appendJsonNumber(out, report.truePeakDb, 2);
    out += ",\"crest\":";
    appendJsonNumber(out, report.crestDb, 2);
    out += ",\"correlation\":";
    appendJsonNumber(out, report.correlation, 3);
    out += ",\"gates\":[";
    for (size_t i = 0; i < report.gates.size(); ++i) {
        const QcGate& gate = report.gates[i];
        // The comma goes before every gate but the first, so a report without gates still yields a
        // valid empty array.
        out += i ? ",{\"id\":" : "{\"id\":";
        appendJsonString(out, gate.id);
        out += ",\"status\":" + std::to_string(gate.status);
        out += ",\"value\":";
        appendJsonNumber(out, gate.value, 4);
        out += ",\"detail\":";
        appendJsonString(out, gate.detail);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace mastering
