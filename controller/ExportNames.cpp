#include "controller/ExportNames.h"

#include "controller/StagedFile.h"

#include <cstdint>

namespace zoltx {

namespace {

// Room for an extension after a stem: the dot and up to seven characters.
constexpr int kExtensionBytes = 8;

int utf8Bytes(const juce::String& s)
{
    return static_cast<int>(s.getNumBytesAsUTF8());
}

// The mark that a cut name carries: "~" and eight hex digits of a hash (FNV-1a) of the whole text, so two
// texts cut to the same start still get distinct names.
juce::String markOf(const juce::String& text)
{
    std::uint32_t hash = 2166136261u;
    for (const char* p = text.toRawUTF8(); *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 16777619u;
    }
    return "~" + juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 8);
}

// `text` when it fits in `maxBytes`, else its start and its mark in that room.
juce::String fitMarked(const juce::String& text, int maxBytes)
{
    if (utf8Bytes(text) <= maxBytes)
        return text;
    const auto mark = markOf(text);
    return fitUtf8(text, std::max(1, maxBytes - utf8Bytes(mark))) + mark;
}

// `name` inside `folder`, taken literally: unlike getChildFile, a leading "~" is not a home folder.
juce::File childOf(const juce::File& folder, const juce::String& name)
{
    return juce::File(folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

}  // namespace

juce::String sanitizeSong(const juce::String& text)
{
    auto s = text.removeCharacters("/\\:*?\"<>|");
    while (s.contains("  "))
        s = s.replace("  ", " ");
    s = s.trim();
    return s.isEmpty() ? juce::String("Untitled") : s;
}

juce::String sanitizeComponent(const juce::String& text)
{
    auto s = sanitizeSong(text);
    if (s.startsWithChar('~') || s.startsWithChar('.'))
        s = "_" + s.substring(1);
    return fitMarked(s, kMaxNameBytes - kNameSuffixBytes - kExtensionBytes);
}

juce::String fitUtf8(const juce::String& text, int maxBytes)
{
    if (utf8Bytes(text) <= maxBytes)
        return text;
    const char* bytes = text.toRawUTF8();
    int end = std::max(0, maxBytes);
    // Step back over continuation bytes (10xxxxxx) to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return juce::String::fromUTF8(bytes, end);
}

juce::String nameTagFor(Format format, const juce::String& qualityId)
{
    const auto qualities = qualitiesFor(format);
    const auto id = resolveQuality(format, qualityId).first;
    if (qualities.empty() || id == qualities.front().first)
        return tagFor(format);
    return tagFor(format) + id;
}

juce::String exportStem(const juce::String& song, const juce::String& tag, const juce::String& version)
{
    const auto rest = "-" + tag + "-" + version;
    const int room = kMaxNameBytes - kNameSuffixBytes - kExtensionBytes - utf8Bytes("ZOLT-" + rest);
    return "ZOLT-" + fitMarked(song, room) + rest;
}

juce::File uniqueChild(const juce::File& folder, const juce::String& name)
{
    const int dot = name.lastIndexOfChar('.');
    auto stem = dot > 0 ? name.substring(0, dot) : name;
    auto ext = dot > 0 ? name.substring(dot) : juce::String();
    if (utf8Bytes(ext) > kExtensionBytes) {
        stem = name;
        ext = {};
    }
    stem = fitUtf8(stem, kMaxNameBytes - kNameSuffixBytes - utf8Bytes(ext));

    auto candidate = childOf(folder, stem + ext);
    for (int k = 2; fileFacts(candidate).isFile; ++k)
        candidate = childOf(folder, stem + " (" + juce::String(k) + ")" + ext);
    return candidate;
}

QualityIds defaultQualityIds()
{
    QualityIds ids;
    for (int f = 0; f < kFormatCount; ++f)
        ids[static_cast<size_t>(f)] = qualitiesFor(static_cast<Format>(f)).front().first;
    return ids;
}

QualityIds parseExportPrefs(const juce::String& json)
{
    auto ids = defaultQualityIds();
    const auto parsed = juce::JSON::parse(json);
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return ids;
    for (int f = 0; f < kFormatCount; ++f) {
        const auto format = static_cast<Format>(f);
        const juce::Identifier key(tagFor(format));
        if (!object->hasProperty(key))
            continue;
        const auto stored = object->getProperty(key).toString();
        for (const auto& q : qualitiesFor(format))
            if (q.first == stored)
                ids[static_cast<size_t>(f)] = stored;
    }
    return ids;
}

juce::String exportPrefsText(const QualityIds& ids)
{
    auto* object = new juce::DynamicObject();
    const juce::var holder(object);
    for (int f = 0; f < kFormatCount; ++f)
        object->setProperty(juce::Identifier(tagFor(static_cast<Format>(f))), ids[static_cast<size_t>(f)]);
    const auto text = juce::JSON::toString(holder, false, 15).replace("\r\n", "\n").trimEnd();
    return text.replace("\n", "\r\n") + "\r\n";
}

}  // namespace zoltx
