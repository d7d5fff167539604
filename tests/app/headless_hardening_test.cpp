// The headless modes against what real life feeds them: invalid samples, files too large for memory,
// Ctrl-C during a write, icon writes that fail, and the process's own name.
#include "app_test_support.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the ZOLT program as a child process against damaged, oversized or unusual inputs and
// outputs, then compares its exit code and messages with exact expected values. The tests built on
// the fixture get a folder with a good mix.wav; each test adds its own files and obstacles before
// it starts a child, because the child reads the folder as it stands. Short runs go through a call
// that returns code and text together, while runs that may hang, need limits or get signals are
// started by pid and waited for. Afterwards the tests look at the disk itself, by content, file
// type and number of entries, to see that nothing was replaced or left behind.
std::string slurp(const fs::path& path)
{
    // Binary mode keeps the bytes as they are, which the comparisons of whole WAV files need. A
    // file that cannot be opened yields an empty string and no error, so callers compare with
    // known content.
    std::ifstream in(path, std::ios::binary);
    // Reading to the end of the stream, without asking for a size first, also works for the /proc
    // files read further down, which report a size of 0.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using headless::kNoDisplay;

class HeadlessHardening : public headless::MixFolderTest {
protected:
    // Looks at the top level of the test folder only, where a master lands when no output folder
    // is given. Tests that name an output folder count its entries or read its files instead.
    bool anyMasterWritten() const
    {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("ZOLT-", 0) == 0)
                return true;
        return false;
    }
};

// Each mode must refuse with the same single line, so the expected text is built once, from the
// number of bad samples planted here.
TEST_F(HeadlessHardening, InvalidSamplesAreRefusedByEveryModeThatMastersOrMeasuresThem)
{
    // A float file from a broken plug-in: one infinite sample and a NaN every 1000 samples.
    auto broken = testsig::music(1.0, 44100, 2);
    // Samples are interleaved, so index 7 of a stereo buffer is frame 3, second channel (3 * 2 +
    // 1).
    broken.samples[7] = std::numeric_limits<double>::infinity();
    // Starts at 1 for the infinite sample, whose index 7 the loop never reaches. One second of
    // stereo at 44100 Hz is 88200 samples, so NaNs go to 1000, 2000, up to 88000: 88 of them, and
    // the message must say 89.
    size_t invalid = 1;
    for (size_t i = 1000; i < broken.samples.size(); i += 1000, ++invalid)
        broken.samples[i] = std::numeric_limits<double>::quiet_NaN();
    // The file has to hold floats, since integer samples can express neither NaN nor infinity.
    headless::writeWav(dir / "broken.wav", broken, 32);
    const std::string refused =
        "error: " + path("broken.wav") + " holds " + std::to_string(invalid) + " invalid samples (NaN or infinite)";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Where a mode takes several files, the good mix.wav is among them, so the error must name the
    // bad file and not simply the first one.
    const Case cases[] = {
        {{"--master", path("broken.wav"), "studio", "Mid"}, 1},
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("broken.wav")}, 1},
        {{"--meters", path("broken.wav"), "studio", "Mid"}, 1},
        {{"--check", path("mix.wav"), path("broken.wav")}, 1},
        {{"--exporttime", path("broken.wav"), "studio"}, 1},
        {{"--abtest", path("broken.wav"), "studio"}, 1},
        {{"--aptime", path("broken.wav"), "studio"}, 1},
        {{"--reflib", path("mix.wav"), "studio", path("broken.wav")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto result = apptest::runZolt(c.args, kNoDisplay);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Comparing the whole output, newline included, also rules out progress lines before the
        // error and a second message after it.
        EXPECT_EQ(result.output, refused + "\n");
    }
    EXPECT_FALSE(anyMasterWritten());

    // The Master Check reports on such a master: its gates fail.
    const auto check = apptest::runZolt({"--check", path("broken.wav")}, kNoDisplay);
    // As the only file, the broken one is the master under check, and its bad samples are a
    // finding to report: code 3 for a failed gate. As the source in the table above, the same file
    // gives a refusal with code 1.
    EXPECT_EQ(check.exitCode, 3);
    EXPECT_EQ(headless::firstLine(check.output), "ZOLT Master Check: overall FAIL");
}

