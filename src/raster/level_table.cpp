/*
 * Runs the per-pixel formula once for each byte and channel, so that applying a table needs no
 * floating point.
 */
#include "raster/level_table.h"

#include <cmath>

namespace plyframe {

uint8_t CorrectedLevel(uint8_t v, uint8_t full, double gamma, int32_t minGrey) {
  if (full == 0) return v;
  const double c = double(v < full ? v : full) / full;
  if (255 * c < minGrey) return 0;
  if (gamma == 1) return v;
  if (c <= 0) return 0;
  if (gamma == 0) return c >= 0.5 ? full : 0;
  // With full 200 and gamma 2, v 100 has c 0.5 and becomes 50.
  return static_cast<uint8_t>(std::lround(full * std::pow(c, gamma)));
}

LevelTable::LevelTable(uint8_t r, uint8_t g, uint8_t b, double gamma, int32_t minGrey) {
  const uint8_t full[3] = {r, g, b};
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 256; ++v) level[ch][v] = CorrectedLevel(uint8_t(v), full[ch], gamma, minGrey);
}

}  // namespace plyframe
