#include "app/Settings.h"

#include "app/AudioDecoders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Whether the start-up alert has been taken; a later problem is then shown on its own.
bool gAlertTaken = false;
// Whether the user has been told that settings are not saved: it is said once.
bool gUnsavedSaid = false;
constexpr const char* kLastUntilQuit = "settings changed now last until ZOLT quits.";
constexpr int kMaxLinkHops = 40;

// Where `text` continues after the markup that opens at `at` with `opener` and ends at the first `end`
// after the opener (as the framework's reader finds it: "<!-->" opens a comment and does not end it), or
// the text's end.
size_t after(const std::string& text, size_t at, const char* opener, const char* end)
{
    const auto found = text.find(end, at + std::strlen(opener));
    return found == std::string::npos ? text.size() : found + std::strlen(end);
}

// Where the tag that opens at `at` ends (after its '>'), or the text's end; a quoted attribute value may
// hold '>'.
size_t afterTag(const std::string& text, size_t at)
{
    char quote = 0;
    for (size_t j = at + 1; j < text.size(); ++j) {
        if (quote != 0) {
            if (text[j] == quote)
                quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
            quote = text[j];
        } else if (text[j] == '>') {
            return j + 1;
        }
    }
    return text.size();
}

// The file that a symbolic link at `file` leads to, through every link on the way, so that the store reads
// and saves that file and the link stays a link; `file` itself when it is no link (or the links loop).
juce::File throughLinks(const juce::File& file)
{
    std::string path = file.getFullPathName().toStdString();
    for (int hop = 0;; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            if (hop == 0)
                return file;
            break;
        }
        if (hop == kMaxLinkHops)
            return file;
        std::string target(PATH_MAX, '\0');
        const auto length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || length >= PATH_MAX)
            return file;
        target.resize(static_cast<size_t>(length));
        path = target.front() == '/' ? target : path.substr(0, path.rfind('/') + 1) + target;
    }
    // The link's folder as the system finds it, not as the text reads ("a/../b" through a linked "a").
    const auto slash = path.rfind('/');
    char folder[PATH_MAX];
    if (slash != std::string::npos && slash > 0 && ::realpath(path.substr(0, slash).c_str(), folder) != nullptr)
        path = std::string(folder) + path.substr(slash);
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

// Why nothing can be saved at `file`: a folder on its way that is a file (or something else), or empty.
juce::String saveProblem(const juce::File& file)
{
    for (auto folder = file.getParentDirectory();; folder = folder.getParentDirectory()) {
        if (folder.isDirectory())
            return {};
        if (folder.exists())
            return folder.getFullPathName() + " is not a folder";
        if (folder.isRoot())
            return {};
    }
}

