/*
 * GoogleTest cases for the helpers behind the command line: option dispatch, number formats and
 * parsing, tier words, path arguments, printed names and the audio reader. Most reader tests write
 * a file into a temporary folder, read it back, and compare frames, samples, status and message.
 * Two local helpers build WAV bytes by hand, so that a header can claim more than its data holds.
 * Some tests change process-wide state, the working directory or the global C++ locale, and must
 * restore it before they end. Between change and restore they use no ASSERT, because a failing one
 * would return early and leak that state into later tests.
 */
#include "app/CommandLine.h"
#include "app/HeadlessSupport.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(HeadlessDispatch, OptionsAreExactAndCaseSensitive)
{
    // A word is no mode: the window starts. An option that names no mode is a usage error.
    for (const char* word : {"check", "master", ""}) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(runCommandLine(juce::StringArray {word, "a.wav"}).has_value());
    }
    // Near misses must not be corrected silently: wrong case, a single dash, a trailing blank and
    // bare dashes each return 2, although a file argument follows.
    for (const char* option : {"--CHECK", "-check", "--check ", "--Master", "--"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(runCommandLine(juce::StringArray {option, "a.wav"}), std::optional<int>(2));
    }
    // No arguments behave like a plain word: the empty optional means that no exit code was
    // decided here.
    EXPECT_FALSE(runCommandLine(juce::StringArray {}).has_value());
}

TEST(HeadlessFormats, FixedDecimalsAndStreamFormatWithPoint)
{
    struct Case {
        double value;
        int decimals;
        const char* fixed;
    };
    // The value 2.5e-13 lies below half a unit of the twelfth decimal (5e-13), so it rounds to
    // zero and keeps all twelve zeros. 12345.678 with one decimal rounds up to 12345.7 and gets no
    // thousands separator.
    const Case cases[] = {
        {-14, 2, "-14.00"}, {-14, 1, "-14.0"},   {0.123456, 3, "0.123"}, {2.5e-13, 12, "0.000000000000"},
        {1.0, 3, "1.000"},  {-9.87654, 2, "-9.88"}, {12345.678, 1, "12345.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Zolt::fixed(c.value, c.decimals), c.fixed);
    }
    EXPECT_EQ(Zolt::streamFormat(-14), "-14");
    EXPECT_EQ(Zolt::streamFormat(215.123), "215.123");
    // Dividing and multiplying back may miss 3 by a last-bit rounding error. Six significant
    // digits hide that, so the text is still a bare "3".
    EXPECT_EQ(Zolt::streamFormat(3.0 / 44100 * 44100), "3");
    // Seven digits before the point exceed the six significant ones, so the format changes to an
    // exponent and rounds 1.234567 to 1.23457.
    EXPECT_EQ(Zolt::streamFormat(1234567.0), "1.23457e+06");
    // Truncation goes towards zero and does not round: 87.9 gives 87, and -3.2 gives -3 where a
    // floor would give -4. The fraction -0.7 becomes "0" without a minus sign.
    EXPECT_EQ(Zolt::truncatedInteger(87.9), "87");
    EXPECT_EQ(Zolt::truncatedInteger(-0.7), "0");
    EXPECT_EQ(Zolt::truncatedInteger(-3.2), "-3");
}

TEST(HeadlessFormats, PointSeparatorUnderAGlobalLocaleWithComma)
{
    // A locale whose numbers use a comma, built from the classic one so no system locale is needed.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        // The string holds one character of value 3, meaning groups of three digits. Code that
        // obeyed this locale would write -1234.5 with two decimals as "-1.234,50", so both the
        // point and the grouping are put to the test.
        std::string do_grouping() const override { return "\3"; }
        char do_thousands_sep() const override { return '.'; }
    };
    // The new locale owns the facet by reference count and deletes it with its last copy, so there
    // is no delete here.
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const auto fixed = Zolt::fixed(-1234.5, 2);
    const auto stream = Zolt::streamFormat(0.25);
    // Both strings are made before this and compared after it, so the comma locale cannot affect
    // how GoogleTest prints a failure.
    std::locale::global(previous);
    EXPECT_EQ(fixed, "-1234.50");
    EXPECT_EQ(stream, "0.25");
}

