/*
 * Plays an album held in memory as one continuous stream. AlbumSource walks a play order of track
 * indices and mixes their samples at the album rate; a resampler brings them to the device rate
 * for the source player. The player's transport calls forward to the source, whose order and
 * position are guarded by a spin lock. load builds this chain, so play does nothing before it. A
 * timer polls the device watch, pauses on a failure and leaves the reopening to the next call that
 * starts playback.
 */
#include "controller/AlbumPlayer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace {

constexpr int kOutputChannels = 2;
// How often the device is checked.
constexpr int kWatchIntervalMs = 250;

// A track without channels counts as empty whatever its sample count, so the mixing loop never
// looks for a last channel that isn't there.
int lengthOf(const juce::AudioBuffer<float>& track)
{
    return track.getNumChannels() > 0 ? track.getNumSamples() : 0;
}

}  // namespace

double albumResamplingRatio(double albumRate, double deviceRate)
{
    // The negated comparisons also reject NaN, for which a plain "<= 0" would be false.
    if (!(albumRate > 0) || !(deviceRate > 0) || !std::isfinite(albumRate) || !std::isfinite(deviceRate))
        return 1.0;
    // An album at 44100 on a 48000 device gives 0.91875; one at 96000 gives 2.
    return albumRate / deviceRate;
}

// --- the source ---------------------------------------------------------------------------------

int AlbumPlayer::AlbumSource::currentLength() const
{
    if (tracks == nullptr || playOrder.empty())
        return 0;
    return lengthOf((*tracks)[static_cast<size_t>(playOrder[static_cast<size_t>(orderPos)])]);
}

void AlbumPlayer::AlbumSource::publish()
{
    // The order holds track indices, so the value stored is a track index, not a place in the
    // order.
    if (currentTrackOut != nullptr && !playOrder.empty())
        currentTrackOut->store(playOrder[static_cast<size_t>(orderPos)]);
}

void AlbumPlayer::AlbumSource::set(std::shared_ptr<const Tracks> newTracks, double rate, std::atomic<int>* currentOut)
{
    const size_t n = newTracks != nullptr ? newTracks->size() : 0;
    // Allocated before the lock is taken, so the audio thread is kept out only for swaps and plain
    // stores.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        std::swap(tracks, newTracks);
        playOrder.swap(order);
        sampleRate = rate;
        currentTrackOut = currentOut;
        orderPos = 0;
        position = 0;
        playing = false;
        publish();
    }
    // The old album is freed here, outside the lock.
}

void AlbumPlayer::AlbumSource::setShuffle(bool on)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    // Remembered by track index, because its place in the order changes below.
    const int current = playOrder.empty() ? 0 : playOrder[static_cast<size_t>(orderPos)];
    const int n = tracks != nullptr ? static_cast<int>(tracks->size()) : 0;
    // The order has one entry per track, so resizing it allocates nothing after the first load.
    playOrder.resize(static_cast<size_t>(n));
    std::iota(playOrder.begin(), playOrder.end(), 0);
    if (on && n >= 2) {
        // Fisher-Yates: each pass swaps the last open place with a random one of the first i,
        // itself included.
        juce::Random random(juce::Time::currentTimeMillis());
        for (int i = n; i >= 2; --i)
            std::swap(playOrder[static_cast<size_t>(i - 1)], playOrder[static_cast<size_t>(random.nextInt(i))]);
        // The current track leads the shuffled order, so Next plays every other track before any repeats.
        const auto at = std::find(playOrder.begin(), playOrder.end(), current);
        if (at != playOrder.end())
            std::iter_swap(playOrder.begin(), at);
    }
    // orderPos follows the track to its new place while position stays untouched, so playback goes
    // on in mid-track.
    const auto found = std::find(playOrder.begin(), playOrder.end(), current);
    if (found != playOrder.end())
        orderPos = static_cast<int>(found - playOrder.begin());
    // Keeps the index valid when the current track was not found; with no tracks it becomes 0.
    orderPos = std::clamp(orderPos, 0, std::max(0, n - 1));
    publish();
}

void AlbumPlayer::AlbumSource::step(int entries)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    if (playOrder.empty())
        return;
    // Widened to 64 bits because stop passes INT_MIN, which could overflow an int sum. With five
    // tracks at place 3, a step of 1 gives 4; another stays at 4 and restarts that track.
    const long long last = static_cast<long long>(playOrder.size()) - 1;
    orderPos = static_cast<int>(std::clamp(static_cast<long long>(orderPos) + entries, 0LL, last));
    position = 0;
    publish();
}

bool AlbumPlayer::AlbumSource::playTrack(int track)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    const auto found = std::find(playOrder.begin(), playOrder.end(), track);
    const bool known = found != playOrder.end();
    if (known) {
        orderPos = static_cast<int>(found - playOrder.begin());
        position = 0;
        playing = true;
    }
    // For an unknown index this stores the unchanged current track again.
    publish();
    return known;
}

