// The export writer: WAV written directly, FLAC, MP3 and AAC through the command-line encoders
// (flac, lame, ffmpeg), and the format and quality vocabulary that the Export view shows and the
// preferences store. Free functions without state; the writing functions run on any thread.
#pragma once

#include "engine/records.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zoltx {

enum Format : int32_t { WAV = 0, FLAC = 1, AAC = 2, MP3 = 3 };
inline constexpr int kFormatCount = 4;

// One quality choice: the id that is stored and passed to the writer, and the label the view shows.
using Quality = std::pair<juce::String, juce::String>;

// Tags and cover art of one file. Empty texts and numbers of 0 or less are not written.
struct Meta {
    juce::String title;
    juce::String artist;
    juce::String album;
    juce::String comment;
    juce::String genre;
    int32_t trackNumber = 0;
    int32_t trackTotal = 0;
    int32_t year = 0;
    juce::File artwork;  // JPEG or PNG; used only when it exists when the file is written
};

// The loudness (LUFS) and true peak (dBTP) of a file's audio, and for an MP3 or AAC file the loudness
// (LU) it lost against the audio it was made from.
struct Figures {
    double lufs = 0;
    double truePeakDb = 0;
    double lossLu = 0;
};

// The highest true peak of an MP3 or AAC file as decoded, dBTP: the export's promise for every file.
inline constexpr double kLossyCeilingDb = -1.0;
// An MP3 or AAC file over the ceiling is made again from its audio limited to a ceiling lowered by the
// encoder's overshoot and this margin (dB), at the audio's loudness, at most kMaxRelimits times; what
// is still over is turned down around the places it decodes over by as much plus the margin, at most
// kMaxDipSteps times, then gets a lower gain as a whole, at most kMaxGainSteps times, and is not kept
// when even that fails.
inline constexpr double kReencodeMarginDb = 0.15;
inline constexpr int kMaxRelimits = 3;
inline constexpr int kMaxDipSteps = 6;
inline constexpr int kMaxGainSteps = 3;
// The lowest ceiling a re-limit goes to, dBTP; past it only a lower gain helps.
inline constexpr double kLowestRelimitDb = -7.0;
// A lossy file that lost more loudness than this (LU) against its audio shows the loss as a warning.
inline constexpr double kMaxLossLu = 0.5;

// The audio handed to the writer again, limited to `ceilingDb` (dBTP) at `lufs` (LUFS).
using Relimit = std::function<mastering::AudioBuffer(double ceilingDb, double lufs)>;
// `audio` (which must outlive the result) re-limited through the engine's loudness targeting with the
// limiter of `settings`: what made a master or a version limits it again.
Relimit relimitWith(const mastering::AudioBuffer& audio, const mastering::MasterSettings& settings);

// "WAV", "FLAC", "AAC", "MP3" in format order.
juce::StringArray formatNames();
// File extension without the dot ("wav", "flac", "m4a", "mp3"); "wav" for an unknown value.
juce::String extFor(Format format);
// File-name tag ("WAV", "FLAC", "AAC", "MP3"); "WAV" for an unknown value.
juce::String tagFor(Format format);
// The format's qualities in order, the default first; empty for an unknown value.
std::vector<Quality> qualitiesFor(Format format);
// The entry whose id equals `id`, else the format's first; an empty pair for an unknown format.
Quality resolveQuality(Format format, const juce::String& id);
// Short quality text for the export button: "24-bit", "V0 VBR", "320 kbps".
juce::String qualityChip(Format format, const juce::String& id);

// True when the format can be written now (its encoder is found); otherwise false with the reason
// in `whyNot`, which is left untouched when the answer is true.
bool formatAvailable(Format format, juce::String& whyNot);

// Writes `audio` to `destination` + "." + extFor(format) and returns the written file, or the empty
// file with `error` set. The file is written unnamed in the same folder and put over the destination
// only when complete, so a failure leaves an existing file as it was. An MP3 or AAC file is decoded
// after encoding and made again while its true peak is over kLossyCeilingDb (see kReencodeMarginDb).
// `figures` and `relimit` as ExportRun::write takes them.
juce::File writeAudioFile(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                          const juce::String& qualityId, const Meta& meta, juce::String& error,
                          Figures* figures = nullptr, const Relimit& relimit = {});