TEST(HeadlessTiers, WordsInAnyCaseAndSmartReadsTheSuggestion)
{
    EXPECT_EQ(Zolt::tierTarget("Mid"), -11);
    EXPECT_EQ(Zolt::tierTarget("High"), -9);
    // Low and Smart share the default of -14. Smart has no fixed target of its own here, its
    // number comes from smartTarget.
    for (const char* other : {"Low", "Smart"})
        EXPECT_EQ(Zolt::tierTarget(other), -14) << other;
    // Left is what was typed, right the canonical spelling. Only case is forgiven: a leading blank
    // or a longer word such as "Medium" gives an empty string, which stands for no tier.
    const std::pair<const char*, const char*> words[] = {
        {"Low", "Low"}, {"mid", "Mid"}, {"HIGH", "High"}, {"sMaRt", "Smart"},
        {"", ""}, {"x", ""}, {" Mid", ""}, {"Medium", ""}, {"a/b", ""},
    };
    for (const auto& [typed, word] : words)
        EXPECT_EQ(Zolt::tierWord(typed), juce::String(word)) << typed;

    EXPECT_EQ(Zolt::smartTarget(R"({"tier":"high","target_lufs":-9.0,"reason":"r"})"), -9);
    EXPECT_EQ(Zolt::smartTarget(R"({"tier":"mid","target_lufs":-11})"), -11);
    // The tier word alone does not set the target: "mid" would be -11 through tierTarget, yet
    // without target_lufs the result is the default -14. A target that is not a number, broken
    // JSON and empty text fall back the same way.
    EXPECT_EQ(Zolt::smartTarget(R"({"tier":"mid"})"), -14);
    EXPECT_EQ(Zolt::smartTarget(R"({"target_lufs":"loud"})"), -14);
    EXPECT_EQ(Zolt::smartTarget("not json {"), -14);
    EXPECT_EQ(Zolt::smartTarget(""), -14);
}

TEST(HeadlessNumbers, OnlyAWholeFiniteDecimalIsANumber)
{
    // Surrounding white space, a leading plus, and a missing digit on one side of the point are
    // accepted. Values are compared exactly, so "-1e-1" must give the double nearest to -0.1.
    const std::pair<const char*, double> numbers[] = {
        {"-1", -1}, {"0", 0}, {" -0.5 ", -0.5}, {"+2", 2}, {".5", 0.5}, {"1.", 1}, {"-1e-1", -0.1}, {"\t3\n", 3},
    };
    for (const auto& [typed, value] : numbers) {
        const auto read = Zolt::decimalNumber(typed);
        // Fatal on purpose, since the next line dereferences the optional.
        ASSERT_TRUE(read.has_value()) << typed;
        EXPECT_EQ(*read, value) << typed;
    }
    // A long number is read without recursing once per character.
    const auto longOne = "-1." + std::string(50000, '0');
    EXPECT_EQ(Zolt::decimalNumber(juce::String(longOne)), -1.0);
    // Fifty thousand nines are well formed but overflow a double. The result is no value rather
    // than infinity, as for "1e999" below.
    EXPECT_FALSE(Zolt::decimalNumber(juce::String(std::string(50000, '9'))).has_value());
    EXPECT_FALSE(Zolt::decimalNumber(juce::String(longOne + "x")).has_value());
    // The bytes e2 88 92 are the UTF-8 minus sign U+2212, which is refused although it looks like
    // a hyphen. Its literal is split before the 1, because a hex escape would otherwise swallow
    // that digit.
    for (const char* bad : {"abc", "minus1", "-1,5", "", " ", "\xe2\x88\x92" "1", "inf", "nan", "1e999", "0x10",
                            "-1dB", "1 2", "--1", ".", "1e", "1e+", "+", "-.", "1.2.3", "e5"})
        EXPECT_FALSE(Zolt::decimalNumber(juce::String::fromUTF8(bad)).has_value()) << bad;
}

