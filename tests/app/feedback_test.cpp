/*
 * Tests how past crashes are found and offered, how the feedback mail's text is built, and how the
 * crash handler writes its reports. The tests share two things outside the process: the report
 * folder, which lies under XDG_STATE_HOME, and the stored settings, which hold the time and file
 * list of the last scan. The scan tests empty both before they start and then give reports chosen
 * modification times, so that results don't hang on the clock. The last test closes the circle:
 * child processes crash for real, and the same search must find the reports they leave.
 */
#include "app/CrashHandler.h"
#include "app/FeedbackReporter.h"
#include "app/Settings.h"
#include "BuildSettings.h"
#include "engine/workers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Zolt::FeedbackReporter;

// A whole second in November 2023, so the offsets added below show up as plain milliseconds. It
// lies far behind the clock, which makes reports dated with it old to any scan that records the
// present time.
constexpr juce::int64 kBaseMs = 1700000000000;

// Writes a file into the crash folder with a modification time in milliseconds since 1970.
juce::File writeReport(const juce::String& name, juce::int64 modifiedMs, const juce::String& text = "report")
{
    // The time has to be set after the text, because writing the file sets its modification time
    // to now.
    const auto file = FeedbackReporter::crashReportFolder().getChildFile(name);
    EXPECT_TRUE(file.replaceWithText(text));
    timespec times[2] {};
    // Leaves the access time as it is; only the second entry, the modification time, is set.
    times[0].tv_nsec = UTIME_OMIT;
    // Splits milliseconds into seconds and nanoseconds: 1700000000010 becomes 1700000000 s and
    // 10000000 ns.
    times[1].tv_sec = static_cast<time_t>(modifiedMs / 1000);
    times[1].tv_nsec = static_cast<long>(modifiedMs % 1000) * 1000000;
    EXPECT_EQ(::utimensat(AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    return file;
}

class CrashScan : public testing::Test {
protected:
    void SetUp() override
    {
        // Deletes whatever is in the report folder, so the test run needs an XDG_STATE_HOME of its
        // own.
        FeedbackReporter::crashReportFolder().deleteRecursively();
        ASSERT_TRUE(FeedbackReporter::crashReportFolder().createDirectory().wasOk());
        // Without stored values the next scan counts as the first one, and crash prompts are on.
        // Tests that need an earlier scan store its time themselves.
        Zolt::prefs()->clear();
        Zolt::prefs()->saveIfNeeded();
    }
};

TEST(CrashFolder, FollowsXdgStateHome)
{
    const auto state = juce::SystemStats::getEnvironmentVariable("XDG_STATE_HOME", {});
    // Fails instead of skipping when the variable is unset, since the other tests delete the
    // folder it leads to.
    ASSERT_TRUE(state.isNotEmpty());
    EXPECT_EQ(FeedbackReporter::crashReportFolder(), juce::File(state).getChildFile("ZOLT/DiagnosticReports"));
}

TEST_F(CrashScan, MissingFolderFindsNothing)
{
    ASSERT_TRUE(FeedbackReporter::crashReportFolder().deleteRecursively());
    EXPECT_EQ(FeedbackReporter::newestCrashSince(0), juce::File());
}

TEST_F(CrashScan, OnlyReportsModifiedStrictlyAfterTheScanTimeCount)
{
    const auto report = writeReport("ZOLT-a.crash", kBaseMs);
    // A report with exactly the scan's time doesn't count, while one a single millisecond later
    // does. This needs a file system that keeps milliseconds.
    EXPECT_EQ(FeedbackReporter::newestCrashSince(kBaseMs), juce::File());
    EXPECT_EQ(FeedbackReporter::newestCrashSince(kBaseMs - 1), report);
}

TEST_F(CrashScan, NewestOfCrashAndUpperCaseIpsWins)
{
    struct Case {
        juce::int64 crashMs, ipsMs;
        bool expectIps;
    };
    // Both rounds write the same two names, so the second replaces the files of the first and only
    // the times swap. A choice by name or by extension would fail one of the rounds.
    const Case cases[] = { { kBaseMs + 10, kBaseMs + 20, true }, { kBaseMs + 20, kBaseMs + 10, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectIps ? "ips newer" : "crash newer");
        const auto crash = writeReport("ZOLT-1.crash", c.crashMs);
        const auto ips = writeReport("ZOLT-2.IPS", c.ipsMs);
        EXPECT_EQ(FeedbackReporter::newestCrashSince(kBaseMs), c.expectIps ? ips : crash);
    }
}

TEST_F(CrashScan, OtherFilesAreIgnored)
{
    // The decoys fail on one point each: the extension, the prefix, or being a folder. All are
    // newer than the genuine report added below, so one that slipped through would win over it.
    writeReport("ZOLT-notes.txt", kBaseMs + 50);
    writeReport("Other-2024.crash", kBaseMs + 50);
    ASSERT_TRUE(FeedbackReporter::crashReportFolder().getChildFile("ZOLT-folder.crash").createDirectory().wasOk());
    EXPECT_EQ(FeedbackReporter::newestCrashSince(kBaseMs), juce::File());

    const auto report = writeReport("ZOLT-real.ips", kBaseMs + 1);
    EXPECT_EQ(FeedbackReporter::newestCrashSince(kBaseMs), report);
}

TEST_F(CrashScan, FirstScanOnlyRecordsTheTime)
{
    writeReport("ZOLT-old.crash", kBaseMs);
    // Bounds the recorded time from below; the clock read after the scan bounds it from above.
    const auto before = juce::Time::currentTimeMillis();
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), juce::File());
    EXPECT_GE(Zolt::storedCrashScanMs(), before);
    EXPECT_LE(Zolt::storedCrashScanMs(), juce::Time::currentTimeMillis());
}

