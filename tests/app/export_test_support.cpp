/*
 * Gives the export tests scripted encoders, control over the number of cores, and readers to check
 * what was written. Control and results pass through small files in one temporary folder: the
 * setters write files the script reads when it next runs, and the getters read what its runs left
 * there. The script runs in processes of its own, so the object keeps no mode or counter in
 * memory. A failure condition stays set until it is overwritten and outranks the mode, which the
 * script reads first. Set everything up before an export starts and read the results after it has
 * ended.
 */
#include "export_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace apptest {

namespace {

// Records its arguments NUL-separated in "args-<name>" and its process id in "pid" (every run's in "pids"),
// counts its runs in "runs", then acts as the "mode" file says. The output is the argument after "-o" (flac) or the
// last argument (lame, ffmpeg).
constexpr const char* kFakeScript = R"SH(#!/bin/sh
here=$(dirname "$0")
log="$here/args-$(basename "$0")"
for a in "$@"; do last="$a"; done
case "$*" in
*f32le*)
    # The writer reading the written file's samples: a second of silence, or the blocks setDecodedPeak wrote.
    cat "$here/decoded.f32" 2>/dev/null || head -c 352800 /dev/zero
    exit 0
    ;;
esac
: > "$log"
out=""
in=""
prev=""
last=""
beforelast=""
for a in "$@"; do
    printf '%s\0' "$a" >> "$log"
    if [ "$prev" = "-o" ]; then out="$a"; fi
    if [ "$prev" = "-i" ] && [ -z "$in" ]; then in="$a"; fi
    prev="$a"
    beforelast="$last"
    last="$a"
done
# The input: after "-i" (ffmpeg), else before the output (lame) or last (flac).
if [ -z "$out" ]; then out="$last"; [ -z "$in" ] && in="$beforelast"; fi
[ -z "$in" ] && in="$last"
echo $$ > "$here/pid"
echo $$ >> "$here/pids"
# Encodes of one file may run side by side: each run takes its number under a lock.
runs=$(flock "$here/runs.lock" sh -c 'n=$(( $(cat "$1" 2>/dev/null || echo 0) + 1 )); echo $n > "$1"; echo $n' sh "$here/runs")
mode=$(cat "$here/mode" 2>/dev/null)
if [ -f "$here/failmatch" ]; then
    m=$(cat "$here/failmatch")
    case "$*" in *"$m"*) mode=failsay ;; esac
fi
if [ -f "$here/failrun" ] && [ "$(cat "$here/failrun")" = "$runs" ]; then mode=failsay; fi
if [ -f "$here/failinput" ] && [ -n "$in" ] && [ "$(wc -c < "$in")" -gt "$(cat "$here/failinput")" ]; then mode=failsay; fi
# What a working encoder writes: flac's output is read back, so the real flac makes it when there is one.
# (Without the cover art, which the tests make of a few bytes that are no picture.)
write_out() {
    for real in /usr/bin/flac /usr/local/bin/flac /bin/flac; do
        if [ "$(basename "$0")" = flac ] && [ -x "$real" ]; then
            for a in "$@"; do
                shift
                case "$a" in --picture=*) ;; *) set -- "$@" "$a" ;; esac
            done
            "$real" --silent "$@"
            return
        fi
    done
    if [ "$out" = "-" ]; then printf 'encoded'; else printf 'encoded' > "$out"; fi
}
case "$mode" in
    fail)
        echo "Encoder version 1.0 banner"
        printf '%0400d\n' 0 | tr 0 x
        echo "Error writing to output file"
        echo "No space left on device" >&2
        exit 1 ;;
    failsay)
        echo "cannot write $out"
        exit 1 ;;
    slow)
        sleep 0.5
        write_out "$@"
        exit ;;
    garbage)
        if [ "$out" = "-" ]; then printf 'encoded'; else printf 'encoded' > "$out"; fi
        exit 0 ;;
    half)
        write_out "$@" || exit 1
        head -c $(( $(wc -c < "$out") / 2 )) "$out" > "$here/half"
        cat "$here/half" > "$out"
        exit 0 ;;
    signal)
        kill -9 $$ ;;
    hang)
        exec sleep 30 ;;
    empty)
        exit 0 ;;
    *)
        write_out "$@"
        exit ;;