// Call with the lock held. It takes none itself, because juce::SpinLock is not re-entrant and a
// second lock on the same thread would hang.
void AlbumPlayer::AlbumSource::setPosition(double samples)
{
    // In floating point until clamped: NaN and huge values never reach the integer.
    if (std::isnan(samples))
        return;
    // The length itself is a valid position: the next block then finds nothing remaining and moves
    // on as at any track end.
    const double length = currentLength();
    position = static_cast<int>(std::clamp(std::trunc(samples), 0.0, length));
    publish();
}

void AlbumPlayer::AlbumSource::seekFraction(double f)
{
    // f needs no range check here: -0.2 ends at the track's start and 1.7 at its end through the
    // clamp in setPosition.
    const juce::SpinLock::ScopedLockType hold(lock);
    if (!playOrder.empty())
        setPosition(static_cast<double>(currentLength()) * f);
}

void AlbumPlayer::AlbumSource::seekSamples(double offset)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    if (!playOrder.empty())
        setPosition(static_cast<double>(position) + std::trunc(offset));
}

void AlbumPlayer::AlbumSource::rewindCurrent()
{
    const juce::SpinLock::ScopedLockType hold(lock);
    position = 0;
    publish();
}

void AlbumPlayer::AlbumSource::setPlaying(bool on)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    playing = on;
}

bool AlbumPlayer::AlbumSource::isPlaying() const
{
    const juce::SpinLock::ScopedLockType hold(lock);
    return playing;
}

double AlbumPlayer::AlbumSource::positionFraction() const
{
    const juce::SpinLock::ScopedLockType hold(lock);
    const int length = currentLength();
    return length > 0 ? static_cast<double>(position) / length : 0.0;
}

int AlbumPlayer::AlbumSource::positionSamples() const
{
    const juce::SpinLock::ScopedLockType hold(lock);
    return position;
}

void AlbumPlayer::AlbumSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    // Cleared first, because the tracks are added to the buffer rather than copied over it, and
    // because an early return must leave silence.
    info.clearActiveBufferRegion();
    const juce::SpinLock::ScopedTryLockType hold(lock);
    if (!hold.isLocked() || !playing || playOrder.empty() || tracks == nullptr)
        return;

    // Mute only zeroes the gain, so the position keeps moving while muted.
    const float gain = muted.load() ? 0.0f : volume.load();
    const int mode = repeat.load();
    auto& out = *info.buffer;
    const int entries = static_cast<int>(playOrder.size());
    // Entries passed in a row without a sample: a block of empty tracks under repeat ends silent
    // instead of spinning.
    int emptyRun = 0;
    int done = 0;
    // One block can span several tracks, which is what removes the gap. With 100 samples left in a
    // track and a block of 512, the first pass adds 100, the next moves to the following entry,
    // and a third adds up to 412 from its start.
    while (done < info.numSamples) {
        const auto& track = (*tracks)[static_cast<size_t>(playOrder[static_cast<size_t>(orderPos)])];
        const int remaining = lengthOf(track) - position;
        if (remaining > 0) {
            const int chunk = std::min(remaining, info.numSamples - done);
            // Outputs beyond the track's channels repeat its last one, so a mono track plays on
            // both sides.
            const int last = track.getNumChannels() - 1;
            for (int c = 0; c < out.getNumChannels(); ++c)
                out.addFrom(c, info.startSample + done, track, std::min(c, last), position, chunk, gain);
            done += chunk;
            position += chunk;
            emptyRun = 0;
            continue;
        }
        // The count must exceed the number of entries: with three empty tracks under album repeat,
        // the fourth empty visit ends the block.
        if (lengthOf(track) == 0 && ++emptyRun > entries)
            break;
        position = 0;
        // Repeating one track keeps orderPos and replays from 0; an empty track would never fill
        // the block, so it ends here.
        if (mode == 1) {
            if (lengthOf(track) == 0)
                break;
        } else if (orderPos + 1 < entries) {
            ++orderPos;
        } else if (mode == 2) {
            orderPos = 0;
        } else {
            // The album ended without repeat. The position is left at the end of the last track,
            // so positionFraction reads 1 there unless that track is empty.
            playing = false;
            orderPos = entries - 1;
            position = lengthOf((*tracks)[static_cast<size_t>(playOrder[static_cast<size_t>(orderPos)])]);
            break;
        }
    }
    publish();
}

// --- the player ---------------------------------------------------------------------------------

AlbumPlayer::AlbumPlayer() : source(std::make_unique<AlbumSource>()) {}

AlbumPlayer::~AlbumPlayer()
{
    // Torn down from the outside in: the timer, the source player's link to the resampler, then
    // the device callback. The resampler holds a plain pointer to the source, so it has to go
    // first.
    stopTimer();
    sourcePlayer.setSource(nullptr);
    if (deviceOpen)
        deviceManager.removeAudioCallback(&watch);
    resampler.reset();
    source.reset();
}