TEST_F(HeadlessHardening, ProductionModesExitWithTheirCodes)
{
    auto broken = testsig::music(0.5, 44100, 2);
    broken.samples[11] = std::numeric_limits<double>::quiet_NaN();
    headless::writeWav(dir / "broken.wav", broken, 32);
    headless::writeWav(dir / "silence.wav", testsig::silence(1.0, 44100, 2));
    std::ofstream(dir / "text.wav") << "this is not audio";
    // A regular file used where a folder is expected: once as the output folder of a master, once
    // as the parent of icon.png. Both writes have to fail.
    std::ofstream(dir / "not-a-folder") << "a file";
    // Nothing ever opens this pipe for writing, so a program that simply opened it for reading
    // would block forever. That is why the loop below has a deadline.
    ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);

    // 2: usage; 1: the mode did not do its job; --check keeps its own codes.
    struct Case {
        const char* situation;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {"usage", {"--album", "studio", "Mid", "none", path("mix.wav")}, 2},
        {"usage", {"--master", path("mix.wav"), "studio"}, 2},
        {"usage", {"--meters", path("mix.wav"), "studio"}, 2},
        {"usage", {"--check"}, 2},
        {"usage", {"--exporttime", path("mix.wav")}, 2},
        {"unreadable", {"--album", "studio", "Mid", "none", path("mix.wav"), path("text.wav")}, 1},
        {"unreadable", {"--master", path("text.wav"), "studio", "Mid"}, 1},
        {"unreadable", {"--meters", path("nothere.wav"), "studio", "Mid"}, 1},
        {"unreadable", {"--check", path("text.wav")}, 1},
        {"unreadable", {"--exporttime", path("text.wav"), "studio"}, 1},
        {"invalid samples", {"--album", "studio", "Mid", "none", path("broken.wav"), path("mix.wav")}, 1},
        {"invalid samples", {"--master", path("broken.wav"), "studio", "Mid"}, 1},
        {"invalid samples", {"--meters", path("broken.wav"), "studio", "Mid"}, 1},
        {"invalid samples", {"--check", path("silence.wav"), path("broken.wav")}, 1},
        {"invalid samples", {"--exporttime", path("broken.wav"), "studio"}, 1},
        {"fifo", {"--album", "studio", "Mid", "none", path("mix.wav"), path("pipe.wav")}, 1},
        {"fifo", {"--master", path("pipe.wav"), "studio", "Mid"}, 1},
        {"fifo", {"--meters", path("pipe.wav"), "studio", "Mid"}, 1},
        {"fifo", {"--check", path("pipe.wav")}, 1},
        {"fifo", {"--check", path("silence.wav"), path("pipe.wav")}, 1},  // the source named cannot be read
        {"fifo", {"--exporttime", path("pipe.wav"), "studio"}, 1},
        {"failed write", {"--master", path("mix.wav"), "studio", "Mid", path("not-a-folder")}, 1},
        {"failed write", {"--icon", path("not-a-folder/icon.png")}, 1},
        {"unknown preset", {"--album", "Studio", "Mid", "none", path("mix.wav"), path("mix.wav")}, 2},
        {"unknown preset", {"--master", path("mix.wav"), "bogus", "Mid"}, 2},
        {"unknown preset", {"--meters", path("mix.wav"), "", "Mid"}, 2},
        {"unknown preset", {"--exporttime", path("mix.wav"), "radio_mix"}, 2},
        {"unknown preset", {"--abtest", path("mix.wav"), "bogus"}, 2},
        {"unknown preset", {"--aptime", path("mix.wav"), "bogus"}, 2},
        {"unknown preset", {"--reflib", path("mix.wav"), "bogus", path("mix.wav")}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.situation) + ": " + c.args[0]);
        // A mode that hangs fails here, by a timeout of its own.
        const auto out = dir / "out.txt";
        // Started by pid, not through runZolt as in the other tables, so that this test can give
        // up on a child that does not end.
        const pid_t pid = apptest::startZolt(c.args, kNoDisplay, out.string());
        apptest::RunningProcess running(pid);
        int status = 0;
        pid_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended and
        // been reaped. The loop asks every 10 ms for up to 120 s.
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done != pid) {
            ADD_FAILURE() << "still running after 120 s";
            continue;
        }
        // Reached only after waitpid has reaped the child. From then on the system may give the
        // same pid to another process, so the guard must let go of it. On a timeout the guard
        // still holds the pid when it leaves its scope.
        running.forget();
        // The exit status means something only for a normal exit, so a child ended by a signal
        // fails here whatever the next line compares.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << slurp(out);
    }
    EXPECT_FALSE(anyMasterWritten());
}

