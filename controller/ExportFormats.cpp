#include "controller/ExportFormats.h"

#include "controller/ExportNames.h"
#include "controller/StagedFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zoltx {

namespace {

constexpr juce::int64 kDitherSeed = 0x5A4F4C54;
constexpr double kDitherStep = 1.0 / 32768.0;  // one 16-bit step
constexpr int kStreamBufferBytes = 32768;
constexpr int kErrorOutputChars = 200;
constexpr size_t kCapturedOutputBytes = 64 * 1024;
constexpr double kTimeoutPerAudioSecond = 4.0;
constexpr double kTimeoutExtraSeconds = 60.0;
constexpr int kPollMs = 20;

// Rates that ffmpeg's AAC encoder takes.
constexpr int kAacRates[] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };

const juce::StringArray& defaultEncoderFolders()
{
    static const juce::StringArray folders { "/usr/bin/", "/usr/local/bin/", "/opt/homebrew/bin/", "/bin/" };
    return folders;
}

std::mutex foldersLock;
juce::StringArray encoderFolders = defaultEncoderFolders();

juce::String toolNameFor(Format format)
{
    switch (format) {
    case FLAC: return "flac";
    case AAC: return "ffmpeg";
    case MP3: return "lame";
    default: return {};
    }
}

int nearestAacRate(int rate)
{
    int best = kAacRates[0];
    for (int r : kAacRates)
        if (std::abs(r - rate) < std::abs(best - rate))
            best = r;
    return best;
}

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
    if (format == AAC || format == WAV || !artwork.existsAsFile())
        return {};
    if (format != FLAC || !artwork.getFullPathName().containsChar('|'))
        return artwork;
    auto ext = artwork.getFileExtension().toLowerCase();
    if (!ext.substring(1).containsOnly("abcdefghijklmnopqrstuvwxyz0123456789"))
        ext = {};
    copy.file = juce::File::createTempFile("zolt-art" + ext);
    if (!artwork.copyFileTo(copy.file))
        return {};
    return copy.file;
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

namespace {

juce::String firstChars(const std::string& output)
{
    return juce::String::fromUTF8(output.data(), static_cast<int>(output.size())).substring(0, kErrorOutputChars);
}

}  // namespace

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
    if (format == WAV || findTool(toolNameFor(format)) != juce::File())
        return true;
    switch (format) {
    case FLAC: whyNot = "FLAC needs the flac CLI"; break;
    case AAC: whyNot = "AAC needs ffmpeg"; break;
    case MP3: whyNot = "MP3 needs LAME (apt install lame)"; break;
    default: whyNot = "unknown format"; break;
    }
    return false;
}

