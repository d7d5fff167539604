#include "json_text.h"

#include <charconv>
#include <cmath>

namespace mastering {

void appendJsonNumber(std::string& out, double value, int precision)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[400];  // the longest fixed-point double has 309 integer digits
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    out.append(digits, result.ptr);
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
