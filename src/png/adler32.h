// zlib's Adler-32 (RFC 1950), with the repeats a run encoder writes summed
// in closed form: a run of n bytes costs O(1), whatever n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plyframe {

struct Adler32 {
  static constexpr uint32_t kMod = 65521;
  uint32_t a = 1, b = 0;

  void Byte(uint8_t v) {
    a += v;
    if (a >= kMod) a -= kMod;
    b += a;
    if (b >= kMod) b -= kMod;
  }
  // The bytes x, y, z in that order (Byte three times).
  void Bytes3(uint8_t x, uint8_t y, uint8_t z) {
    // a stays below 2 kMod and b below 5 kMod before they are reduced.
    const uint32_t a1 = a + x, a2 = a1 + y, a3 = a2 + z;
    a = a3 >= kMod ? a3 - kMod : a3;
    b = (b + a1 + a2 + a3) % kMod;
  }
  // n bytes all v (a Repeat of one byte).
  void Same(uint8_t v, uint64_t n) {
    const uint64_t nm = n % kMod, tri = (n % 2 == 0 ? (n / 2) * (n + 1) : n * ((n + 1) / 2)) % kMod;
    b = uint32_t((b + nm * a + tri * v) % kMod);
    a = uint32_t((a + nm * v) % kMod);
  }
  // n zero bytes: each leaves a unchanged and adds a to b.
  void Zeros(uint64_t n) { b = uint32_t((b + (n % kMod) * a) % kMod); }
  // n bytes repeating the pattern p[0..d) from its first byte (d >= 1):
  // whole periods in closed form, then the rest byte by byte.
  void Repeat(const uint8_t* p, uint32_t d, uint64_t n) {
    uint64_t sum = 0, weighted = 0;  // of one period: sum p[j] and sum (d - j) p[j]
    for (uint32_t j = 0; j < d; ++j) {
      sum += p[j];
      weighted += uint64_t(d - j) * p[j];
    }
    const uint64_t k = n / d, r = n % d;
    // Over k periods a grows by k sum; b by k d a + k weighted + d sum k (k - 1) / 2.
    const uint64_t km = k % kMod, pairs = (k % 2 == 0 ? (k / 2) * (k - 1) : k * ((k - 1) / 2)) % kMod;
    uint64_t A = a, B = b;
    B = (B + km * (uint64_t(d) * A % kMod) + km * (weighted % kMod) + (uint64_t(d) * sum % kMod) * pairs) % kMod;
    A = (A + km * (sum % kMod)) % kMod;
    for (uint64_t j = 0; j < r; ++j) {
      A = (A + p[j]) % kMod;
      B = (B + A) % kMod;
    }
    a = uint32_t(A);
    b = uint32_t(B);
  }
  uint32_t Value() const { return (b << 16) | a; }
};

}  // namespace plyframe
