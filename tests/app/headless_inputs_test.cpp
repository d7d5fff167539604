// The headless command line against odd inputs: names that are not UTF-8, broken and empty files, options
// that name no mode, and the narrower rows of its reports.
#include "app/CommandLine.h"
#include "app/HeadlessSupport.h"
#include "app_test_support.h"
#include "controller/ProcessRunner.h"
#include "controller/TierTarget.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

using headless::kNoDisplay;

// Builds the label that SCOPED_TRACE prints when a row of a table test fails. A space follows
// every argument, the last one too, so an empty argument such as the source slot in {"--check",
// path, "", "-60"} shows up as two spaces in a row.
std::string joined(const std::vector<std::string>& args)
{
    // Starts empty, so an empty argument list gives an empty label.
    std::string text;
    for (const auto& a : args)
        text += a + " ";
    return text;
}

// Adds nothing to its base: `dir`, `path()` and the ready-made `mix.wav` that the tests copy or
// master come from there. Its own name just groups these tests.
class HeadlessInputs : public headless::MixFolderTest {};

// Checks two things that must not be mixed up. What is on disk is looked up by the raw bytes of
// the name, while what is printed is compared with a UTF-8 rendering. The byte 0xE9 is the letter
// é in Latin-1, which is U+00E9 and so prints as the two bytes 0xC3 0xA9. Code that turned a name
// into text and used that text to open the file would look for a different name.
TEST_F(HeadlessInputs, NamesThatAreNotUtf8AreOpenedAndWrittenByTheirBytes)
{
    // "démo" and "outé" in Latin-1: one byte each for the accented letter.
    const auto latinIn = dir / "d\xe9mo";
    // The lone 0xE9 at the end is not valid UTF-8: it would have to start a sequence of three
    // bytes. A text conversion therefore cannot carry the name through unchanged.
    const auto latinOut = dir / "out\xe9";
    fs::create_directories(latinIn);
    fs::create_directories(latinOut);
    fs::copy_file(dir / "mix.wav", latinIn / "in.wav");

    // Into the input's folder, and into a folder named on the command line.
    const auto beside = apptest::runZolt({"--master", (latinIn / "in.wav").string(), "streaming", "Mid"}, kNoDisplay);
    // With no output folder given, the master lands beside the input, so this run tests the folder
    // taken from the input's path. The next one tests the folder taken from an operand.
    EXPECT_EQ(beside.exitCode, 0) << beside.output;
    EXPECT_TRUE(fs::is_regular_file(latinIn / "ZOLT-in-WAV-Mid.wav"));
    const auto named =
        apptest::runZolt({"--master", (latinIn / "in.wav").string(), "streaming", "Low", latinOut.string()}, kNoDisplay);
    EXPECT_EQ(named.exitCode, 0) << named.output;
    EXPECT_TRUE(fs::is_regular_file(latinOut / "ZOLT-in-WAV-Low.wav"));
    // What is shown reads each byte as its Latin-1 letter, in UTF-8.
    EXPECT_NE(named.output.find("  wrote        : " + path("out\xc3\xa9") + "/ZOLT-in-WAV-Low.wav\n"), std::string::npos)
        << named.output;
    // Nothing went to a folder of the UTF-8 names.
    EXPECT_FALSE(fs::exists(dir / "d\xc3\xa9mo"));
    // A folder under this name would mean that the printed form of the name had been used to
    // create or open something.
    EXPECT_FALSE(fs::exists(dir / "out\xc3\xa9"));

    // The same from inside the Latin-1 folder, by relative names.
    const auto relative = apptest::runZolt({"--master", "in.wav", "streaming", "High", "."}, kNoDisplay, latinIn.string());
    // The third argument of runZolt is the working directory, here the Latin-1 folder itself. The
    // operands are plain ASCII, so the odd bytes can enter only through the current directory.
    EXPECT_EQ(relative.exitCode, 0) << relative.output;
    EXPECT_TRUE(fs::is_regular_file(latinIn / "ZOLT-in-WAV-High.wav"));

    // A folder that is not there is said by its shown name.
    const auto missing = apptest::runZolt({"--master", path("mix.wav"), "studio", "Mid", path("gone\xe9")}, kNoDisplay);
    // Code 1, not 2: the command line is well formed and it is the write that fails. The folder is
    // not created on the user's behalf.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output,
              "error: cannot write " + path("gone\xc3\xa9") + "/ZOLT-mix-WAV-Mid.wav: No such file or directory\n");
}