// A socket bound at `path`; it stays in the file system after the descriptor is closed.
bool makeSocketAt(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    // The path must fit with its terminating zero, which is why the comparison is >= and the copy
    // below takes size() + 1 bytes. On Linux sun_path has 108 bytes, so 107 characters is the
    // longest path accepted.
    if (fd < 0 || text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // It is bind() that creates the entry in the file system. It fails if the name is already
    // taken, so a true result also shows that the name was free.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

fs::file_type typeOf(const fs::path& path)
{
    // symlink_status does not follow links: a link is reported as a link, whatever it points to.
    // With status() a link to a regular file would look the same as a file that had replaced it.
    return fs::symlink_status(path).type();
}

// Each row pairs one odd argument or output with the exact message it must give: code 2 for words
// the command line does not know, code 1 for files that cannot be read, mastered or written.
TEST_F(HeadlessHardening, OddArgumentsAndOutputsFailLoudlyAndReplaceNothing)
{
    // The two short files, 0.05 s and 0.3 s, lie below the 0.4 s that a loudness measurement
    // needs. The 20 s of silence is long enough but has no level, and the empty file has no frames
    // at all, which gets a message of its own.
    headless::writeWav(dir / "blip.wav", testsig::music(0.05, 44100, 2));
    auto cut = testsig::music(0.3, 44100, 2);
    testsig::gainDb(cut, -8);
    headless::writeWav(dir / "cut.wav", cut);
    headless::writeWav(dir / "silence.wav", testsig::silence(20.0, 44100, 2));
    headless::writeWav(dir / "empty.wav", testsig::silence(0.0, 44100, 2));
    // What stands at the output names: a pipe, a socket, a folder.
    const auto odd = dir / "odd";
    fs::create_directories(odd);
    const auto pipeMaster = odd / "ZOLT-mix-WAV-Mid.wav";
    // The names follow the pattern ZOLT-, input stem, -WAV-, tier, and must match what the runs
    // below would write. Those runs type "high" and "SMART" and still meet High and Smart, so tier
    // words are taken in any case, while the preset "Studio" is refused.
    const auto socketMaster = odd / "ZOLT-mix-WAV-High.wav";
    const auto folderMaster = odd / "ZOLT-mix-WAV-Smart.wav";
    const auto pipeIcon = odd / "pipe.png";
    const auto socketIcon = odd / "icon.sock";
    ASSERT_EQ(::mkfifo(pipeMaster.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(pipeIcon.c_str(), 0600), 0);
    ASSERT_TRUE(makeSocketAt(socketMaster));
    ASSERT_TRUE(makeSocketAt(socketIcon));
    fs::create_directories(folderMaster);

    const std::string usage = "usage: --check <master.wav> [source.wav] [ceilingDbtp]";
    const auto ceiling = [&](const std::string& typed) {
        return "error: the ceiling must be a finite number of dBTP, not " + typed + "\n" + usage + "\n";
    };
    const auto unmeasurable = [&](const std::string& name) {
        return "error: " + path(name) + ": cannot master audio without measurable loudness (silent, or shorter than 0.4 s)\n";
    };
    const std::string tiers = " (Low|Mid|High|Smart)\n";
    const std::string presets = " (studio|streaming|club|trapsoul)\n";
    const std::string features = " (none|aud|mb|listen, combined as aud+mb)\n";
    // Far beyond the largest double, about 1.8e308, so it reads as a number but not as a finite
    // one. The error has to repeat all 50000 digits.
    const auto longNumber = std::string(50000, '9');
    // The same music as mix.wav, 160 dB louder, as float samples.
    auto mix = testsig::music(2.0, 44100, 2);
    // A gain of 152 dB is a factor of 10^7.6, about 40 million. Float samples can hold that, where
    // 24-bit integers would clip to full scale and leave an ordinary loud track.
    testsig::gainDb(mix, -8 + 160);
    headless::writeWav(dir / "loud.wav", mix, 32);
    // A name that is not UTF-8 (Latin-1 "cafe" with an acute accent).
    fs::copy_file(dir / "mix.wav", dir / "caf\xe9.wav");
    // Kept apart from the folder of obstacles, whose entries are counted at the end.
    const auto latinOut = dir / "latin";
    fs::create_directories(latinOut);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    // One ceiling begins with the Unicode minus sign (U+2212), not the ASCII hyphen. Its literal
    // is split before the "1" because a hex escape takes every hex digit that follows it. The last
    // --check row with a ceiling leaves the source empty, and the complaint is still about the
    // ceiling.
    const Case cases[] = {
        // something other than a file at the output name
        {{"--icon", pipeIcon.string()}, 1, "failed to write " + pipeIcon.string() + ": not a regular file (a named pipe)\n"},
        {{"--icon", socketIcon.string()}, 1, "failed to write " + socketIcon.string() + ": not a regular file (a socket)\n"},
        {{"--master", path("mix.wav"), "studio", "Mid", odd.string()}, 1,
         "error: cannot write " + pipeMaster.string() + ": not a regular file (a named pipe)\n"},
        {{"--master", path("mix.wav"), "studio", "high", odd.string()}, 1,
         "error: cannot write " + socketMaster.string() + ": not a regular file (a socket)\n"},
        {{"--master", path("mix.wav"), "studio", "SMART", odd.string()}, 1,
         "error: cannot write " + folderMaster.string() + ": not a regular file (a folder)\n"},
        // tier words that are none
        {{"--master", path("mix.wav"), "studio", "Medium"}, 2, "error: unknown tier: Medium" + tiers},
        {{"--album", "studio", "loud", "none", path("mix.wav"), path("mix.wav")}, 2, "error: unknown tier: loud" + tiers},
        {{"--meters", path("mix.wav"), "studio", ""}, 2, "error: unknown tier: " + tiers},
        // ceilings that are not a whole finite number
        {{"--check", path("mix.wav"), path("mix.wav"), "abc"}, 2, ceiling("abc")},
        {{"--check", path("mix.wav"), path("mix.wav"), "minus1"}, 2, ceiling("minus1")},
        {{"--check", path("mix.wav"), path("mix.wav"), "-1,5"}, 2, ceiling("-1,5")},
        {{"--check", path("mix.wav"), path("mix.wav"), ""}, 2, ceiling("")},
        {{"--check", path("mix.wav"), path("mix.wav"), "\xe2\x88\x92" "1"}, 2, ceiling("\xe2\x88\x92" "1")},
        {{"--check", path("mix.wav"), "", longNumber}, 2, ceiling(longNumber)},
        // a source named that cannot be read
        {{"--check", path("mix.wav"), path("typo.wav"), "-1"}, 1,
         "error: cannot read source " + path("typo.wav") + ": no such file\n"},
        {{"--check", path("mix.wav"), dir.path().string()}, 1,
         "error: cannot read source " + dir.path().string() + ": not a regular file\n"},
        // presets and album features that are none
        {{"--master", path("mix.wav"), "Studio", "Mid"}, 2, "error: unknown preset: Studio" + presets},
        {{"--meters", path("mix.wav"), "loud", "Mid"}, 2, "error: unknown preset: loud" + presets},
        {{"--album", "bogus", "Mid", "none", path("mix.wav"), path("mix.wav")}, 2, "error: unknown preset: bogus" + presets},
        {{"--abtest", path("mix.wav"), "studio "}, 2, "error: unknown preset: studio " + presets},
        {{"--album", "studio", "Mid", "loud", path("mix.wav"), path("mix.wav")}, 2,
         "error: unknown album feature: loud" + features},
        {{"--album", "studio", "Mid", "aud+audio", path("mix.wav"), path("mix.wav")}, 2,
         "error: unknown album feature: audio" + features},
        {{"--album", "studio", "Mid", "", path("mix.wav"), path("mix.wav")}, 2, "error: unknown album feature: " + features},
        // tracks that cannot be brought to a finite loudness together
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("loud.wav")}, 1,
         "error: cannot master the album: no finite loudness for " + path("loud.wav") + "\n"},
        // audio without measurable loudness
        {{"--master", path("blip.wav"), "studio", "Mid"}, 1, unmeasurable("blip.wav")},
        {{"--master", path("cut.wav"), "studio", "Low"}, 1, unmeasurable("cut.wav")},
        {{"--master", path("silence.wav"), "studio", "Smart"}, 1, unmeasurable("silence.wav")},
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("silence.wav")}, 1, unmeasurable("silence.wav")},
        {{"--check", path("empty.wav")}, 1, "error: " + path("empty.wav") + " holds no audio\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // Most rows share their first argument with others, so the trace shows the whole command
        // line.
        SCOPED_TRACE(joined);
        const auto result = apptest::runZolt(c.args, kNoDisplay);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
    }
    // Everything stands as it stood, and no master was written.
    EXPECT_EQ(typeOf(pipeMaster), fs::file_type::fifo);
    EXPECT_EQ(typeOf(pipeIcon), fs::file_type::fifo);
    EXPECT_EQ(typeOf(socketMaster), fs::file_type::socket);
    EXPECT_EQ(typeOf(socketIcon), fs::file_type::socket);
    EXPECT_EQ(typeOf(folderMaster), fs::file_type::directory);
    EXPECT_FALSE(anyMasterWritten());
    // Two pipes, two sockets and one folder. A sixth entry would be a file left over from a
    // refused write.
    EXPECT_EQ(std::distance(fs::directory_iterator(odd), fs::directory_iterator()), 5);

    // A name that is not UTF-8 is read, and its master's name keeps its bytes: "caf\xe9.wav" (Latin-1) and
    // "café.wav" (UTF-8, other music) read alike and get a master each. Both are shown as "café".
    headless::writeWav(dir / "caf\xc3\xa9.wav", testsig::music(2.0, 44100, 2, 3));
    for (const char* name : {"caf\xe9.wav", "caf\xc3\xa9.wav"}) {
        const auto latin = apptest::runZolt({"--master", path(name), "studio", "Mid", latinOut.string()}, kNoDisplay);
        EXPECT_EQ(latin.exitCode, 0) << latin.output;
        // Both runs print the same UTF-8 path, so for the Latin-1 input the printed path is not
        // the one on disk. The folder has to be listed to see which files were really written.
        EXPECT_EQ(headless::lines(latin.output).back(),
                  "  wrote        : " + (latinOut / "ZOLT-caf\xc3\xa9-WAV-Mid.wav").string());
    }
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(latinOut))
        written.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared. Byte 0xc3
    // comes before 0xe9, which puts the UTF-8 name first.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string> {"ZOLT-caf\xc3\xa9-WAV-Mid.wav", "ZOLT-caf\xe9-WAV-Mid.wav"}));
    const auto bytesOf = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_GT(bytesOf(latinOut / "ZOLT-caf\xe9-WAV-Mid.wav").size(), 1000u);
    // The two inputs hold different music, so equal masters would mean that both runs had read the
    // same file.
    EXPECT_NE(bytesOf(latinOut / "ZOLT-caf\xe9-WAV-Mid.wav"), bytesOf(latinOut / "ZOLT-caf\xc3\xa9-WAV-Mid.wav"));

    // A master too short to measure is still checked: its loudness gate warns.
    const auto shortCheck = apptest::runZolt({"--check", path("cut.wav")}, kNoDisplay);
    // A warning leaves the exit code at 0, whereas a failed gate gives 3.
    EXPECT_EQ(shortCheck.exitCode, 0) << shortCheck.output;
    EXPECT_EQ(headless::firstLine(shortCheck.output), "ZOLT Master Check: overall WARN");
    EXPECT_NE(shortCheck.output.find("  [WARN] loudness  -  Loudness could not be measured"), std::string::npos)
        << shortCheck.output;
}

