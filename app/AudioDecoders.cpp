#include "app/AudioDecoders.h"
#include "app/PathText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An open regular file, shared by the streams read from it; closed with the last of them.
class Descriptor {
public:
    Descriptor(int fd, int64_t size) : fd(fd), size(size) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const int fd;
    const int64_t size;  // bytes when it was opened
};

// A stream over a shared descriptor with a position of its own (pread), so that several can read one file.
// It can show another RIFF size than the file states (see statedRiffSizeMisses).
class DescriptorStream final : public juce::InputStream {
public:
    explicit DescriptorStream(std::shared_ptr<const Descriptor> d, std::optional<uint32_t> riff = std::nullopt)
        : file(std::move(d)), riffSize(riff)
    {
    }

    juce::int64 getTotalLength() override { return file->size; }
    bool isExhausted() override { return position >= file->size; }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 to) override
    {
        position = std::clamp<juce::int64>(to, 0, file->size);
        return true;
    }
    int read(void* dest, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        ssize_t got = 0;
        do
            got = ::pread(file->fd, dest, static_cast<size_t>(bytes), static_cast<off_t>(position));
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return 0;
        if (riffSize)
            for (juce::int64 at = std::max<juce::int64>(position, kRiffSizeAt);
                 at < std::min<juce::int64>(position + got, kRiffSizeAt + 4); ++at)
                static_cast<unsigned char*>(dest)[at - position] =
                    static_cast<unsigned char>(*riffSize >> (8 * (at - kRiffSizeAt)));
        position += got;
        return static_cast<int>(got);
    }

    static constexpr juce::int64 kRiffSizeAt = 4;

private:
    std::shared_ptr<const Descriptor> file;
    std::optional<uint32_t> riffSize;
    juce::int64 position = 0;
};