// The two names show the same text, so a step that went through the shown form would open one file
// for both. The test tells them apart by their content: it runs the check three times and requires
// three different reports.
TEST_F(HeadlessInputs, TwoFilesWhoseNamesReadAlikeAreTwoFiles)
{
    // "café.wav" in UTF-8 holds the music; "caf\xe9.wav" (Latin-1) a far quieter copy of it.
    fs::copy_file(dir / "mix.wav", dir / "caf\xc3\xa9.wav");
    // The same generator arguments give the same music, so loudness is what separates the two
    // files. A gain of -30 dB leaves about 3 % of the amplitude, far more than the rounding of a
    // report could hide.
    auto quiet = testsig::music(2.0, 44100, 2);
    testsig::gainDb(quiet, -30);
    headless::writeWav(dir / "quiet.wav", quiet);  // JUCE names files by text: renamed to the bytes
    fs::rename(dir / "quiet.wav", dir / "caf\xe9.wav");

    // The baseline: a file against itself, which is what a mix-up of the two names would also
    // produce.
    const auto itself = apptest::runZolt({"--check", path("caf\xc3\xa9.wav"), path("caf\xc3\xa9.wav"), "-1"}, kNoDisplay);
    const auto other = apptest::runZolt({"--check", path("caf\xc3\xa9.wav"), path("caf\xe9.wav"), "-1"}, kNoDisplay);
    const auto reverse = apptest::runZolt({"--check", path("caf\xe9.wav"), path("caf\xc3\xa9.wav"), "-1"}, kNoDisplay);
    // The verdict may be 0 or 3, which does not matter here, but 1 is the code of a file that
    // could not be read. This has to come first, because error messages that name different files
    // would also differ and would satisfy the comparisons below.
    ASSERT_NE(itself.exitCode, 1) << itself.output;
    ASSERT_NE(other.exitCode, 1) << other.output;
    ASSERT_NE(reverse.exitCode, 1) << reverse.output;
    // Each compares the two real files: the reports differ from a file compared with itself, and each other.
    EXPECT_NE(other.output, itself.output);
    EXPECT_NE(reverse.output, itself.output);
    // Swapping the operands swaps the roles of master and source, so the two mixed runs must not
    // agree either.
    EXPECT_NE(reverse.output, other.output);
}

