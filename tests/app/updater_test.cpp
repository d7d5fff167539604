#include "app/Updater.h"
#include "BuildSettings.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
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
        { "byte-order mark", juce::String::charToString(0xfeff) + appcast(item("1.2.0", "https://zolt.audio/get")), Outcome::newerVersion,
          "1.2.0", "https://zolt.audio/get" },
        { "references the reader knows",
          appcast(item("1.2.0", "https://zolt.audio/get?a=1&amp;b=2&#38;c=&#x33;&lt;&gt;&quot;&apos;")),
          Outcome::newerVersion, "1.2.0", "https://zolt.audio/get?a=1&b=2&c=3<>\"'" },
        { "reference to an entity without a declaration", appcast(item("1.2.0&x;", "https://zolt.audio/get")),
          Outcome::failed, "", "" },
        { "element declaration after the channel", appcast(item("1.2.0", "https://zolt.audio/get")) + "<!ELEMENT x ANY>",
          Outcome::failed, "", "" },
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

// A declaration hidden from a reader that ends a comment at the "-->" it finds from the comment's "<", and
// the classic nested expansion, each with a `uses` references of its entity.
std::string bypassingFeed(int uses)
{
    std::string refs;
    for (int i = 0; i < uses; ++i)
        refs += "&a;";
    return "<!--><?--><!DOCTYPE rss [ <!ENTITY a \"" + std::string(65536, 'A') + "\"> ]><rss x=\"?>\"><channel><item>"
           "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString><title>" + refs + "</title></item></channel></rss>";
}

std::string billionLaughs()
{
    std::string declarations = "<!ENTITY l0 \"lol\">";
    for (int level = 1; level < 10; ++level) {
        declarations += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            declarations += "&l" + std::to_string(level - 1) + ";";
        declarations += "\">";
    }
    return "<?xml version=\"1.0\"?><!--><?--><!DOCTYPE rss [" + declarations + "]><rss><channel><item>"
           "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString><title>&l9;&l9;&l9;</title></item></channel></rss>";
}

// The check of `feed` in a child process whose address space may grow by no more than 256 MB: the
// problem it reports, or why the child did not report one.
std::string problemUnderAddressLimit(const fs::path& feed)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit bound { limit, limit };
        if (::setrlimit(RLIMIT_AS, &bound) != 0)
            ::_exit(3);
        const auto result = Zolt::checkUpdateFeed(juce::URL(juce::File(juce::String(feed.string()))), "1.0.0");
        const auto problem = result.outcome == Outcome::failed ? result.problem.toStdString() : "no failure";
        const bool written = ::write(fds[1], problem.data(), problem.size()) == static_cast<ssize_t>(problem.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the check ended with status " + std::to_string(status);
    return said;
}

TEST(Updater, AnExpandingFeedIsRefusedBeforeItIsParsed)
{
    testsig::TempDir dir;
    struct Case {
        const char* name;
        std::string feed;
    };
    const Case cases[] = {
        { "declaration behind a comment that seems to end at once", bypassingFeed(4000) },
        { "billion laughs", billionLaughs() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = dir / "appcast.xml";
        std::ofstream(feed, std::ios::binary) << c.feed;
        EXPECT_EQ(problemUnderAddressLimit(feed), "the update feed holds a document type or entity declaration");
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
