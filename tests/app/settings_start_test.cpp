// A settings file that cannot be read, in a real start of the executable: the window opens with the
// defaults, the file is kept aside and an alert says where.
#include "app/Settings.h"
#include "app_test_support.h"
#include "tempdir.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string kSettingsHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
const std::string kSettingsBody = "  <VALUE name=\"hasOnboarded\" val=\"1\"/>\n  <VALUE name=\"defaultTier\" val=\"1\"/>\n";
const std::string kSettingsTail = "</PROPERTIES>\n";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::string nested(int levels)
{
    std::string text = kSettingsHead + "  <VALUE name=\"x\">";
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</VALUE>\n" + kSettingsTail;
}

// Settings files that declare entities: one that refers to itself, one that grows a thousandfold, and
// a bare document type.
const std::string kRecursiveEntity = "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"x&a;\">]>"
                                     "<PROPERTIES><VALUE name=\"hasOnboarded\" val=\"&a;\"/></PROPERTIES>";

std::string expandingEntity()
{
    std::string uses;
    for (int i = 0; i < 2000; ++i)
        uses += "&b;";
    return "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY b \"" + std::string(65536, 'x') + "\">]>\n"
           "<PROPERTIES><VALUE name=\"hasOnboarded\" val=\"" + uses + "\"/></PROPERTIES>\n";
}

const std::string kDocType = "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES>\n<PROPERTIES>\n" + std::string(
                                 "  <VALUE name=\"hasOnboarded\" val=\"1\"/>\n") + "</PROPERTIES>\n";

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SettingsFile, ProblemsAreFoundBeforeTheFrameworkReadsTheFile)
{
    testsig::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return juce::File(juce::String((dir / name).string()));
    };
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    const auto whole = kSettingsHead + kSettingsBody + kSettingsTail;
    struct Case {
        juce::File file;
        juce::String problem;
    };
    const Case cases[] = {
        { write("good", whole), {} },
        { write("byte-order mark", "\xef\xbb\xbf" + whole), {} },
        { write("declaration and a tab", "<?xml\tversion=\"1.0\"?>\n<PROPERTIES>\n" + kSettingsBody + kSettingsTail), {} },
        { write("instruction named like the declaration", "<?xml-stylesheet x?>\n<PROPERTIES>\n" + kSettingsTail),
          "holds markup that ZOLT never writes" },
        { write("declaration behind a comment that seems to end at once",
                "<!--><?--><!DOCTYPE PROPERTIES [<!ENTITY a \"x\">]><PROPERTIES x=\"?>\">" + kSettingsTail),
          "holds markup that ZOLT never writes" },
        { juce::File(juce::String((dir / "absent").string())), {} },
        { write("deep-ok", nested(90)), {} },
        { write("deep", nested(50000)), "nested deeper than 100 levels" },
        { write("cut", whole.substr(0, whole.size() / 2)), "not a settings file, or cut short" },
        { write("empty", ""), "not a settings file, or cut short" },
        { write("other", "<other/>"), "not a settings file, or cut short" },
        { write("recursive entity", kRecursiveEntity), "holds a document type or entity declaration" },
        { write("expanding entity", expandingEntity()), "holds a document type or entity declaration" },
        { write("document type", kDocType), "holds a document type or entity declaration" },
        { write("comment", kSettingsHead + "<!-- note -->" + kSettingsBody + kSettingsTail),
          "holds markup that ZOLT never writes" },
        { write("instruction", kSettingsHead + "<?style x?>" + kSettingsBody + kSettingsTail),
          "holds markup that ZOLT never writes" },
        { write("unknown reference", kSettingsHead + "  <VALUE name=\"a\" val=\"&b;\"/>\n" + kSettingsTail),
          "holds markup that ZOLT never writes" },
        { write("written references",
                kSettingsHead + "  <VALUE name=\"a\" val=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x41;\"/>\n" + kSettingsTail),
          {} },
        { juce::File(juce::String((dir / "pipe").string())), "not a regular file" },
        { juce::File(juce::String((dir / "folder").string())), "not a regular file" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zolt::settingsFileProblem(c.file), c.problem) << c.file.getFileName();

    // Depth counts elements only, not what comments, CDATA or quoted values hold.
    EXPECT_EQ(Zolt::xmlDepth("<a><b/><c x='>'><!-- <d><d> --><![CDATA[<e><e>]]></c></a>", 100), 2);
    EXPECT_EQ(Zolt::xmlDepth(nested(5000), 100), 101);
    // A comment's end is looked for after its opener, as the framework's reader looks for it.
    EXPECT_EQ(Zolt::xmlDepth("<!--><a>--><b><c/></b>", 100), 1);
}

