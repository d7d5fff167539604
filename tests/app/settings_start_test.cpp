// A settings file that cannot be read, in a real start of the executable: the window opens with the
// defaults, the file is kept aside and an alert says where.
#include "app/Settings.h"
#include "app_test_support.h"
#include "tempdir.h"
#include "xml_fixtures.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Head, body and tail joined make a complete, readable file. They are kept apart so that a case
// can put its one faulty piece between them and leave the rest correct.
const std::string kSettingsHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
// The value defaultTier serves as a trace: the window tests look for it in the saved file to tell
// whether the old settings were read or the defaults were used.
const std::string kSettingsBody = "  <VALUE name=\"hasOnboarded\" val=\"1\"/>\n  <VALUE name=\"defaultTier\" val=\"1\"/>\n";
const std::string kSettingsTail = "</PROPERTIES>\n";

// Reads the file as raw bytes, so comparisons are exact. A file that is missing or cannot be
// opened gives an empty string, so a poll that searches the result simply finds nothing yet.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The tags are balanced, so the file is well formed and its nested elements are what is wrong with
// it. The elements sit inside PROPERTIES and VALUE: nested(50000) is 50,002 elements deep.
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

// 2000 uses of an entity of 65,536 bytes: the file itself has about 72,000 bytes, well under the 1
// MB limit, but resolving the references would give 131,072,000 bytes. The refusal therefore
// cannot come from the file's size.
std::string expandingEntity()
{
    std::string uses;
    for (int i = 0; i < 2000; ++i)
        uses += "&b;";
    return "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY b \"" + std::string(65536, 'x') + "\">]>\n"
           "<PROPERTIES><VALUE name=\"hasOnboarded\" val=\"" + uses + "\"/></PROPERTIES>\n";
}

// This document type declares no entity and the values are ordinary, so the case shows that the
// declaration alone is enough for a refusal.
const std::string kDocType = "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES>\n<PROPERTIES>\n" + std::string(
                                 "  <VALUE name=\"hasOnboarded\" val=\"1\"/>\n") + "</PROPERTIES>\n";

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The crafted files, each refused with the problem the alert names.
const char* const kNotSettings = "not a settings file, or cut short";
const char* const kNeverWritten = "holds markup that ZOLT never writes";
const char* const kDeclaration = "holds a document type or entity declaration";
const char* const kNotUtf8 = "not UTF-8 text";
const char* const kValueTooLong = "holds a value longer than 16 KB";

const std::string kCrashingDeclaration =
    xmlfix::overLongDeclarationEnd("<PROPERTIES><VALUE name=\"defaultTier\" val=\"&a;\"/></PROPERTIES>");
const std::string kCrashingComment = xmlfix::quoteInCommentInStartTag("PROPERTIES");

// 1,048,576 bytes. A file of exactly this size passes the size check: the case of that length is
// refused for its long value, and the one a byte longer for its size.
constexpr size_t kMaxBytes = 1 << 20;
// Counted after references are resolved: 16,384 times "&amp;" fills 81,920 bytes of the file and
// is still accepted, while one more is refused.
constexpr size_t kMaxValueBytes = 16 << 10;
constexpr int kMaxValues = 256;

// As many values as the store takes, each filled with "&amp;" up to a file of just under 1 MB.
std::vector<std::pair<std::string, std::string>> fullestValues()
{
    std::vector<std::pair<std::string, std::string>> values = { { "hasOnboarded", "1" }, { "defaultTier", "1" } };
    // What one value costs besides its text, found as the difference in length between a file with
    // one empty value and a file with none. It holds for all the added values only because their
    // names have the same length as k000.
    const auto frame = xmlfix::settingsFile({ { "k000", "" } }).size() - xmlfix::settingsFile({}).size();
    // The bytes left under the limit, less one, are shared evenly among the 254 values still to
    // add, rounded down, and the frame is taken off each share. A share is at most 4,128 bytes, so
    // no value comes near the 16 KB limit.
    const auto room = (kMaxBytes - xmlfix::settingsFile(values).size() - 1) / (kMaxValues - 2) - frame;
    for (int i = 2; i < kMaxValues; ++i) {
        char name[8];
        // Three digits keep the names equally long, as the frame assumes: k002 to k255, five bytes
        // each with the terminator.
        std::snprintf(name, sizeof name, "k%03d", i);
        // "&amp;" has five bytes, so this takes as many whole references as fit. The text is kept
        // in its escaped form; a reader gets a fifth as many characters, each of them "&".
        values.emplace_back(name, xmlfix::repeated("&amp;", room / 5));
    }
    return values;
}

