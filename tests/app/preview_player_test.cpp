// The A/B preview source, the player, the controller's transport and monitor calls, and real
// playback through ALSA's file plugin.
#include "alsa_capture.h"
#include "app_test_support.h"

#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include "app/HeadlessSupport.h"
#include "controller/DeviceWatch.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "controller/PreviewPlayer.h"
#include "engine/limiters.h"
#include "engine/loudness.h"
#include "float_buffers.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Buffer = juce::AudioBuffer<float>;

Buffer make(int channels, int frames, const std::function<float(int, int)>& f)
{
    return apptest::makeBuffer(channels, frames, f);
}

// A track held at 44.1 kHz as the window holds the loaded track and the master.
SharedAudio held(Buffer samples)
{
    auto h = std::make_shared<HeldAudio>();
    h->channels = std::move(samples);
    h->sampleRate = 44100;
    return h;
}

// A source of a and b at 44.1 kHz, as PreviewPlayer::load makes it, currently on `mix`.
std::unique_ptr<PreviewPlayer::AbSource> abSource(Buffer a, Buffer b, float gainA, float gainB, float mix)
{
    auto s = std::make_unique<PreviewPlayer::AbSource>();
    s->length = std::min(a.getNumSamples(), b.getNumSamples());
    s->sideA = std::move(a);
    s->sideB = std::move(b);
    s->gainA = gainA;
    s->gainB = gainB;
    s->mix = mix;
    s->mixTarget = mix;
    s->prepareToPlay(512, 44100);
    return s;
}

Buffer render(PreviewPlayer::AbSource& s, int frames, int channels = 2)
{
    Buffer out(channels, frames);
    s.getNextAudioBlock(juce::AudioSourceChannelInfo(out));
    return out;
}

TEST(AbSource, SwitchingFadesLinearlyOverTenMilliseconds)
{
    auto s = abSource(make(2, 4000, [](int, int) { return 0.0f; }), make(2, 4000, [](int, int) { return 1.0f; }),
                      1.0f, 1.0f, 0.0f);
    EXPECT_EQ(render(*s, 100).getMagnitude(0, 100), 0.0f);
    s->mixTarget = 1.0f;
    const auto out = render(*s, 600);
    const float step = 1.0f / 441.0f;
    float previous = 0.0f;
    for (int j = 0; j < 600; ++j) {
        const float v = out.getSample(1, j);
        ASSERT_GE(v, previous) << j;
        ASSERT_LE(v - previous, step * 1.001f) << j;
        previous = v;
    }
    EXPECT_LT(out.getSample(0, 438), 1.0f);
    EXPECT_EQ(out.getSample(0, 441), 1.0f);
    EXPECT_EQ(s->getNextReadPosition(), 700);
}

TEST(AbSource, PremasterPlaysTheSourceAtUnityAtOnce)
{
    // Source 1.0 at a matching gain of 0.5, master 2.0, currently on the master.
    auto s = abSource(make(2, 4000, [](int, int) { return 1.0f; }), make(2, 4000, [](int, int) { return 2.0f; }),
                      0.5f, 1.0f, 1.0f);
    s->premaster = true;
    const auto out = render(*s, 600);
    const float m = 1.0f - 1.0f / 441.0f;
    EXPECT_NEAR(out.getSample(0, 0), 2.0f * m + (1.0f - m) * 1.0f, 1e-5f);
    EXPECT_NEAR(out.getSample(0, 220), 1.5f, 0.01f);
    EXPECT_EQ(out.getSample(1, 500), 1.0f);
    s->premaster = false;  // back to A/B on the source side: the matching gain returns
    s->mixTarget = 0.0f;
    EXPECT_EQ(render(*s, 10).getSample(0, 9), 0.5f);
}

