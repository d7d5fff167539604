// Closing the real window while a job runs: the job is canceled, the process ends soon after the close,
// and the export folder holds exactly what it held before.
#include "app_test_support.h"
#include "app/HeadlessSupport.h"
#include "headless_fixtures.h"
#include "main_window_support.h"

#include "controller/Encoders.h"
#include "controller/ExportFormats.h"
#include "controller/ExportNames.h"
#include "controller/MainComponent.h"
#include "controller/TrackLoading.h"
#include "engine/cancel.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kInputsVariable = "ZOLT_TEST_CLOSE_INPUTS";
constexpr const char* kFolderVariable = "ZOLT_TEST_CLOSE_FOLDER";
constexpr int kRate = 44100;
constexpr double kTrackSeconds = 90.0;
constexpr double kLongTrackSeconds = 300.0;  // what a load or a reference is still reading at the close
constexpr int kRunMs = 50;                   // how long a job runs before the window closes
constexpr int kAtWorkLimitMs = 60000;        // how long a job may take to show it is at work
constexpr unsigned kChildTimeoutSeconds = 240;

// Every file under `folder` (hidden ones too) with its contents.
std::map<std::string, std::string> contentsOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        if (entry.is_regular_file())
            text << in.rdbuf();
        files[fs::relative(entry.path(), folder).string()] = entry.is_directory() ? "<folder>" : text.str();
    }
    return files;
}

// One job started on a window whose track and export folder are set: how it starts and how it shows it runs
// (the first case runs none: the close of an idle window), and what it leaves in the inputs folder once it is at
// the work the close must stop (without it, the window closes kRunMs after the start).
struct JobCase {
    const char* name;
    std::function<void(MainComponent&, const fs::path& inputs)> start;
    std::function<bool(const MainComponent&)> running;
    bool works = true;  // a job runs, which the close must stop
    std::function<bool(const fs::path& inputs)> atWork = nullptr;
};

// The process ids of the fake lame encoders at work: each writes lame-<pid>.pid as it starts.
std::vector<pid_t> lameEncoders(const fs::path& inputs)
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(inputs)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("lame-", 0) == 0 && entry.path().extension() == ".pid")
            pids.push_back(static_cast<pid_t>(std::stol(name.substr(5))));
    }
    return pids;
}

bool busy(const MainComponent& mc)
{
    return mc.busy;
}

// A master of the loaded track that the export jobs can write, without rendering one.
void fakeMaster(MainComponent& mc)
{
    mc.previewMaster = mc.sourceAudio;
    mc.previewReport.valid = true;
    mc.previewReport.tier = "Smart";
    mc.hasPreview = true;
}

const std::vector<JobCase>& jobCases()
{
    static const std::vector<JobCase> cases = {
        {"nothing", [](MainComponent&, const fs::path&) {}, [](const MainComponent& mc) { return !mc.busy; }, false},
        {"load", [](MainComponent& mc, const fs::path& in) {
             // The previous track stays loaded while the new one is read.
             loadTrackFileAsync(mc, juce::File((in / "long.wav").string()), false);
         }, busy},
        {"master", [](MainComponent& mc, const fs::path&) { mc.master(); }, busy},
        {"listen", [](MainComponent& mc, const fs::path&) { mc.runListen(); }, busy},
        {"scan", [](MainComponent& mc, const fs::path& in) {
             // The scan of a short track may end before the close.
             mc.loadTrackFile(juce::File((in / "long.wav").string()), false);
             mc.scanRepair();
         },
         [](const MainComponent& mc) { return mc.scanning; }},
        {"export", [](MainComponent& mc, const fs::path&) {
             fakeMaster(mc);
             // The earlier run's files are replaced, as when the user answers Replace.
             mc.exportDeliverables(true, {"Streaming", "Club", "Vinyl"}, MainComponent::OtherMaster::replace);
         }, busy},
        {"export FLAC", [](MainComponent& mc, const fs::path& in) {
             // An encoder that never ends on its own: the close must end it.
             zoltx::setEncoderFolders({juce::String(in.string()) + "/"});
             fakeMaster(mc);
             mc.exportFormat = zoltx::FLAC;
             mc.exportPreviewed(MainComponent::OtherMaster::replace);
         }, busy},
        {"export MP3 side by side", [](MainComponent& mc, const fs::path& in) {
             // Files encoding side by side, as on a machine with cores for them, with encoders that never end on
             // their own: the close must end them all.
             zoltx::usableCoresForTests = 8;
             zoltx::setEncoderFolders({juce::String(in.string()) + "/"});
             fakeMaster(mc);
             mc.exportFormat = zoltx::MP3;
             mc.exportDeliverables(true, {"Streaming", "Club"}, MainComponent::OtherMaster::replace);
         }, busy, true, [](const fs::path& in) { return lameEncoders(in).size() >= 2; }},
        {"album master", [](MainComponent& mc, const fs::path& in) {
             mc.albumFiles = {juce::File((in / "track.wav").string()), juce::File((in / "second.wav").string())};
             mc.masterAlbumRun();
         }, busy},
        {"album export", [](MainComponent& mc, const fs::path& in) {
             zoltx::setEncoderFolders({juce::String(in.string()) + "/"});
             auto tracks = std::make_shared<AlbumPlayer::Tracks>();
             for (const char* name : {"One", "Two"}) {
                 tracks->push_back(mc.sourceAudio->channels);
                 mc.albumMeta.push_back({name, -14, -1, kRate});
             }
             mc.albumBuffers = tracks;
             mc.albumSampleRate = kRate;
             mc.albumName = "Earlier";
             mc.exportFormat = zoltx::FLAC;
             mc.exportAlbum(MainComponent::OtherMaster::replace);
         }, busy},
        {"profile build", [](MainComponent& mc, const fs::path& in) {
             mc.runProfileBuild({juce::File((in / "track.wav").string()), juce::File((in / "second.wav").string())},
                                "Close");
         }, busy},
        {"reference", [](MainComponent& mc, const fs::path& in) {
             mc.addReferenceFile(juce::File((in / "long.wav").string()));
         }, [](const MainComponent& mc) { return mc.refTaskRunning; }},
    };
    return cases;
}

