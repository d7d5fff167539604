#include "album.h"

#include "chain.h"
#include "dynamics.h"
#include "limiter_core.h"
#include "limiters.h"
#include "loudness.h"
#include "matching.h"
#include "repair.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mastering {

namespace {

constexpr int kPreviewPeak = 1;  // sample-peak detection: the previews, and inside the oversampled final pass
constexpr int kFinalPeak = 4;    // true-peak detection for the final pass at the track's own rate

// A toned track on its way through the album gain loop.
struct TonedTrack {
    AudioBuffer audio;
    double lufs = 0;     // current loudness in LUFS (toned, then the latest preview, then final)
    double seconds = 0;  // duration of the toned audio
};

void report(const ProgressFn& progress, double fraction)
{
    if (progress && !progress(std::clamp(fraction, 0.0, 1.0)))
        throw std::runtime_error("canceled");
}

void applyGainDb(AudioBuffer& b, double db)
{
    const double g = std::pow(10.0, db / 20.0);
    for (double& v : b.samples)
        v *= g;
}

void release(AudioBuffer& b) { std::vector<double>().swap(b.samples); }

double durationSeconds(const AudioBuffer& b)
{
    if (b.sampleRate < 1 || b.channels < 1)
        return 0;
    return static_cast<double>(b.frames()) / b.sampleRate;
}

// One track through the album's tone stages (the profile match when a profile is given, else the tone chain's
// reference match), then smart bass; measured.
TonedTrack toneTrack(const AudioBuffer& track, const MasterSettings& s, const Profile* profile, double profileAmount,
                     const AudioBuffer* reference)
{
    TonedTrack t;
    t.audio = profile ? processTone(profileMatch(track, *profile, profileAmount), s, nullptr, nullptr)
                      : processTone(track, s, reference, nullptr);
    if (s.smartBass)
        t.audio = detail::smartBassStage(t.audio, s);
    t.lufs = integratedLoudness(t.audio);
    t.seconds = durationSeconds(t.audio);
    return t;
}

// Duration-weighted power mean of the finite loudness values; minus infinity when no duration counts.
double albumLoudness(const std::vector<TonedTrack>& tracks)
{
    double power = 0;
    double seconds = 0;
    for (const TonedTrack& t : tracks) {
        if (!std::isfinite(t.lufs))
            continue;
        power += t.seconds * std::pow(10.0, t.lufs / 10.0);
        seconds += t.seconds;
    }
    if (!(seconds > 0))
        return -INFINITY;
    return 10.0 * std::log10(power / seconds);
}

// The album's limiting core: the chain's core without its Bass Limiter branch.
AudioBuffer albumLimit(const AudioBuffer& x, const MasterSettings& s, int truePeakOversample)
{
    return limitCore(x, s, truePeakOversample, BassLimiterBranch::Disabled);
}

double previewLoudness(const AudioBuffer& toned, const MasterSettings& s)
{
    return integratedLoudness(albumLimit(toned, s, kPreviewPeak));
}

// The final pass: oversampled with sample-peak detection in the audiophile mode, else true-peak detection.
AudioBuffer finalLimit(const AudioBuffer& toned, const MasterSettings& s)
{
    if (s.audiophile && s.oversampling >= 2) {
        const std::function<AudioBuffer(const AudioBuffer&)> limitFor = [&s](const AudioBuffer& b) {
            return albumLimit(b, s, kPreviewPeak);
        };
        return oversampled(toned, s.oversampling, limitFor);
    }
    return albumLimit(toned, s, kFinalPeak);
}

// Final-limits every track in order, releasing its working audio and keeping the final loudness in lufs;
// progress runs from `from` to `from + share`.
std::vector<AudioBuffer> finalPasses(std::vector<TonedTrack>& work, const MasterSettings& s,
                                     const ProgressFn& progress, double from, double share)
{
    const size_t n = work.size();
    std::vector<AudioBuffer> finals(n);
    for (size_t k = 0; k < n; ++k) {
        finals[k] = finalLimit(work[k].audio, s);
        work[k].lufs = integratedLoudness(finals[k]);
        release(work[k].audio);
        report(progress, from + share * static_cast<double>(k + 1) / static_cast<double>(n));
    }
    return finals;
}

// One common gain from the toned loudness, a limited preview of every track, then up to three common
// corrections until the previews' album loudness is within 0.3 LU of the target. Leaves each track's preview
// loudness in lufs and returns the total gain in dB. An album without measurable loudness keeps 0 dB.
// afterPreview (may be empty) runs after each track's preview.
double albumGainLoop(std::vector<TonedTrack>& tracks, const MasterSettings& s,
                     const std::function<void()>& afterPreview)
{
    constexpr double kToleranceLu = 0.3;
    constexpr int kMaxCorrections = 3;

    auto gainAll = [&tracks](double db) {
        for (TonedTrack& t : tracks)
            applyGainDb(t.audio, db);
    };
    auto previewAll = [&]() {
        for (TonedTrack& t : tracks) {
            t.lufs = previewLoudness(t.audio, s);
            if (afterPreview)
                afterPreview();
        }
    };

    const double target = s.targetLufs;
    const double toned = albumLoudness(tracks);
    double total = std::isfinite(toned) ? target - toned : 0.0;
    gainAll(total);
    previewAll();
    for (int correction = 0; correction < kMaxCorrections; ++correction) {
        const double a = albumLoudness(tracks);
        if (!std::isfinite(a) || std::fabs(target - a) < kToleranceLu)
            break;
        const double d = target - a;
        gainAll(d);
        total += d;
        previewAll();
    }
    return total;
}

void checkTracks(const std::vector<AudioBuffer>& tracks, const char* noTracks, const char* mixedShape)
{
    if (tracks.empty())
        throw std::invalid_argument(noTracks);
    for (const AudioBuffer& t : tracks)
        if (t.sampleRate != tracks.front().sampleRate || t.channels != tracks.front().channels)
            throw std::invalid_argument(mixedShape);
}

// The first min(frames, 20 s) of every track, joined in track order.
AudioBuffer albumReference(const std::vector<AudioBuffer>& tracks)
{
    constexpr double kSecondsPerTrack = 20;
    AudioBuffer ref;
    ref.channels = tracks.front().channels;
    ref.sampleRate = tracks.front().sampleRate;
    const size_t channels = static_cast<size_t>(std::max(ref.channels, 0));
    const size_t maxFrames = static_cast<size_t>(kSecondsPerTrack * std::max(ref.sampleRate, 0));
    for (const AudioBuffer& t : tracks) {
        const size_t n = std::min(t.frames(), maxFrames) * channels;
        ref.samples.insert(ref.samples.end(), t.samples.begin(), t.samples.begin() + static_cast<ptrdiff_t>(n));
    }
    return ref;
}

}  // namespace

