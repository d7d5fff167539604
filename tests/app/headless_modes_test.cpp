// The headless modes end to end: the ZOLT executable started without a display.
#include "app/HeadlessModes.h"
#include "app/HeadlessSupport.h"
#include "app_test_support.h"
#include "controller/Encoders.h"
#include "controller/ProcessRunner.h"
#include "headless_fixtures.h"
#include "limiters.h"
#include "loudness.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>


namespace {

namespace fs = std::filesystem;

// Starts the executable with the two display variables named for removal, so a mode that tried to
// open a window could not do so. An empty working directory leaves the default of runZolt in
// force.
apptest::ProcessResult runHeadless(const std::vector<std::string>& args, const std::string& workingDir = {})
{
    return apptest::runZolt(args, {"DISPLAY", "WAYLAND_DISPLAY"}, workingDir);
}

// Number after `key` in the text, NaN when the key is missing.
double numberAfter(const std::string& text, const std::string& key)
{
    // Takes the first occurrence, so a key has to be specific enough to skip earlier text. strtod
    // passes over leading blanks and stops at the first character that is not part of a number:
    // with the key " -> ", "-19.80 -> -11.02  (target" gives -11.02. The NaN for an absent key
    // makes the EXPECT_NEAR, EXPECT_GT and EXPECT_EQ checks on it fail rather than pass by
    // accident.
    const auto at = text.find(key);
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The test framework builds a new fixture object for each test, so a file that one test writes is
// not there for the next.
class HeadlessModes : public testing::Test {
protected:
    // Provides the three inputs the tests share: three seconds of stereo music lowered by 8 dB,
    // one second of silence, and a file whose name promises audio but whose content is text.
    void SetUp() override
    {
        auto music = testsig::music(3.0, 44100, 2);
        testsig::gainDb(music, -8);
        headless::writeWav(dir / "mix.wav", music);
        headless::writeWav(dir / "silence.wav", testsig::silence(1.0, 44100, 2));
        // The format has to be judged by content: the extension says WAV, and the runs must still
        // refuse it.
        std::ofstream(dir / "text.wav") << "this is not audio";
    }

    // Gives the full path as a string, the form in which operands are passed and in which the
    // reports are expected to show them.
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Declared in the fixture so that it exists before SetUp writes into it.
    testsig::TempDir dir;
};

// One table for the exit codes: 0 for a finished run, 1 for a file that cannot be read, mastered
// or written, 2 for a wrong command line, 3 for a master that fails the check. Scripts depend on
// these numbers, so a change here is a change for them.
TEST_F(HeadlessModes, CommandLinesGiveTheirExitCodeAndFirstLine)
{
    // A tone of amplitude 2 clamped to 1 has flat tops at full scale. The sine is beyond the limit
    // wherever it exceeds 0.5, which is two thirds of every cycle, so this is heavy clipping and
    // not a few stray peaks.
    auto clipped = testsig::sine(1000, 2.0, 1.0, 44100, 2);
    for (double& v : clipped.samples)
        v = std::clamp(v, -1.0, 1.0);
    headless::writeWav(dir / "clipped.wav", clipped);
    // Left empty, so --difftest gets a folder that exists and fails on the first file it looks
    // for.
    fs::create_directories(dir / "golden");
    headless::writeHugeWavHeader(dir / "huge.wav");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string firstLine;
    };
    // The note gives both lengths, the one read and the one claimed, so the user can see how much
    // is missing.
    const std::string hugeNote =
        "note: " + path("huge.wav") + " is shorter than its header says: read 0.01 s of 536870.88 s";
    const std::string albumUsage =
        "usage: --album <preset> <tier> <feats:none|aud|mb|listen|combos> <wav1> <wav2> ...";
    // The huge file shows how the modes differ on one input. --master prints the note and then
    // fails on the short remainder, --aptime prints it and succeeds, and --check puts the
    // shortfall into its report, so its first line is the verdict. In the rows with an empty third
    // operand, that operand stands for "no source" and lets the ceiling follow.
    const Case cases[] = {
        // usage lines: code 2
        {{"--album"}, 2, albumUsage},
        {{"--album", "studio", "Mid", "none", path("mix.wav")}, 2, albumUsage},
        {{"--master", path("mix.wav"), "studio"}, 2, "usage: --master <in> <preset> <tier> [outDir]"},
        {{"--meters", path("mix.wav"), "studio"}, 2, "usage: --meters <in> <preset> <tier>"},
        {{"--check"}, 2, "usage: --check <master.wav> [source.wav] [ceilingDbtp]"},
        {{"--exporttime", path("mix.wav")}, 2, "usage: --exporttime <in> <preset> [aud]"},
        {{"--abtest", path("mix.wav")}, 2, "usage: --abtest <in> <preset>"},
        {{"--difftest"}, 2, "usage: --difftest <goldenDir>"},
        {{"--aptime", path("mix.wav")}, 2, "usage: --aptime <in> <preset>"},
        {{"--reflib", path("mix.wav"), "studio"}, 2, "usage: --reflib <in> <preset> <ref>"},
        // unreadable input: code 1
        {{"--album", "studio", "Mid", "none", path("mix.wav"), "nothere.wav"}, 1, "error: cannot read nothere.wav: no such file"},
        {{"--master", path("text.wav"), "studio", "Mid"}, 1,
         "error: cannot read " + path("text.wav") + ": not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file"},
        // a header that claims far more than the file holds: what it holds is read, with a note (0.01 s,
        // too short to master)
        {{"--master", path("huge.wav"), "studio", "Mid"}, 1, hugeNote},
        {{"--check", path("huge.wav")}, 3, "ZOLT Master Check: overall FAIL"},
        {{"--aptime", path("huge.wav"), "studio"}, 0, hugeNote},
        {{"--meters", path("nothere.wav"), "studio", "Mid"}, 1, "error: cannot read " + path("nothere.wav") + ": no such file"},
        {{"--check", path("nothere.wav")}, 1, "error: cannot read master " + path("nothere.wav") + ": no such file"},
        {{"--exporttime", path("text.wav"), "studio"}, 1,
         "read error: " + path("text.wav") + ": not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file"},
        {{"--abtest", path("nothere.wav"), "studio"}, 1, "read error: " + path("nothere.wav") + ": no such file"},
        {{"--reflib", path("mix.wav"), "studio", path("nothere.wav")}, 1, "read error: " + path("nothere.wav") + ": no such file"},
        {{"--difftest", path("golden")}, 1, "missing test_input.wav: no such file"},
        // the Master Check's codes: silence warns, a clipped master fails
        {{"--check", path("silence.wav")}, 0, "ZOLT Master Check: overall WARN"},
        {{"--check", path("clipped.wav"), "", "-0.5"}, 3, "ZOLT Master Check: overall FAIL"},
        // an unknown preset, like an unknown tier, is a usage error
        {{"--master", path("mix.wav"), "Studio", "Low"}, 2,
         "error: unknown preset: Studio (studio|streaming|club|trapsoul)"},
        {{"--abtest", path("mix.wav"), "nosuch"}, 2, "error: unknown preset: nosuch (studio|streaming|club|trapsoul)"},
        // an output folder that does not exist
        {{"--master", path("mix.wav"), "studio", "Mid", path("no/such/folder")}, 1,
         "error: cannot write " + path("no/such/folder/ZOLT-mix-WAV-Mid.wav") + ": No such file or directory"},
        {{"--icon", path("no/such/folder/icon.png")}, 1,
         "failed to write " + path("no/such/folder/icon.png") + ": No such file or directory"},
        // a ceiling that is not a finite number is a usage error
        {{"--check", path("mix.wav"), "", "inf"}, 2, "error: the ceiling must be a finite number of dBTP, not inf"},
        {{"--check", path("mix.wav"), "", "nan"}, 2, "error: the ceiling must be a finite number of dBTP, not nan"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // Names the failing row by its command line, since the checks below are the same for all
        // of them.
        SCOPED_TRACE(joined);
        const auto result = runHeadless(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // The first line is enough to tell the outcomes apart. Usage errors and reports go on
        // after it, and other tests look at those lines.
        EXPECT_EQ(headless::firstLine(result.output), c.firstLine);
        // Even the failures leave this stream empty: the messages are part of `output`.
        EXPECT_EQ(result.errors, "");
    }
}

// Counts lines to find out which gates ran. A gate that is silently left out would not change the
// verdict line, but it would change the count.
TEST_F(HeadlessModes, CheckReportListsEveryGateAndReadsItsOperands)
{
    const auto silent = runHeadless({"--check", path("silence.wav")});
    const auto silentLines = headless::lines(silent.output);
    // One verdict line and seven gates make eight. It has to be an ASSERT because the lines are
    // indexed next.
    ASSERT_EQ(silentLines.size(), 8u);  // seven gates without a source
    // Silence has no peak to measure, so the report shows a floor of -180 instead of minus
    // infinity. The ceiling of -1.00 is the one used when none is given.
    EXPECT_EQ(silentLines[1], "  [PASS] true_peak  -  True peak -180.00 dBTP vs ceiling -1.00 -> safe");
    // A gate line is a verdict in brackets, a name in lower case with underscores, and a text that
    // may not be empty.
    const std::regex gate(R"(  \[(PASS|WARN|FAIL)\] [a-z_]+  -  .+)");
    // Starts at 1 to pass over the verdict line, which has a different form.
    for (size_t i = 1; i < silentLines.size(); ++i)
        EXPECT_TRUE(std::regex_match(silentLines[i], gate)) << silentLines[i];

    // With a source the two source gates join; the ceiling is read trimmed.
    const auto withSource = runHeadless({"--check", path("mix.wav"), path("mix.wav"), " 0 "});
    const auto lines = headless::lines(withSource.output);
    // Eight lines as before plus the two gates that need a source.
    ASSERT_EQ(lines.size(), 10u);
    // The operand was " 0 ", so the blanks around it have been dropped and zero is taken as a real
    // ceiling, not as "none given".
    EXPECT_NE(lines[1].find("vs ceiling 0.00"), std::string::npos) << lines[1];
    EXPECT_NE(withSource.output.find("] mud  -  "), std::string::npos);

    // An empty source argument runs the check without one; a source that cannot be read is an error, not
    // a check without the gates that need it.
    const auto withoutSource = runHeadless({"--check", path("mix.wav"), "", "-0.5"});
    EXPECT_EQ(withoutSource.exitCode, 0);
    // Back to eight: the empty operand did not count as a file name. The ceiling after it was
    // still read, as the next line shows.
    EXPECT_EQ(headless::lines(withoutSource.output).size(), 8u);
    EXPECT_NE(withoutSource.output.find("vs ceiling -0.50"), std::string::npos);
    const auto unreadable = runHeadless({"--check", path("mix.wav"), path("text.wav"), "-0.5"});
    EXPECT_EQ(unreadable.exitCode, 1);
    // The whole output is compared, so no gate may have been printed before the source turned out
    // to be unreadable.
    EXPECT_EQ(unreadable.output, "error: cannot read source " + path("text.wav")
                                     + ": not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file\n");
}

// A master cut short does not hold what its header says: the check fails it, in its own report, whatever its
// gates make of the part it holds. The whole file passes as it did.
TEST_F(HeadlessModes, CheckFailsAMasterCutShort)
{
    // Long enough that 2 % of an MP3 file is several of its frames.
    const auto wav = dir / "whole.wav";
    // In numbers: ten seconds at 192 kbit/s are about 240000 bytes, and 2 % of that is 4800. A
    // frame at 44100 Hz takes about 627 bytes, so the cut removes more than seven of them.
    auto music = testsig::music(10.0, 44100, 2);
    testsig::gainDb(music, -8);
    headless::writeWav(wav, music);
    {
        // The extra block matters: its end destroys the writer, which completes the file and
        // closes it before the check reads it.
        juce::AiffAudioFormat aiff;
        const auto audio = Zolt::toFloatChannels(headless::readWav(wav).audio, 2);
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File(path("whole.aiff")));
        // On success the writer takes over the stream it was given; on failure the stream stays
        // with the caller. That is why a plain pointer is passed and the unique_ptr lets go of it
        // only after the writer is known to exist. Releasing earlier would leak on failure, and
        // not releasing would delete the stream twice.
        std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream.get(), 44100, 2, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    // The arguments are kept per tool because the two encoders take their output name in different
    // places.
    struct Encoder {
        const char* tool;
        juce::StringArray arguments;
    };
    // Both encoders start from the same WAV file, so the four formats hold the same ten seconds.
    for (const auto& e : {Encoder {"flac", {"-f", "-s", "-o", path("whole.flac"), wav.string()}},
                          Encoder {"lame", {"--silent", "-b", "192", wav.string(), path("whole.mp3")}}}) {
        juce::String error;
        // An empty File means that the tool was not found. The skip then ends the whole test, the
        // formats that need no encoder included.
        const auto tool = zoltx::findTool(e.tool);
        if (tool == juce::File())
            GTEST_SKIP() << e.tool << " is not installed";
        ASSERT_TRUE(zoltx::runTool(tool, e.arguments, 60, error)) << error;
    }

    // Captures the two lengths, read and claimed, so that they can be compared as numbers further
    // down. The loose ".+" stands for the path, which is checked separately.
    const std::regex lengthLine(R"(  \[FAIL\] length  -  .+ is shorter than its header says: read (\d+\.\d\d) s of (\d+\.\d\d) s)");
    for (const char* extension : {"wav", "flac", "mp3", "aiff"}) {
        SCOPED_TRACE(extension);
        const auto whole = path(std::string("whole.") + extension);
        const auto passed = runHeadless({"--check", whole});
        EXPECT_EQ(passed.exitCode, 0) << passed.output;
        EXPECT_EQ(headless::firstLine(passed.output).rfind("ZOLT Master Check: overall ", 0), 0u) << passed.output;
        // Looks for the word in the whole report, so no single gate may fail either. Warnings are
        // allowed, which is why the verdict above is matched only up to "overall".
        EXPECT_EQ(passed.output.find("FAIL"), std::string::npos) << passed.output;
        EXPECT_EQ(passed.output.find("shorter"), std::string::npos) << passed.output;

        // The last 2 % of its bytes cut off.
        const auto cut = path(std::string("cut.") + extension);
        std::ifstream in(whole, std::ios::binary);
        // The extra parentheses around the first iterator keep the compiler from reading this line
        // as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The product comes first because 98 / 100 is zero in integer arithmetic; 240000 bytes
        // give 235200. The header at the front is kept, so it still claims the full length. The
        // temporary stream closes at the end of the statement, before the check starts.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 98 / 100);
        const auto failed = runHeadless({"--check", cut});
        EXPECT_EQ(failed.exitCode, 3) << failed.output;
        const auto lines = headless::lines(failed.output);
        // The verdict, the length line and seven gates make nine.
        ASSERT_GE(lines.size(), 9u) << failed.output;  // the length line and the seven gates
        EXPECT_EQ(lines[0], "ZOLT Master Check: overall FAIL");
        // The match results point into the string that was matched. `lines` lives until the end of
        // the loop body, so reading the captures below is valid.
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[1], m, lengthLine)) << lines[1];
        EXPECT_EQ(lines[1].rfind("  [FAIL] length  -  " + cut + " is shorter", 0), 0u) << lines[1];
        // A tenth of a second of slack, because a lossy encoder may pad the length.
        EXPECT_NEAR(std::stod(m[2]), 10.0, 0.1);
        // Cutting 2 % should leave about 9.8 of 10 seconds. The bound of 95 % leaves room for a
        // last block that is incomplete and gets dropped, yet still fails if decoding stops early.
        EXPECT_GT(std::stod(m[1]), std::stod(m[2]) * 0.95);
        EXPECT_LT(std::stod(m[1]), std::stod(m[2]));
        // The shortfall is said once: as a line of the report, not also as a note ahead of it.
        EXPECT_EQ(failed.output.find("note: "), std::string::npos) << failed.output;
    }

    // A source cut short is compared with as before: a note, and the master's own verdict.
    const auto withSource = runHeadless({"--check", path("whole.wav"), path("cut.wav")});
    // The master is whole, so its verdict stands although the source is short. The note about the
    // source comes before the report.
    EXPECT_EQ(withSource.exitCode, 0) << withSource.output;
    EXPECT_EQ(headless::firstLine(withSource.output).rfind("note: " + path("cut.wav") + " is shorter", 0), 0u)
        << withSource.output;
}

// `tier` is what is typed and `tierWord` what the report and the file name must show, so the two
// differ where the case of the word is being tested. `musicLike` is false for input too short to
// hold to the loudness target.
struct MasterCase {
    const char* fileName;
    int sampleRate;
    int channels;
    double seconds;
    const char* tier;
    const char* tierWord;
    const char* expectedName;
    double targetLufs;
    bool musicLike;
};

// Checks the result twice: the report by its format and its numbers, then the written file by
// reading it back and measuring it independently of the report.
TEST_F(HeadlessModes, MasterWritesA24BitWavAndReportsInFixedFormats)
{
    // Between them the rows vary rate, channel count, tier and spelling. In "a:b?.wav" the colon
    // and the question mark are dropped, which gives "ab" in the output name, while blanks are
    // kept.
    const MasterCase cases[] = {
        {"song.wav", 44100, 2, 2.0, "Mid", "Mid", "ZOLT-song-WAV-Mid.wav", -11, true},
        {"mono take.wav", 44100, 1, 2.0, "Low", "Low", "ZOLT-mono take-WAV-Low.wav", -14, true},
        {"hi rate.wav", 48000, 2, 2.0, "High", "High", "ZOLT-hi rate-WAV-High.wav", -9, true},
        // tier words in any case, named as the tier is
        {"a:b?.wav", 44100, 2, 2.0, "mid", "Mid", "ZOLT-ab-WAV-Mid.wav", -11, true},
        {"loud.wav", 44100, 2, 2.0, "HIGH", "High", "ZOLT-loud-WAV-High.wav", -9, true},
        // just over one 0.4 s loudness block
        {"blip.wav", 44100, 2, 0.45, "Mid", "Mid", "ZOLT-blip-WAV-Mid.wav", -11, false},
    };
    // Fixed numbers of decimals, so that tools can read the lines. The brackets also capture the
    // two loudness values.
    const std::regex lufsLine(R"(  LUFS in/out  : (-?\d+\.\d\d) -> (-?\d+\.\d\d)  \(target -?\d+\.\d\))");
    const std::regex peakLine(R"(  true peak    : -?\d+\.\d\d dBTP)");
    const std::regex stereoLine(
        R"(  stereo       : corr -?\d\.\d\d\d width -?\d+% (PHASE WARNING|CHECK BASS \(bass corr -?\d\.\d\d\d\)|VERY WIDE|MONO SAFE))");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        auto input = testsig::music(c.seconds, c.sampleRate, c.channels);
        testsig::gainDb(input, -8);
        // Written under the row's own name, so the odd characters reach the program in a real
        // path.
        headless::writeWav(dir / c.fileName, input);

        const auto result = runHeadless({"--master", path(c.fileName), "studio", c.tier});
        // Stops here on failure, because the lines and the file looked at next would not exist.
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto lines = headless::lines(result.output);
        ASSERT_EQ(lines.size(), 6u) << result.output;
        EXPECT_EQ(lines[0], "ZOLT headless master");
        // The input is shown by its bare name, without the folder, and the tier in its proper
        // spelling whatever was typed.
        EXPECT_EQ(lines[1], std::string("  in           : ") + c.fileName + "  (preset studio, tier " + c.tierWord + ")");
        EXPECT_TRUE(std::regex_match(lines[2], lufsLine)) << lines[2];
        // The regular expression accepts any target, so the value for this tier is checked on its
        // own.
        EXPECT_NE(lines[2].find("(target " + Zolt::fixed(c.targetLufs, 1) + ")"), std::string::npos) << lines[2];
        EXPECT_TRUE(std::regex_match(lines[3], peakLine)) << lines[3];
        EXPECT_TRUE(std::regex_match(lines[4], stereoLine)) << lines[4];
        EXPECT_EQ(lines[5], "  wrote        : " + path(c.expectedName));

        const auto written = headless::readWav(dir / c.expectedName);
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.bits, 24);
        // Mastering must not resample, change the channel count or alter the length; the next two
        // lines cover the other two.
        EXPECT_EQ(written.audio.sampleRate, c.sampleRate);
        EXPECT_EQ(written.audio.channels, c.channels);
        EXPECT_EQ(written.audio.frames(), input.frames());
        // A file of 0.45 s holds just one loudness block, so that row is checked for its format
        // and not for its level.
        if (c.musicLike) {
            // The key is the arrow, so this reads the loudness after mastering and not the one
            // before.
            const double reported = numberAfter(lines[2], " -> ");
            EXPECT_NEAR(reported, c.targetLufs, 0.15);
            // The file is measured afresh. Rounding to two decimals accounts for up to 0.005 of
            // the tolerance, so the report has to describe what was really written.
            EXPECT_NEAR(mastering::integratedLoudness(written.audio), reported, 0.02);
        }
    }
}

