#include "app/AudioDecoders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Zolt::detail {

namespace {

constexpr int kMaxChannels = 256;
// Compressed files: frames per byte worth reserving up front (far above any music codec's rate; a file
// that decodes to more, such as compressed silence, grows its buffer as it decodes).
constexpr int64_t kReservedFramesPerByte = 64;
// JUCE's MP3 reader decodes whole frames and fails the read that runs past the last one, after up to
// one frame of zeros; reading a frame at a time keeps what it decoded.
constexpr int kMp3StepFrames = 1152;

int64_t reserveFor(int64_t claimed, int64_t bound)
{
    return std::max<int64_t>(0, claimed < 0 ? bound : std::min(claimed, bound));
}

// Counts the bytes a reader asks for and the bytes the file really gave it.
class CountingStream final : public juce::InputStream {
public:
    explicit CountingStream(std::unique_ptr<juce::InputStream> s) : source(std::move(s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override { return source->setPosition(position); }
    int read(void* dest, int bytes) override
    {
        const int got = source->read(dest, bytes);
        requested += std::max(bytes, 0);
        delivered += std::max(got, 0);
        return got;
    }

    int64_t requested = 0;
    int64_t delivered = 0;

private:
    std::unique_ptr<juce::InputStream> source;
};

// WAV and AIFF (samples stored as they are, so the bytes a read really got tell the frames it really got)
// and MP3, through JUCE's readers.
class JuceDecoder final : public FrameDecoder {
public:
    JuceDecoder(std::unique_ptr<juce::AudioFormatReader> r, CountingStream& s, bool storedSamples)
        : reader(std::move(r)), stream(s), pcm(storedSamples)
    {
    }

    int read(float* const* dest, int channels, int frames) override
    {
        const auto left = reader->lengthInSamples - position;
        if (ended || left <= 0)
            return 0;
        const int n = static_cast<int>(std::min<int64_t>(frames, left));
        return pcm ? readStored(dest, channels, n) : readMp3(dest, channels, n);
    }

private:
    int readStored(float* const* dest, int channels, int n)
    {
        stream.requested = stream.delivered = 0;
        if (!reader->read(dest, channels, position, n)) {
            ended = true;
            return 0;
        }
        int real = n;
        if (stream.delivered < stream.requested) {
            // The reader asks for whole frames; a frame cut off at the end is not audio.
            real = static_cast<int>(static_cast<int64_t>(n) * stream.delivered / stream.requested);
            ended = true;
        }
        position += real;
        return real;
    }

    int readMp3(float* const* dest, int channels, int n)
    {
        std::vector<float*> at(dest, dest + channels);
        int done = 0;
        while (done < n) {
            const int step = std::min(kMp3StepFrames, n - done);
            if (!reader->read(at.data(), channels, position, step)) {
                ended = true;
                break;
            }
            for (auto& p : at)
                p += step;
            position += step;
            done += step;
        }
        return done;
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    CountingStream& stream;  // owned by the reader
    bool pcm;
    int64_t position = 0;
    bool ended = false;
};

// FLAC through libFLAC, which ends at the real end of the stream.
class FlacDecoder final : public FrameDecoder {
public:
    ~FlacDecoder() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete(decoder);
    }

    bool open(const juce::File& file, int maxChannels)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;
        const auto path = file.getFullPathName();
        if (FLAC__stream_decoder_init_file(decoder, path.toRawUTF8(), &FlacDecoder::write, &FlacDecoder::metadata,
                                           &FlacDecoder::error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || fileChannels < 1 || sampleRate < 1)
            return false;
        keptChannels = std::min(fileChannels, maxChannels);
        pending.resize(static_cast<size_t>(keptChannels));
        reserveFrames = reserveFor(claimedFrames, file.getSize() * kReservedFramesPerByte);
        return true;
    }

    int read(float* const* dest, int channels, int frames) override
    {
        while (static_cast<int>(pending.front().size()) < frames && !ended) {
            if (!FLAC__stream_decoder_process_single(decoder) ||
                FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                ended = true;
        }
        const int n = std::min(frames, static_cast<int>(pending.front().size()));
        for (int c = 0; c < channels; ++c) {
            auto& p = pending[static_cast<size_t>(c)];
            std::copy(p.begin(), p.begin() + n, dest[c]);
            p.erase(p.begin(), p.begin() + n);
        }
        return n;
    }

private:
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client)
    {
        auto& self = *static_cast<FlacDecoder*>(client);
        const unsigned n = frame->header.blocksize;
        const auto scale = static_cast<float>(std::ldexp(1.0, 1 - static_cast<int>(frame->header.bits_per_sample)));
        for (int c = 0; c < self.keptChannels; ++c) {
            auto& p = self.pending[static_cast<size_t>(c)];
            for (unsigned i = 0; i < n; ++i)
                p.push_back(c < static_cast<int>(frame->header.channels) ? static_cast<float>(buffer[c][i]) * scale
                                                                         : 0.0f);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& self = *static_cast<FlacDecoder*>(client);
        const auto& info = block->data.stream_info;
        self.fileChannels = static_cast<int>(info.channels);
        self.sampleRate = info.sample_rate;
        self.claimedFrames = info.total_samples > 0 ? static_cast<int64_t>(info.total_samples) : -1;
    }

    // A damaged frame is skipped; libFLAC finds the next one.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder = nullptr;
    std::vector<std::vector<float>> pending;  // decoded frames not yet handed out, per kept channel
    bool ended = false;
};

// Ogg Vorbis through vorbisfile, whose ov_read_float returns 0 at the real end.
class OggDecoder final : public FrameDecoder {
public:
    ~OggDecoder() override
    {
        if (opened)
            ov_clear(&file);
    }

    bool open(const juce::File& path, int maxChannels)
    {
        opened = ov_fopen(path.getFullPathName().toRawUTF8(), &file) == 0;
        const vorbis_info* info = opened ? ov_info(&file, -1) : nullptr;
        if (info == nullptr || info->channels < 1 || info->rate < 1)
            return false;
        fileChannels = info->channels;
        keptChannels = std::min(fileChannels, maxChannels);
        sampleRate = static_cast<double>(info->rate);
        const auto total = ov_pcm_total(&file, -1);
        claimedFrames = total >= 0 ? total : -1;
        reserveFrames = reserveFor(claimedFrames, path.getSize() * kReservedFramesPerByte);
        return true;
    }

    int read(float* const* dest, int channels, int frames) override
    {
        constexpr int kMaxHoles = 64;  // gaps in the data skipped before the rest counts as unreadable
        int done = 0;
        int holes = 0;
        while (done < frames && !ended) {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float(&file, &pcm, frames - done, &link);
            if (got == OV_HOLE && ++holes <= kMaxHoles)
                continue;
            if (got <= 0) {
                ended = true;
                break;
            }
            const vorbis_info* info = ov_info(&file, link);
            const int linkChannels = info != nullptr ? info->channels : 0;
            for (int c = 0; c < channels; ++c) {
                if (c < linkChannels)
                    std::copy(pcm[c], pcm[c] + got, dest[c] + done);
                else
                    std::fill(dest[c] + done, dest[c] + done + got, 0.0f);
            }
            done += static_cast<int>(got);
        }
        return done;
    }

private:
    OggVorbis_File file {};
    bool opened = false;
    bool ended = false;
};

}  // namespace

std::unique_ptr<FrameDecoder> openDecoder(const juce::File& file, int maxChannels, juce::String& error)
{
    const auto path = file.getFullPathName();
    if (!file.existsAsFile()) {
        error = "cannot find " + path;
        return nullptr;
    }
    auto input = file.createInputStream();
    if (input == nullptr) {
        error = "cannot open " + path;
        return nullptr;
    }
    error = "cannot read " + path + " (not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file)";
    auto counting = std::make_unique<CountingStream>(std::move(input));
    auto& stream = *counting;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(counting)));
    if (reader == nullptr)
        return nullptr;

