#include "app/Settings.h"

#include "app/AudioDecoders.h"
#include "app/XmlGate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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

// What the store writes, and what a file must keep to: PROPERTIES holding VALUE elements, each with a name
// and a val, within these bounds. ZOLT writes eight short values; the longest are a folder's path (at most
// 4096 bytes) and the names of the crash reports in their folder (some 32 bytes each, so room for 500).
// The framework reads a file within them in milliseconds: it grows a value a character at a time and adds
// keys in quadratic time.
constexpr juce::int64 kMaxSettingsBytes = 1 << 20;
constexpr int kMaxSettingsValues = 256;
constexpr size_t kMaxValueBytes = 16 << 10;
constexpr const char* kSettingsTag = "PROPERTIES";
constexpr const char* kValueTag = "VALUE";
constexpr const char* kNotSettings = "not a settings file, or cut short";
constexpr const char* kNeverWritten = "holds markup that ZOLT never writes";
// The store's file is two levels deep.
constexpr int kSettingsDepth = 2;

constexpr const char* kReadTitle = "Settings could not be read";
constexpr const char* kSaveTitle = "Settings could not be saved";

// What to tell the user about the settings file at start-up; empty when it was read.
SettingsAlert gAlert;
// Whether the start-up alert has been taken; a later problem is then shown on its own.
bool gAlertTaken = false;
// Whether the user has been told that settings are not saved: it is said once.
bool gUnsavedSaid = false;
constexpr const char* kLastUntilQuit = "settings changed now last until ZOLT quits.";
constexpr int kMaxLinkHops = 40;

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

