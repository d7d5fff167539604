// Albums: choosing the tracks, the setup and preview panels, the album master job, the album
// player's length and the album export job.
#include "controller/AlbumJobs.h"
#include "controller/JobMemory.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"

#include "app/HeadlessSupport.h"
#include "controller/ExportNames.h"
#include "controller/StagedFile.h"
#include "controller/TrackLoading.h"
#include "engine/album.h"
#include "engine/repair.h"
#include "engine/resample.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/AlbumSetupPanel.h"
#include "ui/NumberText.h"
#include "ui/ViewLayouts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace {

// One progress bar covers the whole album master: reading fills 0 to 0.05, preparing 0.05 to 0.10,
// and the engine the rest. With these values kEngineStart is 0.10, so an engine at half way shows
// 0.10 + 0.90 * 0.5 = 0.55.
constexpr double kReadShare = 0.05;
constexpr double kPrepareShare = 0.05;
constexpr double kEngineStart = kReadShare + kPrepareShare;

// The engine's own cancel: its text, while Cancel was pressed.
bool engineCanceled(const std::exception& e, const std::atomic<bool>& cancel)
{
    // Both halves matter: an unrelated engine error that arrives after the press keeps its own
    // text here, and the word alone, without a press, counts as a failure.
    return cancel.load() && juce::String(e.what()) == "canceled";
}

// Polled at the start of each track's turn, so outside the engine a cancel takes effect at the
// next track and not in the middle of a read or a write.
void throwIfCanceled(const std::atomic<bool>& cancel)
{
    if (cancel.load())
        throw zoltx::ExportCanceled {};
}

// Ends a failed or canceled album master: "Canceled" (not a failure) or "Export error: " + text.
void failAlbumMaster(MainComponent& mc, const juce::String& error, bool canceled)
{
    // A canceled job can still carry the engine's text in `error`, so `canceled` is looked at
    // first, both for the failure colour and for the status.
    mc.albumMastering = false;
    mc.jobFailed = !canceled && error.isNotEmpty();
    mc.finishJob(canceled ? juce::String("Canceled") : "Export error: " + error, false);
}

// One mastered track as a playback buffer: at least one channel, 32-bit.
juce::AudioBuffer<float> toPlayback(const mastering::AudioBuffer& audio)
{
    return Zolt::toFloatChannels(audio, 1);
}

// A playback buffer as the engine's interleaved 64-bit samples at `rate`.
mastering::AudioBuffer fromPlayback(const juce::AudioBuffer<float>& track, int rate)
{
    mastering::AudioBuffer out;
    out.channels = track.getNumChannels();
    out.sampleRate = rate;
    const auto frames = static_cast<size_t>(track.getNumSamples());
    const auto channels = static_cast<size_t>(std::max(0, out.channels));
    out.samples.resize(frames * channels);
    // Channel by channel into interleaved order: sample i of channel c lands at i * channels + c,
    // so in stereo the right sample of frame 3 goes to index 7.
    for (size_t c = 0; c < channels; ++c) {
        const float* src = track.getReadPointer(static_cast<int>(c));
        for (size_t i = 0; i < frames; ++i)
            out.samples[i * channels + c] = src[i];
    }
    return out;
}

// Below the top strip and above the navigation bar, as the other full-height panels.
juce::Rectangle<int> contentArea(const MainComponent& mc)
{
    return Zolt::layoutWindow(mc.getWidth(), mc.getHeight()).panel;
}

}  // namespace

// --- plain functions ----------------------------------------------------------------------------

std::vector<float> albumPeakBins(const AlbumPlayer::Tracks& tracks, int bins)
{
    // The waveform of all tracks laid end to end: each bin holds the highest absolute channel
    // average of its stretch of frames, scaled so that the loudest bin is 1. Without this return,
    // zero bins would divide by zero below and leave max_element nothing to point at.
    if (bins <= 0)
        return {};
    std::vector<float> peaks(static_cast<size_t>(bins), 0.0f);
    juce::int64 total = 0;
    for (const auto& t : tracks)
        total += t.getNumSamples();
    // Rounded down, with at least one frame a bin. 1005 frames in 100 bins give stretches of 10,
    // and the last 5 frames fall past the final bin. An album shorter than `bins` frames leaves
    // its trailing bins at zero.
    const juce::int64 stretch = std::max<juce::int64>(1, total / bins);
    juce::int64 frame = 0;
    // `frame` runs on from track to track and does not restart, so a bin can hold the end of one
    // track and the start of the next.
    for (const auto& t : tracks) {
        const int channels = t.getNumChannels();
        for (int i = 0; i < t.getNumSamples(); ++i, ++frame) {
            const auto bin = frame / stretch;
            // Once the bins are full `frame` stands still, so later tracks with samples also leave
            // at their first frame.
            if (bin >= bins || channels == 0)
                break;
            // The channels are averaged before the absolute value is taken, so opposite signals
            // cancel: 0.5 left and -0.5 right count as 0.
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += t.getSample(c, i);
            auto& peak = peaks[static_cast<size_t>(bin)];
            peak = std::max(peak, std::abs(sum / static_cast<float>(channels)));
        }
    }
    // An album of pure silence keeps its zeros, as dividing by a loudest value of 0 would fill the
    // bins with NaN.
    const float loudest = *std::max_element(peaks.begin(), peaks.end());
    if (loudest > 0)
        for (auto& p : peaks)
            p /= loudest;
    return peaks;
}

