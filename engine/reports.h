// Reports on a mix before mastering, returned as compact JSON texts.
#pragma once

#include "records.h"

#include <string>

namespace mastering {

// The mix report: loudness (LUFS), true peak (dBTP), crest, stereo image, DC offset and clipped samples, the
// octave balance, up to three narrow resonances, findings with a score out of 100, how six playback platforms
// would normalise the mix, the short-term loudness series and a 96-band display spectrum, as one line of JSON.
// Numbers with a point in any locale; a number that is not finite is written as null. Any buffer gives a report.
std::string mixReportJson(const AudioBuffer& buffer);

namespace detail {

// The report's "streaming_validation" object for a measured loudness (LUFS) and true peak (dBTP).
std::string streamingValidationJson(double lufs, double truePeakDb);

}  // namespace detail

}  // namespace mastering
