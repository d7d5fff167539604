// The export folder, preferences, names and tags, and the export jobs: the single export of the
// previewed master and the deliverables export of the master and its destination versions.
#include "controller/MainComponent.h"

#include "app/Desktop.h"
#include "app/Settings.h"
#include "controller/ExportNames.h"
#include "controller/JobMemory.h"
#include "controller/SideBySide.h"
#include "controller/StagedFile.h"
#include "engine/cancel.h"
#include "engine/targets.h"
#include "ui/Views.h"
#include "ui/ZoltShell.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

constexpr double kDestinationBaseLufs = -14.0;
constexpr double kAutoDynamicsIntensity = 1.5;

using zoltx::ExportCanceled;

juce::File exportPrefsFile()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZOLT");
    folder.createDirectory();
    return folder.getChildFile("export_prefs.json");
}

zoltx::Format formatOf(int index)
{
    return static_cast<zoltx::Format>(juce::jlimit(0, zoltx::kFormatCount - 1, index));
}

// "streaming" -> "Streaming".
juce::String labelOf(const std::string& lowerName)
{
    const auto name = juce::String::fromUTF8(lowerName.c_str());
    return name.substring(0, 1).toUpperCase() + name.substring(1);
}

// Why the files cannot be written where they go, or empty when they can: their folder must take
// new files, and no folder may stand where a file goes.
juce::String targetsBlocked(const std::vector<juce::File>& targets)
{
    for (const auto& target : targets) {
        const auto folder = target.getParentDirectory();
        const auto problem = zoltx::folderProblem(folder);
        if (problem.isNotEmpty())
            return "cannot write to " + folder.getFullPathName() + ": " + problem;
        if (const auto standing = MainComponent::standingInPlaceOf(target); standing.isNotEmpty())
            return standing;
    }
    return {};
}

// Ends an export that wrote nothing: "Export failed: " and the reason, in the failure colour; the
// results list is emptied, as it holds only what the last run wrote.
void failJob(MainComponent& mc, const juce::String& message)
{
    mc.exportResults.clear();
    mc.jobFailed = message.isNotEmpty();
    mc.finishJob(message.isEmpty() ? juce::String() : "Export failed: " + message, false);
}

// Shows an export as running, or fails it at once when one of its targets cannot be written.
bool beginExport(MainComponent& mc, const std::vector<juce::File>& targets)
{
    const auto blocked = targetsBlocked(targets);
    if (blocked.isNotEmpty()) {
        mc.gotoView(2);
        failJob(mc, blocked);
        return false;
    }
    mc.statusText.clear();
    mc.setBusy(true, "Exporting...");
    mc.progressKnown = true;
    return true;
}

// The next free numbered name beside `destination` (a name without its extension) for `format`.
juce::File numberedBeside(const juce::File& destination, zoltx::Format format)
{
    return zoltx::uniqueChild(destination.getParentDirectory(),
                              destination.getFileName() + "." + zoltx::extFor(format))
        .withFileExtension({});
}

// What a deliverables or destination export takes with it to the worker.
struct TargetsJob {
    bool writeMaster = false;
    SharedAudio master;
    double masterLufs = 0, masterTruePeakDb = 0;
    std::vector<std::string> names;
    SharedAudio source;
    MainComponent::RenderSnapshot snapshot;
    std::shared_ptr<const mastering::Profile> profile;  // null: no profile loaded
    double profileStrength = 1.0;
    zoltx::Format format = zoltx::WAV;
    juce::String quality;
    juce::File folder;
    juce::String song, tag, version;
    zoltx::Meta meta;
    bool numbered = false;  // destination files take the next free name instead of replacing
    // A file kept beside another master: its version ("Master" for the master) and the name it takes instead.
    std::map<juce::String, juce::File> keptBeside;
    // Per result label, the master its file holds; remembered once it is written.
    std::map<juce::String, MainComponent::ExportIdentity> identities;
    int filesAtOnce = 1;  // files written side by side
};

struct TargetsOutcome {
    std::vector<MainComponent::TargetResult> results;
    juce::File lastWritten;
    juce::String error;
    int total = 0;
    bool canceled = false;
    bool outOfMemory = false;  // an allocation failed: nothing is written
};

