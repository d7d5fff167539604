// The reference library: the store "references.json", adding and removing references, and the
// loudness-matched compare that puts a reference on the A side of the preview. Decoding and
// analysis run on the reference worker; the message thread only applies the results.
#include "controller/JobMemory.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "controller/RefLibrary.h"

#include "app/HeadlessSupport.h"
#include "app/JsonDepth.h"
#include "ui/CommandCenter.h"
#include "ui/RefPanel.h"
#include "engine/cancel.h"
#include "engine/loudness.h"
#include "engine/matching.h"
#include "engine/resample.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The chooser patterns; Linux matches case-sensitively, so upper case is offered too.
const char* const kRefPatterns = "*.wav;*.aiff;*.aif;*.flac;*.mp3;*.ogg;*.WAV;*.AIFF;*.AIF;*.FLAC;*.MP3;*.OGG";
// A store is an array of flat objects; deeper nesting is garbage (and would recurse the parser).
constexpr int kMaxStoreDepth = 16;
// Four edges make three bands, each including its lower edge and excluding its upper one: 200 Hz
// counts in the second band, while 10 Hz and 16000 Hz count in none.
constexpr double kBandEdgesHz[4] = { 20.0, 200.0, 2000.0, 16000.0 };
// Added to each band's energy before the logarithm. An empty band then gives 10 * log10(1e-12) =
// -120 dB, the same as kNoEnergyDb, instead of minus infinity.
constexpr double kEnergyFloor = 1e-12;
constexpr double kNoEnergyDb = -120.0;
// NaN never equals itself, so this mark has to be tested with refMeasured or std::isfinite, not
// with ==.
constexpr double kUnmeasured = std::numeric_limits<double>::quiet_NaN();

// A scalar as text; objects, arrays and null as empty text.
juce::String textOf(const juce::var& v)
{
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return v.toString();
    return {};
}

double lufsOf(const juce::var& v)
{
    // Only real numbers count: the string "-14" or the null that refStoreText writes for an
    // unmeasured entry reads back as kUnmeasured, and the first successful compare then fills in
    // the loudness.
    if (v.isInt() || v.isInt64() || v.isDouble()) {
        const double lufs = static_cast<double>(v);
        if (std::isfinite(lufs))
            return lufs;
    }
    return kUnmeasured;
}

// The mean of the channels as one channel: the signal avgSpectrum analyses.
mastering::AudioBuffer monoMean(const juce::AudioBuffer<float>& buffer, int rate)
{
    mastering::AudioBuffer mono;
    mono.channels = 1;
    mono.sampleRate = rate;
    const int channels = buffer.getNumChannels();
    if (channels <= 0)
        return mono;
    // Channels are summed in double and divided once at the end. Opposite signals cancel: 0.5 on
    // the left and -0.5 on the right give 0.
    mono.samples.assign(static_cast<size_t>(buffer.getNumSamples()), 0.0);
    for (int c = 0; c < channels; ++c) {
        const float* src = buffer.getReadPointer(c);
        for (size_t i = 0; i < mono.samples.size(); ++i)
            mono.samples[i] += src[i];
    }
    for (double& v : mono.samples)
        v /= channels;
    return mono;
}

