/*
 * Checks how a buffer of audio becomes a WAV, FLAC, AAC or MP3 file: the names and encoder
 * arguments, the samples and tags written, the errors reported, and the loudness and peaks the
 * file decodes to. Tests that hold FakeEncoders read back recorded arguments or stage failures;
 * those that need real encoders look for the tools first and skip when one is missing. Files go
 * through writeAudioFile in one call, or through an ExportRun, where write stages a file and
 * commit gives it its name. Tests work in a temporary folder of their own and often list it at the
 * end, so that a leftover scratch file shows. The helpers based on ffmpeg and ffprobe give a
 * second reading to hold against the figures the writer reports.
 */
#include "app/PathText.h"
#include "controller/Encoders.h"
#include "controller/ExportFormats.h"
#include "controller/ExportMeasure.h"
#include "controller/ExportNames.h"
#include "engine/chain.h"
#include "engine/limiters.h"
#include "engine/loudness.h"
#include "engine/resample.h"
#include "engine/targets.h"
#include "engine/welch.h"
#include "app_test_support.h"
#include "export_test_support.h"
#include "signals.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

using zoltx::Format;

juce::File folderOf(const testsig::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

// Fills each tag with a short fixed value that the expected argument lists and tag maps below
// spell out again, so a change here must be made there too. The artwork may be an empty File or a
// path where nothing exists; both are passed in this way.
zoltx::Meta fullMeta(const juce::File& artwork)
{
    zoltx::Meta m;
    m.title = "Song";
    m.artist = "Ann";
    m.album = "Blue";
    m.genre = "Pop";
    m.comment = "Mastered with ZOLT";
    m.year = 2024;
    m.trackNumber = 3;
    m.trackTotal = 12;
    m.artwork = artwork;
    return m;
}

// Arguments with the run's own paths replaced by placeholders. The encoder's input and output are
// staged files, known by their descriptors: the one after "-o" is the output, after "-i" the input,
// and of two others the first is the input.
std::vector<std::string> withPlaceholders(std::vector<std::string> args, const juce::File& out, const juce::File& art)
{
    // The destination as the test gave it, without an extension. It is compared as a prefix, so a
    // staged name that adds to it still matches.
    const auto outStem = out.getFullPathName().toStdString();
    const auto artPath = art.getFullPathName().toStdString();
    bool inputSeen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        auto& a = args[i];
        if (a.rfind("/proc/", 0) == 0 && a.find("/fd/") != std::string::npos) {
            const auto before = i > 0 ? args[i - 1] : std::string();
            // Worked through: lame ends with two bare descriptors, so the first follows an option
            // such as "--noreplaygain" with inputSeen still false and becomes the input, and the
            // second becomes the output. flac names its output first, after "-o"; that leaves
            // inputSeen false, so its last argument still counts as the input.
            const bool output = before == "-o" || (before != "-i" && inputSeen);
            inputSeen = inputSeen || !output;
            a = output ? "<out>" : "<in>";
            continue;
        }
        // Replaces the path only where it stands at the start of the argument, right after the
        // prefix, and keeps whatever follows it. An argument already replaced no longer begins
        // with the path, so the calls below can run one after another.
        const auto swap = [&](const std::string& prefix, const std::string& path, const std::string& mark) {
            if (a.rfind(prefix + path, 0) == 0)
                a = prefix + mark + a.substr(prefix.size() + path.size());
        };
        if (a.rfind(outStem, 0) == 0 && a.find("_temp") != std::string::npos)
            a = "<out>";
        else if (a.find("zolt-art") != std::string::npos)
            a = a.rfind("--picture=", 0) == 0 ? "--picture=<artcopy>" : "<artcopy>";
        else if (a.size() > 4 && a.compare(a.size() - 4, 4, ".wav") == 0)
            a = "<in>";
        else {
            // The three ways a cover's path is handed over: in flac's --picture option, as
            // ffmpeg's "file:" input, and bare as the value of lame's --ti.
            swap("--picture=", artPath, "<art>");
            swap("file:", artPath, "<art>");
            swap("", artPath, "<art>");
        }
    }
    return args;
}

