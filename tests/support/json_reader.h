// A strict little JSON reader for tests: parses a text into a tree, or reports where it stops being JSON.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testsig {

// One node of the tree. kind tells which of the other fields count; the rest keep their defaults.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;                                  // a string's unescaped value, or a number's spelling
    std::vector<Json> items;                           // array items
    std::vector<std::pair<std::string, Json>> members;  // object members in text order

    // The member called key; a Null value when there is none.
    const Json& operator[](const std::string& key) const
    {
        // Static, so the returned reference stays valid and lookups can be chained: j["a"]["b"]
        // gives Null when "a" is missing.
        static const Json missing;
        // Duplicate keys are all kept in members, and the first one wins here: {"a":1,"a":2} gives
        // 1.
        for (const auto& m : members)
            if (m.first == key)
                return m.second;
        return missing;
    }
    // Unlike a missing key, an index past the end throws std::out_of_range.
    const Json& operator[](size_t i) const { return items.at(i); }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const auto& m : members)
            out.push_back(m.first);
        return out;
    }
};

// Parses the whole text as one JSON value (RFC 8259). On failure returns false and sets error to what went
// wrong and where.
inline bool parseJson(const std::string& s, Json& out, std::string& error)
{
    // Recursive descent over s with i as the cursor. Each parsing method moves i past what it
    // accepts and returns false on failure, which its callers pass straight up.
    struct Parser {
        const std::string& s;
        size_t i = 0;
        std::string error;

        // Returns false so that callers can write return fail(...). The first message is kept, as
        // it is the one nearest the cause.
        bool fail(const std::string& what)
        {
            if (error.empty())
                error = what + " at offset " + std::to_string(i) + " near '" + s.substr(i, 20) + "'";
            return false;
        }
        // JSON allows just these four characters as white space; isspace would let others through,
        // such as a form feed.
        void space()
        {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
                ++i;
        }
        bool literal(const char* word)
        {
            // compare clips at the end of the text, so a cut-off "tru" is unequal and nothing is
            // read past the end. What follows the word is left to the caller.
            const std::string w = word;
            if (s.compare(i, w.size(), w) != 0)
                return fail("bad literal");
            i += w.size();
            return true;
        }
        // Reads both keys and string values. It appends to v, which must therefore come in empty,
        // and leaves i after the closing quote.
        bool string(std::string& v)
        {
            if (i >= s.size() || s[i] != '"')
                return fail("expected string");
            ++i;
            while (i < s.size() && s[i] != '"') {
                // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be
                // negative and be taken for a control character.
                const unsigned char c = static_cast<unsigned char>(s[i]);
                if (c < 0x20)
                    return fail("raw control character in string");
                if (c != '\\') {
                    v += s[i++];
                    continue;
                }
                if (++i >= s.size())
                    return fail("unfinished escape");
                const char e = s[i++];
                switch (e) {
                case '"': v += '"'; break;
                case '\\': v += '\\'; break;
                case '/': v += '/'; break;
                case 'b': v += '\b'; break;
                case 'f': v += '\f'; break;
                case 'n': v += '\n'; break;
                case 'r': v += '\r'; break;
                case 't': v += '\t'; break;
                case 'u': {
                    if (i + 4 > s.size())
                        return fail("short \\u escape");
                    const long code = std::strtol(s.substr(i, 4).c_str(), nullptr, 16);
                    i += 4;
                    if (code < 0x80)
                        v += static_cast<char>(code);
                    else
                        v += '?';
                    break;
                }
                default: return fail("unknown escape");
                }
            }
            if (i >= s.size())
                return fail("unterminated string");
            ++i;
            return true;
        }
        // Checks the spelling by hand and leaves only the conversion to strtod, which by itself
        // accepts forms JSON forbids, such as hex or "inf". value() calls this on a minus sign or
        // a digit, so s[i] exists.
        bool number(Json& v)
        {
            const size_t start = i;
            if (s[i] == '-')
                ++i;
            // Consumes a run of digits and tells whether there was at least one, so "1." and "1e"
            // fail.
            auto digits = [&] {
                const size_t from = i;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                    ++i;
                return i > from;
            };
            // A leading zero stands alone: "012" ends after the 0, and the caller then rejects the
            // "12".
            if (i < s.size() && s[i] == '0')
                ++i;
            else if (!digits())
                return fail("bad number");
            if (i < s.size() && s[i] == '.') {
                ++i;
                if (!digits())
                    return fail("bad fraction");
            }
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                ++i;
                if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                    ++i;
                if (!digits())
                    return fail("bad exponent");
            }
            v.kind = Json::Number;
            // The spelling keeps what a double can't: 9007199254740993 stays exact here but rounds
            // in number.
            v.text = s.substr(start, i - start);
            v.number = std::strtod(v.text.c_str(), nullptr);
            return true;
        }
        // Chooses the rule from the first character after white space. v must be a fresh node,
        // since the branches add to it and rely on its defaults.
        bool value(Json& v)
        {
            space();
            if (i >= s.size())
                return fail("unexpected end");
            const char c = s[i];
            if (c == '{') {
                v.kind = Json::Object;
                ++i;
                space();
                // The empty object is settled before the loop, so inside it a key must follow each
                // comma and {"a":1,} fails with "expected string".
                if (i < s.size() && s[i] == '}')
                    return ++i, true;
                while (true) {
                    space();
                    std::string key;
                    if (!string(key))
                        return false;
                    space();
                    if (i >= s.size() || s[i] != ':')
                        return fail("expected ':'");
                    ++i;
                    Json member;
                    if (!value(member))
                        return false;
                    v.members.emplace_back(std::move(key), std::move(member));
                    space();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == '}')
                        return ++i, true;
                    return fail("expected ',' or '}'");
                }
            }
            if (c == '[') {
                v.kind = Json::Array;
                ++i;
                space();
                if (i < s.size() && s[i] == ']')
                    return ++i, true;
                // As with objects, a comma demands another item: in [1,] value() meets the bracket
                // and fails.
                while (true) {
                    Json item;
                    if (!value(item))
                        return false;
                    v.items.push_back(std::move(item));
                    space();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == ']')
                        return ++i, true;
                    return fail("expected ',' or ']'");
                }
            }
            if (c == '"') {
                v.kind = Json::String;
                return string(v.text);
            }
            if (c == 't') {
                v.kind = Json::Bool;
                v.boolean = true;
                return literal("true");
            }
            // boolean is already false in a fresh node.
            if (c == 'f') {
                v.kind = Json::Bool;
                return literal("false");
            }
            if (c == 'n') {
                v.kind = Json::Null;
                return literal("null");
            }
            // A leading plus or point, as in +1 or .5, falls through to the error below.
            if (c == '-' || (c >= '0' && c <= '9'))
                return number(v);
            return fail("unexpected character");
        }
    };

    Parser p{s};
    // Clears any tree left from an earlier call. After a failure out may hold the part parsed so
    // far.
    out = Json{};
    bool ok = p.value(out);
    if (ok) {
        // White space may follow the value, nothing else: "1 2" fails with trailing text at offset
        // 2.
        p.space();
        if (p.i != s.size())
            ok = p.fail("trailing text");
    }
    // Empty on success, which also wipes a message from an earlier call.
    error = p.error;
    return ok;
}

// True when white space appears anywhere outside the quoted strings of a JSON text.
inline bool whitespaceOutsideStrings(const std::string& s)
{
    bool inString = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return true;
        }
    }
    return false;
}

}  // namespace testsig