// Moves `file` to "<name>.unreadable", or to "<name>.unreadable-2", "-3"... when that is taken, never over
// another file: where it went, or the empty juce::File with errno set.
juce::File keepAside(const juce::File& file)
{
    constexpr int kMaxKept = 10000;
    for (int n = 1; n <= kMaxKept; ++n) {
        const auto aside = file.getSiblingFile(file.getFileName() + ".unreadable" + (n > 1 ? "-" + juce::String(n) : ""));
        if (::renameat2(AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_FDCWD, aside.getFullPathName().toRawUTF8(),
                        RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            break;
    }
    return {};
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
        if (gAlert.message.isEmpty())
            gAlert = { kSaveTitle, text };
        else
            gAlert.message << "\n\n" << text;
        return;
    }
    if (juce::JUCEApplicationBase::getInstance() == nullptr)
        return;
    juce::MessageManager::callAsync([text] {
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle(kSaveTitle)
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

OpenedSettings openSettingsStore(const juce::File& settingsFile)
{
    const auto options = storeOptions();
    const auto file = throughLinks(settingsFile);
    // With a file where the settings folder should be, nothing is ever saved: said at once.
    if (const auto cannotSave = saveProblem(file); cannotSave.isNotEmpty())
        return { std::make_unique<juce::PropertiesFile>(file, options),
                 { kSaveTitle, "ZOLT cannot save its settings (" + cannotSave + ") and started with the defaults; "
                                   + kLastUntilQuit },
                 true };
    const auto problem = settingsFileProblem(file);
    if (problem.isEmpty())
        return { std::make_unique<juce::PropertiesFile>(file, options), {}, false };
    // Kept aside before the framework reads it: the store starts empty and saves a new file.
    const auto cannotRead = "ZOLT could not read its settings (" + problem + ") and started with the defaults. ";
    if (const auto aside = keepAside(file); aside != juce::File())
        return { std::make_unique<juce::PropertiesFile>(file, options),
                 { kReadTitle, cannotRead + "The file was kept as " + aside.getFullPathName() },
                 false };
    const juce::String why(std::strerror(errno));
    return { std::make_unique<juce::PropertiesFile>(juce::File(), options),  // read from and saved to nowhere
             { kReadTitle, cannotRead + "The file could not be kept aside (" + why + ") and stays at "
                               + file.getFullPathName() + "; " + kLastUntilQuit },
             true };
}

juce::PropertiesFile* prefs()
{
    static std::unique_ptr<juce::PropertiesFile> store;
    static std::once_flag made;
    std::call_once(made, [] {
        auto opened = openSettingsStore(storeOptions().getDefaultFile());
        store = std::move(opened.store);
        gAlert = opened.alert;
        gUnsavedSaid = opened.unsavedSaid;
    });
    return store.get();
}

namespace {

// Takes a document only when it is exactly what the store writes: the PROPERTIES root, VALUE elements with
// a name and a val within the bounds, white space between them, and nothing else.
class StoreShape : public xml::Reader {
public:
    juce::String problem;

    bool startElement(const char* name, const char** attributes, int depth) override
    {
        if (depth == 1 && std::strcmp(name, kSettingsTag) != 0)
            return refuse(kNotSettings);
        if (depth == 1)
            return attributes[0] == nullptr || refuse(kNeverWritten);
        if (std::strcmp(name, kValueTag) != 0)
            return refuse(kNeverWritten);
        if (++values > kMaxSettingsValues)
            return refuse("holds more than " + juce::String(kMaxSettingsValues) + " values");
        // A name and a val, nothing else (expat refuses an attribute given twice).
        int count = 0;
        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2, ++count) {
            if (std::strcmp(attribute[0], "name") != 0 && std::strcmp(attribute[0], "val") != 0)
                return refuse(kNeverWritten);
            if (std::strlen(attribute[1]) > kMaxValueBytes)
                return refuse("holds a value longer than " + juce::String(kMaxValueBytes >> 10) + " KB");
        }
        return count == 2 || refuse(kNeverWritten);
    }

    bool text(const char* data, int length) override
    {
        for (int i = 0; i < length; ++i)
            if (data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r')
                return refuse(kNeverWritten);
        return true;
    }

    bool otherMarkup() override { return refuse(kNeverWritten); }

private:
    int values = 0;

    bool refuse(const juce::String& why)
    {
        problem = why;
        return false;
    }
};

// Whether XML has a place for character `c`.
bool isXmlCharacter(unsigned long c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// The store writes each character it cannot write as it is as a numbered reference, also one XML has no
// place for (a control character in a path, or one the framework decoded from a name that is not UTF-8),
// which expat refuses. For expat, such a reference in `bytes` becomes one to U+FFFD: still a reference
// wherever it stands. The framework reads the file itself.
void replaceForeignReferences(juce::MemoryBlock& bytes)
{
    constexpr size_t kLongestNumber = 10;
    std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
        const auto digits = at + (hex ? 3 : 2);
        const auto end = text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", digits);
        if (end == std::string::npos || text[end] != ';' || end == digits || end - digits > kLongestNumber)
            continue;
        if (isXmlCharacter(std::stoul(text.substr(digits, end - digits), nullptr, hex ? 16 : 10)))
            continue;
        out.append(text, copied, at - copied).append("&#65533;");
        copied = end + 1;
    }
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    bytes.replaceAll(out.data(), out.size());
}

}  // namespace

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
        return reason == "too large" ? juce::String("larger than 1 MB") : reason;
    }
    replaceForeignReferences(bytes);
    StoreShape shape;
    switch (xml::read(bytes.getData(), bytes.getSize(), kSettingsDepth, shape)) {
    case xml::Verdict::read: return {};
    case xml::Verdict::notUtf8: return "not UTF-8 text";
    case xml::Verdict::declaration: return "holds a document type or entity declaration";
    case xml::Verdict::tooDeep: return kNeverWritten;
    case xml::Verdict::malformed: return kNotSettings;
    case xml::Verdict::refused: return shape.problem;
    }
    return kNotSettings;
}

SettingsAlert takeSettingsAlert()
{
    gAlertTaken = true;
    return std::exchange(gAlert, {});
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