TEST_F(HeadlessHardening, AnOverLongNameIsShortenedAsTheWindowsExportsAre)
{
    // A stem of 240 bytes (two-byte letters at its end): with "ZOLT-", "-WAV-Smart" and ".wav" it would not fit.
    const std::string stem = std::string(236, 'a') + "\xc3\xa9\xc3\xa9";
    // The input's own name, 244 bytes, fits the usual limit of 255. The full master name would
    // need 5 + 240 + 10 + 4 = 259 bytes, so the program has to shorten it.
    headless::writeWav(dir / (stem + ".wav"), testsig::music(1.0, 44100, 2));
    const auto result = apptest::runZolt({"--master", path(stem + ".wav"), "studio", "smart"}, kNoDisplay);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string wrote = "  wrote        : ";
    const auto last = headless::lines(result.output).back();
    // rfind with position 0 tests for a prefix. It is an ASSERT because the path is cut out of
    // this line by the prefix's length, and any other line would give a meaningless path.
    ASSERT_EQ(last.rfind(wrote, 0), 0u) << last;
    const fs::path written(last.substr(wrote.size()));
    EXPECT_EQ(written.parent_path(), dir.path());
    const auto name = written.filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.rfind("ZOLT-aaaa", 0), 0u) << name;
    // These 14 bytes are the tier and extension. They must survive whole, so the shortening has to
    // come out of the stem.
    EXPECT_EQ(name.substr(name.size() - 14), "-WAV-Smart.wav");
    EXPECT_TRUE(juce::String::fromUTF8(name.c_str()).toStdString() == name);  // cut on a character boundary
    EXPECT_TRUE(headless::readWav(written).ok);
}