TEST_F(CrashScan, AReportIsOfferedOnceAndNeverWithPromptsOff)
{
    // Stands for an earlier scan, one millisecond before the report. Without it the scan would be
    // a first one and offer nothing.
    Zolt::storeCrashScanMs(kBaseMs);
    const auto report = writeReport("ZOLT-x.crash", kBaseMs + 1);
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), report);
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), juce::File());

    // Prompts off: the time still advances, so turning them on again brings up no old report.
    Zolt::storeCrashScanMs(kBaseMs);
    FeedbackReporter::setCrashPromptsEnabled(false);
    EXPECT_FALSE(FeedbackReporter::crashPromptsEnabled());
    // The setting is stored inverted, as prompts being off, so an absent key means that they are
    // on.
    EXPECT_EQ(Zolt::prefs()->getValue(Zolt::keys::crashPromptsOff), "1");
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), juce::File());
    FeedbackReporter::setCrashPromptsEnabled(true);
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), juce::File());
}

// File times come from a coarse clock: a crash right after the scan can carry an earlier time than
// the scan's. What decides is whether the report stood in the folder at the last scan.
TEST_F(CrashScan, AReportWrittenAfterTheScanIsOfferedWhateverItsTime)
{
    writeReport("ZOLT-old.crash", kBaseMs);
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), juce::File());
    const auto scanned = Zolt::storedCrashScanMs();
    ASSERT_TRUE(Zolt::storedCrashScanSeen().has_value());
    // The first scan offers nothing, yet it must store the names it saw, because the next scan
    // compares against them.
    EXPECT_EQ(*Zolt::storedCrashScanSeen(), juce::StringArray { "ZOLT-old.crash" });

    // Three milliseconds before the scan: a comparison of times alone would pass over this report
    // and offer the touched old one instead.
    const auto report = writeReport("ZOLT-new.crash", scanned - 3);
    writeReport("ZOLT-old.crash", scanned + 1000);  // seen at the last scan, though touched since
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), report);
    EXPECT_EQ(FeedbackReporter::scanForNewCrash(), juce::File());
    // Both names are now on record, the offered report included, which is why it isn't offered
    // twice.
    EXPECT_EQ(Zolt::storedCrashScanSeen()->size(), 2);
}

TEST_F(CrashScan, CheckWithoutControllerLeavesTheStoreAlone)
{
    writeReport("ZOLT-x.crash", kBaseMs + 1);
    FeedbackReporter::checkForPastCrash(nullptr);
    // SetUp cleared the key, so its absence shows that no scan was recorded. Otherwise the report
    // would count as seen without having been offered to anyone.
    EXPECT_FALSE(Zolt::prefs()->containsKey(Zolt::keys::crashScanMs));
}

