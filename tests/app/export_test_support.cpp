#include "export_test_support.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace apptest {

namespace {

// Records its arguments NUL-separated in "args-<name>" and its process id in "pid", counts its runs
// in "runs", then acts as the "mode" file says. The output is the argument after "-o" (flac) or the
// last argument (lame, ffmpeg).
constexpr const char* kFakeScript = R"SH(#!/bin/sh
here=$(dirname "$0")
log="$here/args-$(basename "$0")"
: > "$log"
out=""
prev=""
last=""
for a in "$@"; do
    printf '%s\0' "$a" >> "$log"
    if [ "$prev" = "-o" ]; then out="$a"; fi
    prev="$a"
    last="$a"
done
[ -z "$out" ] && out="$last"
echo $$ > "$here/pid"
runs=$(( $(cat "$here/runs" 2>/dev/null || echo 0) + 1 ))
echo $runs > "$here/runs"
mode=$(cat "$here/mode" 2>/dev/null)
if [ -f "$here/failmatch" ]; then
    m=$(cat "$here/failmatch")
    case "$*" in *"$m"*) mode=failsay ;; esac
fi
if [ -f "$here/failrun" ] && [ "$(cat "$here/failrun")" = "$runs" ]; then mode=failsay; fi
case "$mode" in
    fail)
        printf '%0300d' 0 | tr 0 x
        exit 1 ;;
    failsay)
        echo "cannot write $out"
        exit 1 ;;
    slow)
        sleep 0.5
        printf 'encoded' > "$out"
        exit 0 ;;
    signal)
        kill -9 $$ ;;
    hang)
        sleep 30 ;;
    empty)
        exit 0 ;;
    *)
        printf 'encoded' > "$out"
        exit 0 ;;
esac
)SH";

}  // namespace

FakeEncoders::FakeEncoders()
{
    for (const char* name : { "flac", "lame", "ffmpeg" }) {
        const auto path = dir / name;
        std::ofstream(path) << kFakeScript;
        ::chmod(path.c_str(), 0755);
    }
    setMode("ok");
    zoltx::setEncoderFolders({ juce::String(dir.path().string()) + "/" });
}

FakeEncoders::~FakeEncoders()
{
    zoltx::setEncoderFolders({});
}

void FakeEncoders::setMode(const std::string& mode)
{
    std::ofstream(dir / "mode") << mode;
}

void FakeEncoders::failWhenArgumentsContain(const std::string& text)
{
    std::ofstream(dir / "failmatch") << text;
}

void FakeEncoders::failRun(int run)
{
    std::ofstream(dir / "runs") << 0;
    std::ofstream(dir / "failrun") << run;
}

int FakeEncoders::lastPid() const
{
    std::ifstream in(dir / "pid");
    int pid = 0;
    in >> pid;
    return pid;
}

std::vector<std::string> FakeEncoders::lastArguments(const std::string& tool) const
{
    std::ifstream in(dir / ("args-" + tool), std::ios::binary);
    std::vector<std::string> args;
    std::string a;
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
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            out.samples[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                planar.getSample(c, f);
    return out;
}

std::vector<std::string> fileNames(const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.push_back(f.getFileName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace apptest