// Input and output folder are both relative here, and the destination already exists.
TEST_F(HeadlessModes, MasterTakesRelativePathsAndReplacesAnOldFile)
{
    fs::create_directories(dir / "out");
    // Three bytes of text cannot be read as a WAV file, so a successful read at the end proves the
    // replacement.
    std::ofstream(dir / "out" / "ZOLT-mix-WAV-Mid.wav") << "old";
    const auto result = runHeadless({"--master", "mix.wav", "streaming", "Mid", "out"}, dir.path().string());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The report gives the full path although the operand was just "out", so the line makes sense
    // away from the working directory.
    EXPECT_EQ(headless::lines(result.output).back(), "  wrote        : " + path("out/ZOLT-mix-WAV-Mid.wav"));
    EXPECT_TRUE(headless::readWav(dir / "out" / "ZOLT-mix-WAV-Mid.wav").ok);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

// An old master must survive a failed run. The test lets the write start and then fail, because
// that is when a program writing straight to the destination would already have destroyed it.
TEST_F(HeadlessModes, FailedMasterWriteKeepsTheOldFileAndSaysSo)
{
    // The full master would need 132300 frames of 6 bytes, about 794 kB. The limit used below is
    // 65536 bytes, so the write begins normally and breaks off early.
    const auto destination = dir / "ZOLT-mix-WAV-Mid.wav";
    std::ofstream(destination) << "old master";

    // A file size limit makes the write fail part-way, as a full disk would.
    const auto result = apptest::runZoltWithFileSizeLimit({"--master", path("mix.wav"), "studio", "Mid"}, 64 * 1024,
                                                          {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "error: cannot write " + destination.string() + ": File too large\n");
    std::ifstream in(destination);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared as a whole, so neither truncation nor a partly overwritten file would pass.
    EXPECT_EQ(kept, "old master");
    // The unfinished file must be gone too: the folder may not hold anything with "_temp" in its
    // path.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();
}

TEST_F(HeadlessModes, MasterOverADirectoryOfTheSameNameFails)
{
    // Takes the exact name the master would get beside its input, so the write meets a folder
    // where it expects a file or nothing.
    fs::create_directories(dir / "ZOLT-mix-WAV-High.wav");
    const auto result = runHeadless({"--master", path("mix.wav"), "studio", "High"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "error: cannot write " + path("ZOLT-mix-WAV-High.wav") + ": not a regular file (a folder)\n");
    // The folder has to be left alone; a program that cleared the way first would have removed it.
    EXPECT_TRUE(fs::is_directory(dir / "ZOLT-mix-WAV-High.wav"));
}

// Drawing into an image needs no screen, and this test shows that the mode does not ask for one.
// The picture is decoded again and checked at two points.
TEST_F(HeadlessModes, IconIsA1024PngPaintedWithoutADisplay)
{
    for (const char* colour : {"gold", "blue"}) {
        SCOPED_TRACE(colour);
        const auto out = path(std::string("icon-") + colour + ".png");
        const auto result = runHeadless({"--icon", out, colour});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "wrote icon " + out + "\n");
        // Reading the file back shows that it is a complete image and not just a file of the right
        // name.
        const auto image = juce::ImageFileFormat::loadFrom(juce::File(out));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 1024);
        EXPECT_EQ(image.getHeight(), 1024);
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);           // outside the rounded square
        // Near the top edge but well inside horizontally, so the point lies on the background and
        // away from the rounded corners. The same colour is expected for both variants.
        EXPECT_EQ(image.getPixelAt(512, 100), juce::Colour(0xff040406));  // the square
    }
    // Without a path the icon goes to the working directory.
    const auto result = runHeadless({"--icon"}, dir.path().string());
    // The working directory is set to the temporary folder so that the default name does not end
    // up wherever the tests were started.
    EXPECT_EQ(result.output, "wrote icon " + path("Icon.png") + "\n");
}