// Brings a track to `targetRate`. The master job uses it to reach the album's rate, the export job
// to go back to the rate of the track's own file.
mastering::AudioBuffer resampleCore(const mastering::AudioBuffer& in, int targetRate)
{
    // Equal rates, an unknown rate or an empty buffer give back an unchanged copy, so the result
    // can still carry its old rate; callers get no error for it.
    if (in.sampleRate == targetRate || in.sampleRate <= 0 || targetRate <= 0 || in.frames() == 0)
        return in;
    return mastering::resamplePoly(in, targetRate, in.sampleRate);
}

// Count, mean and spread (highest minus lowest) of the finite values. For -10, -12, NaN and -11
// that is 3, -11 and 2. With no finite value the stats stay as constructed, and the mean is not
// divided by zero.
LoudnessStats loudnessStats(const std::vector<double>& values)
{
    LoudnessStats stats;
    double sum = 0, low = 0, high = 0;
    for (const double v : values) {
        if (!std::isfinite(v))
            continue;
        // The first finite value sets both ends. Starting from 0 would be wrong for loudness,
        // where the values are usually negative and 0 would stay the highest.
        low = stats.count == 0 ? v : std::min(low, v);
        high = stats.count == 0 ? v : std::max(high, v);
        sum += v;
        ++stats.count;
    }
    if (stats.count > 0) {
        stats.mean = sum / stats.count;
        stats.spread = high - low;
    }
    return stats;
}

// Keeps the order and the number of names, so callers can go on pairing them by index. Names are
// compared without regard to case, since some file systems treat such names as one file. "Intro",
// "intro", "Intro (2)" become "Intro", "intro (2)", "Intro (2) (2)", because a numbered name is
// itself checked against those taken.
std::vector<juce::String> uniqueNames(const std::vector<juce::String>& names)
{
    std::vector<juce::String> result;
    juce::StringArray taken;
    for (const auto& name : names) {
        auto candidate = name;
        for (int k = 2; taken.contains(candidate, true); ++k)
            candidate = name + " (" + juce::String(k) + ")";
        taken.add(candidate);
        result.push_back(candidate);
    }
    return result;
}