TEST(HeadlessNames, NineCharactersRemovedEverythingElseKept)
{
    EXPECT_EQ(Zolt::withoutNameCharacters("a:b?"), "ab");
    // The raw string holds exactly the nine removed characters, so nothing is left of it.
    EXPECT_EQ(Zolt::withoutNameCharacters(R"(/\:*?"<>|)"), "");
    EXPECT_EQ(Zolt::withoutNameCharacters("a/b"), "ab");
    // Blanks at either end stay too: the function removes characters and does not trim.
    EXPECT_EQ(Zolt::withoutNameCharacters(" my song (v2) "), " my song (v2) ");
}

TEST(HeadlessPaths, RelativeAgainstWorkingDirectoryAbsoluteKept)
{
    testsig::TempDir dir;
    // The working directory belongs to the whole process. It is put back before the comparisons,
    // once both arguments have been resolved.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    juce::File(dir.path().string()).setAsCurrentWorkingDirectory();
    const auto relative = Zolt::fileFromArgument("sub/in.wav");
    const auto absolute = Zolt::fileFromArgument("/tmp/x.wav");
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ(relative.getFullPathName().toStdString(), (dir.path() / "sub/in.wav").string());
    EXPECT_EQ(absolute.getFullPathName(), "/tmp/x.wav");
}

// ".." leads where the system takes it: to the parent of the folder that the names before it reach, through their
// links. The last name stays itself.
TEST(HeadlessPaths, DotDotGoesThroughTheLinksBeforeIt)
{
    testsig::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "b");
    // The target is relative to the folder that holds the link, so "link" reaches a/b and its
    // parent is a, not the root. That difference is what the cases below rely on.
    std::filesystem::create_directory_symlink("a/b", dir / "link");
    std::ofstream(dir / "a" / "song.wav") << "x";
    std::ofstream(dir / "file.wav") << "x";
    // The byte e9 alone is not valid UTF-8, so this folder's name survives only if paths are
    // carried as bytes.
    std::filesystem::create_directories(dir / "l\xe9");
    std::filesystem::create_directory_symlink("l\xe9", dir / "latin");
    // Links in the temporary path itself are resolved first, because resolving ".." yields real
    // folders and the expected strings must start the same way.
    const auto root = std::filesystem::canonical(dir.path()).string();
    struct Case {
        std::string argument;
        std::string expected;
    };
    // For "link/../song.wav", link leads to a/b, its parent is a, and the result is a/song.wav.
    // Folding the text alone would drop "link/.." and name song.wav in the root, which does not
    // exist. In the fourth case the steps are a/b, a, a/b, a, then the song.
    const Case cases[] = {
        {"link/../song.wav", root + "/a/song.wav"},
        {"link/..", root + "/a"},
        {"link/../", root + "/a"},
        {"./link/./../b/../song.wav", root + "/a/song.wav"},
        {root + "/link/../song.wav", root + "/a/song.wav"},
        {"a/b/../song.wav", root + "/a/song.wav"},
        // without "..", or with it before the link only, the link is named as it is
        {"link", root + "/link"},
        {"a/../link", root + "/link"},
        {"link/", root + "/link"},
        // a name that is not UTF-8 keeps its bytes on both sides of the link
        {"latin/../l\xe9/x.wav", root + "/l\xe9/x.wav"},
        // through what is not a folder nothing is reached: the path names nothing, as for the system
        {"nothere/../song.wav", root + "/nothere/song.wav"},
        {"file.wav/../song.wav", root + "/file.wav/song.wav"},
        {"/..", "/"},
        {"/../tmp", "/tmp"},
    };
    const auto previous = juce::File::getCurrentWorkingDirectory();
    juce::File(root).setAsCurrentWorkingDirectory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // The argument takes the full route from raw bytes to text, to a file and back to bytes,
        // so a loss in any of the three conversions shows up here.
        EXPECT_EQ(Zolt::pathBytes(Zolt::fileFromArgument(Zolt::argumentText(c.argument.c_str()))), c.expected);
    }
    previous.setAsCurrentWorkingDirectory();
    // What the file calls find there is what the system finds.
    EXPECT_TRUE(std::filesystem::exists(dir / "link" / ".." / "song.wav"));
    // This matches the two cases above whose expected path keeps "nothere" or "file.wav": a path
    // that the system cannot walk must not turn into an existing song.wav.
    EXPECT_FALSE(std::filesystem::exists(dir / "nothere" / ".." / "song.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "file.wav" / ".." / "song.wav"));
}

// Control characters are printed escaped, each the same way wherever it stands; other characters as shown.
TEST(HeadlessNames, ControlCharactersArePrintedEscaped)
{
    struct Case {
        const char* bytes;
        const char* printed;
    };
    // Doubled back slashes on the right mean one printed back slash followed by the code. Because
    // a back slash in a name is not escaped itself, the output is meant for reading and cannot be
    // converted back without doubt. The lone byte 9b and the UTF-8 pair c2 85 both end as C1
    // controls and print as \x9b and \x85.
    const Case cases[] = {
        {"song.wav", "song.wav"},
        {"\x1b[31mred\x1b[0m.wav", "\\x1b[31mred\\x1b[0m.wav"},
        {"two\nlines.wav", "two\\nlines.wav"},
        {"tab\there\rback", "tab\\there\\rback"},
        {"\x01\x07\x1f\x7f", "\\x01\\x07\\x1f\\x7f"},
        // a back slash of its own stays
        {"a\\b", "a\\b"},
        // UTF-8 as it is, a byte that is not as its Latin-1 letter; C1 controls escaped from either
        {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},
        {"caf\xe9", "caf\xc3\xa9"},
        {"csi\x9b", "csi\\x9b"},
        {"nel\xc2\x85", "nel\\x85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Zolt::printedText(Zolt::argumentText(c.bytes)).toStdString(), c.printed);
    }
}

TEST(HeadlessReader, FirstTwoChannelsWidenedAtTruncatedRate)
{
    testsig::TempDir dir;
    mastering::AudioBuffer threeChannels;
    threeChannels.channels = 3;
    threeChannels.sampleRate = 48000;
    // Frame i holds 0.5, -0.25, 0.75 with the signs flipped in odd frames. These values are exact
    // in 32-bit float, so the checks can use equality.
    for (int i = 0; i < 100; ++i)
        for (double v : {0.5, -0.25, 0.75})
            threeChannels.samples.push_back(v * (i % 2 == 0 ? 1 : -1));
    const auto path = dir / "three.wav";
    headless::writeWav(path, threeChannels, 32);

    mastering::AudioBuffer read;
    ASSERT_TRUE(Zolt::readAudioFile(juce::File(path.string()), read));
    EXPECT_EQ(read.channels, 2);
    EXPECT_EQ(read.sampleRate, 48000);
    ASSERT_EQ(read.frames(), 100u);
    EXPECT_EQ(read.samples[0], 0.5);
    EXPECT_EQ(read.samples[1], -0.25);
    // Index 3 is frame 1, channel 1 once the third channel is dropped: -0.25 with its sign
    // flipped. If three channels were still interleaved, it would be frame 1, channel 0, which is
    // -0.5.
    EXPECT_EQ(read.samples[3], 0.25);

    mastering::AudioBuffer all;
    // The third argument raises the channel limit, which is two by default.
    ASSERT_TRUE(Zolt::readAudioFile(juce::File(path.string()), all, std::numeric_limits<int>::max()));
    EXPECT_EQ(all.channels, 3);
    EXPECT_EQ(all.samples, threeChannels.samples);
}

TEST(HeadlessReader, UnreadableFilesFail)
{
    testsig::TempDir dir;
    std::ofstream(dir / "text.wav") << "this is not audio";
    for (const char* name : {"missing.wav", "text.wav"}) {
        SCOPED_TRACE(name);
        mastering::AudioBuffer out;
        juce::String error;
        EXPECT_FALSE(Zolt::readAudioFile(juce::File((dir / name).string()), out, error));
        // Both failures, a missing file and a file without audio, must explain themselves and
        // leave the buffer empty.
        EXPECT_TRUE(error.startsWith("cannot ")) << error;
        EXPECT_TRUE(out.samples.empty());
    }
}

TEST(HeadlessReader, OnlyRegularFilesAreOpenedAndOthersRefusedAtOnce)
{
    testsig::TempDir dir;
    const auto path = [&dir](const char* name) { return (dir / name).string(); };
    // Opening a pipe for reading normally blocks until a writer appears, and /dev/zero below never
    // ends. A reader that checked the file type too late would hang on one or the other.
    ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
    // The link has to be followed for the type check: it is the device behind it that gets
    // refused.
    std::filesystem::create_symlink("/dev/zero", dir / "device.wav");
    std::filesystem::create_directory(dir / "folder.wav");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path field of a socket address is a small fixed array. The strict comparison leaves room
    // for the terminating null that strcpy writes.
    ASSERT_LT(path("socket.wav").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path("socket.wav").c_str());
    // Binding is what creates the socket file in the folder.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);

    for (const char* name : {"pipe.wav", "device.wav", "folder.wav", "socket.wav"}) {
        SCOPED_TRACE(name);
        // Read on a thread of its own: a read that hangs fails here instead of hanging the run.
        struct Outcome {
            Zolt::AudioRead read;
            size_t samples = 0;
            std::atomic<bool> done {false};
        };
        // Shared ownership keeps the outcome alive for the detached thread, even when the test has
        // given up waiting and returned.
        const auto outcome = std::make_shared<Outcome>();
        std::thread([outcome, file = juce::File(path(name))] {
            mastering::AudioBuffer out;
            outcome->read = Zolt::readAudio(file, out);
            outcome->samples = out.samples.size();
            // Set last: once the waiting side sees true in this atomic, the plain fields written
            // before it are visible as well.
            outcome->done = true;
        }).detach();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!outcome->done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(outcome->done) << "the read did not return";
        EXPECT_EQ(outcome->read.status, Zolt::AudioRead::Status::unreadable);
        EXPECT_EQ(outcome->read.message, juce::String("not a regular file: " + path(name)));
        EXPECT_EQ(outcome->samples, 0u);
    }
    ::close(listening);
}

// A WAV file written byte by byte: its header states `claimedBytes` of data, the file holds `data`.
void writeRawWav(const std::filesystem::path& path, int format, int channels, int bits, uint32_t claimedBytes,
                 const std::string& data)
{
    std::string h = "RIFF";
    // Appends the lowest bytes of v, low byte first: 400 in four bytes becomes 90 01 00 00.
    const auto le = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // The RIFF size counts everything after this field: 36 bytes of header plus the data. The
    // largest claim used, 0xffffff00, still fits after adding 36.
    le(claimedBytes + 36, 4);
    h += "WAVEfmt ";
    le(16, 4);
    le(static_cast<uint32_t>(format), 2);
    le(static_cast<uint32_t>(channels), 2);
    le(44100, 4);
    // Bytes per second, multiplied as int before the cast. The 3000-channel case reaches
    // 2116800000 before the division, just inside the int range, so a larger case would need a
    // wider type.
    le(static_cast<uint32_t>(44100 * channels * bits / 8), 4);
    le(static_cast<uint32_t>(channels * bits / 8), 2);
    le(static_cast<uint32_t>(bits), 2);
    h += "data";
    le(claimedBytes, 4);
    std::ofstream(path, std::ios::binary) << h << data;
}

// 16-bit samples: frame i holds i + 1 in every channel.
std::string pcm16(int frames, int channels)
{
    std::string data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Low byte first, as WAV stores it. Frame counts must stay below 32768 for the samples
            // to remain positive.
            data.push_back(static_cast<char>((i + 1) & 0xff));
            data.push_back(static_cast<char>((i + 1) >> 8));
        }
    return data;
}

TEST(HeadlessReader, LyingAndBrokenHeadersReadWhatTheFileHolds)
{
    testsig::TempDir dir;
    struct Case {
        const char* name;
        int channels;
        uint32_t claimedBytes;
        std::string data;
        bool readable;
        size_t frames;   // frames read
        bool shortNote;  // the note on a file shorter than its header
    };
    // An honest size is frames * channels * 2 bytes, so 100 stereo frames are 400. A claim of 4000
    // promises 1000 frames while 100 exist. Three stray bytes do not complete a four-byte frame
    // and are dropped. A header with no data is still readable, with zero frames and the note. The
    // 3000-channel file is consistent, one frame of 6000 bytes, and is refused all the same.
    const Case cases[] = {
        {"honest", 2, 400, pcm16(100, 2), true, 100, false},
        {"huge claim", 2, 0xffffff00u, pcm16(250, 2), true, 250, true},
        {"claim past the end", 2, 4000, pcm16(100, 2), true, 100, true},
        {"cut mid-frame", 2, 4000, pcm16(100, 2) + "\x01\x02\x03", true, 100, true},
        {"header only", 2, 1u << 20, "", true, 0, true},
        {"mono", 1, 200, pcm16(100, 1), true, 100, false},
        {"seven channels", 7, 7 * 2 * 10, pcm16(10, 7), true, 10, false},
        {"no channels", 0, 400, pcm16(100, 2), false, 0, false},
        {"3000 channels", 3000, 6000, std::string(6000, '\0'), false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".wav");
        writeRawWav(path, 1, c.channels, 16, c.claimedBytes, c.data);
        mastering::AudioBuffer out;
        const auto result = Zolt::readAudio(juce::File(path.string()), out);
        ASSERT_EQ(result.status == Zolt::AudioRead::Status::read, c.readable) << result.message;
        if (!c.readable) {
            EXPECT_TRUE(result.message.startsWith("cannot read " + juce::String(path.string()))) << result.message;
            continue;
        }
        EXPECT_EQ(out.frames(), c.frames);
        EXPECT_EQ(out.channels, std::min(c.channels, 2));
        // Memory reserved for what the file holds, never for its claim.
        EXPECT_LE(out.samples.capacity(), static_cast<size_t>(std::filesystem::file_size(path)));
        // The last frame holds its own number, so 100 frames end in 100/32768. Zeros padded up to
        // the claimed length would end in 0. The guard is needed because back() on an empty vector
        // is undefined.
        if (c.frames > 0) {
            EXPECT_NEAR(out.samples.back(), static_cast<double>(c.frames) / 32768, 1e-9);  // no padding
        }
        EXPECT_EQ(result.message.contains("is shorter than its header says"), c.shortNote) << result.message;
    }
}

// FLAC and Ogg files cut short: what the decoder produced, no zeros after it.
TEST(HeadlessReader, CompressedFilesCutShortEndWhereTheirDataEnds)
{
    testsig::TempDir dir;
    const auto music = testsig::music(2.0, 44100, 2);
    const auto source = Zolt::toFloatChannels(music, 2);
    struct Format {
        std::unique_ptr<juce::AudioFormat> format;
        const char* extension;
        int bits;
        int quality;
    };
    Format formats[] = {{std::make_unique<juce::FlacAudioFormat>(), ".flac", 16, 0},
                        {std::make_unique<juce::OggVorbisAudioFormat>(), ".ogg", 16, 5}};
    for (auto& f : formats) {
        SCOPED_TRACE(f.extension);
        const auto whole = dir / (std::string("whole") + f.extension);
        {
            auto stream = std::make_unique<juce::FileOutputStream>(juce::File(whole.string()));
            std::unique_ptr<juce::AudioFormatWriter> writer(
                f.format->createWriterFor(stream.get(), 44100, 2, f.bits, {}, f.quality));
            ASSERT_NE(writer, nullptr);
            // The writer owns the stream once it has been created, so the unique_ptr lets go only
            // after the null check. The enclosing scope then destroys the writer, which finishes
            // the file before it is read.
            stream.release();
            writer->writeFromAudioSampleBuffer(source, 0, source.getNumSamples());
        }
        mastering::AudioBuffer full;
        ASSERT_TRUE(Zolt::readAudioFile(juce::File(whole.string()), full));
        // The decoded length may differ by up to 2048 frames, so no exact match is asked for.
        EXPECT_NEAR(static_cast<double>(full.frames()), static_cast<double>(music.frames()), 2048);

        // The first 40 % of the bytes.
        const auto cut = dir / (std::string("cut") + f.extension);
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 4 / 10);
        mastering::AudioBuffer part;
        juce::String note;
        ASSERT_TRUE(Zolt::readAudioFile(juce::File(cut.string()), part, note));
        // Compressed bytes are not spread evenly over time, so 40 % of them may give anything
        // between 20 % and 70 % of the frames. A reader that padded to the full length would break
        // the upper bound.
        EXPECT_GT(part.frames(), full.frames() / 5);
        EXPECT_LT(part.frames(), full.frames() * 7 / 10);
        // The music never rests for long: the last 1000 frames are not padding.
        double tail = 0;
        // With two channels, 2000 samples are the last 1000 frames.
        for (size_t i = part.samples.size() - 2000; i < part.samples.size(); ++i)
            tail = std::max(tail, std::abs(part.samples[i]));
        EXPECT_GT(tail, 0.01);
        // FLAC states its total length in the header, so the shortfall can be noticed. An Ogg
        // Vorbis header has no such length, so no note is required.
        if (std::string(f.extension) == ".flac") {
            EXPECT_TRUE(note.contains("is shorter than its header says")) << note;
        }
    }
}

