#include "controller/ExportFormats.h"

#include "app/AudioDecoders.h"
#include "app/PathText.h"
#include "controller/CeilingSearch.h"
#include "controller/Encoders.h"
#include "controller/ExportMeasure.h"
#include "controller/ExportNames.h"
#include "controller/StagedFile.h"
#include "controller/WavWriter.h"
#include "engine/cancel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zoltx {

namespace {

constexpr juce::int64 kDitherSeed = 0x5A4F4C54;
constexpr double kDitherStep = 1.0 / 32768.0;  // one 16-bit step

// Deletes a file on every way out of a scope.
struct Cleanup {
    juce::File file;
    ~Cleanup()
    {
        if (file != juce::File())
            file.deleteFile();
    }
};

// The artwork to hand to the encoder, or the empty file. flac reads a "|" in its picture argument as
// a field separator, so such a path goes through a copy with a plain name (deleted by `copy`).
juce::File artworkFor(Format format, const juce::File& artwork, Cleanup& copy)
{
    if (format == WAV || !fileFacts(artwork).isFile)
        return {};
    if (format != FLAC || !artwork.getFullPathName().containsChar('|'))
        return artwork;
    auto ext = artwork.getFileExtension().toLowerCase();
    if (!ext.substring(1).containsOnly("abcdefghijklmnopqrstuvwxyz0123456789"))
        ext = {};
    copy.file = juce::File::createTempFile("zolt-art" + ext);
    std::error_code failed;
    std::filesystem::copy_file(Zolt::pathBytes(artwork), Zolt::pathBytes(copy.file),
                               std::filesystem::copy_options::overwrite_existing, failed);
    if (failed)
        return {};
    return copy.file;
}

// The writer's failure `why` for the file the user knows as `name`: a write stopped by the file-size limit names
// no file, so the name goes before it.
juce::String namedWhenTooLarge(const juce::String& why, const juce::String& name)
{
    return why == systemReason(EFBIG) ? name + ": " + why : why;
}

// The bytes free to this user on the volume that holds `folder`, by the folder's bytes; 0 when unknown.
double bytesFreeIn(const juce::File& folder)
{
    struct statvfs info {};
    if (::statvfs(Zolt::pathBytes(folder).c_str(), &info) != 0)
        return 0;
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
}

// The destination with its extension, its name cut so the writer's temporary name still fits.
juce::File finalPath(const juce::File& destination, Format format)
{
    const auto ext = extFor(format);
    const int maxStemBytes = kMaxNameBytes - kNameSuffixBytes - 1 - static_cast<int>(ext.getNumBytesAsUTF8());
    const auto stem = fitUtf8(destination.getFileName(), maxStemBytes);
    return destination.getSiblingFile(stem + "." + ext);
}

}  // namespace

juce::File targetPath(const juce::File& destination, Format format)
{
    return finalPath(destination, format);
}

juce::StringArray formatNames()
{
    return { "WAV", "FLAC", "AAC", "MP3" };
}

juce::String extFor(Format format)
{
    switch (format) {
    case FLAC: return "flac";
    case AAC: return "m4a";
    case MP3: return "mp3";
    default: return "wav";
    }
}

juce::String tagFor(Format format)
{
    switch (format) {
    case FLAC: return "FLAC";
    case AAC: return "AAC";
    case MP3: return "MP3";
    default: return "WAV";
    }
}

std::vector<Quality> qualitiesFor(Format format)
{
    switch (format) {
    case WAV:
    case FLAC: return { { "24", "24-bit - full lossless" }, { "16", "16-bit - CD standard (dithered)" } };
    case AAC: return { { "256", "256 kbps - default" }, { "320", "320 kbps - highest AAC quality" } };
    case MP3:
        return { { "320", "320 kbps - highest MP3 quality" },
                 { "V0", "V0 - VBR (~245 kbps)" },
                 { "256", "256 kbps" },
                 { "192", "192 kbps" } };
    default: return {};
    }
}