    const auto format = reader->getFormatName();
    if (format == "FLAC file" || format == "Ogg-Vorbis file") {
        reader.reset();
        std::unique_ptr<FrameDecoder> decoder;
        if (format == "FLAC file") {
            auto flac = std::make_unique<FlacDecoder>();
            if (flac->open(file, maxChannels))
                decoder = std::move(flac);
        } else {
            auto ogg = std::make_unique<OggDecoder>();
            if (ogg->open(file, maxChannels))
                decoder = std::move(ogg);
        }
        return decoder;
    }

    const int channels = static_cast<int>(reader->numChannels);
    const int bits = static_cast<int>(reader->bitsPerSample);
    const bool stored = format != "MP3 file";
    if (channels < 1 || reader->sampleRate < 1 || reader->lengthInSamples < 0)
        return nullptr;
    // JUCE reads 8, 16, 24 and 32 bits, and no frame larger than its 5760-byte block.
    if (stored && (channels > kMaxChannels || (bits != 8 && bits != 16 && bits != 24 && bits != 32))) {
        error = "cannot read " + path + ": " + juce::String(channels) + " channels of " + juce::String(bits) +
                " bits are not supported";
        return nullptr;
    }
    const auto claimed = reader->lengthInSamples;
    const double rate = reader->sampleRate;
    auto decoder = std::make_unique<JuceDecoder>(std::move(reader), stream, stored);
    decoder->fileChannels = channels;
    decoder->keptChannels = std::min(channels, maxChannels);
    decoder->sampleRate = rate;
    decoder->claimedFrames = claimed;
    // An MP3 file's length is an estimate when no header states it.
    decoder->claimSlack = stored ? 0 : 2 * kMp3StepFrames;
    decoder->storedSamples = stored;
    const int64_t frameBytes = stored ? static_cast<int64_t>(channels) * bits / 8 : 0;
    decoder->reserveFrames = reserveFor(
        claimed, stored ? file.getSize() / frameBytes : file.getSize() * kReservedFramesPerByte);
    return decoder;
}

}  // namespace Zolt::detail