// Covers the form of the five lines, then the one value that can be predicted, and finally input
// too short for the meters to settle.
TEST_F(HeadlessModes, MetersReportSettledLoudnessAndCorrelations)
{
    const auto result = runHeadless({"--meters", path("mix.wav"), "studio", "Smart"});
    ASSERT_EQ(result.exitCode, 0);
    const auto lines = headless::lines(result.output);
    ASSERT_EQ(lines.size(), 5u) << result.output;
    // "Smart" has no suggestion to draw on here and ends at the Low target, the same result the
    // lookup by word gives.
    EXPECT_EQ(lines[0], "ZOLT meters (preset studio, target -14)");  // the meters mode has no Smart tier
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(  short-term LUFS \(settled\) : -\d+\.\d\d)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  integrated LUFS           : -\d+\.\d\d)"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(  meter correlation         : -?\d\.\d\d\d   \(stereo-meter: -?\d\.\d\d\d\))")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(  mean correlation          : -?\d\.\d\d\d)"))) << lines[4];
    // The music is mastered before it is metered, so the integrated value has to sit at the target
    // and not at the level of the input.
    EXPECT_NEAR(numberAfter(lines[2], ": "), -14, 0.15);

    // Shorter than one history step: nothing settled.
    headless::writeWav(dir / "tiny.wav", testsig::music(0.03, 44100, 2));
    const auto tiny = runHeadless({"--meters", path("tiny.wav"), "studio", "Mid"});
    EXPECT_EQ(headless::lines(tiny.output).at(0), "ZOLT meters (preset studio, target -11)");
    // Three hundredths of a second are 1323 frames, which is not enough for one step. The report
    // then shows the floor, in the same format as a measured value.
    EXPECT_EQ(headless::lines(tiny.output).at(1), "  short-term LUFS (settled) : -120.00");
}