Quality resolveQuality(Format format, const juce::String& id)
{
    const auto all = qualitiesFor(format);
    for (const auto& q : all)
        if (q.first == id)
            return q;
    return all.empty() ? Quality() : all.front();
}

juce::String qualityChip(Format format, const juce::String& id)
{
    const auto q = resolveQuality(format, id).first;
    if (format == WAV || format == FLAC)
        return q + "-bit";
    if (format == MP3 && q == "V0")
        return "V0 VBR";
    return q + " kbps";
}

bool formatAvailable(Format format, juce::String& whyNot)
{
    if (format == WAV || findTool(encoderToolName(format)) != juce::File())
        return true;
    switch (format) {
    case FLAC: whyNot = "FLAC needs the flac CLI"; break;
    case AAC: whyNot = "AAC needs ffmpeg"; break;
    case MP3: whyNot = "MP3 needs LAME (apt install lame)"; break;
    default: whyNot = "unknown format"; break;
    }
    return false;
}

namespace {

// The system's reason when the stream saw only a short write (a full disk or a size limit answers
// the first write with less and only the next with the error): one more byte at the end says it.
juce::String whyWritesFail(const juce::File& file)
{
    const int fd = ::open(Zolt::pathBytes(file).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return systemReason(errno);
    const char byte = 0;
    const bool wrote = ::write(fd, &byte, 1) == 1;
    const int why = errno;
    ::close(fd);
    return wrote ? juce::String("the write did not complete") : systemReason(why);
}

// The WAV writer; `durable` also syncs the file to the disk (not worth it for an encoder's input).
// On failure `why` (when given) gets the reason.
bool writeWavFile(const mastering::AudioBuffer& audio, const juce::File& file, int bitsPerSample, const Meta& meta,
                  bool durable, juce::String* why = nullptr, double gain = 1.0, const Dips* dips = nullptr)
{
    const auto fail = [why](const juce::String& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    const int channels = audio.channels;
    const auto frames = audio.frames();
    if (channels <= 0 || frames == 0 || frames > static_cast<size_t>(INT_MAX) || audio.sampleRate <= 0)
        return fail("no audio to write");

    const int n = static_cast<int>(frames);
    juce::AudioBuffer<float> planar(channels, n);
    for (int c = 0; c < channels; ++c) {
        float* out = planar.getWritePointer(c);
        const double* in = audio.samples.data() + c;
        for (int f = 0; f < n; ++f)
            out[f] = static_cast<float>(in[static_cast<size_t>(f) * static_cast<size_t>(channels)] * gain);
    }
    if (dips != nullptr && !dips->db.empty())
        for (int f = 0; f < n; ++f)
            if (const double g = dips->gainAt(static_cast<size_t>(f)); g < 1.0)
                for (int c = 0; c < channels; ++c)
                    planar.getWritePointer(c)[f] *= static_cast<float>(g);
    if (bitsPerSample == 16) {
        // TPDF dither of +-1 step, the same noise for every export of the same audio.
        juce::Random random(kDitherSeed);
        for (int c = 0; c < channels; ++c) {
            float* x = planar.getWritePointer(c);
            for (int f = 0; f < n; ++f) {
                const double a = random.nextDouble();
                const double b = random.nextDouble();
                x[f] = static_cast<float>(static_cast<double>(x[f]) + (a - b) * kDitherStep);
            }
        }
    }

    // Emptied in place rather than deleted: the file may be a staged one, known by its descriptor.
    {
        // Unbuffered: the writer hands over whole blocks, and a failed write shows in the status at once.
        juce::FileOutputStream stream(file, 0);
        if (stream.failedToOpen())
            return fail(stream.getStatus().getErrorMessage());
        if (!stream.setPosition(0) || stream.truncate().failed())
            return fail(stream.getStatus().failed() ? stream.getStatus().getErrorMessage()
                                                    : juce::String("the file could not be emptied"));
        const bool ok = writeWavStream(stream, planar, audio.sampleRate, bitsPerSample, infoEntries(meta));
        if (durable)
            stream.flush();  // also syncs the file
        const auto status = stream.getStatus();
        if (!ok || status.failed())
            return fail(status.failed() ? status.getErrorMessage() : whyWritesFail(file));
    }

    // The floats go back to the system at once: another thread's small buffers may take a part of their place in
    // the heap, and the rest would stay resident beside the next copy of a track.
    planar = juce::AudioBuffer<float>();
    malloc_trim(0);

    // Read the file back to be sure it holds every frame.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> check(wav.createReaderFor(new juce::FileInputStream(file), true));
    const bool whole = check != nullptr && check->lengthInSamples == static_cast<juce::int64>(frames)
                       && static_cast<int>(check->numChannels) == channels
                       && static_cast<int>(check->bitsPerSample) == bitsPerSample
                       && file.getSize() >= static_cast<juce::int64>(frames) * channels * (bitsPerSample / 8);
    return whole || fail("the file read back incomplete");
}

// Why the FLAC file that flac wrote does not hold `audio` as decoded (its channels, rate and every frame), or
// empty when it does. Decoded block by block: nothing of it is kept.
juce::String flacProblem(const juce::File& file, const mastering::AudioBuffer& audio)
{
    constexpr int kBlockFrames = 1 << 16;
    juce::String why;
    const auto decoder = Zolt::detail::openDecoder(file, std::max(1, audio.channels), why);
    if (decoder == nullptr)
        return "not a FLAC stream";
    if (decoder->fileChannels != audio.channels || static_cast<int>(decoder->sampleRate) != audio.sampleRate)
        return juce::String(decoder->fileChannels) + " channels at " + juce::String(decoder->sampleRate) + " Hz";
    juce::AudioBuffer<float> block(decoder->keptChannels, kBlockFrames);
    juce::int64 frames = 0;
    for (int n; (n = decoder->read(block.getArrayOfWritePointers(), decoder->keptChannels, kBlockFrames)) > 0;) {
        mastering::checkCancel();
        frames += n;
    }
    const auto expected = static_cast<juce::int64>(audio.frames());
    if (frames != expected)
        return "decoded " + juce::String(frames) + " of " + juce::String(expected) + " frames";
    return {};
}

}  // namespace

bool writeWav(const mastering::AudioBuffer& audio, const juce::File& file, int bitsPerSample, const Meta& meta,
              juce::String* why)
{
    return writeWavFile(audio, file, bitsPerSample, meta, true, why);
}


namespace {

// One file's encoder: the buffer handed to it as its input WAV, the encoder run, the file checked and
// measured as decoded. Each slot has an output file and an input WAV of its own.
class FileEncoder : public EncodeAndMeasure {
public:
    struct Slot {
        std::unique_ptr<StagedFile> output;
        std::unique_ptr<StagedFile> input;
        juce::StringArray arguments;
        std::vector<double> peaks;  // of the last encode's blocks as decoded, when ffmpeg decodes them
    };
    std::vector<Slot> files;
    int atOnce = 1;  // encodes run side by side
    int kept = 0;
    juce::String name;  // the file the user asked for, for an error text
    Format format = MP3;
    juce::File tool;
    Meta meta;
    int channels = 2;
    int sampleRate = 44100;
    double timeoutSeconds = 60;
    int bitsPerSample = 24;

    bool encode(int slot, const mastering::AudioBuffer& audio, double gainDb, const Dips* dips,
                juce::String& error) const
    {
        const auto& file = files[static_cast<size_t>(slot)];
        juce::String why;
        {
            // One input is written at a time, whatever the number of files encoding: each holds a copy of the
            // audio while it is written.
            static std::mutex writing;
            const std::lock_guard<std::mutex> hold(writing);
            if (!writeWavFile(audio, file.input->path(), bitsPerSample, meta, false, &why,
                              juce::Decibels::decibelsToGain(gainDb, -1000.0), dips)) {
                error = "temp WAV failed: " + namedWhenTooLarge(why, name);
                return false;
            }
        }
        mastering::checkCancel();
        if (!runTool(tool, file.arguments, timeoutSeconds, error)) {
            // The encoder knows its files by the paths they are written at: the user knows the file by its name.
            error = error.replace(file.output->path().getFullPathName(), name)
                        .replace(file.input->path().getFullPathName(), "its input");
            // An encoder stopped by the file-size limit names no file.
            if (error.endsWith(std::strerror(EFBIG)) && !error.contains(name))
                error = name + ": " + error;
            return false;
        }
        if (file.output->path().getSize() <= 0) {
            error = tool.getFileName() + " wrote no file";
            return false;
        }
        return true;
    }

    int slots() const override { return static_cast<int>(files.size()); }
    int sideBySide() const override { return atOnce; }

    bool encode(int slot, const mastering::AudioBuffer& audio, double gainDb, const Dips& dips, Figures& decoded,
                juce::String& error) override
    {
        auto& file = files[static_cast<size_t>(slot)];
        file.peaks.clear();
        if (!encode(slot, audio, gainDb, &dips, error))
            return false;
        // One decode gives the figures and the blocks' peaks.
        if (findTool("ffmpeg") != juce::File())
            return decodeAndMeasure(file.output->path(), channels, sampleRate, kDipFrames, timeoutSeconds, decoded,
                                    &file.peaks, error);
        return measureDecoded(file.output->path(), format, channels, sampleRate, timeoutSeconds, decoded, error);
    }

    bool blockPeaks(int slot, std::vector<double>& peaks, juce::String&) override
    {
        peaks = files[static_cast<size_t>(slot)].peaks;
        return true;
    }

    void keep(int slot) override { kept = slot; }
};

}  // namespace

std::atomic<int> usableCoresForTests { 0 };

int usableCores()
{
    if (const int cores = usableCoresForTests.load(); cores > 0)
        return cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                   : static_cast<int>(std::thread::hardware_concurrency());
    return std::max(cores, 1);
}

int lossySlots()
{
    return std::clamp(usableCores() - 1, 1, 3);
}

struct ExportRun::Pending {
    std::unique_ptr<StagedFile> staged;
};

ExportRun::ExportRun() = default;

ExportRun::~ExportRun()
{
    discard();
}

juce::File ExportRun::write(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                            const juce::String& qualityId, const Meta& meta, juce::String& error, Figures* figures)
{
    const auto target = finalPath(destination, format);
    const auto id = resolveQuality(format, qualityId).first;
    auto staged = std::make_unique<Pending>();
    juce::String why;
    staged->staged = std::make_unique<StagedFile>(target, false, why);
    if (!staged->staged->isOpen()) {
        error = "cannot write " + target.getFileName() + ": " + why;
        return {};
    }
    const auto output = staged->staged->path();
    const double seconds = audio.sampleRate > 0 ? static_cast<double>(audio.frames()) / audio.sampleRate : 0.0;
    const double timeoutSeconds = encoderTimeoutSeconds(seconds);

    if (format != FLAC && format != AAC && format != MP3) {
        if (!writeWavFile(audio, output, id == "16" ? 16 : 24, meta, true, &why)) {
            error = "WAV write failed: " + namedWhenTooLarge(why, target.getFileName());
            return {};
        }
        // The row shows what the file holds.
        if (figures != nullptr && !measureDecoded(output, WAV, audio.channels, audio.sampleRate, timeoutSeconds, *figures, error))
            return {};
        pending.push_back(std::move(staged));
        return target;
    }

    // A canceled job stops here, before any encoder runs: std::runtime_error("canceled").
    mastering::checkCancel();
    Cleanup artCopy;
    const auto art = artworkFor(format, meta.artwork, artCopy);
    FileEncoder encoder;
    encoder.name = target.getFileName();
    encoder.format = format;
    encoder.tool = findTool(encoderToolName(format));
    encoder.meta = meta;
    encoder.channels = audio.channels;
    encoder.sampleRate = audio.sampleRate;
    encoder.timeoutSeconds = timeoutSeconds;
    encoder.bitsPerSample = format == FLAC && id == "16" ? 16 : 24;
    // Each encoder's input lives beside its output, unnamed and readable by the user alone.
    const auto addSlot = [&](std::unique_ptr<StagedFile> file) {
        auto input = std::make_unique<StagedFile>(target.getSiblingFile("input.wav"), true, why);
        if (!input->isOpen())
            return false;
        const auto arguments =
            encoderArguments(format, id, meta, art, audio.sampleRate, input->path(), file->path());
        encoder.files.push_back({ std::move(file), std::move(input), arguments, {} });
        return true;
    };
    if (!addSlot(std::move(staged->staged))) {
        error = "temp WAV failed: " + why;
        return {};
    }
    if (format == FLAC) {
        if (!encoder.encode(0, audio, 0, nullptr, error))
            return {};
        // flac may exit 0 after writing a file that does not decode.
        if (const auto problem = flacProblem(output, audio); problem.isNotEmpty()) {
            error = target.getFileName() + ": flac wrote a file that does not decode (" + problem + ")";
            return {};
        }
        if (figures != nullptr && !measureDecoded(output, FLAC, audio.channels, audio.sampleRate, timeoutSeconds, *figures, error))
            return {};
    } else {
        // More files to encode into, one for each encode side by side and one that holds the encode taken while
        // others are tried, as far as they can be made and the disk holds the input WAV and the file of each twice
        // over.
        const double slotBytes = 2.0 * static_cast<double>(audio.frames()) * audio.channels * 3 * 1.5;
        const double diskFree = bytesFreeIn(target.getParentDirectory());
        const int slots = static_cast<int>(std::min<double>(lossySlots() + 1, std::floor(diskFree / slotBytes)));
        encoder.atOnce = lossySlots();
        for (int k = 1; k < slots; ++k) {
            juce::String ignored;
            auto more = std::make_unique<StagedFile>(target, false, ignored);
            if (!more->isOpen() || !addSlot(std::move(more)))
                break;
        }
        Figures decoded;
        if (!encodeUnderCeiling(encoder, target.getFileName(), audio, decoded, error))
            return {};
        if (figures != nullptr)
            *figures = decoded;
    }
    staged->staged = std::move(encoder.files[static_cast<size_t>(encoder.kept)].output);
    pending.push_back(std::move(staged));
    return target;
}

std::vector<ExportRun::Unmoved> ExportRun::commit(bool firstIsRequired)
{
    std::vector<Unmoved> failed;
    for (size_t i = 0; i < pending.size(); ++i) {
        auto& staged = *pending[i]->staged;
        if (firstIsRequired && !failed.empty()) {
            failed.push_back({ staged.destination(), "not replaced after the first file failed" });
            continue;
        }
        juce::String why;
        if (!staged.commit(why))
            failed.push_back({ staged.destination(), why });
    }
    pending.clear();
    return failed;
}

void ExportRun::discard()
{
    pending.clear();
}

void ExportRun::adopt(ExportRun& other)
{
    for (auto& p : other.pending)
        pending.push_back(std::move(p));
    other.pending.clear();
}

juce::File writeAudioFile(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                          const juce::String& qualityId, const Meta& meta, juce::String& error, Figures* figures)
{
    ExportRun run;
    const auto written = run.write(audio, destination, format, qualityId, meta, error, figures);
    if (written == juce::File())
        return {};
    const auto unmoved = run.commit();
    if (!unmoved.empty()) {
        error = "could not replace " + written.getFileName() + ": " + unmoved.front().reason;
        return {};
    }
    return written;
}

}  // namespace zoltx
