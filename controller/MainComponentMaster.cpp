// Track loading, the deck and the master job.
#include "controller/MainComponent.h"
#include "controller/JobMemory.h"
#include "controller/MasterJob.h"
#include "controller/TrackLoading.h"

#include "app/HeadlessSupport.h"
#include "app/Settings.h"
#include "engine/cancel.h"
#include "engine/chain.h"
#include "engine/dynamics.h"
#include "engine/loudness.h"
#include "engine/profiles.h"
#include "engine/repair.h"
#include "engine/stereo.h"
#include "engine/suggest.h"
#include "engine/workers.h"
#include "ui/MasterCheckPanel.h"
#include "ui/NumberText.h"
#include "ui/PeakBins.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <stdexcept>

namespace {

// The order of both lists has to match presetNames() and advancedPresetNames(), since one index
// picks the label and the key.
const char* const kBasicKeys[4] = { "studio", "streaming", "club", "trapsoul" };
const char* const kAdvancedKeys[4] = { "radio_mix", "thump", "super_depth", "spatial" };
constexpr int kSuperDepthIndex = 6;
constexpr int kSpatialIndex = 7;
constexpr double kSuperDepthDepth = 0.4;
constexpr double kSpatialDepth = 0.7;


// Tame Boom's dynamic cut.
mastering::DeboomParams boomParams(double amount)
{
    mastering::DeboomParams p;
    p.centreHz = 230;
    p.q = 1.2;
    // The detector listens to 150 to 350 Hz, a band around the 230 Hz centre of the cut. Only the
    // amount comes from the deck.
    p.detectorLowHz = 150;
    p.detectorHighHz = 350;
    p.amount = amount;
    p.attackMs = 15;
    p.releaseMs = 140;
    p.percentile = 75;
    p.maxCutDb = 6;
    p.blockSize = 128;
    return p;
}

bool wantsPrePasses(const MainComponent::RenderSnapshot& s)
{
    return !s.repairFreqs.empty() || s.tameBoom;
}

// The settings of a preset index: 0..3 basic (negative as 0), 4..7 advanced (above 7 as Spatial).
mastering::MasterSettings presetSettings(int index)
{
    // The basic keys take the index directly, the advanced ones the index less 4. So -2 gives
    // "studio", 5 gives "thump" and 9 is held at 7, which gives "spatial".
    if (index <= 3)
        return mastering::presetByName(kBasicKeys[std::max(0, index)]);
    return mastering::advancedPresetByName(kAdvancedKeys[std::min(index, 7) - 4]);
}

juce::String onOff(bool flag)
{
    return flag ? "1" : "0";
}

// The snapshot with every setting that a single master does not use set to its default, so that two
// snapshots that make the same master compare equal.
MainComponent::RenderSnapshot renderedPart(MainComponent::RenderSnapshot s, bool profileActive)
{
    // A default snapshot supplies the neutral values. A setting may be reset here only if it
    // cannot change the sound in that case; otherwise masterOutOfDate() would miss a real change.
    // One left in needlessly would report a good master as stale.
    const MainComponent::RenderSnapshot unused;
    // Limited as in buildSettings(), so an index above 7 is judged by the rules for Spatial.
    const int preset = std::min(s.presetIndex, kSpatialIndex);
    if (!profileActive)
        s.profileStrength = unused.profileStrength;
    if (s.repairFreqs.empty())
        s.repairIntensity = unused.repairIntensity;
    if (!s.tameBoom)
        s.boomAmount = unused.boomAmount;
    if (!s.multiband)
        s.multibandIntensity = unused.multibandIntensity;
    if (!s.widthByBand) {
        s.widthLow = unused.widthLow;
        s.widthMid = unused.widthMid;
        s.widthHigh = unused.widthHigh;
        s.widthLoHz = unused.widthLoHz;
        s.widthHiHz = unused.widthHiHz;
    }
    // buildSettings() takes the deck's width for presets 0 to 3 only, so moving it under an
    // advanced preset does not age the master.
    if (preset > 3)
        s.width = unused.width;
    if (preset != kSuperDepthIndex && preset != kSpatialIndex)
        s.depth = unused.depth;
    if (!s.audiophile) {
        s.oversampling = unused.oversampling;
        s.linearPhase = unused.linearPhase;
    }
    if (!s.smartBass) {
        s.bassTame = unused.bassTame;
        s.engageDb = unused.engageDb;
    }
    // The Club loudness matters to tier 2 alone.
    if (s.tierIndex != 2)
        s.clubLufs = unused.clubLufs;
    return s;
}

bool sameProfile(const mastering::Profile& a, const mastering::Profile& b)
{
    // Numbers are compared exactly, which suits copies of one profile. A profile field that
    // affects the sound has to be listed here, or a change to it would go unnoticed.
    return a.name == b.name && a.nRefs == b.nRefs && a.refNames == b.refNames && a.spectrum == b.spectrum
           && a.spectrumFs == b.spectrumFs && a.lufs == b.lufs && a.crestDb == b.crestDb && a.width == b.width
           && a.lowCorr == b.lowCorr && a.highCorr == b.highCorr && a.bassMonoHz == b.bassMonoHz
           && a.spreadDb == b.spreadDb;
}

}  // namespace