TEST(CrashExtract, KeepsFortyLinesAndTwelveHundredCharacters)
{
    // No fixture here, so the folder may not exist yet. The file's .txt name keeps it out of the
    // scans' sight.
    const auto folder = FeedbackReporter::crashReportFolder();
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto file = folder.getChildFile("extract.txt");

    juce::String fiftyLines, fortyLines;
    for (int i = 0; i < 50; ++i) {
        fiftyLines << "line " << i << "\n";
        if (i < 40)
            fortyLines << "line " << i << "\n";
    }
    juce::String hundredWide;
    for (int i = 0; i < 30; ++i)
        hundredWide << juce::String::repeatedString("x", 99) << "\n";

    struct Case {
        const char* name;
        juce::String text;
        juce::String expected;
    };
    // Whichever limit is met first cuts the text, and only the character limit leaves a mark.
    // Forty short lines come to 310 characters, so the line limit applies. Twelve lines of 100
    // make exactly 1200, so that cut falls right after a line break and an empty line precedes the
    // mark. Each line kept gets a break of its own, and the empty text after a final break counts
    // as a line, which turns "a\n" into "a\n\n".
    const Case cases[] = {
        { "one 2000-character line", juce::String::repeatedString("a", 2000),
          juce::String::repeatedString("a", 1200) + "\n[...truncated]" },
        { "50 short lines", fiftyLines, fortyLines },
        { "100-character lines", hundredWide, hundredWide.substring(0, 1200) + "\n[...truncated]" },
        { "CRLF and lone CR", "a\r\nb\rc", "a\nb\nc\n" },
        { "ends with a break", "a\n", "a\n\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The null line ending writes the text unchanged. With JUCE's default the breaks would be
        // converted on the way to disk, and the CR case would test something else.
        ASSERT_TRUE(file.replaceWithText(c.text, false, false, nullptr));
        EXPECT_EQ(FeedbackReporter::crashExtract(file), c.expected);
    }
    EXPECT_EQ(FeedbackReporter::crashExtract(folder.getChildFile("missing.crash")), "");
}

TEST(EnvironmentBlock, FourLinesAboutAppAndMachine)
{
    const auto block = FeedbackReporter::environmentBlock();
    juce::StringArray lines;
    lines.addLines(block);
    ASSERT_TRUE(block.endsWith("\n"));
    ASSERT_EQ(lines.size(), 5);  // four lines and the empty text after the last break
    // The version is spelled out here, in the next test and in the crash report test, so a new
    // version number means changing all of them.
    EXPECT_EQ(lines[0], "ZOLT 1.0.0");
    EXPECT_TRUE(lines[1].startsWith("Linux ")) << lines[1];
    // "Linux " has six characters, so this asks for some text after it even where /etc/os-release
    // is missing.
    EXPECT_GT(lines[1].length(), 6);
    EXPECT_TRUE(lines[2].startsWith("CPU ")) << lines[2];
    EXPECT_TRUE(lines[2].contains(" / " + juce::String(juce::SystemStats::getNumCpus()) + " cores")) << lines[2];
    EXPECT_EQ(lines[3], "RAM " + juce::String(juce::SystemStats::getMemorySizeInMegabytes()) + " MB");

    const auto osRelease = juce::File("/etc/os-release");
    if (osRelease.existsAsFile()) {
        EXPECT_EQ(lines[1], "Linux " + FeedbackReporter::prettyName(osRelease.loadFileAsString()));
    }
}

TEST(EnvironmentBlock, CpuLineEndsWithCoresWhenTheModelIsUnknown)
{
    // This overload takes every value as an argument, so the exact text can be checked on any
    // machine. An empty model drops its separator as well.
    EXPECT_EQ(FeedbackReporter::environmentBlock("Debian GNU/Linux 12 (bookworm)", "GenuineIntel", 8, "", 16000),
              "ZOLT 1.0.0\nLinux Debian GNU/Linux 12 (bookworm)\nCPU GenuineIntel / 8 cores\nRAM 16000 MB\n");
    EXPECT_EQ(FeedbackReporter::environmentBlock("X", "AuthenticAMD", 2, "EPYC", 512),
              "ZOLT 1.0.0\nLinux X\nCPU AuthenticAMD / 2 cores / EPYC\nRAM 512 MB\n");
}

TEST(EnvironmentBlock, PrettyNameOfOsRelease)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The first text also has a NAME line ahead of the wanted one, so the key must match as a
    // whole. In the fourth, the backslashes protect quotes and a backslash inside the value, and
    // each pair yields one character.
    const Case cases[] = {
        { "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "Debian GNU/Linux 12 (bookworm)" },
        { "PRETTY_NAME='Arch Linux'\n", "Arch Linux" },
        { "PRETTY_NAME=Gentoo\n", "Gentoo" },
        { "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"\n", "Say \"hi\" \\ now" },
        { "NAME=Nothing\n", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FeedbackReporter::prettyName(c.text), juce::String(c.expected));
    }
}

TEST(SendMail, LinkPercentEncodesEverythingButLettersDigitsAndSafeMarks)
{
    // Encoding goes by UTF-8 byte, so the accented letter becomes %C3%A9. In a mailto link & and =
    // separate the fields; left as they are, they would cut the body short.
    const auto link = FeedbackReporter::mailtoLink("ZOLT feedback",
                                                   juce::String::fromUTF8("a b\nc,$_-.*!'()&=?+@\xc3\xa9"));
    EXPECT_EQ(link, juce::String("mailto:") + Zolt::build::supportEmail + "?subject=ZOLT%20feedback"
                        + "&body=a%20b%0Ac,$_-.*!'()%26%3D%3F%2B%40%C3%A9");
}

TEST(CrashHandler, ReportNamesCarryTheUtcTime)
{
    // The values cover the epoch, an ordinary time, 29 February of a century year that is a leap
    // year, and the last second of 2099. That last one is above 2147483647 and doesn't fit a
    // signed 32-bit time.
    EXPECT_EQ(Zolt::crashReportName(0), "ZOLT-19700101T000000Z.crash");
    EXPECT_EQ(Zolt::crashReportName(1700000000), "ZOLT-20231114T221320Z.crash");
    EXPECT_EQ(Zolt::crashReportName(951782400), "ZOLT-20000229T000000Z.crash");
    EXPECT_EQ(Zolt::crashReportName(4102444799), "ZOLT-20991231T235959Z.crash");
}

// Calls itself until the stack runs out. The call goes through a volatile pointer and its result is used
// after it, so the compiler can neither drop the recursion nor turn it into a loop.
int (*volatile gRecurse)(int) = nullptr;

int overflowStack(int depth)
{
    // Each call takes at least 1 KiB of stack, so 8 MiB are used up within 8192 calls.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return gRecurse(depth + 1) + frame[0];
}

void overflowThisThread()
{
    // The pointer is null until here, so it must be set before the first call, which goes on
    // through it.
    gRecurse = overflowStack;
    overflowStack(0);
}

void overflowTheMainThread()
{
    // The main thread's stack grows up to its limit: keep that to 8 MiB where it is larger or unlimited.
    rlimit stack {};
    constexpr rlim_t kStackLimit = 8 << 20;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur > kStackLimit) {
        // Lowers only the soft limit, and only in the child process that EXPECT_EXIT starts, so
        // the test program keeps its own.
        stack.rlim_cur = kStackLimit;
        ::setrlimit(RLIMIT_STACK, &stack);
    }
    overflowThisThread();
}

