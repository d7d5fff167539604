// The headless modes. Each takes the whole argument array (args[0] is the mode's option), prints its
// reports on standard output and returns the process's exit code: 2 for a usage error, 1 when it did not
// do its job (unreadable or invalid input, a failed write), else 0 (--check: 3 for a failing master).
#pragma once

#include "records.h"

#include <juce_core/juce_core.h>

// Production modes.
int runIconMode(const juce::StringArray& args);        // --icon [outPath] [blue]
int runAlbumMode(const juce::StringArray& args);       // --album preset tier feats wav1 wav2 ...
int runMasterMode(const juce::StringArray& args);      // --master in preset tier [outDir]
int runMetersMode(const juce::StringArray& args);      // --meters in preset tier
int runCheckMode(const juce::StringArray& args);       // --check master [source] [ceilingDbtp]
int runExportTimeMode(const juce::StringArray& args);  // --exporttime in preset [aud]

// Diagnostic modes; their reports end with 0.
int runHeadlessAb(const juce::StringArray& args);          // --abtest in preset
int runHeadlessDiff(const juce::StringArray& args);        // --difftest goldenDir
int runHeadlessApTime(const juce::StringArray& args);      // --aptime in preset [seconds]
int runHeadlessAudiophile(const juce::StringArray& args);  // --audiophile
int runHeadlessRefLib(const juce::StringArray& args);      // --reflib in preset ref

// What the meters mode reads from a fresh MeterEngine fed with the master in 512-frame blocks: the
// last history point's short-term loudness (LUFS; -120 when the history is empty) and the correlations.
// A master without channels feeds nothing.
struct MeterReadings {
    float settledShortTerm = -120;
    float correlation = 1;
    float meanCorrelation = 1;
};
MeterReadings meterReadings(const mastering::AudioBuffer& master);

// Levels in dB of the low (20-200 Hz), mid (200-2000 Hz) and high (2000-16000 Hz) bands of the
// buffer's long-term spectrum into out[0..2]; -120 each for a buffer without channels or a frame.
void bandDb(const mastering::AudioBuffer& buffer, double* out);