// With link -> a/b, "link/.." is the folder a, as for the shell: as the input's folder and as the output folder.
TEST_F(HeadlessInputs, DotDotAfterALinkedFolderNamesWhatTheShellNames)
{
    // `song.wav` is put in `a` and nowhere else, so a run that reads it through "link/.." has
    // already shown that the link was followed before the step up.
    fs::create_directories(dir / "a" / "b");
    // A relative link target is read from the folder that holds the link, so this one points to
    // `a/b` inside the temporary folder whatever the working directory is.
    fs::create_directory_symlink("a/b", dir / "link");
    fs::copy_file(dir / "mix.wav", dir / "a" / "song.wav");
    // The reports are expected to show the folder with its links resolved. Taking the canonical
    // path here keeps the expected text right when the temporary folder is itself reached through
    // a link.
    const auto inA = (fs::canonical(dir.path()) / "a").string();

    // `lastLine` is compared as a prefix, so a row can stop before a measured value that the test
    // does not want to pin down.
    struct Case {
        std::vector<std::string> args;
        std::string lastLine;
        fs::path written;  // the master the run writes, or empty
    };
    // Worked through: "link/.." goes to a/b and then up to `a`, whereas folding the text first
    // would cancel "link" against ".." and leave the working folder. The metering and checking
    // rows write nothing, so their evidence is that the input was found. The other rows also name
    // the file that must appear.
    const Case cases[] = {
        {{"--meters", "link/../song.wav", "streaming", "Mid"}, "  mean correlation          : ", {}},
        {{"--check", "link/../song.wav"}, "  [", {}},
        {{"--master", "link/../song.wav", "streaming", "Mid"}, "  wrote        : " + inA + "/ZOLT-song-WAV-Mid.wav",
         dir / "a" / "ZOLT-song-WAV-Mid.wav"},
        {{"--master", "mix.wav", "streaming", "Low", "link/.."}, "  wrote        : " + inA + "/ZOLT-mix-WAV-Low.wav",
         dir / "a" / "ZOLT-mix-WAV-Low.wav"},
        {{"--icon", "link/../icon.png"}, "wrote icon " + inA + "/icon.png", dir / "a" / "icon.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The operands are relative, so the run has to start in the temporary folder.
        const auto result = apptest::runZolt(c.args, kNoDisplay, dir.path().string());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const auto lines = headless::lines(result.output);
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(0, c.lastLine.size()), c.lastLine) << result.output;
        if (!c.written.empty()) {
            EXPECT_TRUE(fs::is_regular_file(c.written));
        }
    }
    // Nothing went where the text folded without the link would lead: the working folder itself.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("ZOLT-", 0), 0u) << entry.path();
    // The icon does not carry the "ZOLT-" prefix, so the loop above would not notice it in the
    // wrong folder.
    EXPECT_FALSE(fs::exists(dir / "icon.png"));
    // This is where the master would be if the link were followed and the ".." then dropped.
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "ZOLT-mix-WAV-Low.wav"));
}

// A control character in a name never reaches the terminal raw: every mode prints it escaped, on one line.
TEST_F(HeadlessInputs, ControlCharactersInNamesArePrintedEscapedInEveryMode)
{
    // The name holds a real escape byte that starts a terminal colour sequence. In the printed
    // form that byte alone becomes the four characters \x1b; the rest, "[31mred", is printable and
    // stays as it is.
    const std::string esc = "\x1b[31mred";
    const std::string escPrinted = "\\x1b[31mred";
    // The folder and the input really exist under names with the raw byte, so the successful rows
    // show that escaping touches what is printed and not what is opened.
    fs::create_directories(dir / ("out" + esc));
    fs::copy_file(dir / "mix.wav", dir / ("in" + esc + ".wav"));
    // Never created. It holds a line feed and the byte 0x7F, so the error message would break into
    // two lines if the name were printed raw.
    const auto missing = path("gone\nline\x7f.wav");
    const std::string missingPrinted = path("gone\\nline\\x7f.wav");
    const auto in = path("in" + esc + ".wav");
    const auto inPrinted = path("in" + escPrinted + ".wav");
    const auto outPrinted = path("out" + escPrinted);

    // A row gives the start of one line that must occur somewhere in the output, since the name
    // can stand in the middle of a report.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;  // how a line of the output starts
    };
    // The rows take the odd name through different operands: input, output folder, source, album
    // track, reference, icon path, tier word and the option itself. The literal "M\x1b" "d" is
    // split on purpose: `d` is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {{"--master", missing, "studio", "Mid"}, 1, "error: cannot read " + missingPrinted + ": no such file"},
        {{"--master", in, "studio", "Mid", path("out" + esc)}, 0,
         "  wrote        : " + outPrinted + "/ZOLT-in" + escPrinted + "-WAV-Mid.wav"},
        {{"--master", in, "studio", "Mid", path("out" + esc)}, 0, "  in           : in" + escPrinted + ".wav  (preset studio, tier Mid)"},
        {{"--master", path("mix.wav"), "studio", "Mid", path("no\tdir")}, 1,
         "error: cannot write " + path("no\\tdir") + "/ZOLT-mix-WAV-Mid.wav: No such file or directory"},
        {{"--meters", missing, "studio", "Mid"}, 1, "error: cannot read " + missingPrinted + ": no such file"},
        {{"--check", missing}, 1, "error: cannot read master " + missingPrinted + ": no such file"},
        {{"--check", path("mix.wav"), missing}, 1, "error: cannot read source " + missingPrinted + ": no such file"},
        {{"--album", "studio", "Mid", "none", path("mix.wav"), "gone\nline\x7f.wav"}, 1,
         "error: cannot read gone\\nline\\x7f.wav: no such file"},
        {{"--album", "studio", "Mid", "none", path("mix.wav"), in}, 0, "  in" + escPrinted + "  in -"},
        {{"--exporttime", missing, "studio"}, 1, "read error: " + missingPrinted + ": no such file"},
        {{"--abtest", missing, "studio"}, 1, "read error: " + missingPrinted + ": no such file"},
        {{"--aptime", missing, "studio"}, 1, "read error: " + missingPrinted + ": no such file"},
        {{"--reflib", path("mix.wav"), "studio", missing}, 1, "read error: " + missingPrinted + ": no such file"},
        {{"--icon", path("no\rdir/icon.png")}, 1,
         "failed to write " + path("no\\rdir/icon.png") + ": No such file or directory"},
        {{"--master", path("mix.wav"), "studio", "M\x1b" "d"}, 2, "error: unknown tier: M\\x1bd (Low|Mid|High|Smart)"},
        {{"-" + esc}, 2, "error: unknown option: -" + escPrinted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto result = apptest::runZolt(c.args, kNoDisplay);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // Cutting the output into lines before comparing is what catches a raw line feed: the
        // expected start holds the escaped name in one piece, so a name broken over two lines
        // matches neither half.
        const auto lines = headless::lines(result.output);
        // rfind with position 0 tests for a prefix without searching the rest of the line.
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(c.line, 0) == 0; }),
                  lines.end())
            << result.output;
        // The line feed is left out of this list because reports use it to end their lines.
        for (const char control : {'\x1b', '\x7f', '\t', '\r'})
            EXPECT_EQ(result.output.find(control), std::string::npos) << result.output;
    }
}