// --- plain functions ---

bool readToCore(const juce::File& file, mastering::AudioBuffer& out, juce::String& error)
{
    // Decoded into a local buffer, so `out` is left untouched unless the whole read succeeds.
    mastering::AudioBuffer decoded;
    const auto read = Zolt::readAudio(file, decoded, 2);
    // The message is handed on even after a successful read, because it may carry a note about the
    // file.
    error = read.message;
    // Lack of memory is thrown, not returned as false, so callers can tell it from an unreadable
    // file.
    if (read.status == Zolt::AudioRead::Status::outOfMemory)
        throw std::bad_alloc();
    if (read.status != Zolt::AudioRead::Status::read)
        return false;
    if (decoded.channels <= 0 || decoded.frames() == 0) {
        error = "Empty audio.";
        return false;
    }
    out = std::move(decoded);
    return true;
}

mastering::AudioBuffer toStereoCore(const mastering::AudioBuffer& in)
{
    // Only mono is changed; stereo and any other layout come back as a plain copy.
    if (in.channels != 1)
        return in;
    mastering::AudioBuffer out;
    out.channels = 2;
    out.sampleRate = in.sampleRate;
    // Samples are interleaved, so each mono sample is written twice in a row: a, b, c becomes a,
    // a, b, b, c, c. The number of frames stays the same while the sample count doubles.
    out.samples.resize(in.samples.size() * 2);
    for (size_t i = 0; i < in.samples.size(); ++i)
        out.samples[2 * i] = out.samples[2 * i + 1] = in.samples[i];
    return out;
}

double smartTargetOf(const mastering::AudioBuffer& source)
{
    return Zolt::smartTarget(mastering::smartLoudnessJson(source));
}

double smartTargetOf(const HeldAudio& source)
{
    return Zolt::smartTarget(mastering::smartLoudnessJson(floatChannels(source)));
}

double jobTarget(int tier, double clubLufs, const mastering::AudioBuffer& source)
{
    // The Smart measurement is made only for the Smart tier. The lower tiers pass a filler value
    // in its place.
    return tierTargetLufs(tier, clubLufs, tier >= kSmartTier ? smartTargetOf(source) : kTierLufs[0]);
}

juce::String loudnessRangeText(double rangeLu)
{
    if (!std::isfinite(rangeLu))
        return "-";
    return Zolt::decimal(rangeLu, 1) + " LU";
}

float abMatchGain(double masterLufs, double sourceLufs)
{
    // Loudness that is not finite, as silence may give, leaves the side at unity gain.
    if (!std::isfinite(masterLufs) || !std::isfinite(sourceLufs))
        return 1.0f;
    // Turns the difference in decibels into a linear gain. A master at -9 and a source at -15
    // differ by 6 dB, which gives about 2.0 before the cap. Only boosts are capped; a louder
    // source is simply turned down.
    return static_cast<float>(std::min<double>(kMaxMatchGain, std::pow(10.0, (masterLufs - sourceLufs) / 20.0)));
}

double abQuieterDb(double masterLufs, double sideLufs)
{
    if (!std::isfinite(masterLufs) || !std::isfinite(sideLufs))
        return 0.0;
    // The part of the difference that the capped gain cannot make up. If the master is louder by
    // kMaxMatchDb plus 3 dB, the result is 3; within the cap it is 0.
    return std::max(0.0, masterLufs - sideLufs - kMaxMatchDb);
}

juce::String trackInfoText(int sampleRate, int channels)
{
    const double khz = sampleRate / 1000.0;
    // Whole rates are shown without a decimal: 48000 gives 48, while 44100 gives 44.1.
    const juce::String rate = khz == std::floor(khz) ? juce::String(static_cast<juce::int64>(khz)) : Zolt::decimal(khz, 1);
    juce::String layout;
    if (channels == 1)
        layout = "Mono";
    else if (channels == 2)
        layout = "Stereo";
    else
        layout = juce::String(channels) + " channels";
    return rate + " kHz" + "  -  " + layout;
}