// Each case ends the message loop for good, so each runs in a process of its own (a fresh run of the tests),
// which finds its folders in the environment: the folders are the parent's.
class UiCloseDuringJobs : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override
    {
        zoltx::setEncoderFolders({});
        ::unsetenv(kFolderVariable);
        ::unsetenv(kInputsVariable);
    }

    static bool inChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

    // In the parent, makes the inputs folder: track.wav (and with `allTracks` second.wav and long.wav), a FLAC
    // encoder that writes its process id to encoder.pid and an MP3 encoder that writes its to lame-<pid>.pid,
    // each never ending on its own. Nothing in a child.
    static void makeInputs(std::optional<testsig::TempDir>& made, bool allTracks)
    {
        if (inChild())
            return;
        const auto& in = made.emplace();
        headless::writeWav(in / "track.wav", testsig::music(kTrackSeconds, kRate));
        if (allTracks) {
            headless::writeWav(in / "second.wav", testsig::music(kTrackSeconds, kRate, 2, 11));
            headless::writeWav(in / "long.wav", testsig::noise(0.2, kLongTrackSeconds, kRate));
        }
        const juce::File encoder((in / "flac").string());
        // The id appears whole, by a rename: the test signals as soon as the file is there.
        encoder.replaceWithText("#!/bin/sh\nhere=$(dirname \"$0\")\necho $$ > \"$here/encoder.part\"\n"
                                "mv \"$here/encoder.part\" \"$here/encoder.pid\"\nexec sleep 600\n",
                                false, false, "\n");
        encoder.setExecutePermission(true);
        const juce::File lame((in / "lame").string());
        lame.replaceWithText("#!/bin/sh\nhere=$(dirname \"$0\")\necho $$ > \"$here/lame-$$.part\"\n"
                             "mv \"$here/lame-$$.part\" \"$here/lame-$$.pid\"\nexec sleep 600\n",
                             false, false, "\n");
        lame.setExecutePermission(true);
        ::setenv(kInputsVariable, in.path().c_str(), 1);
    }

    // In a child: the window, its export folder and its loaded track.wav from the environment; exits 2 without
    // a window.
    MainComponent& openWindow()
    {
        app.initialise({});
        auto* window = apptest::findMainWindow();
        auto* mc = window == nullptr ? nullptr : dynamic_cast<MainComponent*>(window->getContentComponent());
        if (mc == nullptr)
            std::_Exit(2);
        mc->exportDir = juce::File(std::getenv(kFolderVariable));
        mc->loadTrackFile(juce::File((inputsFolder() / "track.wav").string()), false);
        return *mc;
    }

    static fs::path inputsFolder() { return std::getenv(kInputsVariable); }

    ZOLTApplication app;
};

}  // namespace

