// A pixel as the encoder and the run rows hold it: one 32-bit word whose
// bytes in memory are red, green, blue, alpha.  Hosts are little-endian, so
// red is the low byte of the word.
#pragma once

#include <bit>
#include <cstdint>

namespace plyframe {

static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian");

// The red, green and blue bytes of a pixel word (alpha is never encoded).
inline constexpr uint32_t kRgbBits = 0x00ffffffu;

// The word whose bytes in memory are r, g, b, a.
constexpr uint32_t PixelWord(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Channel c (0 red, 1 green, 2 blue, 3 alpha) of a pixel word.
constexpr uint8_t Channel(uint32_t word, int c) { return uint8_t(word >> (8 * c)); }

}  // namespace plyframe
