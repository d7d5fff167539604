#include "app/Updater.h"
#include "BuildSettings.h"
#include "tempdir.h"

#include <gtest/gtest.h>

namespace {

using Outcome = Zolt::UpdateCheck::Outcome;

TEST(Updater, VersionsCompareNumericallyPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        { "1.0.0", "1.0.0", 0 }, { "1.0", "1.0.0", 0 }, { "1.0.1", "1.0.0", 1 }, { "1.2.0", "1.10.0", -1 },
        { "2", "1.9.9", 1 },     { "0.9.9", "1.0.0", -1 }, { " 1.0.0 ", "1.0.0", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.a) + " vs " + c.b);
        const auto result = Zolt::compareVersions(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

juce::String appcast(const juce::String& items)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>ZOLT</title>
)" + items + R"(
  </channel>
</rss>
)";
}

juce::String item(const juce::String& version, const juce::String& link)
{
    return "<item><title>ZOLT " + version + "</title><sparkle:shortVersionString>" + version
           + "</sparkle:shortVersionString><link>" + link + "</link>"
           + "<enclosure url=\"https://zolt.audio/ZOLT.tar.gz\" sparkle:version=\"100\"/></item>\n";
}

TEST(Updater, FileFeedsGiveTheNewestVersionsVerdict)
{
    testsig::TempDir dir;
    const juce::File feedFile(juce::String((dir / "appcast.xml").string()));

    struct Case {
        const char* name;
        juce::String feed;
        Outcome outcome;
        const char* version;
        juce::String page;
    };
    const Case cases[] = {
        { "newer version", appcast(item("1.0.0", "https://zolt.audio/1.0.0") + item("1.2.0", "https://zolt.audio/get")),
          Outcome::newerVersion, "1.2.0", "https://zolt.audio/get" },
        { "newest listed last or first", appcast(item("1.3", "https://a.example/1.3") + item("1.0.0", "https://a.example/1")),
          Outcome::newerVersion, "1.3", "https://a.example/1.3" },
        { "same version", appcast(item("1.0.0", "https://zolt.audio/1.0.0")), Outcome::upToDate, "1.0.0", "" },
        { "only older versions", appcast(item("0.9.1", "https://zolt.audio/0.9.1")), Outcome::upToDate, "0.9.1", "" },
        { "version on the enclosure",
          appcast("<item><enclosure url=\"https://zolt.audio/x\" sparkle:shortVersionString=\"2.0.0\"/></item>"),
          Outcome::newerVersion, "2.0.0", Zolt::build::website },
        { "page that is not a web page", appcast(item("1.0.1", "file:///etc/passwd")), Outcome::newerVersion, "1.0.1",
          Zolt::build::website },
        { "no versioned item", appcast("<item><title>news</title></item>"), Outcome::failed, "", "" },
        { "not XML", "this is not a feed", Outcome::failed, "", "" },
        { "self-referring entity",
          "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"x&a;\">]>"
              + appcast(item("&a;", "https://zolt.audio/get")).fromFirstOccurrenceOf("?>", false, false),
          Outcome::failed, "", "" },
        { "document type", "<!DOCTYPE rss>" + appcast(item("1.2.0", "https://zolt.audio/get")), Outcome::failed, "", "" },
        { "nested a thousand deep",
          appcast("<item>" + juce::String::repeatedString("<a>", 1000) + juce::String::repeatedString("</a>", 1000)
                  + "</item>" + item("1.2.0", "https://zolt.audio/get")),
          Outcome::failed, "", "" },
        { "comments and CDATA are read past",
          appcast("<!-- <!DOCTYPE x> --><item><description><![CDATA[<!DOCTYPE html><p>notes</p>]]></description>"
                  "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString></item>"),
          Outcome::newerVersion, "1.2.0", Zolt::build::website },
        { "empty file", "", Outcome::failed, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(feedFile.replaceWithText(c.feed));
        const auto result = Zolt::checkUpdateFeed(juce::URL(feedFile), "1.0.0");
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.newestVersion, juce::String(c.version));
        EXPECT_EQ(result.downloadPage, c.page);
        EXPECT_EQ(result.problem.isNotEmpty(), c.outcome == Outcome::failed);
    }
}

TEST(Updater, UnreadableFeedFails)
{
    testsig::TempDir dir;
    const auto missing = juce::URL(juce::File(juce::String((dir / "missing.xml").string())));
    const auto result = Zolt::checkUpdateFeed(missing, "1.0.0");
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_TRUE(result.problem.contains("missing.xml")) << result.problem;
}

}  // namespace
