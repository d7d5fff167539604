// The export writer: WAV written directly, FLAC, MP3 and AAC through the command-line encoders
// (flac, lame, ffmpeg), and the format and quality vocabulary that the Export view shows and the
// preferences store. Free functions without state; the writing functions run on any thread.
#pragma once

#include "engine/records.h"

#include <juce_core/juce_core.h>

#include <atomic>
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
    int encodes = 0;  // the encodes the search for an MP3 or AAC file needed, the same on every machine
};

// The highest true peak of an MP3 or AAC file as decoded, dBTP: the export's promise for every file.
inline constexpr double kLossyCeilingDb = -1.0;
// An MP3 or AAC file over the ceiling is turned down around the places it decodes over by as much and a
// margin of at least this (dB), at most kMaxDipSteps times and no more once kMaxIdleDipSteps in a row bring it
// no nearer; what is still over gets a lower gain as a whole, at most kMaxGainSteps times, and is not kept when
// even that fails. Nothing lifts a quiet passage or changes the tone: the file holds the music of its audio.
inline constexpr double kReencodeMarginDb = 0.15;
inline constexpr int kMaxDipSteps = 6;
// Dip steps in a row that bring the file no nearer to the ceiling before the dips are given up.
inline constexpr int kMaxIdleDipSteps = 1;
inline constexpr int kMaxGainSteps = 3;
// How many encodes of one MP3 or AAC file run side by side: each encoder takes one core, and one core is
// left for the rest.
int lossySlots();
// The cores this process may run on, which a container or an affinity mask can make fewer than the machine's.
int usableCores();
// Test hook: above 0, the cores usableCores() answers, as on a machine that has them.
extern std::atomic<int> usableCoresForTests;
// A lossy file that lost more loudness than this (LU) against its audio shows the loss as a warning.
inline constexpr double kMaxLossLu = 0.5;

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
// `figures` as ExportRun::write takes it.
juce::File writeAudioFile(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                          const juce::String& qualityId, const Meta& meta, juce::String& error,
                          Figures* figures = nullptr);

// The files of one export run. Each write lands unnamed next to its destination (StagedFile);
// commit() puts them into place; whatever is not committed is gone with the run.
class ExportRun {
public:
    ExportRun();
    ~ExportRun();
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

    // Writes one file as writeAudioFile does, without moving it into place yet. Returns the file
    // it will become, or the empty file with `error` set. `figures` (when given) gets what the written
    // file decodes to (measureDecoded).
    juce::File write(const mastering::AudioBuffer& audio, const juce::File& destination, Format format,
                     const juce::String& qualityId, const Meta& meta, juce::String& error,
                     Figures* figures = nullptr);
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
    // Takes over the files `other` wrote, after those written here.
    void adopt(ExportRun& other);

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

// The file that writing `audio` to `destination` in `format` makes: the extension added, the
// name cut to fit the file system.
juce::File targetPath(const juce::File& destination, Format format);

// The WAV writer: float copy, TPDF dither at 16 bits (fixed seed), RIFF INFO tags. Returns whether
// the whole file was written and flushed; on failure `why` (when given) gets the reason.
bool writeWav(const mastering::AudioBuffer& audio, const juce::File& file, int bitsPerSample, const Meta& meta,
              juce::String* why = nullptr);

}  // namespace zoltx