// Points the framework's temporary folder (TMPDIR) at a folder of the test's own while it lives.
class OwnTempFolder {
public:
    // An unset TMPDIR is remembered as an empty string, since std::string cannot be built from the
    // null that getenv returns. The variable belongs to the whole process, so whatever asks for
    // the temporary folder during the object's life gets this one.
    OwnTempFolder() : old(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "")
    {
        ::setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // The body runs before the members are destroyed, so TMPDIR points back to the earlier folder
    // before this one is removed. An empty old value means that the variable is taken away, not
    // set to nothing.
    ~OwnTempFolder()
    {
        if (old.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old.c_str(), 1);
    }
    // What is in the folder at this moment. The tests call it after an export and expect nothing,
    // as proof that scratch files and artwork copies were removed.
    std::vector<std::string> names() const { return apptest::fileNames(folderOf(dir)); }

private:
    // Declared before old, and so made first, while TMPDIR still has its earlier value. An
    // instance made after another TempDir keeps that one out of its own listing.
    testsig::TempDir dir;
    std::string old;
};

TEST(ExportVocabulary, NamesTagsExtensionsQualitiesAndChips)
{
    // The order matters: the cases below use 0 to 3 as Format values and expect these same names
    // as tags in the same order.
    EXPECT_EQ(zoltx::formatNames(), juce::StringArray({ "WAV", "FLAC", "AAC", "MP3" }));
    // The format is held as a plain int so that the table can also name values outside the four
    // formats.
    struct Case {
        int format;
        const char* ext;
        const char* tag;
        size_t qualities;
    };
    // The values 9 and -1 match no format. They fall back to WAV's extension and tag but offer no
    // qualities, so the fallback yields a usable file name without claiming a choice of qualities.
    const Case cases[] = { { 0, "wav", "WAV", 2 }, { 1, "flac", "FLAC", 2 }, { 2, "m4a", "AAC", 2 },
                           { 3, "mp3", "MP3", 4 }, { 9, "wav", "WAV", 0 },   { -1, "wav", "WAV", 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(zoltx::extFor(Format(c.format)), c.ext);
        EXPECT_EQ(zoltx::tagFor(Format(c.format)), c.tag);
        EXPECT_EQ(zoltx::qualitiesFor(Format(c.format)).size(), c.qualities);
    }
    EXPECT_EQ(zoltx::qualitiesFor(zoltx::MP3)[1], zoltx::Quality("V0", "V0 - VBR (~245 kbps)"));
    EXPECT_EQ(zoltx::qualitiesFor(zoltx::WAV)[1], zoltx::Quality("16", "16-bit - CD standard (dithered)"));

    struct Chip {
        Format format;
        const char* id;
        const char* chip;
    };
    // An id the format does not know gets the chip of its default quality: FLAC "12" reads
    // "24-bit", MP3 "x" reads "320 kbps" and AAC with no id reads "256 kbps". AAC "320" is a known
    // id and keeps its own chip.
    const Chip chips[] = { { zoltx::WAV, "16", "16-bit" },   { zoltx::FLAC, "12", "24-bit" },
                           { zoltx::MP3, "V0", "V0 VBR" },   { zoltx::MP3, "x", "320 kbps" },
                           { zoltx::AAC, "", "256 kbps" },   { zoltx::AAC, "320", "320 kbps" } };
    for (const auto& c : chips)
        EXPECT_EQ(zoltx::qualityChip(c.format, c.id), c.chip) << c.id;

    // File names carry any quality but the format's default, so that files of two qualities never
    // replace each other; the default quality's names stay as they are.
    const Chip nameTags[] = { { zoltx::WAV, "24", "WAV" },      { zoltx::WAV, "16", "WAV16" },
                              { zoltx::WAV, "12", "WAV" },      { zoltx::FLAC, "16", "FLAC16" },
                              { zoltx::FLAC, "24", "FLAC" },    { zoltx::MP3, "320", "MP3" },
                              { zoltx::MP3, "V0", "MP3V0" },    { zoltx::MP3, "256", "MP3256" },
                              { zoltx::MP3, "192", "MP3192" },  { zoltx::MP3, "x", "MP3" },
                              { zoltx::AAC, "256", "AAC" },     { zoltx::AAC, "320", "AAC320" },
                              { Format(7), "16", "WAV" } };
    // Unknown ids count as the default here too, so WAV "12" gives plain "WAV". Format(7) with
    // "16" also gives "WAV" and not "WAV16": a value outside the formats has no qualities, so the
    // id cannot mark the name.
    for (const auto& c : nameTags)
        EXPECT_EQ(zoltx::nameTagFor(c.format, c.id), c.chip) << c.id;
}

// Runs one short export per case with fake encoders that record their arguments, then compares the
// whole list in order. Order is part of the check, because ffmpeg applies options to the input or
// output that follows them and a tag's value must follow its option.
TEST(ExportWriter, EncoderArgumentListsPerFormatQualityAndTags)
{
    apptest::FakeEncoders fakes;
    testsig::TempDir dir;
    OwnTempFolder temp;  // after dir, which would otherwise be made inside it
    const auto folder = folderOf(dir);
    // The cover has to exist but need not be a picture, since what is compared is how its path
    // reaches the encoder.
    const auto art = folder.getChildFile("cover.jpg");
    art.replaceWithText("jpeg");
    // A bar separates the fields of flac's --picture value, so this path cannot be passed as it
    // stands. The writer hands flac a copy under another name, which withPlaceholders shows as
    // <artcopy>.
    const auto pipeArt = folder.getChildFile("a|b.png");
    pipeArt.replaceWithText("png");
    // Never created. The case that uses it expects the full tags and no --picture, so missing
    // artwork drops the cover and does not fail the export.
    const auto gone = folder.getChildFile("gone.jpg");

    // A track number without a total: it must come out as "3", while the full tags give "3/12".
    zoltx::Meta titleOnly;
    titleOnly.title = "Song";
    titleOnly.trackNumber = 3;
    auto noArt = fullMeta(gone);
    auto pipe = zoltx::Meta();
    pipe.artwork = pipeArt;
    zoltx::Meta wide;  // a comment that Latin-1 cannot hold
    // A dash and a Chinese character, both outside Latin-1. The lame arguments then change from
    // --id3v2-latin1 with --tc to --id3v2-utf16 with a TXXX field that carries the comment.
    wide.comment = juce::String::fromUTF8("Mix \xe2\x80\x94 \xe6\x9b\xb2");
    // A title taken from a name that is not UTF-8 (Latin-1 "caf\xe9") reads as shown; covers of such names go by
    // their bytes, and one with a "|" is copied.
    const auto inFolder = [&](const std::string& name) {
        // The path is put together from bytes, because the name is not valid UTF-8 and would not
        // survive as ordinary text. The stream opens the bytes taken back from the File, and the
        // folder listing at the end of the test confirms that the raw byte 0xe9 reached the disk.
        const juce::File file(Zolt::textOfPathBytes(Zolt::pathBytes(folder) + "/" + name));
        std::ofstream(Zolt::pathBytes(file)) << "jpg";
        return file;
    };
    zoltx::Meta latin;
    // The same byte goes two ways: as a title it must reach lame as UTF-8 text, c3 a9, while in
    // the cover's path it must stay the single byte e9, or the file would not be found.
    latin.title = Zolt::textOfPathBytes("caf\xe9");
    latin.artwork = inFolder("caf\xe9.jpg");
    zoltx::Meta latinBar;
    latinBar.artwork = inFolder("caf\xe9|.jpg");

    using V = std::vector<std::string>;
    // The part shared by the AAC cases without a cover. It ends at "-b:a", so a tail has to begin
    // with the bit rate. The case with a cover is written out in full, because its second input
    // and its stream maps stand in the middle of this list.
    const V aacHead = { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "<in>",
                        "-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "aac", "-b:a" };
    const auto aac = [&](V tail) {
        V v = aacHead;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    struct Case {
        const char* name;
        Format format;
        const char* quality;
        zoltx::Meta meta;
        int rate;
        const char* tool;
        V expected;
    };
    // Unknown ids fall back to the default quality: MP3 "12" encodes at 320 and AAC "x" at 256k.
    // AAC has a fixed set of sample rates with 96000 the highest, so 192000 gains "-ar 96000" and
    // 50000 gains "-ar 48000", while 44100 and 48000 pass without the option.
    const Case cases[] = {
        { "flac full tags", zoltx::FLAC, "24", fullMeta(art), 44100, "flac",
          { "--best", "-f", "-s", "-o", "<out>", "--tag=TITLE=Song", "--tag=ARTIST=Ann", "--tag=ALBUM=Blue",
            "--tag=GENRE=Pop", "--tag=COMMENT=Mastered with ZOLT", "--tag=DATE=2024", "--tag=TRACKNUMBER=3",
            "--tag=TRACKTOTAL=12", "--picture=<art>", "<in>" } },
        { "flac no tags", zoltx::FLAC, "16", {}, 44100, "flac", { "--best", "-f", "-s", "-o", "<out>", "<in>" } },
        { "flac art gone", zoltx::FLAC, "24", noArt, 48000, "flac",
          { "--best", "-f", "-s", "-o", "<out>", "--tag=TITLE=Song", "--tag=ARTIST=Ann", "--tag=ALBUM=Blue",
            "--tag=GENRE=Pop", "--tag=COMMENT=Mastered with ZOLT", "--tag=DATE=2024", "--tag=TRACKNUMBER=3",
            "--tag=TRACKTOTAL=12", "<in>" } },
        { "flac art with bar", zoltx::FLAC, "24", pipe, 44100, "flac",
          { "--best", "-f", "-s", "-o", "<out>", "--picture=<artcopy>", "<in>" } },
        { "mp3 full tags unknown id", zoltx::MP3, "12", fullMeta(art), 44100, "lame",
          { "-b", "320", "--cbr", "--id3v2-only", "--noreplaygain", "--tt", "Song", "--ta", "Ann", "--tl", "Blue",
            "--tg", "Pop", "--id3v2-latin1", "--tc", "Mastered with ZOLT", "--ty", "2024", "--tn", "3/12", "--ti",
            "<art>", "<in>", "<out>" } },
        { "mp3 comment beyond latin-1", zoltx::MP3, "192", wide, 44100, "lame",
          { "-b", "192", "--cbr", "--id3v2-only", "--noreplaygain", "--id3v2-utf16", "--tv",
            "TXXX=comment=" + wide.comment.toStdString(), "<in>", "<out>" } },
        { "mp3 title and cover named in Latin-1", zoltx::MP3, "320", latin, 44100, "lame",
          { "-b", "320", "--cbr", "--id3v2-only", "--noreplaygain", "--tt", "caf\xc3\xa9", "--ti",
            Zolt::pathBytes(latin.artwork), "<in>", "<out>" } },
        { "flac cover with bar named in Latin-1", zoltx::FLAC, "24", latinBar, 44100, "flac",
          { "--best", "-f", "-s", "-o", "<out>", "--picture=<artcopy>", "<in>" } },
        { "mp3 V0 number alone", zoltx::MP3, "V0", titleOnly, 44100, "lame",
          { "-V", "0", "--id3v2-only", "--noreplaygain", "--tt", "Song", "--tn", "3", "<in>", "<out>" } },
        { "mp3 192", zoltx::MP3, "192", {}, 44100, "lame",
          { "-b", "192", "--cbr", "--id3v2-only", "--noreplaygain", "<in>", "<out>" } },
        { "aac tags and cover", zoltx::AAC, "320", fullMeta(art), 44100, "ffmpeg",
          { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "<in>", "-f", "image2", "-pattern_type",
            "none", "-i", "file:<art>", "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v", "attached_pic",
            "-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "aac", "-b:a", "320k", "-aac_pns", "0", "-metadata", "title=Song",
            "-metadata", "artist=Ann", "-metadata", "album=Blue", "-metadata", "genre=Pop", "-metadata",
            "comment=Mastered with ZOLT", "-metadata", "date=2024", "-metadata", "track=3/12", "-f", "ipod",
            "<out>" } },
        { "aac title and number", zoltx::AAC, "256", titleOnly, 44100, "ffmpeg",
          aac({ "256k", "-aac_pns", "0", "-metadata", "title=Song", "-metadata", "track=3", "-f", "ipod", "<out>" }) },
        { "aac unknown id", zoltx::AAC, "x", {}, 48000, "ffmpeg", aac({ "256k", "-aac_pns", "0", "-f", "ipod", "<out>" }) },
        { "aac 192k rate", zoltx::AAC, "256", {}, 192000, "ffmpeg", aac({ "256k", "-aac_pns", "0", "-ar", "96000", "-f", "ipod", "<out>" }) },
        { "aac 50k rate", zoltx::AAC, "256", {}, 50000, "ffmpeg", aac({ "256k", "-aac_pns", "0", "-ar", "48000", "-f", "ipod", "<out>" }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = testsig::sine(440, 0.5, 0.05, c.rate);
        // Given without an extension: the writer adds the one that belongs to the format, and the
        // returned file must be exactly that name.
        const auto dest = folder.getChildFile("ZOLT-Song-X-Smart");
        juce::String error;
        const auto written = zoltx::writeAudioFile(audio, dest, c.format, c.quality, c.meta, error);
        ASSERT_EQ(written, dest.withFileExtension(zoltx::extFor(c.format))) << error;
        // flac's output is read back: the fake's is a real FLAC file where flac is installed.
        if (c.format == zoltx::FLAC && juce::File("/usr/bin/flac").existsAsFile())
            EXPECT_TRUE(written.loadFileAsString().startsWith("fLaC"));
        else
            EXPECT_EQ(written.loadFileAsString(), "encoded");
        // Asking the fakes for the arguments of the expected tool also checks which encoder the
        // format was sent to.
        EXPECT_EQ(withPlaceholders(fakes.lastArguments(c.tool), dest, art), c.expected);
        // Removed before the next case, so that the listing after the loop holds the four covers
        // and anything the writer forgot.
        written.deleteFile();
    }
    // Neither temporary files nor the artwork copy are left behind.
    EXPECT_EQ(apptest::fileNames(folder), (std::vector<std::string> { "a|b.png", "caf\xe9.jpg", "caf\xe9|.jpg", "cover.jpg" }));
    EXPECT_TRUE(temp.names().empty());
}

// Puts an older file at the destination, makes the encoder fail in different ways, and checks
// three things each time: an empty File comes back, the error names the cause, and the older file
// keeps its content.
TEST(ExportWriter, EncoderFailuresKeepTheOldFileAndSayWhy)
{
    apptest::FakeEncoders fakes;
    testsig::TempDir dir;
    OwnTempFolder temp;  // after dir, which would otherwise be made inside it
    const auto folder = folderOf(dir);
    const auto audio = testsig::sine(440, 0.5, 0.05, 44100);
    // The dot in "Mr." is part of the name. Replacing an extension would cut everything after it,
    // so the expected file below is spelled out to show that ".mp3" is added to the whole name.
    const auto dest = folder.getChildFile("ZOLT-Mr. Blue-MP3-Smart");
    const auto old = folder.getChildFile("ZOLT-Mr. Blue-MP3-Smart.mp3");

    // The mode tells the fake encoder how to misbehave, and error is the complete text expected
    // from the writer.
    struct Case {
        const char* mode;
        Format format;
        std::string error;
    };
    const Case cases[] = {
        // The end of what the encoder printed says why, on one line, with the exit code.
        { "fail", zoltx::MP3, "lame failed (exit code 1): Error writing to output file / No space left on device" },
        { "signal", zoltx::MP3, "lame failed (signal 9)" },
        { "empty", zoltx::MP3, "lame wrote no file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Written afresh for each case, so that a failure that damaged the file in one round
        // cannot hide or cause one in the next.
        old.replaceWithText("the previous export");
        fakes.setMode(c.mode);
        juce::String error;
        EXPECT_EQ(zoltx::writeAudioFile(audio, dest, c.format, "320", {}, error), juce::File());
        EXPECT_EQ(error.toStdString(), c.error);
        EXPECT_EQ(old.loadFileAsString(), "the previous export");
        EXPECT_EQ(apptest::fileNames(folder), std::vector<std::string> { "ZOLT-Mr. Blue-MP3-Smart.mp3" });
        EXPECT_TRUE(temp.names().empty());  // the temporary WAV is gone too
    }

    // flac exits 0 after writing a file that does not decode, or not all of it: read back, it fails. (Music
    // long enough that half of the file holds audio, not only flac's header and padding.)
    const auto music = testsig::music(3.0, 44100, 2);
    const auto oldFlac = folder.getChildFile("ZOLT-Mr. Blue-FLAC-Smart.flac");
    // Pairs a mode with the beginning of the reason. Only the beginning is compared, because what
    // follows it depends on how much of the file decoded.
    const std::pair<const char*, std::string> broken[] = {
        { "garbage", "not a FLAC stream" },
        { "half", "decoded " },
    };
    for (const auto& [mode, reason] : broken) {
        SCOPED_TRACE(mode);
        // mode is a char pointer, so the std::string is needed to compare the text and not two
        // addresses.
        if (mode == std::string("half") && !juce::File("/usr/bin/flac").existsAsFile())
            continue;  // the fake writes a real FLAC file only with flac installed
        oldFlac.replaceWithText("the previous export");
        fakes.setMode(mode);
        juce::String error;
        EXPECT_EQ(zoltx::writeAudioFile(music, dest.getSiblingFile("ZOLT-Mr. Blue-FLAC-Smart"), zoltx::FLAC, "24", {},
                                        error),
                  juce::File());
        EXPECT_TRUE(error.startsWith("ZOLT-Mr. Blue-FLAC-Smart.flac: flac wrote a file that does not decode (" + reason))
            << error;
        EXPECT_EQ(oldFlac.loadFileAsString(), "the previous export");
        EXPECT_TRUE(temp.names().empty());
    }
    // Removed so that only the MP3 file is left for the checks on encoders that cannot start.
    oldFlac.deleteFile();

    // An encoder that cannot be started, or is not there at all.
    fakes.setMode("ok");
    // Without the execute permission lame is still found and fails when started, which gives
    // "could not launch". Once the file is deleted the search itself fails, which gives "encoder
    // not found". The two messages must stay distinct.
    fakes.folder().getChildFile("lame").setExecutePermission(false);
    juce::String error;
    EXPECT_EQ(zoltx::writeAudioFile(audio, dest, zoltx::MP3, "320", {}, error), juce::File());
    EXPECT_EQ(error, "could not launch lame");
    fakes.folder().getChildFile("lame").deleteFile();
    EXPECT_EQ(zoltx::writeAudioFile(audio, dest, zoltx::MP3, "320", {}, error), juce::File());
    EXPECT_EQ(error, "encoder not found");
    EXPECT_TRUE(temp.names().empty());
    // A marker text. A format that is missing overwrites it with the reason, and the checks on
    // FLAC and WAV below show that an available format leaves it alone.
    juce::String whyNot = "untouched";
    EXPECT_FALSE(zoltx::formatAvailable(zoltx::MP3, whyNot));
    EXPECT_EQ(whyNot, "MP3 needs LAME (apt install lame)");
    fakes.folder().getChildFile("ffmpeg").deleteFile();
    EXPECT_FALSE(zoltx::formatAvailable(zoltx::AAC, whyNot));
    EXPECT_EQ(whyNot, "AAC needs ffmpeg");
    whyNot = "untouched";
    // FLAC still has its fake encoder, and WAV stays available with lame and ffmpeg both gone.
    EXPECT_TRUE(zoltx::formatAvailable(zoltx::FLAC, whyNot));
    EXPECT_TRUE(zoltx::formatAvailable(zoltx::WAV, whyNot));
    EXPECT_EQ(whyNot, "untouched");
    EXPECT_EQ(old.loadFileAsString(), "the previous export");
}

TEST(ExportWriter, HungEncoderEndsAtTheTimeOut)
{
    apptest::FakeEncoders fakes;
    fakes.setMode("hang");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::String error;
    // The limit of 0.3 s is reported as 1 s, because the message gives whole seconds and rounds
    // up. Without a working limit this call would wait for as long as the fake sleeps.
    EXPECT_FALSE(zoltx::runTool(zoltx::findTool("flac"), { "-o", "/dev/null" }, 0.3, error));
    EXPECT_EQ(error, "flac timed out after 1 s");
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 30000.0);  // the encoder itself would sleep 600 s
    // The limit grows with the audio: four times its length plus a minute, so 240 s of audio allow
    // 1020 s.
    EXPECT_DOUBLE_EQ(zoltx::encoderTimeoutSeconds(240), 4 * 240 + 60.0);
}

TEST(ExportWriter, WavRoundTripAtBothDepthsWithInfoTags)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    // Audio with changing content, so that swapped channels or shifted samples would show in the
    // comparison below.
    const auto audio = testsig::music(0.5, 48000);

    // 24 bits: the samples come back within the framework's float rounding and truncation to 24 bits
    // (two steps), without dither.
    juce::String error;
    auto meta = fullMeta({});
    // An empty genre must leave no IGNR entry at all, rather than an empty one.
    meta.genre = {};
    const auto wav24 = zoltx::writeAudioFile(audio, folder.getChildFile("Mr. Blue"), zoltx::WAV, "24", meta, error);
    ASSERT_EQ(wav24, folder.getChildFile("Mr. Blue.wav")) << error;
    int bits = 0;
    const auto back = apptest::readAudio(wav24, nullptr, &bits);
    EXPECT_EQ(bits, 24);
    ASSERT_EQ(back.samples.size(), audio.samples.size());
    EXPECT_EQ(back.sampleRate, 48000);
    double worst = 0;
    for (size_t i = 0; i < audio.samples.size(); ++i)
        worst = std::max(worst, std::abs(back.samples[i] - audio.samples[i]));
    // One step of 24-bit audio is 1/8388608, or 2 to the power -23, of full scale, so the largest
    // error allowed over all samples is about 0.00000024.
    EXPECT_LE(worst, 2.0 / 8388608.0);

    // The INFO keys that readers know; no genre entry for an empty genre.
    using Info = std::map<std::string, std::string>;
    // The track entry is "3" although the tags also hold a total of 12: the INFO list carries the
    // number alone.
    EXPECT_EQ(apptest::riffInfo(wav24), (Info { { "INAM", "Song" }, { "IART", "Ann" }, { "IPRD", "Blue" },
                                                { "ICMT", "Mastered with ZOLT" }, { "ICRD", "2024" }, { "IPRT", "3" } }));
    meta.genre = "Pop";
    meta.comment = juce::String::fromUTF8("\xe6\x9b\xb2");  // UTF-8; with its NUL an even length
    meta.title = "Odd";                                      // "Song" above took a pad byte
    // Together with the file above this covers both paddings. INFO values are stored with a
    // closing NUL and filled up to an even length, so "Song" with its NUL makes 5 bytes and needs
    // one more, while "Odd" makes 4 and needs none.
    const auto tagged = zoltx::writeAudioFile(audio, folder.getChildFile("tagged"), zoltx::WAV, "16", meta, error);
    EXPECT_EQ(apptest::riffInfo(tagged), (Info { { "INAM", "Odd" }, { "IART", "Ann" }, { "IPRD", "Blue" },
                                                 { "IGNR", "Pop" }, { "ICMT", meta.comment.toStdString() },
                                                 { "ICRD", "2024" }, { "IPRT", "3" } }));
    // The tag list must not be counted as audio or cut any of it away.
    EXPECT_EQ(apptest::readAudio(tagged).frames(), audio.frames());
    tagged.deleteFile();

    // 16 bits: dithered by about one step, the same dither in every export.
    const auto a = zoltx::writeAudioFile(audio, folder.getChildFile("a"), zoltx::WAV, "16", {}, error);
    const auto b = zoltx::writeAudioFile(audio, folder.getChildFile("b"), zoltx::WAV, "16", {}, error);
    const auto backA = apptest::readAudio(a, nullptr, &bits);
    EXPECT_EQ(bits, 16);
    // With no tags set, the file carries no INFO entries.
    EXPECT_TRUE(apptest::riffInfo(a).empty());
    EXPECT_EQ(backA.samples, apptest::readAudio(b).samples);
    double dithered = 0;
    worst = 0;
    for (size_t i = 0; i < audio.samples.size(); ++i) {
        // The difference in steps of 16-bit audio, 1/32768 of full scale each.
        const double d = std::abs(backA.samples[i] - audio.samples[i]) * 32768.0;
        worst = std::max(worst, d);
        dithered += d;
    }
    EXPECT_LE(worst, 2.0);
    // Plain rounding would be off by a quarter of a step on average, since its error is spread
    // evenly between 0 and 0.5. A mean above 0.3 therefore shows that dither was added, and the
    // upper bound of two steps shows that it stays small.
    EXPECT_GT(dithered / static_cast<double>(audio.samples.size()), 0.3);
    EXPECT_EQ(apptest::fileNames(folder), (std::vector<std::string> { "Mr. Blue.wav", "a.wav", "b.wav" }));
}

// Writes the same samples once with writeWav and once with JUCE's own writer and compares the
// audio bytes, so that rounding and clipping agree and not just the values within a tolerance.
TEST(ExportWriter, WavSamplesAreTheFrameworkWritersByteForByte)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    auto audio = testsig::music(0.5, 44100);
    testsig::gainDb(audio, 6);  // some samples beyond full scale: clipped the same way
    // Guards the test itself: without samples beyond full scale the clipping would go unchecked.
    ASSERT_GT(testsig::samplePeak(audio), 1.0);
    for (const int channels : { 1, 2, 3 }) {
        SCOPED_TRACE(channels);
        mastering::AudioBuffer input;
        input.channels = channels;
        input.sampleRate = audio.sampleRate;
        const auto frames = audio.frames();
        // Builds the interleaved input from a stereo source. The third channel is the first one
        // again, turned over and at half level, so it differs from both others and a mixed-up
        // channel order would show.
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                input.samples.push_back(audio.samples[f * 2 + static_cast<size_t>(c % 2)] * (c == 2 ? -0.5 : 1.0));

        const auto ours = folder.getChildFile("ours.wav");
        ASSERT_TRUE(zoltx::writeWav(input, ours, 24, {}));
        const auto theirs = folder.getChildFile("theirs.wav");
        theirs.deleteFile();  // the framework's stream would append
        {
            // The block matters: the writer fills in the sizes in the header and releases its
            // stream when it is destroyed, which has to happen before the file is read back below.
            juce::AudioBuffer<float> planar(channels, static_cast<int>(frames));
            for (int c = 0; c < channels; ++c)
                for (size_t f = 0; f < frames; ++f)
                    planar.setSample(c, static_cast<int>(f),
                                     static_cast<float>(input.samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)]));
            juce::WavAudioFormat wav;
            // The writer takes over the stream once it has been created, so the raw pointer is not
            // deleted here.
            std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
                new juce::FileOutputStream(theirs), input.sampleRate, static_cast<unsigned int>(channels), 24, {}, 0));
            ASSERT_NE(writer, nullptr);
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(planar, 0, planar.getNumSamples()));
        }
        // The data chunks hold the same bytes.
        juce::MemoryBlock a, b;
        ours.loadFileAsData(a);
        theirs.loadFileAsData(b);
        // Returns everything after the chunk's name and size, four bytes each, hence the 8.
        // Headers may differ between the two writers, so they are left out of the comparison.
        const auto data = [](const juce::MemoryBlock& m) {
            const std::string bytes(static_cast<const char*>(m.getData()), m.getSize());
            const auto at = bytes.find("data");
            return at == std::string::npos ? std::string() : bytes.substr(at + 8);
        };
        // A file without the chunk yields an empty string, and two empty strings would be equal.
        // This check keeps the comparison from passing on nothing.
        ASSERT_FALSE(data(a).empty());
        // Compared as a truth value, so that a mismatch does not print both files in full.
        EXPECT_TRUE(data(a) == data(b));
        EXPECT_EQ(apptest::readAudio(ours).samples, apptest::readAudio(theirs).samples);
    }
}