// The result row of a written file: what the file holds.
MainComponent::TargetResult resultOf(const juce::String& label, const juce::File& file, const zoltx::Figures& figures)
{
    return { label, file.getFullPathName(), figures.lufs, figures.truePeakDb, figures.lossLu, figures.encodes };
}

// `work` with any exception it throws after the cancel request (the engine's "canceled" among them)
// turned into the export's cancel.
template <class Work>
auto cancelAware(Work&& work)
{
    return [&work] {
        try {
            work();
        } catch (const std::exception&) {
            if (mastering::stopRequested())
                throw ExportCanceled {};
            throw;
        }
    };
}

// The deliverables worker. Files are written under temporary names and moved into place when the
// run ends; a cancel deletes them, so the previous export survives.
TargetsOutcome runTargets(TargetsJob job, juce::Component::SafePointer<MainComponent> safe,
                          const std::atomic<bool>* cancel)
{
    TargetsOutcome out;
    zoltx::ExportRun run;
    juce::StringArray failed;
    const int count = static_cast<int>(job.names.size()) + (job.writeMaster ? 1 : 0);
    out.total = count;
    // Each file's write, into a run of its own: one at a time, or side by side while the next version renders.
    // Their outcomes are taken in the order the files were started.
    struct Written {
        juce::String label;
        zoltx::ExportRun run;
        juce::File file;
        zoltx::Figures figures;
        juce::String error;
    };
    std::vector<std::unique_ptr<Written>> written;
    std::mutex ending;  // held while a file's end is posted, so that the ends arrive in order
    int done = 0;
    const auto fileStarts = [&](const juce::String& label, int index) {
        juce::MessageManager::callAsync([safe, label, index, count] {
            if (safe != nullptr)
                safe->setExportProgress(label, index, count);
        });
    };
    const auto fileEnds = [&] {
        const std::lock_guard<std::mutex> hold(ending);
        ++done;
        juce::MessageManager::callAsync([safe, done = done, count] {
            if (safe == nullptr)
                return;
            safe->setProgress(static_cast<double>(done) / count);
            safe->noteUnitDone(done, count);
        });
    };
    const auto destinationFor = [&](const juce::String& version) {
        if (const auto kept = job.keptBeside.find(version); kept != job.keptBeside.end())
            return kept->second;
        const auto stem = zoltx::exportStem(job.song, job.tag, version);
        if (!job.numbered)
            return job.folder.getChildFile(stem);
        return zoltx::uniqueChild(job.folder, stem + "." + zoltx::extFor(job.format)).withFileExtension({});
    };
    zoltx::SideBySide writers(job.filesAtOnce);  // declared after all the writers use, so that they end before it goes
    const auto startWrite = [&](const juce::String& label, mastering::AudioBuffer audio, const juce::File& destination,
                                const zoltx::Figures& figures) {
        auto& w = *written.emplace_back(std::make_unique<Written>());
        w.label = label;
        w.figures = figures;
        writers.start([&job, &w, &fileEnds, audio = std::move(audio), destination] {
            w.file = w.run.write(audio, destination, job.format, job.quality, job.meta, w.error, &w.figures);
            fileEnds();
        });
    };
    // Once the master failed or a write threw (memory ran out, the job was canceled), nothing more is started.
    const auto stopStarting = [&] {
        for (size_t k = 0; k < written.size(); ++k)
            if (writers.ended(k) && (writers.thrown(k) || (job.writeMaster && k == 0 && written[k]->file == juce::File())))
                return true;
        return false;
    };
    const auto writeFiles = [&] {
        if (job.writeMaster) {
            fileStarts("Master", 1);
            auto master = toCore(*job.master);
            job.master.reset();  // the versions render without it in memory
            startWrite("Master", std::move(master), destinationFor(job.version),
                       { job.masterLufs, job.masterTruePeakDb });
        }
        if (job.names.empty())
            return;
        // Each version renders in a widened copy of the source of its own; only the pre-passes' result, made
        // once, is kept for every version.
        const bool prePasses = !job.snapshot.repairFreqs.empty() || job.snapshot.tameBoom;
        const auto prepared = prePasses ? MainComponent::applyPrePasses(toCore(*job.source), job.snapshot)
                                        : mastering::AudioBuffer();
        const auto base = MainComponent::buildSettings(job.snapshot, kDestinationBaseLufs);
        const auto versionOf = [&](auto&& input, const std::string& name) {
            return mastering::exportTargets(std::forward<decltype(input)>(input), base, { name }, job.profile.get(),
                                            job.profileStrength, false, kAutoDynamicsIntensity, true);
        };
        int index = job.writeMaster ? 1 : 0;
        for (const auto& name : job.names) {
            ++index;
            writers.waitForRoom();
            if (cancel->load())
                throw ExportCanceled {};
            if (stopStarting())
                return;
            const auto label = labelOf(name);
            fileStarts(label, index);
            auto versions = prePasses ? versionOf(prepared, name) : versionOf(toCore(*job.source), name);
            if (versions.empty()) {
                fileEnds();
                continue;
            }
            auto& v = versions.front();
            startWrite(label, std::move(v.audio), destinationFor(label), { v.integratedLufs, v.truePeakDb });
        }
    };
    // Every file written whole is kept, also when starting more ended early (a version that would not render):
    // the master first, without which nothing is.
    const auto writeAll = [&] {
        std::exception_ptr stoppedEarly;
        try {
            writeFiles();
        } catch (...) {
            stoppedEarly = std::current_exception();
        }
        writers.wait();
        for (size_t k = 0; k < written.size(); ++k)
            if (const auto thrown = writers.thrown(k))
                std::rethrow_exception(thrown);
        if (job.writeMaster && !written.empty() && written.front()->file == juce::File())
            throw std::runtime_error(("master: " + written.front()->error).toStdString());
        for (const auto& w : written) {
            if (w->file != juce::File()) {
                out.results.push_back(resultOf(w->label, w->file, w->figures));
                run.adopt(w->run);
            } else if (mastering::stopRequested()) {
                throw ExportCanceled {};
            } else {
                failed.add(w->label + " (" + (w->error.isEmpty() ? juce::String("write failed") : w->error) + ")");
            }
        }
        if (stoppedEarly)
            std::rethrow_exception(stoppedEarly);
    };
    const auto work = cancelAware(writeAll);
    const auto memoryAware = [&] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            out.outOfMemory = true;
            throw;
        }
    };
    if (!zoltx::runExportWork(run, out, memoryAware))
        return out;
    if (out.outOfMemory) {
        run.discard();
        out.results.clear();
        return out;
    }
    // The master goes into place first; when it cannot, nothing else does.
    const auto unmoved = run.commit(job.writeMaster);
    if (job.writeMaster && !unmoved.empty() && !out.results.empty() && out.results.front().label == "Master"
        && unmoved.front().file.getFullPathName() == out.results.front().path) {
        out.error = "master: could not replace " + unmoved.front().file.getFileName() + ": " + unmoved.front().reason;
        out.results.clear();
        return out;
    }
    failed.addArray(MainComponent::takeUnmoved(out.results, unmoved, job.writeMaster));
    if (!out.results.empty())
        out.lastWritten = juce::File(out.results.back().path);
    if (!failed.isEmpty()) {
        const auto note = "could not write " + failed.joinIntoString(", ");
        out.error = zoltx::withNote(out.error, note);
    }
    return out;
}

