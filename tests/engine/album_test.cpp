#include "album.h"

#include "chain.h"
#include "loudness.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mastering;

namespace {

constexpr double kAlbumToleranceLu = 0.3;  // the album loop stops within 0.3 LU of the target

AudioBuffer track(double seconds, double gainDb, uint32_t seed, int rate = 44100, int channels = 2)
{
    AudioBuffer b = testsig::music(seconds, rate, channels, seed);
    testsig::gainDb(b, gainDb);
    return b;
}

// A usable flat profile at 44.1 kHz.
Profile flatProfile()
{
    Profile p;
    p.name = "flat";
    p.spectrum.assign(2049, 1.0);
    p.spectrumFs = 44100;
    return p;
}

bool allFinite(const AudioBuffer& b)
{
    return std::all_of(b.samples.begin(), b.samples.end(), [](double v) { return std::isfinite(v); });
}

// The what() of the std::invalid_argument that fn throws; empty when it throws none.
std::string invalidArgumentOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

// Duration-weighted power mean of the finite loudness values.
double weightedLoudness(const std::vector<AlbumTrackResult>& tracks)
{
    double power = 0, seconds = 0;
    for (const AlbumTrackResult& t : tracks) {
        if (!std::isfinite(t.lufs))
            continue;
        const double d = static_cast<double>(t.audio.frames()) / t.audio.sampleRate;
        power += d * std::pow(10.0, t.lufs / 10.0);
        seconds += d;
    }
    return seconds > 0 ? 10 * std::log10(power / seconds) : -INFINITY;
}

AlbumResult album(const std::vector<AudioBuffer>& tracks, const MasterSettings& s,
                  AlbumRefMode mode = AlbumRefMode::None, const AudioBuffer* ref = nullptr,
                  const Profile* profile = nullptr, const ProgressFn& progress = {}, bool release = false)
{
    return masterAlbum(tracks, s, mode, ref, profile, 1.0, progress, release);
}

MasterSettings atTarget(double lufs)
{
    MasterSettings s;
    s.targetLufs = lufs;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// masterAlbum

TEST(MasterAlbum, UnusableInputThrowsAlbumErrorsInOrder)
{
    const std::string mixed =
        "album: all tracks must share sample rate and channel count (mixed-rate resampling is not ported)";
    const AudioBuffer a = track(0.5, 0, 1);
    const AudioBuffer at48k = track(0.5, 0, 2, 48000);
    const AudioBuffer mono = track(0.5, 0, 3, 44100, 1);
    struct Case {
        const char* name;
        std::vector<AudioBuffer> tracks;
        AlbumRefMode mode;
        const AudioBuffer* ref;
        double target;
        const char* error;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"no tracks", {}, AlbumRefMode::None, nullptr, -14, "album: no input tracks"},
        {"no tracks before a missing reference", {}, AlbumRefMode::External, nullptr, -14, "album: no input tracks"},
        {"44.1 and 48 kHz", {a, at48k}, AlbumRefMode::None, nullptr, -14, mixed.c_str()},
        {"stereo and mono", {a, mono}, AlbumRefMode::None, nullptr, -14, mixed.c_str()},
        {"mixed shapes before a missing reference", {a, mono}, AlbumRefMode::External, nullptr, -14, mixed.c_str()},
        {"external without reference", {a, a}, AlbumRefMode::External, nullptr, -14, "album: external ref required"},
        {"external reference at 48 kHz", {a}, AlbumRefMode::External, &at48k, -14,
         "album: external reference sample rate must match the tracks"},
        {"a target that is not a number", {a}, AlbumRefMode::None, nullptr, nan,
         "album: target loudness must be finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidArgumentOf([&] { album(c.tracks, atTarget(c.target), c.mode, c.ref); }), c.error);
    }
}

// A profile replaces the reference, so a missing external reference is no error then; the reference's channel
// count need not match; an unknown mode value is no reference at all.
TEST(MasterAlbum, ReferenceChecksFollowTheModeAndProfile)
{
    const std::vector<AudioBuffer> tracks = {track(1, 0, 1), track(1, -3, 2)};
    const MasterSettings s = atTarget(-14);
    const Profile profile = flatProfile();
    const AudioBuffer monoRef = track(1, 0, 5, 44100, 1);

    EXPECT_NO_THROW(album(tracks, s, AlbumRefMode::External, nullptr, &profile));
    EXPECT_NO_THROW(album(tracks, s, AlbumRefMode::External, &monoRef));
    const AlbumResult none = album(tracks, s, AlbumRefMode::None);
    const AlbumResult unknown = album(tracks, s, static_cast<AlbumRefMode>(7));
    ASSERT_EQ(unknown.tracks.size(), none.tracks.size());
    for (size_t i = 0; i < none.tracks.size(); ++i)
        EXPECT_EQ(unknown.tracks[i].audio.samples, none.tracks[i].audio.samples);
}

// With the limiter idle (a quiet target), every track moves by the same gain: the loudness differences after
// the tone stages survive, and the album sits at the target.
TEST(MasterAlbum, OneCommonGainKeepsTheTracksLoudnessRelations)
{
    const MasterSettings s = atTarget(-24);
    const std::vector<AudioBuffer> tracks = {track(2, 0, 1), track(4, -6, 2), track(1.5, -2, 3)};
    std::vector<double> toned;
    for (const AudioBuffer& t : tracks)
        toned.push_back(integratedLoudness(processTone(t, s, nullptr, nullptr)));

    const AlbumResult r = album(tracks, s);
    ASSERT_EQ(r.tracks.size(), tracks.size());
    for (size_t i = 1; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(r.tracks[i].lufs - r.tracks[0].lufs, toned[i] - toned[0], 0.1);
    }
    EXPECT_NEAR(r.albumLufs, s.targetLufs, kAlbumToleranceLu);
    EXPECT_NEAR(r.albumLufs, weightedLoudness(r.tracks), 1e-9);
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(r.tracks[i].audio.frames(), tracks[i].frames());
        EXPECT_NEAR(r.tracks[i].lufs, integratedLoudness(r.tracks[i].audio), 1e-9);
        EXPECT_NEAR(r.tracks[i].truePeakDb, truePeakDb(r.tracks[i].audio), 1e-9);
    }
}

// Where three corrections suffice the previews end within 0.3 LU of the target; the final pass (true-peak
// detection, or limiting at the oversampled rate) is not corrected again and may lose a little more. A limiter
// driven hard at -9 LUFS gives up less loudness per correction, so three of them leave part of the way.
// The oversampled pass limits sample peaks at the high rate: the way back to the track's rate lets true peaks
// rise a few tenths of a dB over the ceiling.
TEST(MasterAlbum, AlbumLandsAtTargetUnderTheCeiling)
{
    constexpr double kFinalPassDriftLu = 0.1;
    constexpr double kTruePeakSlackDb = 0.1;
    constexpr double kOversampledPeakSlackDb = 0.5;
    struct Case {
        const char* name;
        double target;
        bool bassProtect;
        bool audiophile;
        int rate;
        double below, above;  // allowed distance from the target
        double peakSlackDb;   // allowed true peak above the ceiling
    };
    const double within = kAlbumToleranceLu + kFinalPassDriftLu;
    const Case cases[] = {
        {"-14 LUFS", -14, false, false, 44100, within, kAlbumToleranceLu, kTruePeakSlackDb},
        {"-11 LUFS, bass protect", -11, true, false, 44100, within, kAlbumToleranceLu, kTruePeakSlackDb},
        {"-11 LUFS, audiophile 4x", -11, false, true, 48000, within, kAlbumToleranceLu, kOversampledPeakSlackDb},
        {"-9 LUFS, hard-driven", -9, false, false, 44100, 1.0, kAlbumToleranceLu, kTruePeakSlackDb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterSettings s = atTarget(c.target);
        s.bassProtect = c.bassProtect;
        s.audiophile = c.audiophile;
        s.oversampling = 4;
        const AlbumResult r = album({track(1.5, -4, 1, c.rate), track(2, -9, 2, c.rate)}, s);
        EXPECT_GE(r.albumLufs, c.target - c.below);
        EXPECT_LE(r.albumLufs, c.target + c.above);
        for (const AlbumTrackResult& t : r.tracks) {
            EXPECT_EQ(t.audio.sampleRate, c.rate);
            EXPECT_EQ(t.audio.channels, 2);
            EXPECT_LE(t.truePeakDb, s.ceilingDbtp + c.peakSlackDb);
        }
    }
}

// The album's core has no Bass Limiter branch: the flag changes nothing.
TEST(MasterAlbum, BassLimiterFlagHasNoEffect)
{
    const std::vector<AudioBuffer> tracks = {track(2, 0, 1), track(2, -5, 2)};
    for (bool bassProtect : {false, true}) {
        SCOPED_TRACE(bassProtect ? "bass protect" : "plain limiter");
        MasterSettings s = atTarget(-9);
        s.bassProtect = bassProtect;
        MasterSettings withBassLimiter = s;
        withBassLimiter.bassLimiter = true;
        const AlbumResult a = album(tracks, s);
        const AlbumResult b = album(tracks, withBassLimiter);
        for (size_t i = 0; i < tracks.size(); ++i)
            EXPECT_EQ(a.tracks[i].audio.samples, b.tracks[i].audio.samples);
    }
}

// Album mode matches every track against the first 20 s of each track joined in order.
TEST(MasterAlbum, AlbumReferenceIsTheFirstTwentySecondsOfEveryTrack)
{
    struct Case {
        const char* name;
        std::vector<AudioBuffer> tracks;
    };
    const Case cases[] = {
        {"short tracks go in whole", {track(2, 0, 1), track(1.5, -4, 2)}},
        {"a long track is cut at 20 s", {track(21, -2, 3, 8000, 1), track(1, 0, 4, 8000, 1)}},
    };
    const MasterSettings s = atTarget(-14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer joined;
        joined.channels = c.tracks[0].channels;
        joined.sampleRate = c.tracks[0].sampleRate;
        for (const AudioBuffer& t : c.tracks) {
            const size_t n = std::min(t.frames(), static_cast<size_t>(20 * t.sampleRate)) * t.channels;
            joined.samples.insert(joined.samples.end(), t.samples.begin(), t.samples.begin() + n);
        }
        const AlbumResult fromAlbum = album(c.tracks, s, AlbumRefMode::Album);
        const AlbumResult fromJoined = album(c.tracks, s, AlbumRefMode::External, &joined);
        const AlbumResult plain = album(c.tracks, s, AlbumRefMode::None);
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            EXPECT_EQ(fromAlbum.tracks[i].audio.samples, fromJoined.tracks[i].audio.samples);
            EXPECT_NE(fromAlbum.tracks[i].audio.samples, plain.tracks[i].audio.samples);
        }
    }
}

// Progress rises from the first toned track to 1 and never falls back; a false answer stops the album there.
TEST(MasterAlbum, ProgressNeverFallsBackAndCancelStops)
{
    const std::vector<AudioBuffer> tracks = {track(1, 0, 1), track(1, -3, 2)};
    const MasterSettings s = atTarget(-11);

    std::vector<double> seen;
    album(tracks, s, AlbumRefMode::None, nullptr, nullptr, [&](double p) {
        seen.push_back(p);
        return true;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.front(), 0.25);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0.52), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0.55), seen.end());

    for (size_t stopAt : {size_t{0}, size_t{2}, seen.size() - 1}) {
        SCOPED_TRACE("cancel at call " + std::to_string(stopAt));
        size_t calls = 0;
        std::string error;
        try {
            album(tracks, s, AlbumRefMode::None, nullptr, nullptr, [&](double) { return calls++ != stopAt; });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "canceled");
        EXPECT_EQ(calls, stopAt + 1);
    }
}