TEST(ExportWriter, FailedWavWriteKeepsTheOldFile)
{
    apptest::FakeEncoders fakes;
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    // Has valid channels and a valid rate but no samples, so the lack of audio is the one thing
    // left to refuse.
    mastering::AudioBuffer empty;
    empty.channels = 2;
    empty.sampleRate = 44100;
    struct Case {
        Format format;
        const char* error;
    };
    // The reason is the same in both cases, but the beginning tells the stages apart: a WAV export
    // fails in writing the file itself, an encoded one in writing the WAV meant for the encoder.
    for (const auto& c : { Case { zoltx::WAV, "WAV write failed: no audio to write" },
                           Case { zoltx::FLAC, "temp WAV failed: no audio to write" } }) {
        const auto old = folder.getChildFile("x").withFileExtension(zoltx::extFor(c.format));
        old.replaceWithText("old");
        juce::String error;
        EXPECT_EQ(zoltx::writeAudioFile(empty, folder.getChildFile("x"), c.format, "24", {}, error), juce::File());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(old.loadFileAsString(), "old");
    }
    juce::String error;
    const auto audio = testsig::sine(440, 0.5, 0.05, 44100);
    // The parent folder does not exist and is not created: the system's reason is passed on, and
    // the listing that follows shows no new folder.
    EXPECT_EQ(zoltx::writeAudioFile(audio, folder.getChildFile("missing/x"), zoltx::WAV, "24", {}, error),
              juce::File());
    EXPECT_EQ(error, "cannot write x.wav: No such file or directory");
    EXPECT_EQ(apptest::fileNames(folder), (std::vector<std::string> { "x.flac", "x.wav" }));

    // A pipe or a folder at the name is not replaced: it stays as it was.
    const auto pipe = folder.getChildFile("pipe.mp3");
    // A named pipe needs no reader to exist, but opening one to write would wait for a reader. The
    // export has to look at the kind of file before it touches the name.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(folder.getChildFile("folder.wav").createDirectory());
    EXPECT_EQ(zoltx::writeAudioFile(audio, folder.getChildFile("pipe"), zoltx::MP3, "320", {}, error), juce::File());
    EXPECT_EQ(error, "could not replace pipe.mp3: not a regular file (a named pipe)");
    EXPECT_EQ(zoltx::writeAudioFile(audio, folder.getChildFile("folder"), zoltx::WAV, "24", {}, error), juce::File());
    EXPECT_EQ(error, "could not replace folder.wav: not a regular file (a folder)");
    struct stat info {};
    // lstat looks at the name itself and does not follow a link, so the check shows that the same
    // pipe is still there and was not swapped for something else.
    EXPECT_EQ(::lstat(pipe.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(folder.getChildFile("folder.wav").isDirectory());
    pipe.deleteFile();
    folder.getChildFile("folder.wav").deleteRecursively();

    // A write that the system stops part-way (as a full disk does) gives the system's reason.
    apptest::FileSizeLimit limit(16 * 1024);
    // One second at 24 bits takes 44100 x 3 = 132300 bytes for a single channel, far past the
    // limit of 16384. The write therefore starts normally and stops on the way.
    const auto longer = testsig::sine(440, 0.5, 1.0, 44100);
    const auto wav = zoltx::writeAudioFile(longer, folder.getChildFile("x"), zoltx::WAV, "24", {}, error);
    // Kept aside because the next export reuses error. Both exports run before either result is
    // checked.
    const auto wavError = error;
    const auto mp3 = zoltx::writeAudioFile(longer, folder.getChildFile("x"), zoltx::MP3, "320", {}, error);
    EXPECT_EQ(wav, juce::File());
    // The limit names no file: the file asked for is named.
    EXPECT_EQ(wavError, "WAV write failed: x.wav: File too large");
    EXPECT_EQ(mp3, juce::File());
    EXPECT_EQ(error, "temp WAV failed: x.mp3: File too large");
    EXPECT_EQ(folder.getChildFile("x.wav").loadFileAsString(), "old");
    EXPECT_EQ(apptest::fileNames(folder), (std::vector<std::string> { "x.flac", "x.wav" }));
}

// Shows the two ends of a run: after discard the folder is as it was before, and after commit the
// new audio stands at the old name.
TEST(ExportWriter, RunCommitsOnlyWhenAskedAndDiscardsOtherwise)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    const auto audio = testsig::sine(440, 0.5, 0.05, 44100);
    const auto old = folder.getChildFile("a.wav");
    old.replaceWithText("old");
    juce::String error;
    {
        zoltx::ExportRun run;
        // Returns the name the file will have, although at this point that name still belongs to
        // the old content.
        EXPECT_EQ(run.write(audio, folder.getChildFile("a"), zoltx::WAV, "24", {}, error), old);
        EXPECT_EQ(run.write(audio, folder.getChildFile("b"), zoltx::WAV, "24", {}, error), folder.getChildFile("b.wav"));
        EXPECT_EQ(old.loadFileAsString(), "old");
        EXPECT_EQ(apptest::fileNames(folder).size(), 1u);  // the written files have no name yet
        run.discard();
    }
    EXPECT_EQ(apptest::fileNames(folder), std::vector<std::string> { "a.wav" });
    EXPECT_EQ(old.loadFileAsString(), "old");
    {
        zoltx::ExportRun run;
        run.write(audio, folder.getChildFile("a"), zoltx::WAV, "24", {}, error);
        // commit returns a list of problems, so an empty one means that every staged file got its
        // name.
        EXPECT_TRUE(run.commit().empty());
    }
    EXPECT_EQ(apptest::fileNames(folder), std::vector<std::string> { "a.wav" });
    // The old content was three letters of text, so being readable as audio with the right number
    // of samples proves the replacement.
    EXPECT_EQ(apptest::readAudio(old).samples.size(), audio.samples.size());
}

TEST(ExportWriter, ConcurrentExportsEachKeepTheirOwnScratchFile)
{
    // Eighteen encoded exports at once, as from several windows: none may take another's input.
    apptest::FakeEncoders fakes;
    testsig::TempDir dir;
    OwnTempFolder temp;
    const auto folder = folderOf(dir);
    const auto audio = testsig::sine(440, 0.5, 0.5, 44100);
    constexpr int kExports = 18;
    // Sized before the threads start. Each thread writes only its own element and the vector never
    // grows, so no lock is needed. Results are stored here and checked by the main thread.
    std::vector<juce::String> errors(kExports);
    std::vector<std::thread> threads;
    for (int i = 0; i < kExports; ++i)
        threads.emplace_back([&, i] {
            juce::String error;
            if (zoltx::writeAudioFile(audio, folder.getChildFile("song " + juce::String(i)), zoltx::AAC, "256", {},
                                      error)
                == juce::File())
                errors[static_cast<size_t>(i)] = error.isEmpty() ? juce::String("failed") : error;
        });
    // The texts may be read only after every thread has ended.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kExports; ++i)
        EXPECT_TRUE(errors[static_cast<size_t>(i)].isEmpty()) << i << ": " << errors[static_cast<size_t>(i)];
    // One file per export shows that no export overwrote another's result, and that nothing staged
    // was left beside them.
    EXPECT_EQ(apptest::fileNames(folder).size(), static_cast<size_t>(kExports));
    EXPECT_TRUE(temp.names().empty());  // no scratch file in the shared temporary folder
}

TEST(ExportWriter, OverLongNamesAreCutOnACharacterBoundaryToFit)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    // The euro sign takes three bytes in UTF-8, so 100 of them go past the 255 bytes that a file
    // name may have on Linux.
    const auto name = juce::String::repeatedString(juce::String::fromUTF8("\xe2\x82\xac"), 100);  // 300 bytes
    juce::String error;
    const auto written = zoltx::writeAudioFile(testsig::sine(440, 0.5, 0.05, 44100), folder.getChildFile(name),
                                               zoltx::WAV, "24", {}, error);
    ASSERT_TRUE(written.existsAsFile()) << error;
    const auto stem = written.getFileNameWithoutExtension();
    // A cut inside a character would leave bytes that no longer read as the same text, so the stem
    // would not be a beginning of the name.
    EXPECT_TRUE(name.startsWith(stem));
    // Leaves 21 bytes free below the limit, so the name may take 234 at most. Less 4 for ".wav"
    // that is 230 for the stem, which holds 76 whole characters of three bytes, or 228 bytes.
    EXPECT_LE(static_cast<int>(written.getFileName().getNumBytesAsUTF8()) + 21, 255);
    EXPECT_EQ(written.getFileExtension(), ".wav");
}

