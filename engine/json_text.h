// Writing JSON text by hand, as the engine's reports do: numbers with a point whatever the locale.
#pragma once

#include <string>

namespace mastering {

// Appends value as printf's "%.<precision>f" ("%+.<precision>f" with showSign) in the C locale, whatever the
// process locale; a value that is not finite as printf writes it ("inf", "-inf", "nan", "+inf", ...).
void appendFixed(std::string& out, double value, int precision, bool showSign = false);

// Appends value as printf's "%.<precision>f" in the C locale; "null" when the value is not finite.
void appendJsonNumber(std::string& out, double value, int precision);

// Appends text as a quoted JSON string, escaping quotes, backslashes and control characters.
void appendJsonString(std::string& out, const std::string& text);

}  // namespace mastering
