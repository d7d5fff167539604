/*
 * Runs the update check on feeds written to disk and compares the outcome, newest version,
 * download page and problem text it returns. One table covers feeds that are accepted, are refused
 * with a named problem, or sit at a size or depth limit. Each feed is written to a file in a
 * temporary folder and read back through a file URL, with 1.0.0 given as the running version. Two
 * feeds whose entities would expand enormously are checked in a forked child with a capped address
 * space, which sends its verdict back through a pipe. A further test covers the ordering of
 * version strings, and another a feed file that does not exist.
 */
#include "app/Updater.h"
#include "BuildSettings.h"
#include "tempdir.h"
#include "xml_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Outcome = Zolt::UpdateCheck::Outcome;

TEST(Updater, VersionsCompareNumericallyPartByPart)
{
    // Only the sign of the comparison is part of the contract: 1 when `a` is newer, -1 when it is
    // older, 0 when they are equal.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Parts that are not written count as zero, so "1.0" equals "1.0.0", and spaces around a
    // version are ignored. "1.2.0" is older than "1.10.0" because 2 < 10; compared as text it
    // would come out newer.
    const Case cases[] = {
        { "1.0.0", "1.0.0", 0 }, { "1.0", "1.0.0", 0 }, { "1.0.1", "1.0.0", 1 }, { "1.2.0", "1.10.0", -1 },
        { "2", "1.9.9", 1 },     { "0.9.9", "1.0.0", -1 }, { " 1.0.0 ", "1.0.0", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.a) + " vs " + c.b);
        const auto result = Zolt::compareVersions(c.a, c.b);
        // Reduces any positive or negative result to 1 or -1, so the function is free to return a
        // difference of any size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

using xmlfix::appcast;
using xmlfix::item;

// These texts are compared whole with the reported problem, so rewording a message in the checker
// means rewording it here too.
const char* const kNotAppcast = "the update feed is not an appcast";
const char* const kDeclaration = "the update feed holds a document type or entity declaration";
const char* const kNotUtf8 = "the update feed is not UTF-8";
// 4 x 1,048,576 = 4,194,304 bytes. A feed of exactly this size must still be read, and one byte
// more must be refused.
constexpr size_t kMaxFeedBytes = 4 << 20;

TEST(Updater, FileFeedsGiveTheNewestVersionsVerdict)
{
    testsig::TempDir dir;
    const auto feedPath = dir / "appcast.xml";
    const auto newer = appcast(item("1.0.0", "https://zolt.audio/1.0.0") + item("1.2.0", "https://zolt.audio/get"));
    // A feed of `size` bytes: white space before the root's end tag.
    const auto exactly = [](std::string text, size_t size) {
        // Padding inside the root element keeps the document well formed. `text` must not already
        // be longer than `size`: the subtraction is unsigned and would wrap to a huge count.
        text.insert(text.rfind("</rss>"), size - text.size(), ' ');
        return text;
    };
    // As many items as fit in the largest feed read, the newest last.
    std::string items, last;
    // An item is added only while the list is more than 600 bytes short of the limit, which leaves
    // room for that item and for the feed's own wrapping. The third version part rises with `i`,
    // so the last item is the newest only if parts compare as numbers.
    for (int i = 0; items.size() + 200 < kMaxFeedBytes - 400; ++i) {
        last = std::to_string(i);
        items += item("1.1." + last, "https://zolt.audio/" + last);
    }

    // `version` and `page` are what the check should return, not what the feed literally holds. A
    // failed check returns both empty, and `problem` is empty whenever the check succeeds.
    struct Case {
        std::string name;
        std::string feed;
        Outcome outcome;
        std::string version;
        std::string page;
        std::string problem;
    };
    // An up-to-date result carries no page, and a newer version without a usable web link falls
    // back to the build's website. The 256-byte case is "1." plus 254 zeros, which equals 1.0.0
    // and so is up to date; one more zero is refused. The cases that put a DOCTYPE in front cut
    // the first 39 characters off the text from `appcast`, so they depend on the length of its
    // opening.
    std::vector<Case> cases = {
        { "newer version", newer, Outcome::newerVersion, "1.2.0", "https://zolt.audio/get", "" },
        { "newest listed last or first", appcast(item("1.3", "https://a.example/1.3") + item("1.0.0", "https://a.example/1")),
          Outcome::newerVersion, "1.3", "https://a.example/1.3", "" },
        { "same version", appcast(item("1.0.0", "https://zolt.audio/1.0.0")), Outcome::upToDate, "1.0.0", "", "" },
        { "only older versions", appcast(item("0.9.1", "https://zolt.audio/0.9.1")), Outcome::upToDate, "0.9.1", "", "" },
        { "version on the enclosure",
          appcast("<item><enclosure url=\"https://zolt.audio/x\" sparkle:shortVersionString=\"2.0.0\"/></item>"),
          Outcome::newerVersion, "2.0.0", Zolt::build::website, "" },
        { "build number on the enclosure only",
          appcast("<item><link> https://zolt.audio/b </link><enclosure sparkle:version=\" 1.5 \"/></item>"),
          Outcome::newerVersion, "1.5", "https://zolt.audio/b", "" },
        { "version in parts, its first element read",
          appcast("<item><sparkle:version>1.<b>4</b><![CDATA[.2]]></sparkle:version><sparkle:version>9</sparkle:version>"
                  "</item>"),
          Outcome::newerVersion, "1.4.2", Zolt::build::website, "" },
        { "items of the first channel only",
          "<rss><channel>" + item("1.2.0", "https://zolt.audio/get") + "</channel><channel>" + item("3.0", "https://x.example")
              + "</channel><item><sparkle:version>4.0</sparkle:version></item></rss>",
          Outcome::newerVersion, "1.2.0", "https://zolt.audio/get", "" },
        { "page that is not a web page", appcast(item("1.0.1", "file:///etc/passwd")), Outcome::newerVersion, "1.0.1",
          Zolt::build::website, "" },
        { "no versioned item", appcast("<item><title>news</title></item>"), Outcome::failed, "", "",
          "the update feed lists no version" },
        { "a version of 256 bytes", appcast("<item><sparkle:version>1." + std::string(254, '0') + "</sparkle:version></item>"),
          Outcome::upToDate, "1." + std::string(254, '0'), "", "" },
        { "a version over 256 bytes", appcast("<item><sparkle:version>1." + std::string(255, '0') + "</sparkle:version></item>"),
          Outcome::failed, "", "", "the update feed holds a version longer than 256 bytes" },
        { "no channel", "<rss>" + item("1.2.0", "https://zolt.audio/get") + "</rss>", Outcome::failed, "", "", kNotAppcast },
        { "not XML", "this is not a feed", Outcome::failed, "", "", kNotAppcast },
        { "self-referring entity",
          "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"x&a;\">]>" + appcast(item("&a;", "https://zolt.audio/get")).substr(39),
          Outcome::failed, "", "", kDeclaration },
        { "document type", "<!DOCTYPE rss>" + appcast(item("1.2.0", "https://zolt.audio/get")).substr(39), Outcome::failed, "",
          "", kDeclaration },
        { "external entity", "<!DOCTYPE rss SYSTEM \"file:///etc/passwd\"><rss/>", Outcome::failed, "", "", kDeclaration },
        { "crashing declaration",
          xmlfix::overLongDeclarationEnd("<rss><channel><item><sparkle:shortVersionString>&a;</sparkle:shortVersionString>"
                                         "</item></channel></rss>"),
          Outcome::failed, "", "", kNotAppcast },
        { "crashing comment in a start tag", xmlfix::quoteInCommentInStartTag("rss"), Outcome::failed, "", "", kNotAppcast },
        { "instruction in a start tag", "<rss <?x \"?>><channel>" + item("1.2.0", "https://zolt.audio/get") + "</channel></rss>",
          Outcome::failed, "", "", kNotAppcast },
        { "nested a thousand deep",
          appcast("<item>" + xmlfix::repeated("<a>", 1000) + xmlfix::repeated("</a>", 1000) + "</item>"
                  + item("1.2.0", "https://zolt.audio/get")),
          Outcome::failed, "", "", "the update feed is nested deeper than 100 levels" },
        { "50,000 levels", xmlfix::repeated("<rss>", 50000) + xmlfix::repeated("</rss>", 50000), Outcome::failed, "", "",
          "the update feed is nested deeper than 100 levels" },
        { "UTF-16 little-endian with mark", xmlfix::utf16(newer, true, true), Outcome::failed, "", "", kNotUtf8 },
        { "UTF-16 big-endian with mark", xmlfix::utf16(newer, false, true), Outcome::failed, "", "", kNotUtf8 },
        { "UTF-16 little-endian", xmlfix::utf16(newer, true, false), Outcome::failed, "", "", kNotUtf8 },
        { "UTF-16 big-endian", xmlfix::utf16(newer, false, false), Outcome::failed, "", "", kNotUtf8 },
        { "comments and CDATA are read past",
          appcast("<!-- <!DOCTYPE x> --><item><description><![CDATA[<!DOCTYPE html><p>notes</p>]]></description>"
                  "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString></item>"),
          Outcome::newerVersion, "1.2.0", Zolt::build::website, "" },
        { "empty file", "", Outcome::failed, "", "", "the update feed is empty" },
        { "byte-order mark", "\xef\xbb\xbf" + newer, Outcome::newerVersion, "1.2.0", "https://zolt.audio/get", "" },
        { "UTF-8 in a comment, a title and an attribute",
          appcast("<!-- \xc3\xa9 --><item><title>\xe2\x82\xac</title><enclosure url=\"\xc3\xa4\" sparkle:version=\"1.2.0\"/>"
                  "</item>"),
          Outcome::newerVersion, "1.2.0", Zolt::build::website, "" },
        { "references the reader knows",
          appcast(item("1.2.0", "https://zolt.audio/get?a=1&amp;b=2&#38;c=&#x33;&lt;&gt;&quot;&apos;")),
          Outcome::newerVersion, "1.2.0", "https://zolt.audio/get?a=1&b=2&c=3<>\"'", "" },
        { "reference to an entity without a declaration", appcast(item("1.2.0&x;", "https://zolt.audio/get")),
          Outcome::failed, "", "", kNotAppcast },
        { "element declaration after the channel", newer + "<!ELEMENT x ANY>", Outcome::failed, "", "", kNotAppcast },
        { "4 MB with &amp; in one value",
          exactly(appcast("<item><title>" + xmlfix::repeated("&amp;", (kMaxFeedBytes - 600) / 5) + "</title>"
                          + "<sparkle:version>1.2.0</sparkle:version></item>"),
                  kMaxFeedBytes),
          Outcome::newerVersion, "1.2.0", Zolt::build::website, "" },
        { "as many items as fit in 4 MB", appcast(items), Outcome::newerVersion, "1.1." + last, "https://zolt.audio/" + last,
          "" },
        { "just over 4 MB", exactly(newer, kMaxFeedBytes + 1), Outcome::failed, "", "", "the update feed is larger than 4 MB" },
    };
    // Not UTF-8 in the declaration, a comment, an attribute and text.
    for (const auto& bad : xmlfix::badUtf8()) {
        // Splices the bad bytes into four places of an otherwise good feed; position 19 must fall
        // inside the opening declaration. These feeds are expected to fail as "not an appcast",
        // whereas the UTF-16 feeds above get the message about UTF-8.
        const std::pair<const char*, std::string> spots[] = {
            { "declaration", newer.substr(0, 19) + bad.bytes + newer.substr(19) },
            { "comment", appcast("<!--" + bad.bytes + "-->" + item("1.2.0", "https://zolt.audio/get")) },
            { "attribute", appcast("<item><enclosure url=\"" + bad.bytes + "\" sparkle:version=\"1.2.0\"/></item>") },
            { "text", appcast(item("1.2.0", "https://zolt.audio/get" + bad.bytes)) },
        };
        // Appended to the same table, so each pair of bad bytes and place runs as a case with its
        // own name in the trace.
        for (const auto& [spot, feed] : spots)
            cases.push_back({ bad.name + std::string(" in the ") + spot, feed, Outcome::failed, "", "", kNotAppcast });
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Binary mode keeps the bytes as given, and truncation removes the previous case's longer
        // text. The stream is a temporary, so it is flushed and closed at the end of this
        // statement, before the check opens the file.
        std::ofstream(feedPath, std::ios::binary | std::ios::trunc) << c.feed;
        const auto result = Zolt::checkUpdateFeed(juce::URL(juce::File(juce::String(feedPath.string()))), "1.0.0");
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.newestVersion.toStdString(), c.version);
        EXPECT_EQ(result.downloadPage.toStdString(), c.page);
        EXPECT_EQ(result.problem.toStdString(), c.problem);
    }
}

