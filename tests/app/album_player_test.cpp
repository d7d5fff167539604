// The album player: gapless joins, repeat, shuffle, seeking, gain, the ratio to the device's rate,
// and real playback through ALSA's file plugin.
#include "alsa_capture.h"
#include "app_test_support.h"

#include "controller/AlbumPlayer.h"
#include "float_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace {

using Buffer = juce::AudioBuffer<float>;

// Track t holds 100 x (t + 1) + i at sample i, so every sample says where it came from.
Buffer numbered(int track, int frames, int channels = 2)
{
    return apptest::makeBuffer(channels, frames, [track](int, int i) { return static_cast<float>(100 * (track + 1) + i); });
}

std::shared_ptr<const AlbumPlayer::Tracks> album(const std::vector<int>& lengths)
{
    auto tracks = std::make_shared<AlbumPlayer::Tracks>();
    for (size_t t = 0; t < lengths.size(); ++t)
        tracks->push_back(numbered(static_cast<int>(t), lengths[t]));
    return tracks;
}

Buffer render(AlbumPlayer& player, int frames)
{
    Buffer out(2, frames);
    player.source->getNextAudioBlock(juce::AudioSourceChannelInfo(out));
    return out;
}

TEST(AlbumPlayer, TracksJoinInsideOneBlockWithoutAGap)
{
    AlbumPlayer player;
    player.load(album({ 100, 50 }), 44100);
    EXPECT_TRUE(player.loaded);
    player.play();
    const auto out = render(player, 256);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(out.getSample(1, i), 100.0f + i) << i;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(out.getSample(0, 100 + i), 200.0f + i) << i;
    EXPECT_EQ(out.getMagnitude(150, 106), 0.0f);
    // Repeat off: the album ends at the end of the last track.
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTrack.load(), 1);
    EXPECT_EQ(player.positionFraction(), 1.0);
    // Play there starts and stops again at once; stop makes the album playable from the start.
    player.togglePlay();
    EXPECT_EQ(render(player, 16).getMagnitude(0, 16), 0.0f);
    EXPECT_FALSE(player.isPlaying());
    player.stop();
    EXPECT_EQ(player.currentTrack.load(), 0);
    EXPECT_EQ(player.positionFraction(), 0.0);
}

TEST(AlbumPlayer, RepeatModes)
{
    struct Case {
        int mode;
        std::vector<float> expected;  // six samples after position 8 of the last track
        bool playingAfter;
    };
    // Two tracks of 10 samples; play from sample 8 of track 1 (the last).
    const Case cases[] = {
        { 0, { 208, 209, 0, 0, 0, 0 }, false },
        { 1, { 208, 209, 200, 201, 202, 203 }, true },
        { 2, { 208, 209, 100, 101, 102, 103 }, true },
        { 7, { 208, 209, 0, 0, 0, 0 }, false },  // unknown modes act as off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        AlbumPlayer player;
        player.load(album({ 10, 10 }), 44100);
        player.setRepeat(c.mode);
        player.playTrack(1);
        player.seekFraction(0.8);
        const auto out = render(player, 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out.getSample(0, i), c.expected[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(player.isPlaying(), c.playingAfter);
    }
}

TEST(AlbumPlayer, EmptyTracksNeverSpinTheAudioThread)
{
    for (const int mode : { 0, 1, 2 }) {
        SCOPED_TRACE(mode);
        AlbumPlayer player;
        player.load(album({ 0, 0 }), 44100);
        player.setRepeat(mode);
        player.play();
        EXPECT_EQ(render(player, 512).getMagnitude(0, 512), 0.0f);
    }
    // An empty track between two others is passed over; under repeat one it stays silent.
    AlbumPlayer player;
    player.load(album({ 4, 0, 4 }), 44100);
    player.play();
    const auto out = render(player, 8);
    EXPECT_EQ(out.getSample(0, 3), 103.0f);
    EXPECT_EQ(out.getSample(0, 4), 300.0f);
    player.setRepeat(1);
    player.playTrack(1);
    EXPECT_EQ(render(player, 64).getMagnitude(0, 64), 0.0f);
    EXPECT_TRUE(player.isPlaying());
}

TEST(AlbumPlayer, ShuffleKeepsTheCurrentTrackAndItsPlace)
{
    AlbumPlayer player;
    player.load(album({ 1000, 1000, 1000, 1000, 1000, 1000 }), 1000);
    player.playTrack(3);
    player.seekRelative(0.4);  // 400 samples
    player.setShuffle(true);
    EXPECT_TRUE(player.shuffle.load());
    EXPECT_EQ(player.currentTrack.load(), 3);
    EXPECT_NEAR(player.elapsedSeconds(), 0.4, 1e-9);
    const auto& order = player.source->playOrder;
    EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 6u);
    EXPECT_EQ(order[static_cast<size_t>(player.source->orderPos)], 3);
    EXPECT_EQ(render(player, 1).getSample(0, 0), 400.0f + 400.0f);

    player.setShuffle(false);
    EXPECT_EQ(player.source->playOrder, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(player.source->orderPos, 3);
    EXPECT_EQ(player.currentTrack.load(), 3);

    // Next in shuffle plays every other track before the current one comes again.
    for (int round = 0; round < 20; ++round) {
        player.playTrack(round % 6);
        player.setShuffle(true);
        std::set<int> heard { player.currentTrack.load() };
        for (int step = 0; step < 5; ++step) {
            player.next();
            heard.insert(player.currentTrack.load());
        }
        EXPECT_EQ(heard.size(), 6u) << "round " << round;
        player.setShuffle(false);
    }

    // A new album keeps the shuffle setting, and plays shuffled while the pill shows it.
    player.setShuffle(true);
    player.load(album({ 10, 10, 10, 10 }), 1000);
    EXPECT_TRUE(player.shuffle.load());
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int> { 0, 1, 2, 3 }));
    EXPECT_EQ(order.front(), 0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTrack.load(), 0);
    player.setShuffle(false);
    player.load(album({ 10, 10, 10 }), 1000);
    EXPECT_EQ(player.source->playOrder, (std::vector<int> { 0, 1, 2 }));
}

