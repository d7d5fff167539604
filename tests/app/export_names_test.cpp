#include "app/PathText.h"
#include "controller/ExportNames.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

juce::File folderOf(const testsig::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

int bytes(const juce::String& s)
{
    return static_cast<int>(s.getNumBytesAsUTF8());
}

// 300 bytes of two-byte characters.
juce::String longText()
{
    return juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 150);
}

TEST(ExportNames, SanitiserTable)
{
    struct Case {
        const char* in;
        const char* song;
        const char* component;
    };
    const Case cases[] = {
        { "a:b*c?", "abc", "abc" },
        { "   ", "Untitled", "Untitled" },
        { "A  B", "A B", "A B" },
        { "A     B", "A B", "A B" },
        { "Mr. Blue", "Mr. Blue", "Mr. Blue" },
        { " /x\\y<z>|\"w ", "xyzw", "xyzw" },
        { "~x", "~x", "_x" },
        { ".hidden", ".hidden", "_hidden" },
        { "..", "..", "_." },
        { "a~.b", "a~.b", "a~.b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zoltx::sanitizeSong(c.in), c.song);
        EXPECT_EQ(zoltx::sanitizeComponent(c.in), c.component);
    }
}

TEST(ExportNames, LongNamesAreCutOnCharacterBoundariesToFit)
{
    const auto text = longText();
    ASSERT_EQ(bytes(text), 300);
    EXPECT_EQ(bytes(zoltx::fitUtf8(text, 255)), 254);  // never half a character
    EXPECT_EQ(zoltx::fitUtf8("abc", 255), "abc");
    EXPECT_EQ(zoltx::fitUtf8(text, 0), "");

    const auto component = zoltx::sanitizeComponent(text);
    EXPECT_TRUE(text.startsWith(component.upToLastOccurrenceOf("~", false, false)));
    EXPECT_LE(bytes(component) + zoltx::kNameSuffixBytes + 8, zoltx::kMaxNameBytes);

    // The export name keeps its tag and version and fits with the writer's suffixes.
    const auto stem = zoltx::exportStem(text, "FLAC", "Smart");
    EXPECT_TRUE(stem.startsWith("ZOLT-" + text.substring(0, 10)));
    EXPECT_TRUE(stem.endsWith("-FLAC-Smart"));
    EXPECT_LE(bytes(stem + "_temp12345678 (99).flac"), zoltx::kMaxNameBytes);
    EXPECT_EQ(zoltx::exportStem("My Song", "FLAC", "Club"), "ZOLT-My Song-FLAC-Club");
}

TEST(ExportNames, CutNamesCarryAMarkOfTheWholeNameSoDistinctSongsStayDistinct)
{
    // Room for the song beside "ZOLT-", "-WAV-Mid", the longest extension and the writer's suffixes.
    const int room = zoltx::kMaxNameBytes - zoltx::kNameSuffixBytes - 8 - bytes("ZOLT--WAV-Mid");
    const auto fits = juce::String::repeatedString("a", room);
    EXPECT_EQ(zoltx::exportStem(fits, "WAV", "Mid"), "ZOLT-" + fits + "-WAV-Mid");  // the documented form

    // A song that is itself such a name, one byte too long, and two songs that share all but their end.
    const auto self = (juce::String::repeatedString("ZOLT-", 100).substring(0, room - 7) + "-WAV-Mid");
    const auto shared = juce::String::repeatedString("b", room + 40);
    const juce::String songs[] = { fits + "a", self, shared + "1", shared + "2", shared + "22", longText() };
    juce::StringArray names;
    for (const auto& song : songs) {
        SCOPED_TRACE(song);
        const auto stem = zoltx::exportStem(song, "WAV", "Mid");
        EXPECT_LE(bytes(stem + "_temp12345678 (99).flac"), zoltx::kMaxNameBytes);
        EXPECT_TRUE(stem.endsWith("-WAV-Mid"));
        EXPECT_NE(stem, song);
        // The cut song ends in "~" and eight hex digits.
        const auto mark = stem.dropLastCharacters(8).fromLastOccurrenceOf("~", false, false);
        EXPECT_EQ(mark.length(), 8);
        EXPECT_TRUE(mark.containsOnly("0123456789abcdef")) << mark;
        EXPECT_TRUE(song.startsWith(stem.substring(5).upToLastOccurrenceOf("~", false, false)));
        EXPECT_EQ(zoltx::exportStem(song, "WAV", "Mid"), stem);  // the same song, the same name
        names.addIfNotAlreadyThere(stem);
    }
    EXPECT_EQ(names.size(), static_cast<int>(std::size(songs)));

    // A long folder or profile name is marked the same way.
    EXPECT_NE(zoltx::sanitizeComponent(shared + "1"), zoltx::sanitizeComponent(shared + "2"));
    EXPECT_EQ(zoltx::sanitizeComponent("Album"), "Album");
}

TEST(ExportNames, UniqueChildTable)
{
    testsig::TempDir dir;
    const auto folder = folderOf(dir);
    folder.getChildFile("Warm.json").replaceWithText("{}");
    folder.getChildFile("Warm (2).json").replaceWithText("{}");
    folder.getChildFile("Dir.json").createDirectory();
    folder.getChildFile("plain").replaceWithText("x");
    // Names that are not UTF-8 (Latin-1 "caf\xe9"), which the framework's own file calls cannot see.
    std::ofstream((dir / "caf\xe9.wav").string()) << "x";
    std::ofstream((dir / "caf\xe9 (2).wav").string()) << "x";

    struct Case {
        juce::String name;
        juce::String expected;
    };
    const Case cases[] = {
        { "Warm.json", "Warm (3).json" },
        { "Dir.json", "Dir.json" },  // a folder of that name does not count
        { "New.json", "New.json" },
        { "plain", "plain (2)" },
        { "~x", "~x" },  // taken literally, not as a home folder
        { Zolt::textOfPathBytes("caf\xe9.wav"), Zolt::textOfPathBytes("caf\xe9 (3).wav") },
        { "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },  // the UTF-8 name that reads alike is another file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = zoltx::uniqueChild(folder, c.name);
        EXPECT_EQ(child.getParentDirectory(), folder);
        EXPECT_EQ(child.getFileName(), c.expected);
    }

    const auto longChild = zoltx::uniqueChild(folder, longText() + ".json");
    EXPECT_EQ(longChild.getFileExtension(), ".json");
    EXPECT_LE(bytes(longChild.getFileName()) + zoltx::kNameSuffixBytes, zoltx::kMaxNameBytes);
    ASSERT_TRUE(longChild.replaceWithText("{}"));
    EXPECT_TRUE(zoltx::uniqueChild(folder, longText() + ".json").getFileName().endsWith(" (2).json"));
}

TEST(ExportNames, PreferencesTextIsMultiLineJsonWithCrlf)
{
    EXPECT_EQ(zoltx::exportPrefsText(zoltx::defaultQualityIds()),
              "{\r\n  \"WAV\": \"24\",\r\n  \"FLAC\": \"24\",\r\n  \"AAC\": \"256\",\r\n  \"MP3\": \"320\"\r\n}\r\n");
    const zoltx::QualityIds chosen { "16", "24", "320", "V0" };
    EXPECT_EQ(zoltx::parseExportPrefs(zoltx::exportPrefsText(chosen)), chosen);
}

TEST(ExportNames, PreferencesReadOnlyKnownIds)
{
    const auto defaults = zoltx::defaultQualityIds();
    EXPECT_EQ(defaults, (zoltx::QualityIds { "24", "24", "256", "320" }));
    struct Case {
        const char* json;
        zoltx::QualityIds expected;
    };
    const Case cases[] = {
        { R"({"MP3": "V0", "AAC": "999"})", { "24", "24", "256", "V0" } },
        { R"({"WAV": 16})", { "16", "24", "256", "320" } },
        { R"({"WAV": 16.5, "FLAC": true, "mp3": "V0"})", defaults },
        { R"([{"WAV": "16"}])", defaults },
        { "not json", defaults },
        { "", defaults },
        { R"({"FLAC": "16", "Extra": "x"})", { "24", "16", "256", "320" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(zoltx::parseExportPrefs(c.json), c.expected);
    }
}

}  // namespace