juce::File findTool(const juce::String& name)
{
    if (name.isEmpty())
        return {};
    juce::StringArray folders;
    {
        std::lock_guard<std::mutex> lock(foldersLock);
        folders = encoderFolders;
    }
    for (const auto& folder : folders) {
        const juce::File candidate(folder + name);
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

void setEncoderFolders(const juce::StringArray& folders)
{
    std::lock_guard<std::mutex> lock(foldersLock);
    encoderFolders = folders.isEmpty() ? defaultEncoderFolders() : folders;
}

double encoderTimeoutSeconds(double seconds)
{
    return kTimeoutPerAudioSecond * std::max(0.0, seconds) + kTimeoutExtraSeconds;
}

juce::StringArray encoderArguments(Format format, const juce::String& qualityId, const Meta& meta,
                                   const juce::File& artwork, int sampleRate, const juce::File& inputWav,
                                   const juce::File& output)
{
    const auto id = resolveQuality(format, qualityId).first;
    const auto in = inputWav.getFullPathName();
    const auto out = output.getFullPathName();
    juce::StringArray args;

    if (format == FLAC) {
        args.addArray({ "--best", "-f", "-s", "-o", out });
        const std::pair<const char*, const juce::String*> texts[] = {
            { "TITLE", &meta.title }, { "ARTIST", &meta.artist }, { "ALBUM", &meta.album },
            { "GENRE", &meta.genre }, { "COMMENT", &meta.comment },
        };
        for (const auto& [key, value] : texts)
            if (value->isNotEmpty())
                args.add(juce::String("--tag=") + key + "=" + *value);
        const std::pair<const char*, int> numbers[] = {
            { "DATE", meta.year }, { "TRACKNUMBER", meta.trackNumber }, { "TRACKTOTAL", meta.trackTotal },
        };
        for (const auto& [key, value] : numbers)
            if (value > 0)
                args.add(juce::String("--tag=") + key + "=" + juce::String(value));
        if (artwork != juce::File())
            args.add("--picture=" + artwork.getFullPathName());
        args.add(in);
    } else if (format == MP3) {
        if (id == "V0")
            args.addArray({ "-V", "0" });
        else
            args.addArray({ "-b", id, "--cbr" });
        args.addArray({ "--id3v2-only", "--noreplaygain" });
        const std::pair<const char*, const juce::String*> texts[] = {
            { "--tt", &meta.title }, { "--ta", &meta.artist }, { "--tl", &meta.album },
            { "--tg", &meta.genre }, { "--tc", &meta.comment },
        };
        for (const auto& [flag, value] : texts)
            if (value->isNotEmpty())
                args.addArray({ flag, *value });
        if (meta.year > 0)
            args.addArray({ "--ty", juce::String(meta.year) });
        if (meta.trackNumber > 0)
            args.addArray({ "--tn", meta.trackTotal > 0 ? juce::String(meta.trackNumber) + "/" + juce::String(meta.trackTotal)
                                                        : juce::String(meta.trackNumber) });
        if (artwork != juce::File())
            args.addArray({ "--ti", artwork.getFullPathName() });
        args.addArray({ in, out });
    } else if (format == AAC) {
        args.addArray({ "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", in, "-map_metadata", "-1",
                        "-fflags", "+bitexact", "-c:a", "aac", "-b:a", id == "320" ? "320k" : "256k" });
        const int rate = nearestAacRate(sampleRate);
        if (rate != sampleRate)
            args.addArray({ "-ar", juce::String(rate) });
        args.addArray({ "-f", "ipod", out });
    }
    return args;
}

bool runTool(const juce::File& tool, const juce::StringArray& arguments, double timeoutSeconds, juce::String& error)
{
    if (tool == juce::File()) {
        error = "encoder not found";
        return false;
    }
    const auto name = tool.getFileName();
    const auto launchFailed = [&] {
        error = "could not launch " + name;
        return false;
    };

    std::vector<std::string> words { tool.getFullPathName().toStdString() };
    for (const auto& a : arguments)
        words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return launchFailed();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

    // The child gets its own process group (so a time-out ends everything it started), no blocked
    // signals and the default handling of the ones this process may ignore.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : { SIGPIPE, SIGINT, SIGTERM, SIGHUP })
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return launchFailed();
    }
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    // A signal that ends this process ends the encoder too.
    registerChildGroup(pid);
    const struct GroupGuard {
        pid_t group;
        ~GroupGuard() { unregisterChildGroup(group); }
    } groupGuard { pid };

    std::string output;
    bool outputOpen = true;
    const auto drain = [&] {
        char chunk[4096];
        for (;;) {
            const auto n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n > 0) {
                if (output.size() < kCapturedOutputBytes)
                    output.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                outputOpen = false;
            return;
        }
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    int status = 0;
    for (;;) {
        if (outputOpen) {
            pollfd p { pipeFds[0], POLLIN, 0 };
            ::poll(&p, 1, kPollMs);
            drain();
        } else {
            ::poll(nullptr, 0, kPollMs);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            ::close(pipeFds[0]);
            error = name + " failed (lost track of the process)";
            return false;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(pipeFds[0]);
            error = name + " timed out after " + juce::String(static_cast<int>(std::ceil(timeoutSeconds))) + " s";
            return false;
        }
    }
    drain();
    ::close(pipeFds[0]);

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFSIGNALED(status))
        error = name + " failed (signal " + juce::String(WTERMSIG(status)) + "): " + firstChars(output);
    else
        error = name + " failed (" + juce::String(WEXITSTATUS(status)) + "): " + firstChars(output);
    return false;
}

namespace {

// The system's reason when the stream saw only a short write (a full disk or a size limit answers
// the first write with less and only the next with the error): one more byte at the end says it.
juce::String whyWritesFail(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
                  bool durable, juce::String* why = nullptr)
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
            out[f] = static_cast<float>(in[static_cast<size_t>(f) * static_cast<size_t>(channels)]);
    }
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
    auto stream = std::make_unique<juce::FileOutputStream>(file, kStreamBufferBytes);
    if (stream->failedToOpen())
        return fail(stream->getStatus().getErrorMessage());
    if (!stream->setPosition(0) || stream->truncate().failed())
        return fail(stream->getStatus().failed() ? stream->getStatus().getErrorMessage()
                                                 : juce::String("the file could not be emptied"));

    juce::StringPairArray info;
    const std::pair<const char*, const juce::String*> texts[] = {
        { "INAM", &meta.title }, { "IART", &meta.artist }, { "IPRD", &meta.album },
        { "GENR", &meta.genre }, { "CMNT", &meta.comment },
    };
    for (const auto& [key, value] : texts)
        if (value->isNotEmpty())
            info.set(key, *value);
    if (meta.year > 0)
        info.set("ICRD", juce::String(meta.year));
    if (meta.trackNumber > 0)
        info.set("TRCK", juce::String(meta.trackNumber));

    juce::WavAudioFormat wav;
    auto* raw = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(raw, audio.sampleRate, static_cast<unsigned int>(channels), bitsPerSample, info, 0));
    if (writer == nullptr)
        return fail("the WAV writer refused the format");
    stream.release();  // the writer owns it now

    bool ok = writer->writeFromAudioSampleBuffer(planar, 0, n);
    ok = writer->flush() && ok;
    if (durable)
        raw->flush();  // the stream's flush also syncs the file
    const auto status = raw->getStatus();
    ok = ok && status.wasOk();
    writer.reset();
    if (!ok)
        return fail(status.failed() ? status.getErrorMessage() : whyWritesFail(file));

    // The header is rewritten on closing: read it back to be sure the file holds every frame.
    std::unique_ptr<juce::AudioFormatReader> check(wav.createReaderFor(new juce::FileInputStream(file), true));
    const bool whole = check != nullptr && check->lengthInSamples == static_cast<juce::int64>(frames)
                       && static_cast<int>(check->numChannels) == channels
                       && static_cast<int>(check->bitsPerSample) == bitsPerSample
                       && file.getSize() >= static_cast<juce::int64>(frames) * channels * (bitsPerSample / 8);
    return whole || fail("the file read back incomplete");
}

}  // namespace