// Each refused file is kept beside the settings file under the next free name, and the alert names it;
// an accepted one gives its values. Read through the store as the application opens it.
TEST(SettingsFile, OnlyWhatTheStoreWritesIsReadAndAnythingElseIsKeptAside)
{
    testsig::TempDir dir;
    const auto settings = dir / "ZOLT.settings";
    const juce::File settingsFile(juce::String(settings.string()));
    // Made here for the checks after the loop. A pipe without a writer blocks a plain open for
    // reading, so a check that opened it would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    const auto whole = kSettingsHead + kSettingsBody + kSettingsTail;
    const auto ampersands = [](size_t count) {
        return xmlfix::settingsFile({ { "defaultTier", "1" }, { "note", xmlfix::repeated("&amp;", count) } });
    };
    // Short values under different names, so that the number of values is the one limit such a
    // file can exceed.
    const auto keys = [](int count) {
        std::vector<std::pair<std::string, std::string>> values;
        for (int i = 0; i < count; ++i)
            values.emplace_back("k" + std::to_string(i), std::to_string(i));
        return xmlfix::settingsFile(values);
    };
    // White space before the root's end tag makes the file `size` bytes.
    const auto exactly = [](std::string text, size_t size) {
        // The size must not be below the text's own length, or the unsigned difference wraps round
        // to a huge count. For the 1 MB value, (1,048,576 - 200) / 5 gives 209,675 references, or
        // 1,048,375 bytes; the markup has to fit in the rest, and spaces fill what remains.
        text.insert(text.rfind("</PROPERTIES>"), size - text.size(), ' ');
        return text;
    };
    const auto fullest = xmlfix::settingsFile(fullestValues());
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        std::string content;
        std::string problem;  // empty: read, with `values`
        // These alone are compared, so a case lists just the values it is about: the one with a
        // byte-order mark leaves out hasOnboarded, though its file holds it.
        Values values;
    };
    // The cases share one folder and run in this order, and the files refused earlier stay there.
    // A new case can go anywhere, since the expected names are counted in the loop. Several cases
    // reuse the text of the first, accepted one, so that only the change they make to it can
    // explain a refusal.
    std::vector<Case> cases = {
        { "as the store writes it", whole, {}, { { "hasOnboarded", "1" }, { "defaultTier", "1" } } },
        { "byte-order mark", "\xef\xbb\xbf" + whole, {}, { { "defaultTier", "1" } } },
        { "no declaration, a tab in it", "<PROPERTIES>\t" + kSettingsBody + kSettingsTail, {}, { { "defaultTier", "1" } } },
        { "references and UTF-8",
          kSettingsHead + "<VALUE name=\"a\" val=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x41;&#233;\xc3\xa9\"/>" + kSettingsTail,
          {}, { { "a", "&<>\"'\nA\xc3\xa9\xc3\xa9" } } },
        { "references to characters XML has no place for",
          kSettingsHead + "<VALUE name=\"a\" val=\"a&#1;b&#xFFFE;c&#xd800;\"/>" + kSettingsTail, {},
          { { "a", juce::String::fromUTF8("a\x01" "b\xef\xbf\xbe" "c").toStdString() + "\xed\xa0\x80" } } },
        { "crashing declaration", kCrashingDeclaration, kNotSettings, {} },
        { "crashing comment in a start tag", kCrashingComment, kNotSettings, {} },
        { "instruction in a start tag", kSettingsHead + "<PROPERTIES <?x \"?>>" + kSettingsBody + kSettingsTail,
          kNotSettings, {} },
        { "50,000 levels", nested(50000), kNeverWritten, {} },
        { "30,000 roots deep", xmlfix::repeated("<PROPERTIES>", 30000) + xmlfix::repeated("</PROPERTIES>", 30000),
          kNeverWritten, {} },
        { "UTF-16 little-endian with mark", xmlfix::utf16(whole, true, true), kNotUtf8, {} },
        { "UTF-16 big-endian with mark", xmlfix::utf16(whole, false, true), kNotUtf8, {} },
        { "UTF-16 little-endian", xmlfix::utf16(whole, true, false), kNotUtf8, {} },
        { "UTF-16 big-endian", xmlfix::utf16(whole, false, false), kNotUtf8, {} },
        { "a value of 16 KB of &amp;", ampersands(kMaxValueBytes), {},
          { { "defaultTier", "1" }, { "note", std::string(kMaxValueBytes, '&') } } },
        { "a value over 16 KB", ampersands(kMaxValueBytes + 1), kValueTooLong, {} },
        { "1 MB of &amp; in one value", exactly(ampersands((kMaxBytes - 200) / 5), kMaxBytes), kValueTooLong, {} },
        { "just over 1 MB", exactly(whole, kMaxBytes + 1), "larger than 1 MB", {} },
        { "256 values, just under 1 MB", fullest, {},
          { { "defaultTier", "1" }, { "k255", std::string(fullestValues().back().second.size() / 5, '&') } } },
        { "257 values", keys(kMaxValues + 1), "holds more than 256 values", {} },
        { "instruction named like the declaration", "<?xml-stylesheet x?>\n<PROPERTIES>\n" + kSettingsTail, kNeverWritten,
          {} },
        { "comment", kSettingsHead + "<!-- note -->" + kSettingsBody + kSettingsTail, kNeverWritten, {} },
        { "comment that seems to end at once", "<!--><?--><!DOCTYPE PROPERTIES [<!ENTITY a \"x\">]><PROPERTIES/>",
          kNeverWritten, {} },
        { "instruction", kSettingsHead + "<?style x?>" + kSettingsBody + kSettingsTail, kNeverWritten, {} },
        { "CDATA", kSettingsHead + "<![CDATA[ ]]>" + kSettingsBody + kSettingsTail, kNeverWritten, {} },
        { "text", kSettingsHead + "x" + kSettingsBody + kSettingsTail, kNeverWritten, {} },
        { "a value as an element", kSettingsHead + "<VALUE name=\"a\"><b/></VALUE>" + kSettingsTail, kNeverWritten, {} },
        { "another attribute", kSettingsHead + "<VALUE name=\"a\" val=\"1\" x=\"2\"/>" + kSettingsTail, kNeverWritten, {} },
        { "no val", kSettingsHead + "<VALUE name=\"a\"/>" + kSettingsTail, kNeverWritten, {} },
        { "an attribute on the root", "<PROPERTIES x=\"1\">" + kSettingsBody + kSettingsTail, kNeverWritten, {} },
        { "another element", kSettingsHead + "<KEY name=\"a\" val=\"1\"/>" + kSettingsTail, kNeverWritten, {} },
        { "recursive entity", kRecursiveEntity, kDeclaration, {} },
        { "expanding entity", expandingEntity(), kDeclaration, {} },
        { "document type", kDocType, kDeclaration, {} },
        { "external entity", "<!DOCTYPE PROPERTIES SYSTEM \"/etc/passwd\"><PROPERTIES/>", kDeclaration, {} },
        { "unknown reference", kSettingsHead + "<VALUE name=\"a\" val=\"&b;\"/>" + kSettingsTail, kNotSettings, {} },
        { "cut", whole.substr(0, whole.size() / 2), kNotSettings, {} },
        { "empty", "", kNotSettings, {} },
        { "another root", "<other/>", kNotSettings, {} },
    };
    // Not UTF-8 in the declaration, a comment, an attribute and text.
    for (const auto& bad : xmlfix::badUtf8()) {
        // The first 19 characters of the head end with the closing quote of the version, so the
        // bad bytes land inside the declaration, just before the encoding.
        const std::pair<const char*, std::string> spots[] = {
            { "declaration", kSettingsHead.substr(0, 19) + bad.bytes + kSettingsHead.substr(19) + kSettingsBody + kSettingsTail },
            { "comment", kSettingsHead + "<!--" + bad.bytes + "-->" + kSettingsBody + kSettingsTail },
            { "attribute", kSettingsHead + "<VALUE name=\"a\" val=\"" + bad.bytes + "\"/>" + kSettingsTail },
            { "text", kSettingsHead + bad.bytes + kSettingsBody + kSettingsTail },
        };
        // Each bad sequence is tried in all four spots, and its name and the spot together label
        // the case in a failure.
        for (const auto& [spot, content] : spots)
            cases.push_back({ bad.name + std::string(" in the ") + spot, content, kNotSettings, {} });
    }

    int kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, closed at the end of this statement, so the whole content is
        // on disk before the store opens it. It also replaces the file that an accepted case
        // before it left in place.
        std::ofstream(settings, std::ios::binary) << c.content;
        const auto opened = Zolt::openSettingsStore(settingsFile);
        // A store is returned for a refused file too, one without values, and the checks below use
        // it in both branches.
        ASSERT_NE(opened.store, nullptr);
        if (c.problem.empty()) {
            EXPECT_EQ(opened.alert.message, "");
            // Opening an accepted file must not rewrite it, not even to drop a byte-order mark or
            // turn references into another form.
            EXPECT_EQ(slurp(settings), c.content);
            for (const auto& [key, value] : c.values)
                EXPECT_EQ(opened.store->getValue(key).toStdString(), value) << key;
            continue;
        }
        // Kept under the next free name, never over an older one.
        ++kept;
        // The first kept file has no number and the later ones count from two: unreadable,
        // unreadable-2, unreadable-3.
        const auto aside = dir / ("ZOLT.settings.unreadable" + (kept > 1 ? "-" + std::to_string(kept) : ""));
        EXPECT_EQ(opened.alert.title, "Settings could not be read");
        EXPECT_EQ(opened.alert.message.toStdString(), "ZOLT could not read its settings (" + c.problem
                                            + ") and started with the defaults. The file was kept as " + aside.string());
        EXPECT_EQ(slurp(aside), c.content);
        // The refused file was moved, not copied, and opening writes no new one in its place. The
        // next case thus starts with the name free.
        EXPECT_FALSE(fs::exists(settings));
        EXPECT_EQ(opened.store->getAllProperties().size(), 0);
        EXPECT_FALSE(opened.unsavedSaid);
    }
    // The first file kept is still there.
    const auto firstRefused = std::find_if(cases.begin(), cases.end(), [](const Case& c) { return !c.problem.empty(); });
    // Had a later file been kept under the same name, this would hold that file's content instead.
    EXPECT_EQ(slurp(dir / "ZOLT.settings.unreadable"), firstRefused->content);

    // What is no regular file is never opened.
    for (const char* name : { "pipe", "folder" })
        EXPECT_EQ(Zolt::settingsFileProblem(juce::File(juce::String((dir / name).string()))), "not a regular file");
    // A missing file is no problem but the normal state before anything was saved, so the text is
    // empty and no alert follows from it.
    EXPECT_EQ(Zolt::settingsFileProblem(juce::File(juce::String((dir / "absent").string()))), "");
}