// Starts `job` on the worker; its completion ends the job on the message thread.
void startTargets(MainComponent& mc, TargetsJob job)
{
    ExportShape shape { job.format, job.writeMaster, static_cast<int>(job.names.size()),
                        !job.snapshot.repairFreqs.empty() || job.snapshot.tameBoom };
    const auto frames = job.source->frames();
    const int channels = job.source->numChannels();
    shape.filesAtOnce = exportFilesAtOnce(frames, channels, shape, freeMemoryBytes(), zoltx::usableCores());
    if (mc.refuseForMemory("export", mc.trackName(), exportJobBytes(frames, channels, shape)))
        return;
    job.filesAtOnce = shape.filesAtOnce;
    mc.exportFilesAtOnce = shape.filesAtOnce;
    juce::Component::SafePointer<MainComponent> safe(&mc);
    const auto* cancel = &mc.cancelRequested;
    const bool started = mc.startWorker([job = std::move(job), safe, cancel, name = mc.trackName()]() mutable {
        auto identities = job.identities;
        auto out = std::make_shared<TargetsOutcome>(runTargets(std::move(job), safe, cancel));
        juce::MessageManager::callAsync([safe, out, name, identities = std::move(identities)] {
            if (safe == nullptr)
                return;
            if (out->canceled) {
                safe->exportResults.clear();
                safe->jobFailed = false;
                safe->finishJob("Canceled", false);
            } else if (out->outOfMemory) {
                safe->ranOutOfMemory("export", name);
            } else if (out->results.empty()) {
                failJob(*safe, out->error.isEmpty() ? juce::String("Export produced no files.") : out->error);
            } else {
                for (const auto& result : out->results)
                    if (const auto it = identities.find(result.label); it != identities.end())
                        safe->noteWritten(juce::File(result.path), it->second);
                safe->applyTargetsDone(std::move(out->results), out->lastWritten, out->error, out->total);
            }
        });
    });
    if (!started)
        failJob(mc, "could not start the export");
}