TEST(AlbumPlayer, StepsChoicesAndLengths)
{
    AlbumPlayer player;
    player.load(album({ 100, 200, 300 }), 100);
    player.prev();  // the first entry restarts
    EXPECT_EQ(player.currentTrack.load(), 0);
    player.next();
    player.next();
    player.seekFraction(0.5);
    player.next();  // the last entry restarts
    EXPECT_EQ(player.currentTrack.load(), 2);
    EXPECT_EQ(player.elapsedSeconds(), 0.0);
    EXPECT_FALSE(player.isPlaying());
    player.playTrack(9);  // unknown track: nothing changes
    EXPECT_FALSE(player.isPlaying());
    player.playTrack(1);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.currentTrack.load(), 1);
    player.pause();
    EXPECT_FALSE(player.isPlaying());

    EXPECT_EQ(player.trackSeconds(2), 3.0);
    EXPECT_EQ(player.trackSeconds(-1), 0.0);
    EXPECT_EQ(player.trackSeconds(3), 0.0);
    player.setVolume(7.0f);
    EXPECT_EQ(player.volume.load(), 1.0f);
    player.setVolume(-1.0f);
    EXPECT_EQ(player.source->volume.load(), 0.0f);
    player.setVolume(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(player.volume.load(), 0.0f);
}

TEST(AlbumPlayer, SeeksClampToTheTrackAndIgnoreNaN)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        bool fraction;
        double value;
        double expectSeconds;  // from 3 s into a 10 s track
    };
    const Case cases[] = {
        { "back 10 s", false, -10, 0 },    { "forward 2.5 s", false, 2.5, 5.5 }, { "fraction 2", true, 2.0, 10 },
        { "fraction -1", true, -1.0, 0 },  { "fraction 0.25", true, 0.25, 2.5 }, { "huge", false, 1e300, 10 },
        { "-huge", false, -1e300, 0 },     { "inf", true, inf, 10 },             { "-inf", false, -inf, 0 },
        { "NaN fraction", true, nan, 3 },  { "NaN seconds", false, nan, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlbumPlayer player;
        player.load(album({ 1000 }), 100);
        player.seekRelative(3);
        if (c.fraction)
            player.seekFraction(c.value);
        else
            player.seekRelative(c.value);
        EXPECT_DOUBLE_EQ(player.elapsedSeconds(), c.expectSeconds);
    }
    // Without an album every seek is a no-op.
    AlbumPlayer empty;
    empty.seekFraction(0.5);
    empty.seekRelative(5);
    EXPECT_EQ(empty.positionFraction(), 0.0);
}

TEST(AlbumPlayer, GainMonoAndTheBusyLock)
{
    AlbumPlayer player;
    auto tracks = std::make_shared<AlbumPlayer::Tracks>();
    tracks->push_back(apptest::makeBuffer(1, 100, [](int, int) { return 0.5f; }));
    player.load(tracks, 44100);
    player.play();
    player.setVolume(0.5f);
    auto out = render(player, 10);
    EXPECT_EQ(out.getSample(0, 5), 0.25f);
    EXPECT_EQ(out.getSample(1, 5), 0.25f);  // a mono track feeds both outputs
    player.setMute(true);
    EXPECT_EQ(render(player, 10).getMagnitude(0, 10), 0.0f);
    EXPECT_NEAR(player.positionFraction(), 0.2, 1e-12);  // muted, the position still moves
    {
        const juce::SpinLock::ScopedLockType held(player.source->lock);
        Buffer block(2, 10);
        block.clear();
        player.source->getNextAudioBlock(juce::AudioSourceChannelInfo(block));
        EXPECT_EQ(player.source->position, 20);  // a busy lock: a silent block, nothing advances
    }
}

TEST(AlbumPlayer, RatioToTheDeviceRate)
{
    EXPECT_DOUBLE_EQ(albumResamplingRatio(44100, 48000), 0.91875);
    EXPECT_DOUBLE_EQ(albumResamplingRatio(48000, 48000), 1.0);
    EXPECT_DOUBLE_EQ(albumResamplingRatio(44100, 0), 1.0);
    EXPECT_DOUBLE_EQ(albumResamplingRatio(0, 48000), 1.0);
    EXPECT_DOUBLE_EQ(albumResamplingRatio(std::nan(""), 48000), 1.0);
}

