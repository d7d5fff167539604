#include "app/CommandLine.h"
#include "app/HeadlessSupport.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace {

TEST(HeadlessDispatch, OptionsAreExactAndCaseSensitive)
{
    const char* const notModes[] = {"--CHECK", "check", "-check", "--check ", "--Master", "master", "--", ""};
    for (const char* word : notModes) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(runCommandLine(juce::StringArray {word, "a.wav"}).has_value());
    }
    EXPECT_FALSE(runCommandLine(juce::StringArray {}).has_value());
}

TEST(HeadlessFormats, FixedDecimalsAndStreamFormatWithPoint)
{
    struct Case {
        double value;
        int decimals;
        const char* fixed;
    };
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
    EXPECT_EQ(Zolt::streamFormat(3.0 / 44100 * 44100), "3");
    EXPECT_EQ(Zolt::streamFormat(1234567.0), "1.23457e+06");
    EXPECT_EQ(Zolt::truncatedInteger(87.9), "87");
    EXPECT_EQ(Zolt::truncatedInteger(-0.7), "0");
    EXPECT_EQ(Zolt::truncatedInteger(-3.2), "-3");
}

TEST(HeadlessFormats, PointSeparatorUnderAGlobalLocaleWithComma)
{
    // A locale whose numbers use a comma, built from the classic one so no system locale is needed.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
        char do_thousands_sep() const override { return '.'; }
    };
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const auto fixed = Zolt::fixed(-1234.5, 2);
    const auto stream = Zolt::streamFormat(0.25);
    std::locale::global(previous);
    EXPECT_EQ(fixed, "-1234.50");
    EXPECT_EQ(stream, "0.25");
}

TEST(HeadlessTiers, WordsAreExactAndSmartReadsTheSuggestion)
{
    EXPECT_EQ(Zolt::tierTarget("Mid"), -11);
    EXPECT_EQ(Zolt::tierTarget("High"), -9);
    for (const char* other : {"Low", "mid", "HIGH", "Smart", "", "x"})
        EXPECT_EQ(Zolt::tierTarget(other), -14) << other;

    EXPECT_EQ(Zolt::smartTarget(R"({"tier":"high","target_lufs":-9.0,"reason":"r"})"), -9);
    EXPECT_EQ(Zolt::smartTarget(R"({"tier":"mid","target_lufs":-11})"), -11);
    EXPECT_EQ(Zolt::smartTarget(R"({"tier":"mid"})"), -14);
    EXPECT_EQ(Zolt::smartTarget(R"({"target_lufs":"loud"})"), -14);
    EXPECT_EQ(Zolt::smartTarget("not json {"), -14);
    EXPECT_EQ(Zolt::smartTarget(""), -14);
}

TEST(HeadlessNames, NineCharactersRemovedEverythingElseKept)
{
    EXPECT_EQ(Zolt::withoutNameCharacters("a:b?"), "ab");
    EXPECT_EQ(Zolt::withoutNameCharacters(R"(/\:*?"<>|)"), "");
    EXPECT_EQ(Zolt::withoutNameCharacters("a/b"), "ab");
    EXPECT_EQ(Zolt::withoutNameCharacters(" my song (v2) "), " my song (v2) ");
}

TEST(HeadlessPaths, RelativeAgainstWorkingDirectoryAbsoluteKept)
{
    testsig::TempDir dir;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    juce::File(dir.path().string()).setAsCurrentWorkingDirectory();
    const auto relative = Zolt::fileFromArgument("sub/in.wav");
    const auto absolute = Zolt::fileFromArgument("/tmp/x.wav");
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ(relative.getFullPathName().toStdString(), (dir.path() / "sub/in.wav").string());
    EXPECT_EQ(absolute.getFullPathName(), "/tmp/x.wav");
}

TEST(HeadlessReader, FirstTwoChannelsWidenedAtTruncatedRate)
{
    testsig::TempDir dir;
    mastering::AudioBuffer threeChannels;
    threeChannels.channels = 3;
    threeChannels.sampleRate = 48000;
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
    EXPECT_EQ(read.samples[3], 0.25);

    mastering::AudioBuffer all;
    ASSERT_TRUE(Zolt::readAudioFile(juce::File(path.string()), all, std::numeric_limits<int>::max()));
    EXPECT_EQ(all.channels, 3);
    EXPECT_EQ(all.samples, threeChannels.samples);
}

TEST(HeadlessReader, UnreadableFilesFail)
{
    testsig::TempDir dir;
    std::ofstream(dir / "text.wav") << "this is not audio";
    headless::writeHugeWavHeader(dir / "huge.wav");
    // JUCE opens the header; only its frame count is out of reach.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> huge(
        wav.createReaderFor(new juce::FileInputStream(juce::File((dir / "huge.wav").string())), true));
    ASSERT_NE(huge, nullptr);
    EXPECT_GT(huge->lengthInSamples, std::numeric_limits<int32_t>::max());
    for (const char* name : {"missing.wav", "text.wav", "huge.wav", ""}) {
        SCOPED_TRACE(name);
        mastering::AudioBuffer out;
        EXPECT_FALSE(Zolt::readAudioFile(juce::File((dir / name).string()), out));
    }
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
    for (size_t i = 0; i < music.samples.size(); ++i)
        worst = std::max(worst, std::abs(read.samples[i] - static_cast<float>(music.samples[i])));
    EXPECT_EQ(worst, 0.0);
}

TEST(HeadlessBuffers, FloatChannelsAndSampleDifference)
{
    mastering::AudioBuffer none;
    const auto empty = Zolt::toFloatChannels(none, 1);
    EXPECT_EQ(empty.getNumChannels(), 1);
    EXPECT_EQ(empty.getNumSamples(), 0);

    const auto stereo = testsig::sine(1000, 0.5, 0.01, 44100, 2);
    const auto f = Zolt::toFloatChannels(stereo, 1);
    EXPECT_EQ(f.getNumChannels(), 2);
    EXPECT_EQ(f.getNumSamples(), static_cast<int>(stereo.frames()));
    EXPECT_FLOAT_EQ(f.getSample(1, 7), static_cast<float>(stereo.samples[15]));

    auto shorter = stereo;
    shorter.samples.resize(10);
    shorter.samples[4] += 0.125;
    EXPECT_DOUBLE_EQ(Zolt::maxSampleDifference(stereo, shorter), 0.125);
    EXPECT_EQ(Zolt::maxSampleDifference(stereo, none), 0.0);
}

}  // namespace