void overflowAWorkerThread()
{
    // An alternate signal stack belongs to one thread, so surviving an overflow on the main thread
    // proves nothing for a worker. The join only keeps the caller waiting: the process dies before
    // the thread can return.
    mastering::startThread(overflowThisThread).join();
}

void raiseSegv()
{
    std::raise(SIGSEGV);
}

TEST(CrashHandler, FatalSignalsAndStackOverflowsWriteAReportTheScanFinds)
{
    struct Case {
        const char* what;
        void (*crash)();
    };
    const Case cases[] = {
        { "SIGSEGV raised", raiseSegv },
        { "stack overflow on the main thread", overflowTheMainThread },
        { "stack overflow on a worker thread", overflowAWorkerThread },
    };
    const auto folder = FeedbackReporter::crashReportFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the folder, so the single file counted below is its own, and
        // the handler has to manage without a folder made in advance.
        folder.deleteRecursively();
        const auto before = juce::Time::currentTimeMillis();

        // The handler is installed inside the child, which leaves the test program's own signal
        // handling alone. The child must end by SIGKILL, not by the SIGSEGV that started the
        // report.
        EXPECT_EXIT(
            {
                Zolt::installCrashHandler(folder);
                c.crash();
            },
            testing::KilledBySignal(SIGKILL), "");

        ASSERT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1);
        // The second of slack allows for file times that come from a coarser clock than `before`.
        const auto report = FeedbackReporter::newestCrashSince(before - 1000);
        ASSERT_NE(report, juce::File());
        EXPECT_TRUE(report.getFileName().matchesWildcard("ZOLT-????????T??????Z.crash", false))
            << report.getFileName();

        juce::StringArray lines;
        lines.addLines(report.loadFileAsString());
        // Stops the test before the lines below are indexed in a report that is too short.
        ASSERT_GE(lines.size(), 5);
        EXPECT_EQ(lines[0], "ZOLT 1.0.0 crashed");
        EXPECT_TRUE(lines[1].startsWith("Time: "));
        // One expectation serves all cases, because running out of stack also arrives as signal
        // 11.
        EXPECT_EQ(lines[2], "Signal: 11 (SIGSEGV)");
        EXPECT_EQ(lines[3], "Stack:");
        // At least one frame with an address must follow the heading, even where the crashed
        // thread had no stack left.
        EXPECT_TRUE(lines[4].contains("[0x")) << lines[4];
    }
}

}  // namespace