TEST_F(HeadlessHardening, AMasterNeverStandsWhereItsInputIsAndCutNamesStayDistinct)
{
    const auto out = dir / "out";
    fs::create_directories(out);
    // Taken before any run, as the reference for every later comparison. Each input in this test
    // is a link to mix.wav or a copy of it, so this one string serves them all.
    const auto mix = slurp(dir / "mix.wav");
    // The output name holds the input under another name (a hard link), or the input is a link to the file
    // at the output name: refused, nothing written, the input as it was.
    fs::create_hard_link(dir / "mix.wav", out / "ZOLT-mix-WAV-Mid.wav");
    fs::copy_file(dir / "mix.wav", out / "ZOLT-alias-WAV-High.wav");
    // The stem comes from the link's own name, alias, so tier High leads to the very file the link
    // points to. The two paths differ as text, as they do for the hard link, so comparing names
    // would not reveal that they are one file.
    fs::create_symlink(out / "ZOLT-alias-WAV-High.wav", dir / "alias.wav");
    struct Refusal {
        std::vector<std::string> args;
        fs::path output;
    };
    const Refusal refusals[] = {
        {{"--master", path("mix.wav"), "studio", "Mid", out.string()}, out / "ZOLT-mix-WAV-Mid.wav"},
        {{"--master", path("alias.wav"), "studio", "High", out.string()}, out / "ZOLT-alias-WAV-High.wav"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.args[1]);
        const auto result = apptest::runZolt(r.args, kNoDisplay);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "error: cannot write " + r.output.string() + ": it is the input\n");
        EXPECT_EQ(slurp(r.output), mix);
    }
    EXPECT_EQ(slurp(dir / "mix.wav"), mix);
    // Just the hard link and the copy made above: the refused runs added no entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

    // A name that, cut to fit without a mark, was its own master's; and two names that share all of what
    // fits. Each gets a master of its own, and every input stays as it was.
    std::string repeated;
    for (int i = 0; i < 100; ++i)
        repeated += "ZOLT-";
    // The repetition makes this name reproduce itself. Putting "ZOLT-" before its first 213 bytes
    // gives back its first 218, and "-WAV-Mid" completes the same stem. A stem cut at 213 bytes
    // with nothing added would therefore aim the master at its own input.
    const std::string self = repeated.substr(0, 218) + "-WAV-Mid";
    // The two stems made from this differ only in their 231st and last byte, so a plain cut would
    // give both the same master name.
    const std::string shared(230, 's');
    const std::string stems[] = {self, shared + "1", shared + "2"};
    std::set<std::string> written;
    for (const auto& stem : stems) {
        fs::copy_file(dir / "mix.wav", out / (stem + ".wav"));
        const auto result = apptest::runZolt({"--master", (out / (stem + ".wav")).string(), "studio", "Mid"}, kNoDisplay);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string wrote = "  wrote        : ";
        const auto last = headless::lines(result.output).back();
        ASSERT_EQ(last.rfind(wrote, 0), 0u) << last;
        const fs::path master(last.substr(wrote.size()));
        EXPECT_NE(master, out / (stem + ".wav"));
        EXPECT_LE(master.filename().string().size(), 255u);
        EXPECT_TRUE(headless::readWav(master).ok);
        // A set drops duplicates, so a size equal to the number of stems proves that no two runs
        // reported the same path.
        written.insert(master.string());
    }
    EXPECT_EQ(written.size(), std::size(stems));
    for (const auto& stem : stems)
        EXPECT_EQ(slurp(out / (stem + ".wav")), mix) << stem;
}