// A file as the store writes it, with each key the application uses and values that need references, a
// path that is not ASCII, one with characters XML has no place for and the longest list of crash reports
// the store takes, is read back with every value.
TEST(SettingsFile, WhatTheStoreWritesIsReadBackWithEveryValue)
{
    testsig::TempDir dir;
    const juce::File file(juce::String((dir / "ZOLT.settings").string()));
    std::string seen;
    // An entry has 34 bytes, as counting from 10000 keeps the number at five digits. The loop
    // stops once fewer than 41 bytes are left, here after 481 entries or 16,354 bytes, so the list
    // stays just under the 16,384 a value may have.
    for (int i = 0; seen.size() + 40 < kMaxValueBytes; ++i)
        seen += "/ZOLT-2026-12-18-09-15-" + std::to_string(10000 + i) + ".crash";
    // The path is stored as text and never created. It mixes characters of two, three and four
    // UTF-8 bytes with the five that XML reserves. The tab and the line break matter too: written
    // raw in an attribute, an XML reader would turn them into spaces.
    const std::string folder = (dir / "Mixes & \"Masters\" <\xc3\xa4\xce\xbb\xe2\x82\xac\xf0\x9f\x8e\xb5> 'x'\ttab\nline").string();
    // Written as references XML has no place for: control characters, U+FFFE, and what the framework makes
    // of a Latin-1 name ("\xe1/" reads as U+0001).
    const std::string foreign = "/M\x01\x1f\xef\xbf\xbe/Caf\xe1/\xdc/x";
    const std::pair<const char*, std::string> values[] = {
        { Zolt::keys::defaultTier, "2" },
        { Zolt::keys::defaultExportFolder, folder },
        { Zolt::keys::hasOnboarded, "1" },
        { Zolt::keys::coachMarksShown, "1" },
        { Zolt::keys::crashPromptsOff, "0" },
        { Zolt::keys::crashScanMs, "1766049300123" },
        { Zolt::keys::crashScanSeen, seen },
        { Zolt::keys::faqVersion, "3" },
        { "foreign", foreign },
    };
    {
        // This store lives in its own scope and is gone before the file is opened again, so the
        // values compared below come from the disk.
        auto opened = Zolt::openSettingsStore(file);
        for (const auto& [key, value] : values)
            opened.store->setValue(key, juce::String::fromUTF8(value.c_str()));
        ASSERT_TRUE(opened.store->save());
    }
    const auto written = slurp(dir / "ZOLT.settings");
    // The bytes are checked as well as the values, because a writer and a reader that share a
    // mistake would still agree with each other.
    EXPECT_NE(written.find("&amp; &quot;Masters&quot; &lt;"), std::string::npos) << written;
    EXPECT_NE(written.find("val=\"/M&#1;&#31;&#65534;/Caf&#1;"), std::string::npos) << written;
    EXPECT_EQ(Zolt::settingsFileProblem(file), "");
    const auto reopened = Zolt::openSettingsStore(file);
    EXPECT_EQ(reopened.alert.message, "");
    // The expected text goes through the same conversion as when it was set. That matters for the
    // "foreign" value, whose Latin-1 bytes are changed by the conversion, so a comparison with the
    // raw bytes would fail.
    for (const auto& [key, value] : values)
        EXPECT_EQ(reopened.store->getValue(key), juce::String::fromUTF8(value.c_str())) << key;
    EXPECT_EQ(slurp(dir / "ZOLT.settings"), written);
}