// The buffer holds samples but its channel count was never set, so turning samples into frames
// would mean dividing by zero. The readings must stay at their resting values.
TEST(HeadlessMeters, BufferWithoutChannelsFeedsNothing)
{
    mastering::AudioBuffer none;
    none.sampleRate = 44100;
    none.samples = {0.5, 0.5, 0.5};
    const auto readings = meterReadings(none);
    // The floor for loudness and 1 for both correlations are what the meters show before they have
    // been fed.
    EXPECT_EQ(readings.settledShortTerm, -120.0f);
    EXPECT_EQ(readings.correlation, 1.0f);
    EXPECT_EQ(readings.meanCorrelation, 1.0f);
}

// Runs the same one-second file twice, differing just in the last operand, so the header is the
// only line whose expected text changes.
TEST_F(HeadlessModes, ExportTimeListsThreeDestinations)
{
    auto music = testsig::music(1.0, 44100, 2);
    testsig::gainDb(music, -8);
    headless::writeWav(dir / "short.wav", music);
    // The two values are treated differently: "1" turns the audiophile path on, and "aud" leaves
    // it off.
    for (const char* aud : {"aud", "1"}) {
        SCOPED_TRACE(aud);
        const auto result = runHeadless({"--exporttime", path("short.wav"), "studio", aud});
        ASSERT_EQ(result.exitCode, 0);
        const auto lines = headless::lines(result.output);
        // A header, the timing line and one line per destination.
        ASSERT_EQ(lines.size(), 5u) << result.output;
        EXPECT_EQ(lines[0], std::string("ZOLT --exporttime : 3 targets, audiophile ") +
                                (std::string(aud) == "1" ? "ON(16x)" : "off") + ", 1 s");
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(  exportTargets RETURNED 3 masters in \d+\.\d s)")))
            << lines[1];
        const char* names[] = {"streaming", "club", "vinyl"};
        const double targets[] = {-14, -8, -14};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::regex_match(lines[2 + i], std::regex(std::string("    ") + names[i] + R"(  -?\d+\.\d LUFS)")))
                << lines[2 + i];
            // The values are printed with one decimal, so up to 0.05 of the tolerance is rounding.
            // The rest is how far a master may sit from its target.
            EXPECT_NEAR(numberAfter(lines[2 + i], std::string(names[i]) + "  "), targets[i], 0.25);
        }
    }
}

