// Staged files: unnamed until committed, the hidden-folder fallback, and what a signal leaves behind.
#include "app_test_support.h"
#include "export_test_support.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include "app/CommandLine.h"
#include "app/HeadlessSupport.h"
#include "app/PathText.h"
#include "controller/ExportFormats.h"
#include "controller/ProcessRunner.h"
#include "controller/StagedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

juce::File folderOf(const testsig::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

// Every name in `folder`, hidden ones included, sorted.
std::vector<std::string> allNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

mode_t modeOf(const fs::path& file)
{
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Runs the body with unnamed files allowed, then with the hidden-folder fallback.
template <class Body>
void inBothKinds(Body&& body)
{
    for (const bool unnamed : { true, false }) {
        SCOPED_TRACE(unnamed ? "unnamed" : "hidden folder");
        zoltx::allowUnnamedFiles(unnamed);
        body(unnamed);
    }
    zoltx::allowUnnamedFiles(true);
}

TEST(StagedFile, InvisibleUntilCommittedThenReplacesInOneStep)
{
    inBothKinds([](bool) {
        testsig::TempDir dir;
        const auto destination = dir / "song.wav";
        std::ofstream(destination) << "old";
        juce::String error;
        {
            zoltx::StagedFile staged(juce::File(destination.string()), false, error);
            ASSERT_TRUE(staged.isOpen()) << error;
            juce::FileOutputStream(staged.path()).writeText("new", false, false, nullptr);
            // Nothing visible but the old file while it is written.
            for (const auto& name : allNames(dir.path()))
                EXPECT_TRUE(name == "song.wav" || name[0] == '.') << name;
            EXPECT_EQ(slurp(destination), "old");
            // An encoder may copy its input's mode: the commit restores the file's own.
            ::chmod(staged.path().getFullPathName().toRawUTF8(), 0600);
            ASSERT_TRUE(staged.commit(error)) << error;
        }
        EXPECT_EQ(slurp(destination), "new");
        EXPECT_EQ(modeOf(destination), 0666 & ~currentUmask());
        EXPECT_EQ(allNames(dir.path()), std::vector<std::string> { "song.wav" });

        // Not committed: gone, and the old file is as it was.
        {
            zoltx::StagedFile staged(juce::File(destination.string()), false, error);
            juce::FileOutputStream(staged.path()).writeText("lost", false, false, nullptr);
        }
        EXPECT_EQ(slurp(destination), "new");
        EXPECT_EQ(allNames(dir.path()), std::vector<std::string> { "song.wav" });
    });
}

TEST(StagedFile, ScratchFilesAreTheUsersAloneAndFailuresSayWhy)
{
    inBothKinds([](bool) {
        testsig::TempDir dir;
        juce::String error;
        zoltx::StagedFile scratch(juce::File((dir / "input.wav").string()), true, error);
        ASSERT_TRUE(scratch.isOpen()) << error;
        EXPECT_EQ(modeOf(scratch.path().getFullPathName().toStdString()), 0600u);

        // A folder where the file goes stays a folder, with what it holds.
        fs::create_directories(dir / "taken.wav");
        std::ofstream(dir / "taken.wav" / "keep.txt") << "keep";
        zoltx::StagedFile staged(juce::File((dir / "taken.wav").string()), false, error);
        ASSERT_TRUE(staged.isOpen()) << error;
        EXPECT_FALSE(staged.commit(error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(slurp(dir / "taken.wav" / "keep.txt"), "keep");
    });

    juce::String error;
    zoltx::StagedFile missing(juce::File("/nonexistent-folder-of-zolt/x.wav"), false, error);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(zoltx::folderProblem(juce::File("/nonexistent-folder-of-zolt")), "No such file or directory");
}

TEST(StagedFile, HiddenFoldersOfGoneProcessesAreClearedAndNothingElse)
{
    testsig::TempDir dir;
    const auto hidden = dir / ".zolt-partial";
    // A process that is gone left a part; another folder's lock is held (by this test).
    fs::create_directories(hidden / "999999");
    std::ofstream(hidden / "999999" / "lock");
    std::ofstream(hidden / "999999" / "part-1-2-3") << "left over";
    fs::create_directories(hidden / "888888");
    std::ofstream(hidden / "888888" / "part-4-5-6") << "alive";
    const int held = ::open((hidden / "888888" / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Something ZOLT did not make stays.
    fs::create_directories(hidden / "777777");
    std::ofstream(hidden / "777777" / "lock");
    std::ofstream(hidden / "777777" / "notes.txt") << "mine";

    zoltx::clearStaleStaging(folderOf(dir));
    EXPECT_FALSE(fs::exists(hidden / "999999"));
    EXPECT_EQ(slurp(hidden / "888888" / "part-4-5-6"), "alive");
    EXPECT_EQ(slurp(hidden / "777777" / "notes.txt"), "mine");
    ::close(held);

    zoltx::clearStaleStaging(folderOf(dir));
    EXPECT_FALSE(fs::exists(hidden / "888888"));
    EXPECT_EQ(slurp(hidden / "777777" / "notes.txt"), "mine");
}

TEST(StagedFile, ALinkedHiddenOrProcessFolderIsNeverFollowed)
{
    testsig::TempDir dir;
    // Another folder holding what a process folder holds, and a stale process folder of its own.
    const auto elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere / "99999");
    for (const auto& folder : { elsewhere, elsewhere / "99999" })
        for (const char* name : { "lock", "part-1" })
            std::ofstream(folder / name) << name;
    const auto kept = [&] {
        for (const auto& folder : { elsewhere, elsewhere / "99999" })
            for (const char* name : { "lock", "part-1" })
                if (slurp(folder / name) != name)
                    return false;
        return true;
    };

    // A process folder that is a link to it, named as a gone process's would be, and one named as this
    // process's own.
    const auto exports = dir / "exports";
    fs::create_directories(exports / ".zolt-partial");
    fs::create_directory_symlink(elsewhere, exports / ".zolt-partial" / "12345");
    zoltx::clearStaleStaging(juce::File(exports.string()));
    EXPECT_TRUE(kept());
    EXPECT_TRUE(fs::is_symlink(exports / ".zolt-partial" / "12345"));

    zoltx::allowUnnamedFiles(false);
    fs::create_directory_symlink(elsewhere, exports / ".zolt-partial" / std::to_string(::getpid()));
    juce::String error;
    {
        zoltx::StagedFile staged(juce::File((exports / "song.wav").string()), false, error);
        EXPECT_FALSE(staged.isOpen());
        EXPECT_EQ(error.toStdString(), (exports / ".zolt-partial" / std::to_string(::getpid())).string() + " is a link, not a folder");
    }
    EXPECT_TRUE(kept());

    // The hidden folder itself a link to it.
    const auto others = dir / "others";
    fs::create_directories(others);
    fs::create_directory_symlink(elsewhere, others / ".zolt-partial");
    zoltx::clearStaleStaging(juce::File(others.string()));
    {
        zoltx::StagedFile staged(juce::File((others / "song.wav").string()), false, error);
        EXPECT_FALSE(staged.isOpen());
        EXPECT_EQ(error.toStdString(), (others / ".zolt-partial").string() + " is a link, not a folder");
    }
    zoltx::allowUnnamedFiles(true);
    EXPECT_TRUE(kept());
    EXPECT_TRUE(fs::is_symlink(others / ".zolt-partial"));
    EXPECT_EQ(allNames(others), std::vector<std::string> { ".zolt-partial" });
    EXPECT_EQ(allNames(elsewhere), (std::vector<std::string> { "99999", "lock", "part-1" }));
}

// What a run of the command line in a child of this process printed and how it ended.
struct ChildRun {
    pid_t pid = -1;
    int exitCode = -1;
    std::string output;
};

// Runs the command line `args` in a child of this process, with unnamed files allowed or not (the hidden folder
// cannot be asked for from outside); `before` runs in the child first.
ChildRun commandLineInChild(const std::vector<std::string>& args, bool unnamed, const std::function<void()>& before = {})
{
    testsig::TempDir outputs;
    const auto printed = outputs / "printed";
    std::cout.flush();
    ChildRun run;
    run.pid = ::fork();
    if (run.pid == 0) {
        const int fd = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(90);
        zoltx::allowUnnamedFiles(unnamed);
        if (before)
            before();
        juce::StringArray words;
        for (const auto& a : args)
            words.add(Zolt::argumentText(a.c_str()));
        int code = 91;
        try {
            code = runCommandLine(words).value_or(92);
        } catch (...) {
            code = 93;
        }
        std::cout.flush();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = slurp(printed);
    return run;
}

// The hidden folder is swapped for a link between the part's creation and its writing (the real folder moved
// away), at the hidden folder or at the process folder: the part is written through its descriptor, so the master
// holds its audio and nothing the link leads to is written.
TEST(StagedFile, APartIsWrittenThroughItsDescriptorWhateverIsSwappedInAtItsFolder)
{
    const auto master = testsig::music(1.0, 44100, 2);
    struct Case {
        const char* name;
        bool processFolder;  // the link at the process folder, else at the hidden folder
        bool byChild;        // written by another process (as an encoder writes), else by the WAV writer
    };
    const Case cases[] = {
        { "the WAV writer, hidden folder swapped", false, false },
        { "the WAV writer, process folder swapped", true, false },
        { "another process, hidden folder swapped", false, true },
        { "another process, process folder swapped", true, true },
    };
    zoltx::allowUnnamedFiles(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsig::TempDir dir;
        const auto exports = dir / "exports";
        const auto elsewhere = dir / "elsewhere";
        fs::create_directories(exports);
        fs::create_directories(elsewhere);
        std::ofstream(dir / "source.bin") << "what the other process writes";
        const auto destination = exports / "ZOLT-Song-WAV-Mid.wav";
        const auto pid = std::to_string(::getpid());
        std::vector<fs::path> baits;
        // Moves the real folder away and puts a link in its place, to a folder holding files of the same names.
        const auto swap = [&] {
            const auto hidden = exports / ".zolt-partial";
            const auto real = c.processFolder ? hidden / pid : hidden;
            const auto inside = c.processFolder ? elsewhere : elsewhere / pid;
            fs::create_directories(inside);
            for (const auto& name : allNames(hidden / pid)) {
                baits.push_back(inside / name);
                std::ofstream(inside / name) << "bait";
            }
            fs::rename(real, dir / "moved");
            fs::create_directory_symlink(elsewhere, real);
        };
        juce::String why;
        bool written = false;
        if (c.byChild) {
            zoltx::StagedFile staged(juce::File(destination.string()), false, why);
            ASSERT_TRUE(staged.isOpen()) << why;
            swap();
            written = zoltx::runTool(juce::File("/bin/cp"), { (dir / "source.bin").string(), staged.path().getFullPathName() },
                                     30, why)
                      && staged.commit(why);
        } else {
            // As the master is written: staged, written by the WAV writer, committed.
            written = Zolt::replaceFileSafely(
                juce::File(destination.string()),
                [&](const juce::File& temp, juce::String& failure) {
                    swap();
                    return zoltx::writeWav(master, temp, 24, {}, &failure);
                },
                why);
        }
        ASSERT_TRUE(written) << why;
        if (c.byChild) {
            EXPECT_EQ(slurp(destination), "what the other process writes");
        } else {
            const auto back = headless::readWav(destination);
            ASSERT_TRUE(back.ok);
            EXPECT_EQ(back.audio.frames(), master.frames());
        }
        ASSERT_FALSE(baits.empty());
        for (const auto& bait : baits)
            EXPECT_EQ(slurp(bait), "bait") << bait;
        EXPECT_TRUE(fs::is_symlink(c.processFolder ? exports / ".zolt-partial" / pid : exports / ".zolt-partial"));
    }
    zoltx::allowUnnamedFiles(true);
}

// A folder whose name is not UTF-8 takes every export, named or unnamed: the files hold what the same exports
// write into a folder of a plain name.
TEST(StagedFile, AFolderWhoseNameIsNotUtf8TakesEveryExportSlow)
{
    const auto audio = testsig::sine(440, 0.5, 0.5, 44100);
    inBothKinds([&](bool unnamed) {
        testsig::TempDir dir;
        const auto latin = dir / "out\xe9";
        const auto plain = dir / "plain";
        fs::create_directories(latin);
        fs::create_directories(plain);
        std::vector<std::string> expected { "ZOLT-mix-WAV-Mid.wav" };
        for (const auto format : { zoltx::WAV, zoltx::FLAC, zoltx::MP3 }) {
            juce::String why;
            if (!zoltx::formatAvailable(format, why))
                continue;
            SCOPED_TRACE(zoltx::tagFor(format).toStdString());
            const auto inFolder = [&](const fs::path& folder) {
                return juce::File(Zolt::textOfPathBytes((folder / "ZOLT-Song").string()));
            };
            juce::String error;
            ASSERT_NE(zoltx::writeAudioFile(audio, inFolder(latin), format, {}, {}, error), juce::File()) << error;
            ASSERT_NE(zoltx::writeAudioFile(audio, inFolder(plain), format, {}, {}, error), juce::File()) << error;
            const auto name = "ZOLT-Song." + zoltx::extFor(format).toStdString();
            expected.push_back(name);
            EXPECT_EQ(slurp(latin / name), slurp(plain / name));
            EXPECT_GT(fs::file_size(latin / name), 1000u);
        }
        // The master of the command line, into the folder named on it.
        headless::writeWav(dir / "mix.wav", testsig::music(2.0, 44100, 2));
        for (const auto& folder : { latin, plain }) {
            const auto run = commandLineInChild({ "--master", (dir / "mix.wav").string(), "studio", "Mid", folder.string() }, unnamed);
            EXPECT_EQ(run.exitCode, 0) << run.output;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(allNames(latin), expected);
        EXPECT_EQ(slurp(latin / "ZOLT-mix-WAV-Mid.wav"), slurp(plain / "ZOLT-mix-WAV-Mid.wav"));
        EXPECT_GT(fs::file_size(latin / "ZOLT-mix-WAV-Mid.wav"), 1000u);
    });
}

// What the master says when its hidden folder cannot be used: the folder or the lock that is in the way.
TEST(StagedFile, TheMasterNamesWhatStandsInItsHiddenFoldersWay)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "mix.wav", testsig::music(2.0, 44100, 2));
    const auto exports = dir / "exports";
    const auto elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "lock") << "not the lock";
    const auto hidden = exports / ".zolt-partial";
    const auto own = [&] { return hidden / std::to_string(::getpid()); };
    struct Case {
        const char* name;
        std::function<void()> plant;                  // in the child, before it writes
        std::function<std::string(pid_t)> reason;     // what it says, for the child's process number
    };
    const Case cases[] = {
        { "the hidden folder a link", [&] { fs::create_directory_symlink(elsewhere, hidden); },
          [&](pid_t) { return hidden.string() + " is a link, not a folder"; } },
        { "the process folder a link",
          [&] {
              fs::create_directories(hidden);
              fs::create_directory_symlink(elsewhere, own());
          },
          [&](pid_t pid) { return (hidden / std::to_string(pid)).string() + " is a link, not a folder"; } },
        { "a named pipe for the lock",
          [&] {
              fs::create_directories(own());
              ::mkfifo((own() / "lock").c_str(), 0600);
          },
          [&](pid_t pid) {
              return (hidden / std::to_string(pid) / "lock").string() + " is not a regular file (a named pipe)";
          } },
        { "a link for the lock",
          [&] {
              fs::create_directories(own());
              fs::create_symlink(elsewhere / "lock", own() / "lock");
          },
          [&](pid_t pid) { return (hidden / std::to_string(pid) / "lock").string() + " is a link, not a file"; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(exports);
        fs::create_directories(exports);
        const auto run = commandLineInChild({ "--master", (dir / "mix.wav").string(), "studio", "Mid", exports.string() },
                                            false, c.plant);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, "error: cannot write " + (exports / "ZOLT-mix-WAV-Mid.wav").string() + ": " + c.reason(run.pid) + "\n");
        EXPECT_FALSE(fs::exists(exports / "ZOLT-mix-WAV-Mid.wav"));
        EXPECT_EQ(allNames(elsewhere), std::vector<std::string> { "lock" });
        EXPECT_EQ(slurp(elsewhere / "lock"), "not the lock");
    }
}

TEST(StagedFile, OnlyAFileOrALinkGivesWayAtTheDestination)
{
    inBothKinds([](bool) {
        testsig::TempDir dir;
        const auto pipe = dir / "pipe.wav";
        const auto folder = dir / "folder.wav";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        fs::create_directories(folder / "inside");
        std::ofstream(dir / "target") << "target";
        fs::create_symlink(dir / "target", dir / "link.wav");
        std::ofstream(dir / "old.wav") << "old";

        const auto commitTo = [](const fs::path& at, juce::String& why) {
            zoltx::StagedFile staged(juce::File(juce::String(at.string())), false, why);
            if (!staged.isOpen())
                return false;
            juce::FileOutputStream(staged.path()).writeText("new", false, false, nullptr);
            return staged.commit(why);
        };
        juce::String why;
        EXPECT_FALSE(commitTo(pipe, why));
        EXPECT_EQ(why, "not a regular file (a named pipe)");
        EXPECT_FALSE(commitTo(folder, why));
        EXPECT_EQ(why, "not a regular file (a folder)");
        EXPECT_TRUE(commitTo(dir / "link.wav", why)) << why;
        EXPECT_TRUE(commitTo(dir / "old.wav", why)) << why;

        EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
        EXPECT_TRUE(fs::is_directory(folder / "inside"));
        EXPECT_EQ(fs::symlink_status(dir / "link.wav").type(), fs::file_type::regular);
        EXPECT_EQ(slurp(dir / "link.wav"), "new");
        EXPECT_EQ(slurp(dir / "target"), "target");
        EXPECT_EQ(slurp(dir / "old.wav"), "new");
        EXPECT_EQ(allNames(dir.path()), (std::vector<std::string> { "folder.wav", "link.wav", "old.wav", "pipe.wav", "target" }));
    });
}

// A process that is gone: a child that has been reaped.
pid_t goneProcess()
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    return gone;
}

// A copy as commit() leaves it when its process dies between linking and renaming: its name holds the
// process and the file's own inode number.
std::string leftCopy(const fs::path& dir, pid_t process, int n)
{
    const auto made = dir / "made";
    std::ofstream(made) << "copy";
    struct stat info {};
    ::stat(made.c_str(), &info);
    const auto name = ".zolt-" + std::to_string(process) + "-" + std::to_string(n) + "-" + std::to_string(info.st_ino);
    fs::rename(made, dir / name);
    return name;
}

TEST(StagedFile, OnlyCopiesThatGoneProcessesLeftAreRemovedByTheNextWriteIntoTheirFolder)
{
    testsig::TempDir dir;
    const pid_t gone = goneProcess();
    ASSERT_GT(gone, 0);
    const auto stale = leftCopy(dir.path(), gone, 0);
    const auto alive = leftCopy(dir.path(), ::getpid(), 1);

    // The user's own files with names like those stay, whatever their content.
    const auto wrongInode = ".zolt-" + std::to_string(gone) + "-0-12345";
    const auto linked = leftCopy(dir.path(), gone, 2);
    fs::create_hard_link(dir / linked, dir / "backup.wav");
    const auto othersFile = leftCopy(dir.path(), gone, 3);
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(::chown((dir / othersFile).c_str(), 12345, 12345), 0);
    const auto withSuffix = leftCopy(dir.path(), gone, 4);
    fs::rename(dir / withSuffix, dir / (withSuffix + ".wav"));
    const std::string userNames[] = { ".zolt-2024-my-notes.txt", ".zolt-99999-backup.wav", ".zolt-notes", ".zolt-1x-2",
                                       wrongInode, ".zolt-" + std::to_string(gone) + "-0-", "zolt-" + std::to_string(gone) + "-1-2" };
    for (const auto& name : userNames)
        std::ofstream(dir / name) << "copy";
    fs::create_directory(dir / (".zolt-" + std::to_string(gone) + "-5-6"));

    juce::String why;
    zoltx::StagedFile staged(juce::File(juce::String((dir / "new.wav").string())), false, why);
    ASSERT_TRUE(staged.isOpen()) << why;
    EXPECT_FALSE(fs::exists(dir / stale));
    for (const auto& name : userNames)
        EXPECT_EQ(slurp(dir / name), "copy") << name;
    for (const auto& name : { alive, linked, withSuffix + ".wav" })
        EXPECT_EQ(slurp(dir / name), "copy") << name;
    if (root)
        EXPECT_EQ(slurp(dir / othersFile), "copy");
    EXPECT_TRUE(fs::is_directory(dir / (".zolt-" + std::to_string(gone) + "-5-6")));

    // The window's start clears the export folder the same way.
    const auto staleToo = leftCopy(dir.path(), goneProcess(), 7);
    zoltx::clearStaleStaging(folderOf(dir));
    EXPECT_FALSE(fs::exists(dir / staleToo));
    EXPECT_EQ(slurp(dir / alive), "copy");
    EXPECT_EQ(slurp(dir / ".zolt-2024-my-notes.txt"), "copy");
}

TEST(StagedFile, SignalCleanupRemovesTheHiddenFolderFiles)
{
    testsig::TempDir dir;
    zoltx::allowUnnamedFiles(false);
    juce::String error;
    {
        zoltx::StagedFile staged(juce::File((dir / "a.wav").string()), false, error);
        ASSERT_TRUE(staged.isOpen()) << error;
        EXPECT_TRUE(fs::exists(staged.path().getFullPathName().toStdString()));
        zoltx::runSignalCleanup();
        EXPECT_EQ(allNames(dir.path()), std::vector<std::string> {});
    }
    zoltx::allowUnnamedFiles(true);
    EXPECT_EQ(allNames(dir.path()), std::vector<std::string> {});
}

// A child process that exports an MP3 through an encoder that never ends, until a signal comes.
class ExportChild {
public:
    ExportChild(const fs::path& folder, bool unnamed)
    {
        pid = ::fork();
        if (pid == 0) {
            // As the headless modes do: the test runner's own Ctrl-C handling is not the child's.
            std::signal(SIGINT, SIG_DFL);
            zoltx::allowUnnamedFiles(unnamed);
            zoltx::installSignalCleanup();
            zoltx::ExportRun run;
            juce::String error;
            run.write(testsig::sine(440, 0.5, 2.0, 44100), juce::File((folder / "ZOLT-Song-MP3-Mid").string()),
                      zoltx::MP3, "320", {}, error);
            ::_exit(3);
        }
    }
    ~ExportChild()
    {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int end(int signal)
    {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reaped = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    }
    pid_t pid = -1;

private:
    bool reaped = false;
};

TEST(StagedFile, SignalsDuringAnExportLeaveNothingInTheFolderSlow)
{
    for (const int signal : { SIGTERM, SIGINT, SIGKILL }) {
        inBothKinds([signal](bool unnamed) {
            SCOPED_TRACE(signal);
            apptest::FakeEncoders fakes;
            fakes.setMode("hang");
            testsig::TempDir dir;
            std::ofstream(dir / "ZOLT-Song-MP3-Mid.mp3") << "previous export";
            ExportChild child(dir.path(), unnamed);
            // Wait for the encoder: the staged files are all there by then.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (fakes.lastPid() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const pid_t encoder = fakes.lastPid();
            ASSERT_NE(encoder, 0) << "the encoder never started";

            EXPECT_EQ(child.end(signal), signal);
            EXPECT_EQ(slurp(dir / "ZOLT-Song-MP3-Mid.mp3"), "previous export");
            // The encoder ends with the process, by the handler or, after SIGKILL, by its parent-death signal.
            const bool stopped = apptest::processEnded(encoder, 5000);
            ::kill(-encoder, SIGKILL);
            EXPECT_TRUE(stopped) << "the encoder runs on";
            if (signal != SIGKILL) {
                // The handler removed every staged file.
                EXPECT_EQ(allNames(dir.path()), std::vector<std::string> { "ZOLT-Song-MP3-Mid.mp3" });
                return;
            }
            // After SIGKILL nothing with a name is visible; a hidden folder of the fallback goes
            // when the next run clears what gone processes left.
            for (const auto& name : allNames(dir.path()))
                EXPECT_TRUE(name == "ZOLT-Song-MP3-Mid.mp3" || (!unnamed && name == ".zolt-partial")) << name;
            zoltx::clearStaleStaging(folderOf(dir));
            EXPECT_EQ(allNames(dir.path()), std::vector<std::string> { "ZOLT-Song-MP3-Mid.mp3" });
        });
    }
}

// SIGTERM while another thread launches an encoder, before it has registered the encoder's group:
// the handler waits for the registration, and the encoder stops with the process.
TEST(StagedFile, ASignalDuringAnEncodersLaunchStopsItToo)
{
    int pidPipe[2];
    ASSERT_EQ(::pipe(pidPipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        zoltx::installSignalCleanup();
        std::atomic<bool> spawned { false };
        std::thread launcher([&] {
            const zoltx::ChildLaunch launch;
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            posix_spawnattr_setpgroup(&attr, 0);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            pid_t encoder = -1;
            char sleepName[] = "sleep", seconds[] = "600";
            char* argv[] = { sleepName, seconds, nullptr };
            if (::posix_spawnp(&encoder, "sleep", nullptr, &attr, argv, environ) != 0)
                ::_exit(3);
            (void) !::write(pidPipe[1], &encoder, sizeof encoder);
            spawned = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the signal comes here
            zoltx::registerChildGroup(encoder);
        });
        while (!spawned)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(::getpid(), SIGTERM);  // handled in this thread: the launcher holds it back
        launcher.join();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ::_exit(4);  // still here: the signal did not end the process
    }
    ::close(pidPipe[1]);
    pid_t encoder = 0;
    const bool read = ::read(pidPipe[0], &encoder, sizeof encoder) == sizeof encoder;
    ::close(pidPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(read) << "the encoder never started";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const bool stopped = apptest::processEnded(encoder, 5000);
    ::kill(-encoder, SIGKILL);
    EXPECT_TRUE(stopped) << "the encoder runs on";
}

// Once a signal's handler has begun stopping the children, a launch that comes after its wait makes no child:
// nothing would stop it.
TEST(StagedFile, NoEncoderStartsOnceTheChildrenAreBeingStopped)
{
    testsig::TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        zoltx::stopChildrenForSignal();
        juce::String error;
        const auto marker = (dir / "started").string();
        const bool ran = zoltx::runTool(juce::File("/usr/bin/touch"), { juce::String(marker) }, 30, error);
        ::_exit(ran ? 4 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(dir / "started"));
}

}  // namespace
