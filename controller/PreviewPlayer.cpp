/*
 * Plays two versions of a track in step, A and B, looping and crossfading between them, or the
 * source alone in premaster mode. Loading builds a complete AbSource, attaches it to the transport
 * and only then replaces the old one. From there the audio callback pulls blocks through AbSource,
 * which mixes both sides, feeds the meters and applies the output gain last. Control calls reach a
 * running callback through values the source reads once per block. While playing, a timer polls
 * the device watch; a failure closes the device, and the next play tries to reopen it.
 */
#include "controller/PreviewPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zolt {

void mixAbBlock(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainA, float gainB,
                float step, float target, float& mix, long long& position, long long length,
                juce::AudioBuffer<float>& out, int start, int n)
{
    // Only the part of the range that lies inside out is written.
    if (start < 0 || start >= out.getNumSamples())
        return;
    n = std::min(n, out.getNumSamples() - start);
    if (n < 1)
        return;

    // Cleared before the checks below, so a missing side or zero length gives silence and leaves
    // mix and position untouched.
    out.clear(start, n);
    const int outChannels = out.getNumChannels();
    if (length <= 0 || a.getNumChannels() < 1 || b.getNumChannels() < 1 || outChannels < 1)
        return;
    // Never read past either side, whatever length the caller gives.
    length = std::min({ length, static_cast<long long>(a.getNumSamples()), static_cast<long long>(b.getNumSamples()) });
    if (length <= 0)
        return;

    // A side with fewer channels than the output repeats its last one, so a mono side reaches both
    // speakers.
    const int lastA = a.getNumChannels() - 1;
    const int lastB = b.getNumChannels() - 1;
    const float* const* sideA = a.getArrayOfReadPointers();
    const float* const* sideB = b.getArrayOfReadPointers();
    float* const* dest = out.getArrayOfWritePointers();
    long long pos = position;
    float m = mix;
    for (int j = 0; j < n; ++j) {
        // The loop point: the frame after the last is frame 0, in the middle of a block if need
        // be. A position left equal to length by the previous block is wrapped here too.
        if (pos >= length || pos < 0)
            pos = 0;
        // Moves linearly and stops exactly on target. Because mix is handed back, a fade continues
        // across blocks and can reverse halfway without a jump.
        m = m < target ? std::min(m + step, target) : std::max(m - step, target);
        for (int k = 0; k < outChannels; ++k) {
            const float sampleA = sideA[std::min(k, lastA)][pos];
            const float sampleB = sideB[std::min(k, lastB)][pos];
            dest[k][start + j] = sampleB * gainB * m + (1.0f - m) * sampleA * gainA;
        }
        ++pos;
    }
    mix = m;
    position = pos;
}

// One common factor for both sides, so their loudness match survives. The side with the larger
// gain is the quieter recording and the one that may clip. With gains 4 and 1 and an A peak of
// 0.5, headroom is 1.99998 and the trim min(1, 1.99998 / 4), about 0.5: A peaks at 0.99999 and B
// plays at half level.
float abOutputTrim(float gainA, float gainB, float peakA, float peakB)
{
    // A lift stops a hair under full scale, so that rounding in the mix never carries a peak over it.
    constexpr double kLiftCeiling = 0.99999;
    // A gain that is zero, negative or not finite counts as 1, so neither division below can fail.
    const auto usable = [](float g) { return std::isfinite(g) && g > 0.0f ? static_cast<double>(g) : 1.0; };
    const double a = usable(gainA), b = usable(gainB);
    const bool aQuieter = a >= b;
    const double quieter = aQuieter ? a : b;
    const double louder = aQuieter ? b : a;
    const double peak = aQuieter ? peakA : peakB;
    // Never below 1: a recording already peaking at full scale may still play at its own level. A
    // peak of 0 sets no limit, which leaves 1 / louder as the trim.
    const double headroom = std::isfinite(peak) && peak > 0.0 ? std::max(1.0, kLiftCeiling / peak)
                                                              : std::numeric_limits<double>::infinity();
    return static_cast<float>(std::min(1.0 / louder, headroom / quieter));
}

