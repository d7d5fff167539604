// What the headless modes share: path arguments, the audio reader, tier words, the report number
// formats and the conversions between the engine's buffers and JUCE's.
#pragma once

#include "app/PathText.h"
#include "records.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>
#include <string>

namespace Zolt {

// A command-line argument as text that keeps its bytes (textOfPathBytes): a name that is not UTF-8 opens
// the file it names. Printed through printedText.
juce::String argumentText(const char* raw);

// A path argument as a file; a relative path is taken against the working directory (by its own bytes). ".."
// leads where the system takes it, through the links before it; the last name is not followed.
juce::File fileFromArgument(const juce::String& path);

// What reading an audio file gave. `message` is user-facing: the reason the read failed, or for a file
// shorter than its header says, a note on what it held.
struct AudioRead {
    enum class Status { read, unreadable, invalidSamples, outOfMemory };
    Status status = Status::unreadable;
    juce::String message;
    size_t invalidSamples = 0;  // NaN or infinite samples in what was read
    juce::String shortNote;     // the note on a file shorter than its header says, whatever the status; else empty
};

// Reads a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file into `out`: its first min(its channels, maxChannels)
// channels, floats widened to 64 bits, at its rate truncated to an integer. Only the frames the file really
// holds are read, up to 2^31 - 1 (more is unreadable), and memory is reserved for no more than its size
// can hold. firstSeconds > 0 reads no more than trunc(firstSeconds x rate) frames when that is at least 1.
// `out` holds the samples when the status is read or invalidSamples, and is empty otherwise.
AudioRead readAudio(const juce::File& file, mastering::AudioBuffer& out, int maxChannels = 2,
                    double firstSeconds = 0);

// readAudio for callers that take only clean audio: false with the reason in `error` when the file cannot
// be read, holds NaN or infinite samples (with their count), or does not fit in memory. On success `error`
// is empty, or holds the note on a file shorter than its header says.
bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, juce::String& error, int maxChannels = 2);

// The same without the reason.
bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, int maxChannels = 2);

// Exit codes of the headless modes: a usage error, and a mode that did not do its job (unreadable or
// invalid input, nothing written, a failed write).
constexpr int kUsageExit = 2;
constexpr int kFailedExit = 1;

// How a headless mode reads one input: the line it prints for a file it cannot read, the exit code of its
// input errors, and whether it takes samples that are NaN or infinite (to report on them).
struct ModeInput {
    std::string unreadableLine;
    int inputErrorExit = kFailedExit;
    bool keepInvalidSamples = false;
    int maxChannels = 2;
    double firstSeconds = 0;
    juce::String* shortNote = nullptr;  // when given, takes the short-file note (or nothing) instead of its line
};

// Reads a mode's input. When it is read and holds a frame, prints the short-file note if there is one (or hands
// it to how.shortNote) and returns nullopt; a file without a frame prints "error: <path> holds no audio" and
// gives the mode's exit code; otherwise prints the mode's line and ": " with the reason (unreadable: "no such
// file", "not a regular file", ...) or "error: " and the reader's message (invalid samples, not enough memory)
// and returns the exit code: the mode's for input errors, 1 for want of memory. Every path is printed through
// printedText.
std::optional<int> readModeInput(const juce::File& file, mastering::AudioBuffer& out, const ModeInput& how);

// "read error: <full path>", the diagnostic and timing modes' line for an input they cannot read.
std::string readErrorLine(const juce::File& file);

// "not enough memory for " + what (the files a mode was working on); without them "not enough memory".
std::string notEnoughMemory(const juce::String& what);

// Why `destination` cannot be written now: its folder's problem ("No such file or directory", "Not a
// directory", "Permission denied") or what stands at its name ("not a regular file (a named pipe)");
// empty when it can.
juce::String writeProblem(const juce::File& destination);

// Writes a file through a staged file beside it (zoltx::StagedFile), which write() fills and must check
// (setting its reason on failure), then puts it over the destination; an existing file survives a failed
// write. Only a regular file or a symbolic link (replaced as a link) at the destination gives way: a folder,
// pipe, device or socket there, or a folder that does not exist, fails before anything is written. False
// with the reason in `why`. Nothing of a write that is stopped stays behind.
bool replaceFileSafely(const juce::File& destination,
                       const std::function<bool(const juce::File& temp, juce::String& why)>& write, juce::String& why);

// The tier word as the modes name it ("Low", "Mid", "High", "Smart") for a word in any case; empty for
// any other word.
juce::String tierWord(const juce::String& word);

// "error: unknown tier: <word> (Low|Mid|High|Smart)"
std::string unknownTierLine(const juce::String& word);

// The basic preset named `word`; for a word that names none, prints "error: unknown preset: <word>
// (studio|streaming|club|trapsoul)" and gives nullopt (a usage error).
std::optional<mastering::MasterSettings> presetOrSay(const juce::String& word);

// The whole text, trimmed, as a finite decimal number ("-1", "+0.5", ".5", "-1e-1"); nullopt for
// anything else ("abc", "-1,5", "", "inf", a Unicode minus).
std::optional<double> decimalNumber(const juce::String& text);

// Target loudness in LUFS of a tier word as tierWord gives it, by tierTargetLufs with High at its default
// club target: "Mid" -11, "High" -9, any other -14 (Smart too: the caller asks the suggestion itself).
double tierTarget(const juce::String& tier);

// The number under "target_lufs" of a smart loudness suggestion's JSON text; -14 when the text does
// not parse or holds no such number.
double smartTarget(const juce::String& json);

// The text without the nine characters a file name may not hold: / \ : * ? " < > |
juce::String withoutNameCharacters(const juce::String& text);

// A number with exactly `decimals` digits after the point (-14 with 2 decimals: "-14.00").
std::string fixed(double value, int decimals);

// A number as an output stream prints a double by default: up to six significant digits, no
// trailing zeros (-14, 215.123).
std::string streamFormat(double value);

// A number truncated toward zero, as plain decimal; a value that is not finite prints as the
// stream does ("nan", "inf").
std::string truncatedInteger(double value);

// The buffer as 32-bit channel arrays, frames = samples / channels; a buffer without channels gives
// minChannels channels of no frames.
juce::AudioBuffer<float> toFloatChannels(const mastering::AudioBuffer& buffer, int minChannels);

// Largest |a[i] - b[i]| over the interleaved samples both buffers have; 0 when either is empty.
double maxSampleDifference(const mastering::AudioBuffer& a, const mastering::AudioBuffer& b);

}  // namespace Zolt