// The loaded track's name as exported files carry it.
juce::String exportSong(const MainComponent& mc)
{
    return zoltx::sanitizeSong(mc.currentFile.getFileNameWithoutExtension());
}

// The previewed master's report: its own, not an album master's that came after it.
const MainComponent::ReportInfo& masterReport(const MainComponent& mc)
{
    return mc.previewReport.valid ? mc.previewReport : mc.report;
}

// The version part of the master's file name: its tier, "Master" when there is none.
juce::String masterVersion(const MainComponent& mc)
{
    const auto& tier = masterReport(mc).tier;
    return tier.isEmpty() ? juce::String("Master") : zoltx::sanitizeSong(tier);
}

// What every destination export copies: the names, the source, the deck, the profile, the folder.
TargetsJob destinationsJob(MainComponent& mc, const juce::StringArray& destinations)
{
    TargetsJob job;
    for (const auto& d : destinations)
        job.names.push_back(d.toLowerCase().toStdString());
    job.source = mc.sourceAudio;
    job.snapshot = mc.captureRenderSnapshot();
    if (mc.profileActive)
        job.profile = std::make_shared<const mastering::Profile>(mc.profile);
    job.profileStrength = job.snapshot.profileStrength;
    job.folder = mc.ensureExportDir();
    job.song = exportSong(mc);
    return job;
}

// Opens the folder dialog `title` at the export folder; `chosen` gets the folder picked, when it is one.
void chooseFolder(MainComponent& mc, const juce::String& title,
                  std::function<void(MainComponent&, const juce::File&)> chosen)
{
    mc.chooser = std::make_unique<juce::FileChooser>(title, mc.exportDir);
    juce::Component::SafePointer<MainComponent> safe(&mc);
    mc.chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                            [safe, chosen = std::move(chosen)](const juce::FileChooser& fc) {
                                const auto folder = fc.getResult();
                                if (safe != nullptr && folder != juce::File() && folder.isDirectory())
                                    chosen(*safe, folder);
                            });
}

}  // namespace

// --- export folder, preferences, names ---

juce::File MainComponent::defaultExportDir()
{
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("ZOLT Masters");
}

juce::File MainComponent::ensureExportDir()
{
    // A folder that exists but cannot be written to falls back like one that cannot be made.
    if (exportDir.createDirectory().wasOk() && zoltx::folderWritable(exportDir))
        return exportDir;
    return fallbackExportDir();
}