TEST(AbSource, LoopsAtTheEndAndSeeksClampToTheLength)
{
    auto ramp = [](int, int i) { return static_cast<float>(i); };
    auto s = abSource(make(1, 100, ramp), make(1, 100, ramp), 1.0f, 1.0f, 0.0f);
    s->setNextReadPosition(90);
    const auto out = render(*s, 20, 1);
    for (int j = 0; j < 20; ++j)
        EXPECT_EQ(out.getSample(0, j), static_cast<float>((90 + j) % 100)) << j;
    EXPECT_EQ(s->getNextReadPosition(), 10);

    // Seeking to the end: the position is the length and the next sample played is sample 0.
    s->setNextReadPosition(100);
    EXPECT_EQ(s->getNextReadPosition(), 100);
    EXPECT_EQ(render(*s, 1, 1).getSample(0, 0), 0.0f);
    s->setNextReadPosition(500);
    EXPECT_EQ(s->getNextReadPosition(), 100);
    s->setNextReadPosition(-5);
    EXPECT_EQ(s->getNextReadPosition(), 0);
    EXPECT_TRUE(s->isLooping());
}

TEST(AbSource, MonitorGainFollowsTheMetersAndMuteSilences)
{
    auto s = abSource(make(2, 4000, [](int c, int) { return c == 0 ? 0.5f : -0.5f; }),
                      make(2, 4000, [](int, int) { return 0.0f; }), 1.0f, 1.0f, 0.0f);
    MeterEngine meters;
    meters.prepare(2, 44100);
    s->meters = &meters;
    s->volume = 0.5f;
    const auto half = render(*s, 256);
    EXPECT_EQ(half.getSample(0, 100), 0.25f);
    EXPECT_EQ(half.getSample(1, 100), -0.25f);
    // The meters saw the block before the monitor gain.
    MeterEngine::StereoPt points[8];
    const int n = meters.goniometerCopy(points, 8);
    ASSERT_GT(n, 0);
    EXPECT_EQ(points[n - 1].left, 0.5f);
    EXPECT_EQ(points[n - 1].right, -0.5f);
    s->muted = true;
    EXPECT_EQ(render(*s, 256).getMagnitude(0, 256), 0.0f);
}

TEST(PreviewPlayerTest, LoadPlaysTheShorterSideAndCarriesTheMonitorOver)
{
    PreviewPlayer player;
    player.setVolume(0.25f);
    player.setMuted(true);
    player.setB(true);
    player.play();  // before any load: nothing
    EXPECT_FALSE(player.isPlaying());
    player.seekFraction(0.5);

    player.load(make(2, 100, [](int, int) { return 0.1f; }), make(2, 80, [](int, int) { return 0.2f; }), 2.0f, 1.0f,
                44100);
    ASSERT_TRUE(player.loaded);
    EXPECT_TRUE(player.deviceOpen);
    EXPECT_EQ(player.source->length, 80);
    EXPECT_EQ(player.source->getTotalLength(), 80);
    EXPECT_EQ(player.source->mix, 1.0f);  // no fade at load
    EXPECT_EQ(player.source->volume.load(), 0.25f);
    EXPECT_TRUE(player.source->muted.load());
    EXPECT_FALSE(player.premaster);
    EXPECT_EQ(player.source->meters, &player.meters);

    player.loadSource(make(1, 50, [](int, int) { return 0.3f; }), 48000);
    EXPECT_TRUE(player.premaster);
    EXPECT_TRUE(player.source->premaster.load());
    EXPECT_EQ(player.source->length, 50);
    EXPECT_EQ(player.sampleRate, 48000);

    // Without a sound card nothing plays and nothing blocks.
    player.togglePlay();
    EXPECT_EQ(player.isPlaying(), player.hasDevice());
    player.stop();
    EXPECT_FALSE(player.isPlaying());
}