// Decodes an .m4a with ffmpeg into a float WAV (JUCE cannot read it on Linux).
mastering::AudioBuffer decodeWithFfmpeg(const juce::File& file, const juce::File& wav)
{
    // The text is not passed on: when ffmpeg fails the caller gets an empty buffer, and its own
    // checks on rate, length or bands then fail.
    juce::String error;
    if (!zoltx::runTool(zoltx::findTool("ffmpeg"),
                        { "-nostdin", "-loglevel", "error", "-y", "-i", file.getFullPathName(), "-c:a", "pcm_f32le",
                          wav.getFullPathName() },
                        60, error))
        return {};
    return apptest::readAudio(wav);
}

TEST(ExportWriter, RealEncodersKeepRateChannelsLengthAndLoudnessSlow)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    auto audio = testsig::music(6.0, 44100);
    testsig::gainDb(audio, -3);
    // The loudness of the source, measured once. Each file is decoded and held against this
    // number, so a wrong gain, a lost channel or a wrong rate in the encoding would show.
    const double lufs = mastering::integratedLoudness(audio);
    auto meta = fullMeta({});

    struct Case {
        Format format;
        const char* quality;
        size_t lengthSlack;  // frames: MP3 keeps the encoder's delay and padding, AAC its last frame's padding
    };
    // FLAC is lossless and must give back the exact number of frames. An MP3 frame holds 1152
    // samples, so 2304 allows two of them; an AAC frame holds 1024.
    const Case cases[] = { { zoltx::FLAC, "24", 0 }, { zoltx::FLAC, "16", 0 }, { zoltx::MP3, "320", 2304 },
                           { zoltx::MP3, "V0", 2304 }, { zoltx::AAC, "256", 1024 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(zoltx::tagFor(c.format) + " " + c.quality);
        juce::String why;
        // A skip leaves the whole test and not just this case, so the cases after it and the tag
        // check at the end do not run either.
        if (!zoltx::formatAvailable(c.format, why))
            GTEST_SKIP() << why;
        juce::String error;
        // The quality is part of the name, so the two FLAC files do not replace each other and
        // "song 24.flac" can be opened again after the loop.
        const auto file = zoltx::writeAudioFile(audio, folder.getChildFile(juce::String("song ") + c.quality),
                                                c.format, c.quality, meta, error);
        ASSERT_NE(file, juce::File()) << error;
        // The AAC file is turned into a WAV first; the others can be opened directly.
        const auto back = c.format == zoltx::AAC ? decodeWithFfmpeg(file, folder.getChildFile("aac.wav"))
                                                 : apptest::readAudio(file);
        EXPECT_EQ(back.sampleRate, 44100);
        EXPECT_EQ(back.channels, 2);
        const auto frames = static_cast<double>(back.frames());
        EXPECT_NEAR(frames, static_cast<double>(audio.frames()), static_cast<double>(c.lengthSlack));
        EXPECT_NEAR(mastering::integratedLoudness(back), lufs, 0.2);
    }
    // Tags reach the FLAC file (as Vorbis comments, which the framework's reader does not show).
    juce::MemoryBlock flac;
    folder.getChildFile("song 24.flac").loadFileAsData(flac);
    const auto* begin = static_cast<const char*>(flac.getData());
    const std::string flacBytes(begin, begin + flac.getSize());
    EXPECT_NE(flacBytes.find("TITLE=Song"), std::string::npos);
    EXPECT_NE(flacBytes.find("TRACKTOTAL=12"), std::string::npos);
}

