// Steps of the memory log kept out of the public header (the log and its
// fuzz target use them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plyframe {

// The name a level is stored with.
std::string_view LevelName(int8_t level);
// Invalid UTF-8 to U+FFFD, double quote to single quote, CR removed, LF to "↵", then JSON escaping of
// backslashes and the remaining control characters.
std::string CleanMessage(std::string_view msg);

}  // namespace plyframe
