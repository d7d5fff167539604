// The A/B preview source, the player, the controller's transport and monitor calls, and real
// playback through ALSA's file plugin.
#include "alsa_capture.h"
#include "app_test_support.h"

#include "controller/MainComponent.h"
#include "controller/PreviewPlayer.h"
#include "float_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Buffer = juce::AudioBuffer<float>;

Buffer make(int channels, int frames, const std::function<float(int, int)>& f)
{
    return apptest::makeBuffer(channels, frames, f);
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

// Largest |sample| of the float32 data from byte `from` to the end.
float peakFrom(const juce::File& capture, juce::int64 from)
{
    float peak = 0.0f;
    for (const float v : apptest::capturedSamples(capture, from))
        peak = std::max(peak, std::abs(v));
    return peak;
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
    data->sideA = tone(0.1f);
    data->sideB = tone(0.5f);
    data->gainA = 2.0f;
    data->gainB = 1.0f;
    data->sampleRate = 44100;
    data->report.valid = true;

    auto mc = std::make_unique<MainComponent>();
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
    ASSERT_TRUE(apptest::pumpUntil([&] { return fileSize(capture) >= startB + kBytesPerSide; }, 20000));
    const auto startA = fileSize(capture);
    mc->previewSetB(false);
    ASSERT_TRUE(apptest::pumpUntil([&] { return fileSize(capture) >= startA + kSettleBytes + kBytesPerSide; }, 20000));
    mc->previewTogglePlay();
    EXPECT_FALSE(mc->player.isPlaying());
    MeterEngine::StereoPt points[4];
    EXPECT_GT(mc->player.meters.goniometerCopy(points, 4), 0);
    mc.reset();  // closes the device

    juce::MemoryBlock all;
    capture.loadFileAsData(all);
    ASSERT_EQ(all.getSize() % 8, 0u) << "expected interleaved stereo float32";
    const float peakAll = peakFrom(capture, 0);
    const float peakA = peakFrom(capture, startA + kSettleBytes);
    EXPECT_NEAR(peakAll, 0.5f, 0.02f) << "the master on B";
    EXPECT_NEAR(peakA, 0.2f, 0.01f) << "the source at its matching gain on A";
}

}  // namespace
