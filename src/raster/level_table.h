// Edge levels: how the grey level of an anti-aliased pixel is exposed.  One
// 256-entry table per channel, applied to the pieces of a layer's run rows
// (never pixel by pixel).
//
// With the layer colour's level F in a channel (F > 0) and a pixel's level v
// in it, the pixel's coverage is c = min(v, F) / F.  MinGrey N drops faint
// pixels: 255 * c < N gives 0.  Gamma G then makes the level F * c^G rounded
// to the nearest integer; G = 0 thresholds at one half (c >= 1/2 gives F,
// less gives 0); G = 1 leaves the level as it is.  A channel whose colour
// level is 0 is left alone.
#pragma once

#include <cstdint>

namespace plyframe {

// The corrected level of v in a channel whose colour level is full: the
// per-pixel definition above, computed directly.
uint8_t CorrectedLevel(uint8_t v, uint8_t full, double gamma, int32_t minGrey);

struct LevelTable {
  uint8_t level[3][256];  // red, green, blue
  // The tables for colour (r, g, b).
  LevelTable(uint8_t r, uint8_t g, uint8_t b, double gamma, int32_t minGrey);
  // The word v (packed RGBA, png/pixel_word.h) with each colour byte
  // corrected; alpha as it is.
  uint32_t Apply(uint32_t v) const {
    return uint32_t(level[0][v & 0xff]) | uint32_t(level[1][(v >> 8) & 0xff]) << 8 |
           uint32_t(level[2][(v >> 16) & 0xff]) << 16 | (v & 0xff000000u);
  }
};

}  // namespace plyframe
