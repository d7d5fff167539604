#include "json_text.h"

#include <charconv>
#include <cmath>

namespace mastering {

void appendFixed(std::string& out, double value, int precision, bool showSign)
{
    if (showSign && !std::signbit(value))
        out += '+';
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char digits[400];  // the longest fixed-point double has 309 integer digits
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    out.append(digits, result.ptr);
}

void appendJsonNumber(std::string& out, double value, int precision)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    appendFixed(out, value, precision);
}

void appendJsonString(std::string& out, const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace mastering
