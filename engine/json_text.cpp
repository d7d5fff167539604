/*
 * Appends numbers and strings to a JSON text being built, and checks whether a given text is one
 * JSON value. Finite numbers go through std::to_chars, so the process locale has no say in the
 * decimal point. The checker walks the text once with a position that moves forward, one routine
 * per grammar rule, and builds no tree: the first mismatch returns false through every caller.
 */
#include "json_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace mastering {

void appendFixed(std::string& out, double value, int precision, bool showSign)
{
    // signbit instead of a comparison with zero keeps the plus off -0.0, which to_chars writes
    // with its own minus. Infinity and NaN without the sign bit get the plus here too.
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
    // Sign, 309 digits and point take 311 of the 400 characters, so up to 89 decimal places fit
    // for every finite value.
    char digits[400];  // the longest fixed-point double has 309 integer digits
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    out.append(digits, result.ptr);
}

void appendJsonNumber(std::string& out, double value, int precision)
{
    // JSON has no spelling for NaN or infinity; null keeps the text valid.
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
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, pass for a
        // control character below and give a negative index into kHex.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            // Two hex digits are enough below 0x20: a newline, 0x0A, adds 0 and a.
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        } else {
            out += ch;
        }
    }
    out += '"';
}

namespace {

// A syntax check by recursive descent; `at` moves past what was read.
class JsonChecker {
public:
    explicit JsonChecker(std::string_view text) : text_(text) {}

    bool whole()
    {
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            at_ = kByteOrderMark.size();
        if (!value(0))
            return false;
        space();
        // Anything left over fails here, so "1 2" is refused although its first value is fine.
        return at_ == text_.size();
    }

private:
    static constexpr int kMaxDepth = 256;

    bool more() const { return at_ < text_.size(); }
    // The '\0' at the end matches nothing the grammar looks for, so callers can compare without a
    // bounds check of their own.
    char peek() const { return more() ? text_[at_] : '\0'; }

    void space()
    {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }

    bool word(std::string_view w)
    {
        if (text_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    bool digits()
    {
        const size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9')
            ++at_;
        return at_ > start;
    }

    bool number()
    {
        if (peek() == '-')
            ++at_;
        // A leading zero is the whole integer part: "01" stops before the 1, which the caller then
        // refuses.
        if (peek() == '0')
            ++at_;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (!digits())
                return false;
        }
        return true;
    }

    bool string()
    {
        ++at_;  // the opening quote
        while (more()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            // After a backslash at the very end this is '\0', which is no known escape, so the
            // string fails.
            const char e = peek();
            ++at_;
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++at_)
                    if (!std::isxdigit(static_cast<unsigned char>(peek())))
                        return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    // Members of an object (pairs) or array up to the closing bracket.
    bool members(int depth, char close, bool pairs)
    {
        ++at_;  // the opening bracket
        space();
        // The one place where the bracket may close without a member before it. After a comma the
        // loop demands another member, so [] passes and [1,] does not.
        if (peek() == close) {
            ++at_;
            return true;
        }
        while (true) {
            if (pairs) {
                space();
                // string() steps over its first character unseen, so the quote has to be tested
                // first.
                if (peek() != '"' || !string())
                    return false;
                space();
                if (peek() != ':')
                    return false;
                ++at_;
            }
            if (!value(depth + 1))
                return false;
            space();
            if (peek() == close) {
                ++at_;
                return true;
            }
            if (peek() != ',')
                return false;
            ++at_;
        }
    }

    bool value(int depth)
    {
        // value() and members() call each other; the limit keeps the call stack bounded however
        // many brackets are nested.
        if (depth > kMaxDepth)
            return false;
        space();
        switch (peek()) {
        case '{': return members(depth, '}', true);
        case '[': return members(depth, ']', false);
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        // End of text and stray characters land here too and fail for want of a digit.
        default: return number();
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

bool isJsonText(std::string_view text)
{
    return JsonChecker(text).whole();
}

}  // namespace mastering