// Feeds several modes files that exist but cannot be used and pins the whole output. The wording
// depends on the mode and on the role of the file, and a refused run must leave no master behind.
TEST_F(HeadlessInputs, BrokenEmptyAndForeignFilesAreRefusedInEveryMode)
{
    // The three headers depart from a plain 44100 Hz stereo file in one respect apiece: no audio,
    // zero channels, a rate of zero. That way the reason in the message can be traced to a single
    // field.
    headless::writeWavHeader(dir / "empty.wav", 2, 44100, 16, 0, 0, '\x10');
    headless::writeWavHeader(dir / "nochannels.wav", 0, 44100, 16, 4000, 4000, '\x10');
    headless::writeWavHeader(dir / "norate.wav", 2, 0, 16, 4000, 4000, '\x10');
    {
        // A fixed seed gives the same megabyte on every run, as the standard defines this
        // generator's sequence. With a changing seed the bytes could now and then resemble a
        // format that a decoder accepts.
        std::mt19937 random(11);
        std::string bytes(1 << 20, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a run opens the file.
        std::ofstream(dir / "random.wav", std::ios::binary) << bytes;
    }
    // The lead is passed in because it differs: --check says whether the master or the source
    // failed, --exporttime and --abtest say "read error", the others "cannot read".
    const auto line = [&](const std::string& lead, const std::string& name, const std::string& why) {
        return lead + path(name) + ": " + why + "\n";
    };
    const std::string noChannels = "a broken WAV file (0 channels)";
    const std::string noRate = "a broken WAV file (a sample rate of 0)";
    const std::string foreign = "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file";
    // An empty file does get read, so its message has no "cannot read" and no reason after a
    // colon.
    const auto empty = [&](const std::string& name) { return "error: " + path(name) + " holds no audio\n"; };

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    // The first row matters most for --check: an empty source could be mistaken for no source, and
    // the check would then pass with fewer gates. The album rows put the bad file once last and
    // once first.
    const Case cases[] = {
        // an empty source is an error like a missing one: no gate is left out
        {{"--check", path("mix.wav"), path("empty.wav"), "-1"}, 1, empty("empty.wav")},
        {{"--check", path("empty.wav")}, 1, empty("empty.wav")},
        {{"--meters", path("empty.wav"), "studio", "Mid"}, 1, empty("empty.wav")},
        {{"--master", path("empty.wav"), "studio", "Mid"}, 1, empty("empty.wav")},
        {{"--exporttime", path("empty.wav"), "studio"}, 1, empty("empty.wav")},
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("empty.wav")}, 1, empty("empty.wav")},
        // a WAV header without channels or without a rate
        {{"--check", path("mix.wav"), path("nochannels.wav")}, 1, line("error: cannot read source ", "nochannels.wav", noChannels)},
        {{"--check", path("nochannels.wav")}, 1, line("error: cannot read master ", "nochannels.wav", noChannels)},
        {{"--meters", path("norate.wav"), "studio", "Mid"}, 1, line("error: cannot read ", "norate.wav", noRate)},
        {{"--master", path("norate.wav"), "studio", "Low"}, 1, line("error: cannot read ", "norate.wav", noRate)},
        {{"--abtest", path("nochannels.wav"), "studio"}, 1, line("read error: ", "nochannels.wav", noChannels)},
        // bytes no decoder knows
        {{"--check", path("random.wav")}, 1, line("error: cannot read master ", "random.wav", foreign)},
        {{"--check", path("mix.wav"), path("random.wav")}, 1, line("error: cannot read source ", "random.wav", foreign)},
        {{"--meters", path("random.wav"), "studio", "Mid"}, 1, line("error: cannot read ", "random.wav", foreign)},
        {{"--exporttime", path("random.wav"), "studio"}, 1, line("read error: ", "random.wav", foreign)},
        {{"--album", "studio", "Mid", "none", path("random.wav"), path("mix.wav")}, 1,
         line("error: cannot read ", "random.wav", foreign)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto result = apptest::runZolt(c.args, kNoDisplay);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Compares the whole output, so neither a note nor the start of a report may come before
        // the error.
        EXPECT_EQ(result.output, c.output);
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("ZOLT-", 0), 0u) << entry.path();
}

