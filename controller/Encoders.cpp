/*
 * Finds the command-line encoders for FLAC, MP3 and AAC and builds the argument list that one of
 * them needs for an export: quality, tags, cover picture, input and output. It starts no process
 * itself. The format selects both the tool's name, which the folder search turns into a file, and
 * the branch that writes that tool's options, so the two have to agree. The folder list is the one
 * piece of changeable shared state and is guarded by a mutex.
 */
#include "controller/Encoders.h"

#include "app/PathText.h"

#include <cmath>
#include <mutex>

namespace zoltx {

namespace {

constexpr double kTimeoutPerAudioSecond = 4.0;
constexpr double kTimeoutExtraSeconds = 60.0;

// Rates that ffmpeg's AAC encoder takes.
constexpr int kAacRates[] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };

// The function-local static is built on first use, so the initialiser of encoderFolders can rely
// on it. Each entry ends in a slash because findTool joins folder and name directly.
const juce::StringArray& defaultEncoderFolders()
{
    static const juce::StringArray folders { "/usr/bin/", "/usr/local/bin/", "/opt/homebrew/bin/", "/bin/" };
    return folders;
}

// Guards encoderFolders, which findTool reads and setEncoderFolders replaces.
std::mutex foldersLock;
juce::StringArray encoderFolders = defaultEncoderFolders();

// Starts at the highest rate and moves only to a strictly nearer one, so a tie keeps the higher:
// 46050 lies 1950 from both 48000 and 44100 and gives 48000. Anything above 96000, such as 192000,
// gives 96000.
int nearestAacRate(int rate)
{
    int best = kAacRates[0];
    for (int r : kAacRates)
        if (std::abs(r - rate) < std::abs(best - rate))
            best = r;
    return best;
}

// "3/12" with a total, else "3".
juce::String trackText(const Meta& meta)
{
    const juce::String number(meta.trackNumber);
    return meta.trackTotal > 0 ? number + "/" + juce::String(meta.trackTotal) : number;
}

// A tag's text as UTF-8 for the encoder: a title taken from a file name that is not UTF-8 reads as shown.
juce::String tagText(const juce::String& text)
{
    return Zolt::shownText(text);
}

// Compares code points, not bytes: "é" (0xE9) fits, "€" (0x20AC) does not. Empty text fits.
bool fitsLatin1(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (p.getAndAdvance() > 0xFF)
            return false;
    return true;
}

}  // namespace

juce::String encoderToolName(Format format)
{
    switch (format) {
    case FLAC: return "flac";
    case AAC: return "ffmpeg";
    case MP3: return "lame";
    default: return {};
    }
}

juce::File findTool(const juce::String& name)
{
    if (name.isEmpty())
        return {};
    // Copied under the lock so that the disk is searched without holding it. The first folder with
    // the file wins, so order is priority.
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

// An empty list brings the default folders back.
void setEncoderFolders(const juce::StringArray& folders)
{
    std::lock_guard<std::mutex> lock(foldersLock);
    encoderFolders = folders.isEmpty() ? defaultEncoderFolders() : folders;
}

double encoderTimeoutSeconds(double seconds)
{
    // A 180 s track gets 4 x 180 + 60 = 780 s; a negative length counts as 0, so the result is
    // never under 60 s.
    return kTimeoutPerAudioSecond * std::max(0.0, seconds) + kTimeoutExtraSeconds;
}

juce::StringArray encoderArguments(Format format, const juce::String& qualityId, const Meta& meta,
                                   const juce::File& artwork, int sampleRate, const juce::File& inputWav,
                                   const juce::File& output)
{
    // Apart from "V0", the id goes to lame as its bit rate unchanged; for AAC, any id but "320"
    // means 256k.
    const auto id = resolveQuality(format, qualityId).first;
    const auto in = inputWav.getFullPathName();
    const auto out = output.getFullPathName();
    juce::StringArray args;

    if (format == FLAC) {
        // Values are added unquoted here and below: the list must reach the tool as separate
        // arguments, not as a shell line. "-f" lets flac overwrite an existing output.
        args.addArray({ "--best", "-f", "-s", "-o", out });
        const std::pair<const char*, const juce::String*> texts[] = {
            { "TITLE", &meta.title }, { "ARTIST", &meta.artist }, { "ALBUM", &meta.album },
            { "GENRE", &meta.genre }, { "COMMENT", &meta.comment },
        };
        for (const auto& [key, value] : texts)
            if (value->isNotEmpty())
                args.add(juce::String("--tag=") + key + "=" + tagText(*value));
        // Zero means not set. FLAC keeps number and total in separate tags, so a total is written
        // even without a number, unlike in the other two formats.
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
                args.addArray({ flag, tagText(*value) });
        // lame writes its comment frame in a UTF-16 form that readers reject: Latin-1 where the text
        // fits, else a user text frame named "comment".
        if (meta.comment.isNotEmpty()) {
            if (fitsLatin1(tagText(meta.comment)))
                args.addArray({ "--id3v2-latin1", "--tc", tagText(meta.comment) });
            else
                args.addArray({ "--id3v2-utf16", "--tv", "TXXX=comment=" + tagText(meta.comment) });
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
        // The WAV must stay the first input and the picture the second, since the maps address
        // them as 0 and 1.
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
                args.addArray({ "-metadata", juce::String(key) + "=" + tagText(*value) });
        if (meta.year > 0)
            args.addArray({ "-metadata", "date=" + juce::String(meta.year) });
        if (meta.trackNumber > 0)
            args.addArray({ "-metadata", "track=" + trackText(meta) });
        // ffmpeg resamples only when the encoder can't take the source rate, so such a file's rate
        // differs from its input's.
        const int rate = nearestAacRate(sampleRate);
        if (rate != sampleRate)
            args.addArray({ "-ar", juce::String(rate) });
        // The container is named outright, so it doesn't depend on the output's extension. The
        // output comes last because ffmpeg applies the options before a file to that file.
        args.addArray({ "-f", "ipod", out });
    }
    return args;
}

}  // namespace zoltx