AlbumResult masterAlbum(std::vector<AudioBuffer> tracks, const MasterSettings& s, AlbumRefMode refMode,
                        const AudioBuffer* externalRef, const Profile* profile, double profileAmount,
                        const ProgressFn& progress, bool releaseInputs)
{
    constexpr double kToneShare = 0.5;
    constexpr double kPreviewPoint = 0.52;
    constexpr double kLoopDone = 0.55;
    constexpr double kFinalShare = 0.45;

    checkTracks(tracks, "album: no input tracks",
                "album: all tracks must share sample rate and channel count (mixed-rate resampling is not ported)");
    if (!profile && refMode == AlbumRefMode::External) {
        if (!externalRef)
            throw std::invalid_argument("album: external ref required");
        if (externalRef->sampleRate != tracks.front().sampleRate)
            throw std::invalid_argument("album: external reference sample rate must match the tracks");
    }
    detail::requireFiniteLevels(s, "album: ");

    AudioBuffer builtRef;
    const AudioBuffer* reference = nullptr;
    if (!profile && refMode == AlbumRefMode::Album) {
        builtRef = albumReference(tracks);
        reference = &builtRef;
    } else if (!profile && refMode == AlbumRefMode::External) {
        reference = externalRef;
    }

    const size_t n = tracks.size();
    std::vector<TonedTrack> work;
    work.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        work.push_back(toneTrack(tracks[i], s, profile, profileAmount, reference));
        if (releaseInputs)
            release(tracks[i]);
        report(progress, kToneShare * static_cast<double>(i + 1) / static_cast<double>(n));
    }
    release(builtRef);

    albumGainLoop(work, s, [&progress]() { report(progress, kPreviewPoint); });
    report(progress, kLoopDone);

    std::vector<AudioBuffer> finals = finalPasses(work, s, progress, kLoopDone, kFinalShare);

    AlbumResult result;
    result.albumLufs = albumLoudness(work);
    result.tracks.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const double peak = truePeakDb(finals[k]);
        result.tracks.push_back({std::move(finals[k]), work[k].lufs, peak});
    }
    return result;
}