// Runs on the worker and touches no component: it works from its copied input and reports through
// `events`. It reads all files, brings them to one stereo format, masters them together and
// converts the results for playback. Failures from these steps come back in the result, where null
// `buffers` mean that there is no album.
AlbumMasterResult runAlbumMaster(const AlbumMasterInput& input, const AlbumJobEvents& events,
                                 const std::atomic<bool>& cancel)
{
    AlbumMasterResult result;
    const int n = static_cast<int>(input.files.size());
    try {
        std::vector<mastering::AudioBuffer> tracks(static_cast<size_t>(n));
        std::vector<juce::String> names;
        std::vector<int> ownRates;
        int albumRate = 0;
        for (int i = 0; i < n; ++i) {
            throwIfCanceled(cancel);
            const auto& file = input.files[static_cast<size_t>(i)];
            names.push_back(zoltx::sanitizeSong(file.getFileNameWithoutExtension()));
            events.step("Reading " + names.back(), i + 1, n);
            events.progress(kReadShare * (i + 1) / n);
            juce::String readError;
            auto& decoded = tracks[static_cast<size_t>(i)];
            // One unreadable file ends the whole album, since the tracks are mastered as a set.
            if (!readToCore(file, decoded, readError))
                throw std::runtime_error(("read failed: " + file.getFileName()).toStdString());
            ownRates.push_back(decoded.sampleRate);
            // The album runs at the highest rate found among its files: 44100 and 96000 give
            // 96000, so no track loses bandwidth on the way in. The own rates are kept for the
            // export, which converts back.
            albumRate = std::max(albumRate, decoded.sampleRate);
        }
        // Decided before the next loop, which overwrites the decoded tracks and with them the
        // channel counts and rates compared here.
        const bool converted = std::any_of(tracks.begin(), tracks.end(), [albumRate](const auto& t) {
            return t.channels != 2 || t.sampleRate != albumRate;
        });

        // Each decoded track is replaced by its prepared form, so only one extra copy lives at a time.
        auto snapshot = input.snapshot;
        for (int i = 0; i < n; ++i) {
            throwIfCanceled(cancel);
            events.step("Preparing " + names[static_cast<size_t>(i)], i + 1, n);
            events.progress(kReadShare + kPrepareShare * (i + 1) / n);
            auto& track = tracks[static_cast<size_t>(i)];
            auto t = resampleCore(toStereoCore(track), albumRate);
            // Frees the decoded samples before the passes below allocate theirs; moved further
            // down, both would be in memory during the heaviest step.
            track = {};
            // A Listen album goes to the engine with just the stereo and rate conversion: neither
            // the repair nor the pre-passes run on it.
            if (!input.listen) {
                auto passes = snapshot;
                if (input.repair) {
                    t = mastering::autoDynamics(t, snapshot.repairIntensity, nullptr);
                    // The automatic repair takes the place of the listed repair frequencies, so
                    // these are emptied to keep applyPrePasses from treating them on top. The
                    // change is made on a copy of its own for each track; `snapshot` stays as
                    // captured for buildSettings.
                    passes.repairFreqs.clear();
                }
                t = MainComponent::applyPrePasses(std::move(t), passes);
            }
            track = std::move(t);
        }

        if (converted)
            result.note = "Album normalized to " + Zolt::decimal(albumRate / 1000.0, 1) + " kHz / stereo";
        // The target is worked out from the first prepared track, and the rate below is read from
        // it too. Both have to come before the engine calls, which take `tracks` by move and leave
        // nothing to rely on.
        const double target = tracks.empty() ? tierTargetLufs(snapshot.tierIndex, snapshot.clubLufs, kTierLufs[0])
                                             : jobTarget(snapshot.tierIndex, snapshot.clubLufs, tracks.front());
        const auto settings = MainComponent::buildSettings(snapshot, target);
        result.targetLufs = target;
        // Maps the engine's 0 to 1 onto the remaining share of the bar. The return value is the
        // way a cancel reaches the engine: false asks it to stop, and its "canceled" exception is
        // then recognised by engineCanceled.
        const mastering::ProgressFn progress = [&events, &cancel](double p) {
            events.progress(kEngineStart + (1.0 - kEngineStart) * p);
            return !cancel.load();
        };
        // Borrowed from `input`, which outlives the engine call; null stands for no active
        // profile.
        const mastering::Profile* profile = input.profileActive ? input.profile.get() : nullptr;
        result.rate = tracks.empty() ? 44100 : tracks.front().sampleRate;
        events.step("Mastering album...", 0, 0);

        std::vector<mastering::AlbumTrackResult> mastered;
        if (input.listen) {
            mastering::AlbumCoherenceOptions options;
            auto album = mastering::masterAlbumListen(std::move(tracks), settings, options, profile,
                                                      snapshot.profileStrength, progress, true);
            // Added after the rate note when there is one, so that both show in the final status.
            result.note = (result.note.isEmpty() ? juce::String() : result.note + "; ")
                          + "ZOLT Listen per-track (album centre tilt " + Zolt::decimal(album.centreTiltDb, 1)
                          + " dB)";
            result.albumLufs = album.albumLufs;
            mastered = std::move(album.tracks);
        } else {
            // The album reference mode is used when no profile is active; an active profile
            // switches it to None.
            const auto mode = profile != nullptr ? mastering::AlbumRefMode::None : mastering::AlbumRefMode::Album;
            auto album = mastering::masterAlbum(std::move(tracks), settings, mode, nullptr, profile,
                                                snapshot.profileStrength, progress, true);
            result.albumLufs = album.albumLufs;
            mastered = std::move(album.tracks);
        }

        // One track at a time to 32 bits; each 64-bit result goes as soon as it is converted.
        result.buffers = std::make_shared<AlbumPlayer::Tracks>();
        result.buffers->reserve(mastered.size());
        for (size_t i = 0; i < mastered.size(); ++i) {
            auto& m = mastered[i];
            result.buffers->push_back(toPlayback(m.audio));
            m.audio = {};
            // Names and own rates are matched to the results by index, in the order the files were
            // read. An own rate of 0 means unknown, and the export then keeps the album's rate.
            result.metas.push_back({ i < names.size() ? names[i] : juce::String(), m.lufs, m.truePeakDb,
                                     i < ownRates.size() ? ownRates[i] : 0 });
        }
        result.peaks = albumPeakBins(*result.buffers, kDisplayBins);
    } catch (const zoltx::ExportCanceled&) {
        result.canceled = true;
    } catch (const std::bad_alloc& e) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and lose
        // the flag that masterAlbumRun needs for its own out-of-memory ending.
        result.outOfMemory = true;
        result.error = e.what();
    } catch (const std::exception& e) {
        result.canceled = engineCanceled(e, cancel);
        result.error = juce::String::fromUTF8(e.what());
    } catch (...) {
        result.error = "unknown error";
    }
    // A failure can come after some tracks were converted, for example while the waveform is made.
    // Dropping them all keeps a partial album from being played or exported.
    if (result.canceled || result.error.isNotEmpty()) {
        result.buffers.reset();
        result.metas.clear();
    }
    return result;
}