TEST(SettingsFile, MarkupIsReadAsTheFrameworksReaderReadsIt)
{
    const auto declaration = "holds a document type or entity declaration";
    const auto reference = "holds an entity reference";
    struct Case {
        const char* text;
        const char* problem;  // in a feed
    };
    const Case cases[] = {
        { "<!--><?--><!DOCTYPE rss [<!ENTITY a \"A\">]><rss x=\"?>\">&a;</rss>", declaration },
        { "<?xml version=\"1.0\"?>\n<!-- x --><?pi?>\n<!DOCTYPE rss><rss/>", declaration },
        { "<![CDATA[]]><!DOCTYPE rss><rss/>", declaration },
        { "<rss><!ENTITY a \"b\"></rss>", declaration },
        { "<rss>&a;</rss>", reference },
        { "<rss x=\"&a;\"/>", reference },
        { "<rss>a & b</rss>", reference },
        { "<rss>&AMP;</rss>", reference },
        { "<!-- -->&a;<rss/>", reference },
        { "<rss><![CDATA[a & b <!DOCTYPE html> &nbsp;]]></rss>", "" },
        { "<rss><!-- <!DOCTYPE x> &a; --></rss>", "" },
        { "<rss x='>&amp;' y=\"&#10;&#x41;\">&lt;&gt;&quot;&apos;</rss>", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Zolt::xmlMarkupProblem(c.text, false), juce::String(c.problem));
    }
}

