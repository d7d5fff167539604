#include "controller/ExportFormats.h"

#include "app/AudioDecoders.h"
#include "controller/ExportMeasure.h"
#include "controller/ExportNames.h"
#include "engine/cancel.h"
#include "engine/chain.h"
#include "engine/loudness.h"
#include "controller/WavWriter.h"
#include "controller/StagedFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <limits>
#include <cstring>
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
constexpr int kErrorTailChars = 300;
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
    if (format == WAV || !artwork.existsAsFile())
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

// "3/12" with a total, else "3".
juce::String trackText(const Meta& meta)
{
    const juce::String number(meta.trackNumber);
    return meta.trackTotal > 0 ? number + "/" + juce::String(meta.trackTotal) : number;
}

bool fitsLatin1(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (p.getAndAdvance() > 0xFF)
            return false;
    return true;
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

// The end of a tool's output for an error text: its last lines (a line that a carriage return
// writes over counts as one), joined by " / ", at most kErrorTailChars characters, without the
// line breaks that would split a status line.
juce::String outputTail(const std::string& output)
{
    const auto text = juce::String::fromUTF8(output.data(), static_cast<int>(output.size()));
    juce::StringArray lines;
    lines.addTokens(text, "\r\n", {});
    lines.trim();
    lines.removeEmptyStrings();
    juce::String said;
    for (int i = lines.size() - 1; i >= 0; --i) {
        const auto joined = said.isEmpty() ? lines[i] : lines[i] + " / " + said;
        if (joined.length() > kErrorTailChars) {
            if (said.isEmpty())
                said = "..." + joined.substring(joined.length() - kErrorTailChars + 3);
            break;
        }
        said = joined;
    }
    return said;
}

// This process's environment for a tool, with a UTF-8 locale: the encoders read their tag
// arguments in the locale's character set, and in the C locale they lose every non-ASCII letter.
std::vector<std::string> toolEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C.UTF-8");
    return env;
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
            { "--tt", &meta.title }, { "--ta", &meta.artist }, { "--tl", &meta.album }, { "--tg", &meta.genre },
        };
        for (const auto& [flag, value] : texts)
            if (value->isNotEmpty())
                args.addArray({ flag, *value });
        // lame writes its comment frame in a UTF-16 form that readers reject: Latin-1 where the text
        // fits, else a user text frame named "comment".
        if (meta.comment.isNotEmpty()) {
            if (fitsLatin1(meta.comment))
                args.addArray({ "--id3v2-latin1", "--tc", meta.comment });
            else
                args.addArray({ "--id3v2-utf16", "--tv", "TXXX=comment=" + meta.comment });
        }
        if (meta.year > 0)
            args.addArray({ "--ty", juce::String(meta.year) });
        if (meta.trackNumber > 0)
            args.addArray({ "--tn", trackText(meta) });
        if (artwork != juce::File())
            args.addArray({ "--ti", artwork.getFullPathName() });
        args.addArray({ in, out });
    } else if (format == AAC) {
        args.addArray({ "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", in });
        if (artwork != juce::File())
            // The picture read as one image whatever its name holds ("%d", ":"), kept as it is.
            args.addArray({ "-f", "image2", "-pattern_type", "none", "-i", "file:" + artwork.getFullPathName(),
                            "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v", "attached_pic" });
        // Without noise substitution: the noise it puts in place of bands overshoots the ceiling by
        // dB at random when decoded, where the encoder's own overshoot is steady.
        args.addArray({ "-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "aac", "-b:a",
                        id == "320" ? "320k" : "256k", "-aac_pns", "0" });
        const std::pair<const char*, const juce::String*> texts[] = {
            { "title", &meta.title }, { "artist", &meta.artist }, { "album", &meta.album },
            { "genre", &meta.genre }, { "comment", &meta.comment },
        };
        for (const auto& [key, value] : texts)
            if (value->isNotEmpty())
                args.addArray({ "-metadata", juce::String(key) + "=" + *value });
        if (meta.year > 0)
            args.addArray({ "-metadata", "date=" + juce::String(meta.year) });
        if (meta.trackNumber > 0)
            args.addArray({ "-metadata", "track=" + trackText(meta) });
        const int rate = nearestAacRate(sampleRate);
        if (rate != sampleRate)
            args.addArray({ "-ar", juce::String(rate) });
        args.addArray({ "-f", "ipod", out });
    }
    return args;
}