// The two tracks differ in content and in level, so a report that mixed them up or mastered just
// one would show it.
TEST_F(HeadlessModes, AlbumPrintsOneLinePerTrackAndTheSpread)
{
    // A different seed gives different music, and -14 against -8 makes it 6 dB quieter than
    // `mix.wav` before mastering.
    auto quieter = testsig::music(3.0, 44100, 2, 11);
    testsig::gainDb(quieter, -14);
    headless::writeWav(dir / "two.wav", quieter);
    for (const char* feats : {"none", "listen"}) {
        SCOPED_TRACE(feats);
        const auto result = runHeadless({"--album", "studio", "Mid", feats, path("mix.wav"), path("two.wav")});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Not const, because the extra lines of the "listen" run are removed below so that both
        // runs can share the remaining checks.
        auto lines = headless::lines(result.output);
        if (std::string(feats) == "listen") {
            // Three extra lines, one for the album and one per track, come before the usual six.
            ASSERT_EQ(lines.size(), 9u) << result.output;
            EXPECT_TRUE(std::regex_match(
                lines[0], std::regex(R"(ZOLT --album LISTEN per-track ON  \(album centre tilt -?\d+\.\d\d dB\))")))
                << lines[0];
            EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(  \[1\] mix  issues\[[^\]]+\]  .*)"))) << lines[1];
            EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  \[2\] two  issues\[[^\]]+\]  .*)"))) << lines[2];
            lines.erase(lines.begin(), lines.begin() + 3);
        }
        ASSERT_EQ(lines.size(), 6u) << result.output;
        EXPECT_EQ(lines[0], "ZOLT --album  (preset studio, tier Mid, target -11.0)");
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(  album LUFS \(duration-weighted\) : -\d+\.\d\d)")))
            << lines[1];
        // Wider than for a single master, since the target applies to the duration-weighted album
        // and not to the tracks one by one.
        EXPECT_NEAR(numberAfter(lines[1], ": "), -11, 0.5);
        // Accepts either name, so the pattern checks the form of a track line; the true peak may
        // have either sign.
        const std::regex track(R"(  (mix|two)  in -\d+\.\d\d -> out -\d+\.\d\d LUFS   -?\d+\.\d\d dBTP)");
        EXPECT_TRUE(std::regex_match(lines[2], track)) << lines[2];
        EXPECT_TRUE(std::regex_match(lines[3], track)) << lines[3];
        EXPECT_TRUE(std::regex_match(
            lines[4], std::regex(R"(  per-track LUFS spread \d+\.\d\d dB \(NON-identical = album-coherent\); worst TP -?\d+\.\d\d dBTP)")))
            << lines[4];
        EXPECT_TRUE(std::regex_match(lines[5], std::regex(std::string(R"(  feats \[)") + feats +
                                                          R"(\]  track0 fingerprint sum\|x\| = \d+\.\d\d\d)")))
            << lines[5];
    }
}

