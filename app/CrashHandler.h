// ZOLT's own crash reports: on a fatal signal the process writes "ZOLT-<UTC time>.crash" (signal and
// stack trace) into the crash-report folder, where the start-up scan finds it.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Zolt {

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGSYS, writing into
// `folder` (created here), and ends the process with SIGKILL once the report is written. The handler runs
// on an alternate signal stack: the calling thread gets one here. Returns false, installing nothing, when
// the folder cannot be made.
bool installCrashHandler(const juce::File& folder);

// The report's file name for a time in seconds since 1970: "ZOLT-20231114T221320Z.crash".
std::string crashReportName(long long unixSeconds);

}  // namespace Zolt
