// The export writer and the deliverables export on the 4-minute mix: WAV written directly, each encoder
// through the writer against the same encoder run alone on a WAV of the same audio, and the deliverables
// export against the sum of its parts (each destination version rendered alone, plus the file writes).
#include "bench.h"

#include "controller/Encoders.h"
#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "targets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

BENCH_GROUP(100, "export")
{
    constexpr double kWavTarget = 1.0;
    constexpr double kEncoderRatioTarget = 1.5;
    constexpr int kRuns = 3;
    const auto& mix = bench::mix();
    const juce::File work(bench::workDir());
    const juce::File mixWav(bench::mixWavPath());

    const auto write = [&](zoltx::Format format, const juce::String& quality) {
        juce::String error;
        if (zoltx::writeAudioFile(mix, work.getChildFile("writer"), format, quality, {}, error) == juce::File())
            std::printf("export %s %s failed: %s\n", zoltx::tagFor(format).toRawUTF8(), quality.toRawUTF8(),
                        error.toRawUTF8());
    };
    const double wav24 = bench::medianSeconds(kRuns, [&] { write(zoltx::WAV, "24"); });
    bench::report("writeAudioFile WAV 24-bit", wav24, kWavTarget);
    const double wav16 = bench::medianSeconds(kRuns, [&] { write(zoltx::WAV, "16"); });
    bench::report("writeAudioFile WAV 16-bit, dithered", wav16);

    struct Encoded {
        zoltx::Format format;
        const char* quality;
    };
    for (const auto& e : { Encoded { zoltx::FLAC, "24" }, Encoded { zoltx::MP3, "320" }, Encoded { zoltx::AAC, "256" } }) {
        const auto name = zoltx::tagFor(e.format) + " " + e.quality;
        juce::String why;
        if (!zoltx::formatAvailable(e.format, why)) {
            std::printf("%s: %s\n", name.toRawUTF8(), why.toRawUTF8());
            continue;
        }
        const auto tool = zoltx::findTool(e.format == zoltx::FLAC ? "flac" : e.format == zoltx::MP3 ? "lame" : "ffmpeg");
        std::vector<std::string> argv { tool.getFullPathName().toStdString() };
        const auto out = work.getChildFile("alone." + zoltx::extFor(e.format));
        for (const auto& a : zoltx::encoderArguments(e.format, e.quality, {}, {}, mix.sampleRate, mixWav, out))
            argv.push_back(a.toStdString());
        // Each turn times the encoder alone and then the writer, so a change in the machine's speed
        // cannot decide the ratio.
        std::vector<double> alone, writer;
        for (int turn = 0; turn < kRuns; ++turn) {
            alone.push_back(bench::timeCommand(argv));
            writer.push_back(bench::medianSeconds(1, [&] { write(e.format, e.quality); }));
        }
        std::sort(alone.begin(), alone.end());
        std::sort(writer.begin(), writer.end());
        const double a = alone[kRuns / 2], w = writer[kRuns / 2];
        bench::report(("encoder alone, " + name).toStdString(), a);
        bench::report(("writeAudioFile " + name).toStdString(), w);
        bench::figure(("writeAudioFile / encoder alone, " + name).toStdString(), w / a, "x", kEncoderRatioTarget);
    }

    // The deliverables export (master and three versions as 24-bit WAV) against the versions rendered one
    // at a time plus four WAV writes, timed in turns so that a change in the machine's speed cannot decide
    // the comparison.
    juce::ScopedJuceInitialiser_GUI framework;
    const std::vector<std::string> names { "streaming", "club", "vinyl" };
    const auto base = MainComponent::buildSettings(MainComponent::RenderSnapshot {}, -14.0);
    MainComponent mc;
    mc.sourceAudio = holdAudio(mix);
    mc.previewMaster = mc.sourceAudio;
    mc.hasPreview = true;
    mc.trackLoaded = true;
    mc.currentFile = mixWav;
    mc.exportDir = work.getChildFile("deliverables");
    std::vector<double> parts, whole;
    std::vector<std::vector<double>> versions(names.size());
    for (int turn = 0; turn < kRuns; ++turn) {
        double sum = 4 * wav24;
        for (size_t i = 0; i < names.size(); ++i) {
            versions[i].push_back(bench::medianSeconds(1, [&] {
                mastering::exportTargets(mix, base, { names[i] }, nullptr, 1.0, false, 1.5, true);
            }));
            sum += versions[i].back();
        }
        parts.push_back(sum);
        whole.push_back(bench::medianSeconds(1, [&] {
            mc.exportDeliverables(true, { "Streaming", "Club", "Vinyl" });
            while (mc.busy)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }));
        std::printf("turn %d: parts %.3f s, deliverables export %.3f s\n", turn + 1, parts.back(), whole.back());
        if (mc.exportResults.size() != 4)
            std::printf("deliverables export: %s\n", mc.statusText.toRawUTF8());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (size_t i = 0; i < names.size(); ++i)
        bench::report("exportTargets " + names[i] + " alone", median(versions[i]));
    bench::report("exportDeliverables master + 3 versions, WAV 24-bit", median(whole), median(parts));
}

// The deliverables export of the master and the three destination versions in each format, timed per format
// against the WAV export plus one encoder run on each of its files, with what each lossy file holds against
// the WAV of the same version (loudness lost, true peak as decoded) and the encoder runs it took.
BENCH_GROUP(101, "export formats")
{
    constexpr double kLossyRatioTarget = 1.5;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto& mix = bench::mix();
    const juce::File work(bench::workDir());
    MainComponent mc;
    mc.sourceAudio = holdAudio(mix);
    mc.previewMaster = mc.sourceAudio;
    mc.hasPreview = true;
    mc.trackLoaded = true;
    mc.currentFile = juce::File(bench::mixWavPath());
    mc.exportDir = work.getChildFile("formats");
    struct Choice {
        zoltx::Format format;
        const char* quality;
    };
    std::vector<MainComponent::TargetResult> wavRows;
    double wavSeconds = 0;
    for (const auto& c : { Choice { zoltx::WAV, "24" }, Choice { zoltx::FLAC, "24" }, Choice { zoltx::AAC, "256" },
                           Choice { zoltx::MP3, "320" } }) {
        const auto name = zoltx::tagFor(c.format) + " " + c.quality;
        juce::String why;
        if (!zoltx::formatAvailable(c.format, why)) {
            std::printf("%s: %s\n", name.toRawUTF8(), why.toRawUTF8());
            continue;
        }
        mc.exportFormat = c.format;
        mc.exportQuality[c.format] = c.quality;
        const double seconds = bench::medianSeconds(1, [&] {
            mc.exportDeliverables(true, { "Streaming", "Club", "Vinyl" });
            while (mc.busy)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        });
        std::printf("  files written side by side: %d\n", mc.exportFilesAtOnce);
        bench::report(("exportDeliverables master + 3 versions, " + name).toStdString(), seconds);
        if (mc.exportResults.size() != 4) {
            std::printf("  %s\n", mc.statusText.toRawUTF8());
            continue;
        }
        if (c.format == zoltx::WAV) {
            wavRows = mc.exportResults;
            wavSeconds = seconds;
        } else if (c.format != zoltx::FLAC && !wavRows.empty()) {
            // One encoder run on each WAV file, as the encoder takes it alone.
            const auto tool = zoltx::findTool(c.format == zoltx::MP3 ? "lame" : "ffmpeg");
            double encodes = 0;
            for (const auto& row : wavRows) {
                std::vector<std::string> argv { tool.getFullPathName().toStdString() };
                const auto out = work.getChildFile("alone." + zoltx::extFor(c.format));
                for (const auto& a : zoltx::encoderArguments(c.format, c.quality, {}, {}, mix.sampleRate,
                                                             juce::File(row.path), out))
                    argv.push_back(a.toStdString());
                encodes += bench::timeCommand(argv);
            }
            bench::report(("WAV export + one encode per file, " + name).toStdString(), wavSeconds + encodes);
            bench::figure(("exportDeliverables / (WAV export + one encode per file), " + name).toStdString(),
                          seconds / (wavSeconds + encodes), "x", kLossyRatioTarget);
        }
        for (size_t i = 0; i < mc.exportResults.size() && i < wavRows.size(); ++i) {
            const auto& r = mc.exportResults[i];
            std::printf("  %-10s %7.2f LUFS %8.4f dBTP, loss against WAV %.2f LU, %d encoder runs\n", r.label.toRawUTF8(),
                        r.lufs, r.truePeakDb, wavRows[i].lufs - r.lufs, r.encodes);
        }
        if (c.format == zoltx::AAC || c.format == zoltx::MP3) {
            std::vector<int> sorted;
            for (const auto& r : mc.exportResults)
                sorted.push_back(r.encodes);
            std::sort(sorted.begin(), sorted.end());
            if (!sorted.empty())
                bench::figure(("encoder runs per file (median), " + name).toStdString(),
                              (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2.0, "");
        }
    }
}