esac
)SH";

}  // namespace

FakeEncoders::FakeEncoders()
{
    // All three tools get the same script, which tells from its own file name which of them it
    // plays.
    for (const char* name : { "flac", "lame", "ffmpeg" }) {
        const auto path = dir / name;
        // The unnamed stream closes at the end of this statement, so the script is complete before
        // it can be run. Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << kFakeScript;
        ::chmod(path.c_str(), 0755);
    }
    // The script has no branch for "ok": it falls to the default one, as does any word it doesn't
    // know. A misspelled mode therefore behaves like a working encoder.
    setMode("ok");
    zoltx::setEncoderFolders({ juce::String(dir.path().string()) + "/" });
}

FakeEncoders::~FakeEncoders()
{
    // This body runs before the member `dir` is destroyed, so the writer is turned away from the
    // folder first.
    zoltx::setEncoderFolders({});
}

void FakeEncoders::setDecodedPeak(double peak)
{
    // Two blocks of the writer's dips (stereo, 32-bit float) of whole periods of a sine whose crests, on samples,
    // are at that level: its true peak is that level.
    std::vector<float> samples(2 * 2 * 1024);
    // i / 2 is the frame, so left and right get the same value. A period is 128 frames, eight to a
    // block, and the first crest falls on frame 32, where the sine is 1 and the sample equals
    // `peak`.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(peak * std::sin(2 * 3.14159265358979323846 * static_cast<double>(i / 2) / 128));
    // The script hands this file out before it touches its logs and counters, so decoding changes
    // neither runs() nor lastArguments().
    std::ofstream(dir / "decoded.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

int FakeEncoders::runs() const
{
    std::ifstream in(dir / "runs");
    // Stays 0 when nothing has run and the file is missing. failRun() puts the count back to 0, so
    // after it this counts only the runs since.
    int n = 0;
    in >> n;
    return n;
}

void FakeEncoders::setMode(const std::string& mode)
{
    std::ofstream(dir / "mode") << mode;
}

void FakeEncoders::failWhenArgumentsContain(const std::string& text)
{
    // The script looks for the text in all arguments joined by spaces, so "-b 320" matches the two
    // arguments "-b" and "320". Wildcards in it are taken literally, and an empty text matches
    // every recorded run.
    std::ofstream(dir / "failmatch") << text;
}

TwoCores::TwoCores()
{
    CPU_ZERO(&before);
    // Process 0 means the calling thread. On failure `before` stays empty, which tells the
    // destructor that there is nothing to restore.
    if (sched_getaffinity(0, sizeof before, &before) != 0)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    // Picks from the cores the thread may already use, as cores 0 and 1 may not be among them:
    // with 4 to 7 allowed it keeps 4 and 5. With a single core allowed it keeps that one.
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    // Threads and processes started from this thread afterwards inherit the mask.
    sched_setaffinity(0, sizeof two, &two);
}

ManyCores::ManyCores(int cores)
{
    zoltx::usableCoresForTests = cores;
}

ManyCores::~ManyCores()
{
    // Puts back 0, not the value found at the start, so these objects must not be nested: the end
    // of an inner one also ends the outer one's effect.
    zoltx::usableCoresForTests = 0;
}

TwoCores::~TwoCores()
{
    // Has to run on the thread that built the object, since 0 again means the calling thread.
    if (CPU_COUNT(&before) > 0)
        sched_setaffinity(0, sizeof before, &before);
}

void FakeEncoders::failRun(int run)
{
    // Starting the count again is what makes `run` relative to now. With failRun(2) the next run
    // takes number 1 and works, the second fails, and the third works again because the script
    // tests for equality. No encoder may be running meanwhile, or it could take a number from the
    // old count.
    std::ofstream(dir / "runs") << 0;
    std::ofstream(dir / "failrun") << run;
}

void FakeEncoders::failWhenInputOver(long bytes)
{
    // The limit itself still passes: with 1000, an input of 1000 bytes works and one of 1001
    // fails.
    std::ofstream(dir / "failinput") << bytes;
}

std::vector<int> FakeEncoders::pids() const
{
    // Runs append here and failRun() doesn't clear it, so the list can be longer than runs().
    std::ifstream in(dir / "pids");
    std::vector<int> all;
    for (int pid = 0; in >> pid;)
        all.push_back(pid);
    return all;
}

int FakeEncoders::lastPid() const
{
    std::ifstream in(dir / "pid");
    // 0 means that no run was recorded. Check for it before signalling, because kill() takes 0 as
    // the caller's own process group. In "hang" the script becomes the sleep through exec, so this
    // id is the sleeping process itself.
    int pid = 0;
    in >> pid;
    return pid;
}

std::vector<std::string> FakeEncoders::lastArguments(const std::string& tool) const
{
    std::ifstream in(dir / ("args-" + tool), std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    // Every argument ends in a NUL, so spaces, line breaks and empty arguments survive and no
    // extra empty entry follows the last. A tool that never ran has no file and gives an empty
    // list.
    while (std::getline(in, a, '\0'))
        args.push_back(a);
    return args;
}

juce::File FakeEncoders::folder() const
{
    return juce::File(juce::String(dir.path().string()));
}

mastering::AudioBuffer readAudio(const juce::File& file, juce::StringPairArray* metadata, int* bitsPerSample)
{
    // When no reader can be made, `metadata` and `bitsPerSample` keep what the caller had in them.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    mastering::AudioBuffer out;
    if (reader == nullptr)
        return out;
    if (metadata != nullptr)
        *metadata = reader->metadataValues;
    if (bitsPerSample != nullptr)
        *bitsPerSample = static_cast<int>(reader->bitsPerSample);
    const int channels = static_cast<int>(reader->numChannels);
    const int frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> planar(channels, frames);
    reader->read(&planar, 0, frames, 0, true, true);
    out.channels = channels;
    out.sampleRate = static_cast<int>(reader->sampleRate);
    out.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    // The reader fills one array per channel, while the result is interleaved: in stereo, frame 3
    // of the right channel lands at 3 * 2 + 1 = 7.
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            out.samples[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                planar.getSample(c, f);
    return out;
}

std::map<std::string, std::string> riffInfo(const juce::File& file)
{
    std::map<std::string, std::string> entries;
    juce::MemoryBlock block;
    // The RIFF header takes 12 bytes: id, size and form type. Anything shorter has no chunks.
    if (!file.loadFileAsData(block) || block.getSize() < 12)
        return entries;
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    const size_t size = block.getSize();
    // Little-endian: 10 01 00 00 in hex gives 272. Widening each byte before the shift keeps a
    // high top byte out of the sign bit of an int. Both helpers read unchecked, so callers test
    // the bounds first.
    const auto u32 = [&](size_t at) {
        return static_cast<size_t>(bytes[at]) | static_cast<size_t>(bytes[at + 1]) << 8
               | static_cast<size_t>(bytes[at + 2]) << 16 | static_cast<size_t>(bytes[at + 3]) << 24;
    };
    const auto id = [&](size_t at) { return std::string(reinterpret_cast<const char*>(bytes + at), 4); };
    for (size_t at = 12; at + 8 <= size;) {
        const size_t length = u32(at + 4);
        const size_t body = at + 8;
        if (id(at) == "LIST" && body + 4 <= size && id(body) == "INFO") {
            // A list that claims more than the file holds is cut at the end of the file, so the
            // entry loop can't read beyond the block.
            const size_t end = std::min(size, body + length);
            for (size_t e = body + 4; e + 8 <= end;) {
                const size_t n = u32(e + 4);
                const auto* text = reinterpret_cast<const char*>(bytes + e + 8);
                // The loop condition keeps end - e - 8 from going below zero. A text without a NUL
                // stops at its stated size, and a key that occurs twice keeps the later text.
                entries[id(e)] = std::string(text, strnlen(text, std::min(n, end - e - 8)));
                e += 8 + n + (n & 1);
            }
        }
        // Chunks start on even offsets, but the size leaves out the pad byte: a chunk at 12 with
        // length 5 has its body at 20 and the next chunk at 26.
        at = body + length + (length & 1);
    }
    return entries;
}

std::vector<std::string> fileNames(const juce::File& folder)
{
    std::vector<std::string> names;
    // Not recursive, but subfolders are listed too, so a leftover of either kind shows up in a
    // comparison.
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.push_back(f.getFileName().toStdString());
    // The system returns entries in no fixed order. This sorts by bytes, so "B.wav" comes before
    // "a.wav".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace apptest