juce::File MainComponent::fallbackExportDir() const
{
    const auto trackFolder = currentFile.getParentDirectory();
    if (currentFile != juce::File() && zoltx::folderWritable(trackFolder))
        return trackFolder;
    const auto desktop = juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
    return zoltx::folderWritable(desktop) ? desktop : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File MainComponent::exportDirInUse() const
{
    // The export folder when it is writable, or can be made in the nearest folder that exists.
    auto existing = exportDir;
    while (!existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    return zoltx::folderWritable(existing) ? exportDir : fallbackExportDir();
}

void MainComponent::chooseExportFolder()
{
    chooseFolder(*this, "Choose an output folder", [](MainComponent& mc, const juce::File& folder) {
        mc.exportDir = folder;
        mc.refreshViews();
    });
}

void MainComponent::changeDefaultExportFolder()
{
    chooseFolder(*this, "Default output folder", [](MainComponent& mc, const juce::File& folder) {
        mc.exportDir = folder;
        Zolt::storeExportFolder(folder);
        if (mc.settings != nullptr && mc.settings->isVisible())
            mc.settings->repaint();
        mc.refreshViews();
    });
}

void MainComponent::loadExportPrefs()
{
    const auto ids = zoltx::parseExportPrefs(exportPrefsFile().loadFileAsString());
    for (int f = 0; f < zoltx::kFormatCount; ++f)
        exportQuality[f] = ids[static_cast<size_t>(f)];
}

void MainComponent::saveExportPrefs() const
{
    zoltx::QualityIds ids;
    for (int f = 0; f < zoltx::kFormatCount; ++f)
        ids[static_cast<size_t>(f)] = exportQuality[f];
    exportPrefsFile().replaceWithText(zoltx::exportPrefsText(ids), false, false, nullptr);
}

int MainComponent::exportQualityIndex() const
{
    const auto format = formatOf(exportFormat);
    const auto qualities = zoltx::qualitiesFor(format);
    for (size_t i = 0; i < qualities.size(); ++i)
        if (qualities[i].first == exportQuality[format])
            return static_cast<int>(i);
    return 0;
}

juce::String& MainComponent::metaField(int index)
{
    switch (index) {
    case 0: return metaArtist;
    case 1: return metaAlbum;
    case 2: return metaGenre;
    default: return metaComment;
    }
}

zoltx::Meta MainComponent::buildMeta(const juce::String& song, int trackNumber, int trackTotal) const
{
    zoltx::Meta meta;
    meta.title = song;
    meta.artist = metaArtist;
    meta.album = metaAlbum;
    meta.genre = metaGenre;
    meta.comment = metaComment;
    meta.year = metaYear;
    meta.trackNumber = trackNumber;
    meta.trackTotal = trackTotal;
    meta.artwork = artworkFile;
    return meta;
}

void MainComponent::chooseArtwork()
{
    chooser = std::make_unique<juce::FileChooser>("Choose cover artwork", juce::File(),
                                                  "*.jpg;*.jpeg;*.png;*.JPG;*.JPEG;*.PNG");
    juce::Component::SafePointer<MainComponent> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe](const juce::FileChooser& fc) {
                             const auto file = fc.getResult();
                             if (safe == nullptr || file == juce::File())
                                 return;
                             safe->artworkFile = file;
                             safe->refreshViews();
                         });
}

void MainComponent::revealExport()
{
    if (!lastExport.exists())
        return;
    // Opening the file itself would play it: open the folder that holds it.
    const auto folder = lastExport.isDirectory() ? lastExport : lastExport.getParentDirectory();
    const auto path = folder.getFullPathName();
    // Without a file manager behind xdg-open the user still gets the folder: its path, on the clipboard.
    const auto noFileManager = [path] {
        juce::SystemClipboard::copyTextToClipboard(path);
        juce::AlertWindow::showMessageBoxAsync(
            juce::MessageBoxIconType::WarningIcon, "No file manager",
            "No file manager could be opened. The folder's path was copied to the clipboard: " + path);
    };
    if (!Zolt::openInDesktop(path, noFileManager))
        noFileManager();
}

void MainComponent::setExportProgress(const juce::String& label, int index, int count)
{
    setJobStep("Exporting " + label, index, count);
}

void MainComponent::setJobStep(const juce::String& label, int index, int count)
{
    busyLabel = count > 0 ? label + " (" + juce::String(index) + "/" + juce::String(count) + ")" : label;
    refreshViews();
}

// --- export jobs ---