// Writing through the link would leave it in place and overwrite the target. The checks look at
// both ends: a regular, readable file at the output name, and "keep" in the target.
TEST_F(HeadlessHardening, ASymbolicLinkAtTheOutputNameIsReplacedAsALinkItsTargetKept)
{
    const auto out = dir / "out";
    fs::create_directories(out);
    std::ofstream(dir / "target") << "keep";
    fs::create_symlink(dir / "target", out / "ZOLT-mix-WAV-Mid.wav");
    fs::create_symlink(dir / "target", out / "icon.png");

    const auto master = apptest::runZolt({"--master", path("mix.wav"), "studio", "Mid", out.string()}, kNoDisplay);
    EXPECT_EQ(master.exitCode, 0) << master.output;
    const auto icon = apptest::runZolt({"--icon", (out / "icon.png").string()}, kNoDisplay);
    EXPECT_EQ(icon.exitCode, 0) << icon.output;

    EXPECT_EQ(typeOf(out / "ZOLT-mix-WAV-Mid.wav"), fs::file_type::regular);
    EXPECT_TRUE(headless::readWav(out / "ZOLT-mix-WAV-Mid.wav").ok);
    EXPECT_EQ(typeOf(out / "icon.png"), fs::file_type::regular);
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(juce::File((out / "icon.png").string())).isValid());
    EXPECT_EQ(slurp(dir / "target"), "keep");
}

