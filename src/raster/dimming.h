// Pixel dimming on a layer kept as runs: the interior of solid areas is
// lowered to a level, everywhere (homogeneous) or on every second pixel
// (checkerboard, inverting from layer to layer), while a band of `wall`
// pixels along every edge keeps full level.
//
// The rule, on pixel indices p = row * width + column of a width x height
// frame: candidates run from (wall + 1) * (width + 1) up to, excluding,
// width * height - wall * (width + 2) - 1, so that every window below lies
// in the frame.  A candidate keeps its level when any pixel at p + j +
// i * width, for i and j in -wall..wall, is darker than the threshold in
// the key channel of the layer colour: the window is taken on the linear
// pixel order, so near a row's end it reaches into the next row.  Other
// candidates are dimmed: homogeneous dimming scales every one,
// checkerboard those with p + row + layer even.  A byte v dims to
// trunc(v * maxDimming / 255) in single precision; alpha is never changed.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace plyframe {

// The edge-detection channel of a solid colour: 1 (green) when green is
// above both others, else 2 (blue) when blue is, else 0 (red).
int DimmingColorKey(uint8_t r, uint8_t g, uint8_t b);
// The dimmed level of every byte value: trunc(v * maxDimming / 255) in
// single precision.
void DimmingLevels(uint8_t maxDimming, uint8_t levels[256]);
// The wall's threshold in the key channel: one below the midpoint between
// the full level and the dimmed level, keyValue / 2 + trunc(keyValue *
// maxDimming / 510) - 1 modulo 256 (a black colour wraps to 255).
uint8_t DimmingThreshold(uint8_t keyValue, uint8_t maxDimming);

// The dimming of one layer, as the run rows apply it while they are encoded.
struct RunDimming {
  RunDimming(uint8_t dimmingType, int32_t layerNumber, uint8_t maxDimming);
  // With a wall of w > 0 pixels (a negative wall counts as 0), in the key
  // channel of the layer colour (r, g, b).
  void SetWall(int32_t w, uint8_t r, uint8_t g, uint8_t b, uint8_t maxDimming);
  bool checker;           // checkerboard, else homogeneous
  int32_t layerNumber;
  uint8_t table[256];     // the dimmed level of each byte
  int32_t wall = 0;
  int keyChannel = 0;     // 0 red, 1 green, 2 blue
  uint8_t threshold = 0;
  // The lowest level that stays lit (1 and up) when dimmed; 256 if none.
  int LowestLit() const {
    int v = 1;
    while (v < 256 && table[v] == 0) ++v;
    return v;
  }
};

// Sorted, disjoint column ranges [lo, hi) per row of a frame: row r's are
// runs[start[r] .. start[r + 1]).
struct RowRanges {
  std::vector<uint32_t> start;
  std::vector<std::pair<int32_t, int32_t>> runs;
  std::span<const std::pair<int32_t, int32_t>> Row(int32_t r) const {
    return std::span(runs).subspan(start[size_t(r)], start[size_t(r) + 1] - start[size_t(r)]);
  }
};

// The columns of each row that the wall keeps at full level, from the
// columns of each row darker than the threshold: a column of row r is near
// when a dark pixel lies at i rows and j linear pixels from it, i and j in
// -wall..wall.  Found as the dark pixels widened by wall along the linear
// order, then the rows r - wall .. r + wall of that joined.  Only rows whose
// window lies in the frame (wall <= r < height - wall) are filled, the only
// rows that hold candidates; the others are left empty.  Any wall >= 1
// and width, also a wall as wide as the frame or wider.  scratch is working
// memory.
void WallNear(const RowRanges& dark, int32_t width, int32_t height, int32_t wall, RowRanges& near,
              RowRanges& scratch);

}  // namespace plyframe