TEST(HeadlessReader, InvalidSamplesAreRefusedWithTheirCount)
{
    testsig::TempDir dir;
    auto audio = testsig::sine(440, 0.5, 0.5, 44100, 2);
    audio.samples[10] = std::numeric_limits<double>::infinity();
    for (size_t i = 1000; i < audio.samples.size(); i += 1000)
        audio.samples[i] = std::numeric_limits<double>::quiet_NaN();
    // Counted from the buffer instead of being written down, so the test holds for whatever length
    // the sine has.
    size_t invalid = 0;
    for (double v : audio.samples)
        invalid += std::isfinite(v) ? 0 : 1;
    const auto path = dir / "broken plug-in.wav";
    headless::writeWav(path, audio, 32);

    const juce::File file(path.string());
    mastering::AudioBuffer out;
    juce::String error;
    EXPECT_FALSE(Zolt::readAudioFile(file, out, error));
    EXPECT_EQ(error, file.getFullPathName() + " holds " + juce::String(static_cast<int>(invalid)) +
                         " invalid samples (NaN or infinite)");
    // On refusal readAudioFile leaves the buffer empty, while readAudio below fills it and reports
    // the trouble through its status and count.
    EXPECT_TRUE(out.samples.empty());

    // The reader itself hands them on for a check to report.
    const auto result = Zolt::readAudio(file, out);
    EXPECT_EQ(result.status, Zolt::AudioRead::Status::invalidSamples);
    EXPECT_EQ(result.invalidSamples, invalid);
    EXPECT_EQ(out.samples.size(), audio.samples.size());
}