TEST_F(HeadlessHardening, WantOfMemoryEndsWithTheFileNamed)
{
    // The type is given before the shift because 4 << 30 does not fit an int. The result,
    // 4294967296 bytes, is just 256 more than the data the header claims, so the child cannot hold
    // the raw data beside its own code and heap.
    constexpr rlim_t kAddressSpace = rlim_t {4} << 30;
    // 16-bit stereo whose header claims 0xffffff00 bytes of data: once as a small file that lies, once as
    // a (sparse) file that really is that large.
    const auto header = [](const fs::path& target) {
        const auto le = [](std::string& out, uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        constexpr uint32_t kDataBytes = 0xffffff00u;
        std::string h = "RIFF";
        // Still fits 32 bits: 0xffffff00 + 36 is 0xffffff24.
        le(h, kDataBytes + 36, 4);
        h += "WAVEfmt ";
        // In file order: format chunk size 16, PCM, 2 channels, 44100 Hz, 176400 bytes a second
        // (44100 * 4), 4 bytes a frame, 16 bits. The second number of each pair is the field's
        // width in bytes.
        for (const auto& [v, bytes] : {std::pair {16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {176400u, 4}, {4u, 2}, {16u, 2}})
            le(h, v, bytes);
        h += "data";
        le(h, kDataBytes, 4);
        h.append(4000, '\x01');
        std::ofstream(target, std::ios::binary) << h;
    };
    header(dir / "lying.wav");
    header(dir / "large.wav");
    // 44 is the size of the header written above, so this file's length agrees with its claim. The
    // added part reads as zeros.
    fs::resize_file(dir / "large.wav", 0xffffff00u + 44);

    const auto run = [&](const std::vector<std::string>& args) {
        const auto out = dir / "out.txt";
        // The child must have ended before its output is read, or the text could be incomplete.
        // The memory limit is passed to the child, not set on the test process.
        const int code = apptest::waitFor(apptest::startZolt(args, kNoDisplay, out.string(), kAddressSpace));
        return std::pair {code, slurp(out)};
    };
    const std::string tooLarge = "error: not enough memory for " + path("large.wav") + "\n";
    for (const auto& args : std::vector<std::vector<std::string>> {
             {"--master", path("large.wav"), "studio", "Mid"},
             {"--meters", path("large.wav"), "studio", "Mid"},
             {"--check", path("large.wav")},
             {"--album", "studio", "Mid", "none", path("mix.wav"), path("large.wav")},
         }) {
        SCOPED_TRACE(args[0]);
        const auto [code, output] = run(args);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(output, tooLarge);
    }
    EXPECT_FALSE(anyMasterWritten());

    // Memory follows what the file holds, not what its header claims.
    const auto [code, output] = run({"--check", path("lying.wav")});
    EXPECT_EQ(code, 3) << output;
    // The 4000 bytes of data are 1000 frames of 4 bytes, 0.02 s at 44100 Hz. The header's
    // 4294967040 bytes are 1073741760 frames, or 24347.89 s.
    EXPECT_EQ(headless::lines(output).at(1),
              "  [FAIL] length  -  " + path("lying.wav") + " is shorter than its header says: read 0.02 s of 24347.89 s");
}

// Every thread's stack set larger than the address space holds: no thread can start, and each mode that needs one
// names the files it was working on, as it does for want of memory.
TEST_F(HeadlessHardening, WantOfMemoryForAThreadEndsWithTheFileNamed)
{
    constexpr rlim_t kGiB = rlim_t {1} << 30;
    // glibc takes a new thread's default stack size from the stack limit, so each thread asks for
    // 16 GiB inside a 4 GiB address space. The creation fails with EAGAIN, whose text ends the
    // expected message.
    const std::vector<std::string> limits = {"--stack=" + std::to_string(16 * kGiB), "--as=" + std::to_string(4 * kGiB)};
    auto quieter = testsig::music(2.0, 44100, 2, 11);
    testsig::gainDb(quieter, -14);
    headless::writeWav(dir / "two.wav", quieter);
    const auto line = [](const std::string& files) {
        return "error: cannot start a worker thread for " + files + ": Resource temporarily unavailable\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"--master", path("mix.wav"), "studio", "Mid"}, line(path("mix.wav"))},
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("two.wav")}, line(path("mix.wav") + ", " + path("two.wav"))},
        {{"--album", "studio", "Mid", "listen", path("mix.wav"), path("two.wav")}, line(path("mix.wav") + ", " + path("two.wav"))},
    };
    for (const auto& c : cases) {
        // Index 3 is the tier for --master and the feature word for --album, which tells the two
        // album rows apart.
        SCOPED_TRACE(c.args[0] + " " + c.args[3]);
        const auto result = apptest::runZoltWithLimits(c.args, limits, kNoDisplay);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, "");
    }
    EXPECT_FALSE(anyMasterWritten());
}

// The file of `pid` that is written unnamed into `folder` ("<folder>/#<inode> (deleted)"), or empty.
std::string stagedFileOf(pid_t pid, const fs::path& folder)
{
    // The error code keeps a child that has already ended from throwing here: the iterator is then
    // at its end at once and the result is empty.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(fd.path(), ec).string();
        // The kernel reports the resolved path, so the folder must be given without symbolic links
        // for the prefix to match. A descriptor closed between listing and reading sets the error
        // and is passed over.
        if (!ec && target.rfind(folder.string() + "/#", 0) == 0)
            return target;
    }
    return {};
}

