// Source/master A/B playback for the preview: the source (A, at a loudness-matching gain) and the
// master (B, at unity) run in lockstep, a 10 ms crossfade moves between them, playback loops, and
// every block played feeds the live meters. On the way to the device both sides take one trim: the
// quieter side is lifted as far as its own headroom allows and the louder side lowered only by the rest.
#pragma once

#include "controller/DeviceWatch.h"
#include "controller/MeterEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zolt {

// Writes n frames of out from `start`: a (source, x gainA) and b (master, x gainB) crossfaded by
// `mix` (0 = all a, 1 = all b), which moves toward `target` by at most `step` per frame. Reads at
// `position`, which wraps to 0 at `length` (the preview loops; a negative position starts at 0)
// and is advanced; a length beyond either side counts as the shorter side's; output channels
// beyond a's or b's last channel repeat it. With length <= 0 or a buffer without channels the
// frames stay silent and mix and position are unchanged. Frames outside out are not written.
void mixAbBlock(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainA, float gainB,
                float step, float target, float& mix, long long& position, long long length,
                juce::AudioBuffer<float>& out, int start, int n);

// The common gain that sides matched at gainA and gainB take on the way to the device: the quieter side
// (the larger gain) is lifted as far as its own headroom allows, to a sample peak of full scale and never
// over (peaks are the sides' largest |sample|; a side already over full scale is not lifted), and the
// louder side is lowered only by what is left of the gap. Neither side plays above its own file level
// unless the match lifts it. Gains that are not positive and finite count as 1.
float abOutputTrim(float gainA, float gainB, float peakA, float peakB);

// The largest |sample| over every channel of `buffer`; 0 for an empty one.
float samplePeak(const juce::AudioBuffer<float>& buffer);

}  // namespace zolt

class PreviewPlayer : private juce::Timer {
public:
    // The looping A/B source the transport plays. Buffers, gains, length and rate are fixed before
    // it is attached; the audio thread reads the atomics each block.
    class AbSource : public juce::PositionableAudioSource {
    public:
        ~AbSource() override = default;
        void prepareToPlay(int samplesPerBlockExpected, double rate) override;
        void releaseResources() override {}
        void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
        // Clamped to 0..length.
        void setNextReadPosition(juce::int64 newPosition) override;
        juce::int64 getNextReadPosition() const override;
        juce::int64 getTotalLength() const override;
        bool isLooping() const override;

        MeterEngine* meters = nullptr;
        // The sides read the samples that heldA and heldB keep (shared with the window), or their own.
        juce::AudioBuffer<float> sideA;
        juce::AudioBuffer<float> sideB;
        std::shared_ptr<const juce::AudioBuffer<float>> heldA, heldB;
        float gainA = 1.0f, gainB = 1.0f;
        // After the meters, in A/B mode: abOutputTrim of the gains and the sides' peaks.
        float matchTrim = 1.0f;
        float mix = 0.0f;  // weight of B; audio thread only once attached
        double sampleRate = 44100;
        juce::int64 length = 0;
        std::atomic<juce::int64> position { 0 };
        std::atomic<float> mixTarget { 0.0f };  // 1 master, 0 source
        std::atomic<bool> premaster { false };  // A alone at unity
        std::atomic<float> volume { 1.0f };
        std::atomic<bool> muted { false };
    };

    PreviewPlayer();
    ~PreviewPlayer() override;
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    using Samples = std::shared_ptr<const juce::AudioBuffer<float>>;
    // A (source) and B (master) at their gains; opens the default output on the first load. The player reads the
    // shared samples in place and keeps them while it plays them. The device gets both sides at one trim
    // (zolt::abOutputTrim), the meters the sides at their gains.
    void load(Samples a, Samples b, float gainA, float gainB, double rate);
    void load(juce::AudioBuffer<float> a, juce::AudioBuffer<float> b, float gainA, float gainB, double rate);
    // The source alone at unity gain (premaster) until a master is loaded; both sides read the same samples.
    void loadSource(Samples buffer, double rate);
    void loadSource(juce::AudioBuffer<float> buffer, double rate);
    void setPremaster(bool on);
    void setB(bool on);
    void setVolume(float v);
    void setMuted(bool m);
    // Starts only when loaded and an output device exists; never blocks without one. After a
    // device failure it reopens the device first.
    void play();
    void stop();
    bool isPlaying() const;
    void togglePlay();
    void seekFraction(double f);
    double positionFraction() const;
    // An output device is open (the file plugin counts; no sound card, no device).
    bool hasDevice() const;
    // How far under its own file B plays in A/B mode (dB, 0 when it is not lowered).
    double bLoweredDb() const;
    // Why the device failed while playing (it was closed and playback stopped); empty while it
    // works. The next play() reopens it.
    const juce::String& deviceFailure() const { return failure; }

    // Message thread: the device failed while playing (with the reason), or could not be reopened;
    // it was reopened after a failure.
    std::function<void(const juce::String& reason)> onDeviceFailure;
    std::function<void()> onDeviceReopened;

    MeterEngine meters;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer sourcePlayer;
    DeviceWatch watch { sourcePlayer };  // the device's callback; plays the source player
    juce::AudioTransportSource transport;
    std::unique_ptr<AbSource> source;
    bool loaded = false;
    bool deviceOpen = false;
    bool isB = false;
    bool premaster = false;
    double sampleRate = 44100;

private:
    void timerCallback() override;
    void failDevice(const juce::String& reason);
    // Asks the device for the track's rate when it runs further off.
    void matchDeviceRate();
    // Tells the meters how much louder than what they read the device gets it.
    void publishPlaybackGain();
    juce::String failure;
};