AlbumListenResult masterAlbumListen(std::vector<AudioBuffer> tracks, const MasterSettings& s,
                                    const AlbumCoherenceOptions& options, const Profile* profile,
                                    double profileAmount, const ProgressFn& progress, bool releaseInputs)
{
    constexpr double kListenShare = 0.35;
    constexpr double kToneShare = 0.2;
    constexpr double kLoopDone = 0.58;
    constexpr double kPullBackDone = 0.6;
    constexpr double kFinalShare = 0.4;
    constexpr double kSmartBassFrom = 0.15;  // smart-bass scale above which Listen may switch Smart Bass on

    checkTracks(tracks, "album-listen: no input tracks",
                "album-listen: all tracks must share sample rate and channel count");
    detail::requireFiniteLevels(s, "album-listen: ");

    const double target = s.targetLufs;
    // 0 at -14 LUFS and below, 1 at -6 LUFS and above.
    const double smartBassScale = std::clamp((target + 14) * 0.125, 0.0, 1.0);

    const size_t n = tracks.size();
    std::vector<AlbumListenTrackInfo> info(n);
    std::vector<AudioBuffer> sources(n);  // pre-repaired audio, until toned
    for (size_t i = 0; i < n; ++i) {
        AlbumListenTrackInfo& t = info[i];
        t.listen = listen(tracks[i]);
        const ListenResult& l = t.listen;
        t.settings = s;
        if (l.smartBass && smartBassScale > kSmartBassFrom) {
            t.settings.smartBass = true;
            t.settings.smartBassStrength = l.smartBassAmount * smartBassScale;
            t.settings.smartBassThresholdDb = l.smartBassThresholdDb;
        }
        if (l.monoBassHz > 0)
            t.settings.stereoLowCrossoverHz = l.monoBassHz;
        if (l.tameHarshness)
            t.settings.multibandAmount = std::max(1.0, s.multibandAmount);

        // With the release flag the track itself becomes the working copy.
        AudioBuffer audio;
        if (releaseInputs) {
            audio = std::move(tracks[i]);
            release(tracks[i]);
        } else {
            audio = tracks[i];
        }
        if (l.smartRepair && l.repairIntensity > 0)
            audio = autoDynamics(audio, l.repairIntensity, nullptr);
        if (l.tameBoom && l.tameBoomAmount > 0) {
            DeboomParams p;
            p.centreHz = 230;
            p.q = 1.2;
            p.detectorLowHz = 150;
            p.detectorHighHz = 350;
            p.amount = l.tameBoomAmount;
            p.attackMs = 15;
            p.releaseMs = 140;
            p.percentile = 75;
            p.maxCutDb = 6;
            p.blockSize = 128;
            audio = deboom(std::move(audio), p, nullptr);
        }
        sources[i] = std::move(audio);
        t.tiltDb = l.tiltDb;
        report(progress, kListenShare * static_cast<double>(i + 1) / static_cast<double>(n));
    }

    double tiltSum = 0;
    int tiltCount = 0;
    for (const AlbumListenTrackInfo& t : info) {
        if (std::isfinite(t.tiltDb)) {
            tiltSum += t.tiltDb;
            ++tiltCount;
        }
    }
    const double centre = tiltCount > 0 ? tiltSum / tiltCount : 0.0;

    if (!profile && options.enabled) {
        for (AlbumListenTrackInfo& t : info) {
            // A step that is not finite (from the tilt or the options) leaves the track's tilt alone.
            const double wanted = (centre - t.tiltDb) * options.strength;
            double adj = 0;
            if (std::isfinite(wanted))
                adj = std::max(-options.maxTiltDb, std::min(options.maxTiltDb, wanted));
            if (!std::isfinite(adj))
                adj = 0;
            t.tiltAdjustDb = adj;
            t.settings.tiltDb += adj;
        }
    }

    std::vector<TonedTrack> work(n);
    for (size_t k = 0; k < n; ++k) {
        work[k] = toneTrack(sources[k], info[k].settings, profile, profileAmount, nullptr);
        info[k].toneLufs = work[k].lufs;
        release(sources[k]);
        report(progress, kListenShare + kToneShare * static_cast<double>(k + 1) / static_cast<double>(n));
    }

    const double albumGain = albumGainLoop(work, s, {});
    for (AlbumListenTrackInfo& t : info)
        t.loudnessAdjustDb = albumGain;
    report(progress, kLoopDone);

    // Tracks straying more than the allowed deviation come back to about that distance, on their own side.
    const double maxDev = options.maxLoudnessDevDb;
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(work[k].lufs))
            continue;
        const double dev = work[k].lufs - target;
        if (!(std::fabs(dev) > maxDev))
            continue;
        const double excess = std::fabs(dev) - maxDev;
        const double correction = dev > 0 ? -excess : excess;
        applyGainDb(work[k].audio, correction);
        info[k].loudnessAdjustDb += correction;
        work[k].lufs = previewLoudness(work[k].audio, s);
    }
    report(progress, kPullBackDone);

    std::vector<AudioBuffer> finals = finalPasses(work, s, progress, kPullBackDone, kFinalShare);

    AlbumListenResult result;
    result.albumLufs = albumLoudness(work);
    result.centreTiltDb = centre;
    result.tracks.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        AlbumListenTrackInfo& t = info[k];
        t.finalLufs = work[k].lufs;
        t.finalTruePeakDb = truePeakDb(finals[k]);
        char line[256];
        std::snprintf(line, sizeof line,
                      "%d issue(s); loudness %+.1f dB to album; tilt %+.1f dB to centre; %.1f LUFS, TP %.1f dBTP",
                      static_cast<int>(t.listen.issues.size()), t.loudnessAdjustDb, t.tiltAdjustDb, t.finalLufs,
                      t.finalTruePeakDb);
        t.summary = line;
        result.tracks.push_back({std::move(finals[k]), t.finalLufs, t.finalTruePeakDb});
    }
    result.listenInfo = std::move(info);
    return result;
}

}  // namespace mastering
