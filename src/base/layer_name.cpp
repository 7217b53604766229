/*
 * Converts layer numbers to image names and back; since layers start at 1, 0 is free to mean "not
 * a layer name".
 */
#include "base/layer_name.h"

#include <charconv>

namespace plyframe {

std::string LayerFileName(int64_t n) { return std::to_string(n) + ".png"; }

int64_t LayerNumberOf(std::string_view name) {
  constexpr std::string_view kSuffix = ".png";
  if (name.size() <= kSuffix.size() || name.size() > kSuffix.size() + 10) return 0;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix || name[0] == '0') return 0;
  int64_t n = 0;
  const char* end = name.data() + name.size() - kSuffix.size();
  const auto r = std::from_chars(name.data(), end, n);
  // from_chars takes a minus sign and stops at a letter: n < 1 refuses "-5.png", r.ptr != end
  // refuses "12a.png".
  if (r.ec != std::errc() || r.ptr != end || n < 1) return 0;
  return n;
}

}  // namespace plyframe