// ffmpeg's own EBU R128 meter over a whole file: integrated loudness (LUFS) and true peak (dBTP)
// from the meter's last frame, in a finer step than its summary prints; the short-term loudness of every
// 100 ms step and the loudness range; and the summary's true peak, which also sees the file's last
// frames after the last whole step.
struct R128 {
    // The figures start as NaN because comparisons with NaN are false: a value that ffmpeg never
    // printed makes a check such as EXPECT_LE fail instead of passing by chance.
    double lufs = NAN;
    double truePeakDb = NAN;
    std::vector<double> shortTerm;
    double rangeLu = NAN;
    double summaryPeakDb = NAN;
    double summaryLufs = NAN;
};

R128 ffmpegR128(const juce::File& file)
{
    juce::ChildProcess p;
    R128 r;
    // Both streams are needed: the metadata lines go to standard output through "file=-", while
    // ffmpeg logs the summary to standard error.
    if (!p.start(juce::StringArray { zoltx::findTool("ffmpeg").getFullPathName(), "-nostdin", "-hide_banner", "-i",
                                     file.getFullPathName(), "-af",
                                     "ebur128=peak=true:metadata=1:framelog=verbose,ametadata=mode=print:file=-",
                                     "-f", "null", "-" },
                 juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    juce::StringArray lines;
    // All output is read before waiting for the end. In the other order a full pipe could stop
    // ffmpeg while this side waits for it.
    lines.addLines(p.readAllProcessOutput());
    p.waitForProcessToFinish(60000);
    const auto value = [](const juce::String& line) { return line.fromFirstOccurrenceOf("=", false, false).getDoubleValue(); };
    // The meter prints its running values for every step, so an assignment keeps the last one,
    // while the short-term values are collected in order. The true peak arrives as a linear factor
    // and is converted: 0.5 becomes about -6.02 dB. The summary's lines are indented, which is why
    // each line is trimmed before its start is compared.
    for (const auto& raw : lines) {
        const auto line = raw.trim();
        if (line.startsWith("lavfi.r128.I="))
            r.lufs = value(line);
        else if (line.startsWith("lavfi.r128.true_peak="))
            r.truePeakDb = 20 * std::log10(value(line));
        else if (line.startsWith("lavfi.r128.S="))
            r.shortTerm.push_back(value(line));
        else if (line.startsWith("lavfi.r128.LRA="))
            r.rangeLu = value(line);
        else if (line.startsWith("Peak:"))
            r.summaryPeakDb = line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue();
        else if (line.startsWith("I:"))
            r.summaryLufs = line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue();
    }
    return r;
}

// Energy (dB) of the octave bands from 63 Hz to 8 kHz of a buffer's mono mix.
std::vector<double> octaveEnergiesDb(const mastering::AudioBuffer& audio)
{
    // At 44100 Hz a segment of 8192 gives bins about 5.4 Hz apart, fine enough to fill even the
    // lowest band, which is about 44 Hz wide.
    constexpr int kSegment = 8192;
    const auto psd = mastering::welchPsd(audio.samples.data(), audio.frames(), audio.channels, kSegment,
                                         audio.sampleRate);
    std::vector<double> bands;
    // The centres double from 62.5 to 8000 Hz, which makes eight bands; the next one, 16000, is
    // past the limit of 9000.
    for (double centre = 62.5; centre < 9000; centre *= 2) {
        double sum = 0;
        for (size_t k = 0; k < psd.size(); ++k) {
            const double hz = static_cast<double>(k) * audio.sampleRate / kSegment;
            // A band reaches half an octave to each side, so the lowest one runs from about 44.2
            // to 88.4 Hz. The lower edge is included and the upper one is not, so a bin on an edge
            // is counted once.
            if (hz >= centre / std::sqrt(2.0) && hz < centre * std::sqrt(2.0))
                sum += psd[k];
        }
        // The floor turns a silent band into -300 dB, where the logarithm of zero would give minus
        // infinity and spoil the differences taken later.
        bands.push_back(10 * std::log10(std::max(sum, 1e-30)));
    }
    return bands;
}

// The tags and the count of attached pictures that ffprobe reads from a file; tag keys in lower case.
struct Probe {
    std::map<std::string, std::string> tags;
    int pictures = 0;
};

Probe ffprobe(const juce::File& file)
{
    juce::ChildProcess p;
    Probe probe;
    const auto tool = zoltx::findTool("ffprobe");
    // Asks for the container's tags and, for each stream, whether it is an attached picture. If
    // ffprobe cannot be started the caller gets a Probe without tags or pictures.
    if (!p.start(juce::StringArray { tool.getFullPathName(), "-v", "error", "-show_entries",
                                     "format_tags:stream=codec_type:stream_disposition=attached_pic", "-of", "json",
                                     file.getFullPathName() },
                 juce::ChildProcess::wantStdOut))
        return probe;
    // Parts missing from the JSON read as empty values, so a file without tags or streams leaves
    // the Probe empty and does not break the lookups below.
    const auto json = juce::JSON::parse(p.readAllProcessOutput());
    p.waitForProcessToFinish(60000);
    if (auto* tags = json["format"]["tags"].getDynamicObject())
        for (const auto& t : tags->getProperties())
            probe.tags[t.name.toString().toLowerCase().toStdString()] = t.value.toString().toStdString();
    if (const auto* streams = json["streams"].getArray())
        for (const auto& stream : *streams)
            if (static_cast<int>(stream["disposition"]["attached_pic"]) == 1)
                ++probe.pictures;
    return probe;
}

// The decoded peaks of each block are the engine's true peaks of the same frames, also across the pieces the
// decoded audio is measured in (blocks of one frame), for a last block cut short, one channel or two and
// another rate.
TEST(ExportWriter, DecodedBlockPeaksAreThoseOfTheAudio)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    if (zoltx::findTool("ffmpeg") == juce::File())
        GTEST_SKIP() << "no ffmpeg";
    struct Case {
        int channels, sampleRate;
        double seconds;
        size_t block;
    };
    // The first case has 145530 frames in blocks of one and so crosses the pieces of 65536 twice.
    // The second has 81600 frames in blocks of 1024: 79 full ones and a last block of 704.
    for (const auto& c : { Case { 2, 44100, 3.3, 1 }, Case { 1, 48000, 1.7, 1024 } }) {
        SCOPED_TRACE(c.channels);
        auto audio = testsig::music(c.seconds, c.sampleRate, c.channels);
        // Clicks that go past full scale between samples, one at the end of the first piece of 65536 frames.
        const size_t clicks[] = { 1000, 65530, audio.frames() - 3 };
        // Two neighbouring samples at 0.95 make the curve between them rise higher than either.
        // The last click starts three frames before the end, so that its second sample still fits.
        for (const size_t frame : clicks)
            for (int ch = 0; ch < c.channels; ++ch) {
                audio.samples[frame * c.channels + ch] = 0.95;
                audio.samples[(frame + 1) * c.channels + ch] = 0.95;
            }
        const auto wav = folder.getChildFile("peaks.wav");
        ASSERT_TRUE(zoltx::writeWav(audio, wav, 24, {}));
        std::vector<double> peaks;
        juce::String error;
        ASSERT_TRUE(zoltx::decodedBlockPeaks(wav, c.channels, c.sampleRate, static_cast<int>(c.block), 60, peaks,
                                             error))
            << error;
        // Taken from the WAV as read back and not from the buffer, because writing 24 bits already
        // changes the samples slightly.
        const auto framePeaks = mastering::frameTruePeaks(apptest::readAudio(wav));
        // Division rounded up, so that a last block cut short still counts: (81600 + 1023) / 1024
        // gives 80.
        ASSERT_EQ(peaks.size(), (audio.frames() + c.block - 1) / c.block);
        for (size_t b = 0; b < peaks.size(); ++b) {
            double expected = 0;
            for (size_t f = b * c.block; f < std::min(framePeaks.size(), (b + 1) * c.block); ++f)
                expected = std::max(expected, framePeaks[f]);
            ASSERT_NEAR(peaks[b], expected, 1e-5) << "block " << b;
        }
        // Samples alone would give 0.95. A peak above 0.96 in the click's block shows that the
        // values between samples were measured, also at the edge of a piece and at the end of the
        // file.
        for (const size_t frame : clicks)
            EXPECT_GT(peaks[frame / c.block], 0.96) << frame;
    }
    std::vector<double> peaks;
    juce::String error;
    // A file that does not exist must give an error that names it, not an empty list of peaks
    // taken as silence.
    EXPECT_FALSE(zoltx::decodedBlockPeaks(folder.getChildFile("missing.m4a"), 2, 44100, 1024, 60, peaks, error));
    EXPECT_TRUE(error.contains("missing.m4a")) << error;
}

// A file that decodes just over the ceiling (between -1.000 and -0.995 dBTP), which ffmpeg's meter prints as
// 0.891 (-1.0024 dBTP), is read to full precision: over, and what the engine reads in its samples.
TEST(ExportWriter, ADecodedFileIsMeasuredToFullPrecision)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    if (zoltx::findTool("ffmpeg") == juce::File())
        GTEST_SKIP() << "no ffmpeg";
    auto audio = testsig::music(3.0, 44100);
    // Moves the true peak to -0.998 dB: the gain is the target less the present peak, so a peak of
    // -3.2 would be raised by 2.202 dB.
    testsig::gainDb(audio, -0.998 - mastering::truePeakDb(audio));
    const auto file = folder.getChildFile("just over.wav");
    ASSERT_TRUE(zoltx::writeWav(audio, file, 24, {}));
    const auto decoded = apptest::readAudio(file);
    const double peakDb = mastering::truePeakDb(decoded);
    // These checks confirm the setup on the file as written: its peak lies in the narrow gap above
    // the ceiling, and the printed reading falls on the other side of it. If either failed, the
    // measurement below would prove nothing.
    ASSERT_GT(peakDb, zoltx::kLossyCeilingDb);
    ASSERT_LT(peakDb, zoltx::kLossyCeilingDb + 0.005);
    ASSERT_LE(ffmpegR128(file).truePeakDb, zoltx::kLossyCeilingDb);  // the meter's three decimals call it under
    // The same WAV is measured under both lossy formats. Its samples can be read exactly, so the
    // figures can be held to a millionth of a dB.
    for (const auto format : { zoltx::MP3, zoltx::AAC }) {
        zoltx::Figures figures;
        juce::String error;
        ASSERT_TRUE(zoltx::measureDecoded(file, format, 2, 44100, 60, figures, error)) << error;
        EXPECT_GT(figures.truePeakDb, zoltx::kLossyCeilingDb);
        EXPECT_NEAR(figures.truePeakDb, peakDb, 1e-6);
        EXPECT_NEAR(figures.lufs, mastering::integratedLoudness(decoded), 1e-6);
    }
}