// Settings that cannot be saved are said under their own title.
TEST(SettingsFile, AFolderThatIsAFileIsSaidAsSettingsThatCannotBeSaved)
{
    testsig::TempDir dir;
    // A plain file takes the name of the folder, so no settings file can be made beneath it.
    // Unlike a refused file, there is nothing here to keep aside.
    std::ofstream(dir / "ZOLT") << "not a folder";
    const auto opened = Zolt::openSettingsStore(juce::File(juce::String((dir / "ZOLT/ZOLT.settings").string())));
    EXPECT_EQ(opened.alert.title, "Settings could not be saved");
    EXPECT_EQ(opened.alert.message.toStdString(), "ZOLT cannot save its settings (" + (dir / "ZOLT").string()
                                        + " is not a folder) and started with the defaults; settings changed now last until "
                                          "ZOLT quits.");
    // True here, where nothing can be saved, but false for a refused file, after which a new one
    // can still be written.
    EXPECT_TRUE(opened.unsavedSaid);
}

// The window application started in a fresh home of its own.
class UiSettingsStart : public testing::Test {
protected:
    void SetUp() override
    {
        // The settings folder has to exist before the application first runs, because the tests
        // put their prepared file there themselves.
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
        // Each pass replaces the list, so both titles must show in the same look. When the time
        // runs out the last list is returned as it is, and the caller's checks fail with the names
        // that were found.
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
        // Returns without waiting for a window, so callers have to poll for the titles or the
        // saved settings they need, and end the process themselves.
        const apptest::Environment environment = { { "HOME", home.string() },
                                                   { "XDG_CONFIG_HOME", (home / ".config").string() },
                                                   { "XDG_STATE_HOME", (root / "state").string() },
                                                   { "XDG_CACHE_HOME", (root / "cache").string() } };
        return apptest::RunningProcess(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
    }

    static constexpr const char* kAlertTitle = "Settings could not be read";
    testsig::TempDir root;
    // Members are initialized in the order they are declared, and each path is built from those
    // above it: root has to stay first, and home before the two settings paths.
    const fs::path home = root / "home";
    const fs::path settings = home / ".config/ZOLT/ZOLT.settings";
    const fs::path aside = home / ".config/ZOLT/ZOLT.settings.unreadable";
};

TEST_F(UiSettingsStart, AnUnreadableFileIsKeptAsideAndTheWindowOpensWithAnAlertSlow)
{
    // Thirty characters reach the first letter of the first val attribute, so the file breaks off
    // inside a start tag.
    const auto truncated = kSettingsHead + kSettingsBody.substr(0, 30);
    struct Case {
        const char* name;
        std::string content;  // empty: a named pipe
    };
    const Case cases[] = {
        { "crashing declaration", kCrashingDeclaration },
        { "crashing comment in a start tag", kCrashingComment },
        { "UTF-16 with a byte-order mark", xmlfix::utf16(kSettingsHead + kSettingsBody + kSettingsTail, true, true) },
        { "deep nesting", nested(50000) },
        { "truncated", truncated },
        { "named pipe", {} },
        { "recursive entity", kRecursiveEntity },
        { "expanding entity", expandingEntity() },
        { "document type", kDocType },
    };
    // A file kept at an earlier start stays, and so does each kept at these starts, one after the other.
    std::ofstream(aside) << "older";
    // The older file above counts as the first, so the first case is kept under the ending -2 and
    // the ninth under -10.
    int kept = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start before left a regular file with the defaults here. It has to go first, since
        // mkfifo fails on a name that is in use.
        fs::remove(settings);
        if (c.content.empty())
            ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        else
            std::ofstream(settings, std::ios::binary) << c.content;

        const auto names = startAndLook();
        EXPECT_TRUE(contains(names, "ZOLT")) << testing::PrintToString(names);
        EXPECT_TRUE(contains(names, kAlertTitle)) << testing::PrintToString(names);
        const auto keptAs = aside.string() + "-" + std::to_string(++kept);
        // The pipe is checked by its type alone, as reading it would block. The others are
        // compared byte for byte, which shows that they were moved without being changed.
        if (c.content.empty())
            EXPECT_EQ(fs::symlink_status(keptAs).type(), fs::file_type::fifo);
        else
            EXPECT_EQ(slurp(keptAs), c.content);
        // The new file holds the defaults: the stored tier of the old one is not there.
        EXPECT_EQ(slurp(settings).find("defaultTier"), std::string::npos) << slurp(settings);
    }
    EXPECT_EQ(slurp(aside), "older");