// Gives one path per track, without the format's extension, which targetPath adds. exportAlbum
// calls it with no destinations set, to plan the names and look for files already there;
// runAlbumExport calls it again with the planned list, so both work with the same paths.
std::vector<juce::File> albumDestinations(const AlbumExportInput& input)
{
    const int n = input.tracks != nullptr ? static_cast<int>(input.tracks->size()) : 0;
    std::vector<juce::String> names;
    for (int i = 0; i < n; ++i)
        names.push_back(i < static_cast<int>(input.metas.size()) ? input.metas[static_cast<size_t>(i)].name
                                                                  : juce::String("Track " + juce::String(i + 1)));
    const auto fileNames = uniqueNames(names);
    const auto tag = zoltx::nameTagFor(input.format, input.quality);
    std::vector<juce::File> out;
    // A destination that was set wins over the derived name; an empty one falls back to the album
    // folder and the unique track name.
    for (int i = 0; i < n; ++i)
        out.push_back(i < static_cast<int>(input.destinations.size())
                              && input.destinations[static_cast<size_t>(i)] != juce::File()
                          ? input.destinations[static_cast<size_t>(i)]
                          : input.folder.getChildFile(zoltx::exportStem(fileNames[static_cast<size_t>(i)], tag, input.tier)));
    return out;
}

// Runs on the worker. Tracks are written one after another into an ExportRun and put into place
// together at the end by commit, so a canceled run leaves the earlier export as it was.
AlbumExportResult runAlbumExport(const AlbumExportInput& input, const AlbumJobEvents& events,
                                 const std::atomic<bool>& cancel)
{
    AlbumExportResult out;
    const int n = input.tracks != nullptr ? static_cast<int>(input.tracks->size()) : 0;
    out.total = n;
    // The result is not looked at here: a folder that could not be made shows up as the problem
    // text from folderProblem below.
    input.folder.createDirectory();

    std::vector<juce::String> names;
    for (int i = 0; i < n; ++i)
        names.push_back(i < static_cast<int>(input.metas.size()) ? input.metas[static_cast<size_t>(i)].name
                                                                  : juce::String("Track " + juce::String(i + 1)));
    const int albumRate = static_cast<int>(input.albumRate);
    const auto destinations = albumDestinations(input);
    const auto destinationOf = [&](int i) { return destinations[static_cast<size_t>(i)]; };

    // Before anything is rendered: the album folder takes new files and no folder stands in a file's place.
    const auto problem = zoltx::folderProblem(input.folder);
    if (problem.isNotEmpty()) {
        out.error = "cannot write to " + input.folder.getFullPathName() + ": " + problem;
        return out;
    }
    for (int i = 0; i < n; ++i) {
        const auto target = zoltx::targetPath(destinationOf(i), input.format);
        if (const auto standing = MainComponent::standingInPlaceOf(target); standing.isNotEmpty()) {
            out.error = standing;
            return out;
        }
    }

    zoltx::ExportRun run;
    if (!zoltx::runExportWork(run, out, [&] {
            // The try block is the loop's body and all its handlers throw again, so the first
            // track that fails ends the loop and the later ones are not attempted.
            for (int i = 0; i < n; ++i) try {
                throwIfCanceled(cancel);
                const auto& name = names[static_cast<size_t>(i)];
                events.step("Exporting " + name, i + 1, n);
                auto audio = fromPlayback((*input.tracks)[static_cast<size_t>(i)], albumRate);
                const int ownRate =
                    i < static_cast<int>(input.metas.size()) ? input.metas[static_cast<size_t>(i)].sampleRate : 0;
                // Each track goes back to the rate of its own file: one read at 44100 for a 96000
                // album is written at 44100.
                if (ownRate > 0 && ownRate != albumRate)
                    audio = resampleCore(audio, ownRate);
                // A fresh copy for each track, so one track's title and number do not carry over
                // to the next. The album-wide fields, the track total among them, come filled in
                // from exportAlbum.
                auto tags = input.meta;
                tags.title = name;
                tags.trackNumber = i + 1;
                juce::String error;
                const auto& meta = input.metas[static_cast<size_t>(i)];
                // Starts with the figures measured on the master and is handed to run.write by
                // pointer. The result row is built from it after the write, so it takes in what
                // the write changed, such as the loss.
                zoltx::Figures figures { meta.lufs, meta.truePeakDb };
                const auto file = run.write(audio, destinationOf(i), input.format, input.quality, tags, error, &figures);
                // An empty file is how run.write reports failure, with the reason in `error`;
                // throwing here gives that reason the track's name.
                if (file == juce::File())
                    throw std::runtime_error(("write failed: " + name + ": " + error).toStdString());
                out.results.push_back({ name, file.getFullPathName(), figures.lufs, figures.truePeakDb, figures.lossLu });
                // What the track freed goes back to the system, so that a hole it leaves in the heap holds no memory
                // while the next track is written.
                audio = {};
                releaseFreeMemory();
                events.progress(static_cast<double>(i + 1) / n);
                events.unitDone(i + 1, n);
            } catch (const std::bad_alloc&) {
                // Noted before it is thrown on, and caught ahead of std::exception, so that
                // running out of memory after a cancel request is still reported as such and not
                // as a cancel.
                out.outOfMemory = true;
                throw;
            } catch (const std::exception& e) {
                // What ends a track after the cancel request (the engine's "canceled" among them) is the cancel.
                if (engineCanceled(e, cancel) || cancel.load())
                    throw zoltx::ExportCanceled {};
                throw;
            }
        }))
        return out;
    // Running out of memory drops the tracks already written as well, whereas after another error
    // those that were finished can still be put into place.
    if (out.outOfMemory) {
        run.discard();
        out.results.clear();
        return out;
    }
    // A file that cannot be put into place counts as not written.
    const auto unmoved = MainComponent::takeUnmoved(out.results, run.commit());
    // takeUnmoved has already removed these tracks from the results, so the count in the status
    // covers just the files that are in place. The note is joined to an error that may stand there
    // from the run.
    if (!unmoved.isEmpty())
        out.error = zoltx::withNote(out.error, unmoved.joinIntoString(", "));
    return out;
}