// Runs the whole job from the source to the measured master. It touches no component, so it can
// run on a worker, and failures come back in the result: `data` stays null unless every step has
// succeeded.
MasterJobResult runMasterJob(const MasterJobInput& input, const std::function<bool(double)>& progress)
{
    MasterJobResult result;
    try {
        if (input.source == nullptr)
            throw std::invalid_argument("no track to master");
        const auto& snapshot = input.snapshot;
        // The render works in the storage of a widened copy of the source of its own, so that no second copy is
        // held beside it; the check widens the source again.
        mastering::AudioBuffer renderInput = toCore(*input.source);
        // Measured on the source as loaded, before the pre-passes change it, and skipped when an
        // earlier job has already found it. Below the Smart tier the input value passes through,
        // even if it is NaN.
        const double smart = snapshot.tierIndex >= 3 && !std::isfinite(input.smartTargetLufs)
                                 ? smartTargetOf(renderInput)
                                 : input.smartTargetLufs;
        const double target = tierTargetLufs(snapshot.tierIndex, snapshot.clubLufs, smart);
        if (wantsPrePasses(snapshot))
            renderInput = MainComponent::applyPrePasses(std::move(renderInput), snapshot);
        const auto settings = MainComponent::buildSettings(snapshot, target);

        // A profile needs both the flag and the pointer, since master() supplies a profile even
        // when it is inactive. Only the masterFull() path is given the progress callback and
        // allowed to take over the input buffer.
        mastering::AudioBuffer master =
            input.profileActive && input.profile != nullptr
                ? mastering::applyProfile(renderInput, *input.profile, input.profileStrength, false, target, &settings)
                : mastering::masterFull(std::move(renderInput), settings, nullptr, nullptr, progress);
        // Lets go of the input's storage before the source is widened again, which keeps the peak
        // memory down.
        renderInput = {};
        mastering::checkCancel();

        // Declared before the future that reads it by reference. If a later step throws, the
        // future is destroyed first and waits for a running measurement, so the buffer outlives
        // its reader.
        auto source = toCore(*input.source);
        // The source's loudness is measured alongside the check; it only sets the A side's gain. The source goes
        // before the master's measurements.
        auto sourceLufs = std::async(std::launch::async | std::launch::deferred, mastering::withSignalStack([&source] {
            return mastering::integratedLoudness(source);
        }));
        auto data = std::make_shared<MainComponent::PreviewData>();
        data->check = mastering::masterCheck(master, &source, settings);
        mastering::checkCancel();
        // When the fix reports that it did something, the check is run again, because the report
        // below takes its loudness and true peak from the check and has to describe the final
        // master.
        if (mastering::masterCheckFix(master, data->check, settings)) {
            data->checkAutoFixed = true;
            data->check = mastering::masterCheck(master, &source, settings);
        }

        // The measurement may be deferred until this call, and it reads `source`, so the buffer
        // can be emptied only afterwards. The sample rate is saved for the same reason.
        const double sourceLoudness = sourceLufs.get();
        const int sampleRate = source.sampleRate;
        source = {};
        // The task reads `master` by reference, so the master must not be changed before
        // range.get() returns. The stereo analysis meanwhile only reads it too.
        auto range = std::async(std::launch::async | std::launch::deferred, mastering::withSignalStack([&master] {
            return mastering::loudnessRange(master);
        }));
        mastering::checkCancel();
        // The bass is judged where the chain's own mono bass is complete, not across its crossover.
        const auto stereo = mastering::analyzeMasterStereo(master, settings, 120, 2500);
        auto& report = data->report;
        report.valid = true;
        // The check measured the final master the same way.
        report.integratedLufs = data->check.lufs;
        report.truePeakDb = data->check.truePeakDb;
        report.targetLufs = target;
        result.smartTargetLufs = smart;
        report.loudnessRange = loudnessRangeText(range.get());
        report.profile = input.profileLabel;
        report.tier = input.tierName;
        report.correlation = stereo.correlation;
        report.widthPercent = stereo.widthPct;
        report.bassCorrelation = stereo.lowCorr;
        report.stereoVerdict = stereo.verdict;

        data->masterPeaks = Zolt::peakBins(master.samples, master.channels, kDisplayBins);
        // The master plays at unity and the source is matched to it, so an A/B comparison is not
        // decided by loudness.
        data->gainB = 1.0f;
        data->gainA = abMatchGain(report.integratedLufs, sourceLoudness);
        data->quieterDbA = abQuieterDb(report.integratedLufs, sourceLoudness);
        data->sampleRate = sampleRate;
        data->master = holdAudio(master);
        // Set last, so an exception anywhere above leaves `data` null, which master() takes as a
        // failure.
        result.data = std::move(data);
    } catch (const std::bad_alloc& e) {
        // Kept apart from other errors, because the window answers it with the memory warning.
        result.outOfMemory = true;
        result.error = e.what();
    } catch (const std::exception& e) {
        result.error = e.what();
    } catch (...) {
        result.error = "unknown error";
    }
    return result;
}

// --- the deck ---

juce::StringArray MainComponent::presetNames()
{
    return { "Studio", "Streaming", "Club", "Trapsoul" };
}

juce::StringArray MainComponent::tierNames()
{
    return { "Low", "Mid", "High", "Smart" };
}