void MainComponent::exportPreviewed(OtherMaster choice)
{
    if (!hasPreview || busy)
        return;
    const auto song = exportSong(*this);
    const auto format = formatOf(exportFormat);
    const auto quality = exportQuality[format];
    auto destination = ensureExportDir().getChildFile(
        zoltx::exportStem(song, zoltx::nameTagFor(format, quality), masterVersion(*this)));
    const auto identity = masterIdentity();
    const auto target = zoltx::targetPath(destination, format);
    if (targetsBlocked({ target }).isEmpty() && holdsAnotherMaster(target, identity)) {
        if (const auto kept = keptBesideFor(target, identity); kept != juce::File()) {
            destination = kept.withFileExtension({});
        } else if (choice == OtherMaster::ask) {
            juce::Component::SafePointer<MainComponent> safe(this);
            askAboutOtherMasters({ target }, [safe](OtherMaster answer) {
                if (safe != nullptr)
                    safe->exportPreviewed(answer);
            });
            return;
        } else if (choice == OtherMaster::keepBoth) {
            destination = numberedBeside(destination, format);
            keptNames[target.getFullPathName()] = zoltx::targetPath(destination, format).getFullPathName();
        }
    }
    if (!beginExport(*this, { zoltx::targetPath(destination, format) }))
        return;

    const auto master = previewMaster;
    if (refuseForMemory("export", trackName(),
                        exportJobBytes(master->frames(), master->numChannels(), { format, true, 0 })))
        return;
    const auto meta = buildMeta(song, 0, 0);
    const auto& report = masterReport(*this);
    const zoltx::Figures reported { report.integratedLufs, report.truePeakDb };
    gotoView(2);

    juce::Component::SafePointer<MainComponent> safe(this);
    const bool started = startWorker([safe, master, destination, format, quality, meta, reported, identity,
                                      name = trackName()] {
        juce::File written;
        juce::String error;
        auto figures = reported;
        bool outOfMemory = false;
        try {
            const auto core = toCore(*master);
            written = zoltx::writeAudioFile(core, destination, format, quality, meta, error, &figures);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            written = juce::File();
        } catch (const std::exception& e) {
            written = juce::File();
            error = juce::String::fromUTF8(e.what());
        } catch (...) {
            written = juce::File();
            error = "unknown error";
        }
        const bool canceled = written == juce::File() && mastering::stopRequested();
        juce::MessageManager::callAsync([safe, written, error, canceled, figures, outOfMemory, name, identity] {
            if (safe == nullptr)
                return;
            if (outOfMemory) {
                safe->ranOutOfMemory("export", name);
                return;
            }
            if (canceled) {
                safe->jobFailed = false;
                safe->finishJob("Canceled", false);
                return;
            }
            safe->setProgress(1.0);
            safe->noteUnitDone(1, 1);
            if (written != juce::File())
                safe->noteWritten(written, identity);
            safe->applySingleExportDone(written, written != juce::File(), error, figures);
        });
    });
    if (!started)
        applySingleExportDone({}, false, "could not start the export", {});
}

void MainComponent::applySingleExportDone(juce::File written, bool ok, juce::String error, zoltx::Figures figures)
{
    if (ok) {
        lastExport = written;
        // The written master is the track's, so the Export view shows it rather than an album.
        if (exportsAlbum) {
            exportsAlbum = false;
            report = previewReport;
        }
        report.notes = written.getFullPathName();
        exportResults = { resultOf("Master", written, figures) };
        jobFailed = false;
        finishJob("Exported to " + written.getFullPathName(), true);
    } else {
        failJob(*this, error.isEmpty() ? juce::String("check the output folder is writable.") : error);
    }
}