juce::File refFileOf(const juce::String& path)
{
    // getChildFile keeps an absolute path and never asserts on a relative one.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

juce::String quoted(const juce::String& name)
{
    return "\"" + name + "\"";
}

void noteRefProgress(MainComponent& mc, double p)
{
    // Reports are queued messages and may arrive when no task is running; those are dropped. The
    // bar does not go back either: at 0.7 a report of 0.55 is ignored.
    if (!mc.refTaskRunning || p <= mc.refProgress)
        return;
    mc.refProgress = std::min(1.0, p);
    if (mc.refPanel != nullptr)
        mc.refPanel->repaint();
}

// A task's progress callback, safe on the reference worker.
std::function<void(double)> refProgressReporter(juce::Component::SafePointer<MainComponent> safe)
{
    return [safe](double p) {
        juce::MessageManager::callAsync([safe, p] {
            if (safe != nullptr)
                noteRefProgress(*safe, p);
        });
    };
}

void beginRefTask(MainComponent& mc, const juce::String& activity)
{
    // This flag keeps the tasks one at a time: runNextRefTask returns while it is set. It is
    // raised before the worker starts and lowered by endRefTask on the message thread.
    mc.refTaskRunning = true;
    mc.refProgress = 0;
    mc.refActivity = activity;
}

void endRefTask(MainComponent& mc)
{
    mc.refTaskRunning = false;
    mc.refProgress = 0;
    mc.refActivity.clear();
}

void applyRefAdded(MainComponent& mc, const RefAddResult& result)
{
    // The task has to be ended first, or the runNextRefTask call below would return at once and
    // the queue would stall.
    endRefTask(mc);
    if (result.ok) {
        // Cleared before the save, because saveRefStore may put its own failure text here and that
        // has to stay visible.
        mc.refStatus.clear();
        mc.refs.push_back(result.track);
        mc.saveRefStore();
    } else {
        mc.refStatus = result.error;
    }
    mc.runNextRefTask();
    mc.refreshViews();
}

// Ends a compare for want of memory: the source mix returns to the A side; the panel and an alert say why.
void failCompareForMemory(MainComponent& mc, const juce::String& text)
{
    mc.refStatus = text;
    // Deselecting comes before reconfigureCompare, which then reloads the source mix. With the
    // selection still set it would queue the same compare again. The status text survives because
    // only the branch for a selected reference clears it.
    mc.selectedRef = -1;
    mc.showWarning("Not enough memory", text);
    mc.reconfigureCompare();
}

void applyCompared(MainComponent& mc, int serial, const juce::String& path, RefCompareResult& result,
                   juce::AudioBuffer<float>& master, double rate)
{
    endRefTask(mc);
    // A result counts only if no newer request was made, the preview still exists and the selected
    // entry is still the one analysed. The path is compared because indices move: if entry 1 is
    // removed while entry 3 is being compared, the selection becomes 2, the serial stays, and the
    // result still applies.
    const bool current = serial == mc.refCompareSerial && mc.hasPreview && mc.selectedRef >= 0
                         && mc.selectedRef < static_cast<int>(mc.refs.size())
                         && mc.refs[static_cast<size_t>(mc.selectedRef)].path == path;
    if (current) {
        auto& entry = mc.refs[static_cast<size_t>(mc.selectedRef)];
        if (result.ok) {
            // A loudness measured during the compare is stored for an entry that had none, so
            // later compares need not measure it again.
            if (!refMeasured(entry)) {
                entry.lufs = result.refLufs;
                mc.saveRefStore();
            }
            // Both buffers are moved into the player and must not be read afterwards. The
            // reference takes the A side with its matching gain; the master plays at 1.0.
            mc.player.load(std::move(result.reference), std::move(master), result.gain, 1.0f, rate);
            mc.referenceOnA = entry.name;
            mc.quieterDbA = result.quieterDb;
            if (result.quieterDb > 0)
                mc.refStatus = quoted(entry.name) + " plays " + Zolt::decimal(result.quieterDb, 1)
                               + " dB quieter than your master: it is more than "
                               + juce::String(static_cast<int>(kMaxRefGainDb)) + " LU under it.";
            std::copy(result.deltaDb, result.deltaDb + 3, mc.refBandDeltaDb);
            mc.refComparedIndex = mc.selectedRef;
        } else if (result.outOfMemory) {
            failCompareForMemory(mc, ranOutOfMemoryText("compare with", entry.name, freeMemoryBytes()));
            return;
        } else {
            // The source mix returns to the A side; the entry stays in the library.
            mc.refStatus = quoted(entry.name) + ": " + result.error + " Comparing with your original mix.";
            mc.selectedRef = -1;
            mc.reconfigureCompare();
            return;  // reconfigureCompare ran the next task and refreshed
        }
    }
    // An outdated result also gets here: a newer compare may be waiting, since runNextRefTask
    // could not start it while this task ran.
    mc.runNextRefTask();
    mc.refreshViews();
}

}  // namespace

// --- plain functions ---

juce::File refStoreFile()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZOLT");
    folder.createDirectory();
    return folder.getChildFile("references.json");
}

