// Numbers and strings as the summary, the report and log messages write them.
#pragma once

#include <string>
#include <string_view>

namespace plyframe {

// Shortest text that reads back as v; "null" for a value JSON cannot hold.
std::string JsonNumber(double v);
// v as a JSON string: quotes and backslashes escaped, control characters as
// \uXXXX.  The text is taken as it is (make it valid UTF-8 first).
std::string JsonString(std::string_view v);
// Rounded for people: up to three decimals, no trailing zeros ("unknown"
// when not finite).
std::string Rounded(double v);

}  // namespace plyframe
