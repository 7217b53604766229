// Vertex lists of polygon elements ("points" attribute).
//
// The list is split at every single blank into pieces and each piece at every
// comma into parts.  A piece gives a vertex when its first two parts are both
// decimal numbers: X then Y, parsed in double precision and used in single
// precision; further parts are ignored.  Every other piece is skipped without
// a message: empty ones (doubled, leading or trailing blanks), those without
// a comma, those with a first or second part that is not a number, and those
// whose value is not finite in single precision ("inf", "nan", 1e39), which
// would otherwise throw the whole model out of the frame.  Line feeds and
// tabs are not separators (the XML parser has already turned literal ones in
// an attribute value into blanks; only character references survive).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace plyframe::svg {

// One decimal number filling the whole of s: optional sign ('+' or '-'),
// digits with an optional fraction, optional exponent.  Values beyond double
// range are retried in extended precision so that 1e-400 reads as 0.
inline bool parseNumber(std::string_view s, float* out) {
  const char* first = s.data();
  const char* last = first + s.size();
  // A leading '+' is a plain decimal sign; from_chars only knows '-'.
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first == '-' || *first == '+') return false;
  }
  if (first == last) return false;
  double d = 0;
  auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    long double ld = 0;
    auto r = std::from_chars(first, last, ld, std::chars_format::general);
    if (r.ec != std::errc{} || r.ptr != last) return false;
    d = static_cast<double>(ld);
  } else if (ec != std::errc{} || ptr != last) {
    return false;
  }
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  *out = f;
  return true;
}

// Calls fn(x, y) for every vertex of the list, in order; returns their number.
template <class Fn>
int64_t forEachVertex(std::string_view points, Fn&& fn) {
  int64_t n = 0;
  size_t pos = 0;
  const size_t size = points.size();
  while (pos <= size) {
    size_t end = points.find(' ', pos);
    if (end == std::string_view::npos) end = size;
    const std::string_view piece = points.substr(pos, end - pos);
    pos = end + 1;
    const size_t c1 = piece.find(',');
    if (c1 == std::string_view::npos) continue;
    size_t c2 = piece.find(',', c1 + 1);
    if (c2 == std::string_view::npos) c2 = piece.size();
    float x, y;
    if (!parseNumber(piece.substr(0, c1), &x)) continue;
    if (!parseNumber(piece.substr(c1 + 1, c2 - c1 - 1), &y)) continue;
    fn(x, y);
    ++n;
  }
  return n;
}

// The solid/hole rule of the "style" attribute.
inline bool isSolid(std::string_view style) { return style == "fill: white"; }

}  // namespace plyframe::svg