void MainComponent::exportDeliverables(bool includeMaster, const juce::StringArray& destinations, OtherMaster choice)
{
    if (busy || !trackLoaded)
        return;
    // A ticked master that does not exist is never skipped without a word.
    if (includeMaster && !hasPreview) {
        failJob(*this, destinations.isEmpty() ? "Render a master on the Studio deck first."
                                              : "Render a master on the Studio deck first, or untick Master.");
        return;
    }
    const bool writeMaster = includeMaster;
    if (!writeMaster && destinations.isEmpty())
        return;

    auto job = destinationsJob(*this, destinations);
    job.writeMaster = writeMaster;
    job.format = formatOf(exportFormat);
    job.quality = exportQuality[job.format];
    job.tag = zoltx::nameTagFor(job.format, job.quality);
    job.version = masterVersion(*this);
    // Per file: its version, its name without the extension and the master it will hold.
    struct Planned {
        juce::String version, label;
        juce::File destination;
        ExportIdentity identity;
    };
    std::vector<Planned> planned;
    if (writeMaster)
        planned.push_back({ job.version, "Master", job.folder.getChildFile(zoltx::exportStem(job.song, job.tag, job.version)),
                            masterIdentity() });
    for (const auto& d : destinations) {
        const auto label = labelOf(d.toLowerCase().toStdString());
        planned.push_back({ label, label, job.folder.getChildFile(zoltx::exportStem(job.song, job.tag, label)),
                            versionIdentity() });
    }
    std::vector<juce::File> targets, others;
    for (const auto& p : planned) {
        targets.push_back(zoltx::targetPath(p.destination, job.format));
        job.identities[p.label] = p.identity;
    }
    if (targetsBlocked(targets).isEmpty()) {
        for (auto& p : planned) {
            const auto target = zoltx::targetPath(p.destination, job.format);
            if (!holdsAnotherMaster(target, p.identity))
                continue;
            if (const auto kept = keptBesideFor(target, p.identity); kept != juce::File()) {
                p.destination = kept.withFileExtension({});
                job.keptBeside[p.version] = p.destination;
            } else {
                others.push_back(target);
            }
        }
        if (!others.empty() && choice == OtherMaster::ask) {
            juce::Component::SafePointer<MainComponent> safe(this);
            askAboutOtherMasters(others, [safe, includeMaster, destinations](OtherMaster answer) {
                if (safe != nullptr)
                    safe->exportDeliverables(includeMaster, destinations, answer);
            });
            return;
        }
        if (choice == OtherMaster::keepBoth)
            for (auto& p : planned) {
                const auto target = zoltx::targetPath(p.destination, job.format);
                if (std::find(others.begin(), others.end(), target) != others.end()) {
                    p.destination = numberedBeside(p.destination, job.format);
                    job.keptBeside[p.version] = p.destination;
                    keptNames[target.getFullPathName()] = zoltx::targetPath(p.destination, job.format).getFullPathName();
                }
            }
    }
    if (!beginExport(*this, targets))
        return;
    if (writeMaster)
        job.master = previewMaster;
    job.masterLufs = masterReport(*this).integratedLufs;
    job.masterTruePeakDb = masterReport(*this).truePeakDb;
    job.meta = buildMeta(job.song, 0, 0);
    gotoView(2);
    startTargets(*this, std::move(job));
}

void MainComponent::exportSelectedTargets(const juce::StringArray& destinations)
{
    if (busy || !trackLoaded || destinations.isEmpty())
        return;
    statusText.clear();
    setBusy(true, "Exporting...");
    progressKnown = true;

    auto job = destinationsJob(*this, destinations);
    job.format = zoltx::WAV;
    job.quality = "24";
    job.tag = zoltx::tagFor(zoltx::WAV);
    job.numbered = true;
    startTargets(*this, std::move(job));
}

void MainComponent::applyTargetsDone(std::vector<TargetResult> results, juce::File lastWritten, juce::String note,
                                     int total)
{
    exportResults = std::move(results);
    if (lastWritten != juce::File())
        lastExport = lastWritten;
    const auto folder = lastWritten != juce::File() ? lastWritten.getParentDirectory() : exportDir;
    const int n = static_cast<int>(exportResults.size());
    const int asked = std::max(total, n);
    auto status = "Exported " + juce::String(n) + (n < asked ? " of " + juce::String(asked) : juce::String())
                  + (asked == 1 ? " file to " : " files to ") + folder.getFullPathName();
    if (note.isNotEmpty())
        status += "  -  " + note;
    // A run that wrote some files and failed on others still shows its failure.
    jobFailed = n < asked || note.isNotEmpty();
    finishJob(status, true);
}

juce::StringArray MainComponent::takeUnmoved(std::vector<TargetResult>& results,
                                             const std::vector<zoltx::ExportRun::Unmoved>& unmoved,
                                             bool stoppedAtFirst)
{
    juce::StringArray notes;
    juce::String failedLabel;
    for (const auto& u : unmoved) {
        const auto path = u.file.getFullPathName();
        const auto it = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.path == path; });
        if (it == results.end())
            continue;
        // A commit that stops at its first failure leaves every later file as it was.
        if (stoppedAtFirst && failedLabel.isNotEmpty())
            notes.add(it->label + " (not put in place: the export stopped when " + failedLabel + " failed; "
                      + u.file.getFileName() + " is as it was)");
        else
            notes.add(it->label + " (could not replace " + u.file.getFileName() + ": " + u.reason + ")");
        if (failedLabel.isEmpty())
            failedLabel = it->label;
        results.erase(it);
    }
    return notes;
}

