// The controller's export folder, preferences and export jobs, without a window.
#include "app_test_support.h"
#include "export_test_support.h"
#include "signals.h"
#include "tempdir.h"

#include "app/PathText.h"
#include "app/Settings.h"
#include "controller/Encoders.h"
#include "controller/ExportNames.h"
#include "controller/StagedFile.h"
#include "controller/ExportMeasure.h"
#include "controller/MainComponent.h"
#include "controller/SideBySide.h"
#include "engine/loudness.h"
#include "ui/Views.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kJobTimeoutMs = 180000;

juce::File folderOf(const testsig::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

// Makes a folder refuse new files while it lives: without write permission, and for root (whom
// permissions do not stop) immutable. Unsupported: `ok` is false.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const juce::File& folder) : path(folder.getFullPathName().toStdString())
    {
        if (::geteuid() != 0) {
            ok = ::chmod(path.c_str(), 0555) == 0;
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            ok = immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~ReadOnlyFolder()
    {
        if (!immutable) {
            ::chmod(path.c_str(), 0755);
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    bool ok = false;

private:
    std::string path;
    bool immutable = false;
};

// A controller with a loaded track and a rendered master, exporting into its own folder; what
// the jobs trace on standard error is kept.
class ExportJobs : public testing::Test {
protected:
    void SetUp() override
    {
        oldCerr = std::cerr.rdbuf(traceLog.rdbuf());
        track = folder().getChildFile("tracks/My Song.wav");
        track.getParentDirectory().createDirectory();
        track.replaceWithText("wav");
        out = folder().getChildFile("out");

        mc = std::make_unique<MainComponent>();
        mc->sourceAudio = holdAudio(testsig::music(3.0, 44100));
        mc->currentFile = track;
        mc->trackLoaded = true;
        mc->previewMaster = holdAudio(testsig::music(3.0, 44100, 2, 11));
        mc->hasPreview = true;
        mc->report.valid = true;
        mc->report.integratedLufs = -9.5;
        mc->report.truePeakDb = -1.2;
        mc->report.tier = "Smart";
        mc->previewReport = mc->report;
        mc->exportDir = out;
    }

    void TearDown() override
    {
        mc.reset();
        std::cerr.rdbuf(oldCerr);
    }

    juce::File folder() const { return folderOf(dir); }

    void waitForJob()
    {
        ASSERT_TRUE(apptest::pumpUntil([this] { return !mc->busy; }, kJobTimeoutMs));
        apptest::pumpFor(20);
    }

    std::vector<std::string> traceLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(traceLog.str());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("export: ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    testsig::TempDir dir;
    juce::File track, out;
    std::unique_ptr<MainComponent> mc;
    std::ostringstream traceLog;
    std::streambuf* oldCerr = nullptr;
};

TEST_F(ExportJobs, DeliverablesWriteMasterAndVersionsWithRowsStatusAndTraceSlow)
{
    // An album master came after the single master: its report must not name or measure the master.
    mc->report.tier = "Album x2";
    mc->report.integratedLufs = -12;
    mc->exportDeliverables(true, { "Streaming", "CLUB" });
    EXPECT_TRUE(mc->busy);
    EXPECT_EQ(mc->currentView, 2);
    waitForJob();

    EXPECT_EQ(apptest::fileNames(out), (std::vector<std::string> { "ZOLT-My Song-WAV-Club.wav", "ZOLT-My Song-WAV-Smart.wav",
                                                                    "ZOLT-My Song-WAV-Streaming.wav" }));
    ASSERT_EQ(mc->exportResults.size(), 3u);
    EXPECT_EQ(mc->exportResults[0].label, "Master");
    // Each row shows what its file holds, not a report's figures (-12 or -9.5 LUFS, -1.2 dBTP here).
    for (const auto& row : mc->exportResults) {
        const auto written = apptest::readAudio(juce::File(row.path));
        EXPECT_NEAR(row.lufs, mastering::integratedLoudness(written), 0.01) << row.label;
        EXPECT_NEAR(row.truePeakDb, mastering::truePeakDb(written), 0.01) << row.label;
    }
    EXPECT_NE(mc->exportResults[0].lufs, -12.0);
    EXPECT_EQ(mc->exportResults[1].label, "Streaming");
    EXPECT_EQ(mc->exportResults[2].label, "Club");
    EXPECT_EQ(mc->exportResults[2].path, out.getChildFile("ZOLT-My Song-WAV-Club.wav").getFullPathName());
    EXPECT_LT(mc->exportResults[1].lufs, mc->exportResults[2].lufs);  // Club is the louder version
    EXPECT_EQ(mc->statusText, "Exported 3 files to " + out.getFullPathName());
    EXPECT_EQ(mc->lastExport, out.getChildFile("ZOLT-My Song-WAV-Club.wav"));
    EXPECT_DOUBLE_EQ(mc->jobProgress, 1.0);
    EXPECT_FALSE(mc->jobFailed);
    EXPECT_EQ(traceLines(), (std::vector<std::string> { "export: START -> Exporting...", "export: file done 1/3",
                                                        "export: file done 2/3", "export: file done 3/3",
                                                        "export: ALL DONE (ok) -> Exported 3 files to "
                                                            + out.getFullPathName().toStdString() }));
}

// "Next: Export" and the deliverables in a lossy format: each row shows what its file holds as decoded,
// not the master's report (-9.5 LUFS, -1.2 dBTP here).
TEST_F(ExportJobs, LossyRowsShowWhatTheirFilesHoldSlow)
{
    if (zoltx::findTool("ffmpeg") == juce::File() || zoltx::findTool("lame") == juce::File())
        GTEST_SKIP() << "needs ffmpeg and lame";
    for (const auto format : { zoltx::MP3, zoltx::AAC }) {
        SCOPED_TRACE(zoltx::tagFor(format));
        mc->exportFormat = format;
        const auto expectRowIsTheFile = [&](const MainComponent::TargetResult& row) {
            zoltx::Figures file;
            juce::String error;
            ASSERT_TRUE(zoltx::measureDecoded(juce::File(row.path), format, 2, 44100, 60, file, error)) << error;
            EXPECT_DOUBLE_EQ(row.lufs, file.lufs);
            EXPECT_DOUBLE_EQ(row.truePeakDb, file.truePeakDb);
            EXPECT_LE(row.truePeakDb, zoltx::kLossyCeilingDb);
        };
        mc->exportPreviewed();
        waitForJob();
        ASSERT_EQ(mc->exportResults.size(), 1u) << mc->statusText;
        EXPECT_NE(mc->exportResults[0].lufs, -9.5);
        expectRowIsTheFile(mc->exportResults[0]);

        mc->exportDeliverables(true, { "Club" });
        waitForJob();
        ASSERT_EQ(mc->exportResults.size(), 2u) << mc->statusText;
        for (const auto& row : mc->exportResults)
            expectRowIsTheFile(row);

        // One file at a time, as on two cores, the same files are kept.
        const auto sideBySide = mc->exportResults;
        {
            apptest::TwoCores pinned;
            mc->exportDeliverables(true, { "Club" });
            waitForJob();
        }
        EXPECT_EQ(mc->exportFilesAtOnce, 1);
        ASSERT_EQ(mc->exportResults.size(), sideBySide.size()) << mc->statusText;
        for (size_t i = 0; i < sideBySide.size(); ++i) {
            const auto& a = sideBySide[i];
            const auto& b = mc->exportResults[i];
            EXPECT_EQ(a.label, b.label);
            EXPECT_EQ(a.lufs, b.lufs);
            EXPECT_EQ(a.truePeakDb, b.truePeakDb);
            EXPECT_EQ(a.lossLu, b.lossLu);
            EXPECT_EQ(a.encodes, b.encodes);
        }
    }
}

TEST_F(ExportJobs, EveryFormatAndDepthKeepsTheFilesOfTheOthersSlow)
{
    apptest::FakeEncoders fakes;
    struct Case {
        zoltx::Format format;
        const char* quality;
        const char* tag;
        const char* ext;
    };
    const Case cases[] = { { zoltx::WAV, "24", "WAV", "wav" },     { zoltx::WAV, "16", "WAV16", "wav" },
                           { zoltx::FLAC, "24", "FLAC", "flac" },  { zoltx::FLAC, "16", "FLAC16", "flac" },
                           { zoltx::MP3, "320", "MP3", "mp3" },    { zoltx::AAC, "256", "AAC", "m4a" } };
    std::map<std::string, juce::MemoryBlock> earlier;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        mc->exportFormat = c.format;
        mc->exportQuality[c.format] = c.quality;
        mc->exportDeliverables(true, { "Club" });
        waitForJob();
        ASSERT_FALSE(mc->jobFailed) << mc->statusText;
        for (const auto& version : { "Smart", "Club" }) {
            const auto name = juce::String("ZOLT-My Song-") + c.tag + "-" + version + "." + c.ext;
            EXPECT_TRUE(out.getChildFile(name).existsAsFile()) << name;
        }
        // Nothing written before is replaced or gone.
        for (const auto& [name, bytes] : earlier) {
            juce::MemoryBlock now;
            EXPECT_TRUE(out.getChildFile(name).loadFileAsData(now)) << name;
            EXPECT_TRUE(now == bytes) << name;
        }
        for (const auto& name : apptest::fileNames(out)) {
            earlier[name].reset();  // loading appends
            out.getChildFile(name).loadFileAsData(earlier[name]);
        }
    }
    EXPECT_EQ(earlier.size(), 12u);
}

TEST_F(ExportJobs, DeliverablesStartRulesAndLabels)
{
    // Nothing ticked: nothing happens.
    mc->statusText = "before";
    mc->exportDeliverables(false, {});
    EXPECT_FALSE(mc->busy);
    EXPECT_EQ(mc->statusText, "before");

    // Only the master ticked and none rendered: an error, no thread.
    mc->hasPreview = false;
    mc->exportDeliverables(true, {});
    EXPECT_FALSE(mc->worker.joinable());
    EXPECT_EQ(mc->statusText, "Export failed: Render a master on the Studio deck first.");
    EXPECT_TRUE(mc->jobFailed);

    // The label of each file.
    mc->setBusy(true, "Exporting...");
    mc->setExportProgress("Club", 2, 3);
    EXPECT_EQ(mc->busyLabel, "Exporting Club (2/3)");
    mc->finishJob("", true);

    // Master ticked without a rendered master, plus Club: refused, never skipped without a word.
    mc->exportDeliverables(true, { "Club" });
    EXPECT_FALSE(mc->worker.joinable());
    EXPECT_EQ(mc->statusText, "Export failed: Render a master on the Studio deck first, or untick Master.");
    EXPECT_TRUE(apptest::fileNames(out).empty());

    // Master unticked: only Club, as file 1 of 1.
    traceLog.str("");
    mc->exportDeliverables(false, { "Club" });
    waitForJob();
    EXPECT_EQ(apptest::fileNames(out), std::vector<std::string> { "ZOLT-My Song-WAV-Club.wav" });
    EXPECT_EQ(mc->statusText, "Exported 1 file to " + out.getFullPathName());
    EXPECT_EQ(traceLines()[1], "export: file done 1/1");

    // A name the engine does not know ends the run; the files before it stay.
    mc->hasPreview = true;
    mc->exportDeliverables(true, { "Mars" });
    waitForJob();
    EXPECT_EQ(mc->statusText, "Exported 1 of 2 files to " + out.getFullPathName() + "  -  unknown target: mars");
}

TEST_F(ExportJobs, AFlacFileThatDoesNotDecodeIsAFailedExport)
{
    apptest::FakeEncoders fakes;
    fakes.setMode("garbage");  // flac exits 0 after writing a few bytes
    mc->exportFormat = zoltx::FLAC;
    const auto master = out.getChildFile("ZOLT-My Song-FLAC-Smart.flac");
    ASSERT_TRUE(out.createDirectory());
    ASSERT_TRUE(master.replaceWithText("previous master"));
    const juce::String broken = "ZOLT-My Song-FLAC-Smart.flac: flac wrote a file that does not decode (not a FLAC stream)";

    mc->exportDeliverables(true, {});
    waitForJob();
    EXPECT_EQ(mc->statusText, "Export failed: master: " + broken);
    EXPECT_TRUE(mc->jobFailed);
    mc->exportPreviewed();
    waitForJob();
    EXPECT_EQ(mc->statusText, "Export failed: " + broken);
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_EQ(master.loadFileAsString(), "previous master");
    EXPECT_EQ(apptest::fileNames(out), std::vector<std::string> { "ZOLT-My Song-FLAC-Smart.flac" });
}

TEST_F(ExportJobs, CancelKeepsThePreviousExport)
{
    apptest::FakeEncoders fakes;
    mc->exportFormat = zoltx::FLAC;
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    const auto master = out.getChildFile("ZOLT-My Song-FLAC-Smart.flac");
    const auto club = out.getChildFile("ZOLT-My Song-FLAC-Club.flac");
    ASSERT_TRUE(master.existsAsFile());
    master.replaceWithText("previous master");
    club.replaceWithText("previous club");
    const auto previousResults = mc->exportResults.size();

    // Cancel while the master is being written: seen before the first destination version.
    fakes.setMode("slow");
    mc->exportDeliverables(true, { "Club" });
    mc->cancelRequested = true;
    waitForJob();
    EXPECT_EQ(mc->statusText, "Canceled");
    EXPECT_FALSE(mc->jobFailed);
    EXPECT_EQ(master.loadFileAsString(), "previous master");
    EXPECT_EQ(club.loadFileAsString(), "previous club");
    EXPECT_EQ(apptest::fileNames(out).size(), 2u);  // no temporary files left
    EXPECT_TRUE(mc->exportResults.empty());  // a canceled run wrote nothing
    EXPECT_GT(previousResults, 0u);
}

// A cancel while MP3 files encode side by side ends every encoder, and the previous export stays.
TEST_F(ExportJobs, CancelWhileFilesEncodeSideBySideKeepsThePreviousExport)
{
    apptest::FakeEncoders fakes;
    apptest::ManyCores cores;
    mc->exportFormat = zoltx::MP3;
    ASSERT_TRUE(out.createDirectory());
    std::map<juce::String, juce::String> previous;
    for (const char* version : { "Smart", "Streaming", "Club" }) {
        const auto name = "ZOLT-My Song-MP3-" + juce::String(version) + ".mp3";
        previous[name] = juce::String("previous ") + version;
        ASSERT_TRUE(out.getChildFile(name).replaceWithText(previous[name]));
    }
    fakes.setMode("hang");
    mc->exportDeliverables(true, { "Streaming", "Club" });
    // The master's encoder and the next file's at work at once: neither ends on its own.
    ASSERT_TRUE(apptest::pumpUntil([&] { return fakes.runs() >= 2; }, kJobTimeoutMs));
    EXPECT_GT(mc->exportFilesAtOnce, 1);
    mc->cancelRequested = true;
    waitForJob();
    EXPECT_EQ(mc->statusText, "Canceled");
    EXPECT_FALSE(mc->jobFailed);
    EXPECT_TRUE(mc->exportResults.empty());
    for (const auto& [name, text] : previous)
        EXPECT_EQ(out.getChildFile(name).loadFileAsString(), text) << name;
    EXPECT_EQ(apptest::fileNames(out).size(), previous.size());  // no temporary files left
    for (const int pid : fakes.pids())
        EXPECT_TRUE(apptest::processEnded(pid, 60000)) << "encoder " << pid << " runs on";
}

// Files written side by side fail each on its own: each failure names its file, every file written whole is kept
// (also when a later version does not render), and a master that fails keeps nothing.
TEST_F(ExportJobs, FilesWrittenSideBySideFailEachOnItsOwn)
{
    apptest::FakeEncoders fakes;
    apptest::ManyCores cores;
    mc->exportFormat = zoltx::MP3;
    const auto path = out.getFullPathName();
    const juce::String failed = "lame failed (exit code 1): cannot write ZOLT-My Song-MP3-";
    struct Case {
        const char* name;
        double masterSeconds;  // the versions are 3 s long
        double failOverSeconds;  // encoders given more fail
        juce::StringArray versions;
        juce::String status;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        { "the versions fail", 2.0, 2.5, { "Streaming", "Club" },
          "Exported 1 of 3 files to " + path + "  -  could not write Streaming (" + failed + "Streaming.mp3), Club ("
              + failed + "Club.mp3)",
          { "ZOLT-My Song-MP3-Smart.mp3" } },
        { "a version fails before one that does not render", 2.0, 2.5, { "Streaming", "Mars" },
          "Exported 1 of 3 files to " + path + "  -  unknown target: mars; could not write Streaming (" + failed
              + "Streaming.mp3)",
          { "ZOLT-My Song-MP3-Smart.mp3" } },
        { "the master fails", 4.0, 3.5, { "Streaming", "Club" }, "Export failed: master: " + failed + "Smart.mp3",
          { "ZOLT-My Song-MP3-Smart.mp3" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.deleteRecursively();
        ASSERT_TRUE(out.createDirectory());
        const auto master = out.getChildFile("ZOLT-My Song-MP3-Smart.mp3");
        ASSERT_TRUE(master.replaceWithText("previous master"));
        mc->previewMaster = holdAudio(testsig::music(c.masterSeconds, 44100, 2, 11));
        fakes.failWhenInputOver(static_cast<long>(c.failOverSeconds * 44100 * 2 * 3));
        mc->exportDeliverables(true, c.versions);
        waitForJob();
        EXPECT_EQ(mc->exportFilesAtOnce, 3);
        EXPECT_EQ(mc->statusText, c.status);
        EXPECT_TRUE(mc->jobFailed);
        EXPECT_EQ(apptest::fileNames(out), c.files);
        // Replaced only when its encoder worked.
        EXPECT_EQ(master.loadFileAsString() == "previous master", c.masterSeconds > c.failOverSeconds);
    }
}

// A writer whose thread cannot be started (a process or address-space limit) writes its file on the export's
// thread, from its audio: the same file and figures as with a thread of its own.
TEST_F(ExportJobs, AWriterThatGetsNoThreadWritesItsFileFromItsAudioSlow)
{
    const bool real = zoltx::findTool("lame") != juce::File() && zoltx::findTool("ffmpeg") != juce::File();
    std::optional<apptest::FakeEncoders> fakes;
    if (!real)
        fakes.emplace();  // the file's content is then the fake encoder's
    apptest::ManyCores cores;
    mc->exportFormat = zoltx::MP3;
    const auto master = out.getChildFile("ZOLT-My Song-MP3-Smart.mp3");
    const auto club = out.getChildFile("ZOLT-My Song-MP3-Club.mp3");
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    ASSERT_FALSE(mc->jobFailed) << mc->statusText;
    EXPECT_EQ(mc->exportFilesAtOnce, 2);
    const auto rows = mc->exportResults;
    juce::MemoryBlock masterBytes, clubBytes;
    ASSERT_TRUE(master.loadFileAsData(masterBytes));
    ASSERT_TRUE(club.loadFileAsData(clubBytes));

    zoltx::SideBySide::failStarts = 1;  // the first writer's: the master's
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    EXPECT_EQ(zoltx::SideBySide::failStarts.exchange(0), 0);
    EXPECT_EQ(mc->statusText, "Exported 2 files to " + out.getFullPathName());
    ASSERT_EQ(mc->exportResults.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(mc->exportResults[i].label, rows[i].label);
        EXPECT_EQ(mc->exportResults[i].lufs, rows[i].lufs);
        EXPECT_EQ(mc->exportResults[i].truePeakDb, rows[i].truePeakDb);
        EXPECT_EQ(mc->exportResults[i].encodes, rows[i].encodes);
    }
    juce::MemoryBlock masterNow, clubNow;
    ASSERT_TRUE(master.loadFileAsData(masterNow));
    EXPECT_TRUE(masterNow == masterBytes);
    ASSERT_TRUE(club.loadFileAsData(clubNow));
    EXPECT_TRUE(clubNow == clubBytes);
    // What the master file holds is the master's audio.
    if (real) {
        EXPECT_NEAR(mc->exportResults[0].lufs, mastering::integratedLoudness(testsig::music(3.0, 44100, 2, 11)), 1.0);
    }
}

// A lossy file that decodes over the ceiling whatever the dips and the gain is never kept: its failure names
// the file and what it holds.
TEST_F(ExportJobs, ALossyFileOverTheCeilingIsNeverKept)
{
    apptest::FakeEncoders fakes;
    fakes.setDecodedPeak(2.0);  // +6.02 dBTP, every block of the file over the ceiling
    mc->exportFormat = zoltx::MP3;
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    EXPECT_EQ(mc->statusText, "Export failed: master: ZOLT-My Song-MP3-Smart.mp3 decodes at 6.02 dBTP, over the "
                              "-1.0 dBTP ceiling");
    // More than the file as it is was tried.
    EXPECT_GT(fakes.runs(), 1);
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_TRUE(apptest::fileNames(out).empty());

    mc->exportDeliverables(false, { "Club" });
    waitForJob();
    EXPECT_EQ(mc->statusText, "Export failed: could not write Club (ZOLT-My Song-MP3-Club.mp3 decodes at 6.02 dBTP, "
                              "over the -1.0 dBTP ceiling)");
    EXPECT_TRUE(apptest::fileNames(out).empty());
}

// An export at another quality of the same format keeps the files of the default quality, whose names stay
// as they were.
TEST_F(ExportJobs, QualitiesOtherThanTheDefaultKeepFilesOfTheirOwn)
{
    apptest::FakeEncoders fakes;
    mc->exportFormat = zoltx::MP3;
    for (const char* quality : { "320", "192", "V0" }) {
        mc->exportQuality[zoltx::MP3] = quality;
        mc->exportDeliverables(true, { "Club" });
        waitForJob();
        EXPECT_FALSE(mc->jobFailed) << mc->statusText;
    }
    EXPECT_EQ(apptest::fileNames(out),
              (std::vector<std::string> { "ZOLT-My Song-MP3-Club.mp3", "ZOLT-My Song-MP3-Smart.mp3",
                                          "ZOLT-My Song-MP3192-Club.mp3", "ZOLT-My Song-MP3192-Smart.mp3",
                                          "ZOLT-My Song-MP3V0-Club.mp3", "ZOLT-My Song-MP3V0-Smart.mp3" }));
}

TEST_F(ExportJobs, FailuresAreReportedAndKeepOldFiles)
{
    apptest::FakeEncoders fakes;
    mc->exportFormat = zoltx::MP3;
    mc->currentFile = track.getSiblingFile("Cancel Culture.wav");

    // One destination fails: the others are written and the note names it.
    {
        // The files one at a time, so that the third encoder run is Club's.
        apptest::TwoCores pinned;
        fakes.failRun(3);  // the master, Streaming, then Club
        mc->exportDeliverables(true, { "Streaming", "Club" });
        waitForJob();
    }
    EXPECT_TRUE(mc->statusText.startsWith("Exported 2 of 3 files to " + out.getFullPathName()
                                          + "  -  could not write Club (lame failed (exit code 1): cannot write "))
        << mc->statusText;
    EXPECT_TRUE(mc->jobFailed);  // shown in the failure colour
    EXPECT_EQ(mc->exportResults.size(), 2u);
    EXPECT_EQ(apptest::fileNames(out), (std::vector<std::string> { "ZOLT-Cancel Culture-MP3-Smart.mp3",
                                                                   "ZOLT-Cancel Culture-MP3-Streaming.mp3" }));

    // The master fails: an error, never "Canceled" because the song's name says so; the old file stays.
    const auto master = out.getChildFile("ZOLT-Cancel Culture-MP3-Smart.mp3");
    master.replaceWithText("previous master");
    fakes.setMode("failsay");
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    EXPECT_TRUE(mc->statusText.startsWith("Export failed: master: lame failed (exit code 1): cannot write ")) << mc->statusText;
    // The encoder names the file by the path it writes at: the status names the file the user asked for.
    EXPECT_TRUE(mc->statusText.endsWith("cannot write ZOLT-Cancel Culture-MP3-Smart.mp3")) << mc->statusText;
    EXPECT_FALSE(mc->statusText.containsAnyOf("\r\n"));  // the encoder's line break does not split the status
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_TRUE(mc->exportResults.empty());  // the list holds only what this run wrote
    EXPECT_EQ(master.loadFileAsString(), "previous master");

    // The single export: failure keeps the old file, success names the file.
    mc->exportPreviewed();
    waitForJob();
    EXPECT_TRUE(mc->statusText.startsWith("Export failed: lame failed (exit code 1): cannot write ")) << mc->statusText;
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_EQ(master.loadFileAsString(), "previous master");
    fakes.setMode("ok");
    fakes.failWhenArgumentsContain("nothing matches this");
    mc->exportPreviewed();
    waitForJob();
    EXPECT_EQ(mc->statusText, "Exported to " + master.getFullPathName());
    EXPECT_EQ(mc->report.notes, master.getFullPathName());
    EXPECT_EQ(mc->lastExport, master);
    EXPECT_EQ(master.loadFileAsString(), "encoded");
    EXPECT_EQ(traceLines().back(), "export: ALL DONE (ok) -> Exported to " + master.getFullPathName().toStdString());
    EXPECT_EQ(traceLines()[traceLines().size() - 2], "export: file done 1/1");

    // A WAV stopped by the file-size limit, which names no file: the status names it; the old file stays.
    mc->exportFormat = zoltx::WAV;
    const auto wav = out.getChildFile("ZOLT-Cancel Culture-WAV-Smart.wav");
    wav.replaceWithText("previous master");
    {
        apptest::FileSizeLimit limit(16 * 1024);
        mc->exportPreviewed();
        waitForJob();
    }
    EXPECT_EQ(mc->statusText, "Export failed: WAV write failed: ZOLT-Cancel Culture-WAV-Smart.wav: File too large");
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_EQ(wav.loadFileAsString(), "previous master");
}

TEST_F(ExportJobs, DestinationWavsAreNumberedInsteadOfReplaced)
{
    mc->exportSelectedTargets({ "Club" });
    waitForJob();
    mc->exportSelectedTargets({ "Club" });
    waitForJob();
    EXPECT_EQ(apptest::fileNames(out),
              (std::vector<std::string> { "ZOLT-My Song-WAV-Club (2).wav", "ZOLT-My Song-WAV-Club.wav" }));
    juce::StringPairArray tags;
    apptest::readAudio(out.getChildFile("ZOLT-My Song-WAV-Club.wav"), &tags);
    EXPECT_EQ(tags.size(), 0);
}

TEST_F(ExportJobs, ExportFolderFallsBackToTheTrackFolderThenTheDesktop)
{
    EXPECT_EQ(mc->ensureExportDir(), out);
    EXPECT_TRUE(out.isDirectory());

    // A folder that cannot be made: the track's folder, else the Desktop (or home).
    const auto blocker = folder().getChildFile("file");
    blocker.replaceWithText("x");
    mc->exportDir = blocker.getChildFile("sub");
    EXPECT_EQ(mc->ensureExportDir(), track.getParentDirectory());
    mc->currentFile = folder().getChildFile("gone/x.wav");
    const auto desktop = juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
    EXPECT_EQ(mc->ensureExportDir(), desktop.isDirectory()
                                         ? desktop
                                         : juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    EXPECT_EQ(mc->exportDir, blocker.getChildFile("sub"));  // the member is kept for the next export

    // A folder that exists but takes no new files falls back the same way.
    mc->currentFile = track;
    mc->exportDir = out;
    ReadOnlyFolder readOnly(out);
    if (!readOnly.ok)
        GTEST_SKIP() << "this file system cannot make a folder read-only";
    EXPECT_FALSE(zoltx::folderProblem(out).isEmpty());
    EXPECT_EQ(mc->ensureExportDir(), track.getParentDirectory());
    mc->refreshViews();  // the Export view shows where the files go
    EXPECT_EQ(mc->exportView->folderLabel.getText(),
              "Saving to:  " + Zolt::withTildeHome(track.getParentDirectory().getFullPathName()));
    mc->exportDeliverables(true, {});
    waitForJob();
    EXPECT_EQ(mc->statusText, "Exported 1 file to " + track.getParentDirectory().getFullPathName());
    EXPECT_TRUE(track.getSiblingFile("ZOLT-My Song-WAV-Smart.wav").existsAsFile());
}

// A socket bound at `path`; it stays in the file system after the descriptor is closed.
bool socketAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST_F(ExportJobs, EveryTargetIsCheckedBeforeAnythingIsRendered)
{
    // Something other than a file stands where the Club version goes: nothing is rendered or written, the
    // message names what stands there, and it stays.
    const auto club = out.getChildFile("ZOLT-My Song-WAV-Club.wav");
    const auto path = club.getFullPathName().toStdString();
    struct Case {
        const char* kind;
        std::function<bool()> make;
    };
    const Case cases[] = {
        { "a folder", [&] { return club.getChildFile("keep.txt").create().wasOk(); } },
        { "a named pipe", [&] { return out.createDirectory().wasOk() && ::mkfifo(path.c_str(), 0600) == 0; } },
        { "a socket", [&] { return out.createDirectory().wasOk() && socketAt(path); } },
        { "a device", [&] { return out.createDirectory().wasOk() && ::mknod(path.c_str(), S_IFBLK | 0600, ::makedev(7, 0)) == 0; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        out.deleteRecursively();
        if (!c.make()) {
            EXPECT_EQ(std::string(c.kind), "a device") << "could not make it";
            continue;  // devices need the right to make them
        }
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        mc->exportResults = { { "Master", "/old/file.wav", -14, -1 } };
        mc->exportDeliverables(true, { "Streaming", "Club" });
        EXPECT_FALSE(mc->busy);
        EXPECT_FALSE(mc->worker.joinable());
        EXPECT_EQ(mc->statusText, juce::String("Export failed: ") + c.kind + " stands where ZOLT-My Song-WAV-Club.wav goes");
        EXPECT_TRUE(mc->jobFailed);
        EXPECT_TRUE(mc->exportResults.empty());
        EXPECT_EQ(apptest::fileNames(out), std::vector<std::string> { "ZOLT-My Song-WAV-Club.wav" });
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST_F(ExportJobs, WhenAVersionCannotBePutInPlaceEachFileIsToldWhatHappenedToIt)
{
    out.createDirectory();
    const auto vinyl = out.getChildFile("ZOLT-My Song-WAV-Vinyl.wav");
    vinyl.replaceWithText("previous vinyl");
    mc->exportDeliverables(true, { "Streaming", "Club", "Vinyl" });
    ASSERT_TRUE(mc->busy);
    // While the run renders, a named pipe takes the Club version's place.
    const auto club = out.getChildFile("ZOLT-My Song-WAV-Club.wav");
    ASSERT_EQ(::mkfifo(club.getFullPathName().toRawUTF8(), 0600), 0);
    waitForJob();
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_TRUE(mc->statusText.startsWith("Exported 2 of 4 files to " + out.getFullPathName())) << mc->statusText;
    EXPECT_TRUE(mc->statusText.contains(
        "Club (could not replace ZOLT-My Song-WAV-Club.wav: not a regular file (a named pipe))")) << mc->statusText;
    EXPECT_TRUE(mc->statusText.contains(
        "Vinyl (not put in place: the export stopped when Club failed; ZOLT-My Song-WAV-Vinyl.wav is as it was)"))
        << mc->statusText;
    ASSERT_EQ(mc->exportResults.size(), 2u);
    EXPECT_EQ(mc->exportResults[0].label, "Master");
    EXPECT_EQ(mc->exportResults[1].label, "Streaming");
    EXPECT_EQ(vinyl.loadFileAsString(), "previous vinyl");
    struct stat info {};
    ASSERT_EQ(::lstat(club.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(ExportJobs, AMasterThatCannotBePutInPlaceCommitsNothingElse)
{
    const auto streaming = out.getChildFile("ZOLT-My Song-WAV-Streaming.wav");
    out.createDirectory();
    streaming.replaceWithText("previous streaming");
    mc->exportDeliverables(true, { "Streaming" });
    ASSERT_TRUE(mc->busy);
    // While the run renders, a folder takes the master's place.
    const auto master = out.getChildFile("ZOLT-My Song-WAV-Smart.wav");
    master.getChildFile("keep.txt").create();
    waitForJob();
    EXPECT_TRUE(mc->statusText.startsWith("Export failed: master: could not replace ZOLT-My Song-WAV-Smart.wav: "))
        << mc->statusText;
    EXPECT_TRUE(mc->jobFailed);
    EXPECT_TRUE(mc->exportResults.empty());
    EXPECT_EQ(streaming.loadFileAsString(), "previous streaming");
    EXPECT_TRUE(master.getChildFile("keep.txt").existsAsFile());
    EXPECT_EQ(apptest::fileNames(out),
              (std::vector<std::string> { "ZOLT-My Song-WAV-Smart.wav", "ZOLT-My Song-WAV-Streaming.wav" }));
}

TEST_F(ExportJobs, PreferencesFileRoundTripAndQualityIndex)
{
    const auto file = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                          .getChildFile("ZOLT/export_prefs.json");
    EXPECT_TRUE(file.getFullPathName().endsWith(".config/ZOLT/export_prefs.json"));
    mc->exportQuality[zoltx::MP3] = "V0";
    mc->saveExportPrefs();
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    EXPECT_EQ(bytes.toString(),
              "{\r\n  \"WAV\": \"24\",\r\n  \"FLAC\": \"24\",\r\n  \"AAC\": \"256\",\r\n  \"MP3\": \"V0\"\r\n}\r\n");

    file.replaceWithText(R"({"WAV": 16, "AAC": "999", "MP3": "192"})");
    MainComponent fresh;
    EXPECT_EQ(fresh.exportQuality[zoltx::WAV], "16");
    EXPECT_EQ(fresh.exportQuality[zoltx::AAC], "256");
    fresh.exportFormat = zoltx::MP3;
    EXPECT_EQ(fresh.exportQualityIndex(), 3);
    fresh.exportQuality[zoltx::MP3] = "bogus";
    EXPECT_EQ(fresh.exportQualityIndex(), 0);
    file.deleteFile();

    EXPECT_EQ(&mc->metaField(7), &mc->metaComment);
    EXPECT_EQ(&mc->metaField(-1), &mc->metaComment);
    EXPECT_EQ(&mc->metaField(1), &mc->metaAlbum);
}

TEST_F(ExportJobs, StoredDefaultFolderIsUsedWhenItExists)
{
    Zolt::storeExportFolder(out.getParentDirectory());
    EXPECT_EQ(MainComponent().exportDir, out.getParentDirectory());
    Zolt::prefs()->setValue(Zolt::keys::defaultExportFolder, folder().getChildFile("gone").getFullPathName());
    EXPECT_EQ(MainComponent().exportDir, MainComponent::defaultExportDir());
    Zolt::prefs()->removeValue(Zolt::keys::defaultExportFolder);
}

TEST_F(ExportJobs, RevealOpensTheFolderThatHoldsTheFile)
{
    // A fake xdg-open first on the PATH records its arguments.
    const auto bin = folder().getChildFile("bin");
    bin.createDirectory();
    const auto record = folder().getChildFile("opened");
    const auto opener = bin.getChildFile("xdg-open");
    opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.getFullPathName() + "\"\n", false, false,
                            "\n");
    ::chmod(opener.getFullPathName().toRawUTF8(), 0755);
    const auto oldPath = juce::SystemStats::getEnvironmentVariable("PATH", {});
    ::setenv("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    mc->lastExport = out.getChildFile("gone.wav");
    mc->revealExport();  // not there: nothing
    out.createDirectory();
    const auto file = out.getChildFile("$(touch pwned) x.wav");
    file.replaceWithText("x");
    mc->lastExport = file;
    mc->revealExport();
    EXPECT_TRUE(apptest::pumpUntil([&] { return record.existsAsFile() && record.getSize() > 0; }, 60000));
    EXPECT_EQ(record.loadFileAsString(), out.getFullPathName() + "\n");
    ::setenv("PATH", oldPath.toRawUTF8(), 1);
}

}  // namespace

// Which files hold another master: one this session did not write, one it wrote with another master, or one
// changed since. Without a window nothing can be asked and the export replaces, as before.
TEST_F(ExportJobs, AFileHoldsAnotherMasterUnlessThisSessionWroteThatMasterThere)
{
    mc->masterRecipe = mc->currentRecipe();
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    const auto master = out.getChildFile("ZOLT-My Song-WAV-Smart.wav");
    const auto club = out.getChildFile("ZOLT-My Song-WAV-Club.wav");
    const auto stranger = out.getChildFile("ZOLT-Other-WAV-Smart.wav");
    ASSERT_TRUE(stranger.replaceWithText("from an earlier start"));
    // Its name not UTF-8 (Latin-1 "caf\xe9"): the framework's own file calls cannot see it.
    const auto latinStranger = juce::File(Zolt::textOfPathBytes(Zolt::pathBytes(out) + "/ZOLT-caf\xe9-WAV-Smart.wav"));
    std::ofstream(Zolt::pathBytes(latinStranger)) << "from an earlier start";
    const auto thisMaster = mc->masterIdentity();

    auto otherPreset = thisMaster;
    otherPreset.recipe->deck.presetIndex = 3;
    auto otherTrack = thisMaster;
    otherTrack.source = "/music/Other.wav";
    auto unknownRecipe = thisMaster;
    unknownRecipe.recipe.reset();
    auto otherProfile = thisMaster;
    mastering::Profile profile;
    profile.name = "Warm";
    otherProfile.recipe->profile = std::make_shared<const mastering::Profile>(profile);
    // Another tier makes another master; a version renders at its own loudness and stays the same.
    const int tier = mc->tierIndex;
    mc->tierIndex = tier == 0 ? 1 : 0;
    const auto versionAtAnotherTier = mc->versionIdentity();
    auto masterAtAnotherTier = thisMaster;
    masterAtAnotherTier.recipe->deck.tierIndex = mc->tierIndex;
    mc->tierIndex = tier;
    auto versionOfAnotherPreset = mc->versionIdentity();
    versionOfAnotherPreset.recipe->deck.presetIndex = 3;
    const struct {
        const char* name;
        juce::File file;
        MainComponent::ExportIdentity identity;
        bool other;
    } cases[] = {
        { "the same master", master, thisMaster, false },
        { "the version as the deck makes it", club, mc->versionIdentity(), false },
        { "the version at another tier", club, versionAtAnotherTier, false },
        { "the master at another tier", master, masterAtAnotherTier, true },
        { "the version of another preset", club, versionOfAnotherPreset, true },
        { "another preset", master, otherPreset, true },
        { "another track", master, otherTrack, true },
        { "another profile", master, otherProfile, true },
        { "a master without a recipe", master, unknownRecipe, true },
        { "a file this session did not write", stranger, thisMaster, true },
        { "a file this session did not write, its name not UTF-8", latinStranger, thisMaster, true },
        { "no file", out.getChildFile("ZOLT-None-WAV-Smart.wav"), thisMaster, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mc->holdsAnotherMaster(c.file, c.identity), c.other) << c.name;

    // Changed since it was written: another master.
    master.appendText("x");
    EXPECT_TRUE(mc->holdsAnotherMaster(master, thisMaster));

    // Without a window on the screen the export replaces, as it always did.
    mc->setPreset(2);
    mc->masterRecipe = mc->currentRecipe();
    mc->exportDeliverables(true, { "Club" });
    waitForJob();
    EXPECT_FALSE(mc->jobFailed) << mc->statusText;
    EXPECT_EQ(apptest::fileNames(out).size(), 4u);
    EXPECT_FALSE(mc->holdsAnotherMaster(master, mc->masterIdentity()));
}

// Two tracks whose names read alike, "café" in UTF-8 and in Latin-1, get two masters: each name keeps its bytes.
TEST_F(ExportJobs, TracksWhoseNamesOnlyReadAlikeGetAMasterEach)
{
    const auto tracks = Zolt::pathBytes(track.getParentDirectory());
    for (const char* name : { "caf\xc3\xa9.wav", "caf\xe9.wav" }) {
        SCOPED_TRACE(name);
        mc->currentFile = juce::File(Zolt::textOfPathBytes(tracks + "/" + name));
        mc->exportPreviewed();
        waitForJob();
        EXPECT_FALSE(mc->jobFailed) << mc->statusText;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Zolt::pathBytes(out))) {
        names.push_back(entry.path().filename().string());
        EXPECT_GT(entry.file_size(), 1000u) << names.back();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "ZOLT-caf\xc3\xa9-WAV-Smart.wav", "ZOLT-caf\xe9-WAV-Smart.wav" }));
    // Each is titled as its name reads.
    std::filesystem::copy_file(Zolt::pathBytes(out) + "/ZOLT-caf\xe9-WAV-Smart.wav", Zolt::pathBytes(out) + "/latin.wav");
    for (const char* name : { "ZOLT-caf\xc3\xa9-WAV-Smart.wav", "latin.wav" })
        EXPECT_EQ(apptest::riffInfo(out.getChildFile(name))["INAM"], "caf\xc3\xa9") << name;
}