// Builds the closing text. 8 tracks without an error give "Exported 8 tracks to" and the folder; 3
// of 10 with an error give "Exported 3 of 10 tracks to", the folder and the error. A cancel comes
// before both, whatever was written.
juce::String albumExportStatus(int written, int total, const juce::String& error, bool canceled,
                               const juce::File& folder)
{
    if (canceled)
        return "Canceled";
    if (written <= 0)
        return "Export failed: " + (error.isEmpty() ? juce::String("no tracks to write") : error);
    const auto where = " tracks to " + folder.getFullPathName();
    if (error.isEmpty())
        return "Exported " + juce::String(written) + where;
    // The larger of the two numbers keeps the text from claiming more tracks written than there
    // were.
    return "Exported " + juce::String(written) + " of " + juce::String(std::max(total, written)) + where + "  -  "
           + error;
}

// --- choosing the tracks and the panels ---------------------------------------------------------

void MainComponent::albumBatch()
{
    if (busy)
        return;
    // Held in a member because the dialog is asynchronous: a local chooser would be destroyed when
    // this method returns, before the user has picked anything.
    chooser = std::make_unique<juce::FileChooser>("Select album tracks (2+)", juce::File(), kAudioFilePatterns);
    juce::Component::SafePointer<MainComponent> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::canSelectMultipleItems,
                         [safe](const juce::FileChooser& fc) {
                             const auto files = fc.getResults();
                             // `busy` is asked again, since a job can start while the dialog is
                             // open. A cancel or a single file also ends here, and the tracks
                             // chosen earlier stay.
                             if (safe == nullptr || files.size() < 2 || safe->busy)
                                 return;
                             safe->albumFiles.assign(files.begin(), files.end());
                             // The album takes the name of the first file's folder; at the root of
                             // a drive that can be empty, and "Album" is used instead.
                             const auto folder = files.getReference(0).getParentDirectory().getFileName();
                             safe->albumName = zoltx::sanitizeComponent(folder.isEmpty() ? juce::String("Album") : folder);
                             safe->openAlbumSetup();
                         });
}

void MainComponent::openAlbumSetup()
{
    // Built on first use and then kept hidden between uses. Bounds and contents are therefore
    // renewed on each opening, as the window or the chosen tracks may have changed meanwhile.
    if (albumSetup == nullptr) {
        albumSetup = std::make_unique<AlbumSetupPanel>(*this);
        albumSetup->onCancel = [this] { closeAlbumSetup(); };
        albumSetup->onMasterAlbum = [this] { masterAlbumRun(); };
        addChildComponent(*albumSetup);
    }
    albumSetup->setBounds(contentArea(*this));
    albumSetup->setVisible(true);
    albumSetup->toFront(false);
    albumSetup->refresh();
}

void MainComponent::closeAlbumSetup()
{
    if (albumSetup != nullptr)
        albumSetup->setVisible(false);
}

