// The album player: mastered tracks played one after the other without a gap, in natural or
// shuffled order, with repeat, volume, mute and seeking, on an audio output of its own. The tracks
// are shared with the controller, never copied.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include "controller/DeviceWatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Resampler ratio (album samples per device sample) for an album at `albumRate` on a device at
// `deviceRate`; 1 when either rate is 0 or less or not finite.
double albumResamplingRatio(double albumRate, double deviceRate);

class AlbumPlayer : private juce::Timer {
public:
    using Tracks = std::vector<juce::AudioBuffer<float>>;

    // Renders the album at its own rate. The message thread changes it under `lock`; the audio
    // thread only tries the lock and plays a silent block when it is taken.
    class AlbumSource : public juce::AudioSource {
    public:
        ~AlbumSource() override = default;
        void prepareToPlay(int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

        // Installs the tracks in natural order, paused at the start of the first.
        void set(std::shared_ptr<const Tracks> newTracks, double rate, std::atomic<int>* currentOut);
        // Rebuilds the play order, natural or shuffled; the current track keeps playing where it was.
        void setShuffle(bool on);

        // The following run under the lock and publish the current track.
        void step(int entries);  // by entries in the play order, clamped, to the entry's start
        bool playTrack(int track);
        void seekFraction(double f);
        void seekSamples(double offset);
        void rewindCurrent();
        void setPlaying(bool on);
        bool isPlaying() const;
        double positionFraction() const;
        int positionSamples() const;

        juce::SpinLock lock;
        std::shared_ptr<const Tracks> tracks;
        std::vector<int> playOrder;
        int orderPos = 0;
        int position = 0;
        bool playing = false;
        double sampleRate = 44100;
        std::atomic<int> repeat { 0 };
        std::atomic<float> volume { 1.0f };
        std::atomic<bool> muted { false };
        std::atomic<int>* currentTrackOut = nullptr;

    private:
        int currentLength() const;  // under the lock
        void publish();             // under the lock
        void setPosition(double samples);
    };

    AlbumPlayer();
    ~AlbumPlayer() override;
    AlbumPlayer(const AlbumPlayer&) = delete;
    AlbumPlayer& operator=(const AlbumPlayer&) = delete;

    // Installs an album at `rate`; opens the default output on the first load.
    void load(std::shared_ptr<const Tracks> tracks, double rate);
    void play();
    void pause();
    void togglePlay();
    void stop();
    bool isPlaying() const;
    void next();
    void prev();
    // Plays the track with this index (not its place in the play order); unknown indices change nothing.
    void playTrack(int track);
    // Clamped to the current track; NaN changes nothing.
    void seekFraction(double f);
    void seekRelative(double seconds);
    void setRepeat(int mode);  // 0 off, 1 the track, 2 the album; other values act as off
    void setShuffle(bool on);
    void setVolume(float v);
    void setMute(bool m);
    double positionFraction() const;
    double elapsedSeconds() const;
    double trackSeconds(int track) const;
    // An output device is open (the file plugin counts; no sound card, no device).
    bool hasDevice() const;
    // Why the device failed while playing (it was closed and playback paused); empty while it
    // works. The next call that starts playback reopens it.
    const juce::String& deviceFailure() const { return failure; }

    // Message thread: the device failed while playing (with the reason), or could not be reopened;
    // it was reopened after a failure.
    std::function<void(const juce::String& reason)> onDeviceFailure;
    std::function<void()> onDeviceReopened;

    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer sourcePlayer;
    DeviceWatch watch { sourcePlayer };  // the device's callback; plays the source player
    std::unique_ptr<AlbumSource> source;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    std::vector<int> trackLengths;
    double sampleRate = 44100;
    bool loaded = false;
    bool deviceOpen = false;
    std::atomic<int> currentTrack { 0 };
    std::atomic<int> repeat { 0 };
    std::atomic<bool> shuffle { false };
    std::atomic<float> volume { 1.0f };
    std::atomic<bool> muted { false };

private:
    void timerCallback() override;
    // Before playback starts: reopens a device that failed.
    void reopenFailedDevice();
    void updateResamplingRatio();
    juce::String failure;
};
