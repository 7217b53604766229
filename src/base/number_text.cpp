/*
 * Turns doubles and text into JSON tokens, and doubles into short readable text; a non-finite
 * number gets a word in place of digits.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace plyframe {

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string JsonString(std::string_view v) {
  std::string out = "\"";
  // As unsigned char, UTF-8 bytes from 0x80 up stay out of the c < 0x20 branch; a signed char
  // would make them negative.
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string Rounded(double v) {
  if (!std::isfinite(v)) return "unknown";
  char buf[64];
  if (std::fabs(v) >= 1e12) {
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // -0.0004 prints as "-0.000", loses its zeros and its point, and arrives here as "-0".
  if (s == "-0") s = "0";
  return s;
}

}  // namespace plyframe