void MainComponent::openAlbumPreview()
{
    if (albumPreview == nullptr) {
        albumPreview = std::make_unique<AlbumPreviewPanel>(*this);
        albumPreview->onClose = [this] { closeAlbumPreview(); };
        albumPreview->onExportAlbum = [this] { exportAlbum(); };
        albumPreview->onBack = [this] { reopenAlbumSetup(); };
        addChildComponent(*albumPreview);
    }
    albumPreview->setBounds(contentArea(*this));
    albumPreview->setVisible(true);
    albumPreview->toFront(true);
    // Has to follow setVisible, as a component that is not showing cannot take the keyboard focus.
    albumPreview->grabKeyboardFocus();
    albumPreview->refresh();
}

void MainComponent::closeAlbumPreview()
{
    // Hiding the panel does not stop the sound by itself. The album stays loaded, so it can still
    // be exported.
    albumPlayer.pause();
    if (albumPreview != nullptr)
        albumPreview->setVisible(false);
}

void MainComponent::reopenAlbumSetup()
{
    albumPlayer.pause();
    if (albumPreview != nullptr)
        albumPreview->setVisible(false);
    openAlbumSetup();
}

// --- the album master job -----------------------------------------------------------------------

namespace {

// Events of a job posted to the message thread; `withUnits` adds the per-file trace.
AlbumJobEvents postedEvents(juce::Component::SafePointer<MainComponent> safe)
{
    // The job calls these on the worker, while components belong to the message thread, so each
    // event copies its values and posts them. `safe` is tested inside the posted call, because the
    // window can close between posting and running.
    AlbumJobEvents events;
    events.step = [safe](const juce::String& label, int index, int count) {
        juce::MessageManager::callAsync([safe, label, index, count] {
            if (safe != nullptr)
                safe->setJobStep(label, index, count);
        });
    };
    events.progress = [safe](double fraction) {
        juce::MessageManager::callAsync([safe, fraction] {
            if (safe != nullptr)
                safe->setProgress(fraction);
        });
    };
    // Raised by runAlbumExport after each written track; runAlbumMaster reports steps and progress
    // alone.
    events.unitDone = [safe](int done, int count) {
        juce::MessageManager::callAsync([safe, done, count] {
            if (safe != nullptr)
                safe->noteUnitDone(done, count);
        });
    };
    return events;
}

}  // namespace

void MainComponent::masterAlbumRun()
{
    if (busy || albumFiles.size() < 2)
        return;
    // The memory need is estimated from the files' lengths before anything is decoded. A refusal
    // returns before the setup panel is closed, so the user is still there to choose fewer tracks.
    std::vector<TrackFrames> lengths;
    for (const auto& file : albumFiles)
        lengths.push_back(trackFramesOf(file));
    if (refuseForMemory("master the album", albumName, albumMasterJobBytes(lengths))) {
        albumStatus = statusText;
        return;
    }
    closeAlbumSetup();
    statusText.clear();
    albumMastering = true;
    setBusy(true, "Mastering album...");
    progressKnown = true;
    jobProgress = 0;

    // Everything the job depends on is copied here on the message thread, the profile included, so
    // changing the deck during the run does not alter the album being made.
    AlbumMasterInput input;
    input.files = albumFiles;
    input.snapshot = captureRenderSnapshot();
    input.listen = albumListen;
    input.repair = albumRepair;
    input.profileActive = profileActive;
    input.profile = std::make_shared<const mastering::Profile>(profile);
    ensureExportDir();
    gotoView(2);

    juce::Component::SafePointer<MainComponent> safe(this);
    // A plain pointer into this component, read by the worker without going through `safe`: the
    // component has to outlive the worker.
    const auto* cancel = &cancelRequested;
    const bool started = startWorker([safe, cancel, input = std::move(input), name = albumName] {
        // Held by a shared pointer so that the posted call can be copied without copying the audio
        // of the whole album.
        auto result = std::make_shared<AlbumMasterResult>(runAlbumMaster(input, postedEvents(safe), *cancel));
        juce::MessageManager::callAsync([safe, result, name] {
            if (safe == nullptr)
                return;
            // Tested first because running out of memory also leaves `buffers` null and would
            // otherwise end as an ordinary export error.
            if (result->outOfMemory) {
                // The Export view is the loaded track's again.
                safe->albumMastering = false;
                safe->ranOutOfMemory("master the album", name);
                safe->albumStatus = safe->statusText;
            }
            else if (result->buffers == nullptr)
                failAlbumMaster(*safe, result->error, result->canceled);
            else
                safe->applyAlbumMastered(result->buffers, std::move(result->metas), result->rate, result->albumLufs,
                                         result->note, result->targetLufs, std::move(result->peaks));
        });
    });
    // No completion will be posted when the thread did not start, so the job is ended here;
    // otherwise the window would stay busy.
    if (!started)
        failAlbumMaster(*this, "could not start the album thread", false);
}