TEST(ExportWriter, LossyFilesHoldTheCeilingAsDecodedSlow)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    // A loud, dense master just under the ceiling, as the Club version makes one.
    auto loud = testsig::music(8.0, 44100);
    testsig::gainDb(loud, 14);
    const auto master = mastering::limit(loud, -1.1, 60, 0.3, 4);
    // The master itself keeps to the ceiling, so anything above it in a file comes from the
    // encoding.
    ASSERT_LE(mastering::truePeakDb(master), -1.0);
    const double lufs = mastering::integratedLoudness(master);

    struct Case {
        Format format;
        const char* quality;
    };
    const Case cases[] = { { zoltx::MP3, "320" }, { zoltx::MP3, "V0" }, { zoltx::AAC, "256" }, { zoltx::AAC, "320" } };
    // Counts the plain encodings that go over. It is checked after the loop, because a single
    // codec may stay under by chance.
    int overshoots = 0;
    for (const auto& c : cases) {
        const auto name = zoltx::tagFor(c.format) + " " + c.quality;
        SCOPED_TRACE(name);
        juce::String why;
        if (!zoltx::formatAvailable(c.format, why) || zoltx::findTool("ffmpeg") == juce::File())
            GTEST_SKIP() << why;

        // The encoder alone goes over the ceiling on such a master.
        const auto wav = folder.getChildFile("master.wav");
        ASSERT_TRUE(zoltx::writeWav(master, wav, 24, {}));
        const auto plain = folder.getChildFile("plain." + zoltx::extFor(c.format));
        juce::String error;
        // Encodes the master with the same arguments the writer would use, but without its
        // measuring and limiting, as a comparison.
        ASSERT_TRUE(zoltx::runTool(zoltx::findTool(c.format == zoltx::MP3 ? "lame" : "ffmpeg"),
                                   zoltx::encoderArguments(c.format, c.quality, {}, {}, 44100, wav, plain), 120,
                                   error))
            << error;
        const double overshoot = std::max(0.0, ffmpegR128(plain).truePeakDb - zoltx::kLossyCeilingDb);
        if (overshoot > 0)
            ++overshoots;

        // The writer's file holds the ceiling as ffmpeg's meter reads it, and says what it holds.
        zoltx::Figures figures { 99, 99 };
        zoltx::ExportRun run;
        // figures holds 99 in its first two fields beforehand, a value that fails the ceiling
        // check, so a write that did not fill them in would be noticed.
        const auto file = run.write(master, folder.getChildFile(name), c.format, c.quality, {}, error, &figures);
        ASSERT_NE(file, juce::File()) << error;
        ASSERT_TRUE(run.commit().empty());
        const auto measured = ffmpegR128(file);
        EXPECT_LE(measured.truePeakDb, zoltx::kLossyCeilingDb);
        EXPECT_LE(figures.truePeakDb, zoltx::kLossyCeilingDb);
        EXPECT_NEAR(figures.truePeakDb, measured.truePeakDb, 0.1);
        EXPECT_NEAR(figures.lufs, measured.lufs, 0.1);
        // The ceiling is kept by limiting, not by turning the file down: it keeps the master's loudness.
        EXPECT_GT(figures.lufs, lufs - zoltx::kMaxLossLu);
        // The loss is how much quieter the file is than the master, and never below zero: a master
        // at -9.0 and a file at -9.2 give 0.2, while a louder file gives 0.
        EXPECT_NEAR(figures.lossLu, std::max(0.0, lufs - figures.lufs), 0.01);
    }
    // If no plain encoding went over, the ceiling would hold by itself and the checks above would
    // say nothing about the limiting.
    EXPECT_GT(overshoots, 0);

    // Without ffmpeg an MP3 is read back by the application's own decoder and measured by the engine's meters,
    // which differ from ffmpeg's by a few tenths of a dB at most.
    const auto onlyLame = folder.getChildFile("only-lame");
    ASSERT_TRUE(onlyLame.createDirectory());
    // A folder with a link to lame and nothing else makes ffmpeg disappear for the search while
    // the MP3 can still be encoded.
    ASSERT_TRUE(zoltx::findTool("lame").createSymbolicLink(onlyLame.getChildFile("lame"), true));
    // Puts the usual search back even when an ASSERT leaves the test early; otherwise later tests
    // would look for their encoders in a folder that is gone.
    struct Folders {
        ~Folders() { zoltx::setEncoderFolders({}); }
    } restore;
    zoltx::setEncoderFolders({ onlyLame.getFullPathName() + "/" });
    ASSERT_EQ(zoltx::findTool("ffmpeg"), juce::File());
    zoltx::Figures figures { 99, 99 };
    zoltx::ExportRun run;
    juce::String error;
    const auto file = run.write(master, folder.getChildFile("no ffmpeg"), zoltx::MP3, "320", {}, error, &figures);
    ASSERT_NE(file, juce::File()) << error;
    ASSERT_TRUE(run.commit().empty());
    // Needed before the next line, since ffmpegR128 finds ffmpeg through the same search.
    zoltx::setEncoderFolders({});
    const auto measured = ffmpegR128(file);
    EXPECT_LE(figures.truePeakDb, zoltx::kLossyCeilingDb);
    EXPECT_NEAR(figures.truePeakDb, measured.truePeakDb, 0.3);
    // The tolerance is wider than the 0.1 used above because two different decoders and meters are
    // compared here.
    EXPECT_NEAR(figures.lufs, measured.lufs, 0.3);
}