TEST(HeadlessReader, LongFileReadsAcrossBlocks)
{
    testsig::TempDir dir;
    const auto music = testsig::music(2.0, 44100, 2);
    headless::writeWav(dir / "m.wav", music, 32);
    mastering::AudioBuffer read;
    ASSERT_TRUE(Zolt::readAudioFile(juce::File((dir / "m.wav").string()), read));
    ASSERT_EQ(read.samples.size(), music.samples.size());
    double worst = 0;
    // The file holds 32-bit samples, so the source is narrowed to float before comparing. After
    // that the match must be exact, and a lost, repeated or shifted block would show.
    for (size_t i = 0; i < music.samples.size(); ++i)
        worst = std::max(worst, std::abs(read.samples[i] - static_cast<float>(music.samples[i])));
    EXPECT_EQ(worst, 0.0);
}

TEST(HeadlessBuffers, FloatChannelsAndSampleDifference)
{
    mastering::AudioBuffer none;
    // The second argument is a minimum number of channels: an empty buffer still gets one channel,
    // and the stereo one below keeps its two.
    const auto empty = Zolt::toFloatChannels(none, 1);
    EXPECT_EQ(empty.getNumChannels(), 1);
    EXPECT_EQ(empty.getNumSamples(), 0);

    const auto stereo = testsig::sine(1000, 0.5, 0.01, 44100, 2);
    const auto f = Zolt::toFloatChannels(stereo, 1);
    EXPECT_EQ(f.getNumChannels(), 2);
    EXPECT_EQ(f.getNumSamples(), static_cast<int>(stereo.frames()));
    // Interleaved index 15 is frame 7, channel 1: 7 * 2 + 1.
    EXPECT_FLOAT_EQ(f.getSample(1, 7), static_cast<float>(stereo.samples[15]));

    auto shorter = stereo;
    shorter.samples.resize(10);
    shorter.samples[4] += 0.125;
    // Only the ten samples that both buffers have are compared. With nothing in common, as in the
    // next line, the difference is 0.
    EXPECT_DOUBLE_EQ(Zolt::maxSampleDifference(stereo, shorter), 0.125);
    EXPECT_EQ(Zolt::maxSampleDifference(stereo, none), 0.0);
}

}  // namespace