void MainComponent::applyAlbumMastered(std::shared_ptr<std::vector<juce::AudioBuffer<float>>> buffers,
                                       std::vector<AlbumMeta> metas, double rate, double lufs, juce::String note,
                                       double targetLufs, std::vector<float> waveform)
{
    // `albumBuffers` is read without a null test elsewhere, as in exportAlbum, so an empty album
    // stands in for a missing one.
    if (buffers == nullptr)
        buffers = std::make_shared<AlbumPlayer::Tracks>();
    albumMeta = std::move(metas);
    albumBuffers = buffers;
    // Marks this master as a new one. The serial is part of the identity used by exportAlbum, so
    // files written from an earlier master of the same album count as holding another master.
    ++albumSerial;
    albumSampleRate = rate;
    albumLufs = lufs;
    albumTargetLufs = targetLufs;
    albumPeaks = std::move(waveform);
    // The Export view now shows and exports the album: the files of an earlier export are not its own.
    albumMastering = false;
    exportsAlbum = true;
    exportResults.clear();
    albumPlayer.load(albumBuffers, rate);
    applyMonitorGain();
    std::vector<double> peaks;
    for (const auto& meta : albumMeta)
        peaks.push_back(meta.truePeakDb);
    // albumReport reads the loudness and target members, so they are set above. It also takes the
    // profile name from the report that is being replaced here.
    report = albumReport("Album x" + juce::String(static_cast<int>(albumBuffers->size())), peaks);
    finishJob(note, true);
    openAlbumPreview();
}

MainComponent::ReportInfo MainComponent::albumReport(const juce::String& tier,
                                                    const std::vector<double>& truePeaksDb) const
{
    constexpr double kUnmeasured = std::numeric_limits<double>::quiet_NaN();
    ReportInfo r;
    r.valid = true;
    r.integratedLufs = albumLufs;
    r.truePeakDb = kUnmeasured;
    // The highest finite peak: -1.2, NaN and -0.8 give -0.8, and with none finite it stays NaN.
    // The first one is assigned rather than compared, because std::max with NaN as its first
    // argument would return NaN.
    for (const double peak : truePeaksDb)
        if (std::isfinite(peak))
            r.truePeakDb = std::isfinite(r.truePeakDb) ? std::max(r.truePeakDb, peak) : peak;
    r.targetLufs = albumTargetLufs;
    r.loudnessRange = "-";
    r.profile = report.profile;
    r.tier = tier;
    // The album master measures no stereo image.
    r.correlation = kUnmeasured;
    r.widthPercent = kUnmeasured;
    r.stereoVerdict = "-";
    return r;
}

double MainComponent::albumTotalSeconds() const
{
    double total = 0;
    for (size_t i = 0; i < albumMeta.size(); ++i)
        total += albumPlayer.trackSeconds(static_cast<int>(i));
    return total;
}

// --- the album export job -----------------------------------------------------------------------