juce::StringArray MainComponent::advancedPresetNames()
{
    return { "Radio Mix", "Thump", "Super Depth", "Spatial" };
}

void MainComponent::setPreset(int index)
{
    presetIndex = std::clamp(index, 0, 7);
    // A preset starts from its own sound, so the four sliders that buildSettings() adds on top go
    // back to zero.
    warmth = air = punch = glue = 0;
    const auto preset = presetSettings(presetIndex);
    // The deck takes over the preset's own values, since buildSettings() uses the deck's smooth
    // and shimmer in place of them.
    smooth = preset.character;
    shimmer = preset.shimmer;
    // Width belongs to the basic presets and depth to Super Depth and Spatial. Under Radio Mix and
    // Thump both keep their last values, which are then not used.
    if (presetIndex <= 3)
        width = 0.5;
    else if (presetIndex == kSuperDepthIndex)
        depth = kSuperDepthDepth;
    else if (presetIndex == kSpatialIndex)
        depth = kSpatialDepth;
    refreshViews();
}

void MainComponent::resetDeck()
{
    presetIndex = 1;
    // The tier goes back to the user's stored default, not to a fixed one.
    tierIndex = Zolt::storedDefaultTier();
    warmth = air = punch = glue = 0;
    profileStrength = 1.0;
    width = 0.5;
    smooth = 0.3;
    shimmer = 0.3;
    profileActive = false;
    // Nothing stays chosen for repair, though the findings are kept and can be selected again.
    repairSelected.clear();
    repairIntensity = 0.35;
    // With these switches off, the amounts behind them do not reach the master. That is why
    // boomAmount, multibandIntensity and the band widths can keep their values.
    widthByBand = multiband = tameBoom = bassLimiter = smartBass = false;
    bassTame = 1.0;
    engageDb = -3;
    clubLufs = -9;
    audiophile = false;
    depth = 0.4;
    refreshViews();
}

MainComponent::RenderSnapshot MainComponent::captureRenderSnapshot() const
{
    RenderSnapshot s;
    s.presetIndex = presetIndex;
    s.tierIndex = tierIndex;
    s.warmth = warmth;
    s.air = air;
    s.punch = punch;
    s.glue = glue;
    s.smooth = smooth;
    s.width = width;
    s.profileStrength = profileStrength;
    s.depth = depth;
    s.shimmer = shimmer;
    s.repairFreqs.assign(repairSelected.begin(), repairSelected.end());
    s.repairIntensity = repairIntensity;
    s.tameBoom = tameBoom;
    s.boomAmount = boomAmount;
    s.multiband = multiband;
    s.multibandIntensity = multibandIntensity;
    s.widthByBand = widthByBand;
    s.widthLow = widthLow;
    s.widthMid = widthMid;
    s.widthHigh = widthHigh;
    s.widthLoHz = widthLoHz;
    s.widthHiHz = widthHiHz;
    s.audiophile = audiophile;
    // The choice is an index, not a factor: 0 means 4 times and anything else 16 times.
    s.oversampling = oversamplingChoice != 0 ? 16 : 4;
    s.linearPhase = linearPhase;
    s.bassLimiter = bassLimiter;
    s.smartBass = smartBass;
    s.bassTame = bassTame;
    s.engageDb = engageDb;
    s.clubLufs = clubLufs;
    s.loudAuto = loudAuto;
    return s;
}

MainComponent::MasterRecipe MainComponent::currentRecipe() const
{
    MasterRecipe recipe;
    // Holds the reduced snapshot, not the raw one, so recipes differ only where their masters
    // would.
    recipe.deck = renderedPart(captureRenderSnapshot(), profileActive);
    // The profile is copied, so a later change to the window's profile does not alter a recipe
    // already made. A null pointer means that none was active.
    if (profileActive)
        recipe.profile = std::make_shared<const mastering::Profile>(profile);
    return recipe;
}

bool MainComponent::sameRecipe(const MasterRecipe& a, const MasterRecipe& b)
{
    // Settles the case where only one side has a profile, so both pointers are either null or set
    // in the line below.
    if (a.deck != b.deck || (a.profile == nullptr) != (b.profile == nullptr))
        return false;
    return a.profile == nullptr || sameProfile(*a.profile, *b.profile);
}

bool MainComponent::sameMaster(const ExportIdentity& a, const ExportIdentity& b)
{
    if (a.source != b.source || a.recipe.has_value() != b.recipe.has_value())
        return false;
    // Two recipes are compared by content. Without recipes, `made` has to tell the masters apart.
    return a.recipe.has_value() ? sameRecipe(*a.recipe, *b.recipe) : a.made == b.made;
}

