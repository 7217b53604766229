// Keeping log lines valid UTF-8.
//
// Messages carry file names and text from input files, whose bytes need not
// be UTF-8; a log line that is not valid UTF-8 is no valid JSON either.
#pragma once

#include <string>
#include <string_view>

namespace plyframe {

// s with every invalid UTF-8 sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a code point above U+10FFFF)
// replaced by U+FFFD, one per maximal invalid part; valid UTF-8 is kept as it is.
std::string ValidUtf8(std::string_view s);

}  // namespace plyframe