// Follows the numbers from one line to the next: loudness gives the gains, and the gains must
// explain the levels that the probes measured.
TEST_F(HeadlessModes, AbTestProbesTheMonitorPath)
{
    const auto result = runHeadless({"--abtest", path("mix.wav"), "studio"});
    ASSERT_EQ(result.exitCode, 0);
    const auto lines = headless::lines(result.output);
    ASSERT_EQ(lines.size(), 8u) << result.output;
    EXPECT_EQ(lines[0], "ZOLT --abtest");
    // Three seconds at 44100 Hz are 132300 frames, and mastering keeps that length.
    EXPECT_EQ(lines[1], "  source frames 132300  master frames 132300");
    const double sourceLufs = numberAfter(lines[2], "source ");
    const double masterLufs = numberAfter(lines[2], "master ");
    const double gS = numberAfter(lines[3], "gS ");
    const double gM = numberAfter(lines[3], "gM ");
    // The louder is turned down to the quieter, which stays at unity.
    EXPECT_EQ(std::max(gS, gM), 1.0);
    // A gain in decibels becomes a factor by 10^(dB/20): 6 dB apart gives 10^(-0.3), about 0.501.
    // The gains are printed with three decimals and the loudness values are rounded too, hence the
    // tolerance.
    EXPECT_NEAR(std::min(gS, gM), std::pow(10.0, -std::abs(sourceLufs - masterLufs) / 20), 0.002);
    EXPECT_NE(lines[5].find("(master DIFFERS from source -> buffers OK)"), std::string::npos);
    // The premaster probe is the source at unity: the level-matched A probe divided by gS.
    const double probeA = numberAfter(lines[6], "A (target 0) RMS ");
    const double unity = numberAfter(lines[7], "source@unity RMS ");
    EXPECT_GT(probeA, 0);
    EXPECT_GT(numberAfter(lines[6], "B (target 1) RMS "), 0);
    // Multiplying by gS is the same relation without a division. The tolerance covers the rounding
    // of the three printed numbers.
    EXPECT_NEAR(unity * gS, probeA, 2e-5);
    // Exact, because the same value is printed in both lines.
    EXPECT_EQ(numberAfter(lines[7], "level-matched A RMS "), probeA);

    // Shorter than the probe: it wraps around the file, so a steady tone keeps its RMS.
    headless::writeWav(dir / "tone.wav", testsig::sine(441, 0.5, 0.1, 44100, 1));
    // The tone lasts 4410 samples, or 44.1 cycles, so there is a small jump where the probe starts
    // again. The tolerance allows for it, while a probe that ran on into zeros would read clearly
    // lower.
    const auto tone = headless::lines(runHeadless({"--abtest", path("tone.wav"), "studio"}).output);
    ASSERT_EQ(tone.size(), 8u);
    EXPECT_NEAR(numberAfter(tone[6], "A (target 0) RMS "), numberAfter(tone[4], "A (source*gS) RMS "), 0.005);

    // Silence and sub-400 ms input cannot be measured: unity gains, no NaN anywhere.
    headless::writeWav(dir / "short.wav", testsig::music(0.2, 44100, 2));
    for (const char* name : {"silence.wav", "short.wav"}) {
        SCOPED_TRACE(name);
        const auto quiet = runHeadless({"--abtest", path(name), "studio"});
        // Loudness needs at least one block of 400 ms above the gate, so both files have none. The
        // difference of two such values would be NaN, and the gains have to fall back to 1 before
        // that reaches the probes.
        EXPECT_EQ(headless::lines(quiet.output).at(3), "  monitor gains gS 1.000  gM 1.000");
        EXPECT_EQ(quiet.output.find("nan"), std::string::npos) << quiet.output;
        EXPECT_EQ(headless::lines(quiet.output).size(), 8u);
    }
}