juce::String MainComponent::standingInPlaceOf(const juce::File& target)
{
    const auto kind = zoltx::specialFileKind(target);
    return kind.isEmpty() ? kind : kind + " stands where " + target.getFileName() + " goes";
}

// --- files that hold other masters ---

MainComponent::ExportIdentity MainComponent::masterIdentity() const
{
    return { currentFile.getFullPathName(), masterRecipe, masterSerial };
}

MainComponent::ExportIdentity MainComponent::versionIdentity() const
{
    // A version renders from the deck at its own loudness: the tier, and what only the tier's master
    // takes from the deck, play no part in its audio.
    auto recipe = currentRecipe();
    const RenderSnapshot unused;
    recipe.deck.tierIndex = unused.tierIndex;
    recipe.deck.clubLufs = unused.clubLufs;
    recipe.deck.loudAuto = unused.loudAuto;
    return { currentFile.getFullPathName(), recipe, 0 };
}

bool MainComponent::holdsAnotherMaster(const juce::File& target, const ExportIdentity& identity) const
{
    const auto facts = zoltx::fileFacts(target);
    if (!facts.isFile)
        return false;
    const auto it = writtenMasters.find(target.getFullPathName());
    if (it == writtenMasters.end())
        return true;
    const auto& written = it->second;
    return !sameMaster(written.identity, identity) || written.size != facts.size || written.modified != facts.modified;
}

void MainComponent::noteWritten(const juce::File& written, const ExportIdentity& identity)
{
    const auto facts = zoltx::fileFacts(written);
    writtenMasters[written.getFullPathName()] = { identity, facts.size, facts.modified };
}

juce::File MainComponent::keptBesideFor(const juce::File& target, const ExportIdentity& identity) const
{
    const auto it = keptNames.find(target.getFullPathName());
    if (it == keptNames.end())
        return {};
    const juce::File kept(it->second);
    return kept.existsAsFile() && !holdsAnotherMaster(kept, identity) ? kept : juce::File();
}

void MainComponent::askAboutOtherMasters(const std::vector<juce::File>& others, std::function<void(OtherMaster)> then)
{
    if (others.empty() || !isShowing()) {
        then(OtherMaster::replace);
        return;
    }
    const auto folder = Zolt::withTildeHome(others.front().getParentDirectory().getFullPathName());
    juce::String message;
    if (others.size() == 1) {
        const auto name = others.front().getFileName();
        message = name + " in " + folder + " holds another master. Replace it, or keep both: the new master is saved as "
                  + zoltx::uniqueChild(others.front().getParentDirectory(), name).getFileName() + ".";
    } else {
        juce::StringArray names;
        for (const auto& file : others)
            names.add(file.getFileName());
        message = juce::String(static_cast<int>(others.size())) + " files in " + folder + " hold other masters: "
                  + names.joinIntoString(", ") + ". Replace them, or keep both: the new files take numbered names.";
    }
    // The look and feel's own two-button alert, with its keys set here: Return, Escape and closing the
    // window keep both, which loses nothing, and Keep both is the lit default; Replace is quiet and
    // takes only its own click (no key, never the focus).
    auto* question = getLookAndFeel().createAlertWindow(
        others.size() == 1 ? "Replace another master?" : "Replace other masters?", message, "Replace", "Keep both", {},
        juce::MessageBoxIconType::QuestionIcon, 2, this);
    for (auto* child : question->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child)) {
            button->clearShortcuts();
            if (button->getButtonText() == "Replace") {
                button->setWantsKeyboardFocus(false);
                Zolt::LookAndFeel::makeQuiet(*button);
            } else {
                button->addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
                button->addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
            }
        }
    // Replace answers 1; Keep both and a dismissal 0.
    question->enterModalState(true, juce::ModalCallbackFunction::create([then = std::move(then)](int result) {
                                  then(result == 1 ? OtherMaster::replace : OtherMaster::keepBoth);
                              }),
                              true);
}