// Ties the help text to the usage lines by comparing the two outputs, so a mode's usage cannot
// change without the help changing too.
TEST_F(HeadlessInputs, HelpVersionAndOptionsThatNameNoMode)
{
    const auto help = apptest::runZolt({"--help"}, kNoDisplay);
    EXPECT_EQ(help.exitCode, 0);
    // The short form is compared with the long one rather than with fixed text, so the help can be
    // reworded freely.
    EXPECT_EQ(apptest::runZolt({"-h"}, kNoDisplay).output, help.output);
    // Every mode's usage line, as the mode itself prints it when its operands are missing.
    for (const std::string mode : {"--album", "--master", "--meters", "--check", "--exporttime", "--abtest",
                                   "--difftest", "--aptime", "--reflib"}) {
        SCOPED_TRACE(mode);
        const auto usage = apptest::runZolt({mode}, kNoDisplay);
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_NE(help.output.find(usage.output), std::string::npos) << help.output;
    }
    // These two cannot join the loop above, because they are complete without operands: run bare,
    // they do their work instead of printing a usage line.
    for (const char* line : {"usage: --icon [outPath] [blue]\n", "usage: --audiophile\n"})
        EXPECT_NE(help.output.find(line), std::string::npos) << help.output;

    const auto version = apptest::runZolt({"--version"}, kNoDisplay);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(headless::firstLine(version.output).rfind("ZOLT ", 0), 0u) << version.output;
    // One line, so a script can take the version without cutting the output up.
    EXPECT_EQ(headless::lines(version.output).size(), 1u);

    // A mistyped mode is a usage error; it does not open the window.
    for (const std::string word : {"--Master", "--CHECK", "-check", "--", "-", "--help2"}) {
        SCOPED_TRACE(word);
        // The operands are those of a valid mastering run. The words differ from real modes in
        // case, in the number of dashes or by an extra character, so matching that was too loose
        // would let one through.
        const auto result = apptest::runZolt({word, path("mix.wav"), "studio", "Mid"}, kNoDisplay);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(headless::firstLine(result.output), "error: unknown option: " + word);
        // The full help follows the error line.
        EXPECT_NE(result.output.find(help.output), std::string::npos);
        // The message is expected in `output`, with nothing in `errors`.
        EXPECT_EQ(result.errors, "");
    }
    // The option text goes through the same conversion as file names: the byte 0xE9 is shown as é.
    EXPECT_EQ(headless::firstLine(apptest::runZolt({"-\xe9"}, kNoDisplay).output), "error: unknown option: -\xc3\xa9");
}