// A short dense master shaped like music (a quiet intro, a loud drop, a breakdown and a fade) and its Club
// version, in every lossy quality: each file holds the music of its WAV, with only its peaks touched. As
// ffmpeg reads them, the file is at or under the ceiling; its integrated loudness is within 0.5 LU of the WAV's,
// and once that even loss is taken out its short-term loudness follows the WAV's within 1 LU wherever the WAV
// is above -40 LUFS and its energy per octave from 63 Hz to 8 kHz within 0.5 dB (the codecs' low-pass shapes
// the octaves above); its loudness range is within 0.5 LU; and its figures are what the file holds. The same
// whatever the cores the test may run on: the file kept does not depend on them.
TEST(ExportWriter, LossyFilesHoldTheMusicOfTheirWavSlow)
{
    constexpr double kShortTermLu = 1.0;
    constexpr double kQuietLufs = -40.0;
    constexpr double kRangeLu = 0.5;
    constexpr double kOctaveDb = 0.5;
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    if (zoltx::findTool("ffmpeg") == juce::File())
        GTEST_SKIP() << "no ffmpeg";
    const auto song = testsig::song(44100);
    mastering::MasterSettings mid;
    mid.targetLufs = -11;
    // One target is asked for, so the result must hold exactly one version; the size is checked
    // before front() is used.
    const auto club = mastering::exportTargets(song, mid, { "club" }, nullptr, 1.0, false, 1.5, true);
    ASSERT_EQ(club.size(), 1u);
    struct Version {
        const char* name;
        mastering::AudioBuffer audio;
    };
    const Version versions[] = {
        { "master", mastering::limitToTarget(song, mid) },
        { "club", club.front().audio },
    };
    struct Quality {
        Format format;
        const char* id;
    };
    const Quality qualities[] = { { zoltx::MP3, "320" }, { zoltx::MP3, "V0" },  { zoltx::MP3, "256" },
                                  { zoltx::MP3, "192" }, { zoltx::AAC, "256" }, { zoltx::AAC, "320" } };
    for (const auto& v : versions) {
        const auto wav = folder.getChildFile(juce::String(v.name) + ".wav");
        ASSERT_TRUE(zoltx::writeWav(v.audio, wav, 24, {}));
        // The WAV is measured once for each version and serves as the reference for all six of its
        // files.
        const auto wavR128 = ffmpegR128(wav);
        const auto wavOctaves = octaveEnergiesDb(apptest::readAudio(wav));
        for (const auto& q : qualities) {
            const auto name = juce::String(v.name) + " " + zoltx::tagFor(q.format) + " " + q.id;
            SCOPED_TRACE(name);
            juce::String why;
            if (!zoltx::formatAvailable(q.format, why))
                GTEST_SKIP() << why;
            zoltx::Figures figures { 99, 99 };
            zoltx::ExportRun run;
            juce::String error;
            const auto file =
                run.write(v.audio, folder.getChildFile(name), q.format, q.id, {}, error, &figures);
            ASSERT_NE(file, juce::File()) << error;
            ASSERT_TRUE(run.commit().empty());
            const auto measured = ffmpegR128(file);
            // Positive when the file is quieter than its WAV. It is added back below, so that an
            // even change of level is not counted again as a change in the music.
            const double lost = wavR128.lufs - measured.lufs;
            EXPECT_LE(measured.truePeakDb, zoltx::kLossyCeilingDb);
            // The last frame's reading can miss the very end of the file, so the summary's peak is
            // held to the ceiling as well.
            EXPECT_LE(measured.summaryPeakDb, zoltx::kLossyCeilingDb);
            EXPECT_NEAR(figures.truePeakDb, measured.truePeakDb, 0.01);
            EXPECT_NEAR(figures.lufs, measured.lufs, 0.01);
            EXPECT_NEAR(figures.lossLu, std::max(0.0, lost), 0.05);
            EXPECT_LE(std::abs(lost), zoltx::kMaxLossLu);

            double worstShortTerm = 0;
            const size_t steps = std::min(wavR128.shortTerm.size(), measured.shortTerm.size());
            // The encoded file may have a few steps fewer than the WAV, four at most: with 600 in
            // the WAV, 596 pass and 595 do not. Without this check a short file would be compared
            // over its beginning alone.
            EXPECT_GT(steps + 5, wavR128.shortTerm.size());
            // Steps where the WAV is very quiet are left out. Elsewhere the shared loss is removed
            // first: a WAV at -12.0, a file at -12.3 and a loss of 0.2 leave a deviation of 0.1.
            for (size_t i = 0; i < steps; ++i)
                if (wavR128.shortTerm[i] > kQuietLufs)
                    worstShortTerm =
                        std::max(worstShortTerm, std::abs(measured.shortTerm[i] + lost - wavR128.shortTerm[i]));
            EXPECT_LE(worstShortTerm, kShortTermLu);
            EXPECT_NEAR(measured.rangeLu, wavR128.rangeLu, kRangeLu);

            // The bands are measured on decoded samples, and the same loss is added back to each
            // before the largest deviation is taken.
            const auto octaves = octaveEnergiesDb(decodeWithFfmpeg(file, folder.getChildFile("decoded.wav")));
            ASSERT_EQ(octaves.size(), wavOctaves.size());
            double worstOctave = 0;
            for (size_t b = 0; b < octaves.size(); ++b)
                worstOctave = std::max(worstOctave, std::abs(octaves[b] + lost - wavOctaves[b]));
            EXPECT_LE(worstOctave, kOctaveDb);
            std::printf("%-16s %7.2f LUFS %6.2f dBTP, lost %5.2f LU, range %5.2f of %5.2f LU, short-term within "
                        "%.2f LU, octaves within %.2f dB\n",
                        name.toRawUTF8(), measured.lufs, measured.summaryPeakDb, lost, measured.rangeLu,
                        wavR128.rangeLu, worstShortTerm, worstOctave);
        }
    }
}