std::vector<MainComponent::RefTrack> parseRefStore(const juce::String& text)
{
    std::vector<MainComponent::RefTrack> entries;
    if (Zolt::jsonDepth(text, kMaxStoreDepth) > kMaxStoreDepth)
        return entries;
    juce::var parsed;
    // Malformed text, or a document that is not an array, gives an empty library rather than an
    // error.
    if (juce::JSON::parse(text, parsed).failed() || !parsed.isArray())
        return entries;
    for (const auto& element : *parsed.getArray()) {
        if (!element.isObject())
            continue;
        MainComponent::RefTrack entry;
        entry.name = textOf(element["name"]);
        entry.path = textOf(element["path"]);
        entry.lufs = lufsOf(element["lufs"]);
        // An entry without a path has no file to decode and is skipped, while the others still
        // load. A missing name is kept as empty text.
        if (entry.path.isNotEmpty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

juce::String refStoreText(const std::vector<MainComponent::RefTrack>& refs)
{
    juce::Array<juce::var> array;
    for (const auto& entry : refs) {
        // The object is reference counted; wrapping it in a var below takes ownership, so it is
        // not deleted here.
        auto* object = new juce::DynamicObject();
        object->setProperty("name", entry.name);
        object->setProperty("path", entry.path);
        // A double that is not finite is written as null.
        object->setProperty("lufs", refMeasured(entry) ? juce::var(entry.lufs) : juce::var());
        array.add(juce::var(object));
    }
    return juce::JSON::toString(juce::var(array), false, 15);
}

bool refMeasured(const MainComponent::RefTrack& ref)
{
    return std::isfinite(ref.lufs);
}

juce::String refLoudnessText(const MainComponent::RefTrack& ref)
{
    return refMeasured(ref) ? Zolt::decimal(ref.lufs, 1) + " LUFS" : juce::String("unmeasured");
}

double refMatchDb(double masterLufs, double refLufs)
{
    if (!std::isfinite(masterLufs) || !std::isfinite(refLufs))
        return 0.0;
    // The gain in dB that brings the reference to the master's loudness: a master at -10 LUFS and
    // a reference at -14 give +4 dB. With either one unmeasured there is no change.
    return masterLufs - refLufs;
}

float refPlaybackGain(double matchDb)
{
    // Only a boost is capped; a cut passes in full. A match of -6 dB gives 10^(-6/20), about
    // 0.501.
    return static_cast<float>(std::pow(10.0, std::min(matchDb, kMaxRefGainDb) / 20.0));
}

void bandEnergiesDb(const mastering::AudioBuffer& buffer, double* out)
{
    // The result is filled first, so a buffer holding less than one frame returns -120 dB in each
    // band.
    std::fill(out, out + 3, kNoEnergyDb);
    if (buffer.channels <= 0 || buffer.samples.size() < static_cast<size_t>(buffer.channels))
        return;
    const auto spectrum = mastering::avgSpectrum(buffer);
    // The bins run from 0 Hz to half the sample rate, with size - 1 steps between them. With 1025
    // bins at 44100 Hz a step is 44100 / 2048, about 21.5 Hz.
    const double binHz = static_cast<double>(buffer.sampleRate) / (2.0 * static_cast<double>(spectrum.size() - 1));
    double sum[3] = { 0, 0, 0 };
    for (size_t i = 0; i < spectrum.size(); ++i) {
        const double f = static_cast<double>(i) * binHz;
        for (int k = 0; k < 3; ++k)
            if (f >= kBandEdgesHz[k] && f < kBandEdgesHz[k + 1])
                sum[k] += spectrum[i] * spectrum[i];
    }
    for (int k = 0; k < 3; ++k)
        out[k] = 10.0 * std::log10(sum[k] + kEnergyFloor);
}

void bandEnergiesDb(const juce::AudioBuffer<float>& buffer, int rate, double* out)
{
    if (buffer.getNumChannels() <= 0 || buffer.getNumSamples() <= 0) {
        std::fill(out, out + 3, kNoEnergyDb);
        return;
    }
    bandEnergiesDb(monoMean(buffer, rate), out);
}

RefAddResult measureNewReference(const juce::File& file)
{
    RefAddResult result;
    result.track.name = file.getFileNameWithoutExtension();
    result.track.path = file.getFullPathName();
    // This runs on the worker thread, where an exception that escaped would end the program; a
    // standard exception becomes the result's error text instead.
    try {
        mastering::AudioBuffer decoded;
        juce::String error;
        if (!readToCore(file, decoded, error)) {
            result.error = "Could not add " + quoted(result.track.name) + ": " + error;
            return result;
        }
        result.track.lufs = mastering::integratedLoudness(decoded);
        // A track without a finite loudness could not be matched to a master, so it is refused
        // here and ok stays false.
        if (!refMeasured(result.track)) {
            result.error = "Not added: " + quoted(result.track.name)
                           + " is silent or too short to measure its loudness.";
            return result;
        }
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = "Could not add " + quoted(result.track.name) + ": " + e.what();
    }
    return result;
}

RefCompareResult prepareCompare(const RefCompareInput& input, const std::function<void(double)>& progress,
                                const std::atomic<bool>& stop)
{
    RefCompareResult result;
    // Calling an empty std::function throws, so a caller that wants no progress may pass one.
    const auto report = [&progress](double p) {
        if (progress)
            progress(p);
    };
    try {
        report(0.05);
        mastering::AudioBuffer reference;
        juce::String error;
        if (!readToCore(input.file, reference, error)) {
            result.error = error;
            return result;
        }
        // A stop request is looked at between the expensive steps. The result then returns with ok
        // false and no error text.
        if (stop)
            return result;
        report(0.45);
        // A stored loudness saves the measurement. Otherwise it is measured before resampling, on
        // the samples at the file's own rate.
        result.refLufs =
            std::isfinite(input.storedLufs) ? input.storedLufs : mastering::integratedLoudness(reference);
        if (!std::isfinite(result.refLufs)) {
            result.error = "its loudness cannot be measured.";
            return result;
        }
        report(0.55);
        // applyCompared gives the player a single rate for both sides, so the reference is
        // converted to the master's. Equal rates also make both band measurements cover the same
        // frequency range. A master rate of 0 leaves the reference unconverted.
        if (input.masterRate > 0 && reference.sampleRate != input.masterRate)
            reference = mastering::resamplePoly(reference, input.masterRate, reference.sampleRate);
        if (stop)
            return result;
        report(0.7);
        const double matchDb = refMatchDb(input.masterLufs, result.refLufs);
        double masterDb[3], refDb[3];
        if (input.master != nullptr)
            bandEnergiesDb(*input.master, input.masterRate, masterDb);
        else
            std::fill(masterDb, masterDb + 3, kNoEnergyDb);
        if (stop)
            return result;
        report(0.85);
        bandEnergiesDb(reference, refDb);
        // The master's band level minus the reference's after matching. With the master at -20 dB,
        // the reference at -26 and a match of +4, the delta is -20 - (-26 + 4) = 2 dB. The full
        // match is used here, even where the playback gain is capped.
        for (int k = 0; k < 3; ++k)
            result.deltaDb[k] = masterDb[k] - (refDb[k] + matchDb);
        result.gain = refPlaybackGain(matchDb);
        // The part of the match that the capped gain cannot supply: a match 3 dB over
        // kMaxRefGainDb leaves the reference 3 dB quieter, and one within the cap leaves 0.
        result.quieterDb = std::max(0.0, matchDb - kMaxRefGainDb);
        result.reference = Zolt::toFloatChannels(reference, 1);
        result.ok = true;
        report(1.0);
    } catch (const std::bad_alloc& e) {
        result = {};
        result.outOfMemory = true;
        result.error = e.what();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

// --- the controller's operations ---

void MainComponent::loadRefStore()
{
    const auto file = refStoreFile();
    // The size is checked before reading, so that an oversized file is never brought into memory.
    if (!file.existsAsFile() || file.getSize() > kMaxRefStoreBytes)
        return;
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return;
    const auto* bytes = static_cast<const char*>(data.getData());
    const int size = static_cast<int>(data.getSize());
    // fromUTF8 expects valid UTF-8, so other bytes are turned away first and the library stays as
    // it was.
    if (!juce::CharPointer_UTF8::isValidString(bytes, size))
        return;
    // Entries are appended to refs, so loading a second time would duplicate them.
    for (auto& entry : parseRefStore(juce::String::fromUTF8(bytes, size)))
        refs.push_back(std::move(entry));
}

void MainComponent::saveRefStore()
{
    // JUCE writes a temporary file and then swaps it in, so a failed write leaves the previous
    // store in place. The two false arguments select UTF-8 without a byte order mark, which is
    // what loadRefStore reads.
    if (!refStoreFile().replaceWithText(refStoreText(refs), false, false, "\r\n"))
        refStatus = "Could not save the reference library.";
}

void MainComponent::addReference()
{
    chooser = std::make_unique<juce::FileChooser>("Add a reference track", juce::File(), kRefPatterns);
    juce::Component::SafePointer<MainComponent> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe](const juce::FileChooser& fc) {
                             const auto file = fc.getResult();
                             if (safe != nullptr && file != juce::File())
                                 safe->addReferenceFile(file);
                         });
}

void MainComponent::addReferenceFile(const juce::File& file)
{
    // Files wait in a queue because the worker may be busy; runNextRefTask takes them in the order
    // they were added.
    refAddQueue.push_back(file);
    refStatus.clear();
    runNextRefTask();
    refreshViews();
}

void MainComponent::removeReference(int index)
{
    if (index < 0 || index >= static_cast<int>(refs.size()))
        return;
    refs.erase(refs.begin() + index);
    // Both stored indices have to follow the erase. With entry 3 compared, removing entry 1 moves
    // it to 2, and removing entry 3 itself leaves -1.
    if (refComparedIndex == index)
        refComparedIndex = -1;
    else if (index < refComparedIndex)
        --refComparedIndex;
    if (index == selectedRef) {
        selectedRef = -1;
        // Puts the source mix back on the A side and, by raising the serial, makes any running
        // compare of the removed entry outdated.
        reconfigureCompare();
    } else if (index < selectedRef) {
        --selectedRef;
    }
    saveRefStore();
    refreshViews();
}

void MainComponent::selectReference(int index)
{
    // Any index outside the library, -1 included, selects the source mix.
    selectedRef = index >= 0 && index < static_cast<int>(refs.size()) ? index : -1;
    reconfigureCompare();
}

void MainComponent::reconfigureCompare()
{
    // Any compare still running belongs to an earlier request.
    ++refCompareSerial;
    refComparePending = false;
    if (hasPreview) {
        if (selectedRef < 0) {
            player.load(playable(sourceAudio), playable(previewMaster), sourceMatchGain, masterGain,
                        previewMaster->sampleRate);
            referenceOnA.clear();
            quieterDbA = sourceQuieterDb;
        } else {
            // The band deltas still describe the earlier reference, so they are marked as
            // belonging to none until applyCompared stores new ones.
            refComparedIndex = -1;
            refComparePending = true;
            refStatus.clear();
        }
    }
    runNextRefTask();
    refreshViews();
}

void MainComponent::runNextRefTask()
{
    // Called after each request and each finished task, so returning here loses nothing: the
    // pending work is picked up when the running task ends.
    if (refTaskRunning)
        return;
    juce::Component::SafePointer<MainComponent> safe(this);
    // The worker functions keep this pointer into refWorker, so the flag has to outlive the thread
    // that reads it.
    const auto* stop = &refWorker.stopRequested;

    // A pending compare goes before queued additions: with two files waiting and a reference just
    // selected, the compare runs next.
    if (refComparePending) {
        refComparePending = false;
        // The selection may have changed while the request waited. A request that no longer
        // applies is dropped, and the queued additions get their turn.
        if (hasPreview && selectedRef >= 0 && selectedRef < static_cast<int>(refs.size())) {
            const auto& entry = refs[static_cast<size_t>(selectedRef)];
            const auto refusal = memoryRefusalText(
                "compare with", entry.name,
                compareJobBytes(trackFramesOf(refFileOf(entry.path)), previewMaster->frames(),
                                previewMaster->numChannels())
                    + kDrawingRoomBytes);
            if (refusal.isNotEmpty()) {
                failCompareForMemory(*this, refusal);
                return;
            }
            RefCompareInput input;
            input.file = refFileOf(entry.path);
            input.storedLufs = entry.lufs;
            input.masterLufs = report.integratedLufs;
            input.masterRate = previewMaster->sampleRate;
            try {
                // The worker gets its own copy of the preview's samples. applyCompared later moves
                // that copy into the player, so previewMaster remains intact for switching back to
                // the source mix. The allocation can fail even after the estimate above allowed
                // it.
                input.master = std::make_shared<juce::AudioBuffer<float>>(previewMaster->channels);
            } catch (const std::bad_alloc&) {
                failCompareForMemory(*this, ranOutOfMemoryText("compare with", entry.name, freeMemoryBytes()));
                return;
            }
            const int serial = refCompareSerial;
            // Copied, because refs can shrink or reallocate while the worker runs and entry would
            // then dangle.
            const juce::String path = entry.path;
            beginRefTask(*this, "Analysing " + quoted(entry.name) + "...");
            const bool started = refWorker.start([safe, input, serial, path, stop] {
                // CancelScope takes the address of stopped, so stopped is declared first and
                // outlives it.
                const mastering::StopFn stopped = [stop] { return stop->load(); };
                const mastering::CancelScope scope(&stopped);
                // Held by shared_ptr so that the posted message can be copied without copying the
                // decoded audio.
                auto result = std::make_shared<RefCompareResult>(prepareCompare(input, refProgressReporter(safe), *stop));
                juce::MessageManager::callAsync([safe, input, serial, path, result] {
                    if (safe != nullptr)
                        applyCompared(*safe, serial, path, *result, *input.master, input.masterRate);
                });
            });
            if (started)
                return;
            // A thread that did not start is handled as a failed compare: applyCompared ends the
            // task, shows the error and returns to the source mix.
            RefCompareResult failed;
            failed.error = "no thread could be started.";
            applyCompared(*this, serial, path, failed, *input.master, input.masterRate);
            return;
        }
    }

    if (!refAddQueue.empty()) {
        const auto file = refAddQueue.front();
        refAddQueue.erase(refAddQueue.begin());
        beginRefTask(*this, "Adding " + quoted(file.getFileNameWithoutExtension()) + "...");
        const bool started = refWorker.start([safe, file, stop] {
            const mastering::StopFn stopped = [stop] { return stop->load(); };
            const mastering::CancelScope scope(&stopped);
            auto result = std::make_shared<RefAddResult>(measureNewReference(file));
            juce::MessageManager::callAsync([safe, result] {
                if (safe != nullptr)
                    applyRefAdded(*safe, *result);
            });
        });
        if (!started) {
            RefAddResult failed;
            failed.error = "Could not add " + quoted(file.getFileNameWithoutExtension()) + ": no thread could be started.";
            // applyRefAdded calls runNextRefTask again, so the remaining files are tried in turn.
            // The file has already left the queue, so these nested calls come to an end.
            applyRefAdded(*this, failed);
        }
    }
}

// --- the reference panel and the meter window ---

void MainComponent::ensureRefPanel()
{
    if (refPanel != nullptr)
        return;
    refPanel = std::make_unique<RefPanel>(*this);
    // Added hidden; toggleReference decides when it is shown.
    addChildComponent(*refPanel);
    juce::Component::SafePointer<RefPanel> panel(refPanel.get());
    refPanel->onClose = [panel] {
        if (panel != nullptr)
            panel->setVisible(false);
    };
    resized();
}

void MainComponent::toggleReference()
{
    ensureRefPanel();
    if (refPanel->isVisible()) {
        refPanel->setVisible(false);
        return;
    }
    refPanel->setVisible(true);
    refPanel->toFront(false);
    refPanel->refresh();
}

bool MainComponent::referenceOpen() const
{
    return refPanel != nullptr && refPanel->isVisible();
}

void MainComponent::toggleCommandCenter()
{
    // Closing destroys this window, whereas the reference panel is only hidden and kept for the
    // next toggle.
    if (commandCenter != nullptr) {
        commandCenter.reset();
        return;
    }
    juce::Component::SafePointer<MainComponent> safe(this);
    commandCenter = std::make_unique<CommandCenterWindow>(player.meters, nullptr);
    // The window is deleted after its close button's handler has returned, and only while it is
    // still the one held: a toggle in between may have replaced it.
    commandCenter->onClose = [safe, closing = juce::Component::SafePointer<CommandCenterWindow>(commandCenter.get())] {
        juce::MessageManager::callAsync([safe, closing] {
            if (safe != nullptr && closing != nullptr && safe->commandCenter.get() == closing.getComponent())
                safe->commandCenter.reset();
        });
    };
    // Taken from the report when the window opens; without a valid report the target is -14.
    commandCenter->center.targetLufs = report.valid ? report.targetLufs : -14.0;
    commandCenter->setTransport(
        [safe] { return safe != nullptr && safe->hasPreview; },
        [safe] { return safe != nullptr && safe->masterPlaying(); },
        [safe] {
            if (safe != nullptr)
                safe->playMaster();
        });
}

bool MainComponent::commandCenterOpen() const
{
    return commandCenter != nullptr;
}