float samplePeak(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max(peak, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
    return peak;
}

}  // namespace zolt

namespace {

// A full crossfade between the sides takes this long.
constexpr double kCrossfadeSeconds = 0.01;
// The device is asked for the track's rate when it runs further off than this.
constexpr double kRateToleranceHz = 1.0;
// How often a playing device is checked.
constexpr int kWatchIntervalMs = 250;

}  // namespace

void PreviewPlayer::AbSource::prepareToPlay(int, double rate)
{
    sampleRate = rate;
}

void PreviewPlayer::AbSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto& out = *info.buffer;
    const juce::int64 readFrom = position.load();
    long long p = readFrom;
    // At 44100 Hz the step is 1/441, a full fade in 441 frames. Without a rate the switch takes a
    // single frame.
    const float step = sampleRate > 0 ? static_cast<float>(1.0 / (sampleRate * kCrossfadeSeconds)) : 1.0f;
    // Read once, so the gains, the target and the trim of this block agree even if the mode
    // changes meanwhile.
    const bool alone = premaster.load();
    const float sideGainA = alone ? 1.0f : gainA;
    // In premaster the master fading out keeps its trimmed level; the source plays at unity.
    const float sideGainB = alone ? gainB * matchTrim : gainB;
    const float target = alone ? 0.0f : mixTarget.load();
    zolt::mixAbBlock(sideA, sideB, sideGainA, sideGainB, step, target, mix, p, length, out, info.startSample,
                     info.numSamples);
    // A seek made while this block was mixed wins.
    juce::int64 expected = readFrom;
    // Stores the new position only if it still holds the value read at the start.
    position.compare_exchange_strong(expected, static_cast<juce::int64>(p));

    const int channels = out.getNumChannels();
    // Metered before trim, volume and mute, so the meters show the track's own level and keep
    // running while muted. playbackGain tells them what the device gets on top.
    if (meters != nullptr && channels > 0 && info.numSamples > 0) {
        const float* blockStart[2] = { out.getReadPointer(0, info.startSample),
                                       out.getReadPointer(channels > 1 ? 1 : 0, info.startSample) };
        meters->pushAudio(blockStart, std::min(channels, 2), info.numSamples);
    }
    if (muted.load()) {
        out.clear(info.startSample, info.numSamples);
    } else {
        const float gain = volume.load() * (alone ? 1.0f : matchTrim);
        if (gain != 1.0f)
            out.applyGain(info.startSample, info.numSamples, gain);
    }
}

void PreviewPlayer::AbSource::setNextReadPosition(juce::int64 newPosition)
{
    // The end itself is allowed; the next mixed frame wraps it to 0.
    position.store(std::clamp<juce::int64>(newPosition, 0, std::max<juce::int64>(0, length)));
}

juce::int64 PreviewPlayer::AbSource::getNextReadPosition() const
{
    return position.load();
}

juce::int64 PreviewPlayer::AbSource::getTotalLength() const
{
    return length;
}

bool PreviewPlayer::AbSource::isLooping() const
{
    // Keeps JUCE's transport from stopping at the end; the wrap itself happens in mixAbBlock.
    return true;
}

// An empty source exists from the start, so volume, mute and side can be set before the first
// load, which carries them over.
PreviewPlayer::PreviewPlayer() : source(std::make_unique<AbSource>()) {}

PreviewPlayer::~PreviewPlayer()
{
    stopTimer();
    // The transport and the source player hold plain pointers, so the chain is taken apart before
    // the source is freed.
    transport.setSource(nullptr);
    sourcePlayer.setSource(nullptr);
    if (deviceOpen)
        deviceManager.removeAudioCallback(&watch);
    source.reset();
}

namespace {

// A buffer that reads `held`'s samples without a copy of them.
juce::AudioBuffer<float> readerOf(const juce::AudioBuffer<float>& held)
{
    // With no channels there are no sample pointers to refer to.
    if (held.getNumChannels() == 0)
        return {};
    // Only read: the audio thread never writes a side.
    return juce::AudioBuffer<float>(const_cast<float* const*>(held.getArrayOfReadPointers()), held.getNumChannels(),
                                    held.getNumSamples());
}

}  // namespace