TEST(PreviewTransport, MonitorLabelsAndGains)
{
    MainComponent mc;
    struct Case {
        float volume;
        const char* label;
        float gain;
    };
    const Case cases[] = {
        { 1.0f, "0 dB", 1.0f },        { 0.9f, "-6.0 dB", 0.501187f }, { 0.5f, "-30 dB", 0.0316228f },
        { 0.84f, "-9.6 dB", 0.33113f }, { 0.8f, "-12 dB", 0.251189f }, { 0.0f, "muted", 0.0f },
        { 1.5f, "0 dB", 1.0f },        { -1.0f, "muted", 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        mc.setMonitorVolume(c.volume);
        EXPECT_EQ(mc.monitorVolumeLabel(), c.label);
        EXPECT_NEAR(mc.player.source->volume.load(), c.gain, 1e-5f);
        EXPECT_FALSE(mc.player.source->muted.load());
    }
    mc.setMonitorMute(true);
    mc.setMonitorVolume(0.0f);
    EXPECT_TRUE(mc.monitorMuted);
    mc.setMonitorVolume(0.7f);  // moving the fader up unmutes
    EXPECT_FALSE(mc.monitorMuted);
    mc.setMonitorMute(true);
    EXPECT_EQ(mc.monitorVolumeLabel(), "muted");
    EXPECT_EQ(mc.player.source->volume.load(), 0.0f);
    EXPECT_FALSE(mc.player.source->muted.load());  // mute is carried by the gain alone
}

TEST(PreviewTransport, TogglesNeedATrackOrAMaster)
{
    MainComponent mc;
    const int before = mc.refreshCount;
    mc.previewTogglePlay();
    mc.premasterTogglePlay();
    EXPECT_EQ(mc.refreshCount, before);
    EXPECT_FALSE(mc.player.isPlaying());

    mc.player.setPremaster(true);
    mc.previewSetB(true);
    EXPECT_FALSE(mc.player.premaster);
    EXPECT_TRUE(mc.player.isB);
    EXPECT_EQ(mc.player.source->mixTarget.load(), 1.0f);
    mc.previewSetB(false);
    EXPECT_EQ(mc.player.source->mixTarget.load(), 0.0f);
    EXPECT_FALSE(mc.player.isPlaying());
}

// --- real playback: ALSA's file plugin as the default device -----------------------------

juce::int64 fileSize(const juce::File& f)
{
    return f.getSize();
}

TEST(PreviewPlayback, DevicePlaysTheMasterOnBAndTheMatchedSourceOnA)
{
    if (apptest::runInCaptureChild("PreviewPlayback.DevicePlaysTheMasterOnBAndTheMatchedSourceOnA"))
        return;
    const auto capture = apptest::useCaptureDevice();

    // A 441 Hz tone: the source at 0.1 with a matching gain of 2, the master at 0.5.
    auto tone = [](float amplitude) {
        return make(2, 44100, [amplitude](int, int i) {
            return amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
        });
    };
    auto data = std::make_shared<MainComponent::PreviewData>();
    data->master = held(tone(0.5f));
    data->gainA = 2.0f;
    data->gainB = 1.0f;
    data->sampleRate = 44100;
    data->report.valid = true;

    auto mc = std::make_unique<MainComponent>();
    mc->sourceAudio = held(tone(0.1f));
    mc->setBusy(true, "Mastering...");
    mc->applyPreviewDone(data);
    ASSERT_TRUE(mc->player.hasDevice()) << "JUCE's device list offers no ALSA default device";
    auto* device = mc->player.deviceManager.getCurrentAudioDevice();
    std::cout << "device: " << device->getName() << " at " << device->getCurrentSampleRate() << " Hz, "
              << device->getCurrentBitDepth() << " bits" << std::endl;

    // The device is not paced: wait for bytes, never for time.
    constexpr juce::int64 kBytesPerSide = 1 << 20;
    constexpr juce::int64 kSettleBytes = 1 << 17;  // blocks in flight and the 10 ms fade
    const auto startB = fileSize(capture);
    mc->previewTogglePlay();
    ASSERT_TRUE(mc->player.isPlaying());
    ASSERT_TRUE(apptest::pumpUntil([&] { return fileSize(capture) >= startB + kBytesPerSide; }, 60000));
    const auto startA = fileSize(capture);
    mc->previewSetB(false);
    ASSERT_TRUE(apptest::pumpUntil([&] { return fileSize(capture) >= startA + kSettleBytes + kBytesPerSide; }, 60000));
    mc->previewTogglePlay();
    EXPECT_FALSE(mc->player.isPlaying());
    MeterEngine::StereoPt points[4];
    EXPECT_GT(mc->player.meters.goniometerCopy(points, 4), 0);
    mc.reset();  // closes the device

    juce::MemoryBlock all;
    capture.loadFileAsData(all);
    ASSERT_EQ(all.getSize() % 8, 0u) << "expected interleaved stereo float32";
    const float peakAll = apptest::capturePeak(capture, 0);
    const float peakA = apptest::capturePeak(capture, startA + kSettleBytes);
    // The source has the headroom for its matching gain: it plays raised x2, the master at its own level.
    EXPECT_NEAR(peakAll, 0.5f, 0.01f) << "the master on B";
    EXPECT_NEAR(peakA, 0.2f, 0.005f) << "the source at its matching gain on A";
}

// A device thread that waits in a write (a slow device on a busy machine), or has not called back yet
// (a busy machine has not run it), keeps its device alive however long it waits; once that thread has
// ended (JUCE's ALSA device on a write error) the stall is a failure.
TEST(DeviceWatch, AStallIsAFailureOnlyOnceTheDevicesThreadHasEnded)
{
    struct Silent : juce::AudioIODeviceCallback {
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const*, int, int,
                                              const juce::AudioIODeviceCallbackContext&) override {}
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } silent;
    DeviceWatch watch(silent);
    watch.audioDeviceAboutToStart(nullptr);
    watch.rearm();
    // Checked as the player's timer checks, well past the stall.
    const auto expectAliveFor = [&](juce::uint32 ms) {
        const auto since = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - since < ms) {
            EXPECT_EQ(watch.failure(), "");
            apptest::pumpFor(50);
        }
    };
    expectAliveFor(2 * DeviceWatch::kStallMs);

    std::atomic<bool> calledBack { false }, release { false };
    std::thread device([&] {
        float left[16] {}, right[16] {};
        float* out[2] { left, right };
        watch.audioDeviceIOCallbackWithContext(nullptr, 0, out, 2, 16, {});
        calledBack = true;
        while (!release)  // the write that waits
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(apptest::pumpUntil([&] { return calledBack.load(); }, 60000));
    expectAliveFor(2 * DeviceWatch::kStallMs);
    release = true;
    device.join();
    EXPECT_TRUE(apptest::pumpUntil([&] { return watch.failure().isNotEmpty(); }, 60000));
    EXPECT_EQ(watch.failure(), "it took no audio for 1.5 s");
}

TEST(PreviewPlayback, AFailedDeviceStopsPlaybackSaysSoAndPlayReopensIt)
{
    if (apptest::runInCaptureChild("PreviewPlayback.AFailedDeviceStopsPlaybackSaysSoAndPlayReopensIt"))
        return;
    const auto capture = apptest::useCaptureDevice(1.0);

    auto data = std::make_shared<MainComponent::PreviewData>();
    data->master = held(make(2, 44100, [](int, int i) { return 0.5f * static_cast<float>(std::sin(0.06 * i)); }));
    data->sampleRate = 44100;
    data->report.valid = true;
    auto mc = std::make_unique<MainComponent>();
    mc->sourceAudio = data->master;
    mc->applyPreviewDone(data);
    ASSERT_TRUE(mc->player.hasDevice()) << "JUCE's device list offers no ALSA default device";
    mc->previewTogglePlay();
    ASSERT_TRUE(mc->player.isPlaying());
    ASSERT_TRUE(apptest::pumpUntil([&] { return apptest::recentPeak(capture) > 0.45f; }, 60000));

    // The device's next write fails and its thread ends.
    apptest::failCaptureDevice();
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc->player.isPlaying(); }, 60000)) << "the failure went unnoticed";
    EXPECT_TRUE(mc->statusText.startsWith("Playback stopped: the audio device failed (")) << mc->statusText;
    EXPECT_TRUE(mc->statusText.endsWith(". Press Play to reopen it.")) << mc->statusText;
    EXPECT_FALSE(mc->player.deviceFailure().isEmpty());
    EXPECT_FALSE(mc->player.hasDevice());

    // Play reopens the device, which starts a new capture file, and plays again.
    const int filesBefore = apptest::captureFiles();
    apptest::restoreCaptureDevice();
    mc->previewTogglePlay();
    EXPECT_TRUE(mc->player.isPlaying());
    EXPECT_TRUE(mc->player.hasDevice());
    EXPECT_TRUE(mc->player.deviceFailure().isEmpty());
    EXPECT_EQ(mc->statusText, "");
    EXPECT_TRUE(apptest::pumpUntil(
        [&] { return apptest::captureFiles() > filesBefore && apptest::capturePeak(capture) > 0.45f; }, 60000))
        << "the track plays again";
    EXPECT_TRUE(mc->player.isPlaying());
    EXPECT_LE(apptest::capturePeak(capture), 0.51f);
}