bool MainComponent::masterOutOfDate() const
{
    // Without a master, or without a record of how it was made, there is nothing to compare, and
    // the answer is no.
    if (!hasPreview || !masterRecipe.has_value())
        return false;
    // The same test as sameRecipe(), but against the live profile, which saves building a recipe
    // and copying the profile for each call.
    if (renderedPart(captureRenderSnapshot(), profileActive) != masterRecipe->deck)
        return true;
    if (profileActive != (masterRecipe->profile != nullptr))
        return true;
    return profileActive && !sameProfile(profile, *masterRecipe->profile);
}

mastering::AudioBuffer MainComponent::applyPrePasses(mastering::AudioBuffer buffer, const RenderSnapshot& snapshot)
{
    // The resonances are repaired before the boom is cut, so the second pass works on the repaired
    // sound. Changing the order would change the master.
    if (!snapshot.repairFreqs.empty())
        buffer = mastering::autoRepairSelected(buffer, snapshot.repairIntensity, snapshot.repairFreqs, nullptr);
    if (snapshot.tameBoom)
        buffer = mastering::deboom(std::move(buffer), boomParams(snapshot.boomAmount), nullptr);
    return buffer;
}

mastering::MasterSettings MainComponent::buildSettings(const RenderSnapshot& s, double targetLufs)
{
    // Indices above 7 render as Spatial.
    const int index = std::min(s.presetIndex, kSpatialIndex);
    const bool basic = index <= 3;
    auto m = presetSettings(index);

    // The sliders are offsets on the preset: at 0 they leave it alone. Warmth and air pull the
    // high shelf opposite ways, so with both at 1 it rises by 2.5 - 1.5 = 1 dB.
    m.lowShelfDb += 3.0 * s.warmth;
    m.highShelfDb += 2.5 * s.air - 1.5 * s.warmth;
    m.tiltDb -= 1.5 * s.warmth;
    m.presenceDb += 0.8 * s.air;
    m.compAmount = std::clamp(m.compAmount + 0.3 * s.glue, 0.0, 1.0);
    m.saturation = std::clamp(m.saturation + 0.12 * s.warmth, 0.0, 1.0);
    // Punch shortens the release and glue lengthens it. From 100 ms, full punch gives 60, full
    // glue 150 and both together 110; the result is held within 20 to 400.
    m.releaseMs = std::clamp(m.releaseMs * (1.0 - 0.4 * s.punch + 0.5 * s.glue), 20.0, 400.0);
    // A negative smooth means that the preset's own character is kept; 0 is a real setting.
    const double character = s.smooth >= 0 ? s.smooth : m.character;
    m.character = std::clamp(character + 0.35 * s.glue - 0.3 * s.punch, 0.0, 1.0);

    // The target and width are written for basic presets only; the advanced ones keep those of
    // their own settings. Depth is taken over for Super Depth and Spatial alone.
    if (basic) {
        m.targetLufs = targetLufs;
        m.width = s.width;
    } else if ((index == kSuperDepthIndex || index == kSpatialIndex) && s.depth >= 0) {
        m.depth = s.depth;
    }

    m.shimmer = s.shimmer;
    m.audiophile = s.audiophile;
    m.oversampling = s.oversampling;
    m.linearPhase = s.linearPhase;
    m.bassLimiter = s.bassLimiter;
    m.smartBass = s.smartBass;
    m.smartBassStrength = s.bassTame;
    m.smartBassThresholdDb = s.engageDb;
    // Both switches follow the target, and both limits are exclusive. At -9 both can be on, at -11
    // only the anticipatory bass, and at -12 neither. loudAuto also needs the deck's own switch.
    m.anticipatoryBass = targetLufs > -12.0;
    m.loudAuto = targetLufs > -10.0 && s.loudAuto;

    // When multiband is off, the preset's own amount stands and is not set to zero.
    if (s.multiband)
        m.multibandAmount = s.multibandIntensity;
    if (s.widthByBand) {
        m.widthByBand = true;
        // The deck's 0.5 is the neutral point: it gives a side gain of 1, while 0 removes the
        // sides and 1 doubles them.
        m.sideGainLow = 2.0 * s.widthLow;
        m.sideGainMid = 2.0 * s.widthMid;
        m.sideGainHigh = 2.0 * s.widthHigh;
        // Positions from 0 to 1 map to 40 to 300 Hz here and to 800 to 6000 Hz below, so the low
        // crossover stays under the high one. At 0.5 they are 170 and 3400 Hz.
        m.stereoLowCrossoverHz = 40.0 + 260.0 * s.widthLoHz;
        m.stereoHighCrossoverHz = 800.0 + 5200.0 * s.widthHiHz;
    }
    return m;
}

// --- loading ---

