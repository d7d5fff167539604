// The production modes: application icon, album master, single-file master, offline meters, Master
// Check with an exit code, and the timing of the destination versions.
#include "app/HeadlessModes.h"
#include "app/HeadlessSupport.h"
#include "controller/ExportFormats.h"
#include "controller/ExportNames.h"
#include "controller/MasterJob.h"
#include "controller/MeterEngine.h"
#include "ui/NeonUI.h"

#include "album.h"
#include "chain.h"
#include "check.h"
#include "loudness.h"
#include "stereo.h"
#include "suggest.h"
#include "targets.h"
#include "workers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include <sys/stat.h>

namespace {

using Zolt::fixed;

constexpr double kMasterWidth = 0.5;
constexpr double kLoudAutoAboveLufs = -10;
constexpr double kStereoLowHz = 120;
constexpr double kStereoHighHz = 2500;
constexpr int kOutputBufferBytes = 32768;
// The ceilings --check takes, dBTP: far past any real ceiling on both sides, so that its report stays readable.
constexpr double kLowestCeilingDbtp = -60;
constexpr double kHighestCeilingDbtp = 6;

// Text as it is printed: a name's bytes that are not UTF-8 as Latin-1 characters, control characters escaped.
std::string text(const juce::String& s)
{
    return Zolt::printedText(s).toStdString();
}

constexpr const char* kFeatureWords = "none|aud|mb|listen, combined as aud+mb";

// The first word of the album's feature operand that names no feature (words are runs of letters and
// digits; anything else joins them), or the whole operand when it holds no word; nullopt when every word
// is one of none, aud, mb and listen.
std::optional<juce::String> unknownFeatureWord(const juce::String& feats)
{
    static const juce::StringArray known {"none", "aud", "mb", "listen"};
    juce::String word;
    bool any = false;
    for (auto p = feats.getCharPointer();; ++p) {
        const auto c = *p;
        if (c != 0 && juce::CharacterFunctions::isLetterOrDigit(c)) {
            word += juce::String::charToString(c);
            continue;
        }
        if (word.isNotEmpty()) {
            if (!known.contains(word))
                return word;
            any = true;
            word.clear();
        }
        if (c == 0)
            break;
    }
    return any ? std::nullopt : std::optional<juce::String>(feats);
}

// Target loudness of a tier word (as Zolt::tierWord gives it); "Smart" asks the smart loudness suggestion
// for the buffer.
double targetFor(const juce::String& tier, const mastering::AudioBuffer& buffer)
{
    if (tier == "Smart")
        return Zolt::smartTarget(mastering::smartLoudnessJson(buffer));
    return Zolt::tierTarget(tier);
}

// --- icon ----------------------------------------------------------------------------------------

constexpr int kIconSize = 1024;
constexpr juce::uint32 kIconBackground = 0xff040406;
constexpr juce::uint32 kIconBlue = 0xff2e5bff;
constexpr juce::uint32 kIconMark = 0xfff4f5f7;

juce::Image paintIcon(bool blue)
{
    juce::Image image(juce::Image::ARGB, kIconSize, kIconSize, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    g.setColour(juce::Colour(kIconBackground));
    g.fillRoundedRectangle(6.0f, 6.0f, 1012.0f, 1012.0f, 224.0f);

    const juce::Colour accent = blue ? juce::Colour(kIconBlue) : Zolt::kGold;
    juce::ColourGradient glow(accent.withAlpha(0.34f), 512.0f, 552.96f, juce::Colours::transparentBlack, 512.0f,
                              983.04f, true);
    glow.addColour(0.5, accent.withAlpha(0.12f));
    g.setGradientFill(glow);
    g.fillEllipse(51.2f, 286.72f, 921.6f, 491.52f);

    g.setColour(juce::Colour(kIconMark));
    Zolt::drawWordmark(g, 102.4f, 382.04416f, 229.19173f);
    return image;
}

// --- master ---------------------------------------------------------------------------------------

constexpr int kWavBits = 24;

// The line for audio whose loudness cannot be measured (silent throughout, or shorter than one 0.4 s
// block): the engine has no level to master it to.
std::string unmeasurableLine(const juce::File& file)
{
    return "error: " + text(file.getFullPathName()) +
           ": cannot master audio without measurable loudness (silent, or shorter than 0.4 s)";
}

}  // namespace

// --- meters ------------------------------------------------------------------------------------------

MeterReadings meterReadings(const mastering::AudioBuffer& master)
{
    constexpr int kBlockFrames = 512;
    constexpr int kHistoryPoints = 1200;
    constexpr float kSilentLufs = -120.0f;

    const auto audio = Zolt::toFloatChannels(master, 1);
    const int channels = std::max(1, master.channels);
    const int frames = audio.getNumSamples();

    MeterEngine meter;
    meter.prepare(channels, master.sampleRate);
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(audio.getNumChannels() > 1 ? 1 : 0);
    for (int start = 0; start < frames; start += kBlockFrames) {
        const float* block[] = {left + start, right + start};
        meter.pushAudio(block, std::min(channels, 2), std::min(kBlockFrames, frames - start));
    }

    std::vector<MeterEngine::LoudPoint> history(kHistoryPoints, MeterEngine::LoudPoint {kSilentLufs, kSilentLufs});
    const int copied = meter.historyCopy(history.data(), kHistoryPoints);
    MeterReadings readings;
    readings.settledShortTerm = copied > 0 ? history[static_cast<size_t>(copied - 1)].shortTerm : kSilentLufs;
    // Silence reads as the history's floor, not as the meter's "no loudness" value.
    if (!(readings.settledShortTerm > kSilentLufs))
        readings.settledShortTerm = kSilentLufs;
    readings.correlation = meter.correlation.load();
    readings.meanCorrelation = meter.meanCorrelation.load();
    return readings;
}

int runIconMode(const juce::StringArray& args)
{
    const auto file = Zolt::fileFromArgument(args.size() > 1 ? args[1] : juce::String("Icon.png"));
    const bool blue = args.size() > 2 && args[2] == "blue";
    const auto image = paintIcon(blue);

    juce::String why;
    const bool written = Zolt::replaceFileSafely(file, [&image](const juce::File& temp, juce::String& failure) {
        {
            juce::FileOutputStream stream(temp, kOutputBufferBytes);
            juce::PNGImageFormat png;
            const bool encoded = stream.openedOk() && png.writeImageToStream(image, stream);
            stream.flush();
            if (!encoded || !stream.getStatus().wasOk()) {
                failure = stream.getStatus().getErrorMessage();
                return false;
            }
        }
        const auto check = juce::ImageFileFormat::loadFrom(temp);
        failure = "the file read back incomplete";
        return check.isValid() && check.getWidth() == kIconSize && check.getHeight() == kIconSize;
    }, why);
    if (!written) {
        std::cout << "failed to write " << text(file.getFullPathName()) << ": " << text(why) << "\n";
        return 1;
    }
    std::cout << "wrote icon " << text(file.getFullPathName()) << "\n";
    return 0;
}

int runAlbumMode(const juce::StringArray& args)
{
    if (args.size() < 6) {
        std::cout << "usage: --album <preset> <tier> <feats:none|aud|mb|listen|combos> <wav1> <wav2> ...\n";
        return Zolt::kUsageExit;
    }
    const juce::String& preset = args[1];
    const auto tier = Zolt::tierWord(args[2]);
    const juce::String& feats = args[3];
    if (tier.isEmpty()) {
        std::cout << Zolt::unknownTierLine(args[2]) << "\n";
        return Zolt::kUsageExit;
    }
    const auto presetSettings = Zolt::presetOrSay(preset);
    if (!presetSettings)
        return Zolt::kUsageExit;
    if (const auto word = unknownFeatureWord(feats); word) {
        std::cout << "error: unknown album feature: " << text(*word) << " (" << kFeatureWords << ")\n";
        return Zolt::kUsageExit;
    }

    std::vector<mastering::AudioBuffer> tracks;
    juce::StringArray paths;
    std::vector<double> inputLufs;
    juce::StringArray stems;
    for (int i = 4; i < args.size(); ++i) {
        mastering::AudioBuffer track;
        const auto file = Zolt::fileFromArgument(args[i]);
        if (const auto exitCode = Zolt::readModeInput(file, track, {"error: cannot read " + text(args[i])}))
            return *exitCode;
        inputLufs.push_back(mastering::integratedLoudness(track));
        if (!std::isfinite(inputLufs.back())) {
            std::cout << unmeasurableLine(file) << "\n";
            return Zolt::kFailedExit;
        }
        stems.add(file.getFileNameWithoutExtension());
        paths.add(file.getFullPathName());
        tracks.push_back(std::move(track));
    }

    // Mono tracks in an album with stereo ones are made stereo, as the window's album makes its tracks.
    const bool anyStereo =
        std::any_of(tracks.begin(), tracks.end(), [](const mastering::AudioBuffer& t) { return t.channels > 1; });
    for (size_t i = 0; anyStereo && i < tracks.size(); ++i)
        if (tracks[i].channels == 1) {
            tracks[i] = toStereoCore(tracks[i]);
            inputLufs[i] = mastering::integratedLoudness(tracks[i]);
        }

    const double target = targetFor(tier, tracks.front());
    auto settings = *presetSettings;
    settings.targetLufs = target;
    settings.width = kMasterWidth;
    if (feats.contains("aud")) {
        settings.audiophile = true;
        settings.oversampling = 16;
        settings.linearPhase = true;
    }
    if (feats.contains("mb"))
        settings.multibandAmount = 1.0;

    double albumLufs = 0;
    std::vector<mastering::AlbumTrackResult> results;
    std::ostringstream listenLines;
    if (feats.contains("listen")) {
        mastering::AlbumCoherenceOptions coherence;
        coherence.enabled = true;
        coherence.strength = 0.35;
        coherence.maxTiltDb = 1.5;
        coherence.maxLoudnessDevDb = 3.0;
        auto album = mastering::masterAlbumListen(std::move(tracks), settings, coherence, nullptr, 1.0, {}, false);
        listenLines << "ZOLT --album LISTEN per-track ON  (album centre tilt " << fixed(album.centreTiltDb, 2)
                    << " dB)\n";
        for (size_t i = 0; i < album.listenInfo.size(); ++i) {
            const auto& info = album.listenInfo[i];
            std::string issues;
            for (const auto& issue : info.listen.issues)
                issues += (issues.empty() ? "" : ",") + issue.id;
            listenLines << "  [" << i + 1 << "] " << text(stems[static_cast<int>(i)]) << "  issues["
                        << (issues.empty() ? "clean" : issues) << "]  " << info.summary << "\n";
        }
        albumLufs = album.albumLufs;
        results = std::move(album.tracks);
    } else {
        auto album = mastering::masterAlbum(std::move(tracks), settings, mastering::AlbumRefMode::Album, nullptr,
                                            nullptr, 1.0, {}, false);
        albumLufs = album.albumLufs;
        results = std::move(album.tracks);
    }

    // Tracks that cannot be brought to a finite loudness together make no album: nothing is reported as if it
    // were one. The album's one gain follows its loudest track, so a track far louder than any real audio pulls
    // the others below what can be measured: that track is the one named.
    bool finite = std::isfinite(albumLufs);
    for (const auto& r : results)
        finite = finite && std::isfinite(r.lufs) && std::isfinite(r.truePeakDb);
    if (!finite) {
        const auto loudest = std::max_element(inputLufs.begin(), inputLufs.end()) - inputLufs.begin();
        std::cout << "error: cannot master the album: no finite loudness for "
                  << text(paths[static_cast<int>(loudest)]) << "\n";
        return Zolt::kFailedExit;
    }
    std::cout << listenLines.str();
    std::cout << "ZOLT --album  (preset " << text(preset) << ", tier " << text(tier) << ", target "
              << fixed(target, 1) << ")\n";
    std::cout << "  album LUFS (duration-weighted) : " << fixed(albumLufs, 2) << "\n";
    double quietest = 1e9, loudest = -1e9, worstPeak = -1e9;
    for (size_t i = 0; i < results.size() && i < inputLufs.size(); ++i) {
        const auto& r = results[i];
        std::cout << "  " << text(stems[static_cast<int>(i)]) << "  in " << fixed(inputLufs[i], 2) << " -> out "
                  << fixed(r.lufs, 2) << " LUFS   " << fixed(r.truePeakDb, 2) << " dBTP\n";
        quietest = std::min(quietest, r.lufs);
        loudest = std::max(loudest, r.lufs);
        worstPeak = std::max(worstPeak, r.truePeakDb);
    }
    double fingerprint = 0;
    if (!results.empty())
        for (double v : results.front().audio.samples)
            fingerprint += std::abs(v);
    std::cout << "  per-track LUFS spread " << fixed(loudest - quietest, 2)
              << " dB (NON-identical = album-coherent); worst TP " << fixed(worstPeak, 2) << " dBTP\n";
    std::cout << "  feats [" << text(feats) << "]  track0 fingerprint sum|x| = " << fixed(fingerprint, 3) << "\n";
    return 0;
}

// Whether writing `output` would replace `input`: the same path, or the same file under another name (a
// hard link, or the file that the input names through a link). A link at the output name that leads to
// the input is replaced as a link and does not count.
bool replacesInput(const juce::File& input, const juce::File& output)
{
    if (input.getFullPathName() == output.getFullPathName())
        return true;
    struct stat out {};
    if (::lstat(Zolt::pathBytes(output).c_str(), &out) != 0)
        return false;
    const auto in = Zolt::pathBytes(input);
    struct stat followed {}, itself {};
    const auto same = [&out](const struct stat& info) { return info.st_dev == out.st_dev && info.st_ino == out.st_ino; };
    return (::stat(in.c_str(), &followed) == 0 && same(followed))
           || (::lstat(in.c_str(), &itself) == 0 && same(itself));
}

int runMasterMode(const juce::StringArray& args)
{
    if (args.size() < 4) {
        std::cout << "usage: --master <in> <preset> <tier> [outDir]\n";
        return Zolt::kUsageExit;
    }
    const auto inFile = Zolt::fileFromArgument(args[1]);
    const juce::String& preset = args[2];
    const auto tier = Zolt::tierWord(args[3]);
    if (tier.isEmpty()) {
        std::cout << Zolt::unknownTierLine(args[3]) << "\n";
        return Zolt::kUsageExit;
    }
    const auto presetSettings = Zolt::presetOrSay(preset);
    if (!presetSettings)
        return Zolt::kUsageExit;
    // The name is fitted as the window's exports fit theirs, and its place checked before the master renders.
    // It keeps the input name's bytes: two inputs whose names only read alike get two masters.
    const auto stem = Zolt::withoutNameCharacters(inFile.getFileNameWithoutExtension()).trim();
    const auto name = zoltx::exportStem(stem, "WAV", tier) + ".wav";
    const auto folder = args.size() > 4 ? Zolt::fileFromArgument(args[4]) : inFile.getParentDirectory();
    const auto outFile = folder.getChildFile(name);
    const auto cannotWrite = [&outFile](const juce::String& why) {
        std::cout << "error: cannot write " << text(outFile.getFullPathName()) << ": " << text(why) << "\n";
        return Zolt::kFailedExit;
    };
    mastering::AudioBuffer input;
    if (const auto exitCode =
            Zolt::readModeInput(inFile, input, {"error: cannot read " + text(inFile.getFullPathName())}))
        return *exitCode;
    if (replacesInput(inFile, outFile))
        return cannotWrite("it is the input");
    if (const auto problem = Zolt::writeProblem(outFile); problem.isNotEmpty())
        return cannotWrite(problem);
    // The input's loudness is measured beside the render, on a thread of its own, so that the refusal of
    // audio without measurable loudness costs no time; nothing is written before it is known.
    auto measuredInput = std::async(std::launch::async, mastering::withSignalStack([&input] {
        return mastering::integratedLoudness(input);
    }));
    const auto refuseUnmeasurable = [&] {
        std::cout << unmeasurableLine(inFile) << "\n";
        return Zolt::kFailedExit;
    };
    double target = 0;
    mastering::AudioBuffer master;
    auto settings = *presetSettings;
    try {
        target = targetFor(tier, input);
        settings.targetLufs = target;
        settings.width = kMasterWidth;
        settings.loudAuto = target > kLoudAutoAboveLufs;
        master = mastering::masterFull(input, settings, nullptr, nullptr, {});
    } catch (...) {
        // Audio without measurable loudness is refused as such, whatever the render made of it.
        if (!std::isfinite(measuredInput.get()))
            return refuseUnmeasurable();
        throw;
    }
    const double inputLufs = measuredInput.get();
    if (!std::isfinite(inputLufs))
        return refuseUnmeasurable();

    // The master's figures are measured while it is written; the input's storage is given back first, for the
    // measuring and the write to use.
    input = {};
    auto masterLufs = std::async(std::launch::async, mastering::withSignalStack([&master] {
        return mastering::integratedLoudness(master);
    }));
    auto truePeak = std::async(std::launch::async, mastering::withSignalStack([&master] {
        return mastering::truePeakDb(master);
    }));
    auto field = std::async(std::launch::async, mastering::withSignalStack([&master, &settings] {
        return mastering::analyzeMasterStereo(master, settings, kStereoLowHz, kStereoHighHz);
    }));

    juce::String why;
    if (!Zolt::replaceFileSafely(
            outFile,
            [&master](const juce::File& temp, juce::String& failure) {
                return zoltx::writeWav(master, temp, kWavBits, {}, &failure);
            },
            why))
        return cannotWrite(why);

    const auto stereoField = field.get();
    std::cout << "ZOLT headless master\n";
    std::cout << "  in           : " << text(inFile.getFileName()) << "  (preset " << text(preset) << ", tier "
              << text(tier) << ")\n";
    std::cout << "  LUFS in/out  : " << fixed(inputLufs, 2) << " -> " << fixed(masterLufs.get(), 2)
              << "  (target " << fixed(target, 1) << ")\n";
    std::cout << "  true peak    : " << fixed(truePeak.get(), 2) << " dBTP\n";
    std::cout << "  stereo       : corr " << fixed(stereoField.correlation, 3) << " width "
              << Zolt::truncatedInteger(stereoField.widthPct) << "% " << stereoField.verdict;
    // A bass verdict names the bass figure it was decided on.
    if (stereoField.verdict == "CHECK BASS")
        std::cout << " (bass corr " << fixed(stereoField.lowCorr, 3) << ")";
    std::cout << "\n";
    std::cout << "  wrote        : " << text(outFile.getFullPathName()) << "\n";
    return 0;
}

int runMetersMode(const juce::StringArray& args)
{
    if (args.size() < 4) {
        std::cout << "usage: --meters <in> <preset> <tier>\n";
        return Zolt::kUsageExit;
    }
    const juce::String& preset = args[2];
    const auto tier = Zolt::tierWord(args[3]);
    if (tier.isEmpty()) {
        std::cout << Zolt::unknownTierLine(args[3]) << "\n";
        return Zolt::kUsageExit;
    }
    const auto presetSettings = Zolt::presetOrSay(preset);
    if (!presetSettings)
        return Zolt::kUsageExit;
    mastering::AudioBuffer input;
    const auto inFile = Zolt::fileFromArgument(args[1]);
    if (const auto exitCode =
            Zolt::readModeInput(inFile, input, {"error: cannot read " + text(inFile.getFullPathName())}))
        return *exitCode;
    // Smart is not known here: -14 as Low.
    const double target = Zolt::tierTarget(tier);
    auto settings = *presetSettings;
    settings.targetLufs = target;
    const auto master = mastering::masterFull(input, settings, nullptr, nullptr, {});

    const auto readings = meterReadings(master);
    const auto field = mastering::analyzeStereo(master, kStereoLowHz, kStereoHighHz);

    std::cout << "ZOLT meters (preset " << text(preset) << ", target " << Zolt::streamFormat(target) << ")\n";
    std::cout << "  short-term LUFS (settled) : " << fixed(readings.settledShortTerm, 2) << "\n";
    std::cout << "  integrated LUFS           : " << fixed(mastering::integratedLoudness(master), 2) << "\n";
    std::cout << "  meter correlation         : " << fixed(readings.correlation, 3) << "   (stereo-meter: "
              << fixed(field.correlation, 3) << ")\n";
    std::cout << "  mean correlation          : " << fixed(readings.meanCorrelation, 3) << "\n";
    return 0;
}

int runCheckMode(const juce::StringArray& args)
{
    constexpr int kFailExit = 3;
    constexpr int kFail = 2;
    static const char* const kStatusWords[] = {"PASS", "WARN", "FAIL"};

    if (args.size() < 2) {
        std::cout << "usage: --check <master.wav> [source.wav] [ceilingDbtp]\n";
        return Zolt::kUsageExit;
    }
    double ceiling = -1.0;
    if (args.size() > 3) {
        const auto given = Zolt::decimalNumber(args[3]);
        ceiling = given.value_or(0.0);
        if (!given) {
            std::cout << "error: the ceiling must be a finite number of dBTP, not " << text(args[3]) << "\n";
            std::cout << "usage: --check <master.wav> [source.wav] [ceilingDbtp]\n";
            return Zolt::kUsageExit;
        }
        if (ceiling < kLowestCeilingDbtp || ceiling > kHighestCeilingDbtp) {
            std::cout << "error: the ceiling must be between " << Zolt::streamFormat(kLowestCeilingDbtp) << " and +"
                      << Zolt::streamFormat(kHighestCeilingDbtp) << " dBTP, not " << text(args[3]) << "\n";
            std::cout << "usage: --check <master.wav> [source.wav] [ceilingDbtp]\n";
            return Zolt::kUsageExit;
        }
    }
    // A master with NaN or infinite samples is checked: its gates fail.
    mastering::AudioBuffer master;
    const auto masterFile = Zolt::fileFromArgument(args[1]);
    Zolt::ModeInput masterInput {"error: cannot read master " + text(masterFile.getFullPathName())};
    masterInput.keepInvalidSamples = true;
    juce::String shortNote;
    masterInput.shortNote = &shortNote;
    if (const auto exitCode = Zolt::readModeInput(masterFile, master, masterInput))
        return *exitCode;
    // A source named is compared with: one that cannot be read, or holds invalid samples, is an error (the
    // gates that need it would be left out). An empty name checks without a source.
    mastering::AudioBuffer source;
    bool haveSource = false;
    if (args.size() > 2 && args[2].isNotEmpty()) {
        const auto sourceFile = Zolt::fileFromArgument(args[2]);
        if (const auto exitCode = Zolt::readModeInput(
                sourceFile, source, {"error: cannot read source " + text(sourceFile.getFullPathName())}))
            return *exitCode;
        haveSource = source.channels > 0;
    }

    mastering::MasterSettings settings;
    settings.ceilingDbtp = ceiling;
    settings.targetLufs = mastering::integratedLoudness(master);
    const auto report = mastering::masterCheck(master, haveSource ? &source : nullptr, settings);

    const auto word = [](int status) -> std::string {
        return status >= 0 && status <= 2 ? kStatusWords[status] : std::to_string(status);
    };
    // A master that does not hold what its header says fails, whatever its gates make of the part it holds.
    const int worst = shortNote.isEmpty() ? report.worst : kFail;
    std::cout << "ZOLT Master Check: overall " << word(worst) << "\n";
    if (shortNote.isNotEmpty())
        std::cout << "  [" << word(kFail) << "] length  -  " << text(shortNote) << "\n";
    for (const auto& gate : report.gates)
        std::cout << "  [" << word(gate.status) << "] " << gate.id << "  -  " << gate.detail << "\n";
    return worst == kFail ? kFailExit : 0;
}

int runExportTimeMode(const juce::StringArray& args)
{
    if (args.size() < 3) {
        std::cout << "usage: --exporttime <in> <preset> [aud]\n";
        return Zolt::kUsageExit;
    }
    const auto preset = Zolt::presetOrSay(args[2]);
    if (!preset)
        return Zolt::kUsageExit;
    mastering::AudioBuffer input;
    const auto inFile = Zolt::fileFromArgument(args[1]);
    if (const auto exitCode = Zolt::readModeInput(inFile, input, {Zolt::readErrorLine(inFile)}))
        return *exitCode;
    const bool audiophile = args.size() > 3 && args[3].getIntValue() != 0;
    auto settings = *preset;
    settings.audiophile = audiophile;
    settings.oversampling = 16;
    const std::vector<std::string> targets = {"streaming", "club", "vinyl"};

    std::cout << "ZOLT --exporttime : 3 targets, audiophile " << (audiophile ? "ON(16x)" : "off") << ", "
              << Zolt::streamFormat(static_cast<double>(input.frames()) / input.sampleRate) << " s\n";
    const auto t0 = std::chrono::steady_clock::now();
    const auto results = mastering::exportTargets(input, settings, targets, nullptr, 1.0, true, 1.5, true);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
    std::cout << "  exportTargets RETURNED " << results.size() << " masters in " << fixed(elapsed.count(), 1)
              << " s\n";
    for (const auto& r : results)
        std::cout << "    " << r.target << "  " << fixed(r.integratedLufs, 1) << " LUFS\n";
    return 0;
}