// Silent tracks have no loudness: they count in no album loudness, and an album of nothing else keeps 0 dB of
// gain instead of an infinite one.
TEST(MasterAlbum, SilentTracksStayFiniteAndOutOfTheAlbumLoudness)
{
    const MasterSettings s = atTarget(-11);
    struct Case {
        const char* name;
        std::vector<AudioBuffer> tracks;
        bool allSilent;
    };
    const Case cases[] = {
        {"all silent", {testsig::silence(1, 44100), testsig::silence(2, 44100)}, true},
        {"silent among music", {track(2, 0, 1), testsig::silence(2, 44100), track(2, -4, 2)}, false},
        {"one empty track", {AudioBuffer{{}, 2, 44100}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlbumResult r = album(c.tracks, s);
        ASSERT_EQ(r.tracks.size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const AlbumTrackResult& t = r.tracks[i];
            EXPECT_TRUE(allFinite(t.audio));
            EXPECT_EQ(t.audio.samples.size(), c.tracks[i].samples.size());
            EXPECT_TRUE(std::isfinite(t.truePeakDb));
            if (testsig::samplePeak(c.tracks[i]) == 0)
                EXPECT_EQ(t.lufs, -INFINITY);
        }
        if (c.allSilent)
            EXPECT_EQ(r.albumLufs, -INFINITY);
        else
            EXPECT_NEAR(r.albumLufs, s.targetLufs, kAlbumToleranceLu);
    }
}

// Handing the tracks over and releasing them early changes nothing in the result.
TEST(MasterAlbum, ReleasingInputsKeepsTheResult)
{
    const std::vector<AudioBuffer> tracks = {track(1.5, 0, 1), track(1, -3, 2)};
    const MasterSettings s = atTarget(-11);
    const AlbumResult kept = album(tracks, s, AlbumRefMode::Album);
    std::vector<AudioBuffer> handedOver = tracks;
    const AlbumResult released =
        masterAlbum(std::move(handedOver), s, AlbumRefMode::Album, nullptr, nullptr, 1.0, {}, true);
    for (size_t i = 0; i < tracks.size(); ++i)
        EXPECT_EQ(released.tracks[i].audio.samples, kept.tracks[i].audio.samples);
    EXPECT_EQ(released.albumLufs, kept.albumLufs);
}

// Below 13.2 kHz the core limits the whole band; mono tracks work as well as stereo ones.
TEST(MasterAlbum, LowRatesAndMonoTracksLandUnderTheCeiling)
{
    struct Case {
        int rate;
        int channels;
    };
    const Case cases[] = {{8000, 1}, {11025, 2}, {13200, 1}, {22050, 1}};
    const MasterSettings s = atTarget(-12);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s)");
        const AlbumResult r = album({track(2, 0, 1, c.rate, c.channels), track(2, -5, 2, c.rate, c.channels)}, s);
        for (const AlbumTrackResult& t : r.tracks) {
            EXPECT_TRUE(allFinite(t.audio));
            EXPECT_EQ(t.audio.channels, c.channels);
            EXPECT_LE(t.truePeakDb, s.ceilingDbtp + 0.1);
        }
        EXPECT_NEAR(r.albumLufs, s.targetLufs, 1.0);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// masterAlbumListen

namespace {

const AlbumCoherenceOptions kCallersOptions{true, 0.35, 1.5, 3.0};

AlbumListenResult listenAlbum(const std::vector<AudioBuffer>& tracks, const MasterSettings& s,
                              const AlbumCoherenceOptions& options = kCallersOptions,
                              const Profile* profile = nullptr, const ProgressFn& progress = {})
{
    return masterAlbumListen(tracks, s, options, profile, 1.0, progress, false);
}

// A buffer plus another of the same shape.
AudioBuffer mixed(AudioBuffer a, const AudioBuffer& b)
{
    for (size_t i = 0; i < a.samples.size(); ++i)
        a.samples[i] += b.samples[i];
    return a;
}

// Three tracks from dark to bright: music under a strong 150 Hz tone, plain music, music over white noise.
std::vector<AudioBuffer> darkPlainBright(double seconds)
{
    return {mixed(track(seconds, -3, 1), testsig::sine(150, 0.4, seconds, 44100)), track(seconds, -3, 2),
            mixed(track(seconds, -6, 3), testsig::noise(0.15, seconds, 44100))};
}

// The summary line carries the findings count and the info's figures at one decimal.
void expectSummaryMatches(const AlbumListenTrackInfo& t)
{
    int issues = -1;
    double loudness = 0, tilt = 0, lufs = 0, peak = 0;
    const int n = std::sscanf(t.summary.c_str(),
                              "%d issue(s); loudness %lf dB to album; tilt %lf dB to centre; %lf LUFS, TP %lf dBTP",
                              &issues, &loudness, &tilt, &lufs, &peak);
    ASSERT_EQ(n, 5) << t.summary;
    EXPECT_EQ(issues, static_cast<int>(t.listen.issues.size()));
    EXPECT_NEAR(loudness, t.loudnessAdjustDb, 0.051);
    EXPECT_NEAR(tilt, t.tiltAdjustDb, 0.051);
    EXPECT_NEAR(lufs, t.finalLufs, 0.051);
    EXPECT_NEAR(peak, t.finalTruePeakDb, 0.051);
    EXPECT_EQ(t.summary.find('\n'), std::string::npos);
}

}  // namespace

TEST(MasterAlbumListen, UnusableInputThrowsAlbumListenErrors)
{
    const std::string mixedShape = "album-listen: all tracks must share sample rate and channel count";
    const AudioBuffer a = track(0.5, 0, 1);
    struct Case {
        const char* name;
        std::vector<AudioBuffer> tracks;
        double target;
        const char* error;
    };
    const Case cases[] = {
        {"no tracks", {}, -14, "album-listen: no input tracks"},
        {"44.1 and 48 kHz", {a, track(0.5, 0, 2, 48000)}, -14, mixedShape.c_str()},
        {"stereo and mono", {a, a, track(0.5, 0, 3, 44100, 1)}, -14, mixedShape.c_str()},
        {"an infinite target", {a}, INFINITY, "album-listen: target loudness must be finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidArgumentOf([&] { listenAlbum(c.tracks, atTarget(c.target)); }), c.error);
    }
}

// Each track's tilt moves toward the album's centre by the options' share, never further than maxTiltDb; with
// a profile or with coherence off nothing moves, while the centre is still reported.
TEST(MasterAlbumListen, TiltPulledTowardTheCentreWithinMaxTilt)
{
    const std::vector<AudioBuffer> tracks = darkPlainBright(1.5);
    const Profile profile = flatProfile();
    struct Case {
        const char* name;
        AlbumCoherenceOptions options;
        const Profile* profile;
    };
    const Case cases[] = {
        {"the callers' options", kCallersOptions, nullptr},
        {"full pull, clamped at 0.5 dB", {true, 1.0, 0.5, 3.0}, nullptr},
        {"coherence off", {false, 0.35, 1.5, 3.0}, nullptr},
        {"with a profile", kCallersOptions, &profile},
    };
    MasterSettings s = atTarget(-12);
    s.tiltDb = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlbumListenResult r = listenAlbum(tracks, s, c.options, c.profile);
        ASSERT_EQ(r.listenInfo.size(), tracks.size());
        ASSERT_EQ(r.tracks.size(), tracks.size());
        double sum = 0;
        for (const AlbumListenTrackInfo& t : r.listenInfo) {
            EXPECT_EQ(t.tiltDb, t.listen.tiltDb);
            sum += t.tiltDb;
        }
        const double centre = sum / static_cast<double>(tracks.size());
        EXPECT_NEAR(r.centreTiltDb, centre, 1e-9);
        const bool moves = c.options.enabled && !c.profile;
        for (size_t i = 0; i < tracks.size(); ++i) {
            SCOPED_TRACE(i);
            const AlbumListenTrackInfo& t = r.listenInfo[i];
            const double wanted = (centre - t.tiltDb) * c.options.strength;
            const double expected =
                moves ? std::max(-c.options.maxTiltDb, std::min(c.options.maxTiltDb, wanted)) : 0.0;
            EXPECT_NEAR(t.tiltAdjustDb, expected, 1e-9);
            EXPECT_LE(std::fabs(t.tiltAdjustDb), c.options.maxTiltDb);
            EXPECT_NEAR(t.settings.tiltDb, s.tiltDb + t.tiltAdjustDb, 1e-12);
            expectSummaryMatches(t);
        }
        if (moves) {
            // The dark track is brightened, the bright one darkened.
            EXPECT_GT(r.listenInfo.front().tiltAdjustDb, 0);
            EXPECT_LT(r.listenInfo.back().tiltAdjustDb, 0);
        }
    }
}

// After the album gain, a track straying more than maxLoudnessDevDb from the target comes back to about that
// distance on its own side; the others keep the common gain. The stray track ends well below the target, where
// its limiter is idle, so the pull-back lands within 0.2 LU.
TEST(MasterAlbumListen, StrayLoudnessPulledBackWithinMaxDeviation)
{
    const std::vector<AudioBuffer> tracks = {track(1.5, 0, 1), track(1.5, -2, 2), track(1.5, -16, 3)};
    struct Case {
        double target;
        double maxDev;
        bool pulled;
    };
    const Case cases[] = {{-14, 3.0, true}, {-11, 5.0, true}, {-11, 20.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target) + ", " + std::to_string(c.maxDev) + " LU allowed");
        const MasterSettings s = atTarget(c.target);
        AlbumCoherenceOptions options = kCallersOptions;
        options.maxLoudnessDevDb = c.maxDev;
        const AlbumListenResult r = listenAlbum(tracks, s, options);
        const AlbumListenTrackInfo& loud = r.listenInfo[0];
        const AlbumListenTrackInfo& quiet = r.listenInfo[2];
        EXPECT_EQ(r.listenInfo[1].loudnessAdjustDb, loud.loudnessAdjustDb);
        if (c.pulled) {
            EXPECT_NEAR(quiet.finalLufs, s.targetLufs - c.maxDev, 0.2);
            EXPECT_GT(quiet.loudnessAdjustDb, loud.loudnessAdjustDb + 1);
        } else {
            EXPECT_EQ(quiet.loudnessAdjustDb, loud.loudnessAdjustDb);
            EXPECT_LT(quiet.finalLufs, s.targetLufs - 5);
        }
        for (const AlbumListenTrackInfo& t : r.listenInfo)
            expectSummaryMatches(t);
        EXPECT_NEAR(r.albumLufs, weightedLoudness(r.tracks), 1e-9);
    }
}

// Listen's recommendations shape each track's own settings: Smart Bass scaled by the target (none at -14 LUFS
// and below), the mono-bass crossover, harshness taming at least at amount 1; the rest stays as given.
TEST(MasterAlbumListen, TrackSettingsFollowTheirListenFindings)
{
    const std::vector<AudioBuffer> tracks = {
        mixed(track(1.5, -6, 1), testsig::sine(50, 0.6, 1.5, 44100)),
        mixed(track(1.5, -3, 2), testsig::sine(3000, 0.3, 1.5, 44100)), track(1.5, -3, 3)};
    struct Case {
        double target;
        double multibandAmount;
        double smartBassScale;
    };
    const Case cases[] = {{-14, 0, 0}, {-13, 0, 0.125}, {-12, 1.3, 0.25}, {-9, 0, 0.625}};
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target));
        MasterSettings s = atTarget(c.target);
        s.stereoLowCrossoverHz = 99;
        s.multibandAmount = c.multibandAmount;
        const AlbumListenResult r = listenAlbum(tracks, s);
        // The fixtures must exercise both recommendations: the 50 Hz tone asks for Smart Bass, 3 kHz for taming.
        EXPECT_TRUE(r.listenInfo[0].listen.smartBass);
        EXPECT_TRUE(r.listenInfo[1].listen.tameHarshness);
        for (const AlbumListenTrackInfo& t : r.listenInfo) {
            const ListenResult& l = t.listen;
            const bool smartBass = l.smartBass && c.smartBassScale > 0.15;
            EXPECT_EQ(t.settings.smartBass, smartBass);
            EXPECT_DOUBLE_EQ(t.settings.smartBassStrength,
                             smartBass ? l.smartBassAmount * c.smartBassScale : s.smartBassStrength);
            EXPECT_EQ(t.settings.smartBassThresholdDb, smartBass ? l.smartBassThresholdDb : s.smartBassThresholdDb);
            EXPECT_TRUE(t.settings.stereoLowCrossoverHz == 120 || t.settings.stereoLowCrossoverHz == 150);
            EXPECT_EQ(t.settings.stereoLowCrossoverHz, l.monoBassHz);
            const double multiband = l.tameHarshness ? std::max(1.0, c.multibandAmount) : c.multibandAmount;
            EXPECT_EQ(t.settings.multibandAmount, multiband);
            EXPECT_EQ(t.settings.ceilingDbtp, s.ceilingDbtp);
            EXPECT_EQ(t.settings.compAmount, s.compAmount);
        }
    }
}