// The reference files are made here with the same limiter functions, so the test proves the
// comparison and its report, not the sound of the limiters.
TEST_F(HeadlessModes, DiffTestComparesTheLimitersWithGoldenFiles)
{
    const auto input = testsig::music(1.0, 44100, 2);
    headless::writeWav(dir / "test_input.wav", input, 32);
    // Read back from disk so that the reference is computed from the same 32-bit samples the
    // program will load, and not from the double values that were rounded when the file was
    // written.
    const auto read = headless::readWav(dir / "test_input.wav").audio;
    headless::writeWav(dir / "expected_limit.wav", mastering::limit(read, -1, 120, 0.4, 4), 32);

    const auto missing = runHeadless({"--difftest", dir.path().string()});
    // The other two files are already in place at this point, so the message has to name the one
    // that is absent. It is written just after this.
    EXPECT_EQ(missing.output, "missing expected_bass_limit.wav: no such file\n");

    headless::writeWav(dir / "expected_bass_limit.wav", mastering::limitBassProtect(read, -1, 120, 0.4, 110, 170, 4),
                       32);
    const auto result = runHeadless({"--difftest", dir.path().string()});
    const auto lines = headless::lines(result.output);
    ASSERT_EQ(lines.size(), 3u) << result.output;
    EXPECT_EQ(lines[0], "ZOLT --difftest (base-rate limiter, O(N) windowed-min)");
    // Twelve decimals, so that a difference far below one float step can still be seen in the
    // report.
    const std::regex diff(R"(: max diff (\d\.\d{12}))");
    // Used for both lines in turn. It keeps positions inside the matched string, which is why the
    // strings in `lines` must outlive the reads from it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[1], m, diff)) << lines[1];
    // Everything before the match, which starts at the colon. The padding is part of the expected
    // text, as it keeps the two colons in one column.
    EXPECT_EQ(lines[1].substr(0, m.position()), "  limit()          vs expected_limit.wav      ");
    EXPECT_LT(std::stod(m[1]), 1e-6);  // float rounding of the golden file
    ASSERT_TRUE(std::regex_search(lines[2], m, diff)) << lines[2];
    EXPECT_EQ(lines[2].substr(0, m.position()), "  limitBassProtect vs expected_bass_limit.wav ");
    EXPECT_LT(std::stod(m[1]), 1e-6);
}

// The times themselves depend on the machine, so they are just required to be positive. What is
// fixed is the header, the labels and the unit.
TEST_F(HeadlessModes, ApTimeTimesTheRequestedPart)
{
    headless::writeWav(dir / "one.wav", testsig::music(1.0, 44100, 1));
    const auto whole = runHeadless({"--aptime", path("one.wav"), "studio"});
    ASSERT_EQ(whole.exitCode, 0);
    const auto lines = headless::lines(whole.output);
    ASSERT_EQ(lines.size(), 6u) << whole.output;
    EXPECT_EQ(lines[0], "ZOLT --aptime : 1 s track, 1 ch @ 44100");
    // In the order of the report, so the index of a label is also the index of its line after the
    // header.
    const char* labels[] = {
        "  processTone (eq+mb+comp+stereo+SAT@16x) : ", "  limitToTarget (LIMITER@16x x convergence): ",
        "  --> full audiophile master              : ", "  baseline master (audiophile OFF)        : ",
        "  linear-phase EQ pass (one pass, FFT)    : ",
    };
    for (int i = 0; i < 5; ++i) {
        // Checked before the number is read, because the label is then used as the key for finding
        // that number.
        EXPECT_EQ(lines[1 + i].rfind(labels[i], 0), 0u) << lines[1 + i];
        EXPECT_GT(numberAfter(lines[1 + i], labels[i]), 0) << lines[1 + i];
        EXPECT_EQ(lines[1 + i].substr(lines[1 + i].size() - 3), " ms");
    }
    // Two plain strings: the operand as typed and the header line it must lead to.
    struct Case {
        const char* seconds;
        const char* firstLine;
    };
    // A length within the file is obeyed. Zero, a negative number and ten seconds, which is more
    // than the file has, all mean the whole track.
    const Case cases[] = {
        {"0.25", "ZOLT --aptime : 0.25 s track, 1 ch @ 44100"},
        {"0", "ZOLT --aptime : 1 s track, 1 ch @ 44100"},
        {"-2", "ZOLT --aptime : 1 s track, 1 ch @ 44100"},
        {"10", "ZOLT --aptime : 1 s track, 1 ch @ 44100"},
    };
    for (const auto& c : cases) {
        const auto result = runHeadless({"--aptime", path("one.wav"), "studio", c.seconds});
        EXPECT_EQ(headless::firstLine(result.output), c.firstLine) << c.seconds;
    }
}

