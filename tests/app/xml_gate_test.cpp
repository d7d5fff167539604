// The XML gate alone, and thousands of damaged settings files and feeds through both of its readers and
// what reads after them (the store, the updater) in child processes under an address-space and a CPU limit.
#include "app/Settings.h"
#include "app/Updater.h"
#include "app/XmlGate.h"
#include "tempdir.h"
#include "xml_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Verdict = Zolt::xml::Verdict;

// Takes everything and notes what it was given.
struct Recorder : Zolt::xml::Reader {
    // The events in the order they arrive, as one string: `<name attribute=value>` for a start,
    // `/` for an end, `!` for other markup, and text as it is. Comparing it checks content and
    // order together.
    std::string seen;
    int deepest = 0;

    bool startElement(const char* name, const char** attributes, int depth) override
    {
        deepest = std::max(deepest, depth);
        seen += "<" + std::string(name);
        // Names and values alternate in the array and a null pointer ends it, hence the step of
        // two.
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            seen += " " + std::string(attribute[0]) + "=" + attribute[1];
        seen += ">";
        return true;
    }
    bool endElement(int) override
    {
        seen += "/";
        return true;
    }
    bool text(const char* data, int length) override
    {
        // The length decides how much is taken, not a terminating zero. Text delivered in several
        // pieces reads the same here as text delivered in one.
        seen.append(data, static_cast<size_t>(length));
        return true;
    }
    bool otherMarkup() override
    {
        seen += "!";
        return true;
    }
};

Verdict readWith(const std::string& text, int maxDepth, Zolt::xml::Reader& reader)
{
    // Passing the size lets a zero byte inside the text reach the gate instead of ending the
    // document there.
    return Zolt::xml::read(text.data(), text.size(), maxDepth, reader);
}