// --- loudness matching never clips what the device gets ----------------------------------

// Frames of `channels` interleaved float32 from byte `from`, `frames` of them (fewer at the end).
mastering::AudioBuffer capturedRange(const juce::File& capture, juce::int64 from, int frames, int channels, int rate)
{
    mastering::AudioBuffer out;
    out.channels = channels;
    out.sampleRate = rate;
    juce::FileInputStream in(capture);
    if (!in.openedOk() || !in.setPosition(from))
        return out;
    std::vector<float> raw(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    const auto got = in.read(raw.data(), static_cast<int>(raw.size() * sizeof(float)));
    raw.resize(static_cast<size_t>(std::max(0, got)) / sizeof(float) / static_cast<size_t>(channels)
               * static_cast<size_t>(channels));
    out.samples.assign(raw.begin(), raw.end());
    return out;
}

// Music with the transients of an unmastered mix: the song at half its level plus short clicks
// that peak at 0.8 and add next to nothing to the loudness.
mastering::AudioBuffer unmasteredMix(const mastering::AudioBuffer& master)
{
    auto mix = master;
    for (double& v : mix.samples)
        v *= 0.5;
    const size_t frames = mix.frames();
    double sign = 1.0;
    for (size_t at = 1000; at + 2 < frames; at += static_cast<size_t>(mix.sampleRate / 2), sign = -sign)
        for (size_t k = 0; k < 2; ++k)
            for (int c = 0; c < mix.channels; ++c)
                mix.samples[(at + k) * static_cast<size_t>(mix.channels) + static_cast<size_t>(c)] = 0.8 * sign;
    return mix;
}

struct CapturedSides {
    mastering::AudioBuffer a, b;
};

// Plays the bound pair on B, then on A, and returns whole loops of `loopSeconds` of each side as
// the device got them.
CapturedSides playBothSides(MainComponent& mc, const juce::File& capture, double loopSeconds)
{
    CapturedSides sides;
    auto* device = mc.player.deviceManager.getCurrentAudioDevice();
    if (device == nullptr) {
        ADD_FAILURE() << "JUCE's device list offers no ALSA default device";
        return sides;
    }
    const int rate = static_cast<int>(device->getCurrentSampleRate());
    const int frames = static_cast<int>(std::lround(3 * loopSeconds * rate));  // three whole loops
    const juce::int64 sideBytes = static_cast<juce::int64>(frames) * 8;
    constexpr juce::int64 kSettleBytes = 1 << 17;  // blocks in flight and the 10 ms fade

    mc.previewSetB(true);
    mc.previewTogglePlay();
    EXPECT_TRUE(mc.player.isPlaying());
    // From the first block that reaches the device on.
    EXPECT_TRUE(apptest::pumpUntil([&] { return apptest::recentPeak(capture) > 0.0f; }, 60000));
    const auto startB = capture.getSize() + kSettleBytes;
    EXPECT_TRUE(apptest::pumpUntil([&] { return capture.getSize() >= startB + sideBytes; }, 60000));
    mc.previewSetB(false);
    const auto startA = capture.getSize() + kSettleBytes;
    EXPECT_TRUE(apptest::pumpUntil([&] { return capture.getSize() >= startA + sideBytes; }, 60000));
    mc.previewTogglePlay();
    sides.b = capturedRange(capture, startB, frames, 2, rate);
    sides.a = capturedRange(capture, startA, frames, 2, rate);
    return sides;
}

void expectMatchedWithoutClipping(const CapturedSides& sides, double peakA, double peakB)
{
    ASSERT_GT(sides.a.frames(), 0u);
    ASSERT_GT(sides.b.frames(), 0u);
    const double capturedA = testsig::samplePeak(sides.a);
    const double capturedB = testsig::samplePeak(sides.b);
    EXPECT_LE(capturedA, 1.0) << "A over full scale";
    EXPECT_LE(capturedB, 1.0) << "B over full scale";
    const double loudnessA = mastering::integratedLoudness(sides.a);
    const double loudnessB = mastering::integratedLoudness(sides.b);
    std::cout << "A " << loudnessA << " LUFS, peak " << capturedA << "; B " << loudnessB << " LUFS, peak "
              << capturedB << std::endl;
    EXPECT_NEAR(loudnessA, loudnessB, 0.5) << "the sides are not loudness-matched";
    // Each side is its own signal times one gain: the raised side lifted to full scale, the other
    // lowered by what that lift could not cover.
    EXPECT_NEAR(capturedA, peakA, 0.03 * peakA);
    EXPECT_NEAR(capturedB, peakB, 0.03 * peakB);
}

// A quiet mix 20 dB under its master (past the +12 dB its peaks allow) and a limited one 3 dB over it,
// mastered by the real job, play loudness-matched on the device, never over full scale, and the master
// goes under its own level only by what the mix's headroom cannot cover, which its pill says.
TEST(PreviewPlayback, QuietAndLoudSourcesPlayMatchedToTheirMaster)
{
    if (apptest::runInCaptureChild("PreviewPlayback.QuietAndLoudSourcesPlayMatchedToTheirMaster"))
        return;
    const auto capture = apptest::useCaptureDevice();
    constexpr double kLoop = 4.0;  // long enough that the loop's seam barely moves the loudness of a dynamic mix
    struct Case {
        const char* name;
        int tier;             // Low (-14 LUFS) or Mid (-11 LUFS)
        double sourceLufs;    // 20 dB under the Mid master, 3 dB over the Low one
        bool limited;         // a loud mix is a limited one
    };
    const Case cases[] = { { "20 dB quieter", 1, -31.0, false }, { "3 dB louder", 0, -11.0, true } };
    testsig::TempDir dir;
    MainComponent mc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = testsig::music(kLoop, 44100);
        for (int pass = 0; pass < (c.limited ? 3 : 1); ++pass) {
            testsig::gainDb(source, c.sourceLufs - mastering::integratedLoudness(source));
            if (c.limited)
                source = mastering::limit(source, -1.0, 60, 0.3, 4);
        }
        const auto path = dir / (std::string(c.name) + ".wav");
        headless::writeWav(path, source, 32);
        mc.loadTrackFile(juce::File(juce::String(path.string())), false);
        mc.tierIndex = c.tier;
        mc.master();
        ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 120000));
        ASSERT_TRUE(mc.hasPreview) << mc.statusText;
        const auto master = toCore(*mc.previewMaster);
        const double masterLufs = mastering::integratedLoudness(master);
        const double gap = masterLufs - mastering::integratedLoudness(source);
        ASSERT_NEAR(std::abs(gap), c.tier == 1 ? 20.0 : 3.0, 0.5);
        EXPECT_EQ(mc.quieterDbA, 0.0);
        // What the quieter side's peak leaves of the gap: the master plays that much under its own level.
        const double headroomDb = gap > 0 ? -20.0 * std::log10(testsig::samplePeak(source))
                                          : -20.0 * std::log10(testsig::samplePeak(master));
        const double forcedDb = std::max(0.0, std::abs(gap) - headroomDb);
        const double masterDownDb = gap > 0 ? forcedDb : 0.0;
        std::cout << c.name << ": gap " << gap << " dB, headroom " << headroomDb << " dB, master lowered "
                  << mc.player.bLoweredDb() << " dB" << std::endl;
        EXPECT_NEAR(mc.player.bLoweredDb(), masterDownDb, 0.05);
        const auto& bPill = *mc.studioView->abSelector.pills[1];
        EXPECT_EQ(bPill.getButtonText(),
                  masterDownDb > 0.05 ? "B -" + juce::String(juce::roundToInt(masterDownDb)) : juce::String("B"));

        const auto sides = playBothSides(mc, capture, kLoop);
        ASSERT_GT(sides.a.frames(), 0u);
        ASSERT_GT(sides.b.frames(), 0u);
        EXPECT_LE(testsig::samplePeak(sides.a), 1.0) << "A over full scale";
        EXPECT_LE(testsig::samplePeak(sides.b), 1.0) << "B over full scale";
        const double heardA = mastering::integratedLoudness(sides.a);
        const double heardB = mastering::integratedLoudness(sides.b);
        std::cout << "  heard: A " << heardA << " LUFS, B " << heardB << " LUFS (master file " << masterLufs << ")"
                  << std::endl;
        EXPECT_NEAR(heardA, heardB, 0.5) << "the sides are not loudness-matched";
        EXPECT_LE(masterLufs - heardB, masterDownDb + 0.3) << "B lowered further than the headroom forces";
        EXPECT_NEAR(masterLufs - heardB, gap > 0 ? forcedDb : -std::min(headroomDb, -gap), 0.3);
    }
}

