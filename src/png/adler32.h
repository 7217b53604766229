// zlib's Adler-32 (RFC 1950), with the repeats a run encoder writes summed
// in closed form: a run of n bytes costs O(1), whatever n.
//
// The two sums are kept unreduced in 64 bits and reduced modulo 65521 only
// when they grow large (and for the value): the same checksum, with no
// division for most bytes and runs.  Runs are at most 2^24 bytes long (a
// row of the widest frame).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plyframe {

struct Adler32 {
  static constexpr uint32_t kMod = 65521;
  // a below 2^32 and b below 2^61 between calls.
  uint64_t a = 1, b = 0;

  void Byte(uint8_t v) {
    a += v;
    b += a;
    settle();
  }
  // The bytes x, y, z in that order (Byte three times).
  void Bytes3(uint8_t x, uint8_t y, uint8_t z) {
    b += 3 * a + 3 * uint64_t(x) + 2 * uint64_t(y) + z;
    a += uint64_t(x) + y + z;
    settle();
  }
  // n bytes all v (a Repeat of one byte): a grows by n v, b by n a + v n (n + 1) / 2.
  void Same(uint8_t v, uint64_t n) {
    b += n * a + v * (n * (n + 1) / 2);
    a += n * v;
    settle();
  }
  // n zero bytes: each leaves a unchanged and adds a to b.
  void Zeros(uint64_t n) {
    b += n * a;
    settle();
  }
  // n bytes repeating the pattern p[0..d) from its first byte (d >= 1):
  // whole periods in closed form, then the rest byte by byte.
  void Repeat(const uint8_t* p, uint32_t d, uint64_t n) {
    reduce();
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
    a = A;
    b = B;
  }
  uint32_t Value() const { return uint32_t(b % kMod) << 16 | uint32_t(a % kMod); }

 private:
  void reduce() {
    a %= kMod;
    b %= kMod;
  }
  // Keeps the bounds above, so that the next call's additions (below
  // 2^24 * 2^32 + 2^55 for b) cannot overflow.
  void settle() {
    if ((a >> 32) != 0) a %= kMod;
    if ((b >> 61) != 0) b %= kMod;
  }
};

}  // namespace plyframe