// Calls the dispatcher inside the test process. An empty optional is its way of saying that the
// arguments are not for it, so the caller goes on to open the window.
TEST(HeadlessDispatchWords, PlainWordsLeaveTheWindowToStart)
{
    // Two of the words are mode names without their dashes and one is an audio file, so the
    // leading dash is what makes a word an option. The empty string checks that the first
    // character is not read blindly.
    for (const char* word : {"check", "master", "song.wav", "", "h"})
        EXPECT_FALSE(runCommandLine(juce::StringArray {word, "a.wav"}).has_value()) << word;
    EXPECT_FALSE(runCommandLine(juce::StringArray {}).has_value());
}

TEST_F(HeadlessInputs, NarrowerRowsOfTheReports)
{
    // The same music 160 dB louder (float samples), a mono copy of the music, and silence.
    auto loud = testsig::music(2.0, 44100, 2);
    // The net gain of 152 dB multiplies the samples by about 40 million. It is written next as
    // 32-bit float, since integer samples would clip at full scale and the loudness would stay
    // finite.
    testsig::gainDb(loud, -8 + 160);
    headless::writeWav(dir / "loud.wav", loud, 32);
    auto mono = testsig::music(2.0, 44100, 1);
    testsig::gainDb(mono, -10);
    headless::writeWav(dir / "mono.wav", mono);
    headless::writeWav(dir / "silence.wav", testsig::silence(2.0, 44100, 2));
    const std::string usage = "usage: --check <master.wav> [source.wav] [ceilingDbtp]\n";
    // The message repeats the operand as it was typed, "-1e308" for instance, not the number it
    // was parsed into, and the usage line follows.
    const auto ceiling = [&](const std::string& typed) {
        return "error: the ceiling must be between -60 and +6 dBTP, not " + typed + "\n" + usage;
    };

    // `firstLineOnly` is for runs that succeed in producing a report, whose later lines hold
    // measurements. Left out of a row, it is false and the whole output is compared.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;  // the whole output, or with `firstLineOnly` its first line
        bool firstLineOnly = false;
    };
    // The limits themselves are allowed: -60 and +6 run the check, while -60.5 and 6.01 are
    // refused. With a ceiling of -60 the music is far above it and the check fails with code 3.
    // The empty operand holds the place of the source, so that the number is read as the ceiling.
    // The album rows swap the order of the two files, so neither the track named nor the channel
    // count may depend on the first one.
    const Case cases[] = {
        // the album refusal names the track that cannot be mastered, wherever it stands
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("loud.wav")}, 1,
         "error: cannot master the album: no finite loudness for " + path("loud.wav") + "\n"},
        {{"--album", "studio", "Mid", "none", path("loud.wav"), path("mix.wav")}, 1,
         "error: cannot master the album: no finite loudness for " + path("loud.wav") + "\n"},
        // absurd ceilings are usage errors
        {{"--check", path("mix.wav"), "", "-1e308"}, 2, ceiling("-1e308")},
        {{"--check", path("mix.wav"), "", "1e308"}, 2, ceiling("1e308")},
        {{"--check", path("mix.wav"), "", "-60.5"}, 2, ceiling("-60.5")},
        {{"--check", path("mix.wav"), "", "6.01"}, 2, ceiling("6.01")},
        {{"--check", path("mix.wav"), "", "-60"}, 3, "ZOLT Master Check: overall FAIL", true},
        {{"--check", path("mix.wav"), "", "+6"}, 0, "ZOLT Master Check: overall WARN", true},
        // a mono track in a stereo album is made stereo, as the window's album does
        {{"--album", "studio", "Mid", "none", path("mix.wav"), path("mono.wav")}, 0,
         "ZOLT --album  (preset studio, tier Mid, target -11.0)", true},
        {{"--album", "studio", "Mid", "none", path("mono.wav"), path("mix.wav")}, 0,
         "ZOLT --album  (preset studio, tier Mid, target -11.0)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto result = apptest::runZolt(c.args, kNoDisplay);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(c.firstLineOnly ? headless::firstLine(result.output) : result.output, c.output);
    }

    // Silence meters at the history's floor.
    const auto meters = apptest::runZolt({"--meters", path("silence.wav"), "studio", "Mid"}, kNoDisplay);
    EXPECT_EQ(meters.exitCode, 0) << meters.output;
    // The report must show the floor as a plain number of two decimals.
    EXPECT_NE(meters.output.find("  short-term LUFS (settled) : -120.00\n"), std::string::npos) << meters.output;
    EXPECT_EQ(meters.output.find("-1000000000"), std::string::npos) << meters.output;
}