TEST(MasterAlbumListen, ProgressNeverFallsBackAndCancelStops)
{
    const std::vector<AudioBuffer> tracks = {track(1, 0, 1), track(1, -3, 2)};
    const MasterSettings s = atTarget(-11);

    std::vector<double> seen;
    listenAlbum(tracks, s, kCallersOptions, nullptr, [&](double p) {
        seen.push_back(p);
        return true;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.front(), 0.175);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0.58), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0.6), seen.end());

    for (size_t stopAt : {size_t{0}, size_t{4}, seen.size() - 1}) {
        SCOPED_TRACE("cancel at call " + std::to_string(stopAt));
        size_t calls = 0;
        std::string error;
        try {
            listenAlbum(tracks, s, kCallersOptions, nullptr, [&](double) { return calls++ != stopAt; });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "canceled");
        EXPECT_EQ(calls, stopAt + 1);
    }
}

// Silent tracks have no loudness to pull back: they keep the album's gain (0 dB when nothing is measurable).
TEST(MasterAlbumListen, SilentTracksStayFinite)
{
    const MasterSettings s = atTarget(-11);
    struct Case {
        const char* name;
        std::vector<AudioBuffer> tracks;
        bool allSilent;
    };
    const Case cases[] = {
        {"all silent", {testsig::silence(1, 44100), testsig::silence(1.5, 44100)}, true},
        {"silent among music", {track(1.5, 0, 1), testsig::silence(1, 44100)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AlbumListenResult r = listenAlbum(c.tracks, s);
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            EXPECT_TRUE(allFinite(r.tracks[i].audio));
            EXPECT_TRUE(std::isfinite(r.listenInfo[i].loudnessAdjustDb));
            EXPECT_EQ(r.listenInfo[i].loudnessAdjustDb, r.listenInfo[0].loudnessAdjustDb);
        }
        if (c.allSilent) {
            EXPECT_EQ(r.albumLufs, -INFINITY);
            EXPECT_EQ(r.listenInfo[0].loudnessAdjustDb, 0);
        } else {
            EXPECT_EQ(r.tracks[1].lufs, -INFINITY);
            EXPECT_NEAR(r.albumLufs, s.targetLufs, kAlbumToleranceLu + 0.1);
        }
    }
}

TEST(MasterAlbumListen, ReleasingInputsKeepsTheResult)
{
    const std::vector<AudioBuffer> tracks = {track(1.5, 0, 1), track(1, -3, 2)};
    const MasterSettings s = atTarget(-11);
    const AlbumListenResult kept = listenAlbum(tracks, s);
    std::vector<AudioBuffer> handedOver = tracks;
    const AlbumListenResult released =
        masterAlbumListen(std::move(handedOver), s, kCallersOptions, nullptr, 1.0, {}, true);
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(released.tracks[i].audio.samples, kept.tracks[i].audio.samples);
        EXPECT_EQ(released.listenInfo[i].summary, kept.listenInfo[i].summary);
    }
}