void AlbumPlayer::load(std::shared_ptr<const Tracks> tracks, double rate)
{
    sampleRate = rate;
    trackLengths.clear();
    if (tracks != nullptr)
        for (const auto& t : *tracks)
            trackLengths.push_back(lengthOf(t));
    // The source keeps the address of currentTrack, so the audio thread can report track changes
    // without calling the player.
    source->set(std::move(tracks), rate, &currentTrack);
    // The shuffle pill shows the player's state: a new album plays shuffled when shuffle is on.
    if (shuffle.load())
        source->setShuffle(true);

    if (!deviceOpen) {
        // No sound card is no error: the player then keeps its state and stays silent.
        deviceManager.initialiseWithDefaultDevices(0, kOutputChannels);
        // The false means the resampler does not delete the source, which belongs to the
        // unique_ptr.
        resampler = std::make_unique<juce::ResamplingAudioSource>(source.get(), false, kOutputChannels);
        sourcePlayer.setSource(resampler.get());
        deviceManager.addAudioCallback(&watch);
        deviceOpen = true;
    }
    // Needed on every load, not just the first, because the album rate may differ from the last
    // one.
    updateResamplingRatio();
    loaded = true;
    if (hasDevice() && !isTimerRunning())
        startTimer(kWatchIntervalMs);
}

void AlbumPlayer::updateResamplingRatio()
{
    // Without a device both rates are the same, which gives a ratio of 1 for a valid album rate.
    double deviceRate = sampleRate;
    if (auto* device = deviceManager.getCurrentAudioDevice())
        deviceRate = device->getCurrentSampleRate();
    resampler->setResamplingRatio(albumResamplingRatio(sampleRate, deviceRate));
}

void AlbumPlayer::timerCallback()
{
    // Only a device that should be playing is judged.
    if (failure.isNotEmpty() || !isPlaying()) {
        watch.rearm();
        return;
    }
    const auto reason = watch.failure();
    if (reason.isEmpty())
        return;
    // A stored reason makes later ticks return early, so one failure is not reported again on each
    // tick.
    failure = reason;
    source->setPlaying(false);
    deviceManager.closeAudioDevice();
    if (onDeviceFailure)
        onDeviceFailure(reason);
}

void AlbumPlayer::reopenFailedDevice()
{
    // deviceOpen says that load has set up the output chain; it stays true after timerCallback
    // closes a failed device.
    if (failure.isEmpty() || !deviceOpen)
        return;
    if (!DeviceWatch::reopen(deviceManager, failure)) {
        if (onDeviceFailure)
            onDeviceFailure(failure);
        return;
    }
    // The reopened device may run at another rate than before.
    updateResamplingRatio();
    watch.rearm();
    if (onDeviceReopened)
        onDeviceReopened();
}

void AlbumPlayer::play()
{
    if (!loaded)
        return;
    reopenFailedDevice();
    source->setPlaying(true);
}

void AlbumPlayer::pause()
{
    source->setPlaying(false);
}

void AlbumPlayer::togglePlay()
{
    const bool wasPlaying = source->isPlaying();
    if (!wasPlaying)
        reopenFailedDevice();
    source->setPlaying(!wasPlaying);
}

void AlbumPlayer::stop()
{
    source->setPlaying(false);
    source->rewindCurrent();
    // The clamp turns INT_MIN into the first entry of the play order, which under shuffle need not
    // be track 0.
    source->step(INT_MIN);
}

bool AlbumPlayer::isPlaying() const
{
    return source->isPlaying();
}

void AlbumPlayer::next()
{
    source->step(1);
}

void AlbumPlayer::prev()
{
    source->step(-1);
}

void AlbumPlayer::playTrack(int track)
{
    reopenFailedDevice();
    source->playTrack(track);
}

void AlbumPlayer::seekFraction(double f)
{
    source->seekFraction(f);
}

void AlbumPlayer::seekRelative(double seconds)
{
    source->seekSamples(seconds * source->sampleRate);
}

void AlbumPlayer::setRepeat(int mode)
{
    // Stored twice: this copy is the player's own state, the source's is the one the audio thread
    // reads.
    repeat = mode;
    source->repeat = mode;
}

void AlbumPlayer::setShuffle(bool on)
{
    shuffle = on;
    source->setShuffle(on);
}

void AlbumPlayer::setVolume(float v)
{
    // NaN is tested first because std::clamp would pass it through; it becomes silence.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    volume = clamped;
    source->volume = clamped;
}

void AlbumPlayer::setMute(bool m)
{
    muted = m;
    source->muted = m;
}

double AlbumPlayer::positionFraction() const
{
    return source->positionFraction();
}

double AlbumPlayer::elapsedSeconds() const
{
    // Position and rate are both the album's, so the device rate plays no part.
    return sampleRate > 0 ? source->positionSamples() / sampleRate : 0.0;
}

double AlbumPlayer::trackSeconds(int track) const
{
    // Uses the lengths noted by load, so it needs neither the tracks nor the lock.
    if (track < 0 || track >= static_cast<int>(trackLengths.size()) || !(sampleRate > 0))
        return 0.0;
    return trackLengths[static_cast<size_t>(track)] / sampleRate;
}

bool AlbumPlayer::hasDevice() const
{
    return deviceManager.getCurrentAudioDevice() != nullptr;
}
