// The two text forms of a profile: the built form's writer, the engine form's writer and the reader of both.
#include "profiles.h"

#include "json_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string_view>

namespace mastering {

const char* const kBandNames[7] = {"sub", "bass", "lowmid", "mid", "himid", "high", "air"};

namespace {

// Appends v as printf's "%g" would in the C locale ("nan" and "inf" included, so that every number reads back).
void appendGeneral(std::string& out, double v)
{
    char digits[64];
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 6);
    out.append(digits, r.ptr);
}

// A count or rate read as a double: truncated toward zero, or the fallback when that is not an int32.
int32_t toInt32(double v, int32_t fallback)
{
    const double t = std::trunc(v);
    if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max()))
        return fallback;
    return static_cast<int32_t>(t);
}

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Four hex digits at s[i..i+3] as a number, or -1.
long hex4(std::string_view s, size_t i)
{
    if (i + 4 > s.size())
        return -1;
    long v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        const char c = s[k];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The text of a JSON string's contents with its escapes resolved. An unknown escape keeps its character.
std::string unescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            long cp = hex4(s, i + 1);
            if (cp < 0) {
                out += "\\u";
                break;
            }
            i += 4;
            if (cp >= 0xd800 && cp < 0xdc00) {
                const long low = (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') ? hex4(s, i + 3) : -1;
                if (low >= 0xdc00 && low < 0xe000) {
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    i += 6;
                } else {
                    cp = 0xfffd;
                }
            } else if (cp >= 0xdc00 && cp < 0xe000) {
                cp = 0xfffd;
            }
            appendUtf8(out, static_cast<uint32_t>(cp));
            break;
        }
        default: out += e; break;  // '"', '\\', '/' and anything else
        }
    }
    return out;
}

// Reads a number as strtod does in the C locale (white space, sign, decimal or hexadecimal forms, inf, nan).
// end receives the position after it; nothing read leaves end at start and returns 0.
double readNumber(const std::string& text, size_t start, size_t& end)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    end = start;
    if (start >= text.size())
        return 0;
    const char* begin = text.c_str() + start;
    char* stop = nullptr;
    const double v = strtod_l(begin, &stop, cLocale);
    end = start + static_cast<size_t>(stop - begin);
    return end == start ? 0 : v;
}

// A key scanner over JSON-like text. Searches skip string values (the quotes included), so that a key word
// written inside a name or another string value is never taken for the key; keys are found anywhere else,
// nested objects included.
class KeyScanner {
public:
    explicit KeyScanner(const std::string& text) : text(text), inValue(text.size(), false)
    {
        const size_t n = text.size();
        size_t i = 0;
        while (i < n) {
            if (text[i] != '"') {
                ++i;
                continue;
            }
            const size_t open = i;
            size_t close = open + 1;
            while (close < n && text[close] != '"')
                close += text[close] == '\\' ? 2 : 1;
            close = std::min(close, n - 1);
            size_t after = close + 1;
            while (after < n && std::isspace(static_cast<unsigned char>(text[after])))
                ++after;
            const bool isKey = after < n && text[after] == ':';
            if (!isKey)
                std::fill(inValue.begin() + static_cast<std::ptrdiff_t>(open),
                          inValue.begin() + static_cast<std::ptrdiff_t>(close) + 1, true);
            i = close + 1;
        }
    }

    // First occurrence of needle at or after from that does not start inside a string value.
    size_t find(std::string_view needle, size_t from = 0) const
    {
        size_t p = text.find(needle, from);
        while (p != std::string::npos && inValue[p])
            p = text.find(needle, p + 1);
        return p;
    }

    // The number after the first colon that follows the quoted key (searched from `from`). A missing key or
    // colon gives the fallback; a value that is not a number gives 0.
    double jnum(const std::string& key, double fallback, size_t from = 0) const
    {
        double v = fallback;
        number(key, v, from);
        return v;
    }