// Tests the shared rule on its own first, then that the command line's lookup by word gives the
// same numbers when it is fed the defaults.
TEST(TierTargets, OneRuleForTheWindowAndTheCommandLine)
{
    struct Case {
        int tier;
        double club, smart, target;
    };
    // Tier 0 gives -14 and tier 1 gives -11 whatever else is passed. Tier 2 returns the club
    // value, so changing it from -7 to -9 changes the result, and tier 3 returns the smart value.
    // Out of range, 9 acts like 3 and -1 like 0.
    const Case cases[] = {
        {0, -7, -12, -14}, {1, -7, -12, -11}, {2, -7, -12, -7}, {2, -9, -12, -9},
        {3, -7, -12, -12}, {9, -7, -12, -12}, {-1, -7, -12, -14},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tierTargetLufs(c.tier, c.club, c.smart), c.target) << c.tier;
    // The command line has the club target's default and no suggestion (Smart as Low).
    const std::pair<const char*, int> words[] = {{"Low", 0}, {"Mid", 1}, {"High", 2}, {"Smart", 3}, {"", 0}};
    for (const auto& [word, tier] : words)
        EXPECT_EQ(Zolt::tierTarget(word), tierTargetLufs(tier, kTierLufs[kHighTier], kTierLufs[0])) << word;
}

TEST(EncoderFileSizeLimit, AToolStoppedByTheLimitSaysFileTooLarge)
{
    // This is a plain TEST without a fixture, so it brings its own folder.
    testsig::TempDir dir;
    const auto out = dir.path() / "big.bin";
    // Must be set before the tool starts, since a child process inherits the resource limits of
    // its parent. It stands at 16384 bytes, and the tool tries to write 100000.
    apptest::FileSizeLimit limit(16 * 1024);
    juce::String error;
    // After "-c" and the script, the next argument becomes $0, which passes the path without any
    // quoting inside the script. The shell opens the file, and `exec` then replaces the shell with
    // `head`, so the process that hits the limit is the one runTool started and its ending is seen
    // directly.
    const bool ran = zoltx::runTool(juce::File("/bin/sh"),
                                    {"-c", "exec head -c 100000 /dev/zero > \"$0\"", juce::String(out.string())}, 60, error);
    EXPECT_FALSE(ran);
    // The message begins with "sh" because the name comes from the tool that was started, even
    // though `head` was running by then.
    EXPECT_TRUE(error.startsWith("sh failed: File too large")) << error;
}

}  // namespace
