// Export file names and the stored quality choices: the song-name sanitiser, the export name
// pattern, numbered names that never replace a file, and "export_prefs.json". No state; any thread.
#pragma once

#include "controller/ExportFormats.h"

#include <array>

namespace zoltx {

// Longest file name the file systems take, in UTF-8 bytes.
inline constexpr int kMaxNameBytes = 255;
// Room kept for what is added to a name later: the writer's "_temp" and up to 8 hex digits, and a
// number " (k)".
inline constexpr int kNameSuffixBytes = 13 + 8;

// Removes / \ : * ? " < > |, folds runs of spaces into one and trims; "Untitled" when nothing is left.
juce::String sanitizeSong(const juce::String& text);
// sanitizeSong for a text that starts a path component (a folder, a profile name): a leading "~" or
// "." becomes "_", and the text is shortened to fit a file name with its later suffixes; a shortened
// text ends in "~" and eight hex digits of a hash of the whole text, so distinct texts stay distinct.
juce::String sanitizeComponent(const juce::String& text);
// `text` cut on a UTF-8 character boundary to at most `maxBytes` bytes.
juce::String fitUtf8(const juce::String& text, int maxBytes);

// The format's tag as export file names carry it: tagFor for the format's default quality, with the
// quality added for any other ("WAV16", "FLAC16", "AAC320", "MP3V0", "MP3256", "MP3192"), so that exports
// at two qualities never share a name. The stored preferences keep tagFor.
juce::String nameTagFor(Format format, const juce::String& qualityId);

// The export name without its extension: "ZOLT-", song, "-", tag, "-", version. A song too long for
// the name to fit with the longest extension and the writer's suffixes is cut, and the cut song ends in
// "~" and eight hex digits of a hash of the whole song: two songs that share their start get two names.
juce::String exportStem(const juce::String& song, const juce::String& tag, const juce::String& version);

// The child `name` of `folder` when no file of that name exists, else "stem (k)ext" for the first
// k = 2, 3, ... that does not exist as a file. An over-long stem is shortened to fit.
juce::File uniqueChild(const juce::File& folder, const juce::String& name);

// Quality ids per format, indexed by Format.
using QualityIds = std::array<juce::String, kFormatCount>;

// Every format's first quality id ("24", "24", "256", "320").
QualityIds defaultQualityIds();
// The ids stored in `json`: a member keyed by a format's tag replaces its default only when its
// text is one of the format's ids. Anything else gives the defaults.
QualityIds parseExportPrefs(const juce::String& json);
// The multi-line JSON text of the ids, members "WAV", "FLAC", "AAC", "MP3", every line ending CRLF.
juce::String exportPrefsText(const QualityIds& ids);

}  // namespace zoltx
