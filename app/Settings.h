// The per-user settings store (~/.config/ZOLT/ZOLT.settings) and the readers and writers of its keys.
// Message thread only. Every writer saves at once.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <string>

namespace Zolt {

// The process-wide store, never null; the first call creates it and reads the file if it exists. A file
// that settingsFileProblem refuses is kept aside as "ZOLT.settings.unreadable" (an older one of that name
// replaced) and the store starts empty; takeSettingsAlert then says so, as it says that the settings
// cannot be saved (a file where the settings folder belongs, or a save that fails: said once). A settings
// file that is a symbolic link is read and saved through the link.
juce::PropertiesFile* prefs();

// Why the settings file cannot be read safely, or empty when it can (or is absent): not a regular file (a
// pipe would block the start), over 16 MB, holding markup the store never writes, nested deeper than a
// settings file ever is, or not a settings file.
juce::String settingsFileProblem(const juce::File& file);

// Deepest nesting of elements in an XML text, outside comments, CDATA and declarations; counting stops past
// `limit`.
int xmlDepth(const std::string& text, int limit);

// Why the framework's XML reader must not see `text`, or empty. The text is read as that reader reads it
// (each end marker looked for after its opener); refused are a document type or any other declaration
// (every "<!" but a comment or CDATA), whose entities it would expand without bound, and any reference
// other than the five named characters and numbered ones outside comments and CDATA. With `storeOnly`,
// also anything else the store never writes: comments, CDATA, processing instructions past the
// declaration.
juce::String xmlMarkupProblem(const std::string& text, bool storeOnly);

// The text of the alert about an unreadable settings file, once; empty when there is nothing to say.
juce::String takeSettingsAlert();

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