// --- real playback through ALSA's file plugin ---------------------------------------------------

TEST(AlbumPlayback, TwoTracksReachTheDeviceWithoutAGapOrAClick)
{
    if (apptest::runInCaptureChild("AlbumPlayback.TwoTracksReachTheDeviceWithoutAGapOrAClick"))
        return;
    const auto capture = apptest::useCaptureDevice();

    // One 441 Hz sine split into two tracks mid-cycle: a gap or a jump at the join would show.
    constexpr int kRate = 44100, kTrackFrames = 13230;
    constexpr double kAmplitude = 0.5, kHz = 441.0;
    auto tracks = std::make_shared<AlbumPlayer::Tracks>();
    for (int t = 0; t < 2; ++t)
        tracks->push_back(apptest::makeBuffer(2, kTrackFrames, [t](int, int i) {
            const double n = static_cast<double>(t * kTrackFrames + i);
            return static_cast<float>(kAmplitude * std::sin(2.0 * juce::MathConstants<double>::pi * kHz * n / kRate));
        }));

    auto player = std::make_unique<AlbumPlayer>();
    player->load(tracks, kRate);
    ASSERT_TRUE(player->hasDevice()) << "JUCE's device list offers no ALSA default device";
    const double deviceRate = player->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate();
    EXPECT_DOUBLE_EQ(player->resampler->getResamplingRatio(), kRate / deviceRate);
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return !player->isPlaying(); }, 60000));
    // The album ended; a few more blocks of silence close the capture.
    const auto ended = capture.getSize();
    ASSERT_TRUE(apptest::pumpUntil([&] { return capture.getSize() > ended + (1 << 15); }, 60000));
    player.reset();

    const auto left = apptest::captureChannel(capture, 2, 0);
    size_t first = 0;
    while (first < left.size() && left[first] == 0.0f)
        ++first;
    size_t last = left.size();
    while (last > first && left[last - 1] == 0.0f)
        --last;
    ASSERT_LT(first, last);
    const double expectedFrames = 2.0 * kTrackFrames * deviceRate / kRate;
    EXPECT_NEAR(static_cast<double>(last - first), expectedFrames, 64.0) << "the album plays whole, once";
    // The largest step of a 441 Hz sine at 0.5 is 0.5 x 2 pi x 441 / rate; a click or a gap jumps further.
    const double largestStep = kAmplitude * 2.0 * juce::MathConstants<double>::pi * kHz / deviceRate;
    float peak = 0.0f;
    for (size_t i = first + 1; i < last; ++i) {
        ASSERT_LE(std::abs(left[i] - left[i - 1]), largestStep * 1.05) << "at frame " << i - first;
        peak = std::max(peak, std::abs(left[i]));
    }
    EXPECT_NEAR(peak, kAmplitude, 0.01);
}

TEST(AlbumPlayback, AFailedDeviceStopsPlaybackAndPlayReopensIt)
{
    if (apptest::runInCaptureChild("AlbumPlayback.AFailedDeviceStopsPlaybackAndPlayReopensIt"))
        return;
    // At the real-time pace the album lasts longer than every wait of the test together, so it cannot end
    // while the test runs.
    const auto capture = apptest::useCaptureDevice(1.0);
    auto tracks = std::make_shared<AlbumPlayer::Tracks>();
    tracks->push_back(apptest::makeBuffer(2, 44100 * 200, [](int, int i) { return 0.5f * static_cast<float>(std::sin(0.06 * i)); }));
    AlbumPlayer player;
    juce::StringArray failures;
    int reopened = 0;
    player.onDeviceFailure = [&](const juce::String& reason) { failures.add(reason); };
    player.onDeviceReopened = [&] { ++reopened; };
    player.load(tracks, 44100);
    ASSERT_TRUE(player.hasDevice()) << "JUCE's device list offers no ALSA default device";
    player.play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return apptest::recentPeak(capture) > 0.45f; }, 60000));

    apptest::failCaptureDevice();
    ASSERT_TRUE(apptest::pumpUntil([&] { return !player.isPlaying(); }, 60000)) << "the failure went unnoticed";
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(player.deviceFailure(), failures[0]);
    EXPECT_FALSE(player.hasDevice());

    // The reopened device starts a new capture file, and the album goes on in it.
    const int filesBefore = apptest::captureFiles();
    apptest::restoreCaptureDevice();
    player.togglePlay();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(player.hasDevice());
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(player.deviceFailure().isEmpty());
    EXPECT_TRUE(apptest::pumpUntil(
        [&] { return apptest::captureFiles() > filesBefore && apptest::capturePeak(capture) > 0.45f; }, 60000))
        << "the album plays again";
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(failures.size(), 1);
    EXPECT_LE(apptest::capturePeak(capture), 0.51f);
    player.pause();
}

}  // namespace
