// Strict decimal text for the mesh readers that refuse what they cannot read:
// the whole text must be one number (an optional sign, digits with an
// optional fraction and exponent), independent of the locale.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace plyframe {

enum class DecimalResult : uint8_t { Ok, Malformed, NotFinite };

// Decimal text to the nearest T (float or double).  Malformed: empty text,
// trailing characters, hexadecimal.  NotFinite: "nan", "inf" and values beyond
// T's range; values below its smallest magnitude become a zero of their sign.
template <class T>
DecimalResult ParseDecimal(std::string_view s, T* out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return DecimalResult::Malformed;
  }
  const char* b = s.data();
  const char* e = b + s.size();
  T v = 0;
  auto [p, ec] = std::from_chars(b, e, v, std::chars_format::general);
  if (p != e || b == e) return DecimalResult::Malformed;
  if (ec == std::errc::result_out_of_range) {
    // Underflow gives a zero, overflow no number at all.
    long double wide = 0;
    auto [p2, ec2] = std::from_chars(b, e, wide, std::chars_format::general);
    bool tiny;
    if (ec2 == std::errc() && p2 == e) {
      tiny = std::fabs(wide) < 1;
    } else {
      size_t ePos = s.find_first_of("eE");
      tiny = ePos != std::string_view::npos && ePos + 1 < s.size() && s[ePos + 1] == '-';
    }
    if (!tiny) return DecimalResult::NotFinite;
    *out = s[0] == '-' ? T(-0.0) : T(0);
    return DecimalResult::Ok;
  }
  if (ec != std::errc()) return DecimalResult::Malformed;
  if (!std::isfinite(v)) return DecimalResult::NotFinite;
  *out = v;
  return DecimalResult::Ok;
}

// Unsigned decimal integer, the whole text; false when malformed or beyond T.
template <class T>
bool ParseUnsigned(std::string_view s, T* out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace plyframe