// The window application started in a fresh home of its own.
class UiSettingsStart : public testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& folder : { home / ".config/ZOLT", root / "state", root / "cache" })
            fs::create_directories(folder);
    }

    // The window's and the alert's titles once both show (or after 120 s); the process is ended.
    std::vector<std::string> startAndLook()
    {
        XDisplayConnection x;
        EXPECT_TRUE(x.isOpen());
        const apptest::Environment environment = { { "HOME", home.string() },
                                                   { "XDG_CONFIG_HOME", (home / ".config").string() },
                                                   { "XDG_STATE_HOME", (root / "state").string() },
                                                   { "XDG_CACHE_HOME", (root / "cache").string() } };
        apptest::RunningProcess zolt(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
        std::vector<std::string> names;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            names = x.windowNamesOf(zolt.pid);
            if (contains(names, "ZOLT") && contains(names, kAlertTitle))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // It saves the defaults it started with in a new file, and quits as usual.
        EXPECT_TRUE(apptest::pumpUntil([this] { return fs::is_regular_file(settings); }, 60000));
        EXPECT_EQ(zolt.end(SIGINT), 0) << slurp(root / "out.txt");
        return names;
    }

    // The window started in the test's home, its output kept in out.txt.
    apptest::RunningProcess start()
    {
        const apptest::Environment environment = { { "HOME", home.string() },
                                                   { "XDG_CONFIG_HOME", (home / ".config").string() },
                                                   { "XDG_STATE_HOME", (root / "state").string() },
                                                   { "XDG_CACHE_HOME", (root / "cache").string() } };
        return apptest::RunningProcess(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
    }

    static constexpr const char* kAlertTitle = "Settings could not be read";
    testsig::TempDir root;
    const fs::path home = root / "home";
    const fs::path settings = home / ".config/ZOLT/ZOLT.settings";
    const fs::path aside = home / ".config/ZOLT/ZOLT.settings.unreadable";
};

TEST_F(UiSettingsStart, AnUnreadableFileIsKeptAsideAndTheWindowOpensWithAnAlertSlow)
{
    const auto truncated = kSettingsHead + kSettingsBody.substr(0, 30);
    struct Case {
        const char* name;
        std::string content;  // empty: a named pipe
    };
    const Case cases[] = {
        { "deep nesting", nested(50000) },
        { "truncated", truncated },
        { "named pipe", {} },
        { "recursive entity", kRecursiveEntity },
        { "expanding entity", expandingEntity() },
        { "document type", kDocType },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings);
        // An older file kept aside is replaced.
        fs::remove(aside);
        std::ofstream(aside) << "older";
        if (c.content.empty())
            ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        else
            std::ofstream(settings, std::ios::binary) << c.content;

        const auto names = startAndLook();
        EXPECT_TRUE(contains(names, "ZOLT")) << testing::PrintToString(names);
        EXPECT_TRUE(contains(names, kAlertTitle)) << testing::PrintToString(names);
        if (c.content.empty())
            EXPECT_EQ(fs::symlink_status(aside).type(), fs::file_type::fifo);
        else
            EXPECT_EQ(slurp(aside), c.content);
        // The new file holds the defaults: the stored tier of the old one is not there.
        EXPECT_EQ(slurp(settings).find("defaultTier"), std::string::npos) << slurp(settings);
    }

    // A good file is read as it is and says nothing.
    fs::remove(settings);
    fs::remove(aside);
    std::ofstream(settings) << kSettingsHead + kSettingsBody + kSettingsTail;
    // Nothing but the window shows: wait for the settings the window saves after its crash check.
    XDisplayConnection x;
    const apptest::Environment environment = { { "HOME", home.string() },
                                               { "XDG_CONFIG_HOME", (home / ".config").string() },
                                               { "XDG_STATE_HOME", (root / "state").string() },
                                               { "XDG_CACHE_HOME", (root / "cache").string() } };
    apptest::RunningProcess zolt(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
    ASSERT_TRUE(apptest::pumpUntil([this] { return slurp(settings).find("crashScanMs") != std::string::npos; }, 60000));
    const auto names = x.windowNamesOf(zolt.pid);
    EXPECT_TRUE(contains(names, "ZOLT")) << testing::PrintToString(names);
    EXPECT_FALSE(contains(names, kAlertTitle));
    EXPECT_EQ(zolt.end(SIGINT), 0);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_NE(slurp(settings).find("name=\"defaultTier\" val=\"1\""), std::string::npos);
}

TEST_F(UiSettingsStart, AFileWhereTheSettingsFolderBelongsIsSaidInAnAlert)
{
    fs::remove_all(home / ".config/ZOLT");
    std::ofstream(home / ".config/ZOLT") << "not a folder";
    XDisplayConnection x;
    ASSERT_TRUE(x.isOpen());
    auto zolt = start();
    std::vector<std::string> names;
    EXPECT_TRUE(apptest::pumpUntil([&] {
        names = x.windowNamesOf(zolt.pid);
        return contains(names, "ZOLT") && contains(names, kAlertTitle);
    }, 120000)) << testing::PrintToString(names);
    EXPECT_EQ(zolt.end(SIGINT), 0) << slurp(root / "out.txt");
    EXPECT_EQ(slurp(home / ".config/ZOLT"), "not a folder");
}

TEST_F(UiSettingsStart, ALinkedSettingsFileIsWrittenThroughTheLink)
{
    const auto linked = root / "linked.settings";
    std::ofstream(linked) << kSettingsHead + kSettingsBody + kSettingsTail;
    fs::create_symlink(linked, settings);
    XDisplayConnection x;
    ASSERT_TRUE(x.isOpen());
    auto zolt = start();
    // The window saves its crash scan a moment after it opens.
    ASSERT_TRUE(apptest::pumpUntil([&] { return slurp(linked).find("crashScanMs") != std::string::npos; }, 60000));
    EXPECT_FALSE(contains(x.windowNamesOf(zolt.pid), kAlertTitle));
    EXPECT_EQ(zolt.end(SIGINT), 0) << slurp(root / "out.txt");
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(fs::read_symlink(settings), linked);
    EXPECT_NE(slurp(linked).find("name=\"defaultTier\" val=\"1\""), std::string::npos) << slurp(linked);
    EXPECT_FALSE(fs::exists(aside));
}

}  // namespace
