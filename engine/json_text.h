// Writing JSON text by hand, as the engine's reports do: numbers with a point whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace mastering {

// Appends value as printf's "%.<precision>f" ("%+.<precision>f" with showSign) in the C locale, whatever the
// process locale; a value that is not finite as printf writes it ("inf", "-inf", "nan", "+inf", ...).
void appendFixed(std::string& out, double value, int precision, bool showSign = false);

// Appends value as printf's "%.<precision>f" in the C locale; "null" when the value is not finite.
void appendJsonNumber(std::string& out, double value, int precision);

// Appends text as a quoted JSON string, escaping quotes, backslashes and control characters.
void appendJsonString(std::string& out, const std::string& text);

// True when text is one JSON value (RFC 8259) with nothing but white space around it; a leading UTF-8
// byte-order mark is allowed. Nesting deeper than 256 levels counts as not JSON.
bool isJsonText(std::string_view text);

}  // namespace mastering