// Needs no input file: the mode makes its own tone. The report is a title and five lines of
// results.
TEST_F(HeadlessModes, AudiophileSelfTestPrintsFiveLines)
{
    const auto result = runHeadless({"--audiophile"});
    ASSERT_EQ(result.exitCode, 0);
    const auto lines = headless::lines(result.output);
    ASSERT_EQ(lines.size(), 6u) << result.output;
    EXPECT_EQ(lines[0], "ZOLT Audiophile  -  15 kHz tone through tanh saturation");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(   1x  alias energy -?\d+\.\d dB   \(drop vs 1x 0\.0 dB\))")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(   4x  alias energy -?\d+\.\d dB   \(drop vs 1x -?\d+\.\d dB\))")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(  16x  alias energy -?\d+\.\d dB   \(drop vs 1x -?\d+\.\d dB\))")))
        << lines[3];
    // Saturation adds harmonics, and those above half the sample rate fold back into the audible
    // range. At 16x the limit lies far higher, so far less folds back; the comparison is with the
    // 1x line.
    EXPECT_GT(numberAfter(lines[3], "drop vs 1x "), 10);  // oversampling removes most of the aliasing
    // Compared as exact text: a linear-phase filter must have mirrored taps, and the largest
    // mismatch has to print as zero to twelve decimals.
    EXPECT_EQ(lines[4], "  linear-phase FIR 2047 taps: max |h[i]-h[N-1-i]| = 0.000000000000  (symmetric)");
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex(R"(  full master OFF vs ON\(16x\+linphase\): max sample diff = \d+\.\d{6}   \(OFF path unchanged; ON re-prints\))")))
        << lines[5];
}

// The reference is turned to the loudness of the master, not the other way round, so the gain in
// the report belongs to the reference.
TEST_F(HeadlessModes, RefLibMatchesTheReferenceLoudness)
{
    // Another seed and a higher level than `mix.wav`, so that there is something to match.
    auto reference = testsig::music(3.0, 44100, 2, 3);
    testsig::gainDb(reference, -3);
    headless::writeWav(dir / "ref.wav", reference);
    const auto result = runHeadless({"--reflib", path("mix.wav"), "studio", path("ref.wav")});
    ASSERT_EQ(result.exitCode, 0);
    const auto lines = headless::lines(result.output);
    ASSERT_EQ(lines.size(), 4u) << result.output;
    EXPECT_EQ(lines[0], "ZOLT reference-library");
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(  master LUFS -\d+\.\d\d  ref LUFS -\d+\.\d\d  -> match gain -?\d+\.\d\d dB \(applied to ref\))")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  matched ref LUFS = -\d+\.\d\d   \(delta vs master -?\d\.\d\d\d\))")))
        << lines[2];
    // The tolerance is for rounding and for blocks near the gate of the loudness measurement.
    EXPECT_NEAR(numberAfter(lines[2], "delta vs master "), 0, 0.01);  // a gain moves loudness exactly
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(  tonal delta  low -?\d+\.\d  mid -?\d+\.\d  high -?\d+\.\d dB)")))
        << lines[3];

    // A silent reference cannot be measured: it stays at unity and no sample becomes NaN.
    const auto silent = runHeadless({"--reflib", path("mix.wav"), "studio", path("silence.wav")});
    // The loudness of silence is not a finite number, and a gain computed from it would spoil
    // every sample. The printed gain of 0 dB is the fallback.
    EXPECT_NE(headless::lines(silent.output).at(1).find("-> match gain 0.00 dB"), std::string::npos) << silent.output;
    EXPECT_EQ(silent.output.find("nan"), std::string::npos) << silent.output;
}

TEST(HeadlessBands, EmptyBufferAndBandEdges)
{
    // Starts at 0, which is not the expected value, so the check below also proves that all three
    // entries were written.
    double out[3] = {0, 0, 0};
    bandDb(mastering::AudioBuffer {}, out);
    for (double v : out)
        EXPECT_EQ(v, -120);

    // Each tone lands in its own band, at the level of an equal 1 kHz tone in the mid band;
    // 0 Hz and 17 kHz land in none. The first and last spectrum frames cut the signal off, which
    // leaks into every band: 10 s keeps that leak 40 dB down.
    constexpr double kSeconds = 10;
    double reference[3];
    // One tone serves as the yardstick for the whole table: entry 1 of the result is the level of
    // the mid band, and the rows are judged relative to it.
    bandDb(testsig::sine(1000, 0.5, kSeconds, 44100, 1), reference);
    struct Case {
        double hz;
        int band;
    };
    // A band of -1 matches no index in the loop below, so for those rows all three bands have to
    // stay low.
    for (const Case c : {Case {100, 0}, Case {1000, 1}, Case {5000, 2}, Case {0, -1}, Case {17000, -1}}) {
        SCOPED_TRACE(c.hz);
        auto tone = testsig::sine(c.hz, 0.5, kSeconds, 44100, 1);
        // A sine of 0 Hz is zero throughout and would test silence. A constant 0.5 puts real
        // energy at 0 Hz, which the low band must leave out.
        if (c.hz == 0)
            std::fill(tone.samples.begin(), tone.samples.end(), 0.5);
        bandDb(tone, out);
        // The band that should hold the tone may differ from the yardstick by 3 dB; the others
        // must lie more than 40 dB below it. Checking the others as well catches edges that
        // overlap, which the first condition alone would miss.
        for (int band = 0; band < 3; ++band) {
            if (band == c.band)
                EXPECT_NEAR(out[band], reference[1], 3) << band;
            else
                EXPECT_LT(out[band], reference[1] - 40) << band;
        }
    }
}

}  // namespace
