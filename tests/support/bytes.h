// Little-endian fields for the binary fixtures (SLC, binary STL).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace plyframe::test {

inline void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutF32(std::string& s, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(s, v);
}

}  // namespace plyframe::test
