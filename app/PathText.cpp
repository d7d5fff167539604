/*
 * Carries path bytes through juce::String and back without loss. textOfPathBytes decodes
 * well-formed UTF-8 and holds each remaining byte as one lone surrogate, which pathBytes turns
 * back into that byte. shownText and printedText go one way, for display: their result may no
 * longer name the file, so open files from the held text.
 */
#include "app/PathText.h"

#include <cstring>

namespace Zolt {

namespace {

// Byte b is held as 0xdc00 + b: 0xe9 becomes U+DCE9. Decoded text never contains these values,
// because utf8SequenceAt rejects encoded surrogates.
constexpr juce::juce_wchar kHeldByte = 0xdc00;

bool isHeldByte(juce::juce_wchar c)
{
    // Bytes below 0x80 are complete sequences by themselves, so they are never held.
    return c >= kHeldByte + 0x80 && c <= kHeldByte + 0xff;
}

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0.
size_t utf8SequenceAt(const unsigned char* p, size_t left)
{
    // The bound is tested before the read, so a sequence cut off at the end counts as malformed.
    const auto continuation = [&](size_t i) { return i < left && (p[i] & 0xc0) == 0x80; };
    if (p[0] < 0x80)
        return 1;
    // 0xc0 and 0xc1 could only start overlong forms of ASCII.
    if (p[0] >= 0xc2 && p[0] <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (p[0] >= 0xe0 && p[0] <= 0xef) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // No overlong forms, no surrogates.
        if ((p[0] == 0xe0 && p[1] < 0xa0) || (p[0] == 0xed && p[1] >= 0xa0))
            return 0;
        return 3;
    }
    if (p[0] >= 0xf0 && p[0] <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        // Rejects overlong forms below U+10000 and values above U+10FFFF.
        if ((p[0] == 0xf0 && p[1] < 0x90) || (p[0] == 0xf4 && p[1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

}  // namespace

juce::String textOfPathBytes(const std::string& raw)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t length = raw.size();
    juce::String text;
    // Worst case: every byte is held, and a surrogate takes three bytes in UTF-8.
    text.preallocateBytes(length * 3 + 1);
    for (size_t i = 0; i < length;) {
        const auto n = utf8SequenceAt(bytes + i, length - i);
        if (n > 0) {
            text += juce::String::fromUTF8(raw.data() + i, static_cast<int>(n));
            i += n;
            continue;
        }
        // Only one byte is consumed, so decoding resumes at the next: e2 82 41 gives U+DCE2,
        // U+DC82 and "A".
        text += juce::String::charToString(kHeldByte + bytes[i]);
        ++i;
    }
    return text;
}

juce::String textOfPathBytes(const char* bytes)
{
    return textOfPathBytes(std::string(bytes != nullptr ? bytes : ""));
}

std::string pathBytes(const juce::String& text)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.getNumBytesAsUTF8()));
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if (isHeldByte(c)) {
            bytes.push_back(static_cast<char>(c - kHeldByte));
            continue;
        }
        char utf8[8] = {};
        juce::CharPointer_UTF8 out(utf8);
        out.write(c);
        bytes.append(utf8, static_cast<size_t>(out.getAddress() - utf8));
    }
    return bytes;
}

std::string pathBytes(const juce::File& file)
{
    return pathBytes(file.getFullPathName());
}

juce::String shownText(const juce::String& text)
{
    bool held = false;
    for (auto p = text.getCharPointer(); !p.isEmpty() && !held;)
        held = isHeldByte(p.getAndAdvance());
    if (!held)
        return text;
    juce::String shown;
    shown.preallocateBytes(static_cast<size_t>(text.getNumBytesAsUTF8()) + 1);
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        // A held byte appears as the character of the same number: U+DCE9 becomes U+00E9, which
        // pathBytes would write as c3 a9.
        shown += juce::String::charToString(isHeldByte(c) ? c - kHeldByte : c);
    }
    return shown;
}

juce::String printedText(const juce::String& text)
{
    // Held bytes are converted first, since 0x80 to 0x9f become control characters that need
    // escaping: a held 0x9b prints as \x9b.
    const auto shown = shownText(text);
    const auto control = [](juce::juce_wchar c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    bool any = false;
    for (auto p = shown.getCharPointer(); !p.isEmpty() && !any;)
        any = control(p.getAndAdvance());
    if (!any)
        return shown;
    juce::String printed;
    printed.preallocateBytes(static_cast<size_t>(shown.getNumBytesAsUTF8()) * 2 + 1);
    for (auto p = shown.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if (!control(c))
            printed += juce::String::charToString(c);
        else if (c == '\t')
            printed += "\\t";
        else if (c == '\n')
            printed += "\\n";
        else if (c == '\r')
            printed += "\\r";
        else
            printed += "\\x" + juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2);
    }
    return printed;
}

}  // namespace Zolt