void MainComponent::loadTrack(bool freshSettings)
{
    if (busy)
        return;
    // Kept in a member because the chooser has to outlive this method while its dialog is open.
    chooser = std::make_unique<juce::FileChooser>("Load a track", juce::File(), kAudioFilePatterns);
    juce::Component::SafePointer<MainComponent> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe, freshSettings](const juce::FileChooser& fc) {
                             const auto file = fc.getResult();
                             // An empty file means that the user closed the dialog without
                             // choosing one.
                             if (safe == nullptr || file == juce::File())
                                 return;
                             loadTrackFileAsync(*safe, file, freshSettings);
                         });
}

// Reads a file and prepares all that installTrack() needs, without touching the window, so it can
// run on a worker. An unreadable file gives ok = false with a message. Memory can run out in two
// ways: flagged when reading fails, thrown when a later step does, and callers have to handle
// both.
std::shared_ptr<LoadedTrack> decodeTrack(const juce::File& file)
{
    auto track = std::make_shared<LoadedTrack>();
    track->file = file;
    mastering::AudioBuffer decoded;
    try {
        track->ok = readToCore(file, decoded, track->message);
    } catch (const std::bad_alloc&) {
        track->outOfMemory = true;
    }
    if (!track->ok)
        return track;
    // From here on a mono file is held as two equal channels, and the peaks are taken from that
    // form.
    if (decoded.channels == 1)
        decoded = toStereoCore(decoded);
    track->peaks = Zolt::peakBins(decoded.samples, decoded.channels, kDisplayBins);
    track->audio = holdAudio(decoded);
    return track;
}

void MainComponent::loadTrackFile(const juce::File& file, bool freshSettings)
{
    // The chooser does not block the window: a job may have started while it was open.
    if (busy)
        return;
    const auto length = trackFramesOf(file);
    // When the length cannot be told beforehand, the load is tried anyway and running out of
    // memory is handled below.
    if (length.known && refuseForMemory("load", file.getFileName(), loadJobBytes(length)))
        return;
    std::shared_ptr<LoadedTrack> track;
    try {
        track = decodeTrack(file);
    } catch (const std::bad_alloc&) {
        track = nullptr;
    }
    // Covers both the thrown and the flagged case; the null test has to come first.
    if (track == nullptr || track->outOfMemory) {
        ranOutOfMemory("load", file.getFileName());
        return;
    }
    installTrack(*this, std::move(*track), freshSettings);
}

void loadTrackFileAsync(MainComponent& mc, const juce::File& file, bool freshSettings)
{
    if (mc.busy)
        return;
    // Refused on the view it was asked from; the loaded track stays.
    const auto length = trackFramesOf(file);
    // Tested before the window is marked busy and before the view changes, so a refusal leaves
    // both as they were.
    if (length.known && mc.refuseForMemory("load", file.getFileName(), loadJobBytes(length)))
        return;
    mc.statusText.clear();
    mc.setBusy(true, "Loading " + file.getFileName() + "...");
    mc.progressKnown = true;
    // The Studio view shows the reading's progress and its Cancel.
    mc.gotoView(1);

    juce::Component::SafePointer<MainComponent> safe(&mc);
    // The file and the flag are captured by value, and the window only through the safe pointer,
    // since the user may close it during the read.
    auto job = [safe, file, freshSettings, progress = mc.progressReporter()] {
        // One post per whole percent: the decoder reports every block it reads.
        int shown = -1;
        // Fractions of 0.421 and 0.428 are both 42 percent, so only the first is posted. Starting
        // at -1 lets 0 percent through as well.
        const mastering::ProgressNote note = [&progress, &shown](double fraction) {
            const int percent = static_cast<int>(fraction * 100.0);
            if (percent != shown) {
                shown = percent;
                progress(fraction);
            }
        };
        std::shared_ptr<LoadedTrack> track;
        juce::String error;
        bool canceled = false;
        bool outOfMemory = false;
        try {
            const mastering::ProgressScope scope(&note);
            track = decodeTrack(file);
            outOfMemory = track->outOfMemory;
        } catch (const std::bad_alloc&) {
            track = nullptr;
            outOfMemory = true;
        } catch (const std::exception& e) {
            // A cancel also arrives as an exception, so the stop flag is asked here, on the
            // worker, and the answer is carried to the message thread.
            canceled = mastering::stopRequested();
            error = e.what();
        }
        juce::MessageManager::callAsync([safe, file, track, error, canceled, outOfMemory, freshSettings] {
            if (safe == nullptr)
                return;
            if (outOfMemory) {
                safe->ranOutOfMemory("load", file.getFileName());
                return;
            }
            if (track == nullptr) {
                // A cancel is not a failure: it gets a plain status and no warning window.
                safe->jobFailed = !canceled;
                safe->finishJob(canceled ? juce::String("Canceled") : "cannot read the track: " + error, false);
                if (!canceled)
                    safe->showLoadError(safe->statusText);
                return;
            }
            if (!track->ok) {
                safe->jobFailed = true;
                safe->finishJob(track->message, false);
                safe->showLoadError(track->message);
                return;
            }
            // The job is ended first, because installTrack() may call runListen() or scanRepair(),
            // and both return at once while the window is busy.
            safe->finishJob({}, true);
            installTrack(*safe, std::move(*track), freshSettings);
        });
    };
    if (!mc.startWorker(std::move(job))) {
        mc.jobFailed = true;
        mc.finishJob("could not start the loading thread", false);
    }
}

