// Master Check: quality gates for a finished master, its safe repairs and the report as JSON.
#pragma once

#include "records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mastering {

// One gate: id ("true_peak", "loudness", "clipping", "dc", "phase", "mud", "harsh", "dynamics", "aliasing"),
// status 0 pass, 1 warn, 2 fail, the measured value in the gate's unit and a one-line detail for the user.
struct QcGate {
    std::string id;
    int32_t status = 0;
    double value = 0;
    std::string detail;
};

// The gates in check order, the largest status among them and four summary levels of the master:
// loudness in LUFS (minus infinity when unmeasurable), true peak in dBTP (NaN when the master holds samples
// that are not finite), crest factor of the channel mean in dB, left/right correlation (1 below two channels).
struct QcReport {
    std::vector<QcGate> gates;
    int32_t worst = 0;
    double lufs = 0;
    double truePeakDb = 0;
    double crestDb = 0;
    double correlation = 1;
};

// Checks a master against the settings' ceiling (dBTP) and target (LUFS): nine gates when a usable source
// (the mix the master was made from: not null, at least one channel and one whole frame) is given, seven
// without ("mud" and "harsh" compare with the source). A master holding NaN or infinite samples fails.
QcReport masterCheck(const AudioBuffer& master, const AudioBuffer* source, const MasterSettings& settings);

// Repairs in place what the report's gates ask for: DC removal per channel ("dc" warns), a second limiting
// pass at the settings' ceiling ("true_peak" fails) and a high shelf at 6 kHz ("harsh" warns or fails and
// settings.allowHarshFix). True when the master was changed; a master holding NaN or infinite samples is left
// untouched (false).
bool masterCheckFix(AudioBuffer& master, const QcReport& report, const MasterSettings& settings);

// The report as one line of JSON: worst, lufs, true_peak, crest, correlation and the gates (id, status, value,
// detail). Numbers with a point in any locale; a number that is not finite is written as null.
std::string masterCheckJson(const QcReport& report);

}  // namespace mastering