    // The fullest file the store takes is read as it is and says nothing: 256 values, just under 1 MB.
    fs::remove(settings);
    // This file was not written by the application, yet it has to be taken over whole: its values
    // are looked for again after the save below.
    std::ofstream(settings, std::ios::binary) << xmlfix::settingsFile(fullestValues());
    // Nothing but the window shows: wait for the settings the window saves after its crash check.
    XDisplayConnection x;
    const apptest::Environment environment = { { "HOME", home.string() },
                                               { "XDG_CONFIG_HOME", (home / ".config").string() },
                                               { "XDG_STATE_HOME", (root / "state").string() },
                                               { "XDG_CACHE_HOME", (root / "cache").string() } };
    apptest::RunningProcess zolt(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
    // The prepared file has no crashScanMs, so finding it proves that the application has opened
    // the file and saved it again. Without this wait, the checks below could pass on the untouched
    // file.
    ASSERT_TRUE(apptest::pumpUntil([this] { return slurp(settings).find("crashScanMs") != std::string::npos; }, 60000));
    const auto names = x.windowNamesOf(zolt.pid);
    EXPECT_TRUE(contains(names, "ZOLT")) << testing::PrintToString(names);
    EXPECT_FALSE(contains(names, kAlertTitle));
    EXPECT_EQ(zolt.end(SIGINT), 0);
    // After nine cases kept is 10, so this looks for the ending -11, the next free name: it would
    // exist if the file had been refused.
    EXPECT_FALSE(fs::exists(aside.string() + "-" + std::to_string(kept + 1)));
    const auto saved = slurp(settings);
    EXPECT_NE(saved.find("name=\"defaultTier\" val=\"1\""), std::string::npos);
    // Both sides are in escaped form, as the prepared values hold "&amp;" and not "&". Finding
    // k255, the last value, with its full text shows that saving did not shorten the list or the
    // value.
    EXPECT_NE(saved.find("name=\"k255\" val=\"" + fullestValues().back().second + "\""), std::string::npos);
}

TEST_F(UiSettingsStart, AFileWhereTheSettingsFolderBelongsIsSaidInAnAlert)
{
    // SetUp made this folder; a plain file now takes its name, so the settings path below it
    // cannot exist.
    fs::remove_all(home / ".config/ZOLT");
    std::ofstream(home / ".config/ZOLT") << "not a folder";
    XDisplayConnection x;
    ASSERT_TRUE(x.isOpen());
    auto zolt = start();
    // Said under its own title: nothing was read wrongly.
    std::vector<std::string> names;
    // The list is captured by reference and keeps the last look, which the check for the other
    // title below uses again.
    EXPECT_TRUE(apptest::pumpUntil([&] {
        names = x.windowNamesOf(zolt.pid);
        return contains(names, "ZOLT") && contains(names, "Settings could not be saved");
    }, 120000)) << testing::PrintToString(names);
    EXPECT_FALSE(contains(names, kAlertTitle));
    EXPECT_EQ(zolt.end(SIGINT), 0) << slurp(root / "out.txt");
    // The file in the way is the user's and must be left as it was, neither replaced by a folder
    // nor written to.
    EXPECT_EQ(slurp(home / ".config/ZOLT"), "not a folder");
}

TEST_F(UiSettingsStart, ALinkedSettingsFileIsWrittenThroughTheLink)
{
    const auto linked = root / "linked.settings";
    std::ofstream(linked) << kSettingsHead + kSettingsBody + kSettingsTail;
    // The target lies outside the settings folder, so the two can be told apart: a save that
    // replaced the link would leave the target without the new values.
    fs::create_symlink(linked, settings);
    XDisplayConnection x;
    ASSERT_TRUE(x.isOpen());
    auto zolt = start();
    // The window saves its crash scan a moment after it opens.
    ASSERT_TRUE(apptest::pumpUntil([&] { return slurp(linked).find("crashScanMs") != std::string::npos; }, 60000));
    EXPECT_FALSE(contains(x.windowNamesOf(zolt.pid), kAlertTitle));
    EXPECT_EQ(zolt.end(SIGINT), 0) << slurp(root / "out.txt");
    // Saving by renaming a new file over this name would turn the link into a regular file, so
    // both the link and its target are checked.
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(fs::read_symlink(settings), linked);
    // The old value is still there beside the newly saved ones, so the settings were read through
    // the link as well as written through it.
    EXPECT_NE(slurp(linked).find("name=\"defaultTier\" val=\"1\""), std::string::npos) << slurp(linked);
    EXPECT_FALSE(fs::exists(aside));
}

}  // namespace
