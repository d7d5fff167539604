#include "app/Settings.h"

#include <algorithm>
#include <memory>
#include <mutex>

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

void storeValue(const char* key, const juce::var& value)
{
    auto* store = prefs();
    store->setValue(key, value);
    store->saveIfNeeded();
}

}  // namespace

juce::PropertiesFile* prefs()
{
    static std::unique_ptr<juce::PropertiesFile> store;
    static std::once_flag made;
    std::call_once(made, [] { store = std::make_unique<juce::PropertiesFile>(storeOptions()); });
    return store.get();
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