    // Whether the quoted key (searched from `from`) is followed by a colon and a number; v receives what
    // follows the colon (0 for what is not a number) and keeps its value without a key or colon.
    bool number(const std::string& key, double& v, size_t from = 0) const
    {
        const size_t k = find("\"" + key + "\"", from);
        if (k == std::string::npos)
            return false;
        const size_t colon = text.find(':', k);
        if (colon == std::string::npos)
            return false;
        size_t end;
        v = readNumber(text, colon + 1, end);
        return end > colon + 1;
    }

    // The unescaped string after the quoted key's colon; empty when the key, colon or either quote is missing.
    std::string string(const std::string& key) const
    {
        const size_t k = find("\"" + key + "\"");
        if (k == std::string::npos)
            return {};
        const size_t colon = text.find(':', k);
        if (colon == std::string::npos)
            return {};
        const size_t open = text.find('"', colon + 1);
        if (open == std::string::npos)
            return {};
        size_t close = open + 1;
        while (close < text.size() && text[close] != '"')
            close += text[close] == '\\' ? 2 : 1;
        if (close >= text.size())
            return {};
        return unescape(std::string_view(text).substr(open + 1, close - open - 1));
    }

    // The numbers of the array after the quoted key, read up to its closing bracket.
    std::vector<double> array(const std::string& key) const
    {
        std::vector<double> values;
        const size_t k = find("\"" + key + "\"");
        if (k == std::string::npos)
            return values;
        const size_t open = text.find('[', k);
        if (open == std::string::npos)
            return values;
        const size_t close = text.find(']', open);
        if (close == std::string::npos)
            return values;
        size_t pos = open + 1;
        while (pos < close) {
            size_t end;
            const double v = readNumber(text, pos, end);
            if (end == pos)
                break;
            values.push_back(v);
            pos = end;
            while (pos < close && (text[pos] == ',' || std::isspace(static_cast<unsigned char>(text[pos]))))
                ++pos;
        }
        return values;
    }

    const std::string& text;

private:
    std::vector<bool> inValue;
};

// Where the built form's band levels sit: the geometric mean of each band's edges, to 0.01 Hz.
constexpr double kBandCentres[7] = {34.64, 84.85, 219.09, 894.43, 3162.28, 7071.07, 13416.41};

// The 2049-bin magnitude spectrum on the 44100 Hz grid through the seven band levels (dB), linear in
// log-frequency between the band centres and constant beyond the outer ones.
std::vector<double> bandLevelSpectrum(const double (&levelsDb)[7])
{
    constexpr int kBins = 2049;
    constexpr double kNyquist = 22050;
    static const auto logCentres = [] {
        std::array<double, 7> l {};
        for (int i = 0; i < 7; ++i)
            l[i] = std::log10(kBandCentres[i]);
        return l;
    }();

    std::vector<double> spectrum(kBins);
    for (int k = 0; k < kBins; ++k) {
        const double f = k * kNyquist / (kBins - 1);
        const double w = std::log10(std::max(f, 1.0));
        double level;
        if (w <= logCentres[0]) {
            level = levelsDb[0];
        } else if (w >= logCentres[6]) {
            level = levelsDb[6];
        } else {
            int j = 0;
            for (int i = 1; i <= 5; ++i)
                if (logCentres[i] < w)
                    ++j;
            level = levelsDb[j] +
                    (levelsDb[j + 1] - levelsDb[j]) * (w - logCentres[j]) / (logCentres[j + 1] - logCentres[j]);
        }
        spectrum[k] = std::pow(10.0, level / 20);
    }
    return spectrum;
}

}  // namespace

