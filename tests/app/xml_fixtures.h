// Settings files and update feeds, well made and crafted, shared by the tests of their readers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace xmlfix {

// A settings file as the store writes it: declaration, PROPERTIES, one VALUE a line.
inline std::string settingsFile(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
    for (const auto& [name, value] : values)
        text += "  <VALUE name=\"" + name + "\" val=\"" + value + "\"/>\r\n";
    return text + "</PROPERTIES>\r\n";
}

inline std::string appcast(const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "  <channel>\n    <title>ZOLT</title>\n" + items + "\n  </channel>\n</rss>\n";
}

inline std::string item(const std::string& version, const std::string& link)
{
    return "<item><title>ZOLT " + version + "</title><sparkle:shortVersionString>" + version
           + "</sparkle:shortVersionString><link>" + link + "</link>"
           + "<enclosure url=\"https://zolt.audio/ZOLT.tar.gz\" sparkle:version=\"100\"/></item>\n";
}

inline std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Byte sequences that are not UTF-8: the over-long forms of '?' and '-' and a lead byte with nothing after.
struct BadSequence {
    const char* name;
    std::string bytes;
};
inline const std::vector<BadSequence>& badUtf8()
{
    static const std::vector<BadSequence> sequences = {
        { "over-long C0 BF", "\xc0\xbf" }, { "over-long C0 AD", "\xc0\xad" }, { "lone lead byte", "\xc3" "a" },
    };
    return sequences;
}

// The two files that crashed the framework's reader behind the old markup check: a declaration ended, for
// that reader, by an over-long '?' before a self-referring entity; and a quote in a comment inside the root's
// start tag that hid 50,000 levels. `root` and `inner` make the settings or the feed version.
inline std::string overLongDeclarationEnd(const std::string& document)
{
    return "<?xml version=\"1.0\"" "\xc0\xbf" "><!DOCTYPE r [ <!ENTITY a \"xx&a;\"> ]>" + document + "\n?>";
}

inline std::string quoteInCommentInStartTag(const std::string& root)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " <!--\"-->>" + repeated("<a>", 50000) + "<a <!--\"-->></"
           + root + ">";
}

// `text` as UTF-16, little- or big-endian, with or without a byte-order mark (ASCII text only).
inline std::string utf16(const std::string& text, bool littleEndian, bool mark)
{
    std::string wide = mark ? (littleEndian ? "\xff\xfe" : "\xfe\xff") : "";
    for (const char c : text) {
        wide += littleEndian ? c : '\0';
        wide += littleEndian ? '\0' : c;
    }
    return wide;
}

}  // namespace xmlfix