void PreviewPlayer::load(juce::AudioBuffer<float> a, juce::AudioBuffer<float> b, float gainA, float gainB,
                         double rate)
{
    load(std::make_shared<const juce::AudioBuffer<float>>(std::move(a)),
         std::make_shared<const juce::AudioBuffer<float>>(std::move(b)), gainA, gainB, rate);
}

// Neither pointer may be null; passing the same buffer twice is fine. Playback stops, position
// returns to 0 and premaster is switched off, while the chosen side, volume and mute survive.
void PreviewPlayer::load(Samples a, Samples b, float gainA, float gainB, double rate)
{
    transport.stop();
    // Detached first, so no callback is still reading the old source or pushing to the meters when
    // they are prepared below.
    transport.setSource(nullptr);
    sampleRate = rate;

    auto next = std::make_unique<AbSource>();
    // The shorter side sets the loop length, so both always have a sample at the playing position.
    next->length = std::min(a->getNumSamples(), b->getNumSamples());
    next->sideA = readerOf(*a);
    next->sideB = readerOf(*b);
    // sideA and sideB only point into these buffers; holding them keeps the samples alive as long
    // as the source.
    next->heldA = std::move(a);
    next->heldB = std::move(b);
    next->gainA = gainA;
    next->gainB = gainB;
    // Only sides at different gains need their peaks (a source alone plays both at unity).
    next->matchTrim = gainA == gainB ? zolt::abOutputTrim(gainA, gainB, 0.0f, 0.0f)
                                     : zolt::abOutputTrim(gainA, gainB, zolt::samplePeak(next->sideA), zolt::samplePeak(next->sideB));
    next->sampleRate = rate;
    next->mixTarget = isB ? 1.0f : 0.0f;
    // Starts on the target, so a new track does not open with a fade from the other side.
    next->mix = next->mixTarget.load();
    meters.prepare(std::max(1, next->sideB.getNumChannels()), rate);
    next->meters = &meters;
    if (source != nullptr) {
        next->volume = source->volume.load();
        next->muted = source->muted.load();
    }

    // The device is opened by the first load and not in the constructor; later loads reuse it.
    if (!deviceOpen) {
        // Without a sound card this still returns; the player then stays silent.
        deviceManager.initialiseWithDefaultDevices(0, 2);
        sourcePlayer.setSource(&transport);
        deviceManager.addAudioCallback(&watch);
        deviceOpen = true;
    }
    matchDeviceRate();

    // Handing over the track's rate lets the transport resample when the device did not accept it.
    transport.setSource(next.get(), 0, nullptr, sampleRate, 2);
    transport.setPosition(0.0);
    next->position = 0;
    premaster = false;
    // Replaced only now that the transport points to the new source. Moving the pointer does not
    // move the object, so the address stays valid.
    source = std::move(next);
    loaded = true;
    publishPlaybackGain();
}

void PreviewPlayer::loadSource(juce::AudioBuffer<float> buffer, double rate)
{
    loadSource(std::make_shared<const juce::AudioBuffer<float>>(std::move(buffer)), rate);
}

void PreviewPlayer::loadSource(Samples buffer, double rate)
{
    // Both sides share one buffer at equal gains. Premaster is set afterwards because load
    // switches it off.
    load(buffer, buffer, 1.0f, 1.0f, rate);
    setPremaster(true);
}

void PreviewPlayer::setPremaster(bool on)
{
    // Kept twice: this copy answers the controller, the one in the source is read by the audio
    // callback.
    premaster = on;
    source->premaster = on;
    publishPlaybackGain();
}

void PreviewPlayer::setB(bool on)
{
    isB = on;
    // Changes only the target; the callback moves the mix there over the fade, while the position
    // runs on.
    source->mixTarget = on ? 1.0f : 0.0f;
}

