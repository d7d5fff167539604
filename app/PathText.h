// Paths as the system holds them: bytes, not all of them UTF-8. A path's text keeps every byte, so that
// the file opened is the one named; it is decoded only to be shown.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Zolt {

// The text of a path's bytes: UTF-8, with each byte that is no part of a UTF-8 character held as the
// character U+DC00 + its value (a lone surrogate, which no UTF-8 text holds). Two different byte strings
// never share a text, and pathBytes gives the bytes back.
juce::String textOfPathBytes(const char* bytes);
juce::String textOfPathBytes(const std::string& bytes);

// The bytes to open for a path's text: its UTF-8, with each held byte (see textOfPathBytes) put back.
std::string pathBytes(const juce::String& text);
std::string pathBytes(const juce::File& file);

// The text to show for a path or an argument: each held byte as the Latin-1 character of its value, so a
// name in another encoding stays readable and never prints a control character.
juce::String shownText(const juce::String& text);

// shownText as a line of the terminal shows it: each control character (C0, DEL and C1) written as an escape, so
// that a name can neither split a line nor send the terminal a command. Tab, line feed and carriage return are
// written \t, \n and \r, every other one \x and two hexadecimal digits (ESC: \x1b, DEL: \x7f).
juce::String printedText(const juce::String& text);

}  // namespace Zolt
