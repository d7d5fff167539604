/*
 * Scans a track for resonances, builds a tonal profile from reference files, reads profiles back,
 * and words the outcomes for the user. The scan and build jobs turn engine exceptions into result
 * fields, with a separate flag for a failed allocation. A profile travels from decoded files
 * through the engine to a JSON file, and reading checks the file and its text before parsing.
 */
#include "controller/AnalysisJobs.h"

#include "app/AudioDecoders.h"
#include "controller/ExportNames.h"
#include "controller/MasterJob.h"

#include "engine/cancel.h"
#include "engine/matching.h"
#include "engine/repair.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <exception>

namespace {

constexpr int kScanMaxPeaks = 4;
constexpr double kScanMinProminenceDb = 3.0;
constexpr double kScanMinHz = 90.0;

constexpr double kSmartBassFactorFloor = 0.15;
// A band sum this many dB above the other names the character.
constexpr double kCharacterMarginDb = 4.0;
constexpr double kTiltWordDb = 3.0;

// A band missing from the targets counts as 0 dB, so it leaves the sums in profileSummary
// unchanged.
double bandDb(const mastering::BuiltProfile& built, const char* band)
{
    for (const auto& [name, db] : built.tonalTargetsDb)
        if (name == band)
            return db;
    return 0.0;
}

}  // namespace

double listenTierFactor(double targetLufs)
{
    // Linear in the target: -14 gives 0, -10 gives 0.5 and -6 gives 1. Quieter targets go
    // negative, as nothing is clamped here.
    return (targetLufs + 14.0) * 0.125;
}

bool listenSmartBassOn(bool recommended, double tierFactor)
{
    // With listenTierFactor the limit falls at -12.8: a target of -12 gives 0.25 and passes, -13
    // gives 0.125 and does not.
    return recommended && std::clamp(tierFactor, 0.0, 1.0) > kSmartBassFactorFloor;
}

ScanOutcome runResonanceScan(const mastering::AudioBuffer& source)
{
    ScanOutcome outcome;
    try {
        for (const auto& r : mastering::detectResonances(source, kScanMaxPeaks, kScanMinProminenceDb, kScanMinHz))
            outcome.findings.push_back({ r.freqHz, r.prominenceDb, r.q });
    } catch (const std::bad_alloc& e) {
        // std::bad_alloc derives from std::exception, so its handler must come first or the
        // out-of-memory flag would stay unset. Assigning a whole new outcome also drops findings
        // gathered before the throw.
        outcome = { {}, true, e.what(), true };
    } catch (const std::exception& e) {
        outcome = { {}, true, e.what() };
    } catch (...) {
        outcome = { {}, true, "unknown error" };
    }
    return outcome;
}

ScanOutcome runResonanceScan(const HeldAudio& source)
{
    // These handlers are for toCore, since the overload called here already turns its own scan
    // errors into an outcome.
    try {
        return runResonanceScan(toCore(source));
    } catch (const std::bad_alloc& e) {
        return { {}, true, e.what(), true };
    } catch (const std::exception& e) {
        return { {}, true, e.what() };
    }
}

juce::String scanStatusText(size_t count)
{
    if (count == 0)
        return "No problem resonances. This track is clean.";
    return "Found " + juce::String(static_cast<int>(count)) + " resonance" + (count > 1 ? "s" : "")
           + ". The lit ones get tamed; click one to leave it alone.";
}

juce::String scanFailedText(const juce::String& error)
{
    return "Scan failed: " + (error.isEmpty() ? juce::String("unknown error") : error);
}

juce::String profileDialogMessage(int count)
{
    return "Name this profile (averaged across " + juce::String(count) + (count == 1 ? " reference):" : " references):");
}

