#include "app/Settings.h"

#include "app/AudioDecoders.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <cerrno>
#include <strings.h>
#include <sys/stat.h>

namespace Zolt {

namespace {

constexpr int kLowestTier = 0;
constexpr int kHighestTier = 3;
constexpr int kSmartTier = 3;

juce::PropertiesFile::Options storeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZOLT";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE would use ~/ZOLT on Linux; the XDG place is ~/.config/ZOLT.
    options.folderName = ".config/ZOLT";
   #else
    options.folderName = "ZOLT";
   #endif
    return options;
}

// The settings hold a flat list of values: a file that nests deeper was not written by ZOLT, and the
// framework's XML reader recurses once per level.
constexpr int kMaxSettingsDepth = 100;
constexpr juce::int64 kMaxSettingsBytes = 16 << 20;
constexpr const char* kSettingsTag = "PROPERTIES";

// What to tell the user about the settings file at start-up; empty when it was read.
juce::String gSettingsAlert;

// Where `text` continues after the first `end` from `from`, or its end.
size_t after(const std::string& text, size_t from, const char* end)
{
    const auto at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
}

std::unique_ptr<juce::PropertiesFile> openStore()
{
    const auto options = storeOptions();
    const auto file = options.getDefaultFile();
    const auto problem = settingsFileProblem(file);
    if (problem.isEmpty())
        return std::make_unique<juce::PropertiesFile>(options);
    // Kept aside, never overwritten: the store starts empty and saves a new file.
    const auto aside = file.getSiblingFile(file.getFileName() + ".unreadable");
    const auto path = file.getFullPathName();
    if (std::rename(path.toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0) {
        gSettingsAlert = "ZOLT could not read its settings (" + problem + ") and started with the defaults. "
                         "The file was kept as " + aside.getFullPathName();
        return std::make_unique<juce::PropertiesFile>(options);
    }
    gSettingsAlert = "ZOLT could not read its settings (" + problem + ") and started with the defaults. "
                     "The file could not be kept aside (" + juce::String(std::strerror(errno)) + ") and stays at " + path +
                     "; settings changed now last until ZOLT quits.";
    return std::make_unique<juce::PropertiesFile>(juce::File(), options);  // read from and saved to nowhere
}

void storeValue(const char* key, const juce::var& value)
{
    auto* store = prefs();
    // The framework saves a new file in the old one's place: it gets the old one's mode.
    const auto path = store->getFile().getFullPathName();
    struct stat before {};
    const bool existed = path.isNotEmpty() && ::stat(path.toRawUTF8(), &before) == 0 && S_ISREG(before.st_mode);
    store->setValue(key, value);
    store->saveIfNeeded();
    if (existed)
        ::chmod(path.toRawUTF8(), before.st_mode & 07777);
}

}  // namespace

juce::PropertiesFile* prefs()
{
    static std::unique_ptr<juce::PropertiesFile> store;
    static std::once_flag made;
    std::call_once(made, [] { store = openStore(); });
    return store.get();
}

int xmlDepth(const std::string& text, int limit)
{
    int depth = 0, deepest = 0;
    for (size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = after(text, i, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = after(text, i, "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = after(text, i, "?>");
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            i = after(text, i, ">");
        } else if (text.compare(i, 2, "<!") == 0) {
            i = after(text, i, ">");
        } else {
            // An opening tag; a quoted attribute value may hold '>'.
            char quote = 0;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                if (quote != 0) {
                    if (text[j] == quote)
                        quote = 0;
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            if (j >= text.size() || text[j - 1] != '/')
                deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
            i = j + 1;
        }
    }
    return deepest;
}

namespace {

bool startsWithIgnoringCase(const std::string& text, size_t at, const char* word)
{
    const auto length = std::strlen(word);
    return text.size() >= at + length && strncasecmp(text.c_str() + at, word, length) == 0;
}

// One of the references the store's writer makes: the five named characters and numbered characters.
bool isWrittenReference(const std::string& text, size_t at)
{
    for (const char* name : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        if (text.compare(at, std::strlen(name), name) == 0)
            return true;
    size_t i = at + 1;
    if (i >= text.size() || text[i] != '#')
        return false;
    const bool hex = i + 1 < text.size() && text[i + 1] == 'x';
    i += hex ? 2 : 1;
    const auto digitsStart = i;
    while (i < text.size() && i - digitsStart < 8
           && (hex ? std::isxdigit(static_cast<unsigned char>(text[i])) : std::isdigit(static_cast<unsigned char>(text[i]))))
        ++i;
    return i > digitsStart && i < text.size() && text[i] == ';';
}

}  // namespace

juce::String xmlMarkupProblem(const std::string& text, bool storeOnly)
{
    const auto firstTag = text.find('<');
    for (size_t i = firstTag; i < text.size(); i = text.find('<', i)) {
        const bool comment = text.compare(i, 4, "<!--") == 0;
        const bool cdata = text.compare(i, 9, "<![CDATA[") == 0;
        const bool instruction = text.compare(i, 2, "<?") == 0;
        if (storeOnly && (comment || cdata || (instruction && (i != firstTag || !startsWithIgnoringCase(text, i, "<?xml ")))))
            return "holds markup that ZOLT never writes";
        if (comment)
            i = after(text, i, "-->");
        else if (cdata)
            i = after(text, i, "]]>");
        else if (instruction)
            i = after(text, i, "?>");
        else if (text.compare(i, 2, "<!") == 0)
            return "holds a document type or entity declaration";
        else
            ++i;
    }
    if (storeOnly)
        for (size_t i = text.find('&'); i < text.size(); i = text.find('&', i + 1))
            if (!isWrittenReference(text, i))
                return "holds markup that ZOLT never writes";
    return {};
}

juce::String settingsFileProblem(const juce::File& file)
{
    struct stat info {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
        return {};
    juce::MemoryBlock bytes;
    juce::String error;
    if (!detail::readRegularFile(file, kMaxSettingsBytes, bytes, error)) {
        const auto reason = detail::reasonOf(error, file.getFullPathName());
        if (reason == "no such file")
            return {};  // a link to nothing: no settings yet
        return reason == "too large" ? juce::String("larger than 16 MB") : reason;
    }
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    // The framework's reader expands declared entities without bound: such a file is never parsed.
    if (const auto markup = xmlMarkupProblem(text, true); markup.isNotEmpty())
        return markup;
    if (xmlDepth(text, kMaxSettingsDepth) > kMaxSettingsDepth)
        return "nested deeper than " + juce::String(kMaxSettingsDepth) + " levels";
    if (juce::parseXMLIfTagMatches(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), kSettingsTag)
        == nullptr)
        return "not a settings file, or cut short";
    return {};
}

juce::String takeSettingsAlert()
{
    return std::exchange(gSettingsAlert, {});
}

int storedDefaultTier()
{
    auto* store = prefs();
    if (!store->containsKey(keys::defaultTier))
        return kSmartTier;
    return std::clamp(store->getIntValue(keys::defaultTier), kLowestTier, kHighestTier);
}

void storeDefaultTier(int tier)
{
    storeValue(keys::defaultTier, std::clamp(tier, kLowestTier, kHighestTier));
}

juce::File storedExportFolder()
{
    const auto path = prefs()->getValue(keys::defaultExportFolder);
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return {};
    const juce::File folder(path);
    return folder.isDirectory() ? folder : juce::File();
}

void storeExportFolder(const juce::File& folder)
{
    if (folder.isDirectory())
        storeValue(keys::defaultExportFolder, folder.getFullPathName());
}

bool storedFlag(const char* key)
{
    return prefs()->getBoolValue(key, false);
}

void storeFlag(const char* key, bool value)
{
    storeValue(key, value);
}

juce::int64 storedCrashScanMs()
{
    return prefs()->getValue(keys::crashScanMs, "0").getLargeIntValue();
}

void storeCrashScanMs(juce::int64 ms)
{
    storeValue(keys::crashScanMs, juce::String(ms));
}

std::optional<juce::StringArray> storedCrashScanSeen()
{
    if (!prefs()->containsKey(keys::crashScanSeen))
        return std::nullopt;
    juce::StringArray names;
    names.addTokens(prefs()->getValue(keys::crashScanSeen), "/", {});
    names.removeEmptyStrings();
    return names;
}

void storeCrashScanSeen(const juce::StringArray& names)
{
    juce::String text = "/";
    text << names.joinIntoString("/");
    storeValue(keys::crashScanSeen, text);
}

int storedFaqVersion()
{
    return prefs()->getIntValue(keys::faqVersion, 1);
}

void storeFaqVersion(int version)
{
    storeValue(keys::faqVersion, version);
}

}  // namespace Zolt