std::unique_ptr<juce::PropertiesFile> openStore()
{
    const auto options = storeOptions();
    const auto file = throughLinks(options.getDefaultFile());
    // With a file where the settings folder should be, nothing is ever saved: said at once.
    if (const auto cannotSave = saveProblem(file); cannotSave.isNotEmpty()) {
        gSettingsAlert = "ZOLT cannot save its settings (" + cannotSave + ") and started with the defaults; "
                         + kLastUntilQuit;
        gUnsavedSaid = true;
        return std::make_unique<juce::PropertiesFile>(file, options);
    }
    const auto problem = settingsFileProblem(file);
    if (problem.isEmpty())
        return std::make_unique<juce::PropertiesFile>(file, options);
    // Kept aside, never overwritten: the store starts empty and saves a new file.
    const auto aside = file.getSiblingFile(file.getFileName() + ".unreadable");
    const auto path = file.getFullPathName();
    if (std::rename(path.toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0) {
        gSettingsAlert = "ZOLT could not read its settings (" + problem + ") and started with the defaults. "
                         "The file was kept as " + aside.getFullPathName();
        return std::make_unique<juce::PropertiesFile>(file, options);
    }
    gSettingsAlert = "ZOLT could not read its settings (" + problem + ") and started with the defaults. "
                     "The file could not be kept aside (" + juce::String(std::strerror(errno)) + ") and stays at " + path +
                     "; " + kLastUntilQuit;
    gUnsavedSaid = true;
    return std::make_unique<juce::PropertiesFile>(juce::File(), options);  // read from and saved to nowhere
}

// Says once that the settings cannot be saved: with the start-up alert when that is still to be shown,
// else in an alert of its own (in the running application).
void tellUnsaved(const juce::File& file)
{
    if (std::exchange(gUnsavedSaid, true))
        return;
    auto why = saveProblem(file);
    if (why.isEmpty() && ::access(file.getParentDirectory().getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        why = std::strerror(errno);
    if (why.isEmpty())
        why = "the file could not be written";
    const auto text = "ZOLT could not save its settings to " + file.getFullPathName() + " (" + why + "); "
                      + kLastUntilQuit;
    if (!gAlertTaken) {
        gSettingsAlert = gSettingsAlert.isEmpty() ? text : gSettingsAlert + "\n\n" + text;
        return;
    }
    if (juce::JUCEApplicationBase::getInstance() == nullptr)
        return;
    juce::MessageManager::callAsync([text] {
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle("Settings could not be saved")
                                         .withMessage(text)
                                         .withButton("OK"),
                                     nullptr);
    });
}

void storeValue(const char* key, const juce::var& value)
{
    auto* store = prefs();
    // The framework saves a new file in the old one's place: it gets the old one's mode.
    const auto path = store->getFile().getFullPathName();
    struct stat before {};
    const bool existed = path.isNotEmpty() && ::stat(path.toRawUTF8(), &before) == 0 && S_ISREG(before.st_mode);
    store->setValue(key, value);
    if (!store->saveIfNeeded())
        tellUnsaved(store->getFile());
    else if (existed)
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
            i = after(text, i, "<!--", "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = after(text, i, "<![CDATA[", "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = after(text, i, "<?", "?>");
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            i = after(text, i, "</", ">");
        } else if (text.compare(i, 2, "<!") == 0) {
            i = after(text, i, "<!", ">");
        } else {
            const auto end = afterTag(text, i);
            if (end >= text.size() || text[end - 2] != '/')
                deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
            i = end;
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

// The XML declaration: "<?xml" followed by white space or its end.
bool isXmlDeclaration(const std::string& text, size_t at)
{
    if (!startsWithIgnoringCase(text, at, "<?xml") || text.size() <= at + 5)
        return false;
    const char next = text[at + 5];
    return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '?';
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
    const char* const neverWritten = "holds markup that ZOLT never writes";
    const char* const declaration = "holds a document type or entity declaration";
    // The references in text[from, to): only the five named characters and numbered ones.
    const auto referencesOk = [&text](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (text[i] == '&' && !isWrittenReference(text, i))
                return false;
        return true;
    };
    // Read as the framework's reader reads it: each end marker is looked for after its opener. Only
    // comments, CDATA and processing instructions are passed over unread.
    const auto firstTag = text.find('<');
    size_t read = 0;  // what lies before is checked
    for (size_t i = firstTag; i < text.size(); i = text.find('<', read)) {
        if (!referencesOk(read, i))
            return storeOnly ? neverWritten : "holds an entity reference";
        if (text.compare(i, 4, "<!--") == 0) {
            if (storeOnly)
                return neverWritten;
            read = after(text, i, "<!--", "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            if (storeOnly)
                return neverWritten;
            read = after(text, i, "<![CDATA[", "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            if (storeOnly && (i != firstTag || !isXmlDeclaration(text, i)))
                return neverWritten;
            read = after(text, i, "<?", "?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            return declaration;
        } else {
            // A tag, its quoted values read for references.
            read = afterTag(text, i);
            if (!referencesOk(i, read))
                return storeOnly ? neverWritten : "holds an entity reference";
        }
    }
    if (!referencesOk(read, text.size()))
        return storeOnly ? neverWritten : "holds an entity reference";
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
    // Decoded as the framework decodes the file (a byte-order mark says how), and checked as that text.
    const auto decoded = juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()));
    const auto text = decoded.toStdString();
    // The framework's reader expands declared entities without bound: such a file is never parsed.
    if (const auto markup = xmlMarkupProblem(text, true); markup.isNotEmpty())
        return markup;
    if (xmlDepth(text, kMaxSettingsDepth) > kMaxSettingsDepth)
        return "nested deeper than " + juce::String(kMaxSettingsDepth) + " levels";
    if (juce::parseXMLIfTagMatches(decoded, kSettingsTag) == nullptr)
        return "not a settings file, or cut short";
    return {};
}

juce::String takeSettingsAlert()
{
    gAlertTaken = true;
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