void installTrack(MainComponent& mc, LoadedTrack track, bool freshSettings)
{
    // Leaves before anything is replaced, so a failed load keeps the earlier track and its master.
    if (!track.ok) {
        mc.statusText = track.message;
        mc.refreshViews();
        mc.showLoadError(track.message);
        return;
    }
    mc.sourceAudio = std::move(track.audio);
    mc.smartTargetLufs = std::numeric_limits<double>::quiet_NaN();  // Listen or the first master works it out
    mc.currentFile = track.file;
    mc.trackLoaded = true;
    // Makes the result of a scan still running on the earlier track stale: finishScan() compares
    // its tag with this value.
    ++mc.loadSerial;
    mc.forgetMaster();
    // The scan's findings belong to the track before; its chosen notches are found again in this one.
    const bool rescan = !freshSettings && !mc.repairSelected.empty();
    // Cleared only now, after the line above has looked at whether notches were chosen.
    mc.repairFindings.clear();
    mc.repairSelected.clear();
    mc.scanStatus.clear();
    // A master that was waiting for the earlier track's scan is dropped, so it does not start on
    // the new track unasked.
    mc.masterAfterScan = false;
    // While this is set, master() waits for the new scan. If the earlier scan is still running,
    // scanRepair() below returns at once and finishScan() starts the new one.
    mc.rescanPending = rescan;
    mc.statusText = track.message;  // empty, or the note on a file shorter than its header says
    mc.hasListen = false;
    mc.sourcePeaks = std::move(track.peaks);
    mc.player.loadSource(playable(mc.sourceAudio), mc.sourceAudio->sampleRate);
    mc.referenceOnA.clear();
    mc.applyMonitorGain();
    mc.gotoView(1);
    // A fresh start resets the deck before Listen runs. Otherwise the deck is kept and only the
    // resonances are looked for again.
    if (freshSettings) {
        mc.resetDeck();
        mc.runListen();
    } else if (rescan) {
        // Starts now, or as soon as a scan of the track before has ended.
        mc.scanRepair();
    }
}

void MainComponent::forgetMaster()
{
    hasPreview = false;
    // An empty buffer, not a null pointer, so the master can still be dereferenced.
    previewMaster = std::make_shared<const HeldAudio>();
    masterPeaks.clear();
    report = {};
    previewReport = {};
    // Without a recipe, masterOutOfDate() answers no.
    masterRecipe.reset();
    lastCheck = {};
    hasCheck = false;
    checkAutoFixed = false;
    exportResults.clear();
    exportsAlbum = false;
    sourceMatchGain = 1.0f;
    masterGain = 1.0f;
    sourceQuieterDb = 0;
    quieterDbA = 0;
    refComparedIndex = -1;
    referenceOnA.clear();
}

void MainComponent::showLoadError(const juce::String& error)
{
    showWarning("Cannot load this track", error);
}

void MainComponent::showWarning(const juce::String& title, const juce::String& message)
{
    // Only over a window the user sees.
    if (!isShowing())
        return;
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                     .withTitle(title)
                                     .withMessage(message)
                                     .withButton("OK")
                                     .withAssociatedComponent(this),
                                 nullptr);
}

double MainComponent::targetLufs() const
{
    return tierTargetLufs(tierIndex, clubLufs, smartTargetLufs);
}

juce::String MainComponent::trackName() const
{
    return trackLoaded ? currentFile.getFileName() : juce::String("No track");
}

juce::String MainComponent::trackInfo() const
{
    return trackLoaded ? trackInfoText(sourceAudio->sampleRate, sourceAudio->numChannels()) : juce::String();
}

// --- the master job ---