TEST_F(HeadlessHardening, InterruptedOrKilledDuringTheWriteLeavesNothingSlow)
{
    // Long enough that its write lasts a while.
    auto music = testsig::music(40.0, 44100, 2);
    testsig::gainDb(music, -8);
    headless::writeWav(dir / "long.wav", music);
    // SIGINT can be caught and cleaned up after, SIGKILL cannot. Passing both shows that the clean
    // state does not depend on a handler.
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        const auto out = dir / ("out" + std::to_string(signal));
        fs::create_directories(out);
        const auto destination = out / "ZOLT-long-WAV-Mid.wav";
        std::ofstream(destination) << "old master";
        const pid_t pid = apptest::startZolt({"--master", path("long.wav"), "studio", "Mid", out.string()},
                                             kNoDisplay, path("log.txt"));

        // Stop it while its file is being written, unnamed, then signal it.
        std::string staged;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (staged.empty() && std::chrono::steady_clock::now() < end) {
            // The child is frozen as soon as the unnamed file shows up, so the write cannot finish
            // between this check and the signal below. If no such file appears within 120 s, the
            // ASSERT fails and shows the log.
            staged = stagedFileOf(pid, out);
            if (!staged.empty())
                kill(pid, SIGSTOP);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(staged.empty()) << slurp(dir / "log.txt");
        // While the child is stopped, SIGINT only becomes pending and takes effect once SIGCONT
        // lets it run again. SIGKILL ends even a stopped process. The expected codes are 130 and
        // 137.
        kill(pid, signal);
        kill(pid, SIGCONT);
        EXPECT_EQ(apptest::waitFor(pid), 128 + signal);

        // Nothing but the old master, with its old content.
        EXPECT_EQ(slurp(destination), "old master");
        // An unnamed file has no directory entry and vanishes with its last descriptor, so the old
        // master must be the only entry.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
}

TEST_F(HeadlessHardening, IconNeverLosesTheOldFileNorReplacesAFolder)
{
    // The name that --icon without a path uses in its working directory, which the run below sets
    // to this folder.
    const auto icon = dir / "Icon.png";
    std::ofstream(icon) << "old icon";

    // A file size limit makes the write fail part-way, as a full disk would.
    const auto failed = apptest::runZoltWithFileSizeLimit({"--icon"}, 16 * 1024, kNoDisplay, dir.path().string());
    // Going over a file size limit raises SIGXFSZ, which by default kills the process. Code 1 and
    // the "File too large" text show that the write failed with an error and was reported.
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.output, "failed to write " + icon.string() + ": File too large\n");
    EXPECT_EQ(slurp(icon), "old icon");

    // A folder of that name stays a folder, with what it holds.
    const auto folder = dir / "icons";
    fs::create_directories(folder);
    std::ofstream(folder / "keep.txt") << "keep";
    const auto onFolder = apptest::runZolt({"--icon", folder.string()}, kNoDisplay);
    EXPECT_EQ(onFolder.exitCode, 1);
    EXPECT_EQ(onFolder.output, "failed to write " + folder.string() + ": not a regular file (a folder)\n");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(slurp(folder / "keep.txt"), "keep");
    // JUCE's TemporaryFile puts "_temp" into the names it makes, so such a name here would be a
    // leftover of one of the two failed writes.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();
}

TEST(HeadlessProcess, KeepsItsOwnNameAfterTheAllocatorRestart)
{
    testsig::TempDir dir;
    // Without the test runner's allocator setting, so that the restart happens.
    auto unset = kNoDisplay;
    // The names in this list are removed from the child's environment. The display variables stay
    // in it, as in the other runs.
    unset.push_back("GLIBC_TUNABLES");
    const pid_t pid = apptest::startZolt({"--audiophile"}, unset, (dir / "out.txt").string());
    // Wait until the restart, if there is one, has happened: the setting is in its environment then.
    const auto environ = "/proc/" + std::to_string(pid) + "/environ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string name;
    while (std::chrono::steady_clock::now() < end && !apptest::processEnded(pid, 0)) {
        // /proc shows the environment handed over at the last exec, so the setting becomes visible
        // only once the program has executed itself again. The name must be read after that,
        // because exec resets it from the path it is given.
        if (slurp(environ).find("glibc.malloc.hugetlb") != std::string::npos) {
            name = slurp("/proc/" + std::to_string(pid) + "/comm");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(apptest::waitFor(pid), 0);
    // The kernel ends the name with a newline. If the restart never shows, the name is still empty
    // and this fails as well.
    EXPECT_EQ(name, "ZOLT\n");
}

}  // namespace
