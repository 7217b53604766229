// The run encoder's Adler-32 against zlib's over the same bytes: single
// bytes, pixels, runs of one byte, zeros and repeated patterns, from the
// initial sums and from sums that stand for the same checksum but sit just
// below the points where they are reduced.
#include "png/adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace plyframe {
namespace {

// zlib's checksum after n bytes all v, fed in slices.
uLong SameBytes(uLong sum, uint8_t v, uint64_t n) {
  static std::vector<Bytef> slice;
  slice.assign(1 << 16, v);
  while (n > 0) {
    const uInt k = uInt(std::min<uint64_t>(n, slice.size()));
    sum = adler32(sum, slice.data(), k);
    n -= k;
  }
  return sum;
}

TEST(Adler32, MatchesZlibOverEveryKindOfStep) {
  constexpr uint64_t kMod = Adler32::kMod;
  struct Start {
    uint64_t a, b;
    const char* what;
  } starts[] = {
      {1, 0, "the initial sums"},
      {1 + kMod * ((uint64_t{1} << 32) / kMod - 1), 0, "a just below 2^32"},
      {1, kMod * ((uint64_t{1} << 61) / kMod - 1), "b just below 2^61"},
  };
  std::mt19937 rng(3);
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    Adler32 sum;
    sum.a = start.a;
    sum.b = start.b;
    uLong want = adler32(0, nullptr, 0);
    for (int step = 0; step < 3000; ++step) {
      const uint8_t v = uint8_t(rng() % 3 == 0 ? 255 : rng());
      switch (rng() % 5) {
        case 0:
          sum.Byte(v);
          want = adler32(want, &v, 1);
          break;
        case 1: {
          const Bytef px[3] = {v, Bytef(rng()), Bytef(rng())};
          sum.Bytes3(px[0], px[1], px[2]);
          want = adler32(want, px, 3);
          break;
        }
        case 2: {  // runs up to a row of the widest frame, 3 x 2^20 bytes
          const uint64_t n = rng() % 8 == 0 ? 1 + rng() % (3u << 20) : 1 + rng() % 3000;
          sum.Same(v, n);
          want = SameBytes(want, v, n);
          break;
        }
        case 3: {
          const uint64_t n = 1 + rng() % 20000;
          sum.Zeros(n);
          want = SameBytes(want, 0, n);
          break;
        }
        default: {
          const uint32_t d = 1 + rng() % 8;
          uint8_t p[8];
          for (uint32_t j = 0; j < d; ++j) p[j] = uint8_t(rng());
          const uint64_t n = rng() % 5000;
          sum.Repeat(p, d, n);
          for (uint64_t i = 0; i < n; ++i) want = adler32(want, &p[i % d], 1);
          break;
        }
      }
      ASSERT_EQ(sum.Value(), uint32_t(want)) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace plyframe
