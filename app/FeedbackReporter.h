// Crash-report scan, crash-prompt switch and the pieces of a feedback mail.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class MainComponent;

namespace Zolt {

class FeedbackReporter {
public:
    FeedbackReporter() = delete;

    // Where crash reports are written and looked for: $XDG_STATE_HOME/ZOLT/DiagnosticReports
    // (default ~/.local/state/ZOLT/DiagnosticReports).
    static juce::File crashReportFolder();

    // The negation of "crashPromptsOff" (absent: true).
    static bool crashPromptsEnabled();
    // Stores "crashPromptsOff" as the negation of `enabled` and saves at once.
    static void setCrashPromptsEnabled(bool enabled);

    // The newest "ZOLT*" report (.ips or .crash, any case) in the crash folder modified strictly
    // after `sinceMs` (milliseconds since 1970), or the empty juce::File.
    static juce::File newestCrashSince(long long sinceMs);
    // The newest such report whose name is not in `seen` (of equal times, the first listed).
    static juce::File newestCrashNotIn(const juce::StringArray& seen);

    // Four lines, each ending in "\n": version, operating system, CPU, RAM.
    static juce::String environmentBlock();
    static juce::String environmentBlock(const juce::String& osName, const juce::String& cpuVendor, int cpuCount,
                                         const juce::String& cpuModel, int ramMegabytes);

    // PRETTY_NAME of an os-release text (quotes and escapes removed); empty when it has none.
    static juce::String prettyName(const juce::String& osRelease);

    // The head of a crash report: at most 40 lines of its first 3600 characters, cut at 1200
    // characters with "\n[...truncated]". Empty when the file does not exist.
    static juce::String crashExtract(const juce::File& report);

    // "mailto:" + support address + "?subject=" + escaped subject + "&body=" + escaped body.
    static juce::String mailtoLink(const juce::String& subject, const juce::String& body);
    // Hands the prepared message to the user's mail program (xdg-email, else xdg-open). False when
    // neither could be started; when the one started fails within about 2 s (no mail program behind it),
    // `onFailure` runs later on the message thread.
    static bool sendMail(const juce::String& subject, const juce::String& body, std::function<void()> onFailure = {});

    // The store's half of the start-up check: renews "crashScanMs" and the names of the reports present,
    // and returns the report to offer (none on the first scan ever, with prompts off, or without a new
    // report).
    static juce::File scanForNewCrash();
    // The start-up check: with a controller, offers a report found by scanForNewCrash in the
    // feedback panel. Null: returns without touching the store.
    static void checkForPastCrash(MainComponent* mc);

private:
    // The "ZOLT*" .ips and .crash files of the crash folder, in the order the folder lists them.
    static juce::Array<juce::File> crashReports();
    static juce::File newestCrashWhere(const std::function<bool(const juce::File&, juce::int64)>& isNew);
};

}  // namespace Zolt