juce::String profileSummary(const mastering::BuiltProfile& built)
{
    const double low = bandDb(built, "sub") + bandDb(built, "bass");
    const double high = bandDb(built, "high") + bandDb(built, "air");
    // Sub 3 and bass 2.5 against high 0 and air 1 compare 5.5 with 1 + 4, so the text is
    // "bass-forward"; a bass of 2 would give 5 and stay "balanced".
    juce::String text = low > high + kCharacterMarginDb   ? "bass-forward"
                        : high > low + kCharacterMarginDb ? "bright/airy"
                                                          : "balanced";
    // Judged apart from the band sums, so "bass-forward, bright tilt" is possible; exactly 3 dB
    // either way adds nothing.
    if (built.tiltDb < -kTiltWordDb)
        text << ", dark tilt";
    else if (built.tiltDb > kTiltWordDb)
        text << ", bright tilt";
    return text + ", width " + Zolt::decimal(built.widthOverall, 2);
}

ProfileBuildResult buildProfileFile(const std::vector<juce::File>& files, const juce::String& name,
                                    const juce::File& profilesFolder, const juce::String& created)
{
    ProfileBuildResult result;
    try {
        std::vector<mastering::AudioBuffer> buffers;
        std::vector<std::string> names;
        for (const auto& file : files) {
            mastering::checkCancel();
            mastering::AudioBuffer decoded;
            juce::String ignored;
            // An unreadable file is skipped rather than ending the job; the job fails only if no
            // file is left.
            if (!readToCore(file, decoded, ignored))
                continue;
            // Buffers and names grow together, so each name keeps the index of its track.
            buffers.push_back(toStereoCore(decoded));
            names.push_back(file.getFileNameWithoutExtension().toStdString());
        }
        if (buffers.empty())
            throw std::runtime_error("no readable reference tracks");

        auto built = mastering::buildTonalProfile(names, buffers, name.toStdString());
        // The decoded audio is not needed past this point, so it is released before the file work.
        buffers.clear();
        // The last cancel check comes before the folder or the file is touched.
        mastering::checkCancel();
        built.created = created.toStdString();

        profilesFolder.createDirectory();
        result.file = zoltx::uniqueChild(profilesFolder, zoltx::sanitizeComponent(name) + ".json");
        // An unwritable file shows up when the controller reads it back.
        result.file.replaceWithText(juce::String::fromUTF8(mastering::builtProfileToJson(built).c_str()), false, false,
                                    "\r\n");
        result.summary = profileSummary(built);
    } catch (const std::bad_alloc& e) {
        // Replacing the whole result also clears a file or summary set before the throw.
        result = { {}, {}, e.what(), true };
    } catch (const std::exception& e) {
        result = { {}, {}, e.what() };
    }
    return result;
}

ProfileRead readProfileFile(const juce::File& file)
{
    // 16 << 20 is 16777216 bytes; the "larger than 16 MB" text below has to change with it.
    constexpr int64_t kMaxProfileBytes = 16 << 20;  // a profile holds a few kilobytes
    ProfileRead read;
    // Set in advance so that a throw from the parser still leaves a reason to show.
    read.problem = "could not be read";
    try {
        juce::MemoryBlock bytes;
        juce::String error;
        if (!Zolt::detail::readRegularFile(file, kMaxProfileBytes, bytes, error)) {
            const auto reason = Zolt::detail::reasonOf(error, file.getFullPathName());
            if (reason == "not a regular file")
                read.problem = "is not a regular file";
            else
                read.problem += ": " + (reason == "too large" ? juce::String("larger than 16 MB") : reason);
            return read;
        }
        // The size is passed because the bytes need not end in a zero.
        const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
        if (const std::string why = mastering::profileTextProblem(text); !why.empty()) {
            read.problem = juce::String::fromUTF8(why.c_str());
            return read;
        }
        read.profile = mastering::profileFromJson(text);
        // Text that parses can still hold a profile the engine can't use, so success is decided
        // here and not by the parser.
        read.ok = mastering::profileUsable(read.profile);
        read.problem = read.ok ? juce::String() : juce::String("holds no spectrum the engine can apply");
    } catch (const std::exception&) {
        read.ok = false;
    }
    return read;
}
