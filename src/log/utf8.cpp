#include "log/utf8.h"

#include <cstdint>

namespace plyframe {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length of the sequence and the range of its second byte (the one that
    // rules out overlong forms, surrogates and code points past U+10FFFF).
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    size_t k = i + 1;
    if (len > 0) {
      for (; k < i + len && k < n; ++k) {
        const uint8_t b = static_cast<uint8_t>(s[k]);
        const bool ok = k == i + 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
      }
      if (k == i + len) {
        out.append(s.substr(i, len));
        i = k;
        continue;
      }
    }
    // The lead byte and the continuation bytes that fitted it form one
    // maximal invalid part.
    out += kReplacement;
    i = k;
  }
  return out;
}

}  // namespace plyframe