// A WAV file whose RIFF size ends before its data chunk begins (a data size near 4 GB makes the stated
// size wrap around) would be read as holding no audio: it is read as far as the file goes instead, as a
// size of 0xFFFFFFFF is. Gives the size to show then, or nullopt for every other file.
std::optional<uint32_t> statedRiffSizeMisses(const Descriptor& file)
{
    const auto word = [&file](int64_t at, unsigned char (&bytes)[4]) {
        return ::pread(file.fd, bytes, 4, static_cast<off_t>(at)) == 4;
    };
    const auto little = [](const unsigned char (&b)[4]) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    };
    unsigned char riff[4], size[4], wave[4];
    if (!word(0, riff) || !word(4, size) || !word(8, wave) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(wave, "WAVE", 4) != 0)
        return std::nullopt;
    const int64_t statedEnd = 8 + static_cast<int64_t>(little(size));
    for (int64_t at = 12; at + 8 <= file.size;) {
        unsigned char id[4], length[4];
        if (!word(at, id) || !word(at + 4, length))
            return std::nullopt;
        if (std::memcmp(id, "data", 4) == 0)
            return at >= statedEnd ? std::optional<uint32_t>(0xffffffffu) : std::nullopt;
        const int64_t bytes = little(length);
        at += 8 + bytes + (bytes & 1);
    }
    return std::nullopt;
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

    bool open(std::shared_ptr<const Descriptor> file, int maxChannels)
    {
        const auto size = file->size;
        stream = std::make_unique<DescriptorStream>(std::move(file));
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;
        if (FLAC__stream_decoder_init_stream(decoder, &FlacDecoder::readBytes, &FlacDecoder::seek, &FlacDecoder::tell,
                                             &FlacDecoder::length, &FlacDecoder::atEnd, &FlacDecoder::write,
                                             &FlacDecoder::metadata, &FlacDecoder::error,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || fileChannels < 1 || sampleRate < 1)
            return false;
        keptChannels = std::min(fileChannels, maxChannels);
        pending.resize(static_cast<size_t>(keptChannels));
        reserveFrames = reserveFor(claimedFrames, size * kReservedFramesPerByte);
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
    static DescriptorStream& streamOf(void* client) { return *static_cast<FlacDecoder*>(client)->stream; }

    static FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                   void* client)
    {
        const auto want = static_cast<int>(std::min<size_t>(*bytes, static_cast<size_t>(INT32_MAX)));
        const int got = want > 0 ? streamOf(client).read(buffer, want) : 0;
        *bytes = static_cast<size_t>(std::max(got, 0));
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        return streamOf(client).setPosition(static_cast<juce::int64>(offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                               : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64>(streamOf(client).getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* client)
    {
        *bytes = static_cast<FLAC__uint64>(streamOf(client).getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* client) { return streamOf(client).isExhausted(); }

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

    std::unique_ptr<DescriptorStream> stream;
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

    bool open(std::shared_ptr<const Descriptor> descriptor, int maxChannels)
    {
        const auto size = descriptor->size;
        stream = std::make_unique<DescriptorStream>(std::move(descriptor));
        const ov_callbacks callbacks {&OggDecoder::readBytes, &OggDecoder::seek, nullptr, &OggDecoder::tell};
        opened = ov_open_callbacks(stream.get(), &file, nullptr, 0, callbacks) == 0;
        const vorbis_info* info = opened ? ov_info(&file, -1) : nullptr;
        if (info == nullptr || info->channels < 1 || info->rate < 1)
            return false;
        fileChannels = info->channels;
        keptChannels = std::min(fileChannels, maxChannels);
        sampleRate = static_cast<double>(info->rate);
        const auto total = ov_pcm_total(&file, -1);
        claimedFrames = total >= 0 ? total : -1;
        reserveFrames = reserveFor(claimedFrames, size * kReservedFramesPerByte);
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
    static size_t readBytes(void* dest, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        const auto want = static_cast<int>(std::min<size_t>(size * count, static_cast<size_t>(INT32_MAX)));
        const int got = static_cast<DescriptorStream*>(source)->read(dest, want);
        return static_cast<size_t>(std::max(got, 0)) / size;
    }

    static int seek(void* source, ogg_int64_t offset, int whence)
    {
        auto& s = *static_cast<DescriptorStream*>(source);
        const juce::int64 base = whence == SEEK_CUR ? s.getPosition() : whence == SEEK_END ? s.getTotalLength() : 0;
        const auto to = base + offset;
        if (to < 0 || to > s.getTotalLength())
            return -1;
        return s.setPosition(to) ? 0 : -1;
    }

    static long tell(void* source) { return static_cast<long>(static_cast<DescriptorStream*>(source)->getPosition()); }

    std::unique_ptr<DescriptorStream> stream;  // what vorbisfile reads
    OggVorbis_File file {};
    bool opened = false;
    bool ended = false;
};

// What a file's first bytes say it is.
enum class Container { wav, aiff, flac, ogg, mp3, unknown };

uint32_t littleEndian32(const unsigned char* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// The length of the MPEG audio frame whose header is at `h`, or 0 when it is no frame header. Layers I and II
// count as frames without a length (-1): only Layer III, what music files hold, is followed to its next frame.
int64_t mpegFrameBytes(const unsigned char* h)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
    const int layer = (h[1] >> 1) & 3;    // 1 Layer III, 2 Layer II, 3 Layer I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    if (layer != 1)
        return -1;
    static const int kBitrates[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int64_t kbps = kBitrates[mpeg1 ? 1 : 0][bitrateIndex];
    return (mpeg1 ? 144000 : 72000) * kbps / rate + ((h[2] >> 1) & 1);
}

// Whether MPEG audio starts at `at`: a frame header there and, for Layer III, another where that frame ends
// (or the file ending there). Random bytes almost never pass; JUCE's MP3 reader would take them as noise.
bool mpegAudioAt(const Descriptor& file, int64_t at)
{
    unsigned char header[4];
    if (::pread(file.fd, header, 4, static_cast<off_t>(at)) != 4)
        return false;
    const auto bytes = mpegFrameBytes(header);
    if (bytes <= 0)
        return bytes < 0;
    if (at + bytes + 4 > file.size)
        return at + bytes <= file.size;
    unsigned char next[4];
    return ::pread(file.fd, next, 4, static_cast<off_t>(at + bytes)) == 4 && mpegFrameBytes(next) != 0;
}

Container containerOf(const Descriptor& file)
{
    unsigned char head[12] = {};
    if (::pread(file.fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return file.size >= 4 && mpegAudioAt(file, 0) ? Container::mp3 : Container::unknown;
    const auto is = [&head](int at, const char* tag) { return std::memcmp(head + at, tag, 4) == 0; };
    if ((is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
        return Container::wav;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
        return Container::aiff;
    if (is(0, "fLaC"))
        return Container::flac;
    if (is(0, "OggS"))
        return Container::ogg;
    if (std::memcmp(head, "ID3", 3) == 0) {
        // A tag (its size in 7-bit bytes) may stand before FLAC too.
        const int64_t tag = 10 + ((head[5] & 0x10) != 0 ? 10 : 0) + (int64_t(head[6] & 0x7f) << 21) +
                            (int64_t(head[7] & 0x7f) << 14) + (int64_t(head[8] & 0x7f) << 7) + (head[9] & 0x7f);
        unsigned char after[4] = {};
        const bool flac = ::pread(file.fd, after, 4, static_cast<off_t>(tag)) == 4 && std::memcmp(after, "fLaC", 4) == 0;
        return flac ? Container::flac : Container::mp3;
    }
    if (mpegAudioAt(file, 0))
        return Container::mp3;
    return Container::unknown;
}

// Why a file that says it is WAV cannot be read as one: its format chunk's channels, rate or sample size.
juce::String wavProblem(const Descriptor& file)
{
    for (int64_t at = 12; at + 8 <= file.size;) {
        unsigned char chunk[8];
        if (::pread(file.fd, chunk, 8, static_cast<off_t>(at)) != 8)
            break;
        const int64_t bytes = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char format[16] = {};
            if (bytes < 16 || ::pread(file.fd, format, 16, static_cast<off_t>(at + 8)) != 16)
                return "its format chunk is cut short";
            const int channels = format[2] | format[3] << 8;
            const auto rate = littleEndian32(format + 4);
            const int bits = format[14] | format[15] << 8;
            if (channels == 0)
                return "0 channels";
            if (rate == 0)
                return "a sample rate of 0";
            return juce::String(channels) + " channels of " + juce::String(bits) + " bits at " +
                   juce::String(rate) + " Hz";
        }
        at += 8 + bytes + (bytes & 1);
    }
    return "no format chunk";
}

// Opens `path` for reading only if it is a regular file: a pipe, a device, a socket or a folder is refused at once,
// never waited on (the open does not block, and the file is checked after it is open, so a swap cannot slip in).
std::shared_ptr<const Descriptor> openRegularFile(const juce::String& path, juce::String& error)
{
    const auto notRegular = "not a regular file: " + path;
    const auto raw = pathBytes(path);
    int fd = -1;
    do
        fd = ::open(raw.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int cause = errno;
        if (cause == ENOENT || cause == ENOTDIR)
            error = "cannot find " + path;
        else if (cause == ENXIO)  // a socket, or a device without its hardware
            error = notRegular;
        else
            error = "cannot open " + path + ": " + juce::String(std::strerror(cause));
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = notRegular;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int cause = errno;
        ::close(fd);
        error = "cannot open " + path + ": " + juce::String(std::strerror(cause));
        return nullptr;
    }
    return std::make_shared<const Descriptor>(fd, static_cast<int64_t>(info.st_size));
}

}  // namespace

juce::String reasonOf(const juce::String& message, const juce::String& path)
{
    if (message.startsWith("cannot find "))
        return "no such file";
    if (message.startsWith("not a regular file"))
        return "not a regular file";
    if (message.startsWith("too large to read"))
        return "too large";
    const auto rest = message.fromFirstOccurrenceOf(path, false, false);
    if (rest.startsWith(": "))
        return rest.substring(2);
    if (rest.startsWith(" (") && rest.endsWithChar(')'))
        return rest.substring(2, rest.length() - 1);
    return message.isNotEmpty() ? message : juce::String("unknown error");
}

bool readRegularFile(const juce::File& file, int64_t maxBytes, juce::MemoryBlock& out, juce::String& error)
{
    const auto path = file.getFullPathName();
    const auto descriptor = openRegularFile(path, error);
    if (descriptor == nullptr)
        return false;
    if (descriptor->size > maxBytes) {
        error = "too large to read: " + path;
        return false;
    }
    out.setSize(static_cast<size_t>(descriptor->size));
    DescriptorStream stream(descriptor);
    auto* at = static_cast<char*>(out.getData());
    for (int64_t done = 0; done < descriptor->size;) {
        const int got = stream.read(at + done, static_cast<int>(std::min<int64_t>(descriptor->size - done, 1 << 20)));
        if (got <= 0) {
            error = "cannot read " + path;
            return false;
        }
        done += got;
    }
    return true;
}

std::unique_ptr<FrameDecoder> openDecoder(const juce::File& file, int maxChannels, juce::String& error)
{
    const auto path = file.getFullPathName();
    const auto descriptor = openRegularFile(path, error);
    if (descriptor == nullptr)
        return nullptr;
    const int64_t fileSize = descriptor->size;
    const auto container = containerOf(*descriptor);
    if (container == Container::unknown) {
        error = "cannot read " + path + " (not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file)";
        return nullptr;
    }
    auto counting =
        std::make_unique<CountingStream>(std::make_unique<DescriptorStream>(descriptor, statedRiffSizeMisses(*descriptor)));
    auto& stream = *counting;
    // Only the format the file says it is reads it: another would take a broken file's bytes as noise.
    std::unique_ptr<juce::AudioFormat> only;
    switch (container) {
    case Container::wav: only = std::make_unique<juce::WavAudioFormat>(); break;
    case Container::aiff: only = std::make_unique<juce::AiffAudioFormat>(); break;
    case Container::flac: only = std::make_unique<juce::FlacAudioFormat>(); break;
    case Container::ogg: only = std::make_unique<juce::OggVorbisAudioFormat>(); break;
    case Container::mp3:
    case Container::unknown: only = std::make_unique<juce::MP3AudioFormat>(); break;
    }
    const auto name = container == Container::wav    ? "WAV"
                      : container == Container::aiff ? "AIFF"
                      : container == Container::flac ? "FLAC"
                      : container == Container::ogg  ? "Ogg Vorbis"
                                                     : "MP3";
    error = "cannot read " + path + ": a broken " + name + " file";
    if (container == Container::wav)
        error << " (" << wavProblem(*descriptor) << ")";
    std::unique_ptr<juce::AudioFormatReader> reader(only->createReaderFor(counting.get(), false));
    if (reader == nullptr)
        return nullptr;
    counting.release();

    const auto format = reader->getFormatName();
    if (format == "FLAC file" || format == "Ogg-Vorbis file") {
        reader.reset();
        std::unique_ptr<FrameDecoder> decoder;
        if (format == "FLAC file") {
            auto flac = std::make_unique<FlacDecoder>();
            if (flac->open(descriptor, maxChannels))
                decoder = std::move(flac);
        } else {
            auto ogg = std::make_unique<OggDecoder>();
            if (ogg->open(descriptor, maxChannels))
                decoder = std::move(ogg);
        }
        return decoder;
    }

    const int channels = static_cast<int>(reader->numChannels);
    const int bits = static_cast<int>(reader->bitsPerSample);
    const bool stored = format != "MP3 file";
    if (channels < 1 || reader->sampleRate < 1 || reader->lengthInSamples < 0)
        return nullptr;
    error.clear();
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
        claimed, stored ? fileSize / frameBytes : fileSize * kReservedFramesPerByte);
    return decoder;
}

}  // namespace Zolt::detail