std::string builtProfileToJson(const BuiltProfile& p)
{
    std::string out = "{\n  \"name\": ";
    appendJsonString(out, p.name);
    out += ",\n  \"version\": 1,\n  \"created\": ";
    appendJsonString(out, p.created);
    out += ",\n  \"source_count\": " + std::to_string(p.sourceCount) + ",\n  \"tonal_targets_db\": {\n";
    for (size_t i = 0; i < p.tonalTargetsDb.size(); ++i) {
        out += "    ";
        appendJsonString(out, p.tonalTargetsDb[i].first);
        out += ": ";
        appendGeneral(out, p.tonalTargetsDb[i].second);
        out += i + 1 < p.tonalTargetsDb.size() ? ",\n" : "\n";
    }
    out += "  },\n  \"width_targets\": {\n    \"overall\": ";
    appendGeneral(out, p.widthOverall);
    out += ",\n    \"bass\": ";
    appendGeneral(out, p.widthBass);
    out += "\n  },\n  \"tilt_db\": ";
    appendGeneral(out, p.tiltDb);
    out += ",\n  \"note\": \"Apply nudges the master toward this tonal/width signature (bounded, by strength).\"\n}";
    return out;
}

std::string profileToJson(const Profile& p)
{
    std::string out = "{\"name\":";
    appendJsonString(out, p.name);
    out += ",\"n_refs\":" + std::to_string(p.nRefs) + ",\"ref_names\":[";
    for (size_t i = 0; i < p.refNames.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonString(out, p.refNames[i]);
    }
    out += "],\"spectrum\":[";
    out.reserve(out.size() + p.spectrum.size() * 10 + 200);
    for (size_t i = 0; i < p.spectrum.size(); ++i) {
        if (i > 0)
            out += ',';
        appendFixed(out, p.spectrum[i], 5);
    }
    out += "],\"spectrum_fs\":" + std::to_string(p.spectrumFs);
    const struct {
        const char* key;
        double value;
        int precision;
    } fields[] = {{"lufs", p.lufs, 2},         {"crest_db", p.crestDb, 2},   {"width", p.width, 3},
                  {"low_corr", p.lowCorr, 3},  {"high_corr", p.highCorr, 3}, {"bass_mono_hz", p.bassMonoHz, 0},
                  {"spread_db", p.spreadDb, 2}};
    for (const auto& f : fields) {
        out += ",\"";
        out += f.key;
        out += "\":";
        appendFixed(out, f.value, f.precision);
    }
    out += '}';
    return out;
}

namespace {

// The range a build gives one value; lowest or highest infinite when open on that side.
struct BuiltRange {
    const char* key;
    double lowest, highest;
};

std::string rangeText(const BuiltRange& r)
{
    std::string out;
    if (r.lowest == r.highest) {
        appendGeneral(out, r.highest);
    } else if (std::isinf(r.highest)) {
        appendGeneral(out, r.lowest);
        out += " or more";
    } else {
        appendGeneral(out, r.lowest);
        out += " to ";
        appendGeneral(out, r.highest);
    }
    return out;
}

// Empty when the key holds a finite number in the range (searched from `from`), else the reason.
std::string outOfRange(const KeyScanner& scan, const BuiltRange& r, size_t from = 0)
{
    double v = 0;
    if (!scan.number(r.key, v, from))
        return std::string("has no number for \"") + r.key + "\"";
    if (std::isfinite(v) && v >= r.lowest && v <= r.highest)
        return {};
    std::string out = std::string("holds \"") + r.key + "\" at ";
    appendGeneral(out, v);
    return out + ", where a built profile holds " + rangeText(r);
}

std::string builtFormProblem(const KeyScanner& scan)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr int kReferenceBand = 3;  // "mid", 400-2000 Hz: every level is relative to it
    if (std::string why = outOfRange(scan, {"source_count", 1, kInf}); !why.empty())
        return why;
    const size_t bands = scan.find("tonal_targets_db");
    for (int i = 0; i < 7; ++i) {
        const BuiltRange level = i == kReferenceBand ? BuiltRange {kBandNames[i], 0, 0}
                                                     : BuiltRange {kBandNames[i], -kInf, kInf};
        if (std::string why = outOfRange(scan, level, bands); !why.empty())
            return why;
    }
    const size_t widths = scan.find("width_targets");
    if (widths == std::string::npos)
        return "has no \"width_targets\"";
    for (const char* key : {"overall", "bass"})
        if (std::string why = outOfRange(scan, {key, -1, 1}, widths); !why.empty())
            return why;
    return outOfRange(scan, {"tilt_db", -kInf, kInf});
}