TEST(XmlGate, ReadsOnlyUtf8WithoutDeclarationsWithinItsDepth)
{
    struct Case {
        const char* name;
        std::string text;
        Verdict verdict;
        std::string seen;  // what the reader was given, when read
    };
    // In the first case the three `!` stand for the CDATA section, the comment and the
    // instruction. The limit of 100 is inclusive: 100 levels are read, 101 are too deep. Where a
    // document has several faults the earlier one decides, so the over-long declaration end is
    // malformed although a document type follows it, and the comment in a start tag is malformed
    // although 50,000 levels follow.
    const Case cases[] = {
        { "prefixed names as written, references decoded",
          "<?xml version=\"1.0\"?><r xmlns:s=\"u\"><s:v s:a=\"&amp;&#233;\">x&lt;<![CDATA[<y>]]><!--c--><?p?></s:v></r>",
          Verdict::read, "<r xmlns:s=u><s:v s:a=&\xc3\xa9>x<!<y>!!//" },
        { "byte-order mark of UTF-8", "\xef\xbb\xbf<r/>", Verdict::read, "<r>/" },
        { "declared encoding other than UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xe9</r>",
          Verdict::malformed, "" },
        { "document type", "<!DOCTYPE r><r/>", Verdict::declaration, "" },
        { "entity", "<!DOCTYPE r [<!ENTITY a \"x&a;\">]><r>&a;</r>", Verdict::declaration, "" },
        { "parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"/etc/passwd\"> %p;]><r/>", Verdict::declaration, "" },
        { "external document type", "<!DOCTYPE r SYSTEM \"/etc/passwd\"><r/>", Verdict::declaration, "" },
        { "document type behind a comment", "<!--><?--><!DOCTYPE r><r/>", Verdict::declaration, "" },
        { "undeclared entity", "<r>&a;</r>", Verdict::malformed, "" },
        { "crashing declaration", xmlfix::overLongDeclarationEnd("<r>&a;</r>"), Verdict::malformed, "" },
        { "crashing comment in a start tag", xmlfix::quoteInCommentInStartTag("r"), Verdict::malformed, "" },
        { "instruction in a start tag", "<r <?x \"?>></r>", Verdict::malformed, "" },
        { "100 levels", xmlfix::repeated("<a>", 100) + xmlfix::repeated("</a>", 100), Verdict::read,
          xmlfix::repeated("<a>", 100) + xmlfix::repeated("/", 100) },
        { "101 levels", xmlfix::repeated("<a>", 101) + xmlfix::repeated("</a>", 101), Verdict::tooDeep, "" },
        { "50,000 levels", xmlfix::repeated("<a>", 50000) + xmlfix::repeated("</a>", 50000), Verdict::tooDeep, "" },
        { "UTF-16 with mark", xmlfix::utf16("<r/>", true, true), Verdict::notUtf8, "" },
        { "UTF-16 big-endian with mark", xmlfix::utf16("<r/>", false, true), Verdict::notUtf8, "" },
        { "UTF-16", xmlfix::utf16("<?xml version=\"1.0\"?><r/>", true, false), Verdict::notUtf8, "" },
        { "UTF-16 big-endian", xmlfix::utf16("<r/>", false, false), Verdict::notUtf8, "" },
        { "a zero byte", std::string("<r>\0</r>", 8), Verdict::notUtf8, "" },
        { "cut short", "<r><a>", Verdict::malformed, "" },
        { "empty", "", Verdict::malformed, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_EQ(readWith(c.text, 100, recorder), c.verdict);
        // A reader may have been given events before the gate gives up, so `seen` is compared just
        // for documents that were read to the end.
        if (c.verdict == Verdict::read) {
            EXPECT_EQ(recorder.seen, c.seen);
        }
    }
    // Not UTF-8 in the declaration, a comment, an attribute and text.
    for (const auto& bad : xmlfix::badUtf8())
        for (const auto& text : { "<?xml version=\"1.0\"" + bad.bytes + "?><r/>", "<r><!--" + bad.bytes + "--></r>",
                                  "<r a=\"" + bad.bytes + "\"/>", "<r>" + bad.bytes + "</r>" }) {
            Recorder recorder;
            // The verdict here is malformed, not notUtf8: in the cases above notUtf8 goes to texts
            // with a UTF-16 mark or a zero byte, and these have neither.
            EXPECT_EQ(readWith(text, 100, recorder), Verdict::malformed) << bad.name << ": " << text;
        }
}

TEST(XmlGate, AReaderThatStopsRefusesTheDocument)
{
    // Overrides text() alone, so the elements before the text are still recorded by Recorder.
    struct StopAtText : Recorder {
        bool text(const char*, int) override { return false; }
    } reader;
    EXPECT_EQ(readWith("<r><a/>x<b/></r>", 100, reader), Verdict::refused);
    // `<a/>` gives a start and an end; then the text stops the reading, so neither `<b/>` nor the
    // end of `r` is reported.
    EXPECT_EQ(reader.seen, "<r><a>/");
}

// A fixed-seed generator: the same mutants on every machine.
class Random {
public:
    // The + 1 matters for seed 0: a state of zero would stay zero through all the shifts below,
    // and each draw would return 0.
    explicit Random(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
    size_t below(size_t n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // An empty range gives 0 instead of a division by zero; the state has moved on by one step
        // all the same.
        return n == 0 ? 0 : static_cast<size_t>(state % n);
    }

private:
    uint64_t state;
};

// What a reader shows when an entity was expanded: "Z&#81;X" only ever becomes this through a declaration.
constexpr const char* kExpanded = "ZQX";
// Stands for a file that holds it, named by its full path once the mutant is made: the same mutants
// whatever the test's folder is called.
constexpr const char* kOutside = "@outside@";

std::string mutant(const std::string& seed, Random& random, const std::vector<std::string>& pieces)
{
    auto text = seed;
    // The number of steps, 1 to 3, is drawn once in the initialiser. Several steps can combine,
    // for example a declaration inserted by one and the `&e;` that refers to it by another.
    for (size_t step = 0, steps = 1 + random.below(3); step < steps; ++step) {
        // The position may equal the size, also when an earlier step emptied the text. Inserting
        // there appends; the two cases that change a byte must skip it, since no character is
        // there.
        const auto at = random.below(text.size() + 1);
        switch (random.below(6)) {
        case 0:
            if (at < text.size())
                text[at] = static_cast<char>(text[at] ^ (1 << random.below(8)));
            break;
        case 1:
            if (at < text.size())
                text[at] = static_cast<char>(random.below(256));
            break;
        case 2: text.resize(at); break;
        // Cuts at most a quarter from the front: a position of 100 removes 25 bytes.
        case 3: text.erase(0, at / 4); break;
        // Takes both 4 and 5, so a third of the steps insert a piece.
        default: text.insert(at, pieces[random.below(pieces.size())]); break;
        }
    }
    return text;
}

// What one child made of its mutants.
struct Tally {
    int mutants = 0;
    int settingsRead = 0;
    int feedsRead = 0;
    std::string expanded;  // the first mutant whose values held an expansion
};

// Gives `count` mutants of `seed` to the updater's check and to the settings store's opening, in `dir`;
// `outside` is the file a mutant's external entity names.
Tally tryMutants(const fs::path& dir, const std::string& seed, uint64_t seedNumber, int count,
                 const std::vector<std::string>& pieces, const std::string& outside)
{
    // One path is overwritten by each mutant in turn, so children running at the same time need a
    // folder each.
    const auto path = dir / "ZOLT.settings";
    const juce::File file(juce::String(path.string()));
    Random random(seedNumber);
    Tally tally;
    for (int i = 0; i < count; ++i, ++tally.mutants) {
        auto text = mutant(seed, random, pieces);
        // The search resumes where the replacement begins, so `outside` must not contain the
        // marker itself, or the loop would never end. A marker damaged by a later step is left as
        // it is.
        for (auto at = text.find(kOutside); at != std::string::npos; at = text.find(kOutside, at))
            text.replace(at, std::strlen(kOutside), outside);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a reader opens it; truncating removes the rest of a longer mutant before it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        // The feed first: the store's opening moves a file it refuses aside.
        const auto result = Zolt::checkUpdateFeed(juce::URL(file), "1.0.0");
        if (result.outcome != Zolt::UpdateCheck::Outcome::failed)
            ++tally.feedsRead;
        // Gathers what both readers returned into one string to search. The bars keep the end of
        // one value and the start of the next from forming the searched text together.
        auto values = result.newestVersion + "|" + result.downloadPage;
        const auto opened = Zolt::openSettingsStore(file);
        if (opened.alert.message.isEmpty()) {
            ++tally.settingsRead;
            values << "|" << opened.store->getAllProperties().getAllValues().joinIntoString("|");
        } else {
            // A refused file was kept under the name at the end of the alert. Deleting that copy
            // stops hundreds of them piling up in the folder, and a failed deletion doesn't matter
            // here.
            std::error_code ignored;
            fs::remove(opened.alert.message.fromLastOccurrenceOf("kept as ", false, false).toStdString(), ignored);
        }
        // The seed number and the index are enough to make the same mutant again, since the
        // generator's state depends on nothing else.
        if (values.contains(kExpanded) && tally.expanded.empty())
            tally.expanded = "mutant " + std::to_string(i) + " of seed " + std::to_string(seedNumber);
    }
    return tally;
}

// A child process whose address space may grow by 512 MB and whose CPU time is bounded, running `work`;
// finish() gives the text it returned, or says in `failure` why it did not return one.
struct LimitedChild {
    // Both stay at -1 when no child could be started, which finish() reports as "no child".
    pid_t pid = -1;
    int output = -1;

    std::string finish(std::string& failure) const
    {
        std::string said;
        char buffer[4096];
        // Reads to the end of the pipe before waiting: a child blocked on a full pipe would never
        // exit if the wait came first.
        for (ssize_t n; output >= 0 && (n = ::read(output, buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(n));
        ::close(output);
        int status = 0;
        // The pid is tested first because waitpid(-1) would collect some other child.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            failure = "no child";
        else if (WIFSIGNALED(status))
            failure = "the child ended by signal " + std::to_string(WTERMSIG(status));
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failure = "the child ended with status " + std::to_string(status);
        return said;
    }
};

template <typename Work>
LimitedChild startLimitedChild(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The first number in statm is the size of the whole address space, in pages.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The limit counts what the child inherited from the test program too, so the allowance is
        // added to the present size. With 50,000 pages of 4,096 bytes it is 204,800,000 +
        // 536,870,912 = 741,670,912 bytes.
        const rlim_t space = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
        const rlimit spaceLimit { space, space };
        // Counts processor seconds, not elapsed time, so children that share the cores don't use
        // it up while waiting. One that loops is ended by a signal, which finish() reports.
        const rlimit cpuLimit { 120, 120 };
        // Exit code 3 means the limits could not be set. finish() prints the raw wait status, in
        // which Linux shows this code as 768 (3 × 256).
        if (::setrlimit(RLIMIT_AS, &spaceLimit) != 0 || ::setrlimit(RLIMIT_CPU, &cpuLimit) != 0)
            ::_exit(3);
        const std::string said = work();
        // The text is one short line, which a pipe takes in a single write; anything less ends
        // with code 4. Leaving through _exit() skips the exit handlers and buffered output copied
        // from the test program.
        const bool written = ::write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    // The parent's writing end is closed by now, so finish() sees the end of the pipe once the
    // child is gone, and children started later inherit no copy that would hold it open. After a
    // failed fork the pid is -1.
    return { child, fds[0] };
}

std::string settingsAsTheStoreWritesThem(const fs::path& dir)
{
    const juce::File file(juce::String((dir / "written.settings").string()));
    {
        juce::PropertiesFile store(file, juce::PropertiesFile::Options());
        store.setValue(Zolt::keys::defaultTier, 2);
        // The ampersand, quotes, angle brackets and two-byte letter make the writer escape or
        // encode them, so this seed gives the mutations more than plain values to damage.
        store.setValue(Zolt::keys::defaultExportFolder, juce::String::fromUTF8("/home/u/Mixes & \"Masters\" <\xc3\xa4>"));
        store.setValue(Zolt::keys::hasOnboarded, true);
        store.setValue(Zolt::keys::coachMarksShown, true);
        store.setValue(Zolt::keys::crashPromptsOff, false);
        store.setValue(Zolt::keys::crashScanMs, "1766049300123");
        store.setValue(Zolt::keys::crashScanSeen, "/ZOLT-2026-12-18-09-15-00.crash/ZOLT-2026-12-18-09-16-00.crash");
        store.setValue(Zolt::keys::faqVersion, 1);
        // Saved explicitly, and the store is gone at the end of the block, before the file is read
        // back below.
        store.save();
    }
    std::ifstream in(dir / "written.settings", std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(XmlGate, DamagedSettingsAndFeedsNeverCrashHangOrExpand)
{
    testsig::TempDir dir;
    // The same text as kExpanded, so an external entity that was followed shows up in the values
    // just like an internal one, where `Z&#81;X` decodes to it (81 is Q).
    std::ofstream(dir / "outside.txt") << "ZQX";
    // Declarations and the references to them are mostly separate pieces, so a mutant may hold
    // either alone or both. Others are broken references, stray delimiters, bytes that are not
    // UTF-8, and 5,000 opened levels at once.
    const std::vector<std::string> pieces = {
        "<!DOCTYPE r [<!ENTITY e \"Z&#81;X\">]>", "<!DOCTYPE PROPERTIES>", "<!ENTITY e \"Z&#81;X\">",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + std::string(kOutside) + "\">]>",
        "<!DOCTYPE r SYSTEM \"" + std::string(kOutside) + "\">",
        "<!ENTITY % p \"Z&#81;X\">", "&e;", "%p;", "&", "&amp;", "&#0;", "&#1;", "&#x110000;", "\"", "'", "<!--", "-->",
        "<![CDATA[", "]]>", "<?", "?>", "<", ">", "/>", "\xc0\xbf", "\xc0\xad", "\xe0\x80\xaf", "\xc3", "\xef\xbb\xbf",
        "\xff\xfe", std::string(1, '\0'), "<a>", "</a>", xmlfix::repeated("<a>", 5000),
        "<VALUE name=\"e\" val=\"&e;\"/>", "<VALUE name=\"x\" val=\"1\"/>", "<sparkle:version>&e;</sparkle:version>",
    };
    // Settings files and feeds are mixed on purpose: each mutant goes to both readers, whatever
    // its seed was. Twelve seeds with 500 mutants each make 6,000 documents.
    const std::vector<std::string> seeds = {
        settingsAsTheStoreWritesThem(dir.path()),
        "<PROPERTIES/>",
        "\xef\xbb\xbf<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"a\" val=\"&amp;&lt;&#233;\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"defaultTier\" val=\"2\"/></PROPERTIES>",
        xmlfix::settingsFile({ { "hasOnboarded", "1" }, { "defaultTier", "1" }, { "faqVersion", "2" }, { "a", "b" },
                               { "c", "d" }, { "e", "f" }, { "g", "h" }, { "i", "j" } }),
        xmlfix::settingsFile({ { "defaultExportFolder", xmlfix::repeated("&amp;", 300) } }),
        xmlfix::appcast(xmlfix::item("1.0.0", "https://zolt.audio/1") + xmlfix::item("1.2.0", "https://zolt.audio/2")),
        xmlfix::appcast("<item><enclosure url=\"https://zolt.audio/x\" sparkle:shortVersionString=\"2.0.0\" "
                        "sparkle:version=\"200\"/></item>"),
        xmlfix::appcast("<!-- notes --><item><description><![CDATA[<p>new</p>]]></description>"
                        "<sparkle:version>1.3</sparkle:version></item>"),
        xmlfix::appcast(xmlfix::item("1.2.0", "https://zolt.audio/get?a=1&amp;b=&#x33;&lt;")),
        "<rss><channel>" + xmlfix::item("1.4", "https://zolt.audio/4") + "</channel><channel/></rss>",
        "<rss><channel><item><sparkle:version>1.<b>5</b></sparkle:version><link>https://zolt.audio/5</link></item>"
        "</channel></rss>",
    };
    // One child a seed, side by side; each says what it made of its mutants in one line.
    constexpr int kMutantsPerSeed = 500;
    std::vector<LimitedChild> children;
    for (size_t s = 0; s < seeds.size(); ++s) {
        const auto work = dir / ("seed" + std::to_string(s));
        fs::create_directories(work);
        // Capturing by reference is enough: the child runs the work inside this call, on its own
        // copy of the memory, before `s` and `work` change in the parent.
        children.push_back(startLimitedChild([&] {
            const auto tally = tryMutants(work, seeds[s], s, kMutantsPerSeed, pieces, (dir / "outside.txt").string());
            return std::to_string(tally.mutants) + " " + std::to_string(tally.settingsRead) + " "
                   + std::to_string(tally.feedsRead) + " " + tally.expanded;
        }));
    }
    Tally total;
    // The children are all running by now, so collecting them in order costs about as long as the
    // slowest one takes.
    for (size_t s = 0; s < children.size(); ++s) {
        SCOPED_TRACE("seed " + std::to_string(s));
        std::string failure;
        // A child that died has written nothing, so its numbers stay 0 and the count check below
        // fails along with the one on `failure`.
        std::istringstream in(children[s].finish(failure));
        EXPECT_EQ(failure, "");
        Tally tally;
        in >> tally.mutants >> tally.settingsRead >> tally.feedsRead;
        // Comes last in the line because it contains spaces, as in "mutant 12 of seed 3"; when
        // nothing follows the numbers it stays empty.
        std::getline(in >> std::ws, tally.expanded);
        // Shows that the child got through the whole series, so a missing expansion was not just
        // an early stop.
        EXPECT_EQ(tally.mutants, kMutantsPerSeed);
        EXPECT_EQ(tally.expanded, "");
        total.mutants += tally.mutants;
        total.settingsRead += tally.settingsRead;
        total.feedsRead += tally.feedsRead;
    }
    // Some of them are read: the readers are not simply refusing everything.
    EXPECT_GT(total.settingsRead, 0);
    EXPECT_GT(total.feedsRead, 0);
    // Both readers get each mutant, so the two pairs of figures add up to the same total.
    std::printf("%d mutants: %d read as settings (%d refused), %d feeds read (%d failed)\n", total.mutants,
                total.settingsRead, total.mutants - total.settingsRead, total.feedsRead, total.mutants - total.feedsRead);
}

}  // namespace