void PreviewPlayer::setVolume(float v)
{
    source->volume = v;
    publishPlaybackGain();
}

void PreviewPlayer::setMuted(bool m)
{
    source->muted = m;
    publishPlaybackGain();
}

void PreviewPlayer::publishPlaybackGain()
{
    // Must mirror the gain at the end of getNextAudioBlock, so premaster has no trim here either.
    // The setters for mode, volume and mute all call this.
    const float trim = source->premaster.load() ? 1.0f : source->matchTrim;
    meters.playbackGain = source->muted.load() ? 0.0f : source->volume.load() * trim;
}

double PreviewPlayer::bLoweredDb() const
{
    // The monitor volume is left out. With gainB 1 and a trim of 0.5 the result is about 6 dB; at
    // unity or above it is 0.
    const double played = static_cast<double>(source->gainB) * static_cast<double>(source->matchTrim);
    return played > 0.0 && played < 1.0 ? -20.0 * std::log10(played) : 0.0;
}

void PreviewPlayer::matchDeviceRate()
{
    if (auto* device = deviceManager.getCurrentAudioDevice();
        device != nullptr && sampleRate > 0 && std::abs(device->getCurrentSampleRate() - sampleRate) > kRateToleranceHz) {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = sampleRate;
        deviceManager.setAudioDeviceSetup(setup, true);
    }
}

void PreviewPlayer::play()
{
    if (!loaded || transport.isPlaying())
        return;
    // After a failure the device must come back first. If it does not, the failure is reported
    // again and playback stays stopped.
    if (failure.isNotEmpty() && deviceOpen) {
        if (!DeviceWatch::reopen(deviceManager, failure)) {
            if (onDeviceFailure)
                onDeviceFailure(failure);
            return;
        }
        // The reopened device may run at another rate than the track.
        matchDeviceRate();
        if (onDeviceReopened)
            onDeviceReopened();
    }
    // JUCE's transport waits for a device callback when stopped: never start it without a device.
    if (!hasDevice())
        return;
    transport.start();
    watch.rearm();
    startTimer(kWatchIntervalMs);
}

void PreviewPlayer::timerCallback()
{
    // The timer ends itself once playback has stopped, so stop() need not touch it.
    if (!transport.isPlaying()) {
        stopTimer();
        return;
    }
    if (const auto reason = watch.failure(); reason.isNotEmpty())
        failDevice(reason);
}

void PreviewPlayer::failDevice(const juce::String& reason)
{
    stopTimer();
    failure = reason;
    deviceManager.closeAudioDevice();
    // Stopping the transport would wait for a callback that never comes: re-attaching the source
    // stops it at once; the position stays.
    const auto at = source->position.load();
    // The position is saved before and put back after the source is attached again, so the next
    // play resumes where the device failed.
    transport.setSource(nullptr);
    transport.setSource(source.get(), 0, nullptr, sampleRate, 2);
    source->position = at;
    if (onDeviceFailure)
        onDeviceFailure(reason);
}

void PreviewPlayer::stop()
{
    transport.stop();
}

bool PreviewPlayer::isPlaying() const
{
    return transport.isPlaying();
}

void PreviewPlayer::togglePlay()
{
    if (!loaded)
        return;
    if (isPlaying())
        stop();
    else
        play();
}

void PreviewPlayer::seekFraction(double f)
{
    if (!loaded)
        return;
    const double seconds = transport.getLengthInSeconds();
    // Clamped, so a drag past either end lands on the start or the end. The transport passes the
    // position on to setNextReadPosition.
    if (seconds > 0)
        transport.setPosition(std::clamp(f, 0.0, 1.0) * seconds);
}

double PreviewPlayer::positionFraction() const
{
    const double seconds = transport.getLengthInSeconds();
    // Guards the division when nothing is attached or the length is not known.
    if (seconds <= 0)
        return 0.0;
    return std::clamp(transport.getCurrentPosition() / seconds, 0.0, 1.0);
}

bool PreviewPlayer::hasDevice() const
{
    return deviceManager.getCurrentAudioDevice() != nullptr;
}
