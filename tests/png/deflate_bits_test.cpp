// The Huffman code builder the run encoder fits to every block.
#include "png/deflate_bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plyframe {
namespace {

// Code lengths stay within the limit, every counted symbol gets one and no
// other does, and the code is complete (Kraft sum exactly 1), as inflaters
// require: counts so skewed (Fibonacci) that the plain code is far deeper
// than the limit, uniform ones, few symbols, and deflate's alphabet sizes.
TEST(DeflateBits, CodeLengthsAreCompleteWithinTheLimit) {
  struct Case {
    const char* what;
    std::vector<uint32_t> freq;
    int limit;
  };
  std::vector<uint32_t> fib(40), uniform(286, 7), sparse(286, 0), clCounts(19, 0);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  std::vector<uint32_t> fibWithZeros = fib;
  fibWithZeros.insert(fibWithZeros.begin() + 5, 3, 0);
  sparse[0] = 1000000;
  sparse[256] = 1;
  sparse[285] = 4000000000u;
  clCounts[0] = 300;
  clCounts[18] = 1;
  const Case cases[] = {
      {"fibonacci, 15 bits", fib, 15},         {"fibonacci with zero counts", fibWithZeros, 15},
      {"fibonacci, 7 bits", std::vector<uint32_t>(fib.begin(), fib.begin() + 19), 7},
      {"uniform 286", uniform, 15},            {"three symbols of 286", sparse, 15},
      {"two code-length symbols", clCounts, 7}, {"two symbols", {5, 0, 9}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = int(c.freq.size());
    std::vector<uint8_t> lens(static_cast<size_t>(n));
    CodeLengths(c.freq.data(), n, c.limit, lens.data());
    uint64_t kraft = 0;  // in units of 2^-limit
    for (int i = 0; i < n; ++i) {
      if (c.freq[size_t(i)] == 0) {
        EXPECT_EQ(lens[size_t(i)], 0) << i;
        continue;
      }
      ASSERT_GE(lens[size_t(i)], 1) << i;
      ASSERT_LE(lens[size_t(i)], c.limit) << i;
      kraft += uint64_t(1) << (c.limit - lens[size_t(i)]);
    }
    EXPECT_EQ(kraft, uint64_t(1) << c.limit);
  }
}

}  // namespace
}  // namespace plyframe