TEST(PreviewPlayback, MatchedSourceAndReferenceNeverClipTheDevice)
{
    if (apptest::runInCaptureChild("PreviewPlayback.MatchedSourceAndReferenceNeverClipTheDevice"))
        return;
    const auto capture = apptest::useCaptureDevice();
    constexpr double kLoop = 2.0;
    const auto master = testsig::music(kLoop, 44100);
    const auto mix = unmasteredMix(master);
    const double masterLufs = mastering::integratedLoudness(master);
    const double mixLufs = mastering::integratedLoudness(mix);
    const float gainA = abMatchGain(masterLufs, mixLufs);
    const double masterPeak = testsig::samplePeak(master);
    ASSERT_NEAR(masterLufs - mixLufs, 6.0, 0.3) << "the source is about 6 dB quieter";
    ASSERT_GT(testsig::samplePeak(mix) * gainA, 1.3) << "matching upwards would clip";

    auto data = std::make_shared<MainComponent::PreviewData>();
    data->master = holdAudio(master);
    data->gainA = gainA;
    data->sampleRate = 44100;
    data->report.valid = true;
    data->report.integratedLufs = masterLufs;
    MainComponent mc;
    mc.sourceAudio = holdAudio(mix);
    mc.setBusy(true, "Mastering...");
    mc.applyPreviewDone(data);
    {
        SCOPED_TRACE("the source mix on A");
        // Its clicks leave it less headroom than its gain: A goes to full scale, B down by the rest.
        expectMatchedWithoutClipping(playBothSides(mc, capture, kLoop), 1.0,
                                     masterPeak / (testsig::samplePeak(mix) * gainA));
    }

    // A reference 6.3 dB quieter than the master, with the same clicks, is matched the same way.
    testsig::TempDir dir;
    auto reference = mix;
    testsig::gainDb(reference, -0.31);
    const auto path = dir / "reference.wav";
    headless::writeWav(path, reference, 32);
    MainComponent::RefTrack entry;
    entry.name = "reference";
    entry.path = path.string();
    entry.lufs = mastering::integratedLoudness(reference);
    mc.refs = { entry };
    mc.selectReference(0);
    ASSERT_TRUE(apptest::pumpUntil(
        [&] { return mc.refComparedIndex == 0 && !mc.refTaskRunning && !mc.refComparePending; }, 60000));
    const double referenceGain = std::pow(10.0, (masterLufs - entry.lufs) / 20.0);
    {
        SCOPED_TRACE("a reference on A");
        expectMatchedWithoutClipping(playBothSides(mc, capture, kLoop), 1.0,
                                     masterPeak / (testsig::samplePeak(reference) * referenceGain));
    }
}

}  // namespace