// The files of one export run. Each write lands unnamed next to its destination (StagedFile);
// commit() puts them into place; whatever is not committed is gone with the run.
class ExportRun {
public:
    ExportRun();
    ~ExportRun();
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

    // Writes one file as writeAudioFile does, without moving it into place yet. Returns the file
    // it will become, or the empty file with `error` set. For MP3 and AAC, `figures` (when given)
    // gets what the decoded file measures; WAV and FLAC leave it as it is. `relimit` makes the audio
    // again at a lower ceiling for an MP3 or AAC file that decodes over the ceiling; without it the
    // engine's default limiter does.
    juce::File write(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                     const juce::String& qualityId, const Meta& meta, juce::String& error,
                     Figures* figures = nullptr, const Relimit& relimit = {});
    // A file that could not be put into place, and why.
    struct Unmoved {
        juce::File file;
        juce::String reason;
    };
    // Puts every written file over its destination, in the order written. With `firstIsRequired`
    // nothing more is committed when the first fails. Returns the files not put into place.
    std::vector<Unmoved> commit(bool firstIsRequired = false);
    // Deletes every written file that is not committed yet.
    void discard();

private:
    struct Pending;
    std::vector<std::unique_ptr<Pending>> pending;
};

// Thrown by an export worker that saw the cancel request.
struct ExportCanceled {};

// Runs an export's writing into `run`. A cancel discards every file of the run and clears
// `out.results`; any other exception becomes `out.error`. False when the run was canceled.
template <class Outcome, class Work>
bool runExportWork(ExportRun& run, Outcome& out, Work&& work)
{
    try {
        work();
    } catch (const ExportCanceled&) {
        out.canceled = true;
    } catch (const std::exception& e) {
        out.error = juce::String::fromUTF8(e.what());
    } catch (...) {
        out.error = "unknown error";
    }
    if (out.canceled) {
        run.discard();
        out.results.clear();
        return false;
    }
    return true;
}

// `note` added to an error text, after "; " when there is one already.
inline juce::String withNote(const juce::String& error, const juce::String& note)
{
    return error.isEmpty() ? note : error + "; " + note;
}

// --- what the writer is made of, public for the tests --------------------------------------

// The encoder's file found in the encoder folders, or the empty file. Tool names: "flac", "lame",
// "ffmpeg".
juce::File findTool(const juce::String& name);
// The folders searched for encoders, in order. An empty list restores the default folders
// ("/usr/bin/", "/usr/local/bin/", "/opt/homebrew/bin/", "/bin/"); tests point it at fake encoders.
void setEncoderFolders(const juce::StringArray& folders);

// The encoder's arguments (without the encoder itself) for one file. `sampleRate` picks the AAC
// rate; `artwork` is the picture to pass (already checked to exist and to be safe), or empty.
juce::StringArray encoderArguments(Format format, const juce::String& qualityId, const Meta& meta,
                                   const juce::File& artwork, int sampleRate, const juce::File& inputWav,
                                   const juce::File& output);

// Receives a tool's standard output as it comes.
using OutputSink = std::function<void(const char* bytes, size_t count)>;

// Runs `tool` with `arguments` (no shell) in a UTF-8 locale, its output captured, and waits at most
// `timeoutSeconds`. With `onOutput` the standard output goes there and only the standard error is
// captured. Success is an exit status of 0. A tool that cannot be started, exits otherwise, is
// killed by a signal or runs past the time-out is a failure with `error` set: the tool's name, the
// exit code or signal and the last lines of what it printed.
bool runTool(const juce::File& tool, const juce::StringArray& arguments, double timeoutSeconds,
             juce::String& error, const OutputSink& onOutput = {});

// The file that writing `audio` to `destination` in `format` makes: the extension added, the
// name cut to fit the file system.
juce::File targetPath(const juce::File& destination, Format format);

// Time allowed to an encoder for `seconds` of audio: several times the duration plus a minute.
double encoderTimeoutSeconds(double seconds);

// The WAV writer: float copy, TPDF dither at 16 bits (fixed seed), RIFF INFO tags. Returns whether
// the whole file was written and flushed; on failure `why` (when given) gets the reason.
bool writeWav(const mastering::AudioBuffer& audio, const juce::File& file, int bitsPerSample, const Meta& meta,
              juce::String* why = nullptr);

}  // namespace zoltx
