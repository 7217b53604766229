// Deflate's tables (RFC 1951) and the Huffman code builder the run encoder
// fits to each block: match lengths and distances as symbols and extra
// bits, code lengths bounded by a limit, and canonical codes in deflate's
// LSB-first bit order.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace plyframe {

// Match lengths 3..258: base length and extra bits of length symbol 257 + i.
inline constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a block header sends the code-length code's lengths,
// and the extra bits of code-length symbols 16 (repeat), 17 and 18 (zeros).
inline constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
inline constexpr uint8_t kCodeLengthExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// Length symbol index i (symbol 257 + i) of each match length 3..258.
inline constexpr std::array<uint8_t, 259> kLengthIndex = [] {
  std::array<uint8_t, 259> index{};
  for (int i = 0; i < 28; ++i)
    for (int l = kLenBase[i]; l < kLenBase[i] + (1 << kLenExtra[i]) && l < 258; ++l) index[size_t(l)] = uint8_t(i);
  index[258] = 28;
  return index;
}();
inline int LengthIndex(uint32_t length) { return kLengthIndex[length]; }

// Distance code of a distance 1..32768, with its extra bits' value and count.
inline int DistanceCode(uint32_t d, uint32_t* extra, int* extraBits) {
  if (d <= 4) {
    *extra = 0;
    *extraBits = 0;
    return int(d - 1);
  }
  const int hb = 31 - std::countl_zero(d - 1);
  *extraBits = hb - 1;
  *extra = (d - 1) & ((1u << (hb - 1)) - 1);
  return 2 * hb + int(((d - 1) >> (hb - 1)) & 1);
}

// Huffman code lengths for the counts freq[0..n), n <= 286 (deflate's
// largest alphabet), none above limit: symbols with a zero count get length
// 0.  At least two counts must be non-zero, so that the code is complete
// (one alone gets length 1).  Ties are broken by symbol, so equal counts
// give equal lengths.
void CodeLengths(const uint32_t* freq, int n, int limit, uint8_t* lens);

// Canonical Huffman codes for code lengths lens[0..n) (0: unused symbol),
// bit-reversed for deflate's LSB-first order.
void CanonicalCodes(const uint8_t* lens, int n, uint16_t* codes);

}  // namespace plyframe