// A file whose loudest moment lies in its last 100 ms, after the last whole step of ffmpeg's meter (a length
// that is no whole number of its steps), is measured whole: it is kept under the ceiling, and its figures are
// what ffmpeg's summary reads in the file.
TEST(ExportWriter, ALoudEndAfterTheMetersLastStepIsMeasured)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    if (zoltx::findTool("ffmpeg") == juce::File())
        GTEST_SKIP() << "no ffmpeg";
    constexpr size_t kQuietFrames = 88200, kLoudFrames = 3000;  // 2 s, then 68 ms
    // The length is given in seconds and turned back into frames inside the generator, so the next
    // line makes sure that rounding did not lose one.
    auto audio = testsig::music(static_cast<double>(kQuietFrames + kLoudFrames) / 44100, 44100);
    ASSERT_EQ(audio.frames(), kQuietFrames + kLoudFrames);
    // The largest sample of the loud part over both channels. Samples are interleaved, so the part
    // starts at index 88200 x 2.
    double tailPeak = 0;
    for (size_t i = kQuietFrames * 2; i < audio.samples.size(); ++i)
        tailPeak = std::max(tailPeak, std::abs(audio.samples[i]));
    // A gain of -20 dB is a factor of 0.1. The loud gain divides by the tail's own peak first, so
    // its largest sample lands at +0.5 dB, about 1.059.
    const double quiet = std::pow(10.0, -20.0 / 20);
    const double loud = std::pow(10.0, 0.5 / 20) / tailPeak;
    for (size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] *= i < kQuietFrames * 2 ? quiet : loud;
    // The end has to lie clearly above the ceiling; a writer that missed it would leave the file
    // over and fail the check on the summary's peak.
    ASSERT_GT(mastering::truePeakDb(audio), 0.0);
    for (const auto format : { zoltx::MP3, zoltx::AAC }) {
        SCOPED_TRACE(zoltx::tagFor(format).toStdString());
        juce::String why;
        if (!zoltx::formatAvailable(format, why))
            GTEST_SKIP() << why;
        zoltx::Figures figures { 99, 99 };
        juce::String error;
        // No quality is given, so the format's default is used.
        const auto file = zoltx::writeAudioFile(audio, folder.getChildFile("loud end"), format, {}, {}, error, &figures);
        ASSERT_NE(file, juce::File()) << error;
        const auto summary = ffmpegR128(file);
        // The summary prints tenths.
        EXPECT_LE(summary.summaryPeakDb, zoltx::kLossyCeilingDb);
        // A reading rounded to tenths may be off by 0.05, and the small extra covers the rounding
        // of the comparison itself.
        EXPECT_NEAR(figures.truePeakDb, summary.summaryPeakDb, 0.051);
        EXPECT_NEAR(figures.lufs, summary.summaryLufs, 0.051);
    }
}

TEST(ExportWriter, TagsAndCoverReadBackInEveryFormatSlow)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    if (zoltx::findTool("ffprobe") == juce::File())
        GTEST_SKIP() << "no ffprobe";
    const auto cover = folder.getChildFile("cover.png");
    {
        // The inner block closes the stream, so that the picture is completely on disk before an
        // encoder opens it.
        juce::Image image(juce::Image::RGB, 16, 16, true);
        juce::FileOutputStream stream(cover);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
    }
    auto meta = fullMeta(cover);
    meta.title = juce::String::fromUTF8("S\xc3\xb3ng \xe6\x9b\xb2");
    meta.genre = "Drum & Bass";
    const auto latin = juce::String::fromUTF8("Mastered with ZOLT \xc3\xa9");
    const auto wide = juce::String::fromUTF8("Mix \xe2\x80\x94 \xe6\x9b\xb2");

    struct Case {
        Format format;
        juce::String comment;
        int pictures;
    };
    // Every format is tried with a comment that fits Latin-1 and one that does not, since MP3
    // stores the two differently. WAV expects no picture, because the cover is not stored there.
    const Case cases[] = { { zoltx::WAV, latin, 0 }, { zoltx::WAV, wide, 0 },  { zoltx::FLAC, latin, 1 },
                           { zoltx::FLAC, wide, 1 }, { zoltx::MP3, latin, 1 }, { zoltx::MP3, wide, 1 },
                           { zoltx::AAC, latin, 1 }, { zoltx::AAC, wide, 1 } };
    const auto audio = testsig::music(1.0, 44100);
    for (const auto& c : cases) {
        SCOPED_TRACE(zoltx::tagFor(c.format) + " " + c.comment);
        juce::String why;
        if (!zoltx::formatAvailable(c.format, why))
            GTEST_SKIP() << why;
        meta.comment = c.comment;
        juce::String error;
        // "24" is a quality of WAV and FLAC; MP3 and AAC do not know it and take their default,
        // which makes no difference to the tags.
        const auto file = zoltx::writeAudioFile(audio, folder.getChildFile("tags"), c.format, "24", meta, error);
        ASSERT_NE(file, juce::File()) << error;
        const auto probe = ffprobe(file);
        const std::map<std::string, std::string> expected {
            { "title", meta.title.toStdString() }, { "artist", "Ann" },  { "album", "Blue" },
            { "genre", "Drum & Bass" },            { "comment", c.comment.toStdString() },
            { "date", "2024" },
        };
        // The lookup is asserted first, so that a missing tag is reported by its key and the
        // iterator is not used at the end of the map.
        for (const auto& [key, value] : expected) {
            const auto it = probe.tags.find(key);
            ASSERT_NE(it, probe.tags.end()) << key;
            EXPECT_EQ(it->second, value) << key;
        }
        // The name of the track tag depends on the format: FLAC was given TRACKNUMBER, the AAC
        // arguments use "track". Only the first character is compared, because the value can be
        // "3" or "3/12".
        const auto track = probe.tags.count("track") != 0 ? probe.tags.at("track") : probe.tags.at("tracknumber");
        EXPECT_EQ(track.substr(0, 1), "3");
        EXPECT_EQ(probe.pictures, c.pictures);
        // Two cases share each name, so the file is removed to make sure that the second reading
        // comes from a new export.
        file.deleteFile();
    }
}

}  // namespace
