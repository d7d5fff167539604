// Fake encoders and small audio helpers for the export tests.
#pragma once

#include "controller/Encoders.h"
#include "controller/ExportFormats.h"
#include "tempdir.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <sched.h>
#include <string>
#include <vector>

namespace apptest {

// A folder of fake "flac", "lame" and "ffmpeg" scripts that record their arguments and then act as
// the "mode" file in the folder says: "ok" (write an output file), "fail" (print a banner, a long
// line and two lines that say why, and exit 1), "failsay" (print "cannot write <output>" and exit 1), "slow" (write after half a
// second), "signal" (kill themselves with SIGKILL), "hang" (sleep), "empty" (exit 0, write nothing),
// "garbage" (write a few bytes that are no audio, exit 0), "half" (cut what "ok" writes to half, exit 0). Where a real flac is installed, the fake
// flac's output in "ok" and "slow" is the real one's (it is read back); elsewhere a small output file.
// A run that decodes a written file reads a second of silence and is not recorded. The
// writer looks for encoders here while the object lives.
class FakeEncoders {
public:
    FakeEncoders();
    ~FakeEncoders();

    void setMode(const std::string& mode);
    // From now on a run whose arguments contain `text` acts as "failsay".
    void failWhenArgumentsContain(const std::string& text);
    // The `run`-th run from now (1 for the next) acts as "failsay".
    void failRun(int run);
    // From now on a run whose input file is larger than `bytes` acts as "failsay".
    void failWhenInputOver(long bytes);
    // From now on every written file decodes to this true peak (linear): two blocks of 1024 stereo frames.
    void setDecodedPeak(double peak);
    // The encoder runs so far (the meter's and the sample reads' not counted).
    int runs() const;
    // The process id of the last run (the group of what it started), and those of every run.
    int lastPid() const;
    std::vector<int> pids() const;
    // The arguments of the last run of `tool`, in order.
    std::vector<std::string> lastArguments(const std::string& tool) const;
    juce::File folder() const;

private:
    testsig::TempDir dir;
};

// Runs the calling thread on at most two of its cores for its life, as on a two-core machine: an MP3 or AAC
// deliverables export started from it writes its files one at a time, in order.
class TwoCores {
public:
    TwoCores();
    ~TwoCores();
    TwoCores(const TwoCores&) = delete;
    TwoCores& operator=(const TwoCores&) = delete;

private:
    cpu_set_t before {};
};

// The writer sees `cores` cores while this lives, as on a machine that has them: an MP3 or AAC deliverables export
// writes its files side by side, and the encodes of each file go side by side.
class ManyCores {
public:
    explicit ManyCores(int cores = 8);
    ~ManyCores();
    ManyCores(const ManyCores&) = delete;
    ManyCores& operator=(const ManyCores&) = delete;
};

// Reads a whole audio file with the framework's basic formats: samples interleaved as doubles.
// Empty buffer when it cannot be read. `metadata` receives the reader's metadata when given.
mastering::AudioBuffer readAudio(const juce::File& file, juce::StringPairArray* metadata = nullptr,
                                 int* bitsPerSample = nullptr);

// The RIFF INFO entries of a WAV file, read by the format's rules (sizes without the pad byte, texts
// up to their NUL): key -> text. Empty when the file holds none.
std::map<std::string, std::string> riffInfo(const juce::File& file);

// The file names in `folder`, sorted.
std::vector<std::string> fileNames(const juce::File& folder);

}  // namespace apptest