// A declaration hidden from a reader that ends a comment at the "-->" it finds from the comment's "<", and
// the classic nested expansion, each with a `uses` references of its entity.
std::string bypassingFeed(int uses)
{
    // Each reference is three bytes here but 65,536 characters once expanded. With 4000 uses, a
    // feed of less than 80 kB would grow to 262,144,000 characters.
    std::string refs;
    for (int i = 0; i < uses; ++i)
        refs += "&a;";
    // The real comment is "<!--><?-->", after which the DOCTYPE counts. A reader that ends the
    // comment at "<!-->" sees "<?" next and takes everything up to the "?>" in the attribute of
    // `rss` for an instruction, so it never notices the declaration.
    return "<!--><?--><!DOCTYPE rss [ <!ENTITY a \"" + std::string(65536, 'A') + "\"> ]><rss x=\"?>\"><channel><item>"
           "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString><title>" + refs + "</title></item></channel></rss>";
}

std::string billionLaughs()
{
    // Level 0 is three characters and each further level names the one below ten times, so l9
    // stands for 10^9 copies of "lol". The three references in the title would make 9,000,000,000
    // characters.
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
    // The pipe carries the problem text from the child to the parent, since nothing the child
    // stores in memory after the fork is visible to the parent.
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    // The limit is set in a child because it also lowers the hard limit, which an ordinary process
    // cannot raise again. The parent and the tests after it keep their full address space.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The first number in statm is the size of the whole mapping in pages. Multiplied by the
        // page size and raised by 256 x 1,048,576 bytes, it gives a cap relative to what the test
        // program already uses.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit bound { limit, limit };
        // `_exit` leaves without running exit handlers or flushing streams copied from the parent.
        // Code 3 means the limit could not be set, and 4 below means the text could not be written
        // whole.
        if (::setrlimit(RLIMIT_AS, &bound) != 0)
            ::_exit(3);
        const auto result = Zolt::checkUpdateFeed(juce::URL(juce::File(juce::String(feed.string()))), "1.0.0");
        // A feed that is accepted sends "no failure", so the parent's comparison fails with a
        // readable text instead of an empty one.
        const auto problem = result.outcome == Outcome::failed ? result.problem.toStdString() : "no failure";
        const bool written = ::write(fds[1], problem.data(), problem.size()) == static_cast<ssize_t>(problem.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. Otherwise `read` would never report the end
    // of the stream, even after the child had gone, and the loop below would hang.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit code is only meaningful for a child that ended normally, so that is tested first.
    // The number reported is the raw wait status: on Linux an exit with code 3 appears as 768, and
    // death by a signal gives a number too.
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
    // Both feeds also hold a valid version 1.2.0, so a reader that missed the declaration and
    // survived the expansion would report a newer version instead of a failure.
    const Case cases[] = {
        { "declaration behind a comment that seems to end at once", bypassingFeed(4000) },
        { "billion laughs", billionLaughs() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = dir / "appcast.xml";
        std::ofstream(feed, std::ios::binary) << c.feed;
        // Running out of address space would surface as some other text or status, so this exact
        // message shows that the declaration was found before its entities were expanded.
        EXPECT_EQ(problemUnderAddressLimit(feed), "the update feed holds a document type or entity declaration");
    }
}

TEST(Updater, UnreadableFeedFails)
{
    testsig::TempDir dir;
    const auto missing = juce::URL(juce::File(juce::String((dir / "missing.xml").string())));
    // The file was never created. The problem must name it, while the rest of the wording is left
    // open.
    const auto result = Zolt::checkUpdateFeed(missing, "1.0.0");
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_TRUE(result.problem.contains("missing.xml")) << result.problem;
}

}  // namespace
