// The per-user settings store (~/.config/ZOLT/ZOLT.settings) and the readers and writers of its keys.
// Message thread only. Every writer saves at once.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

namespace Zolt {

// The process-wide store, never null; the first call creates it and reads the file if it exists. A file
// that settingsFileProblem refuses is kept aside before the store reads it, as "ZOLT.settings.unreadable",
// or "ZOLT.settings.unreadable-2", "-3"... when that name is taken (a kept file is never replaced), and the
// store starts empty; takeSettingsAlert then says so and names the file kept, as it says that the settings
// cannot be saved (a file where the settings folder belongs, or a save that fails: said once). A settings
// file that is a symbolic link is read and saved through the link.
juce::PropertiesFile* prefs();

// Why the settings file cannot be read safely, or empty when it can (or is absent): not a regular file (a
// pipe would block the start), over 1 MB, not UTF-8, or anything but what the store writes (the PROPERTIES
// root holding VALUE elements with a name and a val, at most 256 of them and 16 KB a value, and white
// space between them), read by expat before the framework's reader sees it.
juce::String settingsFileProblem(const juce::File& file);

// What to tell the user about the settings file at start-up.
struct SettingsAlert {
    juce::String title;  // "Settings could not be read" or "Settings could not be saved"
    juce::String message;
};

// The alert about the settings file at start-up, once; its message is empty when there is nothing to say.
SettingsAlert takeSettingsAlert();

// The store over the settings file at `settingsFile`, opened as prefs() opens its own (it calls this with
// the default file), and what to tell the user about it; `unsavedSaid` when the alert says that the
// settings are not saved.
struct OpenedSettings {
    std::unique_ptr<juce::PropertiesFile> store;
    SettingsAlert alert;
    bool unsavedSaid = false;
};
OpenedSettings openSettingsStore(const juce::File& settingsFile);

// The keys the application uses.
namespace keys {
inline constexpr const char* defaultTier = "defaultTier";
inline constexpr const char* defaultExportFolder = "defaultExportFolder";
inline constexpr const char* hasOnboarded = "hasOnboarded";
inline constexpr const char* coachMarksShown = "coachMarksShown";
inline constexpr const char* crashPromptsOff = "crashPromptsOff";
inline constexpr const char* crashScanMs = "crashScanMs";
inline constexpr const char* crashScanSeen = "crashScanSeen";
inline constexpr const char* faqVersion = "faqVersion";
}  // namespace keys

// Stored loudness tier: 0 Low, 1 Mid, 2 High, 3 Smart. 3 when absent; stored values are clamped
// to 0..3 (text that is not a number reads as 0).
int storedDefaultTier();
// Stores the chosen tier index clamped to 0..3.
void storeDefaultTier(int tier);

// The stored export folder when it names an existing directory by an absolute path, else the
// empty juce::File.
juce::File storedExportFolder();
// Stores the folder's full path; does nothing unless it is a directory.
void storeExportFolder(const juce::File& folder);

// A boolean key ("hasOnboarded", "coachMarksShown", "crashPromptsOff"): false when absent,
// true when the stored text's integer value is not 0.
bool storedFlag(const char* key);
// Stores the flag as "1" or "0".
void storeFlag(const char* key, bool value);

// Time of the last crash scan in milliseconds since 1970; 0 when absent or not a number.
juce::int64 storedCrashScanMs();
void storeCrashScanMs(juce::int64 ms);

// Names of the crash reports that stood in the folder at the last scan; absent before the first
// scan that recorded them. Stored as one text, each name preceded by "/", which no file name holds.
std::optional<juce::StringArray> storedCrashScanSeen();
void storeCrashScanSeen(const juce::StringArray& names);

// The FAQ's stored version: 1 when absent.
int storedFaqVersion();
void storeFaqVersion(int version);

}  // namespace Zolt