bool writeWav(const mastering::AudioBuffer& audio, const juce::File& file, int bitsPerSample, const Meta& meta)
{
    return writeWavFile(audio, file, bitsPerSample, meta, true);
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
                            const juce::String& qualityId, const Meta& meta, juce::String& error)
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

    if (format != FLAC && format != AAC && format != MP3) {
        if (!writeWavFile(audio, output, id == "16" ? 16 : 24, meta, true, &why)) {
            error = "WAV write failed: " + why;
            return {};
        }
        pending.push_back(std::move(staged));
        return target;
    }

    // The encoder's input lives beside the output, unnamed and readable by the user alone.
    StagedFile tempWav(target.getSiblingFile("input.wav"), true, why);
    if (!tempWav.isOpen()
        || !writeWavFile(audio, tempWav.path(), format == FLAC && id == "16" ? 16 : 24, meta, false, &why)) {
        error = "temp WAV failed: " + why;
        return {};
    }
    Cleanup artCopy;
    const auto art = artworkFor(format, meta.artwork, artCopy);
    const auto args = encoderArguments(format, id, meta, art, audio.sampleRate, tempWav.path(), output);
    const auto tool = findTool(toolNameFor(format));
    const double seconds = audio.sampleRate > 0 ? static_cast<double>(audio.frames()) / audio.sampleRate : 0.0;
    if (!runTool(tool, args, encoderTimeoutSeconds(seconds), error))
        return {};
    if (output.getSize() <= 0) {
        error = tool.getFileName() + " wrote no file";
        return {};
    }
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

juce::File writeAudioFile(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                          const juce::String& qualityId, const Meta& meta, juce::String& error)
{
    ExportRun run;
    const auto written = run.write(audio, destination, format, qualityId, meta, error);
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