TEST_F(UiCloseDuringJobs, ClosingTheWindowCancelsEachJobAndLeavesTheFolderAsItWas)
{
    const bool child = inChild();
    std::optional<testsig::TempDir> made;
    makeInputs(made, true);

    for (const auto& job : jobCases()) {
        SCOPED_TRACE(job.name);
        std::optional<testsig::TempDir> madeFolder;
        std::map<std::string, std::string> before;
        if (!child) {
            const auto& folder = madeFolder.emplace();
            // Files of earlier runs under the names this run would write, and one of the user's own.
            for (const char* version : {"Smart", "Streaming", "Club", "Vinyl"}) {
                std::ofstream(folder / (zoltx::exportStem("track", "WAV", version) + ".wav").toStdString()) << version;
                std::ofstream(folder / (zoltx::exportStem("track", "FLAC", version) + ".flac").toStdString()) << version;
                std::ofstream(folder / (zoltx::exportStem("track", "MP3", version) + ".mp3").toStdString()) << version;
            }
            fs::create_directories(folder / "Earlier");
            std::ofstream(folder / "Earlier" / (zoltx::exportStem("One", "FLAC", "Smart") + ".flac").toStdString())
                << "album";
            std::ofstream(folder / "notes.txt") << "the user's own";
            ::setenv(kFolderVariable, folder.path().c_str(), 1);
            before = contentsOf(folder.path());
        }

        EXPECT_EXIT(
            {
                ::alarm(kChildTimeoutSeconds);  // a close that never ends fails here instead of hanging the run
                auto& mc = openWindow();
                job.start(mc, inputsFolder());
                // The worker runs while the message thread waits: what it posts waits for the close, so the
                // job is still running there on any machine, however fast or loaded.
                if (job.atWork) {
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtWorkLimitMs);
                    while (!job.atWork(inputsFolder())) {
                        if (std::chrono::steady_clock::now() > limit)
                            std::_Exit(5);  // never at work
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
                }
                const bool wasRunning = job.running(mc);
                const auto stopsBefore = mastering::stopsAnswered();

                const auto closed = std::chrono::steady_clock::now();
                apptest::findMainWindow()->closeButtonPressed();
                juce::MessageManager::getInstance()->runDispatchLoopUntil(1000);
                app.shutdown();
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - closed).count();
                // The job ended on its stop: it was at work when the window closed.
                const bool stopped = mastering::stopsAnswered() > stopsBefore;
                std::fprintf(stderr, "%s: running at the close %d, stopped by the close %d, closed in %lld ms\n",
                             job.name, wasRunning ? 1 : 0, stopped ? 1 : 0, static_cast<long long>(ms));
                std::_Exit(wasRunning && (stopped || !job.works) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        if (!child) {
            EXPECT_EQ(contentsOf(madeFolder->path()), before);
            // Every encoder the job started ended with it.
            for (const auto pid : lameEncoders(made->path())) {
                EXPECT_TRUE(apptest::processEnded(pid, 60000)) << "encoder " << pid << " runs on";
                ::kill(pid, SIGKILL);
                fs::remove(made->path() / ("lame-" + std::to_string(pid) + ".pid"));
            }
        }
    }
}

// SIGTERM or SIGKILL to the window's process while an export's encoder runs: the process ends by the signal, and
// the export folder holds exactly what it held before (nothing with a temporary name either).
TEST_F(UiCloseDuringJobs, ASignalDuringAnExportLeavesTheFolderAsItWas)
{
    const bool child = inChild();
    std::optional<testsig::TempDir> made;
    makeInputs(made, false);

    for (const int signal : { SIGTERM, SIGKILL }) {
        SCOPED_TRACE(signal);
        std::optional<testsig::TempDir> madeFolder;
        std::map<std::string, std::string> before;
        if (!child) {
            const auto& folder = madeFolder.emplace();
            std::ofstream(folder / (zoltx::exportStem("track", "FLAC", "Smart") + ".flac").toStdString()) << "earlier";
            std::ofstream(folder / "notes.txt") << "the user's own";
            ::setenv(kFolderVariable, folder.path().c_str(), 1);
            before = contentsOf(folder.path());
            fs::remove(fs::path(made->path()) / "encoder.pid");
        }

        EXPECT_EXIT(
            {
                ::alarm(kChildTimeoutSeconds);
                // The encoder outlives a killed process: it must not hold the test's pipe open.
                for (int fd = 3; fd < 1024; ++fd)
                    if (const int flags = ::fcntl(fd, F_GETFD); flags != -1)
                        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
                const fs::path in = inputsFolder();
                zoltx::setEncoderFolders({ juce::String(in.string()) + "/" });
                auto& mc = openWindow();
                fakeMaster(mc);
                mc.exportFormat = zoltx::FLAC;
                mc.exportPreviewed(MainComponent::OtherMaster::replace);  // as when the user answers Replace
                if (!apptest::pumpUntil([&] { return fs::exists(in / "encoder.pid"); }, 60000))
                    std::_Exit(3);
                ::kill(::getpid(), signal);
                apptest::pumpFor(5000);
                std::_Exit(4);  // still here: the signal did not end the process
            },
            testing::KilledBySignal(signal), "");
        if (child)
            continue;
        EXPECT_EQ(contentsOf(madeFolder->path()), before);
        // SIGTERM stops the encoder through the handler, SIGKILL through the encoder's parent-death signal.
        std::ifstream pidFile(fs::path(made->path()) / "encoder.pid");
        pid_t encoder = 0;
        ASSERT_TRUE(pidFile >> encoder);
        const bool stopped = apptest::processEnded(encoder, 60000);
        ::kill(encoder, SIGKILL);
        EXPECT_TRUE(stopped) << "the encoder runs on";
    }
}