void MainComponent::master()
{
    if (!trackLoaded || busy)
        return;
    // A running resonance scan decides what the master repairs: it starts when the scan ends. So does
    // the scan a track change asked for.
    if (scanning || rescanPending) {
        masterAfterScan = true;
        statusText = "Scanning...";
        refreshViews();
        // Reached when a track change asked for a scan that has not begun; a scan already running
        // is simply waited for.
        if (!scanning)
            scanRepair();
        return;
    }
    if (refuseForMemory("master", trackName(), masterJobBytes(sourceAudio->frames(), sourceAudio->numChannels())))
        return;
    statusText.clear();
    setBusy(true, "Mastering...");
    progressKnown = true;
    jobProgress = 0;

    // Taken together with the snapshot below, with no message in between, so the recipe describes
    // exactly the deck that is rendered.
    auto recipe = currentRecipe();
    MasterJobInput input;
    input.source = sourceAudio;
    input.snapshot = captureRenderSnapshot();
    input.profileActive = profileActive;
    // An active profile is shared with the recipe. An inactive one is copied too, but
    // runMasterJob() ignores it because of the flag.
    input.profile = recipe.profile != nullptr ? recipe.profile : std::make_shared<const mastering::Profile>(profile);
    input.profileStrength = input.snapshot.profileStrength;
    input.tierName = tierNames()[std::clamp(tierIndex, 0, 3)];
    input.profileLabel = profileActive ? profileName : juce::String("None");
    input.smartTargetLufs = smartTargetLufs;

    juce::Component::SafePointer<MainComponent> safe(this);
    auto job = [safe, input = std::move(input), progress = progressReporter(), name = trackName(),
                recipe = std::move(recipe)] {
        auto result = runMasterJob(input, progress);
        juce::MessageManager::callAsync([safe, result = std::move(result), name, recipe] {
            if (safe == nullptr)
                return;
            // A job below the Smart tier may bring back NaN, which must not replace a known
            // target.
            if (std::isfinite(result.smartTargetLufs))
                safe->smartTargetLufs = result.smartTargetLufs;
            if (result.data != nullptr) {
                // Attached before applyPreviewDone(), which stores it with the master as the basis
                // of the out-of-date test. It is the deck at the start of the job, not the present
                // one.
                result.data->recipe = recipe;
                safe->applyPreviewDone(result.data);
            }
            else if (result.outOfMemory)
                safe->ranOutOfMemory("master", name);
            else
                safe->applyRenderFailed(result.error);
        });
    };
    if (!startWorker(std::move(job)))
        applyRenderFailed("could not start the mastering thread");
}

void MainComponent::applyPreviewDone(std::shared_ptr<PreviewData> data)
{
    if (data == nullptr)
        return;
    lastCheck = data->check;
    hasCheck = true;
    checkAutoFixed = data->checkAutoFixed;
    report = data->report;
    previewReport = data->report;
    // The peaks and the audio are moved out of `data`, so they are not to be read from it after
    // this point; the gains and the report stay usable.
    masterPeaks = std::move(data->masterPeaks);
    previewMaster = std::move(data->master);
    masterRecipe = data->recipe;
    ++masterSerial;
    hasPreview = true;
    // The Export view now shows and exports this master: the files of an earlier one are not its own.
    exportsAlbum = false;
    exportResults.clear();
    sourceMatchGain = data->gainA;
    masterGain = data->gainB;
    sourceQuieterDb = data->quieterDbA;
    quieterDbA = sourceQuieterDb;
    selectedRef = -1;

    // The deck switches to the B side, where the player is given the new master; the source is on
    // A.
    player.setB(true);
    player.load(playable(sourceAudio), playable(previewMaster), data->gainA, data->gainB, data->sampleRate);
    referenceOnA.clear();
    applyMonitorGain();
    finishJob("", true);
    // The Master Check panel also opens (and refreshes) when it is already visible.
    if (lastCheck.worst > 0 || (checkPanel != nullptr && checkPanel->isVisible()))
        openCheckPanel();
    std::cerr << "remaster: done -> rebinding transport, enabling controls (loaded=" << onOff(player.loaded)
              << " isB=" << onOff(player.isB) << " hasPreview=" << onOff(hasPreview) << " busy=" << onOff(busy) << ")"
              << std::endl;
}

bool MainComponent::refuseForMemory(const juce::String& what, const juce::String& name, double neededBytes)
{
    // The room for drawing is added here, so callers pass only what the job itself needs.
    const auto refusal = memoryRefusalText(what, name, neededBytes + kDrawingRoomBytes);
    if (refusal.isEmpty())
        return false;
    failForMemory(refusal);
    return true;
}

void MainComponent::ranOutOfMemory(const juce::String& what, const juce::String& name)
{
    failForMemory(ranOutOfMemoryText(what, name, freeMemoryBytes()));
}

void MainComponent::failForMemory(const juce::String& text)
{
    // Set before finishJob(), as in the other failure paths, so the flag already holds when the
    // job is closed.
    jobFailed = true;
    finishJob(text, false);
    showWarning("Not enough memory", text);
}

void MainComponent::applyRenderFailed(juce::String message)
{
    juce::String status;
    // A cancel is known only by its text, in any case, so an error whose message contains "cancel"
    // also ends as "Canceled". An empty message counts as no failure and leaves the status empty.
    if (message.containsIgnoreCase("cancel")) {
        jobFailed = false;
        status = "Canceled";
    } else {
        jobFailed = message.isNotEmpty();
        if (message.isNotEmpty())
            status = "Export error: " + message;
    }
    finishJob(status, false);
}
