/*
 * Finds crash reports in the user's state folder, decides at start-up whether one should be
 * offered, and builds the text and the link of a feedback mail. checkForPastCrash drives the scan:
 * scanForNewCrash reads the previous scan's time and file names from the settings store,
 * overwrites both with the present ones, then picks a report by name or, without stored names, by
 * time. Both picks run through newestCrashWhere over the list from crashReports. The mail
 * functions work on their arguments and leave the store alone.
 */
#include "app/FeedbackReporter.h"

#include "app/Desktop.h"
#include "app/Settings.h"
#include "BuildSettings.h"
#include "controller/MainComponent.h"

#include <sys/stat.h>

namespace Zolt {

namespace {

constexpr int kExtractReadChars = 3600;
constexpr int kExtractMaxLines = 40;
constexpr int kExtractMaxChars = 1200;
constexpr const char* kTruncatedMarker = "\n[...truncated]";

// Modification time with millisecond precision (juce::File rounds it to seconds on Linux).
juce::int64 modifiedMs(const juce::File& file)
{
    struct stat info {};
    // A report that vanishes between the listing and this call gets time 0 and so ranks as the
    // oldest.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    // 5 s and 250000000 ns give 5250.
    return static_cast<juce::int64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

juce::String readOsRelease()
{
    // The first path that exists decides, so a file in /etc overrides the one in /usr/lib.
    for (const char* path : { "/etc/os-release", "/usr/lib/os-release" }) {
        const juce::File file(path);
        if (file.existsAsFile())
            return file.loadFileAsString();
    }
    return {};
}

}  // namespace

juce::File FeedbackReporter::crashReportFolder()
{
    const auto state = juce::SystemStats::getEnvironmentVariable("XDG_STATE_HOME", {});
    // An unset, empty or relative XDG_STATE_HOME falls back to the default folder, as a relative
    // one would depend on the working folder.
    const auto base = juce::File::isAbsolutePath(state)
                          ? juce::File(state)
                          : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/state");
    return base.getChildFile("ZOLT").getChildFile("DiagnosticReports");
}

bool FeedbackReporter::crashPromptsEnabled()
{
    return !storedFlag(keys::crashPromptsOff);
}

void FeedbackReporter::setCrashPromptsEnabled(bool enabled)
{
    storeFlag(keys::crashPromptsOff, !enabled);
}

juce::File FeedbackReporter::newestCrashSince(long long sinceMs)
{
    return newestCrashWhere([sinceMs](const juce::File&, juce::int64 modified) { return modified > sinceMs; });
}

juce::File FeedbackReporter::newestCrashNotIn(const juce::StringArray& seen)
{
    // The lambda can hold the list by reference because newestCrashWhere has finished with it
    // before this call returns.
    return newestCrashWhere([&seen](const juce::File& file, juce::int64) { return !seen.contains(file.getFileName()); });
}

juce::File FeedbackReporter::newestCrashWhere(const std::function<bool(const juce::File&, juce::int64)>& isNew)
{
    juce::File best;
    juce::int64 bestModified = 0;
    for (const auto& file : crashReports()) {
        const auto modified = modifiedMs(file);
        // The test for an empty best lets the first match in even when its time is 0. The strict
        // comparison then keeps the earlier of two equal times: 10, 30, 30 yields the second file.
        if (isNew(file, modified) && (best == juce::File() || modified > bestModified)) {
            best = file;
            bestModified = modified;
        }
    }
    return best;
}

juce::Array<juce::File> FeedbackReporter::crashReports()
{
    juce::Array<juce::File> reports;
    const auto folder = crashReportFolder();
    // A folder that does not exist yet simply means no reports.
    if (!folder.isDirectory())
        return reports;
    // The false keeps the search out of subfolders.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "ZOLT*", juce::File::findFiles)) {
        const auto extension = entry.getFile().getFileExtension().toLowerCase();
        if (extension == ".ips" || extension == ".crash")
            reports.add(entry.getFile());
    }
    return reports;
}

juce::String FeedbackReporter::environmentBlock()
{
    auto os = prettyName(readOsRelease());
    // Covers both a system without an os-release file and a file without a usable PRETTY_NAME.
    if (os.isEmpty())
        os = juce::SystemStats::getOperatingSystemName();
    return environmentBlock(os, juce::SystemStats::getCpuVendor(), juce::SystemStats::getNumCpus(),
                            juce::SystemStats::getCpuModel(), juce::SystemStats::getMemorySizeInMegabytes());
}

juce::String FeedbackReporter::environmentBlock(const juce::String& osName, const juce::String& cpuVendor,
                                                int cpuCount, const juce::String& cpuModel, int ramMegabytes)
{
    juce::String block;
    block << "ZOLT " << build::version << "\n";
    block << "Linux " << osName << "\n";
    block << "CPU " << cpuVendor << " / " << cpuCount << " cores";
    if (cpuModel.isNotEmpty())
        block << " / " << cpuModel;
    block << "\n";
    block << "RAM " << ramMegabytes << " MB\n";
    return block;
}

juce::String FeedbackReporter::prettyName(const juce::String& osRelease)
{
    juce::StringArray lines;
    lines.addLines(osRelease);
    // The first PRETTY_NAME line decides, even when its value is empty; later ones are not looked
    // at.
    for (const auto& line : lines) {
        const auto trimmed = line.trim();
        if (!trimmed.startsWith("PRETTY_NAME="))
            continue;
        const auto value = trimmed.fromFirstOccurrenceOf("=", false, false);
        if (value.isEmpty())
            return {};
        const auto quote = value[0];
        if (quote != '"' && quote != '\'')
            return value;
        // A quoted value ends at its closing quote; inside double quotes a backslash escapes the next character.
        juce::String result;
        // Starts after the opening quote. "Foo \"9\"" in double quotes yields Foo "9", and a value
        // without a closing quote runs to the end of the line.
        for (auto p = value.getCharPointer() + 1; !p.isEmpty(); ++p) {
            auto c = *p;
            if (c == static_cast<juce::juce_wchar>(quote))
                break;
            // The look-ahead keeps the pointer from stepping onto the terminator, after which the
            // loop's ++p would leave the string; a backslash at the very end is therefore kept as
            // it is.
            if (c == '\\' && quote == '"' && !(p + 1).isEmpty())
                c = *++p;
            result << juce::String::charToString(c);
        }
        return result;
    }
    return {};
}

juce::String FeedbackReporter::crashExtract(const juce::File& report)
{
    if (!report.existsAsFile())
        return {};

    juce::StringArray lines;
    // Cutting before the split bounds the work on a long report; the last line may be a partial
    // one.
    lines.addLines(report.loadFileAsString().substring(0, kExtractReadChars));

    juce::String result;
    for (int i = 0; i < std::min(lines.size(), kExtractMaxLines); ++i) {
        result << lines[i] << "\n";
        // One long line can overshoot the limit, so the exact cut happens after the loop.
        if (result.length() > kExtractMaxChars)
            break;
    }
    // The marker comes on top of the 1200 characters, giving 1215 at most. Text that ends through
    // the line limit alone carries no marker.
    if (result.length() > kExtractMaxChars)
        result = result.substring(0, kExtractMaxChars) + kTruncatedMarker;
    return result;
}

juce::String FeedbackReporter::mailtoLink(const juce::String& subject, const juce::String& body)
{
    // Escaping turns "&" and line breaks inside the text into percent codes, so that they cannot
    // end the subject or the body early.
    return juce::String("mailto:") + build::supportEmail + "?subject=" + juce::URL::addEscapeChars(subject, false, true)
           + "&body=" + juce::URL::addEscapeChars(body, false, true);
}

bool FeedbackReporter::sendMail(const juce::String& subject, const juce::String& body, std::function<void()> onFailure)
{
    const auto link = mailtoLink(subject, body);
    // The second program is tried only when the first cannot be started at all. A program that
    // starts and then fails reports through onFailure instead.
    return startDetached({ "xdg-email", link }, onFailure) || openInDesktop(link, onFailure);
}

juce::File FeedbackReporter::scanForNewCrash()
{
    // File times come from the kernel's coarse clock and can lag the scan time by a few ms, so a report
    // is new when its name was not in the folder at the last scan; the time decides only for a store
    // written before the names were kept.
    const auto now = juce::Time::currentTimeMillis();
    // The old time and names have to be read before the two store calls below replace them.
    const auto last = storedCrashScanMs();
    const auto seen = storedCrashScanSeen();
    juce::StringArray present;
    for (const auto& report : crashReports())
        present.add(report.getFileName());
    // Renewed even with prompts off, so that switching them on later does not bring up crashes
    // from the time in between.
    storeCrashScanMs(now);
    storeCrashScanSeen(present);
    // A stored time of 0 stands for no earlier scan: the reports already present become known
    // without being offered.
    if (last == 0 || storedFlag(keys::crashPromptsOff))
        return {};
    return seen ? newestCrashNotIn(*seen) : newestCrashSince(last);
}

void FeedbackReporter::checkForPastCrash(MainComponent* mc)
{
    // Leaving before the scan keeps a waiting report new, since scanning would mark it as seen
    // without anyone having been shown it.
    if (mc == nullptr)
        return;
    const auto report = scanForNewCrash();
    if (report != juce::File())
        mc->openFeedback(true, report);
}

}  // namespace Zolt