std::string engineFormProblem(const KeyScanner& scan)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr size_t kBins = 2049;
    constexpr double kMeanTolerance = 0.01;  // the written values carry five decimals
    constexpr double kMaxBassMonoHz = 200;
    const BuiltRange ranges[] = {{"n_refs", 1, kInf},      {"spectrum_fs", 44100, 44100}, {"lufs", -kInf, kInf},
                                 {"crest_db", 0, kInf},    {"width", 0, kInf},            {"low_corr", -1, 1},
                                 {"high_corr", -1, 1},     {"bass_mono_hz", 0, kMaxBassMonoHz},
                                 {"spread_db", 0, kInf}};
    for (const BuiltRange& r : ranges)
        if (std::string why = outOfRange(scan, r); !why.empty())
            return why;
    const std::vector<double> spectrum = scan.array("spectrum");
    if (spectrum.size() != kBins)
        return "holds a spectrum of " + std::to_string(spectrum.size()) + " values, where a built profile holds " +
               std::to_string(kBins);
    double sum = 0;
    for (size_t k = 0; k < kBins; ++k) {
        if (!(std::isfinite(spectrum[k]) && spectrum[k] > 0))
            return "holds a spectrum value that is not above 0 (bin " + std::to_string(k) + ")";
        sum += spectrum[k];
    }
    const double mean = sum / static_cast<double>(kBins);
    if (std::fabs(mean - 1) > kMeanTolerance) {
        std::string out = "holds a spectrum whose mean is ";
        appendGeneral(out, mean);
        return out + ", where a built profile's is 1";
    }
    return {};
}

}  // namespace

std::string profileTextProblem(const std::string& text)
{
    if (!isJsonText(text))
        return "is not JSON";
    const KeyScanner scan(text);
    if (scan.find("tonal_targets_db") != std::string::npos)
        return builtFormProblem(scan);
    if (scan.find("\"spectrum\"") != std::string::npos)
        return engineFormProblem(scan);
    return "holds no tonal profile";
}

Profile profileFromJson(const std::string& text)
{
    const KeyScanner scan(text);
    Profile p;
    p.name = scan.string("name");

    if (scan.find("tonal_targets_db") != std::string::npos) {
        p.nRefs = toInt32(scan.jnum("source_count", 1), 1);
        double levelsDb[7];
        for (int i = 0; i < 7; ++i)
            levelsDb[i] = scan.jnum(kBandNames[i], 0);
        p.spectrum = bandLevelSpectrum(levelsDb);
        p.spectrumFs = 44100;
        // The overall correlation g as the side-to-mid level ratio: g = 1 gives 0, g = 0 gives 1.
        const size_t widths = scan.find("width_targets");
        const double g = widths != std::string::npos ? scan.jnum("overall", 1, widths) : 1;
        p.width = std::sqrt(std::max((1 - g) / (1 + g), 0.0));
        return p;
    }

    p.nRefs = toInt32(scan.jnum("n_refs", 0), 0);
    p.spectrum = scan.array("spectrum");
    p.spectrumFs = toInt32(scan.jnum("spectrum_fs", 44100), 44100);
    p.lufs = scan.jnum("lufs", 0);
    p.crestDb = scan.jnum("crest_db", 0);
    p.width = scan.jnum("width", 0);
    p.lowCorr = scan.jnum("low_corr", 0);
    p.highCorr = scan.jnum("high_corr", 0);
    p.bassMonoHz = scan.jnum("bass_mono_hz", 0);
    p.spreadDb = scan.jnum("spread_db", 0);
    return p;
}

}  // namespace mastering