bool runTool(const juce::File& tool, const juce::StringArray& arguments, double timeoutSeconds, juce::String& error,
             const OutputSink& onOutput)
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
    auto environment = toolEnvironment();
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Pipe 0 carries the text kept for the error message, pipe 1 (with a sink) the standard output.
    int textFds[2], dataFds[2] = { -1, -1 };
    if (::pipe2(textFds, O_CLOEXEC) != 0)
        return launchFailed();
    if (onOutput && ::pipe2(dataFds, O_CLOEXEC) != 0) {
        ::close(textFds[0]);
        ::close(textFds[1]);
        return launchFailed();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, onOutput ? dataFds[1] : textFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, textFds[1], 2);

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
    int spawned = -1;
    {
        // A signal that ends this process ends the encoder too.
        const ChildLaunch launch;
        spawned = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        if (spawned == 0)
            registerChildGroup(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(textFds[1]);
    if (dataFds[1] >= 0)
        ::close(dataFds[1]);
    const auto closeReaders = [&] {
        ::close(textFds[0]);
        if (dataFds[0] >= 0)
            ::close(dataFds[0]);
    };
    if (spawned != 0) {
        closeReaders();
        return launchFailed();
    }
    const struct GroupGuard {
        pid_t group;
        ~GroupGuard() { unregisterChildGroup(group); }
    } groupGuard { pid };

    // The text keeps its last kCapturedOutputBytes: an error is said at the end.
    std::string output;
    bool open[2] = { true, dataFds[0] >= 0 };
    const int fds[2] = { textFds[0], dataFds[0] };
    for (int fd : fds)
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto drain = [&](int which) {
        char chunk[65536];
        for (;;) {
            const auto n = ::read(fds[which], chunk, sizeof chunk);
            if (n > 0) {
                if (which == 1) {
                    onOutput(chunk, static_cast<size_t>(n));
                    continue;
                }
                output.append(chunk, static_cast<size_t>(n));
                if (output.size() > 2 * kCapturedOutputBytes)
                    output.erase(0, output.size() - kCapturedOutputBytes);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                open[which] = false;
            return;
        }
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
    int status = 0;
    for (;;) {
        pollfd p[2];
        nfds_t count = 0;
        for (int which = 0; which < 2; ++which)
            if (open[which])
                p[count++] = { fds[which], POLLIN, 0 };
        ::poll(count > 0 ? p : nullptr, count, kPollMs);
        for (int which = 0; which < 2; ++which)
            if (open[which])
                drain(which);
        // The child may have exited with its output still in the pipes: read them empty first.
        const pid_t done = open[1] ? 0 : ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (mastering::stopRequested()) {
            // The calling thread's job was canceled (engine/cancel.h): the encoder and everything it
            // started go at once, and the failure reads "canceled".
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            closeReaders();
            error = "canceled";
            return false;
        }
        if (done < 0 && errno != EINTR) {
            closeReaders();
            error = name + " failed (lost track of the process)";
            return false;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            closeReaders();
            error = name + " timed out after " + juce::String(static_cast<int>(std::ceil(timeoutSeconds))) + " s";
            return false;
        }
    }
    drain(0);
    closeReaders();

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    const auto said = outputTail(output);
    if (WIFSIGNALED(status))
        error = name + " failed (signal " + juce::String(WTERMSIG(status)) + ")";
    else
        error = name + " failed (exit code " + juce::String(WEXITSTATUS(status)) + ")";
    if (said.isNotEmpty())
        error += ": " + said;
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

// The blocks (frames) an encoder's input is turned down in where its file decodes over the ceiling: an AAC
// frame's length.
constexpr int kDipFrames = 1024;

// A gain that dips under 0 dB around some blocks of kDipFrames frames: each block's dip in full over the
// block, faded in over the block before it and out over the block after it; where dips meet, the deeper holds.
struct Dips {
    std::vector<double> db;  // per block, 0 for none

    double gainAt(size_t frame) const
    {
        const size_t b = frame / kDipFrames;
        // Where the frame lies in its block, 0 to 1.
        const double x = (static_cast<double>(frame % kDipFrames) + 0.5) / kDipFrames;
        double gain = 1.0;
        for (size_t k = b == 0 ? 0 : b - 1; k <= b + 1 && k < db.size(); ++k) {
            if (db[k] <= 0)
                continue;
            const double fade = 0.5 * std::cos(juce::MathConstants<double>::pi * x);
            const double weight = k == b ? 1.0 : k > b ? 0.5 - fade : 0.5 + fade;
            gain = std::min(gain, 1.0 - (1.0 - juce::Decibels::decibelsToGain(-db[k], -1000.0)) * weight);
        }
        return gain;
    }

    // Deepens the dip of every block whose peak (linear) is over `ceilingDb` less `reachDb` by the amount it is
    // over and `marginDb`. Returns whether any block was over.
    bool deepen(const std::vector<double>& peaks, double ceilingDb, double reachDb, double marginDb)
    {
        bool any = false;
        for (size_t b = 0; b < peaks.size(); ++b) {
            const double peakDb = juce::Decibels::gainToDecibels(peaks[b], -1000.0);
            if (!(peakDb > ceilingDb - reachDb))
                continue;
            if (db.size() <= b)
                db.resize(b + 1, 0.0);
            db[b] += std::max(0.0, peakDb - ceilingDb) + marginDb;
            any = true;
        }
        return any;
    }
};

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

Relimit relimitWith(const mastering::AudioBuffer& audio, const mastering::MasterSettings& settings)
{
    return [&audio, settings](double ceilingDb, double lufs) {
        auto s = settings;
        s.ceilingDbtp = ceilingDb;
        s.targetLufs = lufs;
        s.anticipatoryBass = false;  // the audio had it when it was made
        return mastering::limitToTarget(audio, s);
    };
}

namespace {

// One encoder's run on a buffer: the buffer as the encoder's input WAV, the encoder, the output checked.
struct Encoder {
    juce::String name;  // the file's name, for an error text
    Format format;
    juce::File tool;
    juce::StringArray arguments;
    juce::File input, output;
    int bitsPerSample;
    Meta meta;
    double timeoutSeconds;

    bool encode(const mastering::AudioBuffer& audio, double gainDb, const Dips* dips, juce::String& error) const
    {
        juce::String why;
        if (!writeWavFile(audio, input, bitsPerSample, meta, false, &why,
                          juce::Decibels::decibelsToGain(gainDb, -1000.0), dips)) {
            error = "temp WAV failed: " + why;
            return false;
        }
        mastering::checkCancel();
        if (!runTool(tool, arguments, timeoutSeconds, error))
            return false;
        if (output.getSize() <= 0) {
            error = tool.getFileName() + " wrote no file";
            return false;
        }
        return true;
    }

    // Encodes and measures what the file decodes to: what the encoder made of the peaks shows only there.
    bool encodeAndMeasure(const mastering::AudioBuffer& audio, double gainDb, const Dips& dips, Figures& decoded,
                          juce::String& error) const
    {
        return encode(audio, gainDb, &dips, error)
               && measureDecoded(output, format, audio.channels, timeoutSeconds, decoded, error);
    }
};

constexpr double kMinRaiseDb = 0.1;  // a smaller raise is not worth an encode
// The engine's meter reads a decoded file's peaks up to about a tenth of a dB under ffmpeg's: a block this
// near the ceiling counts as over.
constexpr double kDipReachDb = 0.1;
constexpr int kMaxRaises = 2;
// A file that lost more loudness than this (LU) is not a matter of gain (a decoder that read silence).
constexpr double kMaxRaiseDb = 6.0;

// Encodes `audio` so that the file decodes at or under kLossyCeilingDb and, where the encoder allows,
// at the loudness of `audio`; `out` gets what the kept file decodes to and the loudness it lost.
// An encode over the ceiling is made again from the audio limited lower by the encoder's overshoot (plus
// kReencodeMarginDb), at the loudness the encoder took off added to the audio's. When no such encode is
// under, the last one is turned down only around the blocks whose decoded peaks go over, by as much as they
// do (plus the margin), and made again, at most kMaxDipSteps times. When still no encode is under, the one
// nearest to the ceiling is turned down as a whole until it is. Then an encode under the ceiling that
// lost loudness is tried louder, into the room it left, and the loudest one under is kept. A file that
// cannot be brought under the ceiling is a failure.
bool encodeUnderCeiling(const Encoder& encoder, const mastering::AudioBuffer& audio, const Relimit& relimit,
                        Figures& out, juce::String& error)
{
    // One encode: its input, the gain and the dips on it and what the file decodes to.
    struct Try {
        const mastering::AudioBuffer* input = nullptr;
        double gainDb = 0;
        Dips dips;
        Figures decoded;
        double over() const { return decoded.truePeakDb - kLossyCeilingDb; }
    };
    // The output file always holds the last encode.
    const auto attempt = [&](const mastering::AudioBuffer& input, double gainDb, const Dips& dips, Try& t) {
        t.input = &input;
        t.gainDb = gainDb;
        t.dips = dips;
        return encoder.encodeAndMeasure(input, gainDb, dips, t.decoded, error);
    };
    const double wanted = mastering::integratedLoudness(audio);
    const auto lost = [&](const Try& t) {
        return std::isfinite(wanted) && std::isfinite(t.decoded.lufs) ? std::max(0.0, wanted - t.decoded.lufs) : 0.0;
    };

    Try last;
    if (!attempt(audio, 0, {}, last))
        return false;

    // Limited again, lower. Each limited input lives while it is the last one or the nearest to the ceiling.
    mastering::AudioBuffer limited[2];
    Try nearest = last;
    if (last.over() > 0 && std::isfinite(wanted) && relimit) {
        int slot = 0;
        double inputPeak = mastering::truePeakDb(audio), inputLufs = wanted, ceiling = kLossyCeilingDb;
        // The encoder's overshoot over its input's peak changes by tenths of a dB with the smallest change
        // of the input: the next input is limited lower by the mean of those seen.
        double overshoots = 0;
        for (int k = 0; k < kMaxRelimits && last.over() > 0; ++k) {
            overshoots += last.decoded.truePeakDb - inputPeak;
            ceiling = std::min(ceiling - kReencodeMarginDb, kLossyCeilingDb - overshoots / (k + 1) - kReencodeMarginDb);
            if (ceiling < kLowestRelimitDb)
                break;
            if (nearest.input == &limited[slot])
                slot = 1 - slot;
            const double lufs = wanted + std::clamp(inputLufs - last.decoded.lufs, 0.0, kMaxLossLu);
            limited[slot] = relimit(ceiling, lufs);
            inputPeak = mastering::truePeakDb(limited[slot]);
            inputLufs = mastering::integratedLoudness(limited[slot]);
            if (!attempt(limited[slot], 0, {}, last))
                return false;
            if (last.over() < nearest.over())
                nearest = last;
        }
    }

    // Turned down where it goes over. The output file holds the last encode.
    if (last.over() > 0 && findTool("ffmpeg") != juce::File()) {
        for (int step = 0; step < kMaxDipSteps && last.over() > 0; ++step) {
            std::vector<double> peaks;
            if (!decodedBlockPeaks(encoder.output, audio.channels, audio.sampleRate, kDipFrames,
                                   encoder.timeoutSeconds, peaks, error))
                return false;
            auto dips = last.dips;
            if (!dips.deepen(peaks, kLossyCeilingDb, kDipReachDb, kReencodeMarginDb))
                break;
            if (!attempt(*last.input, last.gainDb, dips, last))
                return false;
            if (last.over() < nearest.over())
                nearest = last;
        }
    }

    // Turned down: the encode nearest to the ceiling, by its overshoot and the margin, until it is under.
    // `overGain` is the least gain on that input known to go over.
    double overGain = std::numeric_limits<double>::infinity();
    if (last.over() > 0) {
        last = nearest;
        for (int step = 0; step < kMaxGainSteps && last.over() > 0; ++step) {
            overGain = last.gainDb;
            if (!attempt(*last.input, last.gainDb - last.over() - kReencodeMarginDb, last.dips, last))
                return false;
        }
        if (last.over() > 0) {
            error = encoder.name + " decodes at " + juce::String(last.decoded.truePeakDb, 2) + " dBTP, over the "
                    + juce::String(kLossyCeilingDb, 1) + " dBTP ceiling";
            return false;
        }
    }

    // Turned up when the file lost loudness: into the room left under the ceiling, no further than halfway
    // to a gain known to go over, and never with the encoder's input over the ceiling. The loudest encode
    // under the ceiling is kept.
    bool fileIsLast = true;
    const bool raisable = lost(last) >= kMinRaiseDb && lost(last) <= kMaxRaiseDb;
    const double inputRoom = raisable ? kLossyCeilingDb - mastering::truePeakDb(*last.input) : 0.0;
    for (int step = 0; step < kMaxRaises; ++step) {
        const double raise = std::min({ lost(last), -last.over() - kReencodeMarginDb, (overGain - last.gainDb) / 2,
                                        inputRoom - kReencodeMarginDb - last.gainDb });
        if (raise < kMinRaiseDb)
            break;
        Try louder;
        if (!attempt(*last.input, last.gainDb + raise, last.dips, louder))
            return false;
        fileIsLast = louder.over() <= 0;
        if (fileIsLast)
            last = louder;
        else
            overGain = louder.gainDb;
    }
    // The encoders give the same file for the same input.
    if (!fileIsLast && !attempt(*last.input, last.gainDb, last.dips, last))
        return false;
    out = last.decoded;
    out.lossLu = lost(last);
    return true;
}

}  // namespace

struct ExportRun::Pending {
    std::unique_ptr<StagedFile> staged;
};

ExportRun::ExportRun() = default;

ExportRun::~ExportRun()
{
    discard();
}

juce::File ExportRun::write(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                            const juce::String& qualityId, const Meta& meta, juce::String& error, Figures* figures,
                            const Relimit& relimit)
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

    // A canceled job stops here, before any encoder runs: std::runtime_error("canceled").
    mastering::checkCancel();
    // The encoder's input lives beside the output, unnamed and readable by the user alone.
    StagedFile tempWav(target.getSiblingFile("input.wav"), true, why);
    if (!tempWav.isOpen()) {
        error = "temp WAV failed: " + why;
        return {};
    }
    Cleanup artCopy;
    const auto art = artworkFor(format, meta.artwork, artCopy);
    const double seconds = audio.sampleRate > 0 ? static_cast<double>(audio.frames()) / audio.sampleRate : 0.0;
    const Encoder encoder { target.getFileName(),
                            format,
                            findTool(toolNameFor(format)),
                            encoderArguments(format, id, meta, art, audio.sampleRate, tempWav.path(), output),
                            tempWav.path(),
                            output,
                            format == FLAC && id == "16" ? 16 : 24,
                            meta,
                            encoderTimeoutSeconds(seconds) };
    if (format == FLAC) {
        if (!encoder.encode(audio, 0, nullptr, error))
            return {};
    } else {
        Figures decoded;
        if (!encodeUnderCeiling(encoder, audio, relimit ? relimit : relimitWith(audio, mastering::MasterSettings {}),
                                decoded, error))
            return {};
        if (figures != nullptr)
            *figures = decoded;
    }
    // flac may exit 0 after writing a file that does not decode.
    if (format == FLAC)
        if (const auto problem = flacProblem(output, audio); problem.isNotEmpty()) {
            error = target.getFileName() + ": flac wrote a file that does not decode (" + problem + ")";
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
                          const juce::String& qualityId, const Meta& meta, juce::String& error, Figures* figures,
                          const Relimit& relimit)
{
    ExportRun run;
    const auto written = run.write(audio, destination, format, qualityId, meta, error, figures, relimit);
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