void MainComponent::exportAlbum(OtherMaster choice)
{
    // Checks memory, plans the files, settles what happens to files that hold another master, then
    // starts the worker. It may run twice for one export: first with `ask`, then again from the
    // top with the user's answer.
    if (busy || albumBuffers->empty())
        return;
    const auto format = static_cast<zoltx::Format>(std::clamp(exportFormat, 0, zoltx::kFormatCount - 1));
    // Tracks are written one at a time, so the longest one, and not the sum, decides the memory
    // needed; going back to a file's own rate adds to it.
    int longest = 0;
    for (const auto& track : *albumBuffers)
        longest = std::max(longest, track.getNumSamples());
    const bool resampled = std::any_of(albumMeta.begin(), albumMeta.end(), [this](const AlbumMeta& m) {
        return m.sampleRate > 0 && m.sampleRate != static_cast<int>(albumSampleRate);
    });
    if (refuseForMemory("export the album", albumName,
                        albumExportJobBytes(static_cast<size_t>(longest), 2, format, resampled)))
        return;
    AlbumExportInput input;
    input.tracks = albumBuffers;
    input.metas = albumMeta;
    input.albumRate = albumSampleRate;
    input.tier = tierNames()[std::clamp(tierIndex, 0, 3)];
    input.format = static_cast<zoltx::Format>(std::clamp(exportFormat, 0, zoltx::kFormatCount - 1));
    input.quality = exportQuality[input.format];
    // Title and track number are left blank here and filled in by runAlbumExport for each track.
    input.meta = buildMeta("", 0, static_cast<int>(albumBuffers->size()));
    if (input.meta.album.isEmpty())
        input.meta.album = albumName;
    const auto name = albumName.isEmpty() ? juce::String("Album") : zoltx::sanitizeComponent(albumName);
    input.folder = ensureExportDir().getChildFile(name);

    // A track file that holds another master is replaced or kept beside the new one, as the user answers.
    const ExportIdentity identity { "album " + albumName, std::nullopt, albumSerial };
    auto destinations = albumDestinations(input);
    std::vector<juce::File> others;
    for (auto& destination : destinations) {
        const auto target = zoltx::targetPath(destination, input.format);
        // When something that is not a plain file stands there, no question is asked: the job
        // finds it before writing and ends with the reason.
        if (!standingInPlaceOf(target).isEmpty() || !holdsAnotherMaster(target, identity))
            continue;
        // A numbered copy from an earlier "keep both" that still holds this very master is written
        // again, so repeated exports do not pile up new copies.
        if (const auto kept = keptBesideFor(target, identity); kept != juce::File())
            destination = kept.withFileExtension({});
        else
            others.push_back(target);
    }
    // The answer arrives later, so the method returns with nothing marked busy and no name
    // recorded; a dismissed question answers as keepBoth.
    if (!others.empty() && choice == OtherMaster::ask) {
        juce::Component::SafePointer<MainComponent> safe(this);
        askAboutOtherMasters(others, [safe](OtherMaster answer) {
            if (safe != nullptr)
                safe->exportAlbum(answer);
        });
        return;
    }
    if (choice == OtherMaster::keepBoth)
        for (auto& destination : destinations) {
            const auto target = zoltx::targetPath(destination, input.format);
            if (std::find(others.begin(), others.end(), target) != others.end()) {
                // uniqueChild needs the full file name to find a free one, while destinations are
                // kept without the extension, hence adding it and taking it off again. The new
                // name is remembered under the original path, where keptBesideFor looks it up at
                // the next export.
                destination = zoltx::uniqueChild(input.folder, target.getFileName()).withFileExtension({});
                keptNames[target.getFullPathName()] = zoltx::targetPath(destination, input.format).getFullPathName();
            }
        }
    input.destinations = destinations;

    albumPlayer.pause();
    if (albumPreview != nullptr)
        albumPreview->setVisible(false);
    statusText.clear();
    setBusy(true, "Exporting album...");
    // Copied out first because `input` is moved into the worker's lambda, and the branch for a
    // thread that did not start still needs them.
    const double lufs = albumLufs;
    const auto folder = input.folder;
    const auto tier = input.tier;
    gotoView(2);

    juce::Component::SafePointer<MainComponent> safe(this);
    const auto* cancel = &cancelRequested;
    const bool started = startWorker([safe, cancel, lufs, input = std::move(input), name = albumName, identity] {
        auto out = runAlbumExport(input, postedEvents(safe), *cancel);
        juce::MessageManager::callAsync([safe, out = std::move(out), folder = input.folder, tier = input.tier, lufs,
                                         name, identity] {
            // Recorded once the files are in place, since noteWritten reads size and modification
            // time from the disk. A later export compares these to tell its own file from one that
            // was changed or holds another master.
            if (safe != nullptr && !out.outOfMemory)
                for (const auto& result : out.results)
                    safe->noteWritten(juce::File(result.path), identity);
            if (safe != nullptr && out.outOfMemory)
                safe->ranOutOfMemory("export the album", name);
            else if (safe != nullptr)
                safe->applyAlbumDone2(out.results, out.error, folder, tier, lufs, out.total, out.canceled);
        });
    });
    if (!started)
        applyAlbumDone2({}, "could not start the export thread", folder, tier, lufs, 0, false);
}

void MainComponent::applyAlbumDone2(std::vector<TargetResult> results, juce::String error, juce::File folder,
                                    juce::String tier, double lufs, int total, bool canceled)
{
    const int n = static_cast<int>(results.size());
    exportResults = std::move(results);
    const auto status = albumExportStatus(n, total, error, canceled, folder);
    // One written track is enough to show the album's report and remember the folder for
    // revealExport. With none, the earlier report and folder stay as they were.
    if (n > 0) {
        std::vector<double> peaks;
        for (const auto& result : exportResults)
            peaks.push_back(result.truePeakDb);
        // The peak covers the files that were written, not the whole master, and the loudness is
        // then set to the value captured when the export began.
        report = albumReport(tier + " (album x" + juce::String(n) + ")", peaks);
        report.integratedLufs = lufs;
        report.notes = folder.getFullPathName();
        lastExport = folder;
        jobFailed = error.isNotEmpty();  // some tracks failed: the status shows it in the failure colour
        finishJob(status, true);
    } else {
        jobFailed = !canceled && error.isNotEmpty();
        finishJob(status, false);
    }
    gotoView(2);
}
